// The block codecs at 2048 x 2048 beside libsquish (decoding and encoding) and stb_dxt (encoding),
// with the encoders' RMSE as a counter; ResizeImage beside stb_image_resize and pixman's bilinear
// scaling; median cut of a photo-like 1024 x 1024 picture beside libimagequant.
#include "lib/formats/Vantrel.Imaging.Compression.h"
#include "lib/formats/Vantrel.Imaging.Resampling.h"
#include "lib/formats/Vantrel.Imaging.h"

#include <benchmark/benchmark.h>
#include <libimagequant.h>
#include <pixman.h>
#include <squish.h>
#include <stb_dxt.h>
#include <stb_image_resize.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Vantrel::Imaging;

namespace {

// A photo-like picture: smooth shading, edges and grain, opaque with an alpha ramp.
std::vector<TColor32Rec> Photo(int32_t ASide) {
    // The cast to size_t comes before the multiplication, so the pixel count is not computed in
    // 32-bit arithmetic.
    std::vector<TColor32Rec> pixels(size_t(ASide) * ASide);
    // A fixed seed gives the same grain on each run, so times and RMSE values stay comparable
    // between runs.
    uint32_t grain = 12345;
    for (int32_t y = 0; y < ASide; ++y)
        for (int32_t x = 0; x < ASide; ++x) {
            // A linear congruential step; the unsigned arithmetic wraps at 2^32 by design.
            grain = grain * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so g runs from -8 to 7. The high bits are used
            // because the low bits of such a generator repeat with short periods.
            const int g = int(grain >> 28) - 8;
            const double u = double(x) / ASide, v = double(y) / ASide;
            // The skyline is a wave between 0.3 and 0.5 of the height, which puts a curved hard
            // edge through many 4 x 4 blocks.
            const bool sky = v < 0.4 + 0.1 * std::sin(u * 12);
            // One g serves all four channels of a pixel, so the grain changes brightness and alpha
            // together. The clamp is needed at the ends: at u = 0 the alpha is 0 + g, and g = -8
            // would wrap to 248 in a byte without it.
            auto c = [&](double a) { return static_cast<uint8_t>(std::clamp(int(a) + g, 0, 255)); };
            pixels[size_t(y) * ASide + x] =
                sky ? TColor32Rec{c(230 - 60 * v), c(180 - 40 * v), c(120), c(255 * u)}
                    : TColor32Rec{c(40 + 30 * u), c(120 + 60 * std::sin(x * 0.05)), c(70 + 50 * v),
                                  c(255 * u)};
        }
    return pixels;
}

// A multiple of 4, which BlockBytes and the block loops of StbEncode rely on: there are no partial
// blocks at the right or bottom edge.
constexpr int32_t Side = 2048;

const std::vector<TColor32Rec>& PhotoWithAlpha() {
    // Built on the first call and kept, so the benchmarks and the later Rmse calls share one
    // picture. The encode and decode benchmarks first ask for it before their timed loops.
    static const std::vector<TColor32Rec> pixels = Photo(Side);
    return pixels;
}

// DXT1 is measured on the opaque picture: transparent pixels lose their colour in every encoder.
const std::vector<TColor32Rec>& OpaquePhoto() {
    static const std::vector<TColor32Rec> pixels = [] {
        // Works on a copy, since the formats with alpha, and the red and green ones, still read
        // the shared picture with its ramp.
        std::vector<TColor32Rec> p = PhotoWithAlpha();
        for (TColor32Rec& c : p)
            c.A = 255;
        return p;
    }();
    return pixels;
}

// Writes the channels by name in the order R, G, B, A, whatever their order in memory inside
// TColor32Rec. libsquish and stb_dxt take their pixels in this order, and Rmse indexes them in it.
std::vector<uint8_t> Rgba(const std::vector<TColor32Rec>& APixels) {
    std::vector<uint8_t> rgba;
    rgba.reserve(APixels.size() * 4);
    for (const TColor32Rec& c : APixels)
        rgba.insert(rgba.end(), {c.R, c.G, c.B, c.A});
    return rgba;
}

// One row of the codec table. The benchmarks receive a row's index, not the row, and take the
// buffer sizes, library flags and codec functions from it.
struct TFormatCase {
    TImageFormat Format;
    // Bytes of one compressed 4 x 4 block; StbEncode also advances its output by this much per
    // block.
    int BlockBytes;
    // Only the format flag; SquishEncode adds the fit method to it.
    int SquishFlags;
    // Called with the source, the destination and the two sides of the picture. For ATI1N the
    // pixel side holds one byte per pixel, for the other formats four.
    void (*Encode)(const uint8_t*, uint8_t*, int32_t, int32_t);
    void (*Decode)(const uint8_t*, uint8_t*, int32_t, int32_t);
    int Channels; // compared by the RMSE: 3 colours, 4 with alpha, 1 red, 2 red and green
};

// The order is part of the contract: the registrations at the end pass 0 for DXT1, 1 for DXT5, 2
// for ATI1N and 3 for ATI2N. A row inserted in the middle would make the benchmark names lie.
const TFormatCase Cases[] = {
    {ifDXT1, 8, squish::kDxt1, EncodeDXT1, DecodeDXT1, 3},
    {ifDXT5, 16, squish::kDxt5, EncodeDXT5, DecodeDXT5, 4},
    {ifATI1N, 8, squish::kBc4, EncodeATI1N, DecodeATI1N, 1},
    {ifATI2N, 16, squish::kBc5, EncodeATI2N, DecodeATI2N, 2},
};

const std::vector<TColor32Rec>& SourceOf(const TFormatCase& ACase) {
    return ACase.Format == ifDXT1 ? OpaquePhoto() : PhotoWithAlpha();
}

// The input of an encoder: 32-bit pixels, or the red bytes for ATI1N.
std::vector<uint8_t> EncoderInput(const TFormatCase& ACase) {
    const std::vector<TColor32Rec>& src = SourceOf(ACase);
    // The 32-bit formats get the raw bytes of the pixel records, in the memory order of
    // TColor32Rec, unlike the reordered copy that Rgba makes for the other libraries.
    if (ACase.Format != ifATI1N)
        return {reinterpret_cast<const uint8_t*>(src.data()),
                reinterpret_cast<const uint8_t*>(src.data() + src.size())};
    std::vector<uint8_t> red;
    for (const TColor32Rec& c : src)
        red.push_back(c.R);
    return red;
}

// RMSE of decoded RGBA against the source over the case's channels (R first).
double Rmse(const TFormatCase& ACase, const std::vector<uint8_t>& ARgba) {
    const std::vector<TColor32Rec>& src = SourceOf(ACase);
    double sum = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        // Listed in the same order as the bytes of ARgba, so that c picks the same channel on both
        // sides.
        const int want[4] = {src[i].R, src[i].G, src[i].B, src[i].A};
        // Channels beyond the case's count are skipped, so what the decoder leaves in them does
        // not matter. DXT1, for example, is not judged by its alpha.
        for (int c = 0; c < ACase.Channels; ++c) {
            const double d = double(want[c]) - ARgba[i * 4 + size_t(c)];
            sum += d * d;
        }
    }
    // The mean is taken over pixels times channels. If one of three channels is off by 3
    // everywhere and the others match, the result is sqrt(9 / 3), about 1.73.
    return std::sqrt(sum / (double(src.size()) * ACase.Channels));
}

// Turns blocks from any of the encoders into RGBA for Rmse. Using one decoder for all of them
// means that a difference in the RMSE comes from the encoders alone.
std::vector<uint8_t> OurDecodeRgba(const TFormatCase& ACase, const std::vector<uint8_t>& ABlocks) {
    std::vector<uint8_t> rgba(size_t(Side) * Side * 4);
    // This decoder writes one byte per pixel, so its output is spread to every fourth byte, the
    // red place. The other three channels stay zero and are not compared, as the case has one
    // channel.
    if (ACase.Format == ifATI1N) {
        std::vector<uint8_t> gray(size_t(Side) * Side);
        DecodeATI1N(ABlocks.data(), gray.data(), Side, Side);
        for (size_t i = 0; i < gray.size(); ++i)
            rgba[i * 4] = gray[i];
        return rgba;
    }
    // The other decoders write pixel records, which Rgba then puts into the order Rmse expects.
    std::vector<TColor32Rec> pixels(size_t(Side) * Side);
    ACase.Decode(ABlocks.data(), reinterpret_cast<uint8_t*>(pixels.data()), Side, Side);
    return Rgba(pixels);
}

size_t BlockBytes(const TFormatCase& ACase) {
    // One block covers 16 pixels: 2048 * 2048 / 16 = 262,144 blocks, which makes 2,097,152 bytes
    // at 8 bytes per block and twice that at 16.
    return size_t(Side) * Side / 16 * size_t(ACase.BlockBytes);
}

void OursDecode(benchmark::State& AState, int ACase) {
    const TFormatCase& c = Cases[ACase];
    std::vector<uint8_t> blocks(BlockBytes(c));
    // The temporary input lives until the end of this statement, so its pointer stays valid for
    // the whole call.
    c.Encode(EncoderInput(c).data(), blocks.data(), Side, Side);
    // Sized for four bytes per pixel; ATI1N fills only the first quarter.
    std::vector<uint8_t> out(size_t(Side) * Side * 4);
    for (auto _ : AState) {
        c.Decode(blocks.data(), out.data(), Side, Side);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the compressed bytes read, not the pixels written. For the same pixel rate a 16-byte
    // format shows twice the figure of an 8-byte one, so compare rows of the same format.
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(blocks.size()));
}

void SquishDecode(benchmark::State& AState, int ACase) {
    const TFormatCase& c = Cases[ACase];
    std::vector<uint8_t> blocks(BlockBytes(c));
    // The blocks come from our encoder here too, so both decoders read identical data.
    c.Encode(EncoderInput(c).data(), blocks.data(), Side, Side);
    std::vector<uint8_t> out(size_t(Side) * Side * 4);
    for (auto _ : AState) {
        squish::DecompressImage(out.data(), Side, Side, blocks.data(), c.SquishFlags);
        benchmark::DoNotOptimize(out.data());
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(blocks.size()));
}

void OursEncode(benchmark::State& AState, int ACase) {
    const TFormatCase& c = Cases[ACase];
    // Prepared once before the loop, so building the input is not part of the measured time.
    const std::vector<uint8_t> input = EncoderInput(c);
    std::vector<uint8_t> blocks(BlockBytes(c));
    for (auto _ : AState) {
        c.Encode(input.data(), blocks.data(), Side, Side);
        benchmark::DoNotOptimize(blocks.data());
    }
    // An iteration encodes 2048 * 2048 pixels, about 4.19 Mpix; kIsRate divides the total by the
    // elapsed time.
    AState.counters["Mpix/s"] = benchmark::Counter(double(Side) * Side * 1e-6 * double(AState.iterations()),
                                                   benchmark::Counter::kIsRate);
    // Computed after the loop and so not timed. It uses the blocks of the last iteration, which
    // had the same input as the others.
    AState.counters["rmse"] = Rmse(c, OurDecodeRgba(c, blocks));
}

void SquishEncode(benchmark::State& AState, int ACase, int AFit) {
    const TFormatCase& c = Cases[ACase];
    const std::vector<uint8_t> rgba = Rgba(SourceOf(c));
    std::vector<uint8_t> blocks(BlockBytes(c));
    for (auto _ : AState) {
        // The fit flag is combined with the format flag here, so one table row serves both the
        // range fit and the cluster fit.
        squish::CompressImage(rgba.data(), Side, Side, blocks.data(), c.SquishFlags | AFit);
        benchmark::DoNotOptimize(blocks.data());
    }
    AState.counters["Mpix/s"] = benchmark::Counter(double(Side) * Side * 1e-6 * double(AState.iterations()),
                                                   benchmark::Counter::kIsRate);
    AState.counters["rmse"] = Rmse(c, OurDecodeRgba(c, blocks));
}

void StbEncode(benchmark::State& AState, int ACase) {
    const TFormatCase& c = Cases[ACase];
    const std::vector<uint8_t> rgba = Rgba(SourceOf(c));
    std::vector<uint8_t> blocks(BlockBytes(c));
    for (auto _ : AState) {
        // Goes back to the start for each iteration; the inner loop then moves it on block by
        // block, in rows from left to right.
        uint8_t* out = blocks.data();
        for (int32_t by = 0; by < Side / 4; ++by)
            for (int32_t bx = 0; bx < Side / 4; ++bx, out += c.BlockBytes) {
                // stb_dxt takes single blocks, not whole pictures, so the 16 pixels are gathered
                // here first. This gathering is part of the measured time.
                uint8_t block[64];
                // Copies four rows of four RGBA pixels. For by = 1, bx = 2 and r = 3 the source
                // offset is ((4 + 3) * 2048 + 8) * 4 = 57,376.
                for (int r = 0; r < 4; ++r)
                    std::memcpy(block + 16 * r,
                                &rgba[((size_t(by) * 4 + size_t(r)) * Side + size_t(bx) * 4) * 4], 16);
                if (c.Format == ifATI1N) {
                    // The BC4 call takes 16 single bytes, so the red of each pixel is picked out
                    // of the RGBA block.
                    uint8_t red[16];
                    for (int k = 0; k < 16; ++k)
                        red[k] = block[4 * k];
                    stb_compress_bc4_block(out, red);
                } else if (c.Format == ifATI2N) {
                    // The BC5 call takes red and green interleaved, two bytes per pixel.
                    uint8_t rg[32];
                    for (int k = 0; k < 16; ++k) {
                        rg[2 * k] = block[4 * k];
                        rg[2 * k + 1] = block[4 * k + 1];
                    }
                    stb_compress_bc5_block(out, rg);
                } else {
                    // The alpha argument also selects the output size: 1 writes a 16-byte DXT5
                    // block, 0 an 8-byte DXT1 block, which has to agree with BlockBytes in the
                    // table.
                    stb_compress_dxt_block(out, block, c.Format == ifDXT5 ? 1 : 0, STB_DXT_NORMAL);
                }
            }
        benchmark::DoNotOptimize(blocks.data());
    }
    AState.counters["Mpix/s"] = benchmark::Counter(double(Side) * Side * 1e-6 * double(AState.iterations()),
                                                   benchmark::Counter::kIsRate);
    AState.counters["rmse"] = Rmse(c, OurDecodeRgba(c, blocks));
}

struct TResizeCase {
    int32_t From, To;
};

// Also initialises the library, so each caller must end with FreeImage for the returned image and
// then one FinalizeImaging.
TImageData PhotoImage(int32_t ASide) {
    InitializeImaging();
    TImageData image{};
    NewImage(ASide, ASide, ifA8R8G8B8, image);
    const std::vector<TColor32Rec> pixels = Photo(ASide);
    // The byte count comes from the image, so it must match the ASide * ASide four-byte pixels
    // made above.
    std::memcpy(image.Bits, pixels.data(), size_t(image.Size));
    return image;
}

void OursResize(benchmark::State& AState, int32_t AFrom, int32_t ATo, TResizeFilter AFilter) {
    TImageData source = PhotoImage(AFrom);
    TImageData work{};
    for (auto _ : AState) {
        AState.PauseTiming();
        // ResizeImage replaces the image it is given, so each iteration needs a new copy at the
        // old size. The copy is made with the clock stopped.
        CloneImage(source, work);
        AState.ResumeTiming();
        ResizeImage(work, ATo, ATo, AFilter);
        benchmark::DoNotOptimize(work.Bits);
    }
    FreeImage(work);
    FreeImage(source);
    FinalizeImaging();
}

void StbResize(benchmark::State& AState, int32_t AFrom, int32_t ATo, stbir_filter AFilter) {
    TImageData source = PhotoImage(AFrom);
    std::vector<uint8_t> out(size_t(ATo) * ATo * 4);
    for (auto _ : AState) {
        // The zero strides mean tightly packed rows. With no alpha channel named, alpha is
        // filtered like a colour, and the linear colour space avoids gamma conversion.
        stbir_resize_uint8_generic(source.Bits, AFrom, AFrom, 0, out.data(), ATo, ATo, 0, 4,
                                   STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, AFilter,
                                   STBIR_COLORSPACE_LINEAR, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    FreeImage(source);
    FinalizeImaging();
}

// pixman's bilinear scaling always samples two source pixels per axis: on a shrink it does less
// work than a filter that widens with the scale (and aliases).
void PixmanResize(benchmark::State& AState, int32_t AFrom, int32_t ATo) {
    TImageData source = PhotoImage(AFrom);
    std::vector<uint32_t> out(size_t(ATo) * ATo);
    // pixman works directly on the memory of source and does not own it; the stride is in bytes.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, AFrom, AFrom,
                                                   reinterpret_cast<uint32_t*>(source.Bits), AFrom * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, ATo, ATo, out.data(), ATo * 4);
    pixman_transform_t transform;
    // The transform maps target coordinates back to the source, hence from / to: 2048 to 512 gives
    // 4.0 and 512 to 2048 gives 0.25, both exact in 16.16 fixed point.
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(AFrom) / ATo),
                                pixman_double_to_fixed(double(AFrom) / ATo));
    pixman_image_set_transform(src, &transform);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : AState) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, ATo, ATo);
        benchmark::DoNotOptimize(out.data());
    }
    // The pixman images go first, since src still points at the pixels that FreeImage releases.
    pixman_image_unref(src);
    pixman_image_unref(dst);
    FreeImage(source);
    FinalizeImaging();
}

void MedianCut(benchmark::State& AState) {
    TImageData source = PhotoImage(1024);
    TImageData work{};
    for (auto _ : AState) {
        AState.PauseTiming();
        // The conversion below turns work into an indexed image, so a new 32-bit copy is needed
        // each time, made outside the timing.
        CloneImage(source, work);
        AState.ResumeTiming();
        ConvertImage(work, ifIndex8);
        benchmark::DoNotOptimize(work.Bits);
    }
    FreeImage(work);
    FreeImage(source);
    FinalizeImaging();
}

// libimagequant making a 256-colour palette for the same pixels and mapping them to it, at its
// fastest setting and without dithering (the median cut does not dither), into an index buffer
// made before the timing.
void MedianCutAnchorQuantizer(benchmark::State& AState) {
    const std::vector<TColor32Rec> pixels = Photo(1024);
    std::vector<uint8_t> indices(pixels.size());
    liq_attr* attributes = liq_attr_create();
    // As many colours as an 8-bit index can address, matching the ifIndex8 target of MedianCut.
    liq_set_max_colors(attributes, 256);
    liq_set_speed(attributes, 10);
    for (auto _ : AState) {
        // The image refers to the pixels without copying them, so they must outlive it. It is made
        // and destroyed in each iteration, and both count in the time.
        liq_image* image = liq_image_create_rgba(attributes, pixels.data(), 1024, 1024, 0);
        liq_result* result = nullptr;
        // The break skips the clean-up at the end of the loop body, so the image is destroyed
        // here; the attributes are still released after the loop.
        if (liq_image_quantize(image, attributes, &result) != LIQ_OK) {
            liq_image_destroy(image);
            AState.SkipWithError("libimagequant failed");
            break;
        }
        liq_set_dithering_level(result, 0);
        liq_write_remapped_image(result, image, indices.data(), indices.size());
        benchmark::DoNotOptimize(indices.data());
        liq_result_destroy(result);
        liq_image_destroy(image);
    }
    liq_attr_destroy(attributes);
}

} // namespace

// The last number of each capture is the row in Cases, and the name before it must match that row.
BENCHMARK_CAPTURE(OursDecode, DXT1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishDecode, DXT1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursDecode, DXT5, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishDecode, DXT5, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursDecode, ATI1N, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursDecode, ATI2N, 3)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(OursEncode, DXT1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbEncode, DXT1, 0)->Unit(benchmark::kMillisecond);
// The two fits bracket libsquish: the range fit is the quick one, the cluster fit searches longer
// for a lower error.
BENCHMARK_CAPTURE(SquishEncode, DXT1_RangeFit, 0, squish::kColourRangeFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishEncode, DXT1_ClusterFit, 0, squish::kColourClusterFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursEncode, DXT5, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbEncode, DXT5, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SquishEncode, DXT5_RangeFit, 1, squish::kColourRangeFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursEncode, ATI1N, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbEncode, ATI1N, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursEncode, ATI2N, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbEncode, ATI2N, 3)->Unit(benchmark::kMillisecond);

// Rows are paired by filter kernel: our bilinear with stb's triangle, our bicubic with
// Catmull-Rom. This group shrinks each side to a quarter; the next one enlarges it four times.
BENCHMARK_CAPTURE(OursResize, Down_Bilinear, 2048, 512, rfBilinear)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbResize, Down_Triangle, 2048, 512, STBIR_FILTER_TRIANGLE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixmanResize, Down_Bilinear, 2048, 512)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursResize, Down_Bicubic, 2048, 512, rfBicubic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbResize, Down_CatmullRom, 2048, 512, STBIR_FILTER_CATMULLROM)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursResize, Up_Bilinear, 512, 2048, rfBilinear)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbResize, Up_Triangle, 512, 2048, STBIR_FILTER_TRIANGLE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixmanResize, Up_Bilinear, 512, 2048)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursResize, Up_Bicubic, 512, 2048, rfBicubic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StbResize, Up_CatmullRom, 512, 2048, STBIR_FILTER_CATMULLROM)
    ->Unit(benchmark::kMillisecond);

// Both rows quantise the same 1024 x 1024 picture, so their times can be compared directly.
BENCHMARK(MedianCut)->Unit(benchmark::kMillisecond);
BENCHMARK(MedianCutAnchorQuantizer)->Unit(benchmark::kMillisecond);
