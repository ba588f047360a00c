// TGA files: descriptors, colour maps, run-length data, the trailer, saving, damaged files, and
// images into platform bitmaps.
#include "FileBuilder.h"
#include "ImagingHelpers.h"

#include "lib/formats/Vantrel.Imaging.Import.h"
#include "lib/formats/Vantrel.Imaging.TGA.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace ImagingTest;
using namespace Vantrel::Imaging;

// A new format object for each load keeps options and state of one case from reaching the next.
std::unique_ptr<TLoadedImages> LoadTga(const std::vector<uint8_t>& ABytes) {
    TTargaFileFormat tga;
    return LoadFromBytes(tga, ABytes);
}

std::vector<uint8_t> SaveTga(const TImageData& AImage, bool ARle) {
    TTargaFileFormat tga;
    tga.SetUseRLE(ARle);
    return SaveToBytes(tga, {AImage});
}

// Copies the pixel data only; a palette is not part of it and has to be compared separately.
std::vector<uint8_t> ImageBytes(const TImageData& AImage) {
    return {AImage.Bits, AImage.Bits + AImage.Size};
}

// Two rows of two 24-bit pixels, stored rows 1 then 2.
TTgaBuilder TwoRows(uint8_t ADesc) {
    // The first byte of the loaded image tells the row order: 1 if the stored rows were kept, 3 if
    // the second stored row came out on top.
    TTgaBuilder b;
    b.Desc = ADesc;
    b.Payload = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    return b;
}

// Rows run bottom to top for every descriptor below 31, a whole-byte comparison.
TEST(TGA, DescriptorsBelow31AreFlipped) {
    // The value 31 separates a whole-byte comparison from a test of the top-origin bit 0x20: that
    // bit is clear in 31, yet the rows are kept. 0x10 is 16, below the limit, and is flipped.
    for (const auto& [desc, flipped] : std::vector<std::pair<uint8_t, bool>>{
             {0x00, true}, {0x08, true}, {0x20, false}, {0x28, false}, {31, false}, {0x10, true}}) {
        auto loaded = LoadTga(TwoRows(desc).Bytes());
        ASSERT_TRUE(loaded->Result);
        EXPECT_EQ(loaded->Image().Bits[0], flipped ? 3 : 1) << int(desc);
    }
}

TEST(TGA, SixteenBitFilesWithoutAlphaBitsAreX1R5G5B5) {
    TTgaBuilder b;
    b.PixelSize = 16;
    // The little-endian words are 0x7C00, 0x03E0, 0x001F and 0x7FFF: full red, green, blue and
    // white, with the top bit clear in all four.
    b.Payload = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F};
    EXPECT_EQ(LoadTga(b.Bytes())->Image().Format, ifX1R5G5B5);
    // This is the high byte of the last pixel, which becomes 0xFFFF. One pixel with its top bit
    // set is enough to make the whole image ifA1R5G5B5.
    b.Payload[7] = 0xFF;
    EXPECT_EQ(LoadTga(b.Bytes())->Image().Format, ifA1R5G5B5);
}

TEST(TGA, ColorMaps) {
    TTgaBuilder b;
    b.ImageType = 1;
    b.PixelSize = 8;
    b.ColorMapType = 1;
    b.ColorMapLength = 2;
    b.ColorEntrySize = 16;
    // The entries are 0x8000 and 0x7FFF. The top bit becomes alpha 255 or 0, and a five-bit 31
    // becomes 248, shifted up by three without filling the low bits.
    b.ColorMap = {0x00, 0x80, 0xFF, 0x7F};
    b.Payload = {0, 1, 1, 0};
    auto loaded = LoadTga(b.Bytes());
    ASSERT_TRUE(loaded->Result);
    EXPECT_EQ(loaded->Image().Palette[0], (TColor32Rec{0, 0, 0, 255}));
    EXPECT_EQ(loaded->Image().Palette[1], (TColor32Rec{248, 248, 248, 0}));

    // Entries start at the map's first index; 24- and 32-bit entries.
    b.ColorMapOff = 5;
    b.ColorEntrySize = 24;
    // The map's two entries belong to indices 5 and 6. They are stored blue, green, red and get
    // alpha 255, while entries before the first index keep their default value.
    b.ColorMap = {1, 2, 3, 4, 5, 6};
    loaded = LoadTga(b.Bytes());
    EXPECT_EQ(loaded->Image().Palette[5], (TColor32Rec{1, 2, 3, 255}));
    EXPECT_EQ(loaded->Image().Palette[6], (TColor32Rec{4, 5, 6, 255}));
    EXPECT_EQ(loaded->Image().Palette[0], (TColor32Rec{}));
    // With a first index of 255 only the first entry fits the palette; the second would be number
    // 256, past its end, and must be dropped without failing the load.
    b.ColorMapOff = 255;
    b.ColorEntrySize = 32;
    b.ColorMap = {1, 2, 3, 4, 5, 6, 7, 8};
    loaded = LoadTga(b.Bytes());
    EXPECT_EQ(loaded->Image().Palette[255], (TColor32Rec{1, 2, 3, 4}));
}

// True-colour and gray files may carry a colour map: it is skipped, not read as pixels.
TEST(TGA, ColorMapsOfTrueColourAndGrayFilesAreSkipped) {
    for (uint8_t type : {2, 3}) {
        TTgaBuilder b;
        b.ImageType = type;
        b.PixelSize = type == 2 ? 24 : 8;
        b.Width = 2;
        b.Height = 1;
        b.ColorMapType = 1;
        b.ColorMapLength = 3;
        b.ColorEntrySize = 24;
        b.ColorMap.assign(9, 0xAA);
        // The id text comes before the colour map, so 2 + 9 bytes have to be skipped. Stopping
        // short would bring id bytes or 0xAA into the image.
        b.Id = {'i', 'd'};
        b.Payload = type == 2 ? std::vector<uint8_t>{1, 2, 3, 4, 5, 6} : std::vector<uint8_t>{7, 8};
        auto loaded = LoadTga(b.Bytes());
        ASSERT_TRUE(loaded->Result);
        EXPECT_EQ(ImageBytes(loaded->Image()), b.Payload) << int(type);
    }
}

TEST(TGA, SixteenBitGrayIsGrayWithAlpha) {
    TTgaBuilder b;
    b.ImageType = 3;
    b.PixelSize = 16;
    b.Width = 2;
    b.Height = 1;
    // Each pair is a gray level followed by its alpha. The bytes must arrive unchanged, neither
    // swapped nor unpacked as a 5-5-5 colour.
    b.Payload = {10, 200, 20, 100};
    auto loaded = LoadTga(b.Bytes());
    ASSERT_TRUE(loaded->Result);
    EXPECT_EQ(loaded->Image().Format, ifA8Gray8);
    EXPECT_EQ(ImageBytes(loaded->Image()), b.Payload);
}

TEST(TGA, RunLengthPackets) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Row;
        int32_t Bpp;
        std::vector<uint8_t> Packets;
    };
    // A packet starts with its pixel count minus one, with the high bit set for a run: 0x84 is a
    // run of five. A line's last pixel gets a packet of its own unless it ends a run, so x y z
    // becomes a literal of two and one of one.
    const TCase cases[] = {
        {"five equal", {9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7}, 3, {0x84, 9, 8, 7}},
        {"x y z", {1, 2, 3}, 1, {0x01, 1, 2, 0x00, 3}},
        {"x x y", {1, 1, 2}, 1, {0x81, 1, 0x00, 2}},
        {"x y y", {1, 2, 2}, 1, {0x00, 1, 0x81, 2}},
        {"one", {5, 6}, 2, {0x00, 5, 6}},
    };
    for (const TCase& c : cases) {
        std::vector<uint8_t> out;
        // The length is given in pixels, not bytes: 15 bytes at 3 bytes each make 5 pixels.
        RleCompressLine(c.Row.data(), static_cast<int32_t>(c.Row.size()) / c.Bpp, c.Bpp, out);
        EXPECT_EQ(out, c.Packets) << c.Name;
    }
    // Packets hold at most 128 pixels.
    std::vector<uint8_t> same(300, 4), out;
    // 300 equal pixels split into 128, 128 and 44, and the last header is 0x80 + 43 = 0xAB.
    RleCompressLine(same.data(), 300, 1, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 4, 0xFF, 4, 0xAB, 4}));
    std::vector<uint8_t> ramp(200), literal;
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i);
    // No two neighbours are equal, so only literals are possible. The first takes 1 + 128 bytes,
    // which puts the next header at 129; that one takes 72 bytes and the single last pixel 2,
    // making 203.
    RleCompressLine(ramp.data(), 200, 1, literal);
    EXPECT_EQ(literal[0], 127);
    // 72 left: a literal of 71 and the last pixel on its own.
    EXPECT_EQ(literal[129], 70);
    EXPECT_EQ(literal.size(), 203u);
}

TEST(TGA, R5G6B5SavesAsA1R5G5B5WithItsAlphaBitSet) {
    TImage image(2, 1, ifR5G6B5);
    FillRandom(image.D, 3);
    const std::vector<uint8_t> file = SaveTga(image.D, false);
    // Byte 17 is the descriptor: 0x20 for rows stored from the top, plus one alpha bit. Byte 16 is
    // the pixel size.
    EXPECT_EQ(file[17], 0x21);
    EXPECT_EQ(file[16], 16);
    // Pixels start at byte 18 and are little-endian, so bytes 19 and 21 are the high halves of the
    // two pixels, with alpha in the top bit. Without it the file would read back as ifX1R5G5B5.
    EXPECT_TRUE(file[19] & 0x80);
    EXPECT_TRUE(file[21] & 0x80);
}

TEST(TGA, TheTrailerWalkLeavesTheStreamAfterTheFile) {
    for (const bool extension : {true, false}) {
        std::vector<uint8_t> file = TwoRows(0x20).Bytes();
        const std::vector<uint8_t> trailer = TgaTrailer(extension);
        file.insert(file.end(), trailer.begin(), trailer.end());
        // The stream is made here instead of through LoadTga because its position after the load
        // is what the test checks.
        Platform::TBytesStream stream(file);
        TTargaFileFormat tga;
        TDynImageDataArray images;
        ASSERT_TRUE(tga.LoadFromStream(stream, images));
        // The position must be just behind the trailer, so that whatever follows the picture in a
        // longer stream could be read next.
        EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(file.size()));
        EXPECT_EQ(images[0].Bits[0], 1);
        FreeImagesInArray(images);
    }
    // An extension-area word at the very end must not send the walk past the end again and again.
    for (const std::vector<uint8_t>& tail :
         {std::vector<uint8_t>{0xEF, 0x01}, std::vector<uint8_t>{0xEF}, std::vector<uint8_t>(30, 0)}) {
        // The tails are a complete extension size word (0x01EF, or 495), half of one, and zeros
        // that hold none. The limit of 493 below is 495 less the two bytes of the word itself, so
        // one jump past the end is tolerated but no second.
        std::vector<uint8_t> file = TwoRows(0x20).Bytes();
        file.insert(file.end(), tail.begin(), tail.end());
        Platform::TBytesStream stream(file);
        TTargaFileFormat tga;
        TDynImageDataArray images;
        ASSERT_TRUE(tga.LoadFromStream(stream, images));
        EXPECT_LE(stream.GetPosition(), static_cast<int64_t>(file.size()) + 493);
        FreeImagesInArray(images);
    }
}

// The five writable formats, raw and run-length encoded, with the two losses the file format
// brings: palette alpha is not written, and 16-bit pixels without alpha bits read back as X1R5G5B5.
TEST(TGA, WritableFormatsRoundTrip) {
    for (TImageFormat format : {ifIndex8, ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8}) {
        for (const bool rle : {false, true}) {
            // In an 8-bit format the picture has 185 bytes, and the fill of a third covers 61: the
            // first row and 24 pixels of the second, so runs and literals both occur. The random
            // rest also supplies the alpha bits without which ifA1R5G5B5 would not read back as
            // itself.
            TImage image(37, 5, format);
            FillRandom(image.D, static_cast<uint32_t>(format));
            // Runs for the encoder to find.
            std::memset(image.D.Bits, image.D.Bits[0], static_cast<size_t>(image.D.Size / 3));
            if (image.D.Palette)
                for (int i = 0; i < 256; ++i)
                    image.D.Palette[i] = TColor32Rec::FromColor(0x10203000u + static_cast<uint32_t>(i));
            auto loaded = LoadTga(SaveTga(image.D, rle));
            ASSERT_TRUE(loaded->Result) << GetFormatName(format);
            EXPECT_EQ(loaded->Image().Format, format) << GetFormatName(format);
            EXPECT_EQ(ImageBytes(loaded->Image()), ImageBytes(image.D))
                << GetFormatName(format) << " rle " << rle;
            if (image.D.Palette)
                for (int i = 0; i < 256; ++i) {
                    // The file's colour map keeps only blue, green and red, so every entry is
                    // expected to come back opaque.
                    TColor32Rec expected = image.D.Palette[i];
                    expected.A = 255;
                    ASSERT_EQ(loaded->Image().Palette[i], expected);
                }
        }
    }
    // A freshly made picture has no alpha bit set, which is the second loss: its format comes back
    // as ifX1R5G5B5.
    TImage noAlpha(4, 4, ifA1R5G5B5);
    EXPECT_EQ(LoadTga(SaveTga(noAlpha.D, true))->Image().Format, ifX1R5G5B5);
}

TEST(TGA, RunLengthDataBoundedOnBothSides) {
    TTgaBuilder b;
    b.ImageType = 10;
    b.PixelSize = 24;
    b.Width = 3;
    b.Height = 1;
    // A run past the image's end, then a literal past it.
    b.Payload = {0xFF, 1, 2, 3, 0x7F, 4, 5, 6};
    // 0xFF announces a run of 128 pixels where the image has room for 3. The run is cut at the
    // image's end, and the literal packet after it must have no effect.
    auto loaded = LoadTga(b.Bytes());
    ASSERT_TRUE(loaded->Result);
    EXPECT_EQ(ImageBytes(loaded->Image()), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
    // One-byte pixels whose packets take more room than the pixels.
    b.ImageType = 11;
    b.PixelSize = 8;
    b.Width = 64;
    b.Payload.clear();
    // Every pixel gets a literal packet of its own, so 64 pixels take 128 bytes. A reader that
    // limited its input to the size of the pixels would stop after pixel 31.
    for (int i = 0; i < 64; ++i)
        b.Payload.insert(b.Payload.end(), {0x00, static_cast<uint8_t>(i)});
    loaded = LoadTga(b.Bytes());
    EXPECT_EQ(loaded->Image().Bits[63], 63);
}

// Tiny files that declare more than they hold: each is refused with its reason before the image
// is made, so none costs more than a few bytes of memory.
TEST(TGA, HostileFiles) {
    struct TCase {
        const char* Name;
        TTgaBuilder Builder;
        const char* Reason;
    };
    // The builder is changed from case to case and copied into the list each time, so a case keeps
    // whatever earlier ones set until the builder is reset.
    std::vector<TCase> cases;
    TTgaBuilder b;
    b.Width = 16384;
    b.Height = 16384;
    b.PixelSize = 32;
    cases.push_back({"raw 16384 x 16384 in 18 bytes", b,
                     "The file holds 0 bytes after its header where its image needs 1073741824."});
    // The smallest possible data is one run packet of 1 + 4 bytes for every 128 pixels: 268435456
    // / 128 * 5 = 10485760. Less than that cannot fill the image, so the file can be refused from
    // its header and length alone.
    b.ImageType = 10;
    b.Payload = {0xFF, 1, 2, 3, 4};
    cases.push_back({"run-length 16384 x 16384 in 23 bytes", b,
                     "The file holds 5 bytes after its header where its image needs at least 10485760."});
    b.ImageType = 0;
    b.Payload.clear();
    cases.push_back({"no image data", b, "The file holds 0 bytes after its header where its image needs"});
    b = TTgaBuilder();
    b.Width = 32767;
    b.Height = 32767;
    b.PixelSize = 32;
    cases.push_back({"beyond the load budget", b, "The file's image (32767 x 32767) needs more than"});
    // The width is read as a signed number, so a negative one has to be caught before it enters
    // any size calculation.
    b.Width = -4;
    cases.push_back({"negative width", b, "The file's image size (-4 x 32767) is not valid."});
    b.Width = 0;
    cases.push_back({"no width", b, "The file's image size (0 x 32767) is not valid."});
    b = TTgaBuilder();
    b.ImageType = 0;
    b.PixelSize = 1;
    cases.push_back({"no pixel format", b, "The file's pixel size (1 bits) gives no pixel format."});
    b = TTgaBuilder();
    b.ImageType = 9;
    b.PixelSize = 8;
    b.ColorMapType = 1;
    // 65535 entries of 4 bytes make 262140, and the 2 x 2 pixels need at least one run packet of 2
    // bytes, hence 262142.
    b.ColorMapLength = 65535;
    b.ColorMapOff = 65535;
    b.ColorEntrySize = 32;
    cases.push_back({"colour map beyond the file", b, "where its image needs at least 262142."});
    b = TTgaBuilder();
    b.ImageType = 10;
    b.Width = 3;
    b.Height = 1;
    // The 8 bytes exceed the minimum of 4 for three pixels, so the length check lets them through.
    // Only following the packets shows that the second header has no pixel behind it.
    b.Payload = {0x01, 1, 2, 3, 4, 5, 6, 0x00};
    cases.push_back(
        {"run-length data ending early", b, "The file's run-length data ends after 2 of 3 pixels."});
    // One object serves every case, so a refused load must also leave it fit for the next one.
    TTargaFileFormat tga;
    for (const TCase& c : cases) {
        const std::string error = BoundedLoad(tga, c.Builder.Bytes());
        // Reasons are matched as parts of the message, which lets some cases leave out figures
        // such as the load budget.
        EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Name << ": " << error;
    }
    // From a file, the error names it.
    const std::string path = testing::TempDir() + "short.tga";
    const std::vector<uint8_t> file = cases[0].Builder.Bytes();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    TDynImageDataArray images;
    try {
        tga.LoadFromFile(path, images);
        ADD_FAILURE() << "a short file loaded";
    } catch (const EImagingError& error) {
        EXPECT_NE(std::string(error.what()).find("from file \"" + path + "\""), std::string::npos)
            << error.what();
    }
    std::remove(path.c_str());
}

// A file cut anywhere before the end of its pixels is refused; the trailer is not needed.
TEST(TGA, AFileCutShortOfItsPixelsIsRefused) {
    for (const bool rle : {false, true}) {
        TImage image(9, 7, ifA8R8G8B8);
        FillRandom(image.D, 12);
        std::vector<uint8_t> file = SaveTga(image.D, rle);
        // Everything up to here is header and pixels, 18 + 9 * 7 * 4 = 270 bytes when raw. The
        // trailer is added only afterwards, so this length divides the cuts that must fail from
        // those that must load.
        const size_t whole = file.size();
        const std::vector<uint8_t> trailer = TgaTrailer(true);
        file.insert(file.end(), trailer.begin(), trailer.end());
        // Starting at 0 includes the empty file and every cut inside the header. Cuts within the
        // trailer must still give the full picture.
        for (size_t length = 0; length < file.size(); ++length) {
            const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
            if (length < whole) {
                EXPECT_THROW(LoadTga(cut), EImagingError) << length;
            } else {
                auto loaded = LoadTga(cut);
                ASSERT_TRUE(loaded->Result);
                EXPECT_EQ(ImageBytes(loaded->Image()), ImageBytes(image.D)) << length;
            }
        }
    }
}

// The header holds 16-bit sides: a wider image is refused rather than written with a cut size.
TEST(TGA, ImagesWiderThanTheHeaderHoldsAreRefused) {
    // 32768 is the first width that a signed 16-bit field cannot hold.
    TImage wide(32768, 1, ifGray8);
    TTargaFileFormat tga;
    // The block has room for the 32768 pixels and the header, so the refusal is due to the width
    // and not to a lack of space.
    std::vector<uint8_t> block(40000);
    int32_t size = 40000;
    EXPECT_THROW(tga.SaveToMemory(block.data(), size, {wide.D}), EImagingError);
}

TEST(TGA, FormatsItCannotWriteAreConverted) {
    struct TCase {
        TImageFormat From, To;
    };
    // Formats with alpha go to one that keeps it, and those without go to ifR8G8B8, ifGray8 or,
    // for ifR5G6B5, to ifA1R5G5B5. Only the format is compared, since these conversions may lose
    // precision.
    const TCase cases[] = {{ifA8Gray8, ifA8R8G8B8},  {ifGray16, ifGray8},    {ifR5G6B5, ifA1R5G5B5},
                           {ifA4R4G4B4, ifA8R8G8B8}, {ifX8R8G8B8, ifR8G8B8}, {ifR32F, ifR8G8B8},
                           {ifDXT1, ifA8R8G8B8}};
    for (const TCase& c : cases) {
        TImage image(4, 4, c.From);
        FillRandom(image.D, 2);
        EXPECT_EQ(LoadTga(SaveTga(image.D, false))->Image().Format, c.To) << GetFormatName(c.From);
    }
}

TEST(Import, ImagesBecomeBgraBitmaps) {
    TImage rgb(3, 2, ifR8G8B8);
    // Bytes 1 to 18 are all different, so a misplaced pixel or channel shows up.
    for (int i = 0; i < rgb.D.Size; ++i)
        rgb.D.Bits[i] = static_cast<uint8_t>(i + 1);
    Platform::TBitmap bitmap;
    ConvertDataToBitmap(rgb.D, bitmap);
    ASSERT_EQ(bitmap.Width(), 3);
    ASSERT_EQ(bitmap.Height(), 2);
    const Platform::TPixelBytes& bits = bitmap.Bits();
    // Three source bytes become four. Pixel 2, for example, has source bytes 7, 8, 9 and is
    // expected as 7 at bit index 8, 9 at index 10 and alpha 255 at index 11.
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(bits[static_cast<size_t>(p * 4)], p * 3 + 1);
        EXPECT_EQ(bits[static_cast<size_t>(p * 4 + 2)], p * 3 + 3);
        EXPECT_EQ(bits[static_cast<size_t>(p * 4 + 3)], 255);
    }
    // The conversion must work on a copy or write straight to the bitmap; the caller's image keeps
    // its format.
    EXPECT_EQ(rgb.D.Format, ifR8G8B8);

    // A block image is decoded: one DXT1 block of a single opaque red.
    TImage dxt(4, 4, ifDXT1);
    // 0xF800 is full red in 5-6-5. Both end colours are equal and the index bits are left at zero,
    // so every pixel takes the first colour and none the transparent fourth entry of this mode.
    StoreValue<uint16_t>(dxt.D.Bits, 0xF800);
    StoreValue<uint16_t>(dxt.D.Bits + 2, 0xF800);
    ConvertDataToBitmap(dxt.D, bitmap);
    ASSERT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Bits()[2], 255);
    EXPECT_EQ(bitmap.Bits()[0], 0);
    // Byte 63 is the alpha of the sixteenth and last pixel, which shows that the whole block was
    // decoded.
    EXPECT_EQ(bitmap.Bits()[63], 255);
    EXPECT_EQ(dxt.D.Format, ifDXT1);

    // An image without data leaves the bitmap untouched, so it still has the width of the block
    // picture before it.
    TImageData empty;
    ConvertDataToBitmap(empty, bitmap);
    EXPECT_EQ(bitmap.Width(), 4);
}

// Blocks decoded straight into the bitmap give what converting the image gives.
TEST(Import, BlockImagesDecodeAsTheirConversion) {
    for (TImageFormat format : {ifDXT1, ifDXT3, ifDXT5, ifATI1N, ifATI2N, ifBTC}) {
        // 12 x 8 is three blocks by two, so swapped block rows and columns would not go unnoticed.
        // Random block bytes reach the formats' various decoding modes.
        TImage blocks(12, 8, format);
        FillRandom(blocks.D, static_cast<uint32_t>(format));
        TImage converted;
        // The conversion works in place, so it runs on a clone and the blocks stay available for
        // the direct decode.
        CloneImage(blocks.D, converted.D);
        ConvertImage(converted.D, ifA8R8G8B8);
        Platform::TBitmap bitmap;
        ConvertDataToBitmap(blocks.D, bitmap);
        EXPECT_EQ(std::vector<uint8_t>(bitmap.Bits().begin(), bitmap.Bits().end()), ImageBytes(converted.D))
            << GetFormatName(format);
    }
}

TEST(Import, PixelFormatsOfImageFormats) {
    // The result does not follow the bits per pixel: an 8-bit indexed image is expected to give
    // BGR4, and a block format gives RGBA, the layout it is decoded to.
    EXPECT_EQ(DataFormatToPixelFormat(ifIndex8), Platform::TPixelFormat::BGR4);
    EXPECT_EQ(DataFormatToPixelFormat(ifR5G6B5), Platform::TPixelFormat::BGR5);
    EXPECT_EQ(DataFormatToPixelFormat(ifR8G8B8), Platform::TPixelFormat::RGB);
    EXPECT_EQ(DataFormatToPixelFormat(ifDXT5), Platform::TPixelFormat::RGBA);
}

} // namespace
