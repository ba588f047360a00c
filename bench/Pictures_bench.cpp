// Decoding a 4096 x 4096 PNG and JPEG through the bitmap, beside stb_image (the bitmap's earlier
// decoder) doing the same work: decode, copy into the bitmap's pixels, swap red and blue.
#include "platform/io/Platform.Graphics.h"

#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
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
    for (auto _ : AState) {
        Platform::TBitmap bitmap;
        bitmap.LoadFromMemory(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bitmap.Bits().data());
    }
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
BENCHMARK(BM_StbImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
