/*
 * Runs picture filters as chains of shader passes. A filter's record lists its named values with
 * type, default and range; the setters hold incoming values to that record, and PassValues turns
 * them into shader variables. Output uploads the input, draws one full-target quad per pass into a
 * fresh texture, hands that texture to the next pass as Previous, and copies the last one into the
 * returned bitmap. Value lookups throw on an unknown name or a wrong type, so the names in each
 * FilterAttr and PassValues must match. A mutex-guarded registry maps filter names to the
 * functions that create them.
 */
#include "platform/scene3d/Platform.Filters.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace Platform {

PLATFORM_IMPLEMENT_CLASS(TFilter, "Platform.Filters") {}
PLATFORM_IMPLEMENT_CLASS(TAffineFilter, "Platform.Filters") {}
PLATFORM_IMPLEMENT_CLASS(TPerspectiveFilter, "Platform.Filters") {}
PLATFORM_IMPLEMENT_CLASS(TCropFilter, "Platform.Filters") {}
PLATFORM_IMPLEMENT_CLASS(TGaussianBlurFilter, "Platform.Filters") {}
PLATFORM_IMPLEMENT_CLASS(TGlowFilter, "Platform.Filters") {}
PLATFORM_IMPLEMENT_CLASS(TInnerGlowFilter, "Platform.Filters") {}
PLATFORM_IMPLEMENT_CLASS(TReflectionFilter, "Platform.Filters") {}
PLATFORM_IMPLEMENT_CLASS(TSwipeFilter, "Platform.Filters") {}

namespace {

using K = TContextShaderVariableKind;

// AMin and AMax become the limits SetFloat passes to std::clamp, so AMin must not exceed AMax. The
// default is stored as given, without clamping, and should lie inside the range itself.
TFilterValueRec FloatValue(std::string AName, std::string ADesc, float ADefault, float AMin, float AMax) {
    TFilterValueRec rec;
    rec.Name = std::move(AName);
    rec.Desc = std::move(ADesc);
    rec.ValueType = TFilterValueType::Float;
    rec.Default = ADefault;
    rec.Min = AMin;
    rec.Max = AMax;
    return rec;
}

// One range serves both X and Y. Crop passes 0 for AMin to rule out negative corners and keeps the
// upper limit of 65535.
TFilterValueRec PointValue(std::string AName, std::string ADesc, TPointF ADefault, float AMin = -65535,
                           float AMax = 65535) {
    TFilterValueRec rec;
    rec.Name = std::move(AName);
    rec.Desc = std::move(ADesc);
    rec.ValueType = TFilterValueType::Point;
    rec.DefaultPoint = ADefault;
    rec.Min = AMin;
    rec.Max = AMax;
    return rec;
}

TFilterValueRec ColorValue(std::string AName, std::string ADesc, TAlphaColor ADefault) {
    TFilterValueRec rec;
    rec.Name = std::move(AName);
    rec.Desc = std::move(ADesc);
    rec.ValueType = TFilterValueType::Color;
    rec.DefaultColor = ADefault;
    return rec;
}

// Components left out are zero, so scalars, pairs and full vectors can all travel in the one
// vector type that shader variables take.
TVector3D Vec(float AX, float AY = 0, float AZ = 0, float AW = 0) {
    return TVector3D{AX, AY, AZ, AW};
}

TVector3D ColorVec(TAlphaColor AColor) {
    const TAlphaColorF c = TAlphaColorF::Create(AColor);
    return Vec(c.R, c.G, c.B, c.A);
}

// The full-target quad: clip-space corners with image coordinates (0, 0 the top left).
struct TQuad {
    // Four vertices serve six indices: triangles 0-1-2 and 0-2-3 share the diagonal from (-1, -1)
    // to (1, 1). Corner i and uv i must stay paired, or the picture is drawn turned or mirrored.
    TVertexBuffer Vertices{{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4};
    TIndexBuffer Indices{6};
    TQuad() {
        const TPoint3D corners[] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        const TPointF uv[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            Vertices.SetVertex(i, corners[i]);
            Vertices.SetTexCoord(0, i, uv[i]);
        }
        const std::uint32_t order[] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            Indices.SetIndex(i, order[i]);
    }
};

// Copies the characters alone; no terminating zero is added.
std::vector<std::uint8_t> Bytes(const std::string& AText) {
    return {AText.begin(), AText.end()};
}

} // namespace

// Draws one pass: its shaders (registered once per filter class and pass), the pictures it reads
// and the filter's values for the pass.
class TFilterMaterial : public TCustomMaterial {
public:
    // Borrowed pointers, owned by Output for the length of the draw. Previous is null in the first
    // pass, and Target is null unless the filter's NeedsTarget says otherwise.
    struct TTextures {
        TTexture* Input = nullptr;
        TTexture* Previous = nullptr;
        TTexture* Target = nullptr;
    };
    TFilterMaterial(const TFilter* AFilter, int APass, TTextures ATextures,
                    std::vector<TFilter::TPassValue> AValues, TSize AInput, TSize APassSize, bool ALast)
        : FFilter(AFilter), FPass(APass), FTextures(ATextures), FValues(std::move(AValues)), FInput(AInput),
          FPassSize(APassSize), FLast(ALast) {}

    std::string GetMaterialProperty(TMaterialProperty) const override { return ""; }

protected:
    void DoInitialize() override {
        // The name holds the class and the pass but none of the filter's values, so anything that
        // varies between runs has to travel as a shader variable and not be written into the
        // shader source.
        const std::string name = "filter." + FFilter->ClassName() + "." + std::to_string(FPass);
        const std::string vertex = FFilter->PassVertexShader();
        const std::string fragment = FFilter->PassShader(FPass);
        // Both sources are required. A filter that announces more passes than it has shaders for
        // fails here, with the pass number in the message.
        if (vertex.empty() || fragment.empty())
            throw EFilterException(FFilter->ClassName() + " has no shader for pass " + std::to_string(FPass));
        std::vector<TContextShaderVariable> variables = {
            TContextShaderVariable::Create("Input", K::Texture, 0, 0),
            TContextShaderVariable::Create("Previous", K::Texture, 0, 0),
            TContextShaderVariable::Create("Target", K::Texture, 0, 0),
            TContextShaderVariable::Create("InputSize", K::Float2, 0, 1),
            TContextShaderVariable::Create("PassSize", K::Float2, 0, 1)};
        // The declared size is the number of vectors in the value: 16 for a blur's Kernel, 3 for
        // the perspective's Inverse, 1 for a scalar. As the registered name does not reflect these
        // sizes, a value should have the same number of vectors on every run.
        for (const TFilter::TPassValue& value : FValues)
            variables.push_back(TContextShaderVariable::Create(value.Name, value.Kind, 0,
                                                               static_cast<int>(value.Value.size())));
        FVertexShader = TShaderManager::RegisterShaderFromData(
            name + ".vs", TContextShaderKind::VertexShader, vertex,
            {TContextShaderSource::Create(TContextShaderArch::GLSL, Bytes(vertex),
                                          {TContextShaderVariable::Create("FlipY", K::Float, 0, 1)})});
        FPixelShader = TShaderManager::RegisterShaderFromData(
            name + ".ps", TContextShaderKind::PixelShader, fragment,
            {TContextShaderSource::Create(TContextShaderArch::GLSL, Bytes(fragment), std::move(variables))});
    }
    void DoApply(TContext3D* AContext) override {
        AContext->SetShaders(FVertexShader, FPixelShader);
        // Passes between textures keep the picture's first row at the texture's; the last pass
        // turns it over, as reading back the target gives its top row first.
        AContext->SetShaderVariable("FlipY", std::vector<TVector3D>{Vec(FLast ? -1.0f : 1.0f)});
        AContext->SetShaderVariable("InputSize",
                                    std::vector<TVector3D>{Vec(float(FInput.Width), float(FInput.Height))});
        AContext->SetShaderVariable(
            "PassSize", std::vector<TVector3D>{Vec(float(FPassSize.Width), float(FPassSize.Height))});
        AContext->SetShaderVariable("Input", FTextures.Input);
        // Previous and Target are declared for every pass but set only when a texture exists, so
        // the shader of pass 0 cannot count on Previous.
        if (FTextures.Previous)
            AContext->SetShaderVariable("Previous", FTextures.Previous);
        if (FTextures.Target)
            AContext->SetShaderVariable("Target", FTextures.Target);
        for (const TFilter::TPassValue& value : FValues)
            AContext->SetShaderVariable(value.Name, value.Value);
    }

private:
    // Not owned. Output creates the material inside its loop and drops it there, so the filter
    // outlives it.
    const TFilter* FFilter;
    int FPass;
    TTextures FTextures;
    std::vector<TFilter::TPassValue> FValues;
    TSize FInput;
    TSize FPassSize;
    bool FLast;
};

// ---------------------------------------------------------------------------------------
// Values

void TFilter::AfterConstruction() {
    TObject::AfterConstruction();
    // FilterAttr is answered by the derived class, which a call from the base constructor would
    // not reach; hence the work is done after construction. The records must be in place before
    // ResetValues, which sizes FValues by them.
    FRecs = FilterAttr().Values;
    ResetValues();
}

// Keeps FValues parallel to FRecs: entry i of one belongs to entry i of the other, which is what
// IndexOf relies on. All three defaults are copied whatever the value's type, since the typed
// getters read only the field that applies.
void TFilter::ResetValues() {
    FValues.assign(FRecs.size(), TValue{});
    for (std::size_t i = 0; i < FRecs.size(); ++i) {
        FValues[i].Float = FRecs[i].Default;
        FValues[i].Point = FRecs[i].DefaultPoint;
        FValues[i].Color = FRecs[i].DefaultColor;
    }
}

// Finds a record by name, ignoring case. The result refers to the element inside FRecs and not to
// a copy, because the callers work out its index from its address.
const TFilterValueRec& TFilter::ValueRec(const std::string& AName, TFilterValueType AType) const {
    for (const TFilterValueRec& rec : FRecs)
        if (SameText(rec.Name, AName)) {
            if (rec.ValueType != AType)
                throw EFilterException(
                    Format("filter value %s of %s has another type", {AName, ClassName()}));
            return rec;
        }
    throw EFilterException(Format("%s has no filter value %s", {ClassName(), AName}));
}

namespace {

// Gets the index by subtracting addresses, so ARec must be an element of ARecs itself; a copy of a
// record would give a meaningless number.
template <class T>
std::size_t IndexOf(const std::vector<TFilterValueRec>& ARecs, const TFilterValueRec& ARec) {
    return static_cast<std::size_t>(&ARec - ARecs.data());
}

} // namespace

// Finite values are clamped, while NaN and the infinities fall back to the default instead of a
// limit. For a blur's BlurAmount (0.01 to 10, default 0.5), 25 is stored as 10 and NaN as 0.5. The
// NaN test matters because std::clamp would let NaN through.
void TFilter::SetFloat(const std::string& AName, float AValue) {
    const TFilterValueRec& rec = ValueRec(AName, TFilterValueType::Float);
    FValues[IndexOf<float>(FRecs, rec)].Float =
        std::isfinite(AValue) ? std::clamp(AValue, rec.Min, rec.Max) : rec.Default;
}

float TFilter::GetFloat(const std::string& AName) const {
    return FValues[IndexOf<float>(FRecs, ValueRec(AName, TFilterValueType::Float))].Float;
}

void TFilter::SetPoint(const std::string& AName, const TPointF& AValue) {
    const TFilterValueRec& rec = ValueRec(AName, TFilterValueType::Point);
    // Each component is held on its own, so one bad coordinate does not discard the other: for
    // Crop's LeftTop, (NaN, 70000) is stored as (0, 65535).
    auto hold = [&](float AComponent, float ADefault) {
        return std::isfinite(AComponent) ? std::clamp(AComponent, rec.Min, rec.Max) : ADefault;
    };
    FValues[IndexOf<TPointF>(FRecs, rec)].Point = {hold(AValue.X, rec.DefaultPoint.X),
                                                   hold(AValue.Y, rec.DefaultPoint.Y)};
}

TPointF TFilter::GetPoint(const std::string& AName) const {
    return FValues[IndexOf<TPointF>(FRecs, ValueRec(AName, TFilterValueType::Point))].Point;
}

void TFilter::SetColor(const std::string& AName, TAlphaColor AValue) {
    FValues[IndexOf<TAlphaColor>(FRecs, ValueRec(AName, TFilterValueType::Color))].Color = AValue;
}

TAlphaColor TFilter::GetColor(const std::string& AName) const {
    return FValues[IndexOf<TAlphaColor>(FRecs, ValueRec(AName, TFilterValueType::Color))].Color;
}

// The default is a single pass at the output size. Filters that need intermediate pictures
// override this, and the number of entries returned decides how often Output draws.
std::vector<TFilterPass> TFilter::Passes(const TSize& AInput) const {
    return {TFilterPass{OutputSize(AInput)}};
}

// ---------------------------------------------------------------------------------------
// Running the passes

namespace {

// Nearest sampling returns one texel unmixed, so any smoothing between pixels is left to the
// shaders.
TObjectPtr<TTexture> Upload(const TBitmap* ABitmap) {
    auto texture = CreateOwned<TTexture>();
    texture->SetMinFilter(TTextureFilter::Nearest);
    texture->SetMagFilter(TTextureFilter::Nearest);
    texture->Assign(ABitmap);
    return texture;
}

} // namespace

// Gives an empty bitmap, never null, when there is nothing to draw: no input, an empty input, or a
// pass without area. Missing shaders and a context that cannot begin a scene are reported by
// exceptions instead.
std::unique_ptr<TBitmap> TFilter::Output() {
    auto result = std::make_unique<TBitmap>();
    if (!FInput || FInput->IsEmpty())
        return result;
    const TSize input{FInput->Width(), FInput->Height()};
    const std::vector<TFilterPass> passes = Passes(input);
    TObjectPtr<TTexture> inputTexture = Upload(FInput);
    TObjectPtr<TTexture> targetTexture;
    // Without a usable target the input stands in for it, so a filter that needs a target still
    // has a texture to read.
    if (NeedsTarget())
        targetTexture = Upload(FTarget && !FTarget->IsEmpty() ? FTarget : FInput);
    // Built on the first run that gets this far and shared by later ones; it is const because
    // nothing in it depends on the filter or the picture size.
    static const TQuad quad;
    TObjectPtr<TTexture> previous;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const TSize size = passes[i].Size;
        // An area of zero is a valid outcome, for example Crop with crossed corners, and must be
        // caught before a texture of that size is created.
        if (size.Width <= 0 || size.Height <= 0)
            return result;
        const bool last = i + 1 == passes.size();
        auto output = CreateOwned<TTexture>();
        output->SetSize(size.Width, size.Height);
        output->SetStyle({TTextureStyle::RenderTarget});
        output->SetMinFilter(TTextureFilter::Nearest);
        output->SetMagFilter(TTextureFilter::Nearest);
        output->Initialize();
        TObjectPtr<TContext3D> context =
            TContextManager::CreateFromTexture(output.get(), TMultisample::None, false);
        // PassValues is given the size of the original input even in later passes; the size of the
        // current pass goes to the material separately, as PassSize.
        auto material = CreateOwned<TFilterMaterial>(
            this, static_cast<int>(i),
            TFilterMaterial::TTextures{inputTexture.get(), previous.get(), targetTexture.get()},
            PassValues(static_cast<int>(i), input), input, size, last);
        if (!context->BeginScene())
            throw EFilterException(ClassName() + ": the context cannot draw");
        // From here BeginScene has succeeded, so EndScene has to run on the failure path too
        // before the exception goes on.
        try {
            // With depth test and blending off, the quad's colour and alpha are written just as
            // the shader gives them, not mixed with the cleared background.
            context->SetContextState(TContextState::csZTestOff);
            context->SetContextState(TContextState::csAlphaBlendOff);
            context->Clear({TClearTarget::Color}, 0, 1, 0);
            context->DrawPrimitives(TPrimitivesKind::Triangles, quad.Vertices, quad.Indices, material.get(),
                                    1);
        } catch (...) {
            context->EndScene();
            throw;
        }
        context->EndScene();
        // Reads back after EndScene, when the drawing is finished, and only for the last pass;
        // results in between stay in textures.
        if (last)
            context->CopyToBitmap(result.get(), TRect::Create(0, 0, size.Width, size.Height));
        // The context draws into this texture, so it is let go before the texture becomes the next
        // pass's input. The assignment then releases the picture of the pass before: pass 2 of a
        // glow sees pass 1's result and the original Input, but no longer pass 0's result.
        context.reset();
        previous = std::move(output);
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// The manager

namespace {

struct TFilterRegistry {
    std::mutex Lock;
    std::vector<TFilterManager::TEntry> Entries;
};

// The registry is built on the first call, so filters can be registered from static initialisers
// in any order.
TFilterRegistry& Registry() {
    static TFilterRegistry registry;
    return registry;
}

} // namespace

// Registering a known name, compared without case, replaces the entry where it stands, spelling
// and category included. Names therefore stay unique and the list keeps its order. AMake can be
// moved inside the loop because the function returns right after.
void TFilterManager::RegisterFilter(const std::string& AName, const std::string& ACategory,
                                    TFilterClass AMake) {
    auto& registry = Registry();
    std::scoped_lock lock(registry.Lock);
    for (TEntry& entry : registry.Entries)
        if (SameText(entry.Name, AName)) {
            entry = {AName, ACategory, std::move(AMake)};
            return;
        }
    registry.Entries.push_back({AName, ACategory, std::move(AMake)});
}

// Afterwards FilterByName gives null for every name until filters are registered again.
void TFilterManager::UnInitialize() {
    auto& registry = Registry();
    std::scoped_lock lock(registry.Lock);
    registry.Entries.clear();
}

const std::vector<TFilterManager::TEntry>& TFilterManager::Filters() {
    return Registry().Entries;
}

// Lists each category once, in the order the entries first mention it.
std::vector<std::string> TFilterManager::FilterCategories() {
    std::vector<std::string> categories;
    for (const TEntry& entry : Filters())
        if (std::find(categories.begin(), categories.end(), entry.Category) == categories.end())
            categories.push_back(entry.Category);
    return categories;
}

std::vector<std::string> TFilterManager::FiltersInCategory(const std::string& ACategory) {
    std::vector<std::string> names;
    for (const TEntry& entry : Filters())
        if (SameText(entry.Category, ACategory))
            names.push_back(entry.Name);
    return names;
}

// Only the lookup holds the lock. The maker is copied out and called after the lock is released,
// since the mutex is not recursive and a maker that used the registry would otherwise block
// itself. An unknown name gives a null pointer, not an exception.
TObjectPtr<TFilter> TFilterManager::FilterByName(const std::string& AName) {
    TFilterClass make;
    {
        auto& registry = Registry();
        std::scoped_lock lock(registry.Lock);
        for (const TEntry& entry : registry.Entries)
            if (SameText(entry.Name, AName))
                make = entry.Make;
    }
    return make ? make() : TObjectPtr<TFilter>();
}

// ---------------------------------------------------------------------------------------
// The kinds

TFilterRec TAffineFilter::FilterAttr() const {
    // Scale starts at 0.05 and not at zero because PassValues divides by it; the reciprocal stays
    // between 0.05 and 20.
    return {"Affine",
            "Turns and scales the picture about a centre",
            {PointValue("Center", "Centre of the turn, in pixels", {0, 0}),
             FloatValue("Rotation", "Angle in degrees, clockwise", 0, -360, 360),
             FloatValue("Scale", "Scale factor", 1, 0.05f, 20)}};
}

// Packs the cosine and sine of the angle and the reciprocal of the scale into one vector. Rotation
// 90 with Scale 2 gives about (0, 1, 0.5).
std::vector<TFilter::TPassValue> TAffineFilter::PassValues(int, const TSize&) const {
    const TPointF centre = GetPoint("Center");
    const double angle = GetFloat("Rotation") * std::numbers::pi / 180.0;
    return {{"Center", K::Float2, {Vec(centre.X, centre.Y)}},
            {"Transform",
             K::Vector,
             {Vec(float(std::cos(angle)), float(std::sin(angle)), 1.0f / GetFloat("Scale"))}}};
}

TFilterRec TPerspectiveFilter::FilterAttr() const {
    return {"Perspective",
            "Maps the picture onto four corners",
            {PointValue("TopLeft", "Where the top left corner goes, in pixels", {0, 0}),
             PointValue("TopRight", "Where the top right corner goes", {100, 0}),
             PointValue("BottomRight", "Where the bottom right corner goes", {100, 100}),
             PointValue("BottomLeft", "Where the bottom left corner goes", {0, 100})}};
}

std::vector<TFilter::TPassValue> TPerspectiveFilter::PassValues(int, const TSize&) const {
    // The projective map of the unit square onto the corners, inverted: it takes an output pixel
    // back to the picture's (u, v).
    const TPointF p[4] = {GetPoint("TopLeft"), GetPoint("TopRight"), GetPoint("BottomRight"),
                          GetPoint("BottomLeft")};
    const double x0 = p[0].X, y0 = p[0].Y, x1 = p[1].X, y1 = p[1].Y, x2 = p[2].X, y2 = p[2].Y, x3 = p[3].X,
                 y3 = p[3].Y;
    // The edges meeting at the bottom right corner, and in sx and sy how far the corners are from
    // a parallelogram. For a parallelogram both sums are zero, so g and h are zero and the map is
    // affine. With the default corners but BottomLeft at (0, 50), sx = 0, sy = 50 and det =
    // -10000, giving g = -0.5 and h = 0.
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    double g = 0, h = 0;
    const double det = dx1 * dy2 - dx2 * dy1;
    // det vanishes when the top right, bottom right and bottom left corners lie on one line; g and
    // h then stay zero rather than being divided by almost nothing.
    if (std::abs(det) > 1e-12) {
        g = (sx * dy2 - dx2 * sy) / det;
        h = (dx1 * sy - sx * dy1) / det;
    }
    // Forward map (columns: u, v, 1).
    const double a = x1 - x0 + g * x1, b = x3 - x0 + h * x3, c = x0;
    const double d = y1 - y0 + g * y1, e = y3 - y0 + h * y3, f = y0;
    // The corners (0, 0), (1, 0), (1, 1) and (0, 1) go to p[0] to p[3] after division by g*u + h*v
    // + 1. In the example with g = -0.5, (1, 1) gives (50, 50, 0.5), which divides to (100, 100),
    // the bottom right corner.
    const double m[3][3] = {{a, b, c}, {d, e, f}, {g, h, 1}};
    const double det3 = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                        m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                        m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inv[3][3] = {};
    // The inverse is the transposed cofactor matrix over the determinant. The default corners give
    // m = diag(100, 100, 1) and so diag(0.01, 0.01, 1), taking pixel (50, 25) to (0.5, 0.25).
    // Corners that collapse onto a line have no inverse, and the matrix is left all zero.
    if (std::abs(det3) > 1e-12) {
        inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det3;
        inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det3;
        inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det3;
        inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det3;
        inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det3;
        inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det3;
        inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det3;
        inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det3;
        inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det3;
    }
    std::vector<TVector3D> rows;
    // Sent row by row with W zero. The products with (x, y, 1) still have to be divided by the
    // third one to give u and v.
    for (const auto& row : inv)
        rows.push_back(Vec(float(row[0]), float(row[1]), float(row[2])));
    return {{"Inverse", K::Vector, rows}};
}

TFilterRec TCropFilter::FilterAttr() const {
    return {"Crop",
            "The rectangle between two corners",
            {PointValue("LeftTop", "Top left corner, in pixels", {0, 0}, 0),
             PointValue("RightBottom", "Bottom right corner, in pixels", {100, 100}, 0)}};
}

// Corners are rounded to whole pixels and then held inside the picture, so the default (0, 0) to
// (100, 100) on an 80 by 60 picture gives 80 by 60. Crossed corners give zero rather than a
// negative size, and Output then returns an empty bitmap.
TSize TCropFilter::OutputSize(const TSize& AInput) const {
    const TPointF lt = GetPoint("LeftTop"), rb = GetPoint("RightBottom");
    const int left = std::clamp(static_cast<int>(std::lround(lt.X)), 0, AInput.Width);
    const int top = std::clamp(static_cast<int>(std::lround(lt.Y)), 0, AInput.Height);
    const int right = std::clamp(static_cast<int>(std::lround(rb.X)), 0, AInput.Width);
    const int bottom = std::clamp(static_cast<int>(std::lround(rb.Y)), 0, AInput.Height);
    return {std::max(right - left, 0), std::max(bottom - top, 0)};
}

// Rounds and clamps the corner exactly as OutputSize does. The two must change together, or the
// origin no longer matches the size that was cut out.
std::vector<TFilter::TPassValue> TCropFilter::PassValues(int, const TSize& AInput) const {
    const TPointF lt = GetPoint("LeftTop");
    const float left = float(std::clamp(static_cast<int>(std::lround(lt.X)), 0, AInput.Width));
    const float top = float(std::clamp(static_cast<int>(std::lround(lt.Y)), 0, AInput.Height));
    return {{"Origin", K::Float2, {Vec(left, top)}}};
}

TFilterRec TGaussianBlurFilter::FilterAttr() const {
    return {"GaussianBlur",
            "Blurs the picture",
            {FloatValue("BlurAmount", "Strength of the blur", 0.5f, 0.01f, 10)}};
}

std::vector<float> TGaussianBlurFilter::Kernel(float ABlurAmount) {
    const double sigma = 2.0 * std::clamp(ABlurAmount, 0.01f, 10.0f);
    // Radius 63 means 64 weights, all that PackKernel has room for. The largest amount, 10, needs
    // a radius of 60, so raising that limit would soon make this cap cut the curve short.
    const int radius = std::min(static_cast<int>(std::ceil(3 * sigma)), 63);
    std::vector<double> weights(static_cast<std::size_t>(radius) + 1);
    double sum = 0;
    for (int i = 0; i <= radius; ++i) {
        weights[static_cast<std::size_t>(i)] = std::exp(-double(i) * i / (2 * sigma * sigma));
        // Weights beside the centre count twice, so that the full kernel sums to 1 after the
        // division and the blur leaves overall brightness alone.
        sum += i == 0 ? weights[0] : 2 * weights[static_cast<std::size_t>(i)];
    }
    std::vector<float> kernel;
    for (const double w : weights)
        kernel.push_back(static_cast<float>(w / sum));
    return kernel;
}

// A Gaussian separates into a horizontal and a vertical blur, so two passes of 2r + 1 samples
// replace one of (2r + 1) squared: at radius 3, 14 instead of 49.
std::vector<TFilterPass> TGaussianBlurFilter::Passes(const TSize& AInput) const {
    return {TFilterPass{AInput}, TFilterPass{AInput}};
}

namespace {

// Weights four to a vector, for a uniform array of 16.
std::vector<TVector3D> PackKernel(const std::vector<float>& AKernel) {
    // The result has 16 vectors whatever the kernel's length, which keeps the declared size of the
    // shader variable constant. Slots without a weight stay zero.
    std::vector<TVector3D> packed(16, Vec(0));
    // Weight i goes to component i % 4 of vector i / 4, so weight 6 lands in Z of vector 1. This
    // counts on X, Y, Z and W lying one after another in memory.
    for (std::size_t i = 0; i < AKernel.size() && i < 64; ++i)
        (&packed[i / 4].X)[i % 4] = AKernel[i];
    return packed;
}

} // namespace

// Radius is one less than the number of weights, because the centre is among them. Pass 0 blurs
// along x and pass 1 along y.
std::vector<TFilter::TPassValue> TGaussianBlurFilter::PassValues(int APass, const TSize&) const {
    const std::vector<float> kernel = Kernel(GetFloat("BlurAmount"));
    return {{"Kernel", K::Vector, PackKernel(kernel)},
            {"Radius", K::Float, {Vec(float(kernel.size() - 1))}},
            {"Direction", K::Float2, {APass == 0 ? Vec(1, 0) : Vec(0, 1)}}};
}

TFilterRec TGlowFilter::FilterAttr() const {
    return {"Glow",
            "A coloured halo around the shape",
            {ColorValue("Color", "Colour of the halo", 0xFFFFD700),
             FloatValue("Amount", "Strength", 0.5f, 0, 1)}};
}

// All three passes have the input's size; the last one can read both the original Input and the
// result of the second pass as Previous.
std::vector<TFilterPass> TGlowFilter::Passes(const TSize& AInput) const {
    return {TFilterPass{AInput}, TFilterPass{AInput}, TFilterPass{AInput}};
}

// Each pass gets the same values apart from Direction, which is horizontal in pass 0 and vertical
// after it. Amount 0.7 gives sigma 1.4, radius 5 and six weights. Inner tells the shader which
// kind of halo is wanted.
std::vector<TFilter::TPassValue> TGlowFilter::PassValues(int APass, const TSize&) const {
    // The halo's blur is fixed: a kernel of amount 0.7.
    const std::vector<float> kernel = Kernel(0.7f);
    return {{"Kernel", K::Vector, PackKernel(kernel)},
            {"Radius", K::Float, {Vec(float(kernel.size() - 1))}},
            {"Direction", K::Float2, {APass == 0 ? Vec(1, 0) : Vec(0, 1)}},
            {"Color", K::Vector, {ColorVec(GetColor("Color"))}},
            {"Amount", K::Float, {Vec(GetFloat("Amount"))}},
            {"Inner", K::Float, {Vec(Inner() ? 1.0f : 0.0f)}}};
}

TFilterRec TInnerGlowFilter::FilterAttr() const {
    return {"InnerGlow",
            "A coloured halo inside the shape",
            {ColorValue("Color", "Colour of the halo", 0xFFFFD700),
             FloatValue("Amount", "Strength", 0.5f, 0, 1)}};
}

TFilterRec TReflectionFilter::FilterAttr() const {
    return {"Reflection",
            "The picture above its fading mirror image",
            {FloatValue("Length", "Part of the height mirrored", 0.5f, 0, 1),
             FloatValue("Opacity", "Opacity where the mirror image starts", 0.5f, 0, 1),
             FloatValue("Offset", "Gap between picture and mirror image, in pixels", 0, 0, 1000)}};
}

// The height is the picture, the gap and the mirrored rows, each a whole number of pixels. A
// height of 200 with Length 0.25 and Offset 10 gives 200 + 10 + 50 = 260.
TSize TReflectionFilter::OutputSize(const TSize& AInput) const {
    const int mirrored = static_cast<int>(std::lround(GetFloat("Length") * float(AInput.Height)));
    return {AInput.Width, AInput.Height + static_cast<int>(std::lround(GetFloat("Offset"))) + mirrored};
}

std::vector<TFilter::TPassValue> TReflectionFilter::PassValues(int, const TSize& AInput) const {
    // Must round as OutputSize does, so that the mirrored rows the shader works with fill exactly
    // the space set aside for them.
    const float mirrored = float(std::lround(GetFloat("Length") * float(AInput.Height)));
    return {{"Reflection",
             K::Vector,
             {Vec(float(std::lround(GetFloat("Offset"))), mirrored, GetFloat("Opacity"))}}};
}

TFilterRec TSwipeFilter::FilterAttr() const {
    return {"Swipe",
            "An edge sweeping the target over the picture",
            {FloatValue("Progress", "How far the edge went, in percent", 0, 0, 100),
             PointValue("CornerPoint", "Where the edge starts, in pixels", {0, 0}),
             PointValue("DeepPoint", "Where the edge ends, in pixels", {100, 100})}};
}

// Both points share one vector, the start in X and Y and the end in Z and W. Progress is turned
// from percent into a fraction: 25 becomes 0.25.
std::vector<TFilter::TPassValue> TSwipeFilter::PassValues(int, const TSize&) const {
    const TPointF start = GetPoint("CornerPoint"), end = GetPoint("DeepPoint");
    return {{"Swipe", K::Vector, {Vec(start.X, start.Y, end.X, end.Y)}},
            {"Progress", K::Float, {Vec(GetFloat("Progress") / 100.0f)}}};
}

namespace {
std::mutex GFilterContextLock;
TSize GFilterContextSize;
} // namespace

// Only records the size for ContextSize to return; Output makes its contexts from the pass
// textures and does not consult it. The lock covers both numbers, so a reader never gets the width
// of one call with the height of another.
void TFilterManager::ResetContext(int AWidth, int AHeight) {
    std::lock_guard lock(GFilterContextLock);
    GFilterContextSize = {AWidth, AHeight};
}

TSize TFilterManager::ContextSize() {
    std::lock_guard lock(GFilterContextLock);
    return GFilterContextSize;
}

} // namespace Platform
