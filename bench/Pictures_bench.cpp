// Decoding PNG and JPEG pictures of 256², 1024² and 4096² pixels through the bitmap, beside libpng
// and libjpeg called directly doing the same work: decode into 32-bit blue-green-red-alpha pixels.
// Each side runs twice: Fresh allocates its output per load (a new bitmap; new memory for the
// library, not cleared), Kept loads again into the output of the previous load (the same bitmap; one
// buffer made before the timing). Before timing, the library rows check that they decode the
// bitmap's pixels. items_per_second is pixels per second; the per-item cost should stay flat from
// small to large.
#include "platform/io/Platform.Graphics.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// Smooth gradients with some noise: about as compressible as a photograph or a painted texture.
std::vector<std::uint8_t> MakeRgba(int ASide) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::vector<std::uint8_t> rgba(std::size_t(ASide) * ASide * 4);
    for (int y = 0; y < ASide; ++y)
        for (int x = 0; x < ASide; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * ASide + x) * 4];
            const double wave = 0.5 + 0.5 * std::sin(x * 0.01) * std::cos(y * 0.013);
            p[0] = std::uint8_t(std::clamp(int(x * 255 / ASide) + noise(random), 0, 255));
            p[1] = std::uint8_t(std::clamp(int(wave * 255) + noise(random), 0, 255));
            p[2] = std::uint8_t(std::clamp(int(y * 255 / ASide) + noise(random), 0, 255));
            p[3] = 255;
        }
    return rgba;
}

std::vector<std::uint8_t> MakeRgbFrom(const std::vector<std::uint8_t>& ARgba) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(ARgba.size() / 4 * 3);
    for (std::size_t i = 0; i < ARgba.size(); i += 4)
        rgb.insert(rgb.end(), ARgba.begin() + std::ptrdiff_t(i), ARgba.begin() + std::ptrdiff_t(i + 3));
    return rgb;
}

std::vector<std::uint8_t> Encode(bool AJpeg, int ASide) {
    const std::vector<std::uint8_t> rgba = MakeRgba(ASide);
    std::vector<std::uint8_t> out;
    const auto append = [](void* AContext, void* AData, int ASize) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(AContext);
        bytes->insert(bytes->end(), static_cast<std::uint8_t*>(AData),
                      static_cast<std::uint8_t*>(AData) + ASize);
    };
    if (AJpeg)
        stbi_write_jpg_to_func(append, &out, ASide, ASide, 3, MakeRgbFrom(rgba).data(), 90);
    else
        stbi_write_png_to_func(append, &out, ASide, ASide, 4, rgba.data(), ASide * 4);
    return out;
}

const std::vector<std::uint8_t>& Picture(bool AJpeg, int ASide) {
    static std::map<std::pair<bool, int>, std::vector<std::uint8_t>> pictures;
    auto found = pictures.find({AJpeg, ASide});
    if (found == pictures.end())
        found = pictures.emplace(std::pair{AJpeg, ASide}, Encode(AJpeg, ASide)).first;
    return found->second;
}

void BM_BitmapFresh(benchmark::State& AState) {
    const int side = int(AState.range(1));
    const std::vector<std::uint8_t>& bytes = Picture(AState.range(0) != 0, side);
    for (auto _ : AState) {
        Platform::TBitmap bitmap;
        bitmap.LoadFromMemory(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bitmap.Bits().data());
    }
    AState.SetItemsProcessed(AState.iterations() * side * side);
}

void BM_BitmapKept(benchmark::State& AState) {
    const int side = int(AState.range(1));
    const std::vector<std::uint8_t>& bytes = Picture(AState.range(0) != 0, side);
    // Two loads first: from the third on, a load decodes into the memory of the load before last.
    Platform::TBitmap bitmap;
    bitmap.LoadFromMemory(bytes.data(), bytes.size());
    bitmap.LoadFromMemory(bytes.data(), bytes.size());
    for (auto _ : AState) {
        bitmap.LoadFromMemory(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bitmap.Bits().data());
    }
    AState.SetItemsProcessed(AState.iterations() * side * side);
}

struct TPngSource {
    const std::uint8_t* Data;
    std::size_t Left;
};

// libpng from memory into blue-green-red-alpha rows.
void DecodePng(const std::vector<std::uint8_t>& ABytes, std::uint8_t* APixels) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    TPngSource source{ABytes.data(), ABytes.size()};
    png_set_read_fn(png, &source, [](png_structp APng, png_bytep AOut, std::size_t ACount) {
        auto* from = static_cast<TPngSource*>(png_get_io_ptr(APng));
        if (ACount > from->Left)
            png_error(APng, "truncated");
        std::memcpy(AOut, from->Data, ACount);
        from->Data += ACount;
        from->Left -= ACount;
    });
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    if (!(png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const std::size_t pitch = png_get_rowbytes(png, info);
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, APixels + y * pitch, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

// libjpeg (turbo) from memory straight into blue-green-red-alpha rows.
void DecodeJpeg(const std::vector<std::uint8_t>& ABytes, std::uint8_t* APixels) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, ABytes.data(), static_cast<unsigned long>(ABytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    const std::size_t pitch = std::size_t(info.output_width) * 4;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = APixels + info.output_scanline * pitch;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

void Decode(bool AJpeg, const std::vector<std::uint8_t>& ABytes, std::uint8_t* APixels) {
    if (AJpeg)
        DecodeJpeg(ABytes, APixels);
    else
        DecodePng(ABytes, APixels);
}

// Whether the library decodes the bitmap's pixels.
bool SamePixels(bool AJpeg, const std::vector<std::uint8_t>& ABytes, int ASide) {
    std::vector<std::uint8_t> pixels(std::size_t(ASide) * ASide * 4);
    Decode(AJpeg, ABytes, pixels.data());
    Platform::TBitmap bitmap;
    bitmap.LoadFromMemory(ABytes.data(), ABytes.size());
    return bitmap.Bits().size() == pixels.size() &&
           std::memcmp(bitmap.Bits().data(), pixels.data(), pixels.size()) == 0;
}

// The library's rows, fresh or kept, after checking that the library decodes the bitmap's pixels.
void LibraryRow(benchmark::State& AState, bool AKept) {
    const bool jpeg = AState.range(0) != 0;
    const int side = int(AState.range(1));
    const std::vector<std::uint8_t>& bytes = Picture(jpeg, side);
    if (!SamePixels(jpeg, bytes, side)) {
        AState.SkipWithError("the bitmap and the library decode different pixels");
        return;
    }
    const std::size_t size = std::size_t(side) * side * 4;
    std::vector<std::uint8_t> kept(AKept ? size : 0);
    for (auto _ : AState) {
        if (AKept) {
            Decode(jpeg, bytes, kept.data());
            benchmark::DoNotOptimize(kept.data());
            continue;
        }
        const auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        Decode(jpeg, bytes, pixels.get());
        benchmark::DoNotOptimize(pixels.get());
    }
    AState.SetItemsProcessed(AState.iterations() * side * side);
}

void BM_LibraryFresh(benchmark::State& AState) {
    LibraryRow(AState, false);
}

void BM_LibraryKept(benchmark::State& AState) {
    LibraryRow(AState, true);
}

} // namespace

// Arguments: 0 PNG, 1 JPEG; the side in pixels.
BENCHMARK(BM_BitmapFresh)->ArgsProduct({{0, 1}, {256, 1024, 4096}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryFresh)->ArgsProduct({{0, 1}, {256, 1024, 4096}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapKept)->ArgsProduct({{0, 1}, {256, 1024, 4096}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryKept)->ArgsProduct({{0, 1}, {256, 1024, 4096}})->Unit(benchmark::kMillisecond);
