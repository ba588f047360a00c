// Image filters: a filter takes a bitmap (and, for transitions, a second one), has named values
// with ranges and defaults, and draws its result as one or more shader passes through the default
// 3D context into textures; the last pass is read back into a bitmap. The filter kinds here say
// what they compute and how their passes chain; a graphics back end supplies the shader of each
// pass (see Vantrel.Filter.Custom for the engine's GLSL).
//
// TFilterManager keeps the registered filter classes with their categories, in registration
// order, and makes filters by name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace Platform {

PLATFORM_DECLARE_EXCEPTION(EFilterException, Exception);

enum class TFilterValueType : std::uint8_t { Float, Point, Color };

// One named value of a filter: its type, range (floats and points) and default.
struct TFilterValueRec {
    std::string Name;
    std::string Desc;
    TFilterValueType ValueType = TFilterValueType::Float;
    float Default = 0, Min = 0, Max = 0;
    TPointF DefaultPoint;
    TAlphaColor DefaultColor = 0;
};

struct TFilterRec {
    std::string Name;
    std::string Desc;
    std::vector<TFilterValueRec> Values;
};

// One pass: its fragment shader's name, the size it renders at, and what it reads. Every pass
// reads "Input" (the filter's input) and, after the first, "Previous" (the pass before it);
// transitions also read "Target".
struct TFilterPass {
    TSize Size;
};

class TFilter : public TObject {
    PLATFORM_CLASS(TFilter, TObject)
public:
    TFilter() = default;

    // The description of the filter: name, text and values (with their defaults).
    virtual TFilterRec FilterAttr() const = 0;
    void AfterConstruction() override;

    // Values by name, ignoring case. An unknown name, or a value of another type, raises
    // EFilterException; floats and point coordinates are held within their range.
    void SetFloat(const std::string& AName, float AValue);
    float GetFloat(const std::string& AName) const;
    void SetPoint(const std::string& AName, const TPointF& AValue);
    TPointF GetPoint(const std::string& AName) const;
    void SetColor(const std::string& AName, TAlphaColor AValue);
    TAlphaColor GetColor(const std::string& AName) const;
    // Every value back to its default.
    void ResetValues();

    // The pictures (not owned; they must outlive the filter's use).
    void SetInput(const TBitmap* ABitmap) { FInput = ABitmap; }
    const TBitmap* Input() const { return FInput; }
    void SetTarget(const TBitmap* ABitmap) { FTarget = ABitmap; }
    const TBitmap* Target() const { return FTarget; }

    // Runs the passes on the default context class and returns the result; an empty bitmap
    // without input. Raises EFilterException when the default class has no context, or the
    // shader of a pass is missing.
    std::unique_ptr<TBitmap> Output();

protected:
    // The size of the result; the input's by default.
    virtual TSize OutputSize(const TSize& AInput) const { return AInput; }
    // The passes in order; one pass of the output size by default.
    virtual std::vector<TFilterPass> Passes(const TSize& AInput) const;
    // The shaders of a pass: the vertex shader takes the quad's clip-space "a_Position" and image
    // coordinates "a_TexCoord0" (0, 0 the top left) and the float "FlipY" by which it multiplies
    // y; the fragment shader writes the pass's pixels. Empty: the back end has none.
    virtual std::string PassVertexShader() const = 0;
    virtual std::string PassShader(int APass) const = 0;
    // The shader variables a pass reads (besides "Input", "Previous", "Target", "InputSize",
    // "PassSize", which every pass has) and their values for this run.
    struct TPassValue {
        std::string Name;
        TContextShaderVariableKind Kind;
        std::vector<TVector3D> Value;
    };
    virtual std::vector<TPassValue> PassValues(int APass, const TSize& AInput) const = 0;
    // Whether a pass needs the second picture.
    virtual bool NeedsTarget() const { return false; }

    const TFilterValueRec& ValueRec(const std::string& AName, TFilterValueType AType) const;

private:
    struct TValue {
        float Float = 0;
        TPointF Point;
        TAlphaColor Color = 0;
    };
    std::vector<TFilterValueRec> FRecs;
    std::vector<TValue> FValues;
    const TBitmap* FInput = nullptr;
    const TBitmap* FTarget = nullptr;

    friend class TFilterMaterial;
};

using TFilterClass = std::function<TObjectPtr<TFilter>()>;

// The registered filters: classes under categories, in registration order, made by name.
class TFilterManager {
public:
    struct TEntry {
        std::string Name;
        std::string Category;
        TFilterClass Make;
    };
    // A name registered again replaces the entry, which keeps its place.
    static void RegisterFilter(const std::string& AName, const std::string& ACategory, TFilterClass AMake);
    template <class T> static void RegisterFilter(const std::string& ACategory) {
        RegisterFilter(T().FilterAttr().Name, ACategory, [] { return CreateOwned<T>(); });
    }
    // Forgets every registered filter.
    static void UnInitialize();
    static const std::vector<TEntry>& Filters();
    // The categories in the order their first filter came.
    static std::vector<std::string> FilterCategories();
    static std::vector<std::string> FiltersInCategory(const std::string& ACategory);
    // A new filter of the name (case ignored); nullptr when none is registered.
    static TObjectPtr<TFilter> FilterByName(const std::string& AName);
    // Forgets the filters' drawing context and sizes the next one: a viewport calls it whenever
    // the picture its effects filter changes size.
    static void ResetContext(int AWidth, int AHeight);
    static TSize ContextSize();
};

// The eight filter kinds: values and passes; their pass shaders come from the back end's classes.

// Turns and scales the picture about a centre (in pixels); the output keeps the input's size.
class TAffineFilter : public TFilter {
    PLATFORM_CLASS(TAffineFilter, TFilter)
public:
    TFilterRec FilterAttr() const override;

protected:
    std::vector<TPassValue> PassValues(int APass, const TSize& AInput) const override;
};

// Maps the picture onto the quadrilateral of four corners (pixels of the output).
class TPerspectiveFilter : public TFilter {
    PLATFORM_CLASS(TPerspectiveFilter, TFilter)
public:
    TFilterRec FilterAttr() const override;

protected:
    std::vector<TPassValue> PassValues(int APass, const TSize& AInput) const override;
};

// The rectangle between LeftTop and RightBottom (pixels, held within the input).
class TCropFilter : public TFilter {
    PLATFORM_CLASS(TCropFilter, TFilter)
public:
    TFilterRec FilterAttr() const override;

protected:
    TSize OutputSize(const TSize& AInput) const override;
    std::vector<TPassValue> PassValues(int APass, const TSize& AInput) const override;
};

// A Gaussian blur in two passes (across, then down); BlurAmount 0.01 to 10, the kernel's
// standard deviation in pixels being 2 * BlurAmount.
class TGaussianBlurFilter : public TFilter {
    PLATFORM_CLASS(TGaussianBlurFilter, TFilter)
public:
    TFilterRec FilterAttr() const override;
    // The kernel of a blur amount: weights from the centre outwards, summing to 1 over both sides.
    static std::vector<float> Kernel(float ABlurAmount);

protected:
    std::vector<TFilterPass> Passes(const TSize& AInput) const override;
    std::vector<TPassValue> PassValues(int APass, const TSize& AInput) const override;
};

// A coloured halo around the picture's shape: its blurred coverage in the colour, under the
// picture. Amount 0 to 1 scales the halo.
class TGlowFilter : public TGaussianBlurFilter {
    PLATFORM_CLASS(TGlowFilter, TGaussianBlurFilter)
public:
    TFilterRec FilterAttr() const override;

protected:
    std::vector<TFilterPass> Passes(const TSize& AInput) const override;
    std::vector<TPassValue> PassValues(int APass, const TSize& AInput) const override;
    virtual bool Inner() const { return false; }
};

// The same halo inside the shape, along its edges.
class TInnerGlowFilter : public TGlowFilter {
    PLATFORM_CLASS(TInnerGlowFilter, TGlowFilter)
public:
    TFilterRec FilterAttr() const override;

protected:
    bool Inner() const override { return true; }
};

// The picture above its mirror image: Offset pixels of gap, then Length (0 to 1) of the height
// mirrored, fading from Opacity to nothing.
class TReflectionFilter : public TFilter {
    PLATFORM_CLASS(TReflectionFilter, TFilter)
public:
    TFilterRec FilterAttr() const override;

protected:
    TSize OutputSize(const TSize& AInput) const override;
    std::vector<TPassValue> PassValues(int APass, const TSize& AInput) const override;
};

// A transition: a straight edge sweeps from the CornerPoint corner towards the opposite one as
// Progress goes from 0 to 100; behind it the Target shows, ahead of it the input.
class TSwipeFilter : public TFilter {
    PLATFORM_CLASS(TSwipeFilter, TFilter)
public:
    TFilterRec FilterAttr() const override;

protected:
    bool NeedsTarget() const override { return true; }
    std::vector<TPassValue> PassValues(int APass, const TSize& AInput) const override;
};

} // namespace Platform
