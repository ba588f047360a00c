// Decoding a 4096 x 4096 PNG and JPEG through the bitmap, beside libpng and libjpeg called
// directly doing the same work: decode into 32-bit blue-green-red-alpha pixels, into a buffer made
// before the timing (the bitmap is made before it too). stb_image, the bitmap's earlier decoder,
// runs as well.
#include "platform/io/Platform.Graphics.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int SIDE = 4096;

// Smooth gradients with some noise: about as compressible as a photograph or a painted texture.
std::vector<std::uint8_t> MakeRgba() {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::vector<std::uint8_t> rgba(std::size_t(SIDE) * SIDE * 4);
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * SIDE + x) * 4];
            const double wave = 0.5 + 0.5 * std::sin(x * 0.01) * std::cos(y * 0.013);
            p[0] = std::uint8_t(std::clamp(int(x * 255 / SIDE) + noise(random), 0, 255));
            p[1] = std::uint8_t(std::clamp(int(wave * 255) + noise(random), 0, 255));
            p[2] = std::uint8_t(std::clamp(int(y * 255 / SIDE) + noise(random), 0, 255));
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

std::vector<std::uint8_t> Encode(bool AJpeg) {
    const std::vector<std::uint8_t> rgba = MakeRgba();
    std::vector<std::uint8_t> out;
    const auto append = [](void* AContext, void* AData, int ASize) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(AContext);
        bytes->insert(bytes->end(), static_cast<std::uint8_t*>(AData),
                      static_cast<std::uint8_t*>(AData) + ASize);
    };
    if (AJpeg)
        stbi_write_jpg_to_func(append, &out, SIDE, SIDE, 3, MakeRgbFrom(rgba).data(), 90);
    else
        stbi_write_png_to_func(append, &out, SIDE, SIDE, 4, rgba.data(), SIDE * 4);
    return out;
}

const std::vector<std::uint8_t>& Picture(bool AJpeg) {
    static const std::vector<std::uint8_t> png = Encode(false);
    static const std::vector<std::uint8_t> jpeg = Encode(true);
    return AJpeg ? jpeg : png;
}

void BM_Bitmap(benchmark::State& AState) {
    const std::vector<std::uint8_t>& bytes = Picture(AState.range(0) != 0);
    Platform::TBitmap bitmap;
    bitmap.LoadFromMemory(bytes.data(), bytes.size());
    for (auto _ : AState) {
        bitmap.LoadFromMemory(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bitmap.Bits().data());
    }
    AState.SetItemsProcessed(AState.iterations() * SIDE * SIDE);
}

struct TPngSource {
    const std::uint8_t* Data;
    std::size_t Left;
};

// libpng from memory into blue-green-red-alpha rows.
void DecodePng(const std::vector<std::uint8_t>& ABytes, std::vector<std::uint8_t>& APixels) {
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
        png_read_row(png, APixels.data() + y * pitch, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

// libjpeg (turbo) from memory straight into blue-green-red-alpha rows.
void DecodeJpeg(const std::vector<std::uint8_t>& ABytes, std::vector<std::uint8_t>& APixels) {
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
        JSAMPROW row = APixels.data() + info.output_scanline * pitch;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

void BM_LibraryDirect(benchmark::State& AState) {
    const bool jpeg = AState.range(0) != 0;
    const std::vector<std::uint8_t>& bytes = Picture(jpeg);
    std::vector<std::uint8_t> pixels(std::size_t(SIDE) * SIDE * 4);
    for (auto _ : AState) {
        if (jpeg)
            DecodeJpeg(bytes, pixels);
        else
            DecodePng(bytes, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    // The same pixels as the bitmap's.
    Platform::TBitmap bitmap;
    bitmap.LoadFromMemory(bytes.data(), bytes.size());
    if (bitmap.Bits().size() != pixels.size() ||
        std::memcmp(bitmap.Bits().data(), pixels.data(), pixels.size()) != 0)
        AState.SkipWithError("the bitmap and the library decode different pixels");
    AState.SetItemsProcessed(AState.iterations() * SIDE * SIDE);
}

// What the bitmap did before: stb_image into its own buffer, copied into the pixels, red and blue
// swapped.
void BM_StbImage(benchmark::State& AState) {
    const std::vector<std::uint8_t>& bytes = Picture(AState.range(0) != 0);
    for (auto _ : AState) {
        int width = 0, height = 0, channels = 0;
        stbi_uc* decoded =
            stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
        std::vector<std::uint8_t> pixels(decoded, decoded + std::size_t(width) * height * 4);
        stbi_image_free(decoded);
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            std::swap(pixels[i], pixels[i + 2]);
        benchmark::DoNotOptimize(pixels.data());
    }
    AState.SetItemsProcessed(AState.iterations() * SIDE * SIDE);
}

} // namespace

// Argument 0: PNG, 1: JPEG.
BENCHMARK(BM_Bitmap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
