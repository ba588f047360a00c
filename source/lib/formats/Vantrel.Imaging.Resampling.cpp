/*
 * Stretches a rectangle of one image into another and reduces pixels to palette indices.
 * StretchNearest copies whole pixels at fixed-point steps. StretchResample has BuildMappingTable
 * turn a kernel into weighted source positions for each destination column and row, then filters
 * vertically and after that horizontally, in integers or floats depending on the format. Colour
 * reduction keeps its state in TColorReduction: hashed colour bins are gathered into boxes, the
 * boxes are cut and sorted, and a box's position becomes the palette index. The histogram must
 * therefore exist before the map is made, and the map before pixels are mapped.
 */
#include "lib/formats/Vantrel.Imaging.Resampling.h"

#include "lib/formats/Vantrel.Imaging.Formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Vantrel::Imaging {

namespace {

// The check shared by both stretch functions; AWhat is the message for a failure. AIndexedToo
// refuses indexed formats as well, because a weighted mean of palette indices is not a mean of
// their colours, whereas nearest neighbour copies an index unchanged.
const TImageFormatInfo* RequireStretchable(const TImageData& ASrc, const TImageData& ADst, bool AIndexedToo,
                                           const char* AWhat) {
    Require(ASrc.Format == ADst.Format, AWhat);
    const TImageFormatInfo* info = FindImageFormatInfo(ASrc.Format);
    Require(info && !info->IsSpecial && !(AIndexedToo && info->IsIndexed), AWhat);
    return info;
}

// A filter weight in 8-bit fixed point, rounded half to even.
int32_t FixedPointWeight(float AWeight) {
    return static_cast<int32_t>(std::nearbyint(AWeight * 256.0f));
}

} // namespace

// The interval is open at -0.5 and closed at 0.5, so a centre midway between two samples picks
// just one: at 2.5, sample 2 has distance 0.5 and weight 1, sample 3 has distance -0.5 and weight
// 0.
float FilterNearest(float AValue) {
    return AValue > -0.5f && AValue <= 0.5f ? 1.0f : 0.0f;
}

float FilterLinear(float AValue) {
    const double a = std::fabs(static_cast<double>(AValue));
    return a < 1.0 ? static_cast<float>(1.0 - a) : 0.0f;
}

float FilterCosine(float AValue) {
    const double x = AValue;
    return std::fabs(x) < 1.0 ? static_cast<float>((std::cos(x * std::numbers::pi) + 1.0) / 2.0) : 0.0f;
}

// A cubic that is flat at both ends: 1 at distance 0, 0.5 at 0.5 and 0 at 1.
float FilterHermite(float AValue) {
    const double a = std::fabs(static_cast<double>(AValue));
    return a < 1.0 ? static_cast<float>((2.0 * a - 3.0) * a * a + 1.0) : 0.0f;
}

// Two parabolas that meet at distance 0.5, where both give 0.5, and reach 0 at 1.5.
float FilterQuadratic(float AValue) {
    const double a = std::fabs(static_cast<double>(AValue));
    if (a < 0.5)
        return static_cast<float>(0.75 - a * a);
    if (a < 1.5)
        return static_cast<float>(0.5 * (a - 1.5) * (a - 1.5));
    return 0.0f;
}

// This kernel has no cut-off of its own. Its tail ends where the radius passed to
// BuildMappingTable ends, and the weights are brought back to a sum of 1 there.
float FilterGaussian(float AValue) {
    const double x = AValue;
    return static_cast<float>(std::exp(-2.0 * x * x) * std::sqrt(2.0 / std::numbers::pi));
}

// The weight is 2/3 at distance 0 and 1/6 at distance 1, so neighbours contribute even at scale 1
// and the picture is softened.
float FilterSpline(float AValue) {
    const double a = std::fabs(static_cast<double>(AValue));
    if (a < 1.0)
        return static_cast<float>(0.5 * a * a * a - a * a + 2.0 / 3.0);
    if (a < 2.0)
        return static_cast<float>((2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0);
    return 0.0f;
}

double SinC(double AValue) {
    if (AValue == 0.0)
        return 1.0;
    const double x = AValue * std::numbers::pi;
    return std::sin(x) / x;
}

// A sinc windowed by a sinc three times as wide. The weight is negative between distances 1 and 2,
// about -0.135 at 1.5, so filtered sums can leave the range of the input.
float FilterLanczos(float AValue) {
    const double a = std::fabs(static_cast<double>(AValue));
    return a < 3.0 ? static_cast<float>(SinC(a) * SinC(a / 3.0)) : 0.0f;
}

float FilterMitchell(float AValue) {
    const double a = std::fabs(static_cast<double>(AValue));
    if (a < 1.0)
        return static_cast<float>((7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0);
    if (a < 2.0)
        return static_cast<float>((-(7.0 / 3.0) * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0);
    return 0.0f;
}

// The weight is 1 at distance 0 and 0 at distances 1 and 2, so samples are reproduced exactly at
// scale 1. Between 1 and 2 it is negative, -0.0625 at 1.5.
float FilterCatmullRom(float AValue) {
    const double a = std::fabs(static_cast<double>(AValue));
    if (a < 1.0)
        return static_cast<float>(0.5 * (a * a * (3.0 * a - 5.0) + 2.0));
    if (a < 2.0)
        return static_cast<float>(0.5 * (a * (a * (5.0 - a) - 8.0) + 4.0));
    return 0.0f;
}

// Indexed by TSamplingFilter, as are the radii below; both arrays must follow the order of the
// enum.
const std::array<TFilterFunction, SamplingFilterCount> SamplingFilterFunctions = {
    FilterNearest,  FilterLinear, FilterCosine,  FilterHermite,  FilterQuadratic,
    FilterGaussian, FilterSpline, FilterLanczos, FilterMitchell, FilterCatmullRom};
// How far from the centre each kernel is evaluated, in source pixels at scale 1. A radius shorter
// than the kernel's support would cut off contributors; a longer one only adds zero weights, which
// the mapping table drops.
const std::array<float, SamplingFilterCount> SamplingFilterRadii = {1.0f,  1.0f, 1.0f, 1.0f, 1.5f,
                                                                    1.25f, 2.0f, 3.0f, 2.0f, 2.0f};

// Source column offsets are computed once and reused for every row. The positions of the
// rectangles are not checked here, only their sizes, so the caller must have clipped them.
void StretchNearest(const TImageData& ASrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                    int32_t SrcHeight, TImageData& ADstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                    int32_t DstHeight) {
    const TImageFormatInfo* info =
        RequireStretchable(ASrcImage, ADstImage, false, "StretchNearest: one format, not block-compressed");
    Require(SrcWidth >= 1 && SrcHeight >= 1 && DstWidth >= 1 && DstHeight >= 1,
            "StretchNearest: the rectangles are at least 1 wide and high");
    const int64_t bpp = info->BytesPerPixel;
    // 16.16 steps in 64 bits: wide sources would overflow 32-bit products.
    const int64_t xStep = (int64_t(SrcWidth) << 16) / DstWidth;
    const int64_t yStep = (int64_t(SrcHeight) << 16) / DstHeight;
    const int64_t srcPitch = int64_t(ASrcImage.Width) * bpp;
    const int64_t dstPitch = int64_t(ADstImage.Width) * bpp;
    std::vector<int64_t> columnOffsets(static_cast<size_t>(DstWidth));
    int64_t xAccum = 0;
    // The steps are rounded down, so the last position stays inside the source rectangle. From 5
    // columns to 3 the step is 109226, the accumulator runs 0, 109226, 218452, and columns 0, 1
    // and 3 are taken.
    for (int32_t i = 0; i < DstWidth; ++i, xAccum += xStep)
        columnOffsets[static_cast<size_t>(i)] = (SrcX + (xAccum >> 16)) * bpp;
    int64_t yAccum = 0;
    for (int32_t j = 0; j < DstHeight; ++j, yAccum += yStep) {
        const uint8_t* srcRow = ASrcImage.Bits + (SrcY + (yAccum >> 16)) * srcPitch;
        uint8_t* dst = ADstImage.Bits + (DstY + j) * dstPitch + int64_t(DstX) * bpp;
        for (int32_t i = 0; i < DstWidth; ++i, dst += bpp)
            CopyPixel(srcRow + columnOffsets[static_cast<size_t>(i)], dst, static_cast<int32_t>(bpp));
    }
}

// For each destination position the kernel is centred on the matching source position and sampled
// at the whole positions within its radius. Shrinking stretches the kernel by 1 / scale so that
// all source pixels take part; enlarging uses it at its own width.
TMappingTable BuildMappingTable(int32_t DstLow, int32_t DstHigh, int32_t SrcLow, int32_t SrcHigh,
                                int32_t ASrcImageExtent, TFilterFunction AFilter, float ARadius,
                                bool AWrapEdges) {
    const int32_t srcWidth = SrcHigh - SrcLow;
    const int32_t dstWidth = DstHigh - DstLow;
    TMappingTable map;
    // With a single source position there is nothing to filter, and each destination position
    // takes it whole. This comes before the check for empty ranges, hence the guard against a
    // negative size.
    if (srcWidth == 1) {
        map.assign(static_cast<size_t>(std::max(dstWidth, 0)), TCluster{{SrcLow, 1.0f}});
        return map;
    }
    if (srcWidth <= 0 || dstWidth <= 0)
        return map;
    map.resize(static_cast<size_t>(dstWidth));
    const float scale = static_cast<float>(dstWidth) / static_cast<float>(srcWidth);
    const bool shrinking = scale < 1.0f;
    // From 100 to 25 pixels the scale is 0.25, so a radius of 1 becomes 4 source pixels.
    const float radius = shrinking ? ARadius / scale : ARadius;
    auto clampPos = [&](int32_t p) { return std::clamp(p, SrcLow, SrcHigh - 1); };
    for (int32_t i = 0; i < dstWidth; ++i) {
        TCluster& cluster = map[static_cast<size_t>(i)];
        // Pixel centres are matched, not pixel edges; without the half-pixel terms the picture
        // would shift. From 100 to 25, position 0 gets centre 1.5, the middle of source pixels 0
        // to 3. From 2 to 4, positions 0 and 1 get -0.25 and 0.25.
        const float center =
            shrinking ? static_cast<float>(SrcLow) - 0.5f + (static_cast<float>(i) + 0.5f) / scale
                      : static_cast<float>(SrcLow) - 0.5f + (static_cast<float>(i) + 0.5f) * (1.0f / scale);
        const auto left = static_cast<int32_t>(std::floor(center - radius));
        const auto right = static_cast<int32_t>(std::ceil(center + radius));
        // Starting at -1 makes this the excess of the weights over 1 once the loop is done.
        float count = -1.0f;
        for (int32_t p = left; p <= right; ++p) {
            float weight;
            int32_t pos;
            // AWrapEdges matters only when enlarging; shrinking repeats the edge pixel of the
            // rectangle.
            if (shrinking) {
                // The distance is brought back to kernel units, and the factor scale makes up for
                // the larger number of samples. With the linear kernel, scale 0.25 and centre 1.5,
                // pixel 1 gets (1 - 0.125) * 0.25 = 0.21875.
                weight = AFilter((center - static_cast<float>(p)) * scale) * scale;
                pos = clampPos(p);
            } else {
                weight = AFilter(center - static_cast<float>(p));
                // A true modulo: a kernel wider than the image reaches more than one extent away.
                if (AWrapEdges && ASrcImageExtent > 0 && (p < 0 || p >= ASrcImageExtent))
                    pos = ((p % ASrcImageExtent) + ASrcImageExtent) % ASrcImageExtent;
                else
                    pos = clampPos(p);
            }
            // Several entries may name the same position after clamping. From 2 to 4 with the
            // linear kernel, destination 0 gets source 0 twice, with weights 0.25 and 0.75, and
            // the sums in the resamplers add them up.
            if (weight != 0.0f) {
                cluster.push_back({pos, weight});
                count += weight;
            }
        }
        if (cluster.empty()) {
            if (shrinking)
                cluster.push_back({static_cast<int32_t>(std::floor(center)), 1.0f});
        } else if (count != 0.0f) {
            // The middle entry absorbs the difference: weights that add up to 1.02 lose 0.02
            // there. Without this, flat areas would change brightness.
            cluster[(cluster.size() - 1) / 2].Weight -= count;
        }
    }
    return map;
}

// Every entry is examined because wrapped positions are not in ascending order, so the first and
// last of a cluster need not be its extremes. StretchResample uses the result to size the line
// buffer.
void FindExtremes(const TMappingTable& AMap, int32_t& AMinPos, int32_t& AMaxPos) {
    bool first = true;
    for (const TCluster& cluster : AMap)
        for (const TPointRec& point : cluster) {
            if (first) {
                AMinPos = AMaxPos = point.Pos;
                first = false;
            } else {
                AMinPos = std::min(AMinPos, point.Pos);
                AMaxPos = std::max(AMaxPos, point.Pos);
            }
        }
}

namespace {

// The integer weights of one cluster: Round(weight * 256), the rounding remainder given to the
// centre weight so that every cluster sums to exactly 256. Without that a large shrink, whose
// weights all round to 0, would darken the picture or turn it black.
struct TIntCluster {
    std::vector<int32_t> Pos;
    std::vector<int32_t> Weight;
};

// AOrigin is subtracted from the positions: the columns pass the first touched column so that Pos
// indexes the line buffer, the rows pass 0 and keep source row numbers. Three weights of 1/3 round
// to 85 each, 255 in all, and the middle one becomes 86.
std::vector<TIntCluster> IntegerWeights(const TMappingTable& AMap, int32_t AOrigin) {
    std::vector<TIntCluster> result(AMap.size());
    for (size_t i = 0; i < AMap.size(); ++i) {
        const TCluster& cluster = AMap[i];
        TIntCluster& out = result[i];
        int32_t sum = 0;
        for (const TPointRec& p : cluster) {
            out.Pos.push_back(p.Pos - AOrigin);
            out.Weight.push_back(FixedPointWeight(p.Weight));
            sum += out.Weight.back();
        }
        if (!out.Weight.empty())
            out.Weight[(out.Weight.size() - 1) / 2] += 256 - sum;
    }
    return result;
}

// Each destination row is made in two passes. The source rows of its cluster are summed into one
// line, limited to the columns AXMin to AXMax that some cluster uses, and that line is then summed
// across for each destination column. Bpp doubles as the channel count, so this holds only for
// formats with one byte per channel.
template <int Bpp>
void ResampleInteger(const TImageData& ASrc, TImageData& ADst, int32_t DstX, int32_t DstY,
                     const TMappingTable& AColumns, const TMappingTable& ARows, int32_t AXMin,
                     int32_t AXMax) {
    const std::vector<TIntCluster> columns = IntegerWeights(AColumns, AXMin);
    const std::vector<TIntCluster> rows = IntegerWeights(ARows, 0);
    const int32_t touched = AXMax - AXMin + 1;
    std::vector<int32_t> line(static_cast<size_t>(touched) * Bpp);
    const int64_t srcPitch = int64_t(ASrc.Width) * Bpp;
    const int64_t dstPitch = int64_t(ADst.Width) * Bpp;
    for (size_t j = 0; j < rows.size(); ++j) {
        const TIntCluster& row = rows[j];
        std::fill(line.begin(), line.end(), 0);
        for (size_t k = 0; k < row.Pos.size(); ++k) {
            const uint8_t* src = ASrc.Bits + row.Pos[k] * srcPitch + int64_t(AXMin) * Bpp;
            const int32_t w = row.Weight[k];
            for (int32_t n = 0; n < touched * Bpp; ++n)
                line[static_cast<size_t>(n)] += src[n] * w;
        }
        uint8_t* dst = ADst.Bits + (DstY + int64_t(j)) * dstPitch + int64_t(DstX) * Bpp;
        for (const TIntCluster& column : columns) {
            int32_t sums[Bpp] = {};
            for (size_t k = 0; k < column.Pos.size(); ++k) {
                const int32_t* item = line.data() + column.Pos[k] * Bpp;
                const int32_t w = column.Weight[k];
                for (int c = 0; c < Bpp; ++c)
                    sums[c] += item[c] * w;
            }
            // Both passes scale by 256, so a full channel is 255 * 65536 = 0xFF0000. Negative
            // weights can push a sum below 0 or above that, and without the clamp the cast to a
            // byte would wrap around.
            for (int c = 0; c < Bpp; ++c)
                dst[c] = static_cast<uint8_t>(std::clamp(sums[c], 0, 0xFF0000) >> 16);
            dst += Bpp;
        }
    }
}

// The same two passes as ResampleInteger, with pixels read and written through the format's
// accessors. The weights are used as they come from the table, and sums go to SetPixelFP
// unclamped, so overshoot from kernels with negative weights reaches the accessor.
void ResampleFloat(const TImageData& ASrc, TImageData& ADst, int32_t DstX, int32_t DstY,
                   const TImageFormatInfo* AInfo, const TMappingTable& AColumns, const TMappingTable& ARows,
                   int32_t AXMin, int32_t AXMax) {
    const int32_t touched = AXMax - AXMin + 1;
    const int64_t bpp = AInfo->BytesPerPixel;
    const int64_t srcPitch = int64_t(ASrc.Width) * bpp;
    const int64_t dstPitch = int64_t(ADst.Width) * bpp;
    std::vector<TColorFPRec> line(static_cast<size_t>(touched));
    for (size_t j = 0; j < ARows.size(); ++j) {
        std::fill(line.begin(), line.end(), TColorFPRec{});
        for (const TPointRec& r : ARows[j]) {
            const uint8_t* src = ASrc.Bits + r.Pos * srcPitch + int64_t(AXMin) * bpp;
            for (int32_t x = 0; x < touched; ++x, src += bpp) {
                const TColorFPRec pix = AInfo->GetPixelFP(src, AInfo, ASrc.Palette);
                TColorFPRec& sum = line[static_cast<size_t>(x)];
                sum.B += pix.B * r.Weight;
                sum.G += pix.G * r.Weight;
                sum.R += pix.R * r.Weight;
                sum.A += pix.A * r.Weight;
            }
        }
        uint8_t* dst = ADst.Bits + (DstY + int64_t(j)) * dstPitch + int64_t(DstX) * bpp;
        for (const TCluster& column : AColumns) {
            TColorFPRec sum;
            for (const TPointRec& c : column) {
                const TColorFPRec& item = line[static_cast<size_t>(c.Pos - AXMin)];
                sum.B += item.B * c.Weight;
                sum.G += item.G * c.Weight;
                sum.R += item.R * c.Weight;
                sum.A += item.A * c.Weight;
            }
            AInfo->SetPixelFP(dst, AInfo, ADst.Palette, sum);
            dst += bpp;
        }
    }
}

} // namespace

void StretchResample(const TImageData& ASrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData& ADstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TSamplingFilter AFilter, bool AWrapEdges) {
    // The filter number is used as an index into both tables, so it is checked first.
    Require(AFilter >= 0 && AFilter < SamplingFilterCount, "StretchResample: unknown sampling filter");
    StretchResample(ASrcImage, SrcX, SrcY, SrcWidth, SrcHeight, ADstImage, DstX, DstY, DstWidth, DstHeight,
                    SamplingFilterFunctions[static_cast<size_t>(AFilter)],
                    SamplingFilterRadii[static_cast<size_t>(AFilter)], AWrapEdges);
}

// Builds one table per axis, then picks the arithmetic from the format. The filter is separable,
// so the two tables stand in for one table of every source and destination pixel pair.
void StretchResample(const TImageData& ASrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData& ADstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TFilterFunction AFilter, float ARadius, bool AWrapEdges) {
    const TImageFormatInfo* info = RequireStretchable(
        ASrcImage, ADstImage, true, "StretchResample: one format, neither indexed nor block-compressed");
    const TMappingTable columns = BuildMappingTable(DstX, DstX + DstWidth, SrcX, SrcX + SrcWidth,
                                                    ASrcImage.Width, AFilter, ARadius, AWrapEdges);
    const TMappingTable rows = BuildMappingTable(DstY, DstY + DstHeight, SrcY, SrcY + SrcHeight,
                                                 ASrcImage.Height, AFilter, ARadius, AWrapEdges);
    // An empty table means that a rectangle has no width or height; the destination is left
    // untouched.
    if (columns.empty() || rows.empty())
        return;
    int32_t xMin = 0, xMax = 0;
    FindExtremes(columns, xMin, xMax);
    // Four bytes for four channels give 1 and take the integer path; eight bytes for four channels
    // give 2 and go through floats.
    const bool bytesPerChannel = info->BytesPerPixel / info->ChannelCount == 1 && !info->UsePixelFormat;
    if (!bytesPerChannel) {
        ResampleFloat(ASrcImage, ADstImage, DstX, DstY, info, columns, rows, xMin, xMax);
        return;
    }
    // The pixel size becomes a template argument so that the loops over channels have constant
    // bounds.
    switch (info->BytesPerPixel) {
    case 1:
        ResampleInteger<1>(ASrcImage, ADstImage, DstX, DstY, columns, rows, xMin, xMax);
        break;
    case 2:
        ResampleInteger<2>(ASrcImage, ADstImage, DstX, DstY, columns, rows, xMin, xMax);
        break;
    case 3:
        ResampleInteger<3>(ASrcImage, ADstImage, DstX, DstY, columns, rows, xMin, xMax);
        break;
    default:
        ResampleInteger<4>(ASrcImage, ADstImage, DstX, DstY, columns, rows, xMin, xMax);
        break;
    }
}

// --- Median cut ------------------------------------------------------------------------------

namespace {

// Weights of the channel extents when choosing which box to cut, in the order A, R, G, B.
constexpr int32_t ChannelWeights[4] = {1024, 612, 1202, 234};

// Channel numbers run 0 to 3 for A, R, G, B, the same order as in ChannelWeights and BoxBounds;
// the three must stay in step.
int32_t ChannelValue(const TColor32Rec& AColor, int AChannel) {
    switch (AChannel) {
    case 0:
        return AColor.A;
    case 1:
        return AColor.R;
    case 2:
        return AColor.G;
    default:
        return AColor.B;
    }
}

// Callers use element 0 of the result as the minimum and element 1 as the maximum, so each Min in
// TColorBox must stay directly in front of its Max.
int32_t* BoxBounds(TColorBox& ABox, int AChannel) {
    switch (AChannel) {
    case 0:
        return &ABox.AMin;
    case 1:
        return &ABox.RMin;
    case 2:
        return &ABox.GMin;
    default:
        return &ABox.BMin;
    }
}

// The bounds start inverted so that the first colour given to Widen sets both of them.
void ResetBounds(TColorBox& ABox) {
    ABox.AMin = ABox.RMin = ABox.GMin = ABox.BMin = 255;
    ABox.AMax = ABox.RMax = ABox.GMax = ABox.BMax = 0;
    ABox.Total = 0;
}

// Total counts pixels, not distinct colours, because a bin adds the number of times its colour was
// seen.
void Widen(TColorBox& ABox, const TColorBin& ABin) {
    for (int c = 0; c < 4; ++c) {
        int32_t* bounds = BoxBounds(ABox, c);
        const int32_t v = ChannelValue(ABin.Color, c);
        bounds[0] = std::min(bounds[0], v);
        bounds[1] = std::max(bounds[1], v);
    }
    ABox.Total += ABin.Number;
}

// The largest weighted channel extent of a box, and the first channel (A, R, G, B) that has it.
int32_t BoxSize(TColorBox& ABox, int& AChannel) {
    // A box with a single colour keeps size 0, which MakeColorMap takes as not cuttable. The
    // weights decide between channels: an extent of 10 in R gives 6120, an extent of 6 in G gives
    // 7212, so G is cut.
    int32_t size = 0;
    AChannel = 0;
    for (int c = 0; c < 4; ++c) {
        const int32_t* bounds = BoxBounds(ABox, c);
        const int32_t extent = (bounds[1] - bounds[0]) * ChannelWeights[c];
        if (extent > size) {
            size = extent;
            AChannel = c;
        }
    }
    return size;
}

// The weighted sum can reach 190 * 255 = 48450, more than the table has slots, so the remainder is
// needed.
uint32_t HashOf(const TColor32Rec& AColor) {
    return (AColor.A + 11u * AColor.B + 59u * AColor.R + 119u * AColor.G) % ColorReductionHashSize;
}

bool InBox(const TColorBox& ABox, const TColor32Rec& AColor) {
    return AColor.A >= ABox.AMin && AColor.A <= ABox.AMax && AColor.R >= ABox.RMin && AColor.R <= ABox.RMax &&
           AColor.G >= ABox.GMin && AColor.G <= ABox.GMax && AColor.B >= ABox.BMin && AColor.B <= ABox.BMax;
}

} // namespace

// All boxes are allocated up front, so CutBox can hold references to two of them while it adds
// one.
TColorReduction::TColorReduction()
    : FTable(ColorReductionHashSize, nullptr), FBox(static_cast<size_t>(ColorReductionMaxColors)) {}

// The actions run in this fixed order, whatever order they were listed in. The source format is
// checked only for the actions that read pixels, so a call that only makes the colour map may pass
// no source.
void TColorReduction::Run(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst,
                          const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo,
                          int32_t AMaxColors, uint8_t AChannelMask, PPalette32 ADstPal,
                          TReduceColorsActions AActions) {
    const int32_t maxColors = std::clamp(AMaxColors, 2, ColorReductionMaxColors);
    if (AActions.Contains(raUpdateHistogram) || AActions.Contains(raMapImage))
        Require(ASrcInfo && !ASrcInfo->IsSpecial && !ASrcInfo->IsIndexed,
                "ReduceColorsMedianCut: the source is neither indexed nor block-compressed");
    if (AActions.Contains(raCreateHistogram))
        CreateHistogram();
    if (AActions.Contains(raUpdateHistogram))
        UpdateHistogram(ANumPixels, ASrc, ASrcInfo, AChannelMask);
    if (AActions.Contains(raMakeColorMap))
        MakeColorMap(maxColors, AChannelMask, ADstPal);
    if (AActions.Contains(raMapImage))
        MapImage(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo);
}

// The slots point into FBins, so both are emptied together. Boxes from an earlier map remain.
void TColorReduction::CreateHistogram() {
    std::fill(FTable.begin(), FTable.end(), nullptr);
    FBins.clear();
}

// Counts the pixels per masked colour and adds to what is already there. The mask is repeated for
// all four channels: 0xF8 becomes 0xF8F8F8F8, and channel values 0x13 and 0x17 both count as 0x10.
void TColorReduction::UpdateHistogram(int64_t ANumPixels, const uint8_t* ASrc,
                                      const TImageFormatInfo* ASrcInfo, uint8_t AChannelMask) {
    const uint32_t mask = AChannelMask * 0x01010101u;
    const int64_t bpp = ASrcInfo->BytesPerPixel;
    for (int64_t i = 0; i < ANumPixels; ++i, ASrc += bpp) {
        const TColor32Rec color =
            TColor32Rec::FromColor(GetPixel32Generic(ASrc, ASrcInfo, nullptr).Color() & mask);
        PColorBin& head = FTable[HashOf(color)];
        PColorBin bin = head;
        while (bin && !(bin->Color == color))
            bin = bin->Next;
        if (bin) {
            ++bin->Number;
        } else {
            // A new bin goes to the front of its slot's chain. The deque keeps its elements in
            // place when it grows at the end, which the pointers in FTable and Next depend on.
            FBins.push_back({color, 1, head});
            head = &FBins.back();
        }
    }
}

void TColorReduction::Recount(TColorBox& ABox) const {
    ResetBounds(ABox);
    for (PColorBin bin = ABox.List; bin; bin = bin->Next)
        Widen(ABox, *bin);
}

// Splits a box at the midpoint of one channel and appends the upper part as a new box. The channel
// must have a positive extent: with bounds 10 and 15 the cut is 12, so the colour at 10 stays and
// the one at 15 moves, and neither part is empty. There must also be room for another box.
void TColorReduction::CutBox(int32_t AIndex, int AChannel) {
    TColorBox& box = FBox[static_cast<size_t>(AIndex)];
    TColorBox& added = FBox[static_cast<size_t>(FBoxes)];
    const int32_t* bounds = BoxBounds(box, AChannel);
    const int32_t cut = (bounds[1] + bounds[0]) >> 1;
    PColorBin bin = box.List;
    box.List = nullptr;
    added.List = nullptr;
    while (bin) {
        // Next is saved first because relinking the bin overwrites it.
        PColorBin next = bin->Next;
        PColorBin& list = ChannelValue(bin->Color, AChannel) <= cut ? box.List : added.List;
        bin->Next = list;
        list = bin;
        bin = next;
    }
    // Both parts get bounds drawn tightly around their own colours, so later size comparisons
    // ignore the gap left by the cut.
    Recount(box);
    Recount(added);
    ++FBoxes;
}

// Making the map uses up the histogram: bins move from the slots into boxes and are released at
// the end. Without any bins the previous boxes and ADstPal stay as they were. Otherwise ADstPal
// must have room for AMaxColors entries, as those past the last box are filled too.
void TColorReduction::MakeColorMap(int32_t AMaxColors, uint8_t AChannelMask, PPalette32 ADstPal) {
    const bool anyBin = std::any_of(FTable.begin(), FTable.end(), [](PColorBin b) { return b != nullptr; });
    if (!anyBin)
        return;
    // a. Every bin into one box.
    FBoxes = 1;
    TColorBox& first = FBox[0];
    ResetBounds(first);
    first.List = nullptr;
    for (PColorBin& slot : FTable) {
        if (!slot)
            continue;
        // Walks to the end of the chain, counting on the way, so that the whole chain can be put
        // in front of the box's list at once.
        PColorBin last = slot;
        for (;; last = last->Next) {
            Widen(first, *last);
            if (!last->Next)
                break;
        }
        last->Next = first.List;
        first.List = slot;
        slot = nullptr;
    }
    // b. Cut the widest box until there are enough or none can be cut.
    while (FBoxes < AMaxColors) {
        int32_t best = -1, bestSize = 0;
        int bestChannel = 0;
        for (int32_t i = 0; i < FBoxes; ++i) {
            int channel;
            const int32_t size = BoxSize(FBox[static_cast<size_t>(i)], channel);
            if (size > bestSize) {
                best = i;
                bestSize = size;
                bestChannel = channel;
            }
        }
        // Each box now holds a single colour, so an image with 3 distinct masked colours ends with
        // 3 boxes however many were asked for.
        if (best < 0)
            break;
        CutBox(best, bestChannel);
    }
    // c. The colour each box stands for, and bounds that cover the bits the mask removed.
    const int32_t low = static_cast<uint8_t>(~AChannelMask);
    for (int32_t i = 0; i < FBoxes; ++i) {
        TColorBox& box = FBox[static_cast<size_t>(i)];
        int64_t sums[4] = {};
        for (PColorBin bin = box.List; bin; bin = bin->Next)
            for (int c = 0; c < 4; ++c)
                sums[c] += int64_t(ChannelValue(bin->Color, c)) * bin->Number;
        auto mean = [&](int c) { return static_cast<uint8_t>(box.Total > 0 ? sums[c] / box.Total : 0); };
        // The fields are given in the order B, G, R, A, the reverse of the channel numbers.
        box.Represented = {mean(3), mean(2), mean(1), mean(0)};
        // The bins are about to be released, so no list may keep pointing to them.
        box.List = nullptr;
        for (int c = 0; c < 4; ++c) {
            int32_t* bounds = BoxBounds(box, c);
            bounds[0] &= AChannelMask;
            // MapImage tests unmasked colours, so the upper bound takes in the removed bits. With
            // mask 0xF8, bounds 0x10 and 0x20 become 0x10 and 0x27. This fits only if the
            // histogram was gathered with the same mask.
            bounds[1] = (bounds[1] & AChannelMask) + low;
        }
    }
    FBins.clear();
    // d. Most used colours first.
    for (int32_t i = 0; i < FBoxes - 1; ++i) {
        // Sorting moves whole boxes and must be done before the palette is written, since MapImage
        // uses a box's position as the palette index.
        int32_t largest = i;
        for (int32_t k = i + 1; k < FBoxes; ++k)
            if (FBox[static_cast<size_t>(k)].Total > FBox[static_cast<size_t>(largest)].Total)
                largest = k;
        std::swap(FBox[static_cast<size_t>(i)], FBox[static_cast<size_t>(largest)]);
    }
    // e. The palette.
    if (ADstPal)
        for (int32_t i = 0; i < AMaxColors; ++i)
            ADstPal[i] =
                i < FBoxes ? FBox[static_cast<size_t>(i)].Represented : TColor32Rec::FromColor(0xFF000000);
}

// Writes, for each pixel, the index of the first box that contains its colour. A colour outside
// all boxes gets index 0, the most used entry.
void TColorReduction::MapImage(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst,
                               const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo) const {
    const int64_t srcBpp = ASrcInfo->BytesPerPixel;
    const int64_t dstBpp = ADstInfo->BytesPerPixel;
    // Neighbouring pixels often share a colour; the box search is the expensive part.
    uint32_t lastColor = 0;
    uint32_t lastIndex = 0;
    // Needed because the first pixel may be colour 0, which equals the initial lastColor; its box
    // would then not be looked up.
    bool haveLast = false;
    for (int64_t i = 0; i < ANumPixels; ++i, ASrc += srcBpp, ADst += dstBpp) {
        const TColor32Rec color = GetPixel32Generic(ASrc, ASrcInfo, nullptr);
        if (!haveLast || color.Color() != lastColor) {
            lastIndex = 0;
            for (int32_t b = 0; b < FBoxes; ++b)
                if (InBox(FBox[static_cast<size_t>(b)], color)) {
                    lastIndex = static_cast<uint32_t>(b);
                    break;
                }
            lastColor = color.Color();
            haveLast = true;
        }
        IndexSetDstPixel(ADst, ADstInfo, lastIndex);
    }
}

void ReduceColorsMedianCut(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst,
                           const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo,
                           int32_t AMaxColors, uint8_t AChannelMask, PPalette32 ADstPal,
                           TReduceColorsActions AActions) {
    // Created on the first call and kept until the program ends, so its tables are allocated once
    // and a histogram survives between calls.
    static TColorReduction state;
    state.Run(ANumPixels, ASrc, ADst, ASrcInfo, ADstInfo, AMaxColors, AChannelMask, ADstPal, AActions);
}

} // namespace Vantrel::Imaging
