/*
 * Helpers for the imaging code: file extensions and name masks, counts of mipmap and volume
 * levels, and clipping of copy and stretch rectangles. The functions don't depend on each other's
 * results and can be called in any order. Clipping changes its arguments in place, one axis at a
 * time, in 64-bit arithmetic that is saturated on the way back to 32 bits. A clipped size below 1
 * means that nothing is left to copy, and callers have to test for it.
 */
#include "lib/formats/Vantrel.Imaging.Utility.h"

#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.Files.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <locale.h>
#include <utility>
#include <vector>
#include <wctype.h>

namespace Vantrel::Imaging {

std::string GetFileExt(std::string_view AFileName) {
    std::string ext = Platform::ExtractFileExt(AFileName);
    // Drops the leading dot; a result of one character or none is returned unchanged.
    if (ext.size() > 1)
        ext.erase(0, 1);
    return ext;
}

namespace {

// Upper-casing by the Unicode mapping of the built-in C.UTF-8 locale, so masks match the same way
// whatever locale the program runs in; the current locale serves only where that one is missing.
wint_t UpperCaseChar(wint_t AChar) {
    // Created once at the first call and kept for the life of the program.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return unicode ? towupper_l(AChar, unicode) : std::towupper(AChar);
}

// Works in code points rather than bytes, so that a '?' in a mask stands for one character even
// where UTF-8 needs several bytes.
std::u32string CodePoints(std::string_view AText, bool AUpper) {
    std::u32string result;
    result.reserve(AText.size());
    for (size_t i = 0; i < AText.size();) {
        char32_t c = Platform::Utf8NextChar(AText, i);
        if (AUpper)
            c = static_cast<char32_t>(UpperCaseChar(static_cast<wint_t>(c)));
        result.push_back(c);
    }
    return result;
}

} // namespace

bool MatchFileNameMask(std::string_view AFileName, std::string_view AMask, bool ACaseSensitive) {
    // An empty mask accepts every name.
    if (AMask.empty())
        return true;
    const std::u32string name = CodePoints(AFileName, !ACaseSensitive);
    const std::u32string mask = CodePoints(AMask, !ACaseSensitive);
    const size_t n = name.size();
    const size_t m = mask.size();

    // Memoised over (mask position, name position): a mask with many '*' stays linear in the
    // number of suffixes it tries instead of exponential.
    std::vector<int8_t> memo((m + 1) * (n + 1), -1);
    auto match = [&](auto&& self, size_t i, size_t j) -> bool {
        // This reference stays valid through the recursion because memo is never resized. -1 means
        // not tried yet, 0 no match, 1 match.
        int8_t& known = memo[i * (n + 1) + j];
        if (known >= 0)
            return known != 0;
        bool result;
        if (j == n) {
            size_t k = i;
            while (k < m && (mask[k] == U'*' || mask[k] == U'?'))
                ++k;
            result = k == m;
        } else if (i == m) {
            result = false;
        } else if (mask[i] == U'*') {
            size_t k = i;
            while (k < m && mask[k] == U'*')
                ++k;
            result = k == m;
            // Tries each suffix, up to the empty one at s == n. For "*.tga" and "A.TGA" without
            // case, s = 0 fails on the dot and s = 1 matches the rest.
            for (size_t s = j; !result && s <= n; ++s)
                result = self(self, k, s);
        } else if (mask[i] == U'?' || mask[i] == name[j]) {
            result = self(self, i + 1, j + 1);
        } else {
            result = false;
        }
        known = result ? 1 : 0;
        return result;
    };
    return match(match, 0, 0);
}

int32_t GetNumMipMapLevels(int32_t AWidth, int32_t AHeight) {
    if (AWidth <= 0 || AHeight <= 0)
        return 0;
    int32_t levels = 1;
    // Goes on until both sides are 1, the shorter one staying at 1 meanwhile: 256 x 64 has 9
    // levels and 5 x 3 has 3.
    while (AWidth > 1 || AHeight > 1) {
        AWidth = std::max(AWidth / 2, 1);
        AHeight = std::max(AHeight / 2, 1);
        ++levels;
    }
    return levels;
}

int32_t GetVolumeLevelCount(int32_t ADepth, int32_t AMipMaps) {
    if (AMipMaps <= 1)
        return ADepth;
    int64_t sum = 0;
    int32_t level = 0;
    // Sums the slices while a level has more than one: depth 8 with 6 levels gives 8 + 4 + 2, then
    // 3 levels of one slice, 17 in all. The limit of 31 keeps the shift within the width of the
    // type.
    for (; level < AMipMaps && level < 31 && (ADepth >> level) > 1; ++level)
        sum += ADepth >> level;
    // Every further level holds one slice.
    sum += static_cast<int64_t>(AMipMaps) - level;
    return static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

namespace {

int32_t Saturate(int64_t AValue) {
    return static_cast<int32_t>(std::clamp<int64_t>(AValue, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// One axis of ClipCopyBounds: source position s, destination position d, size n, source limit m,
// clip range [lo, hi). 64-bit, so extreme arguments cannot overflow.
void ClipCopyAxis(int32_t& ASrc, int32_t& ADst, int32_t& ASize, int32_t ALimit, int32_t ALo, int32_t AHi) {
    int64_t s = ASrc, d = ADst, n = ASize;
    // The low edges come first because they move both starts together; the high edges then only
    // shorten the size. Source 0, destination -10 and size 50, with limit 100 and clip 0 to 30,
    // become 10, 0 and 30.
    if (d < ALo) {
        const int64_t e = ALo - d;
        n -= e;
        s += e;
        d = ALo;
    }
    if (s < 0) {
        n += s;
        d -= s;
        s = 0;
    }
    if (s + n > ALimit)
        n = ALimit - s;
    if (d + n > AHi)
        n = AHi - d;
    ASrc = Saturate(s);
    ADst = Saturate(d);
    ASize = Saturate(n);
}

// Halves go to the even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int64_t RoundHalfEven(double AValue) {
    return static_cast<int64_t>(std::nearbyint(AValue));
}

void ClipStretchAxis(int32_t& ASrc, int32_t& ASrcSize, int32_t& ADst, int32_t& ADstSize, int32_t ALimit,
                     int32_t ALo, int32_t AHi) {
    int64_t s = ASrc, ns = ASrcSize, d = ADst, nd = ADstSize;
    auto store = [&] {
        ASrc = Saturate(s);
        ASrcSize = Saturate(ns);
        ADst = Saturate(d);
        ADstSize = Saturate(nd);
    };
    // A size below 1 makes the caller give up; stopping here also keeps the scale finite.
    if (ns < 1 || nd < 1)
        return store();
    // Destination pixels per source pixel, fixed before any clipping so that both low edges are
    // converted at the same scale.
    const float k = static_cast<float>(nd) / static_cast<float>(ns);
    if (d < ALo) {
        const int64_t e = ALo - d;
        nd -= e;
        const int64_t t = RoundHalfEven(static_cast<double>(e) / k);
        s += t;
        ns -= t;
        d = ALo;
    }
    if (s < 0) {
        ns += s;
        // Here s is negative, and so is t: with s = -10 and a scale of 2, t is -20, which moves
        // the destination start up by 20 and shortens it by 20.
        const int64_t t = RoundHalfEven(static_cast<double>(s) * k);
        d -= t;
        nd += t;
        s = 0;
    }
    // The sizes are tested again before each high edge because they become the divisors there.
    if (ns < 1 || nd < 1)
        return store();
    if (s + ns > ALimit) {
        const int64_t old = ns;
        ns = ALimit - s;
        nd = RoundHalfEven(static_cast<double>(nd) * (static_cast<double>(ns) / static_cast<double>(old)));
    }
    if (ns < 1 || nd < 1)
        return store();
    // With source 0 to 100 stretched to 200 pixels at -50 and a clip of 0 to 100, the low edge
    // leaves source 25, size 75, destination size 150. This step cuts that to 100 and the source
    // size to 50.
    if (d + nd > AHi) {
        const int64_t old = nd;
        nd = AHi - d;
        ns = RoundHalfEven(static_cast<double>(ns) * (static_cast<double>(nd) / static_cast<double>(old)));
    }
    store();
}

} // namespace

void ClipCopyBounds(int32_t& SrcX, int32_t& SrcY, int32_t& Width, int32_t& Height, int32_t& DstX,
                    int32_t& DstY, int32_t ASrcImageWidth, int32_t ASrcImageHeight, const TRect& ADstClip) {
    ClipCopyAxis(SrcX, DstX, Width, ASrcImageWidth, ADstClip.Left, ADstClip.Right);
    ClipCopyAxis(SrcY, DstY, Height, ASrcImageHeight, ADstClip.Top, ADstClip.Bottom);
}

void ClipStretchBounds(int32_t& SrcX, int32_t& SrcY, int32_t& SrcWidth, int32_t& SrcHeight, int32_t& DstX,
                       int32_t& DstY, int32_t& DstWidth, int32_t& DstHeight, int32_t ASrcImageWidth,
                       int32_t ASrcImageHeight, const TRect& ADstClip) {
    ClipStretchAxis(SrcX, SrcWidth, DstX, DstWidth, ASrcImageWidth, ADstClip.Left, ADstClip.Right);
    ClipStretchAxis(SrcY, SrcHeight, DstY, DstHeight, ASrcImageHeight, ADstClip.Top, ADstClip.Bottom);
}

void SwapValues(uint16_t& A, uint16_t& B) {
    std::swap(A, B);
}

void SwapValues(float& A, float& B) {
    std::swap(A, B);
}

// The memory must come from the malloc family, not from new; null is allowed and does nothing.
void FreeMem(void* AMemory) {
    std::free(AMemory);
}

} // namespace Vantrel::Imaging
