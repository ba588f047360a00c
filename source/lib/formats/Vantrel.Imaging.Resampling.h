// Resampling and colour reduction of the image library.
//
// Stretching copies a rectangle of one image into a rectangle of another of a different size,
// by nearest neighbour or by separable filtered resampling with one of ten kernels. Colour
// reduction builds a palette of at most 4096 colours for an image by median cut and maps the
// pixels to palette indices. Both work on images already in one uncompressed format; the image
// operations (StretchRect, ResizeImage, ConvertImage) convert first.
#pragma once

#include "lib/formats/Vantrel.Imaging.Types.h"

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Vantrel::Imaging {

enum TSamplingFilter : int32_t {
    sfNearest = 0,
    sfLinear = 1,
    sfCosine = 2,
    sfHermite = 3,
    sfQuadratic = 4,
    sfGaussian = 5,
    sfSpline = 6,
    sfLanczos = 7,
    sfMitchell = 8,
    sfCatmullRom = 9
};
inline constexpr int SamplingFilterCount = 10;

// A kernel: the weight of a source sample at distance AValue (in source pixels at scale 1).
using TFilterFunction = float (*)(float AValue);

float FilterNearest(float AValue);
float FilterLinear(float AValue);
float FilterCosine(float AValue);
float FilterHermite(float AValue);
float FilterQuadratic(float AValue);
float FilterGaussian(float AValue);
float FilterSpline(float AValue);
float FilterLanczos(float AValue);
float FilterMitchell(float AValue);
float FilterCatmullRom(float AValue);
// sin(pi x) / (pi x), 1 at 0.
double SinC(double AValue);

extern const std::array<TFilterFunction, SamplingFilterCount> SamplingFilterFunctions;
extern const std::array<float, SamplingFilterCount> SamplingFilterRadii;

// One contributor to a destination position: a source position and its weight.
struct TPointRec {
    int32_t Pos = 0;
    float Weight = 0;
};
using TCluster = std::vector<TPointRec>;
// One cluster per destination column (or row).
using TMappingTable = std::vector<TCluster>;
// The horizontally unfiltered sums of one source column on the integer path.
struct TBufferItem {
    int32_t A = 0, R = 0, G = 0, B = 0;
};

// The rectangles are already clipped to both images and at least 1 wide and high; both images
// have one format that is not block-compressed (an assertion failure otherwise).
void StretchNearest(const TImageData& ASrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                    int32_t SrcHeight, TImageData& ADstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                    int32_t DstHeight);
// As StretchNearest; indexed images are refused too. Images with 8 bits in every channel are
// filtered with integer weights in 1/256 units, all others in floats through the format's accessors.
void StretchResample(const TImageData& ASrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData& ADstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TSamplingFilter AFilter, bool AWrapEdges = false);
void StretchResample(const TImageData& ASrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData& ADstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TFilterFunction AFilter, float ARadius, bool AWrapEdges = false);

// The contributors of every destination position DstLow .. DstHigh - 1 among the source positions
// SrcLow .. SrcHigh - 1 of a source ASrcImageExtent long. Each cluster's weights sum to 1.
TMappingTable BuildMappingTable(int32_t DstLow, int32_t DstHigh, int32_t SrcLow, int32_t SrcHigh,
                                int32_t ASrcImageExtent, TFilterFunction AFilter, float ARadius,
                                bool AWrapEdges);
// The smallest and largest source position of a table; both unchanged for an empty table.
void FindExtremes(const TMappingTable& AMap, int32_t& AMinPos, int32_t& AMaxPos);

enum TReduceColorsAction : uint8_t {
    raCreateHistogram = 0,
    raUpdateHistogram = 1,
    raMakeColorMap = 2,
    raMapImage = 3
};

class TReduceColorsActions {
public:
    constexpr TReduceColorsActions() = default;
    constexpr TReduceColorsActions(std::initializer_list<TReduceColorsAction> AActions) {
        for (TReduceColorsAction a : AActions)
            FBits = static_cast<uint8_t>(FBits | (1u << a));
    }
    static constexpr TReduceColorsActions All() {
        return {raCreateHistogram, raUpdateHistogram, raMakeColorMap, raMapImage};
    }
    constexpr bool Contains(TReduceColorsAction AAction) const { return (FBits >> AAction) & 1u; }
    constexpr uint8_t Bits() const { return FBits; }

private:
    uint8_t FBits = 0;
};

struct TColorBin;
using PColorBin = TColorBin*;
struct TColorBin {
    TColor32Rec Color;
    int32_t Number = 0;
    PColorBin Next = nullptr;
};

struct TColorBox {
    int32_t AMin = 0, AMax = 0, RMin = 0, RMax = 0, GMin = 0, GMax = 0, BMin = 0, BMax = 0;
    int32_t Total = 0;
    TColor32Rec Represented;
    PColorBin List = nullptr;
};

inline constexpr int32_t ColorReductionHashSize = 32768;
inline constexpr int32_t ColorReductionMaxColors = 4096;

// The state of one median-cut colour reduction: the colour histogram, the boxes and their count.
// The actions may be spread over several calls (a histogram gathered over several images, say);
// the state carries from one call to the next until the next raCreateHistogram.
class TColorReduction {
public:
    TColorReduction();
    TColorReduction(const TColorReduction&) = delete;
    TColorReduction& operator=(const TColorReduction&) = delete;

    void Run(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
             const TImageFormatInfo* ADstInfo, int32_t AMaxColors, uint8_t AChannelMask, PPalette32 ADstPal,
             TReduceColorsActions AActions);

    int32_t BoxCount() const { return FBoxes; }
    const TColorBox& BoxAt(int32_t AIndex) const { return FBox[static_cast<size_t>(AIndex)]; }

private:
    void CreateHistogram();
    void UpdateHistogram(int64_t ANumPixels, const uint8_t* ASrc, const TImageFormatInfo* ASrcInfo,
                         uint8_t AChannelMask);
    void MakeColorMap(int32_t AMaxColors, uint8_t AChannelMask, PPalette32 ADstPal);
    void MapImage(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst, const TImageFormatInfo* ASrcInfo,
                  const TImageFormatInfo* ADstInfo) const;
    void CutBox(int32_t AIndex, int AChannel);
    void Recount(TColorBox& ABox) const;

    std::vector<PColorBin> FTable;
    std::vector<TColorBox> FBox;
    int32_t FBoxes = 0;
    std::deque<TColorBin> FBins; // the storage of every bin in FTable or a box's list
};

// Median-cut colour reduction on the process-wide state (one TColorReduction), for callers that
// spread the actions over several calls; it must not run on two threads at once. The maximum is
// clamped to 2 .. 4096 and ADstPal receives that many entries; the actions that read pixels
// require a source that is neither indexed nor block-compressed.
void ReduceColorsMedianCut(int64_t ANumPixels, const uint8_t* ASrc, uint8_t* ADst,
                           const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo,
                           int32_t AMaxColors, uint8_t AChannelMask, PPalette32 ADstPal,
                           TReduceColorsActions AActions);

} // namespace Vantrel::Imaging
