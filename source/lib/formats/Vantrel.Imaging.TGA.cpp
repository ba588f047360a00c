/*
 * Reads and writes Targa images as one format class of the imaging library. Loading turns the
 * header into a pixel format, checks the dimensions and the length of the data, allocates the
 * image, then reads colour map and pixels and steps past any trailer. Saving writes header,
 * palette and pixels, the pixels either raw or as packets from RleCompressLine, depending on
 * FUseRLE. The steps share the handle's position: each starts where the one before left it, so
 * their order follows the layout of the file.
 */
#include "lib/formats/Vantrel.Imaging.TGA.h"

#include "lib/formats/Vantrel.Imaging.Formats.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Vantrel::Imaging {

namespace {

constexpr const char* STargaFormatName = "Truevision Targa Image";
constexpr const char* STargaMasks = "*.tga";
// With its terminating zero this array is 17 bytes long while the footer's Signature field has 16,
// so a comparison must take its length from the field.
constexpr char STargaSignature[] = "TRUEVISION-XFILE";
// The extension area starts with its own size as a 16-bit number, and that size includes the two
// bytes of the number. SkipTrailer recognises the area by it.
constexpr uint16_t TargaExtensionSize = 495;

// Bytes read ahead from the file while run-length data is decoded; what is not used is given back.
constexpr int64_t RleChunk = 65536;

// Reads bytes through a chunk so that packets cost no calls on the handle.
class TChunkReader {
public:
    explicit TChunkReader(const TIOHandle* AHandle)
        : FHandle(AHandle), FBuffer(static_cast<size_t>(RleChunk)) {}

    // False when the data ends first (ADst then holds what there was).
    bool Get(uint8_t* ADst, int32_t ACount) {
        for (int32_t i = 0; i < ACount; ++i) {
            // The chunk is refilled only when a further byte is wanted, so one request may
            // straddle two chunks.
            if (FPos == FLen && !Fill())
                return false;
            ADst[i] = FBuffer[static_cast<size_t>(FPos++)];
        }
        return true;
    }
    // Moves the handle back over the bytes read ahead but not used.
    void GiveBack() {
        // The offset is negative: with 65536 bytes read and 1000 used, the handle moves back by
        // 64536. Without this SkipTrailer would start too far into the file.
        if (FLen > FPos)
            FHandle->Seek(FPos - FLen, smFromCurrent);
        FPos = FLen = 0;
    }

private:
    bool Fill() {
        FLen = FHandle->Read(FBuffer.data(), RleChunk);
        FPos = 0;
        // A failed read counts as the end of the data; a negative length would upset the
        // comparison of FPos with FLen in Get.
        if (FLen < 0)
            FLen = 0;
        return FLen > 0;
    }

    const TIOHandle* FHandle;
    std::vector<uint8_t> FBuffer;
    // The bytes of FBuffer from FPos up to FLen are read but not handed out yet. Equal values mean
    // an empty chunk, which is why the very first Get fills it.
    int64_t FPos = 0;
    int64_t FLen = 0;
};

// Decodes packets until every pixel is written. A packet that runs past the image's end is read
// whole but written only as far as the image goes; data that ends before the last pixel is an
// error, never a picture with a blank rest.
void LoadRLE(const TIOHandle* AHandle, TImageData& AImage, int32_t ABytesPerPixel) {
    const int64_t pixels = int64_t(AImage.Width) * AImage.Height;
    const auto bpp = static_cast<size_t>(ABytesPerPixel);
    TChunkReader reader(AHandle);
    uint8_t* dst = AImage.Bits;
    int64_t written = 0;
    std::array<uint8_t, 4> pixel{};
    uint8_t packet = 0;
    bool complete = true;
    // The pixel count is tested before the next packet byte is fetched, so nothing behind the last
    // packet is consumed as a packet.
    while (complete && written < pixels && (complete = reader.Get(&packet, 1))) {
        // The low seven bits hold the count less one and the top bit marks a run: 0x83 is one
        // stored pixel repeated 4 times, 0x03 is 4 stored pixels.
        const int64_t count = (packet & 0x7F) + 1;
        if (packet & 0x80) {
            if (!(complete = reader.Get(pixel.data(), ABytesPerPixel)))
                break;
            // With 10 pixels left, a run of 50 writes 10; dst never passes the end of Bits.
            const int64_t n = std::min(count, pixels - written);
            for (int64_t i = 0; i < n; ++i, dst += bpp)
                std::memcpy(dst, pixel.data(), bpp);
            written += n;
        } else {
            for (int64_t i = 0; i < count && complete; ++i) {
                // Surplus pixels are still read so that the handle ends behind the whole packet.
                // If the data ends within that surplus, the image is already full and no error
                // follows.
                complete = reader.Get(pixel.data(), ABytesPerPixel);
                if (complete && written < pixels) {
                    std::memcpy(dst, pixel.data(), bpp);
                    dst += bpp;
                    ++written;
                }
            }
        }
    }
    // This comes before the check below, so the handle is also put back when the load fails.
    reader.GiveBack();
    if (written < pixels)
        throw EImagingError(
            Platform::Format("The file's run-length data ends after %d of %d pixels.",
                             {static_cast<long long>(written), static_cast<long long>(pixels)}));
}

// Leaves the handle after an extension area and a footer at the end of the file. Only complete
// reads count, so the walk ends at the end of the data whatever it holds.
void SkipTrailer(const TIOHandle* AHandle) {
    // Each pass takes an extension area, a footer, or both in that order, and the next pass tries
    // again behind them.
    for (;;) {
        const int64_t start = AHandle->Tell();
        bool found = false;
        uint16_t word = 0;
        const int64_t gotWord = AHandle->Read(&word, sizeof word);
        if (gotWord != int64_t(sizeof word))
            return;
        if (word == TargaExtensionSize) {
            // Two of the 495 bytes are already read, so 493 remain to be skipped.
            AHandle->Seek(TargaExtensionSize - int64_t(sizeof word), smFromCurrent);
            found = true;
        } else {
            AHandle->Seek(-int64_t(sizeof word), smFromCurrent);
        }
        // The footer is tried whether or not an extension area came first, since a file may have
        // only a footer. A full read without the signature is undone.
        TTargaFooter footer{};
        const int64_t got = AHandle->Read(&footer, sizeof footer);
        if (got == int64_t(sizeof footer)) {
            if (std::memcmp(footer.Signature, STargaSignature, sizeof footer.Signature) == 0)
                found = true;
            else
                AHandle->Seek(-int64_t(sizeof footer), smFromCurrent);
        }
        // The position must have grown as well; otherwise a handle that did not move on would keep
        // the loop going for ever.
        if (!found || AHandle->Tell() <= start)
            return;
    }
}

// Colour-mapped and gray files by their type, true-colour ones (and any the type leaves open) by
// their pixel size.
TImageFormat FormatOfHeader(const TTargaHeader& AHeader) {
    // Types 9 and 11 are the run-length forms of 1 and 3. Types 2, 10 and 0 fall through to the
    // pixel size, where 1 bit, although TestFormat accepts it, ends as ifUnknown and is refused by
    // LoadData.
    switch (AHeader.ImageType) {
    case 1:
    case 9:
        return ifIndex8;
    case 3:
    case 11:
        // Gray with an alpha byte beside it.
        return AHeader.PixelSize == 16 ? ifA8Gray8 : ifGray8;
    }
    switch (AHeader.PixelSize) {
    case 8:
        return ifGray8;
    case 15:
        return ifX1R5G5B5;
    case 16:
        return ifA1R5G5B5;
    case 24:
        return ifR8G8B8;
    case 32:
        return ifA8R8G8B8;
    }
    return ifUnknown;
}

// Expands a stored palette entry, blue first, to 32 bits. Entry sizes other than 2, 3 and 4 bytes
// give the record's default, all zero.
TColor32Rec ColorMapEntry(const uint8_t* AEntry, int32_t AEntryBytes) {
    TColor32Rec c;
    switch (AEntryBytes) {
    case 2: {
        const uint16_t w = LoadValue<uint16_t>(AEntry);
        // Each 5-bit channel moves to the top of its byte, so the largest value 31 becomes 248.
        // The entry 0x7C00 gives red 248, green and blue 0, and alpha 0 because the top bit is
        // clear.
        c.B = static_cast<uint8_t>((w & 0x1F) << 3);
        c.G = static_cast<uint8_t>((w & 0x3E0) >> 2);
        c.R = static_cast<uint8_t>(((w >> 10) & 0x1F) << 3);
        c.A = (w & 0x8000) ? 255 : 0;
        break;
    }
    case 3:
        c = {AEntry[0], AEntry[1], AEntry[2], 255};
        break;
    case 4:
        c = {AEntry[0], AEntry[1], AEntry[2], AEntry[3]};
        break;
    }
    return c;
}

// The colour map: palette entries from ColorMapOff on for colour-mapped images; skipped for
// the others, whose pixels follow it.
void ReadColorMap(const TIOHandle* AHandle, const TTargaHeader& AHeader, TImageData& AImage) {
    if (AHeader.ColorMapType != 1)
        return;
    const int32_t entryBytes = AHeader.ColorEntrySize / 8;
    const int64_t bytes = int64_t(entryBytes) * AHeader.ColorMapLength;
    if (bytes <= 0)
        return;
    // Images without a palette may still carry a map in the file. It has to be stepped over, or
    // its bytes would be taken for the first pixels.
    if (!AImage.Palette) {
        AHandle->Seek(bytes, smFromCurrent);
        return;
    }
    std::vector<uint8_t> map(static_cast<size_t>(bytes), 0);
    AHandle->Read(map.data(), bytes);
    // Entries that would land past slot 255 are dropped: an offset of 250 with 20 entries fills
    // slots 250 to 255 only. The whole map has been read by then, so the handle is right in any
    // case.
    for (int32_t k = 0; k < AHeader.ColorMapLength && AHeader.ColorMapOff + k < 256; ++k)
        AImage.Palette[AHeader.ColorMapOff + k] =
            ColorMapEntry(map.data() + int64_t(k) * entryBytes, entryBytes);
}

// Refuses a file too short for what its header declares before any image is made for it: raw
// pixels must all be there, and run-length data needs at least a packet per 128 pixels.
void CheckDataSize(const TIOHandle* AHandle, const TTargaHeader& AHeader, const TImageFormatInfo& AInfo,
                   int64_t APixelBytes) {
    int64_t needed = 0;
    if (AHeader.ColorMapType == 1)
        needed += int64_t(AHeader.ColorEntrySize / 8) * AHeader.ColorMapLength;
    // Type 0 counts as raw here, just as LoadData reads it.
    if (AHeader.ImageType <= 3) {
        needed += APixelBytes;
    } else if (AHeader.ImageType >= 9 && AHeader.ImageType <= 11) {
        const int64_t pixels = int64_t(AHeader.Width) * AHeader.Height;
        // Rounds up to whole packets of one count byte and one pixel: 1000 pixels of 3 bytes need
        // at least 8 packets, or 32 bytes.
        needed += (pixels + 127) / 128 * (1 + AInfo.BytesPerPixel);
    }
    const int64_t remaining = AHandle->Remaining();
    if (remaining < needed)
        throw EImagingError(
            Platform::Format("The file holds %d bytes after its header where its image needs %s%d.",
                             {static_cast<long long>(remaining), AHeader.ImageType >= 9 ? "at least " : "",
                              static_cast<long long>(needed)}));
}

} // namespace

TTargaFileFormat::TTargaFileFormat() {
    FName = STargaFormatName;
    FCanLoad = true;
    FCanSave = true;
    FIsMultiImageFormat = false;
    // LoadData can also produce ifA8Gray8 and ifX1R5G5B5, which are not in this set.
    FSupportedFormats = {ifIndex8, ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8};
    AddMasks(STargaMasks);
    RegisterOption(ImagingTargaRLE, &FUseRLE, this);
}

// Targa has no signature at its start, so a file is accepted when three header fields hold known
// values. The handle moves back by the bytes really read, also after a short read, so it ends
// where it began.
bool TTargaFileFormat::TestFormat(const TIOHandle* AHandle) {
    if (!AHandle || !AHandle->Handle)
        return false;
    TTargaHeader h{};
    const int64_t got = AHandle->Read(&h, sizeof h);
    if (got > 0)
        AHandle->Seek(-got, smFromCurrent);
    if (got < int64_t(sizeof h))
        return false;
    const auto in = [](int AValue, std::initializer_list<int> AList) {
        return std::find(AList.begin(), AList.end(), AValue) != AList.end();
    };
    return in(h.ImageType, {0, 1, 2, 3, 9, 10, 11}) && in(h.PixelSize, {1, 8, 15, 16, 24, 32}) &&
           in(h.ColorEntrySize, {0, 16, 24, 32});
}

bool TTargaFileFormat::LoadData(const TIOHandle* AHandle, TDynImageDataArray& AImages, bool) {
    AImages.resize(1);
    TImageData& image = AImages[0];
    TTargaHeader header{};
    AHandle->Read(&header, sizeof header);
    AHandle->Seek(header.IDLength, smFromCurrent);

    const TImageFormat format = FormatOfHeader(header);
    if (format == ifUnknown)
        throw EImagingError(Platform::Format("The file's pixel size (%d bits) gives no pixel format.",
                                             {int(header.PixelSize)}));
    if (header.Width < 1 || header.Height < 1)
        throw EImagingError(Platform::Format("The file's image size (%d x %d) is not valid.",
                                             {int(header.Width), int(header.Height)}));
    // The byte count is worked out in 64 bits and held against the limit and the file's length
    // before NewImage, so a false header costs no large allocation.
    const TImageFormatInfo info = GetFormatInfo(format);
    const int64_t pixelBytes = info.GetPixelsSize(format, header.Width, header.Height);
    if (pixelBytes > MaxImageLoadBytes)
        throw EImagingError(Platform::Format("The file's image (%d x %d) needs more than %d bytes.",
                                             {int(header.Width), int(header.Height), MaxImageLoadBytes}));
    CheckDataSize(AHandle, header, info, pixelBytes);
    NewImage(header.Width, header.Height, format, image);

    ReadColorMap(AHandle, header, image);

    if (header.ImageType <= 3)
        AHandle->Read(image.Bits, image.Size);
    else if (header.ImageType >= 9 && header.ImageType <= 11)
        LoadRLE(AHandle, image, info.BytesPerPixel);

    // When Has16BitImageAlpha finds no alpha, only the format value changes and the pixel bytes
    // stay. It examines the pixels, so it has to follow their reading.
    if (image.Format == ifA1R5G5B5 && !Has16BitImageAlpha(int64_t(image.Width) * image.Height,
                                                          reinterpret_cast<const uint16_t*>(image.Bits)))
        image.Format = ifX1R5G5B5;

    SkipTrailer(AHandle);

    // The whole byte decides, as files have always been read: rows run bottom to top below 31.
    if (header.Desc < 31)
        FlipImage(image);
    return true;
}

namespace {

// The packets of one row; the pixel size is a constant so that comparing two pixels is one load.
template <size_t Bpp> void CompressRow(const uint8_t* ARow, int32_t APixelCount, std::vector<uint8_t>& AOut) {
    // Compares pixels by index within the row, byte for byte, so padding or alpha bytes count too.
    auto same = [&](int32_t A, int32_t B) { return std::memcmp(ARow + A * Bpp, ARow + B * Bpp, Bpp) == 0; };
    int32_t i = 0;
    while (i < APixelCount) {
        const int32_t remaining = APixelCount - i;
        // Neighbours are looked at only as far as a packet can reach.
        int32_t diff;
        // A last single pixel has no neighbour to compare with and becomes a literal packet of its
        // own.
        if (remaining == 1) {
            diff = 1;
        } else {
            const int32_t reach = std::min(remaining, 129);
            int32_t k = 1;
            while (k < reach && !same(i + k, i + k - 1))
                ++k;
            // Counts the literals before the next equal pair. If no pair is found the last pixel
            // is left for another pass: A B C gives 0x01 A B, then 0x00 C.
            diff = k < reach ? k - 1 : remaining - 1;
        }
        diff = std::min(diff, 128);
        if (diff > 0) {
            AOut.push_back(static_cast<uint8_t>(diff - 1));
            AOut.insert(AOut.end(), ARow + i * Bpp, ARow + (i + diff) * Bpp);
            i += diff;
        } else {
            // A diff of 0 means the first two pixels are equal, so the run starts at 2. A B B B C
            // is written as 0x00 A, 0x82 B, 0x00 C.
            int32_t run = 2;
            while (run < std::min(remaining, 128) && same(i + run, i))
                ++run;
            AOut.push_back(static_cast<uint8_t>((run - 1) | 0x80));
            AOut.insert(AOut.end(), ARow + i * Bpp, ARow + (i + 1) * Bpp);
            i += run;
        }
    }
}

} // namespace

void RleCompressLine(const uint8_t* ARow, int32_t APixelCount, int32_t ABytesPerPixel,
                     std::vector<uint8_t>& AOut) {
    // Any other pixel size appends nothing.
    switch (ABytesPerPixel) {
    case 1:
        return CompressRow<1>(ARow, APixelCount, AOut);
    case 2:
        return CompressRow<2>(ARow, APixelCount, AOut);
    case 3:
        return CompressRow<3>(ARow, APixelCount, AOut);
    case 4:
        return CompressRow<4>(ARow, APixelCount, AOut);
    }
}

bool TTargaFileFormat::SaveData(const TIOHandle* AHandle, const TDynImageDataArray& AImages, int32_t AIndex) {
    TCompatibleImage compatible;
    if (!MakeCompatible(AImages[static_cast<size_t>(AIndex)], compatible.Image, compatible.MustBeFreed))
        return false;
    const TImageData& image = compatible.Image;
    const TImageFormatInfo info = GetFormatInfo(image.Format);
    // The header stores both sides as signed 16-bit numbers, so a larger side would be cut by the
    // casts below.
    if (image.Width > 32767 || image.Height > 32767)
        throw EImagingError(
            Platform::Format("An image of %d x %d pixels does not fit a TGA file (32767 a side).",
                             {image.Width, image.Height}));

    TTargaHeader header{};
    header.ColorMapType = info.PaletteEntries > 0 ? 1 : 0;
    // Colour-mapped, gray and true-colour are 1, 3 and 2; adding 8 gives the run-length types 9,
    // 11 and 10 that LoadData sends to LoadRLE.
    header.ImageType = info.IsIndexed ? 1 : info.HasGrayChannel ? 3 : 2;
    if (FUseRLE)
        header.ImageType += 8;
    header.ColorMapLength = static_cast<uint16_t>(info.PaletteEntries);
    header.ColorEntrySize = info.PaletteEntries > 0 ? 24 : 0;
    header.Width = static_cast<int16_t>(image.Width);
    header.Height = static_cast<int16_t>(image.Height);
    header.PixelSize = static_cast<uint8_t>(8 * info.BytesPerPixel);
    // Marks the rows as running top to bottom, which is how Bits holds them. The low bits add the
    // number of alpha bits, so the byte is 0x20, 0x21 or 0x28, and LoadData does not flip the
    // image when reading it back.
    header.Desc = 0x20;
    if (image.Format == ifA8R8G8B8)
        header.Desc |= 8;
    if (image.Format == ifA1R5G5B5)
        header.Desc |= 1;
    if (!WriteAll(AHandle, &header, sizeof header))
        return false;

    if (info.PaletteEntries > 0) {
        std::vector<uint8_t> palette;
        palette.reserve(static_cast<size_t>(info.PaletteEntries) * 3);
        for (int32_t i = 0; i < info.PaletteEntries; ++i) {
            const TColor32Rec c = image.Palette[i];
            // Entries are stored in 3 bytes, matching the entry size of 24 bits in the header.
            // Their alpha is lost and reads back as 255.
            palette.insert(palette.end(), {c.B, c.G, c.R});
        }
        if (!WriteAll(AHandle, palette.data(), static_cast<int64_t>(palette.size())))
            return false;
    }

    if (!FUseRLE)
        return WriteAll(AHandle, image.Bits, image.Size);
    const int64_t rowBytes = int64_t(image.Width) * info.BytesPerPixel;
    std::vector<uint8_t> packets;
    packets.reserve(static_cast<size_t>(image.Size) + static_cast<size_t>(image.Size / 64));
    // Rows are packed one at a time, so no packet crosses a row's end. The reserved size is only
    // an estimate; the vector grows if the packets need more.
    for (int32_t y = 0; y < image.Height; ++y)
        RleCompressLine(image.Bits + y * rowBytes, image.Width, info.BytesPerPixel, packets);
    return WriteAll(AHandle, packets.data(), static_cast<int64_t>(packets.size()));
}

// The order of the tests matters: gray comes first, so gray with alpha goes to ifA8R8G8B8 instead
// of losing its alpha, and indexed images keep their palette even if their format also reports
// alpha.
void TTargaFileFormat::ConvertToSupported(TImageData& AImage, const TImageFormatInfo& AInfo) {
    TImageFormat target;
    if (AInfo.HasGrayChannel)
        target = AInfo.HasAlphaChannel ? ifA8R8G8B8 : ifGray8;
    else if (AInfo.IsIndexed)
        target = ifIndex8;
    else if (AInfo.HasAlphaChannel)
        target = ifA8R8G8B8;
    else if (AInfo.UsePixelFormat)
        target = ifA1R5G5B5;
    else
        target = ifR8G8B8;
    ConvertImage(AImage, target);
}

} // namespace Vantrel::Imaging
