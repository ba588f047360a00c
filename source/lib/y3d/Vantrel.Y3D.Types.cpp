/*
 * Converts the Y3D header between its struct and its 32 stored bytes. Fields are placed at fixed
 * offsets instead of copying the struct whole, so compiler padding and the machine's byte order do
 * not reach the file.
 */
#include "lib/y3d/Vantrel.Y3D.Types.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Vantrel {

namespace {
// Ten characters with the trailing space, filling Exporter exactly; the terminating zero is not
// copied.
constexpr char MAGIC[] = "Vantrel3D ";

// Stores a value little-endian: a big-endian machine reverses the bytes first. Get mirrors this.
template <class T> void Put(std::array<uint8_t, TVantrelY3DHeader::Size>& ABytes, size_t AOffset, T AValue) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &AValue, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(raw, raw + sizeof(T));
    std::memcpy(ABytes.data() + AOffset, raw, sizeof(T));
}

template <class T> T Get(const uint8_t* AData, size_t AOffset) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, AData + AOffset, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(raw, raw + sizeof(T));
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
}
} // namespace

TVantrelY3DHeader TVantrelY3DHeader::Create(bool AZipped, TVantrelY3DFormat AFormat) {
    TVantrelY3DHeader header;
    std::memcpy(header.Exporter.data(), MAGIC, header.Exporter.size());
    header.Version = CurrentVersion;
    header.Timestamp = Platform::Now();
    header.Format = AFormat;
    if (AZipped)
        header.Options = 1u << uint8_t(TVantrelY3DOption::Zipped);
    return header;
}

void TVantrelY3DHeader::Set(TVantrelY3DOption AOption, bool AValue) {
    const uint8_t bit = uint8_t(1u << uint8_t(AOption));
    // With Options 2 (Zipped), setting Beautified gives 2 | 4 = 6; clearing Zipped then leaves 4.
    Options = AValue ? uint8_t(Options | bit) : uint8_t(Options & ~bit);
}

std::array<uint8_t, TVantrelY3DHeader::Size> TVantrelY3DHeader::ToBytes() const {
    std::array<uint8_t, Size> bytes{};
    std::memcpy(bytes.data(), Exporter.data(), Exporter.size());
    // Bytes 10, 11 and 29 to 31 are padding, left zero by the initialiser.
    Put(bytes, 12, Version);
    Put(bytes, 16, Timestamp);
    Put(bytes, 24, uint32_t(Format));
    bytes[28] = Options;
    return bytes;
}

// AData must hold 32 bytes. An unknown Format value is kept here and rejected by the loader's
// switch.
TVantrelY3DHeader TVantrelY3DHeader::FromBytes(const uint8_t* AData) {
    TVantrelY3DHeader header;
    std::memcpy(header.Exporter.data(), AData, header.Exporter.size());
    header.Version = Get<uint32_t>(AData, 12);
    header.Timestamp = Get<double>(AData, 16);
    header.Format = TVantrelY3DFormat(Get<uint32_t>(AData, 24));
    header.Options = AData[28];
    return header;
}

} // namespace Vantrel
