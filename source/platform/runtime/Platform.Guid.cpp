/*
 * Makes GUIDs from libuuid's generated bytes or from braced text, and writes them back as text.
 * Both ways in hand sixteen bytes in text order to GuidFromBytes, so the fields come out the same
 * whatever the machine's byte order. The free functions at the end forward to the members.
 */
#include "platform/runtime/Platform.Guid.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <uuid/uuid.h>

#include <cstring>

namespace Platform {

namespace {

// The fields of a GUID from its 16 bytes in text order (D1, D2, D3 big-endian).
TGUID GuidFromBytes(const uint8_t* ABytes) {
    TGUID guid;
    guid.D1 = static_cast<uint32_t>(ABytes[0]) << 24 | static_cast<uint32_t>(ABytes[1]) << 16 |
              static_cast<uint32_t>(ABytes[2]) << 8 | ABytes[3];
    guid.D2 = static_cast<uint16_t>(ABytes[4] << 8 | ABytes[5]);
    guid.D3 = static_cast<uint16_t>(ABytes[6] << 8 | ABytes[7]);
    std::memcpy(guid.D4, ABytes + 8, 8);
    return guid;
}

} // namespace

TGUID TGUID::NewGuid() {
    uuid_t bytes;
    uuid_generate(bytes);
    return GuidFromBytes(bytes);
}

bool TGUID::TryCreate(std::string_view AText, TGUID& AGuid) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (AText.size() != 38 || AText.front() != '{' || AText.back() != '}')
        return false;
    uint8_t bytes[16];
    size_t count = 0;
    // The digit groups (8, 4, 4, 4 and 12) have even lengths, so a pair starting at i stays clear
    // of a hyphen; the last pair is at 35 and 36, before the brace. The 32 digits fill the 16
    // bytes exactly.
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (AText[i] != '-')
                return false;
            ++i;
            continue;
        }
        const int high = HexDigitValue(AText[i]);
        const int low = HexDigitValue(AText[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[count++] = static_cast<uint8_t>(high << 4 | low);
        i += 2;
    }
    // Assigned after the whole text has passed: a refused text leaves AGuid as it was.
    AGuid = GuidFromBytes(bytes);
    return true;
}

TGUID TGUID::Create(std::string_view AText) {
    TGUID guid;
    if (!TryCreate(AText, guid))
        throw EConvertError("\"" + std::string(AText) + "\" is not a valid GUID");
    return guid;
}

std::string TGUID::ToString() const {
    std::string text = "{" + IntToHex(D1, 8) + "-" + IntToHex(D2, 4) + "-" + IntToHex(D3, 4) + "-";
    for (int i = 0; i < 8; ++i) {
        // The fourth group is the first two bytes of D4, the fifth the other six.
        if (i == 2)
            text.push_back('-');
        text += IntToHex(D4[i], 2);
    }
    return text + "}";
}

TGUID CreateGUID() {
    return TGUID::NewGuid();
}
std::string GUIDToString(const TGUID& AGuid) {
    return AGuid.ToString();
}
TGUID StringToGUID(std::string_view AText) {
    return TGUID::Create(AText);
}

} // namespace Platform
