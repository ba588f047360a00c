// DDS and TGA files written by other programs (tests/data/image-files, made by
// make-image-files.sh there) load as the pictures they were made from; our TGA files read back
// in stb_image and Pillow.
#include "ExternalTools.h"
#include "ImagingHelpers.h"

#include "lib/formats/Vantrel.Imaging.DDS.h"
#include "lib/formats/Vantrel.Imaging.TGA.h"
#include "platform/io/Platform.Graphics.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cmath>

namespace {

using namespace ImagingTest;
using namespace Vantrel::Imaging;

const std::string DataDir = std::string(VANTREL_TEST_DATA_DIR) + "/image-files/";

// The picture's pixels as B, G, R, A bytes.
std::vector<uint8_t> Source(const std::string& AName) {
    Platform::TBitmap bitmap;
    bitmap.LoadFromFile(DataDir + AName);
    return {bitmap.Bits().begin(), bitmap.Bits().end()};
}

std::unique_ptr<TLoadedImages> LoadFile(TImageFileFormat& AFormat, const std::string& AName) {
    auto loaded = std::make_unique<TLoadedImages>();
    EXPECT_TRUE(AFormat.LoadFromFile(DataDir + AName, loaded->Images)) << AName;
    return loaded;
}

std::vector<uint8_t> AsBgra(const TImageData& AImage) {
    TImage copy;
    CloneImage(AImage, copy.D);
    ConvertImage(copy.D, ifA8R8G8B8);
    return {copy.D.Bits, copy.D.Bits + copy.D.Size};
}

// The largest difference over the channels asked for (0 blue .. 3 alpha).
int MaxDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B,
                  std::initializer_list<int> AChannels) {
    EXPECT_EQ(A.size(), B.size());
    int worst = 0;
    for (size_t i = 0; i + 3 < std::min(A.size(), B.size()); i += 4)
        for (int c : AChannels)
            worst = std::max(worst, std::abs(int(A[i + size_t(c)]) - int(B[i + size_t(c)])));
    return worst;
}

double RmseOfChannels(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B,
                      std::initializer_list<int> AChannels) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < std::min(A.size(), B.size()); i += 4)
        for (int c : AChannels) {
            sum += std::pow(double(A[i + size_t(c)]) - B[i + size_t(c)], 2);
            ++n;
        }
    return n ? std::sqrt(sum / double(n)) : 1e9;
}

// stb_image's reading of a file, as B, G, R, A bytes.
std::vector<uint8_t> StbBgra(const std::string& AFile) {
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load(AFile.c_str(), &w, &h, &n, 4);
    if (!pixels)
        return {};
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < out.size(); i += 4) {
        out[i] = pixels[i + 2];
        out[i + 1] = pixels[i + 1];
        out[i + 2] = pixels[i];
        out[i + 3] = pixels[i + 3];
    }
    stbi_image_free(pixels);
    return out;
}

std::vector<uint8_t> FlippedRows(std::vector<uint8_t> APixels, int32_t AWidth) {
    const size_t row = size_t(AWidth) * 4, rows = APixels.size() / row;
    for (size_t y = 0; y < rows / 2; ++y)
        std::swap_ranges(APixels.begin() + std::ptrdiff_t(y * row),
                         APixels.begin() + std::ptrdiff_t((y + 1) * row),
                         APixels.begin() + std::ptrdiff_t((rows - 1 - y) * row));
    return APixels;
}

// Each file loads as stb_image reads it, and as the picture it was made from. ImageMagick 6.9.11
// stores its rows in the opposite order from what its descriptor says (Pillow and stb_image
// read its files upside down too), so those compare with the picture flipped.
TEST(OutsideFiles, TgaFilesOfOtherProgramsLoadExactly) {
    struct TCase {
        const char* File;
        const char* Source;
        TImageFormat Format;
        bool Flipped;
    };
    const TCase cases[] = {
        {"im-24.tga", "source-rgb.png", ifR8G8B8, true},
        {"im-32.tga", "source-rgba.png", ifA8R8G8B8, true},
        {"im-24-rle.tga", "source-rgb.png", ifR8G8B8, true},
        {"im-8-gray.tga", "source-gray.png", ifGray8, true},
        {"im-8-cmap.tga", "source-six.png", ifIndex8, true},
        {"pil-32.tga", "source-rgba.png", ifA8R8G8B8, false},
        {"pil-32-rle-top.tga", "source-rgba.png", ifA8R8G8B8, false},
        {"pil-24-rle.tga", "source-rgb.png", ifR8G8B8, false},
        {"pil-8-gray.tga", "source-gray.png", ifGray8, false},
        {"pil-8-cmap24.tga", "source-six.png", ifIndex8, false},
        {"pbm-24.tga", "source-rgb.png", ifR8G8B8, false},
        {"pbm-24-rle.tga", "source-rgb.png", ifR8G8B8, false},
        {"pbm-8-gray-rle.tga", "source-gray.png", ifGray8, false},
        {"pbm-8-cmap24-rle.tga", "source-six.png", ifIndex8, false},
    };
    TTargaFileFormat tga;
    for (const TCase& c : cases) {
        auto loaded = LoadFile(tga, c.File);
        ASSERT_EQ(loaded->Images.size(), 1u) << c.File;
        EXPECT_EQ(loaded->Images[0].Format, c.Format) << c.File;
        const std::vector<uint8_t> ours = AsBgra(loaded->Images[0]);
        EXPECT_EQ(MaxDifference(ours, StbBgra(DataDir + c.File), {0, 1, 2, 3}), 0)
            << c.File << " against stb_image";
        std::vector<uint8_t> source = Source(c.Source);
        if (c.Flipped)
            source = FlippedRows(source, loaded->Images[0].Width);
        EXPECT_EQ(MaxDifference(ours, source, {0, 1, 2, 3}), 0) << c.File;
    }
}

// Gray with alpha, as Pillow writes LA pictures: 16-bit pixels of gray and alpha.
TEST(OutsideFiles, SixteenBitGrayWithAlpha) {
    TTargaFileFormat tga;
    auto loaded = LoadFile(tga, "pil-16-gray-alpha.tga");
    ASSERT_EQ(loaded->Images[0].Format, ifA8Gray8);
    const std::vector<uint8_t> ours = AsBgra(loaded->Images[0]);
    EXPECT_EQ(MaxDifference(ours, Source("source-gray.png"), {0, 1, 2}), 0);
    EXPECT_EQ(MaxDifference(ours, Source("source-rgba.png"), {3}), 0);
}

// Pillow's run-length colour-mapped file of a quantized picture; netpbm's 15-bit colour-map
// entries are not among the entry sizes the reader takes, so that file is refused.
TEST(OutsideFiles, ColorMapEntrySizes) {
    TTargaFileFormat tga;
    auto loaded = LoadFile(tga, "pil-8-cmap-rle.tga");
    EXPECT_EQ(loaded->Images[0].Format, ifIndex8);
    EXPECT_LE(MaxDifference(AsBgra(loaded->Images[0]), Source("source-six.png"), {0, 1, 2}), 0);
    TDynImageDataArray images;
    EXPECT_THROW(tga.LoadFromFile(DataDir + "pbm-8-cmap16.tga", images), EImagingError);
}

TEST(OutsideFiles, UncompressedDdsFilesLoadExactly) {
    TDDSFileFormat dds;
    struct TCase {
        const char* File;
        const char* Source;
        size_t Levels;
    };
    for (const TCase& c :
         {TCase{"im-rgb.dds", "source-rgb.png", 1}, TCase{"im-odd.dds", "source-odd.png", 1},
          TCase{"pil-rgba.dds", "source-rgba.png", 1}, TCase{"nv-rgb.dds", "source-rgba.png", 5}}) {
        auto loaded = LoadFile(dds, c.File);
        ASSERT_EQ(loaded->Images.size(), c.Levels) << c.File;
        EXPECT_EQ(MaxDifference(AsBgra(loaded->Images[0]), Source(c.Source), {0, 1, 2, 3}), 0) << c.File;
        for (size_t i = 1; i < c.Levels; ++i)
            EXPECT_EQ(loaded->Images[i].Width, 16 >> i) << c.File;
    }
}

// Mip chains under the pitch flag as ImageMagick writes them (rows unpadded, 24 and 32 bits, one
// solid colour: a level read from the wrong place shows in its colours) and as nvcompress writes
// an odd size's chain: every level has its size and is read from where the writer put it.
TEST(OutsideFiles, UncompressedMipChainsLoadEveryLevelFromItsPlace) {
    TDDSFileFormat dds;
    struct TCase {
        const char* File;
        int32_t Width, Height;
        size_t Levels;
        const char* Source; // the first level's picture, or the solid colour's file
    };
    for (const TCase& c :
         {TCase{"im-24-mips.dds", 16, 16, 5, nullptr}, TCase{"im-24-mips-16x4.dds", 16, 4, 5, nullptr},
          TCase{"im-32-mips.dds", 16, 16, 5, nullptr},
          TCase{"im-24-mips-64.dds", 64, 64, 7, "source-gradient-64.png"},
          TCase{"nv-rgb-odd.dds", 13, 7, 4, "source-odd.png"}}) {
        SCOPED_TRACE(c.File);
        auto loaded = LoadFile(dds, c.File);
        ASSERT_EQ(loaded->Images.size(), c.Levels);
        for (size_t i = 0; i < c.Levels; ++i) {
            EXPECT_EQ(loaded->Images[i].Width, std::max(c.Width >> i, 1)) << i;
            EXPECT_EQ(loaded->Images[i].Height, std::max(c.Height >> i, 1)) << i;
        }
        if (c.Source) {
            EXPECT_EQ(MaxDifference(AsBgra(loaded->Images[0]), Source(c.Source), {0, 1, 2, 3}), 0);
            continue;
        }
        const std::vector<uint8_t> first = AsBgra(loaded->Images[0]);
        EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 3),
                  (std::vector<uint8_t>{60, 200, 10}));
        for (size_t i = 0; i < c.Levels; ++i) {
            const std::vector<uint8_t> level = AsBgra(loaded->Images[i]);
            for (size_t p = 0; p < level.size(); ++p)
                ASSERT_EQ(level[p], first[p % 4]) << "level " << i << " byte " << p;
        }
    }
}

// 24-bit pixels in blue-green-red order load with their colours where they belong; A2B10G10R10
// has no format in the list and is refused by its masks rather than loaded as another.
TEST(OutsideFiles, DdsFilesWithOtherPixelMasks) {
    TDDSFileFormat dds;
    auto loaded = LoadFile(dds, "py-bgr8.dds");
    ASSERT_EQ(loaded->Images.size(), 1u);
    EXPECT_EQ(loaded->Images[0].Format, ifR8G8B8);
    EXPECT_EQ(MaxDifference(AsBgra(loaded->Images[0]), Source("source-rgb.png"), {0, 1, 2, 3}), 0);
    TDynImageDataArray images;
    try {
        dds.LoadFromFile(DataDir + "py-a2b10g10r10.dds", images);
        ADD_FAILURE() << "A2B10G10R10 loaded";
    } catch (const EImagingError& error) {
        EXPECT_NE(
            std::string(error.what())
                .find("py-a2b10g10r10.dds\" (file format: dds). Exception Message: The file's 32-bit pixel "
                      "masks (red 0x000003FF, green 0x000FFC00, blue 0x3FF00000, alpha 0xC0000000) match no "
                      "pixel format."),
            std::string::npos)
            << error.what();
    }
}

// Block files: their levels, and level 0 close to the picture. Four colours on a line per block
// cannot follow this picture's two-way gradients (about 12 to 16 levels off for the colour
// formats), while a misplaced block or level would be far off; the decoders themselves are
// checked against the tools' decoders elsewhere.
TEST(OutsideFiles, BlockCompressedDdsFiles) {
    TDDSFileFormat dds;
    struct TCase {
        const char* File;
        TImageFormat Format;
        size_t Levels;
        std::initializer_list<int> Channels;
        double Rmse;
    };
    const TCase cases[] = {
        {"nv-bc1.dds", ifDXT1, 5, {0, 1, 2}, 20},     {"nv-bc2.dds", ifDXT3, 5, {0, 1, 2, 3}, 20},
        {"nv-bc3.dds", ifDXT5, 5, {0, 1, 2, 3}, 20},  {"nv-bc4.dds", ifATI1N, 5, {3}, 3},
        {"nv-bc5.dds", ifATI2N, 5, {2, 1}, 3},        {"im-dxt1.dds", ifDXT1, 1, {0, 1, 2}, 20},
        {"im-dxt5.dds", ifDXT5, 1, {0, 1, 2, 3}, 20},
    };
    const std::vector<uint8_t> source = Source("source-rgba.png");
    for (const TCase& c : cases) {
        auto loaded = LoadFile(dds, c.File);
        ASSERT_EQ(loaded->Images.size(), c.Levels) << c.File;
        EXPECT_EQ(loaded->Images[0].Format, c.Format) << c.File;
        std::vector<uint8_t> ours = AsBgra(loaded->Images[0]);
        if (c.Format == ifATI1N) // nvcompress keeps the picture's alpha there; we decode it as gray
            for (size_t i = 0; i < ours.size(); i += 4)
                ours[i + 3] = ours[i];
        const double rmse = RmseOfChannels(ours, source, c.Channels);
        EXPECT_LT(rmse, c.Rmse) << c.File;
        if (c.Levels > 1) {
            EXPECT_EQ(loaded->Images[1].Width, 8) << c.File;
            EXPECT_EQ(loaded->Images[c.Levels - 1].Width, 1) << c.File; // 1x1, held in one block
            const int32_t blockBytes = c.Format == ifDXT1 || c.Format == ifATI1N ? 8 : 16;
            EXPECT_EQ(loaded->Images[c.Levels - 1].Size, blockBytes) << c.File;
        }
    }
}

TEST(OutsideFiles, CubeMapOfNvassemble) {
    TDDSFileFormat dds;
    auto loaded = LoadFile(dds, "nv-cube.dds");
    ASSERT_EQ(loaded->Images.size(), 6u);
    EXPECT_TRUE(dds.LoadedCubeMap());
    for (int f = 0; f < 6; ++f) {
        const TColor32Rec c = PixelAt<TColor32Rec>(loaded->Images[size_t(f)], 63);
        EXPECT_EQ(c, (TColor32Rec{uint8_t(f * 20), uint8_t(255 - f * 40), uint8_t(f * 40), 255})) << f;
    }
}

// Our TGA files, every kind the writer makes, as stb_image and Pillow read them.
TEST(OutsideFiles, OurTgaFilesReadInOtherPrograms) {
    TTempFolder dir;
    struct TWritten {
        std::string File, What;
        std::vector<uint8_t> Expected;
        int Tolerance;
    };
    std::vector<TWritten> written;
    for (TImageFormat format : {ifIndex8, ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8})
        for (const bool rle : {false, true}) {
            TImage image(19, 11, format);
            FillRandom(image.D, static_cast<uint32_t>(format) + (rle ? 7 : 0));
            std::memset(image.D.Bits, 0x55, static_cast<size_t>(image.D.Size / 4));
            if (image.D.Palette)
                for (int i = 0; i < 256; ++i)
                    image.D.Palette[i] = TColor32Rec{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 255};
            if (format == ifA1R5G5B5)
                for (int32_t i = 0; i < image.D.Size; i += 2)
                    image.D.Bits[i + 1] |= 0x80;
            TTargaFileFormat tga;
            tga.SetUseRLE(rle);
            const std::string file = dir / ("ours-" + std::to_string(format) + (rle ? "-rle" : "") + ".tga");
            ASSERT_TRUE(tga.SaveToFile(file, {image.D}));
            // 5-bit channels widen differently: compare at 5 bits there.
            written.push_back({file, GetFormatName(format) + (rle ? " rle" : ""), AsBgra(image.D),
                               format == ifA1R5G5B5 ? 8 : 0});
        }
    for (const TWritten& w : written)
        EXPECT_LE(MaxDifference(StbBgra(w.File), w.Expected, {0, 1, 2}), w.Tolerance)
            << w.What << " in stb_image";

    const std::string python = PillowPython();
    if (python.empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed; only stb_image read our files";
    std::string files;
    for (const TWritten& w : written)
        files += " " + w.File;
    ASSERT_TRUE(RunQuietly(
        python + " -c \"import sys; from PIL import Image\n" +
        "for f in sys.argv[1:]: open(f + '.rgba', 'wb').write(Image.open(f).convert('RGBA').tobytes())\"" +
        files));
    for (const TWritten& w : written) {
        std::vector<uint8_t> pil = ImagingTest::ReadFileBytes(w.File + ".rgba");
        for (size_t i = 0; i + 3 < pil.size(); i += 4)
            std::swap(pil[i], pil[i + 2]);
        EXPECT_LE(MaxDifference(pil, w.Expected, {0, 1, 2}), w.Tolerance) << w.What << " in Pillow";
    }
}

} // namespace
