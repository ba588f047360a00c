// Image files: a 2048 x 2048 DXT5 DDS with its mip chain loaded into a platform bitmap beside the
// same picture as PNG through the platform bitmap; a 4096 x 4096 32-bit TGA, raw and run-length
// encoded, loaded and saved beside stb_image and stb_image_write; and the stream calls small reads
// cost through the buffered stream and without it.
#include "lib/formats/Vantrel.Imaging.DDS.h"
#include "lib/formats/Vantrel.Imaging.IO.h"
#include "lib/formats/Vantrel.Imaging.Import.h"
#include "lib/formats/Vantrel.Imaging.TGA.h"
#include "platform/io/Platform.Graphics.h"

#include <benchmark/benchmark.h>
#include <stb_dxt.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace Vantrel::Imaging;

namespace {

// The scratch directory for the files the benchmarks write. Building it also initializes the
// imaging library, so code that gets a path from here first can create images straight after.
struct TScratch {
    std::string Dir;
    TScratch() {
        InitializeImaging();
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-imagefiles-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the mutable buffer; on success
        // pattern itself holds the new directory's name.
        Dir = mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
    }
    ~TScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
    std::string File(const char* AName) const { return Dir + "/" + AName; }
};

// Built on the first call and kept until the process exits, so every caller gets paths in the same
// directory.
TScratch& Scratch() {
    static TScratch scratch;
    return scratch;
}

// A photo-like picture: smooth shading, edges and grain.
void Photo(TImageData& AImage, int32_t ASide) {
    NewImage(ASide, ASide, ifA8R8G8B8, AImage);
    // The fixed seed gives the same picture in every run, so timings and file sizes can be
    // compared between runs.
    uint32_t grain = 12345;
    for (int32_t y = 0; y < ASide; ++y)
        for (int32_t x = 0; x < ASide; ++x) {
            grain = grain * 1664525u + 1013904223u;
            // The top three bits give 0 to 7, so g lies between -4 and 3. The high bits are taken
            // because the low bits of such a generator repeat after short periods.
            const int g = int(grain >> 29) - 4;
            const double u = double(x) / ASide, v = double(y) / ASide;
            // One grain value shifts all the values that go through c for a pixel; the clamp stops
            // the sum from wrapping in the byte, so 255 + 3 stays 255.
            auto c = [&](double a) { return static_cast<uint8_t>(std::clamp(int(a) + g, 0, 255)); };
            // The horizon waves between 30% and 50% of the height. At x = 0 the sine is zero, so
            // with a side of 2048 rows 0 to 819 are sky.
            const bool sky = v < 0.4 + 0.1 * std::sin(u * 12);
            const TColor32Rec p =
                sky ? TColor32Rec{c(230 - 60 * v), c(180 - 40 * v), c(120), c(255 * u)}
                    : TColor32Rec{c(40 + 30 * u), c(120 + 60 * std::sin(x * 0.05)), c(70 + 50 * v), 255};
            // Rows are packed without padding, 4 bytes a pixel. The last value stored is alpha: a
            // ramp across the sky, a constant 255 on the ground.
            StoreValue(AImage.Bits + (size_t(y) * ASide + x) * 4, p);
        }
}

// DXT5 blocks of an A8R8G8B8 image by stb_dxt (quick to make; the loader only moves them).
void ToDxt5(const TImageData& AImage, TImageData& ABlocks) {
    // The block loops run over the size of ABlocks while the pixels come from AImage, so the two
    // sizes need not be equal. Blocks go out row by row, 16 bytes each: a side of 2048 gives 512 x
    // 512 blocks, 4 MiB.
    NewImage(AImage.Width, AImage.Height, ifDXT5, ABlocks);
    uint8_t* out = ABlocks.Bits;
    for (int32_t by = 0; by < ABlocks.Height; by += 4)
        for (int32_t bx = 0; bx < ABlocks.Width; bx += 4, out += 16) {
            uint8_t rgba[64];
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 4; ++x) {
                    // Blocks that reach past the picture repeat its last column and row. In the 2
                    // x 2 level, x = 3 reads column 1; in the 1 x 1 level all 16 texels read the
                    // single pixel.
                    const int32_t sx = std::min(bx + x, AImage.Width - 1),
                                  sy = std::min(by + y, AImage.Height - 1);
                    const TColor32Rec c =
                        LoadValue<TColor32Rec>(AImage.Bits + (size_t(sy) * AImage.Width + sx) * 4);
                    uint8_t* d = rgba + (y * 4 + x) * 4;
                    // stb_dxt takes its input as R, G, B, A bytes, so the channels are written by
                    // name and not copied as stored.
                    d[0] = c.R, d[1] = c.G, d[2] = c.B, d[3] = c.A;
                }
            // The 1 asks for the alpha block too, which makes the output 16 bytes; without it
            // stb_dxt writes only the 8 colour bytes and the step of out would not fit.
            stb_compress_dxt_block(out, rgba, 1, STB_DXT_NORMAL);
        }
}

// Both files come from one picture, so the DDS and PNG benchmarks show the same pixels. Only the
// paths are kept; the images are freed here.
struct TDdsFiles {
    std::string Dds, Png;
    TDdsFiles() {
        Dds = Scratch().File("photo.dds");
        Png = Scratch().File("photo.png");
        TImageData photo{};
        Photo(photo, 2048);
        TDynImageDataArray chain;
        // Twelve levels, 2048 down to 1; halving 1 gives 0 and ends the loop.
        for (int32_t side = 2048; side >= 1; side /= 2) {
            TImageData level{};
            // Each level is scaled from a copy of the full picture, not from the level before.
            // photo itself must stay unchanged, since the PNG is made from it below.
            CloneImage(photo, level);
            if (side != 2048)
                ResizeImage(level, side, side, rfBilinear);
            TImageData blocks{};
            ToDxt5(level, blocks);
            FreeImage(level);
            // The blocks are not freed here: the array holds them until the file is saved, and
            // FreeImagesInArray releases them.
            chain.push_back(blocks);
        }
        TDDSFileFormat dds;
        dds.SaveToFile(Dds, chain);
        FreeImagesInArray(chain);
        Platform::TBitmap bitmap;
        ConvertDataToBitmap(photo, bitmap);
        bitmap.SaveToFile(Png);
        FreeImage(photo);
    }
};

// The benchmark library may call a benchmark function several times while it settles the iteration
// count; the static makes the files once. Callers fetch the path before their timed loop, which
// keeps this work out of the timing.
const TDdsFiles& DdsFiles() {
    static TDdsFiles files;
    return files;
}

void DdsIntoBitmap(benchmark::State& AState) {
    const std::string file = DdsFiles().Dds;
    for (auto _ : AState) {
        TDDSFileFormat dds;
        TDynImageDataArray images;
        dds.LoadFromFile(file, images);
        Platform::TBitmap bitmap;
        // Element 0 is the full-size level, saved first. Only it is decoded, though the time
        // covers loading and freeing the whole chain.
        ConvertDataToBitmap(images[0], bitmap);
        benchmark::DoNotOptimize(bitmap.Bits().data());
        FreeImagesInArray(images);
    }
}

// The load alone, without decoding the blocks into the bitmap.
void DdsLoadOnly(benchmark::State& AState) {
    const std::string file = DdsFiles().Dds;
    for (auto _ : AState) {
        TDDSFileFormat dds;
        TDynImageDataArray images;
        dds.LoadFromFile(file, images);
        benchmark::DoNotOptimize(images[0].Bits);
        FreeImagesInArray(images);
    }
}

void PngIntoBitmap(benchmark::State& AState) {
    const std::string file = DdsFiles().Png;
    for (auto _ : AState) {
        Platform::TBitmap bitmap;
        bitmap.LoadFromFile(file);
        benchmark::DoNotOptimize(bitmap.Bits().data());
    }
}

struct TTgaFiles {
    // Kept for the whole run, 64 MiB of pixels, because the save benchmarks use it as their
    // source. The member hides the function of the same name, hence the :: in the call below.
    TImageData Photo{};
    std::string Raw, Rle;
    TTgaFiles() {
        // The picture is made before the first Scratch() call in this constructor, so
        // initialization can't be left to that call.
        Vantrel::Imaging::InitializeImaging();
        ::Photo(Photo, 4096);
        Raw = Scratch().File("photo.tga");
        Rle = Scratch().File("photo-rle.tga");
        TTargaFileFormat tga;
        tga.SaveToFile(Raw, {Photo});
        // The same format object writes both files, so they differ only in this setting.
        tga.SetUseRLE(true);
        tga.SaveToFile(Rle, {Photo});
    }
};

const TTgaFiles& TgaFiles() {
    static TTgaFiles files;
    return files;
}

void OursTgaLoad(benchmark::State& AState, bool ARle) {
    const std::string file = ARle ? TgaFiles().Rle : TgaFiles().Raw;
    for (auto _ : AState) {
        TTargaFileFormat tga;
        TDynImageDataArray images;
        tga.LoadFromFile(file, images);
        benchmark::DoNotOptimize(images[0].Bits);
        FreeImagesInArray(images);
    }
}

void StbTgaLoad(benchmark::State& AState, bool ARle) {
    const std::string file = ARle ? TgaFiles().Rle : TgaFiles().Raw;
    for (auto _ : AState) {
        int w, h, n;
        // The last argument asks for four channels whatever the file holds; n receives the file's
        // own count and is not used.
        stbi_uc* pixels = stbi_load(file.c_str(), &w, &h, &n, 4);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

void OursTgaSave(benchmark::State& AState, bool ARle) {
    const TImageData& photo = TgaFiles().Photo;
    // Each pass writes to the same path, so the time includes replacing the file.
    const std::string file = Scratch().File("ours-save.tga");
    for (auto _ : AState) {
        TTargaFileFormat tga;
        tga.SetUseRLE(ARle);
        tga.SaveToFile(file, {photo});
    }
}

// The encoding alone: into a memory stream, with no file replaced.
void OursTgaSaveToStream(benchmark::State& AState, bool ARle) {
    const TImageData& photo = TgaFiles().Photo;
    for (auto _ : AState) {
        Platform::TMemoryStream stream;
        TTargaFileFormat tga;
        tga.SetUseRLE(ARle);
        tga.SaveToStream(stream, {photo});
        benchmark::DoNotOptimize(stream.Memory());
    }
}

void StbTgaSave(benchmark::State& AState, bool ARle) {
    const TImageData& photo = TgaFiles().Photo;
    const std::string file = Scratch().File("stb-save.tga");
    // stb writes R, G, B, A: the conversion is part of its work here as of ours.
    for (auto _ : AState) {
        std::vector<uint8_t> rgba(static_cast<size_t>(photo.Size));
        for (size_t i = 0; i < rgba.size(); i += 4) {
            // The picture holds B, G, R, A in memory, so bytes 0 and 2 change places.
            rgba[i] = photo.Bits[i + 2];
            rgba[i + 1] = photo.Bits[i + 1];
            rgba[i + 2] = photo.Bits[i];
            rgba[i + 3] = photo.Bits[i + 3];
        }
        // A global of stb_image_write that is on by default; both the raw and the rle case have to
        // set it, or one would run with the other's setting.
        stbi_write_tga_with_rle = ARle ? 1 : 0;
        stbi_write_tga(file.c_str(), photo.Width, photo.Height, 4, rgba.data());
    }
}

// A memory stream that counts the reads and seeks made on it.
class TCountingStream : public Platform::TMemoryStream {
public:
    // Raised on entry, so a read that returns nothing at the end of the stream counts as well.
    int64_t Calls = 0;
    int64_t Read(void* ABuffer, int64_t ACount) override {
        ++Calls;
        return TMemoryStream::Read(ABuffer, ACount);
    }
    int64_t Seek(int64_t AOffset, Platform::TSeekOrigin AOrigin) override {
        ++Calls;
        return TMemoryStream::Seek(AOffset, AOrigin);
    }
};

constexpr int64_t SmallReadBytes = 1 << 20;

void SmallReads(benchmark::State& AState, bool ABuffered) {
    TCountingStream stream;
    stream.SetSize(SmallReadBytes);
    int64_t reads = 0;
    for (auto _ : AState) {
        stream.SetPosition(0);
        // Taken after the rewind, so that a seek made by SetPosition is not counted.
        const int64_t before = stream.Calls;
        uint32_t value = 0, sum = 0;
        if (ABuffered) {
            // Made anew in each pass, so it starts with nothing buffered from the pass before.
            TBufferedStream buffered(&stream);
            while (buffered.Read(&value, 4) == 4)
                sum += value, ++reads;
        } else {
            // 1 MiB gives 262144 full reads, and one more that comes back short ends the loop, so
            // the direct figure lies just above 1 call per read.
            while (stream.Read(&value, 4) == 4)
                sum += value, ++reads;
        }
        benchmark::DoNotOptimize(sum);
        // Overwritten in each pass; the value of the last one is reported.
        AState.counters["stream_calls_per_read"] = double(stream.Calls - before) / double(SmallReadBytes / 4);
    }
    AState.SetItemsProcessed(reads);
}

// Small reads of a file: every read a system call, or one per 16 KiB through the buffer.
void SmallFileReads(benchmark::State& AState, bool ABuffered) {
    const std::string file = Scratch().File("small-reads.bin");
    {
        Platform::TMemoryStream bytes;
        bytes.SetSize(SmallReadBytes);
        bytes.SaveToFile(file);
    }
    for (auto _ : AState) {
        // Opened and closed within the timing; a new stream also starts at the beginning without a
        // seek.
        Platform::TFileStream stream(file, Platform::fmOpenRead);
        uint32_t value = 0, sum = 0;
        if (ABuffered) {
            TBufferedStream buffered(&stream);
            while (buffered.Read(&value, 4) == 4)
                sum += value;
        } else {
            while (stream.Read(&value, 4) == 4)
                sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    AState.SetItemsProcessed(AState.iterations() * (SmallReadBytes / 4));
}

} // namespace

// Registration creates no files: they are made when a benchmark first asks for them, so a filtered
// run writes only what its cases use.
BENCHMARK(DdsIntoBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(DdsLoadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(PngIntoBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursTgaLoad, raw, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbTgaLoad, raw, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursTgaLoad, rle, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbTgaLoad, rle, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursTgaSave, raw, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursTgaSaveToStream, raw, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbTgaSave, raw, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursTgaSave, rle, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursTgaSaveToStream, rle, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbTgaSave, rle, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SmallReads, buffered, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SmallReads, direct, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SmallFileReads, buffered, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SmallFileReads, direct, false)->Unit(benchmark::kMillisecond);
