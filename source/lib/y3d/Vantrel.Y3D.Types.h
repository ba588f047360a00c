// The Y3D model file: a 32-byte little-endian header, then the model document as JSON text or a
// BSON document, zlib-compressed when the header says so.
#pragma once

#include "platform/runtime/Platform.SysUtils.h"

#include <array>
#include <cstdint>

namespace Vantrel {

enum class TVantrelY3DFormat : uint32_t { BSONFormat = 0, JSONFormat = 1 };

enum class TVantrelY3DOption : uint8_t {
    None = 0,
    Zipped = 1,
    Beautified = 2,
    FastestCompression = 3,
    MaxCompression = 4
};
using TVantrelY3DOptions = Platform::TSet<TVantrelY3DOption>;

struct TVantrelY3DHeader {
    static constexpr size_t Size = 32;
    static constexpr uint32_t CurrentVersion = 3;

    std::array<char, 10> Exporter{};
    uint32_t Version = 0;
    double Timestamp = 0;
    TVantrelY3DFormat Format = TVantrelY3DFormat::BSONFormat;
    uint8_t Options = 0; // bit n = option n

    // The magic, the current version, the local time now and AFormat; {Zipped} when AZipped.
    static TVantrelY3DHeader Create(bool AZipped, TVantrelY3DFormat AFormat);

    bool Has(TVantrelY3DOption AOption) const { return (Options >> uint8_t(AOption)) & 1; }
    void Set(TVantrelY3DOption AOption, bool AValue);

    // The 32 bytes as stored; the padding is zero.
    std::array<uint8_t, Size> ToBytes() const;
    static TVantrelY3DHeader FromBytes(const uint8_t* AData);
};

} // namespace Vantrel
