// GUIDs: random ones and their braced text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Platform {

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    // A new random GUID.
    static TGUID NewGuid();
    static TGUID Empty() { return {}; }
    // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case); EConvertError otherwise.
    static TGUID Create(std::string_view AText);
    static bool TryCreate(std::string_view AText, TGUID& AGuid);

    bool IsEmpty() const { return *this == TGUID(); }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
    std::string ToString() const;
    friend bool operator==(const TGUID& A, const TGUID& B) = default;
};
static_assert(sizeof(TGUID) == 16);

TGUID CreateGUID();
std::string GUIDToString(const TGUID& AGuid);
TGUID StringToGUID(std::string_view AText);

} // namespace Platform
