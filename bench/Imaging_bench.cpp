// The image library's conversions at 2048 x 2048 beside pixman's SRC composite of the same pixels,
// and FlipImage and CopyRect beside a memcpy of the same bytes. The Convert rows run ConvertImage
// (which allocates the converted image); the Pixels rows run the conversion ConvertImage uses into
// a buffer allocated outside the timed loop, as pixman's rows do.
//
// ToFloat/{256,1024,2048}: A8R8G8B8 to 32-bit float RGBA through ConvertImageInto, beside pixman's
// SRC composite into rgba_float, each side twice: Fresh makes its output per call (our target
// image released after each call; pixman's buffer and image made and freed per call), Kept keeps it
// from call to call (our target image; one pixman buffer made before the timing).
#include "lib/formats/Vantrel.Imaging.Formats.h"
#include "lib/formats/Vantrel.Imaging.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Vantrel::Imaging;

namespace {

constexpr int Side = 2048;

// Owns a random image together with one InitializeImaging and FinalizeImaging pair. Benchmarks
// that hold two of these at once nest the pairs.
struct TBenchImage {
    TImageData D;
    TBenchImage(TImageFormat AFormat, uint32_t ASeed) {
        InitializeImaging();
        NewImage(Side, Side, ifA8R8G8B8, D);
        // The seed fixes the content, so rows that use the same seed and format work on the same
        // pixels.
        std::mt19937 rng(ASeed);
        for (int32_t i = 0; i < D.Size; ++i)
            D.Bits[i] = static_cast<uint8_t>(rng());
        // The random bytes are written as A8R8G8B8 and converted afterwards. A float source
        // therefore holds values that came from 8-bit channels, not random bit patterns that could
        // be NaN or infinite.
        ConvertImage(D, AFormat);
    }
    ~TBenchImage() {
        // The image has to be released before the library is finalised.
        FreeImage(D);
        FinalizeImaging();
    }
};

void Convert(benchmark::State& AState, TImageFormat AFrom, TImageFormat ATo) {
    TBenchImage source(AFrom, 1);
    TImageData work{};
    for (auto _ : AState) {
        AState.PauseTiming();
        // ConvertImage changes the image in place, so without a new copy the second iteration
        // would start from the target format. The clock is stopped while copying.
        CloneImage(source.D, work);
        AState.ResumeTiming();
        ConvertImage(work, ATo);
        benchmark::DoNotOptimize(work.Bits);
    }
    FreeImage(work);
    // Items are pixels, 4,194,304 per iteration.
    AState.SetItemsProcessed(AState.iterations() * Side * Side);
}

void Pixels(benchmark::State& AState, TImageFormat AFrom, TImageFormat ATo) {
    TBenchImage source(AFrom, 1);
    // The format value itself is the index into the table of format descriptions.
    const TImageFormatInfo* src = ImageFormatInfos[static_cast<size_t>(AFrom)];
    const TImageFormatInfo* dst = ImageFormatInfos[static_cast<size_t>(ATo)];
    // Sized by the target format: 16 bytes per pixel for the 32-bit float format makes 67,108,864
    // bytes.
    std::vector<uint8_t> target(static_cast<size_t>(Side) * Side * static_cast<size_t>(dst->BytesPerPixel));
    // Picked once before the loop, as the choice depends only on the two formats.
    const TConvertProc general = GeneralConverter(src, dst);
    const int64_t pixels = int64_t(Side) * Side;
    for (auto _ : AState) {
        // ConvertDirect reports whether it did the work; on false the general converter runs over
        // the same pixels. Either way the target is filled once per iteration.
        if (!ConvertDirect(pixels, source.D.Bits, target.data(), src, dst, general))
            general(pixels, source.D.Bits, target.data(), src, dst, nullptr, nullptr);
        benchmark::DoNotOptimize(target.data());
    }
    AState.SetItemsProcessed(AState.iterations() * Side * Side);
}

// The two Bpp values are bytes per pixel, not bits, and must agree with the pixman codes beside
// them: they give the strides and the size of the target.
void PixmanSrc(benchmark::State& AState, TImageFormat AFrom, pixman_format_code_t AFromCode, int AFromBpp,
               pixman_format_code_t AToCode, int AToBpp) {
    TBenchImage source(AFrom, 1);
    std::vector<uint8_t> target(static_cast<size_t>(Side) * Side * AToBpp);
    // pixman needs strides that are multiples of four bytes. At this side even three bytes per
    // pixel give 6,144, so no row padding is needed.
    pixman_image_t* src = pixman_image_create_bits(
        AFromCode, Side, Side, reinterpret_cast<uint32_t*>(source.D.Bits), Side * AFromBpp);
    pixman_image_t* dst = pixman_image_create_bits(AToCode, Side, Side,
                                                   reinterpret_cast<uint32_t*>(target.data()), Side * AToBpp);
    for (auto _ : AState) {
        // SRC without a mask overwrites the target, so it acts as a plain format conversion.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, Side, Side);
        benchmark::DoNotOptimize(target.data());
    }
    // Both pixman images only borrow their pixels. They are released while source and target,
    // which are destroyed at the end of the function, still exist.
    pixman_image_unref(src);
    pixman_image_unref(dst);
    AState.SetItemsProcessed(AState.iterations() * Side * Side);
}

// Rows with the same name after the slash form a group: the in-place conversion, the bare pixel
// loop and pixman.
BENCHMARK_CAPTURE(Convert, A8R8G8B8_to_R8G8B8, ifA8R8G8B8, ifR8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pixels, A8R8G8B8_to_R8G8B8, ifA8R8G8B8, ifR8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixmanSrc, A8R8G8B8_to_R8G8B8, ifA8R8G8B8, PIXMAN_a8r8g8b8, 4, PIXMAN_r8g8b8, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, R8G8B8_to_A8R8G8B8, ifR8G8B8, ifA8R8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pixels, R8G8B8_to_A8R8G8B8, ifR8G8B8, ifA8R8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixmanSrc, R8G8B8_to_A8R8G8B8, ifR8G8B8, PIXMAN_r8g8b8, 3, PIXMAN_a8r8g8b8, 4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, A8R8G8B8_to_R5G6B5, ifA8R8G8B8, ifR5G6B5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pixels, A8R8G8B8_to_R5G6B5, ifA8R8G8B8, ifR5G6B5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixmanSrc, A8R8G8B8_to_R5G6B5, ifA8R8G8B8, PIXMAN_a8r8g8b8, 4, PIXMAN_r5g6b5, 2)
    ->Unit(benchmark::kMillisecond);
// This pair has only the Convert row, with no pixel loop or pixman beside it.
BENCHMARK_CAPTURE(Convert, A8R8G8B8_to_Gray8, ifA8R8G8B8, ifGray8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, A8R8G8B8_to_A32B32G32R32F, ifA8R8G8B8, ifA32B32G32R32F)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pixels, A8R8G8B8_to_A32B32G32R32F, ifA8R8G8B8, ifA32B32G32R32F)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixmanSrc, A8R8G8B8_to_A32B32G32R32F, ifA8R8G8B8, PIXMAN_a8r8g8b8, 4, PIXMAN_rgba_float, 16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, A32B32G32R32F_to_A8R8G8B8, ifA32B32G32R32F, ifA8R8G8B8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pixels, A32B32G32R32F_to_A8R8G8B8, ifA32B32G32R32F, ifA8R8G8B8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixmanSrc, A32B32G32R32F_to_A8R8G8B8, ifA32B32G32R32F, PIXMAN_rgba_float, 16,
                  PIXMAN_a8r8g8b8, 4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, A16B16G16R16F_to_A8R8G8B8, ifA16B16G16R16F, ifA8R8G8B8)
    ->Unit(benchmark::kMillisecond);

// Like TBenchImage, but with the side chosen at run time, a fixed seed and no conversion: the
// source stays A8R8G8B8.
struct TSizedImage {
    TImageData D{};
    explicit TSizedImage(int ASide) {
        InitializeImaging();
        NewImage(ASide, ASide, ifA8R8G8B8, D);
        std::mt19937 rng(7);
        for (int32_t i = 0; i < D.Size; ++i)
            D.Bits[i] = static_cast<uint8_t>(rng());
    }
    ~TSizedImage() {
        FreeImage(D);
        FinalizeImaging();
    }
};

void ToFloatOurs(benchmark::State& AState, bool AKept) {
    const int side = int(AState.range(0));
    TSizedImage source(side);
    TImageData target{};
    // The first conversion, before the clock starts, gives target its buffer, so the timed calls
    // find one of the right size and format.
    if (AKept)
        ConvertImageInto(source.D, ifA32B32G32R32F, target);
    for (auto _ : AState) {
        ConvertImageInto(source.D, ifA32B32G32R32F, target);
        benchmark::DoNotOptimize(target.Bits);
        // Inside the timing on purpose: Fresh is meant to include the cost of getting and
        // releasing the output for each call.
        if (!AKept)
            FreeImage(target);
    }
    FreeImage(target);
    AState.SetItemsProcessed(AState.iterations() * side * side);
}

void ToFloatPixman(benchmark::State& AState, bool AKept) {
    const int side = int(AState.range(0));
    TSizedImage source(side);
    // Four 32-bit floats per pixel: side 256 needs 1,048,576 bytes, side 2048 needs 67,108,864.
    const size_t bytes = size_t(side) * side * 16;
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side,
                                                   reinterpret_cast<uint32_t*>(source.D.Bits), side * 4);
    // The for_overwrite form leaves the memory uninitialised, so no zeroing is added to what
    // pixman is measured for. The Fresh rows also create this buffer but do not write to it.
    std::unique_ptr<uint8_t[]> kept = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    pixman_image_t* keptImage = pixman_image_create_bits(PIXMAN_rgba_float, side, side,
                                                         reinterpret_cast<uint32_t*>(kept.get()), side * 16);
    for (auto _ : AState) {
        if (AKept) {
            pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, keptImage, 0, 0, 0, 0, 0, 0, side, side);
            benchmark::DoNotOptimize(kept.get());
            continue;
        }
        // Allocated in the loop and released at the end of each pass, so both costs are timed,
        // like FreeImage in ToFloatOurs.
        std::unique_ptr<uint8_t[]> fresh = std::make_unique_for_overwrite<uint8_t[]>(bytes);
        pixman_image_t* dst = pixman_image_create_bits(PIXMAN_rgba_float, side, side,
                                                       reinterpret_cast<uint32_t*>(fresh.get()), side * 16);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, side, side);
        benchmark::DoNotOptimize(fresh.get());
        // Drops the image while its buffer still exists; fresh is released just after, when the
        // scope ends.
        pixman_image_unref(dst);
    }
    pixman_image_unref(keptImage);
    pixman_image_unref(src);
    AState.SetItemsProcessed(AState.iterations() * side * side);
}

// Each Arg is the side of the picture, read through range(0).
BENCHMARK_CAPTURE(ToFloatOurs, Fresh, false)->Arg(256)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ToFloatPixman, Fresh, false)->Arg(256)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ToFloatOurs, Kept, true)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(2048)

    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ToFloatPixman, Kept, true)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(2048)

    ->Unit(benchmark::kMillisecond);

void Flip(benchmark::State& AState) {
    TBenchImage image(ifA8R8G8B8, 2);
    for (auto _ : AState) {
        // Works in place, so the picture alternates between flipped and upright. The amount of
        // work is the same either way, and no copy is needed between iterations.
        FlipImage(image.D);
        benchmark::DoNotOptimize(image.D.Bits);
    }
    // Size is the byte count of the image, 16,777,216 at this side, so the rate can be set against
    // the memcpy row.
    AState.SetBytesProcessed(AState.iterations() * image.D.Size);
}
BENCHMARK(Flip)->Unit(benchmark::kMillisecond);

void CopyWholeRect(benchmark::State& AState) {
    TBenchImage source(ifA8R8G8B8, 3), target(ifA8R8G8B8, 4);
    for (auto _ : AState) {
        // The rectangle covers the whole image, so this moves exactly the bytes that
        // MemcpySameBytes moves.
        CopyRect(source.D, 0, 0, Side, Side, target.D, 0, 0);
        benchmark::DoNotOptimize(target.D.Bits);
    }
    AState.SetBytesProcessed(AState.iterations() * source.D.Size);
}
BENCHMARK(CopyWholeRect)->Unit(benchmark::kMillisecond);

void MemcpySameBytes(benchmark::State& AState) {
    // The same seeds and formats as in CopyWholeRect, so the two differ only in the call that is
    // timed.
    TBenchImage source(ifA8R8G8B8, 3), target(ifA8R8G8B8, 4);
    for (auto _ : AState) {
        std::memcpy(target.D.Bits, source.D.Bits, static_cast<size_t>(source.D.Size));
        benchmark::DoNotOptimize(target.D.Bits);
    }
    AState.SetBytesProcessed(AState.iterations() * source.D.Size);
}
BENCHMARK(MemcpySameBytes)->Unit(benchmark::kMillisecond);

} // namespace
