// Composes DDS and TGA files byte by byte for the file-format tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ImagingTest {

// Overwrites bytes that already exist and never grows the vector, so AAt plus 2 must lie within
// its size. The value goes out in the machine's own byte order: on a little-endian machine 495
// (0x01EF) becomes EF 01, the order DDS and TGA use.
inline void PutU16(std::vector<uint8_t>& AOut, size_t AAt, uint16_t AValue) {
    std::memcpy(AOut.data() + AAt, &AValue, sizeof AValue);
}
inline void PutU32(std::vector<uint8_t>& AOut, size_t AAt, uint32_t AValue) {
    std::memcpy(AOut.data() + AAt, &AValue, sizeof AValue);
}
inline void Append(std::vector<uint8_t>& AOut, const std::vector<uint8_t>& AMore) {
    AOut.insert(AOut.end(), AMore.begin(), AMore.end());
}

// The first character lands in the lowest byte, so "DXT1" gives 0x31545844 and, stored
// little-endian, reads "DXT1" in the file. The casts to uint8_t keep a negative char from
// spreading its sign bits over the others. The array bound admits only literals of four
// characters.
constexpr uint32_t FourCCOf(const char (&A)[5]) {
    return uint32_t(uint8_t(A[0])) | uint32_t(uint8_t(A[1])) << 8 | uint32_t(uint8_t(A[2])) << 16 |
           uint32_t(uint8_t(A[3])) << 24;
}

// The fields of a DDS header; Bytes() lays them out with the payload behind.
struct TDDSBuilder {
    uint32_t Magic = 0x20534444;
    uint32_t Flags = 0x1007 | 0x80000; // caps, height, width, pixel format, linear size
    uint32_t Height = 4;
    uint32_t Width = 4;
    uint32_t PitchOrLinearSize = 0;
    uint32_t Depth = 0;
    int32_t MipMaps = 0;
    uint32_t PFFlags = 0x41; // RGB with alpha
    uint32_t FourCC = 0;
    uint32_t BitCount = 32;
    uint32_t RedMask = 0xFF0000, GreenMask = 0xFF00, BlueMask = 0xFF, AlphaMask = 0xFF000000;
    uint32_t Caps1 = 0x1000;
    uint32_t Caps2 = 0;
    std::vector<uint8_t> Payload;

    // AAlpha alone decides the alpha flag; AA is stored as given, so a header can carry an alpha
    // mask without the flag. FourCC keeps its former value.
    TDDSBuilder& Rgb(uint32_t ABits, uint32_t AR, uint32_t AG, uint32_t AB, uint32_t AA, bool AAlpha) {
        PFFlags = 0x40 | (AAlpha ? 1u : 0u);
        BitCount = ABits;
        RedMask = AR;
        GreenMask = AG;
        BlueMask = AB;
        AlphaMask = AA;
        return *this;
    }
    // Replaces the flags outright and clears the bit count and masks, so nothing from the RGB
    // defaults stays in the header.
    TDDSBuilder& Code(uint32_t ACode) {
        PFFlags = 0x4;
        FourCC = ACode;
        BitCount = RedMask = GreenMask = BlueMask = AlphaMask = 0;
        return *this;
    }
    TDDSBuilder& Size(uint32_t AWidth, uint32_t AHeight) {
        Width = AWidth;
        Height = AHeight;
        return *this;
    }

    // 128 bytes are the 4-byte magic plus the 124-byte header whose size stands at offset 4;
    // offsets not written stay zero. No field is checked against the payload, so a test can
    // describe a file that contradicts itself.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out(128, 0);
        PutU32(out, 0, Magic);
        PutU32(out, 4, 124);
        PutU32(out, 8, Flags);
        PutU32(out, 12, Height);
        PutU32(out, 16, Width);
        PutU32(out, 20, PitchOrLinearSize);
        PutU32(out, 24, Depth);
        PutU32(out, 28, static_cast<uint32_t>(MipMaps));
        PutU32(out, 76, 32);
        PutU32(out, 80, PFFlags);
        PutU32(out, 84, FourCC);
        PutU32(out, 88, BitCount);
        PutU32(out, 92, RedMask);
        PutU32(out, 96, GreenMask);
        PutU32(out, 100, BlueMask);
        PutU32(out, 104, AlphaMask);
        PutU32(out, 108, Caps1);
        PutU32(out, 112, Caps2);
        Append(out, Payload);
        return out;
    }
};

// The fields of a TGA header; Bytes() lays out header, identification, colour map and payload.
struct TTgaBuilder {
    std::vector<uint8_t> Id;
    uint8_t ColorMapType = 0;
    uint8_t ImageType = 2;
    uint16_t ColorMapOff = 0;
    uint16_t ColorMapLength = 0;
    uint8_t ColorEntrySize = 0;
    int16_t Width = 2;
    int16_t Height = 2;
    uint8_t PixelSize = 24;
    uint8_t Desc = 0x20;
    std::vector<uint8_t> ColorMap;
    std::vector<uint8_t> Payload;

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out(18, 0);
        // The length is one byte, so Id may hold at most 255 bytes if it is to match what is
        // appended below.
        out[0] = static_cast<uint8_t>(Id.size());
        out[1] = ColorMapType;
        out[2] = ImageType;
        PutU16(out, 3, ColorMapOff);
        PutU16(out, 5, ColorMapLength);
        out[7] = ColorEntrySize;
        PutU16(out, 12, static_cast<uint16_t>(Width));
        PutU16(out, 14, static_cast<uint16_t>(Height));
        out[16] = PixelSize;
        out[17] = Desc;
        Append(out, Id);
        Append(out, ColorMap);
        Append(out, Payload);
        return out;
    }
};

// The 495-byte extension area and the 26-byte footer that may end a TGA file.
inline std::vector<uint8_t> TgaTrailer(bool AExtension) {
    std::vector<uint8_t> out;
    if (AExtension) {
        out.assign(495, 0);
        PutU16(out, 0, 495);
    }
    // Bytes 0 to 7 stay zero, 8 to 23 hold the signature without its terminator, then come the dot
    // and a closing zero.
    std::vector<uint8_t> footer(26, 0);
    std::memcpy(footer.data() + 8, "TRUEVISION-XFILE", 16);
    footer[24] = '.';
    Append(out, footer);
    return out;
}

} // namespace ImagingTest
