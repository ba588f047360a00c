/*
 * Blurs a picture on a screen pass, either in one radial step with tone mapping or as a separable
 * blur split into horizontal and vertical steps. The pass hands the iteration number to its
 * material source before each drawing; the material reads it back to choose the direction, the
 * shader and the input texture. Settings live in the material, so the getters and setters of
 * source and pass forward to it and fall back to defaults while there is none. In ping-pong mode
 * odd iterations read the picture the step before them produced.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h"

#include <algorithm>

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TBlurMaterial, "Vantrel.Controller.Passes.CustomBlur") {}
PLATFORM_IMPLEMENT_CLASS(TBlurMaterialSource, "Vantrel.Controller.Passes.CustomBlur") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassBlur, "Vantrel.Controller.Passes.CustomBlur") {}

namespace {

// The uniforms carry a leading underscore that the C++ side leaves out: _Radius is registered and
// set as "Radius". Renaming one means changing the shader text, the variable list and DoApply
// together.
constexpr const char* RADIAL_HEADER = R"(#version 430
uniform sampler2D _Input;
uniform vec2 _Radius;
uniform float _Exposure;
in vec4 v_Position;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)";

constexpr const char* SEPARABLE_HEADER = R"(#version 430
uniform sampler2D _Input;
uniform float _Width;
in vec4 v_Position;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)";

// toneMap scales by the exposure, bends the result into 0 to 1 with filmicFit and gamma-encodes
// it. With exposure 1, an input of 1.0 gives 2.54 / 3.16, about 0.80, and about 0.91 after
// encoding; black stays black.
constexpr const char* TONE_MAP = R"(
const float GAMMA = 2.2;
vec3 linearFromSRGB(vec3 c) { return pow(c, vec3(GAMMA)); }
vec3 gammaEncode(vec3 c) { return pow(c, vec3(1.0 / GAMMA)); }
vec3 filmicFit(vec3 c) {
  return clamp((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14), 0.0, 1.0);
}
vec3 filmicFitMatrix(vec3 c) {
  const mat3 inputMatrix = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, 0.83777);
  const mat3 outputMatrix = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, -0.00605, 1.07602);
  c = inputMatrix * c;
  vec3 a = c * (c + 0.0245786) - 0.000090537;
  vec3 b = c * (0.983729 * c + 0.4329510) + 0.238081;
  return clamp(outputMatrix * (a / b), 0.0, 1.0);
}
vec3 toneMap(vec3 c, float exposure) {
  return gammaEncode(filmicFit(c * exposure));
}
)";

// 32 directions, 8 steps each, plus the centre: 257 samples, divided by 8 x 32 - 15.
constexpr const char* RADIAL_MAIN = R"(
void main() {
  vec2 uv = TEX0.xy;
  vec4 colour = tex2D(_Input, uv);
  for (int d = 0; d < 32; ++d) {
    float angle = float(d) * (6.28318530718 / 32.0);
    vec2 direction = vec2(cos(angle), sin(angle));
    for (int i = 1; i <= 8; ++i)
      colour += tex2D(_Input, uv + direction * _Radius * (float(i) / 8.0));
  }
  colour /= 8.0 * 32.0 - 15.0;
  colour.rgb = toneMap(colour.rgb, _Exposure);
  o_FragColor = colour;
}
)";

// Taps at -8 .. +10; +1 carries the outermost weight and +2 .. +10 repeat the centre outwards.
constexpr const char* FAST_KERNEL = R"(
const float FAST_WEIGHTS[19] = float[](
  0.03887254, 0.043173481, 0.04736194, 0.051319249, 0.05492492, 0.058062654, 0.060626529, 0.062526897,
  0.063695587,
  0.03887254, 0.063695587, 0.062526897, 0.060626529, 0.058062654, 0.05492492, 0.051319249, 0.04736194,
  0.043173481, 0.03887254);
vec4 fastBlur(vec2 uv, vec2 direction) {
  vec4 sum = vec4(0.0);
  for (int k = -8; k <= 10; ++k)
    sum += tex2D(_Input, clamp(uv + direction * (float(k) / _Width), 0.0, 1.0)) * FAST_WEIGHTS[k + 8];
  return sum;
}
)";

// KERNEL_SIZE / 2 is an integer division, so gaussBlur takes 35 taps from -17 to 17. Dividing by
// the summed weights keeps the brightness: a picture of one colour comes out unchanged, and the
// constant factor in gauss cancels out.
constexpr const char* GAUSS_KERNEL = R"(
#define KERNEL_SIZE 35
const float SIGMA = 7.0;
const float PI = 3.14159265;
float gauss(float x) {
  return 1.0 / (2.0 * PI * SIGMA * SIGMA) * exp(-(x * x) / (2.0 * SIGMA * SIGMA));
}
vec4 gaussBlur(vec2 uv, vec2 direction) {
  vec2 texel = vec2(1.0 / _Width);
  vec4 sum = vec4(0.0);
  float total = 0.0;
  for (int k = -(KERNEL_SIZE / 2); k <= KERNEL_SIZE / 2; ++k) {
    float weight = gauss(float(k)) + gauss(float(k) + 1.0);
    sum += tex2D(_Input, uv + float(k) * texel * direction) * weight;
    total += weight;
  }
  return sum / total;
}
vec4 gaussBlurLinear(vec2 uv, vec2 direction) {
  vec2 texel = vec2(1.0 / _Width);
  vec4 sum = vec4(0.0);
  float total = 0.0;
  for (int k = -(KERNEL_SIZE / 2); k <= KERNEL_SIZE / 2; k += 2) {
    float a = gauss(float(k)), b = gauss(float(k) + 1.0);
    float offset = float(k) + b / (a + b);
    sum += tex2D(_Input, uv + offset * texel * direction) * (a + b);
    total += a + b;
  }
  return sum / total;
}
)";

// The order is fixed by GLSL: the #version line has to come first, and functions must be declared
// before the main that calls them.
std::string SeparableShader(const char* AKernel, const char* AMain) {
    return std::string(SEPARABLE_HEADER) + PASS_LOOKUP_FUNCTIONS + AKernel + AMain;
}

// Both names have to match what DoApply sets and, with the underscore, what SEPARABLE_HEADER
// declares.
std::vector<TContextShaderVariable> SeparableVariables() {
    return {PassTextureVariable("Input", 0),
            TContextShaderVariable::Create("Width", TContextShaderVariableKind::Float, 1, 1)};
}

// Tells the types that need a horizontal and a vertical step from the radial one, which finishes
// in a single step. Both the iteration count and the uniform DoApply sends depend on it.
bool Separable(TPassBlurType AType) {
    return AType == TPassBlurType::FastBlur || AType == TPassBlurType::GaussianBlur;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Material

TBlurMaterial::~TBlurMaterial() {
    FInputTexture = nullptr;
    // Has to list every shader that DoInitialize registers; one added there needs a place here
    // too.
    ReleasePassShaders({FVertexShader, FPixelShader, FFastBlurH, FFastBlurV, FGaussBlurH, FGaussBlurV});
}

void TBlurMaterial::DoInitialize() {
    // Taken once and passed along with all six name patterns, so the shaders of one material share
    // the same number.
    FIdentity = NextPassMaterialIdentity();
    constexpr auto pixel = TContextShaderKind::PixelShader;
    FVertexShader = RegisterPassVertexShader("CustomBlur-%d.fvs", FIdentity, PASS_SCREEN_VERTEX_SHADER);
    FPixelShader = RegisterPassShader(
        "CustomRadialBlurH-%d.fps", FIdentity, pixel,
        std::string(RADIAL_HEADER) + PASS_LOOKUP_FUNCTIONS + TONE_MAP + RADIAL_MAIN,
        {PassTextureVariable("Input", 0),
         TContextShaderVariable::Create("Radius", TContextShaderVariableKind::Float2, 1, 1),
         TContextShaderVariable::Create("Exposure", TContextShaderVariableKind::Float, 2, 1)});
    // The two shaders of a pair run the same kernel and differ only in the direction vector: (1,
    // 0) samples along the width, (0, 1) along the height.
    FFastBlurH = RegisterPassShader(
        "CustomFastBlurH-%d.fps", FIdentity, pixel,
        SeparableShader(FAST_KERNEL, "void main() { o_FragColor = fastBlur(TEX0.xy, vec2(1.0, 0.0)); }\n"),
        SeparableVariables());
    FFastBlurV = RegisterPassShader(
        "CustomFastBlurV-%d.fps", FIdentity, pixel,
        SeparableShader(FAST_KERNEL, "void main() { o_FragColor = fastBlur(TEX0.xy, vec2(0.0, 1.0)); }\n"),
        SeparableVariables());
    FGaussBlurH = RegisterPassShader(
        "CustomGaussBlurH-%d.fps", FIdentity, pixel,
        SeparableShader(GAUSS_KERNEL, "void main() { o_FragColor = gaussBlur(TEX0.xy, vec2(1.0, 0.0)); }\n"),
        SeparableVariables());
    FGaussBlurV = RegisterPassShader(
        "CustomGaussBlurV-%d.fps", FIdentity, pixel,
        SeparableShader(GAUSS_KERNEL, "void main() { o_FragColor = gaussBlur(TEX0.xy, vec2(0.0, 1.0)); }\n"),
        SeparableVariables());
}

void TBlurMaterial::SetBlurAmount(float AValue) {
    // Values outside the range are pulled to its ends: 20 becomes 15 and -1 becomes 0. Zero is
    // allowed, which is why DoApply tests for it before dividing.
    FBlurAmount = std::clamp(AValue, 0.0f, 15.0f);
}

void TBlurMaterial::SetInputTexture(TTexture* AValue) {
    if (FInputTexture != AValue)
        FInputTexture = AValue;
    // Marks the texture as given from outside. Were the flag left set, GetInputTexture would
    // replace the texture with the context's current picture at the next drawing. DoChange follows
    // even when the pointer is the same.
    FInputIsCurrent = false;
    DoChange();
}

// Looks for the input in a fixed order: the output of the source's input pass, then a texture
// given through SetInputTexture, then the context's current picture. The result can be null, for
// example without a source and with no texture set.
TTexture* TBlurMaterial::GetInputTexture(TContext3D* AContext) {
    if (FSource && FSource->InputPass()) {
        FInputTexture = FSource->InputPass()->GetOutputTexture();
        FInputIsCurrent = false;
    } else if (FSource && (!FInputTexture || FInputIsCurrent)) {
        // The picture drawn before the pass is taken anew each time: the renderer that holds it
        // makes it again whenever the viewport's size or scale changes, and a kept one is freed.
        if (auto* context = dynamic_cast<TVantrelContext*>(AContext)) {
            FInputTexture = context->GetCurrentTexture();
            // Remembers where the texture came from, so the next call fetches it again and does
            // not take it for one set by a caller.
            FInputIsCurrent = true;
        }
    }
    return FInputTexture;
}

// In ping-pong mode the iteration decides and BlurMode is ignored: iterations 0, 1, 2, 3 draw
// horizontal, vertical, horizontal, vertical. BlurMode counts only with ping-pong off or when the
// source does not belong to a blur pass.
bool TBlurMaterial::DrawsVertically() const {
    const auto* source = dynamic_cast<const TBlurMaterialSource*>(FSource);
    const auto* pass = source ? dynamic_cast<const TVantrelRenderPassBlur*>(source->OwnerPass()) : nullptr;
    if (pass && pass->PingPongMode())
        return source->Iteration() % 2 == 1;
    return FBlurMode == TPassBlurMode::Vertical;
}

TContextShader* TBlurMaterial::ChosenPixelShader() const {
    switch (FBlurType) {
    case TPassBlurType::FastBlur:
        return FastShader(DrawsVertically());
    case TPassBlurType::GaussianBlur:
        return GaussShader(DrawsVertically());
    case TPassBlurType::RadialBlur:
        break;
    }
    // Reached by the radial type, whose single shader needs no direction.
    return FPixelShader;
}

// Binds the shaders, finds the input and sends the uniforms the chosen shader reads: Width for the
// separable types, Radius for the radial one. The size of the input enters both, so it must be
// known before they are computed.
void TBlurMaterial::DoApply(TContext3D* AContext) {
    AContext->SetShaders(FVertexShader, ChosenPixelShader());
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    const auto* source = dynamic_cast<const TBlurMaterialSource*>(FSource);
    TVantrelRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    ApplyPassMatrix(context, FSource);

    // The vertical step of a ping-pong pair reads the horizontal result the pass set as input;
    // re-reading an input pass there would drop the horizontal step.
    const auto* blur = dynamic_cast<const TVantrelRenderPassBlur*>(pass);
    // Iteration 0 goes through GetInputTexture, iteration 1 keeps FInputTexture. If no texture has
    // been fed yet, the second step falls back to the normal lookup too.
    const bool secondStep = Separable(FBlurType) && blur && blur->PingPongMode() && source &&
                            source->Iteration() % 2 == 1 && FInputTexture;
    TTexture* input = secondStep ? FInputTexture : GetInputTexture(AContext);
    // At design time a missing input is tolerated, so the code below has to keep checking for
    // null.
    if (!input && !TVantrelContext::IsDesignTime())
        throw Exception("blur pass - input texture empty");
    AContext->SetShaderVariable("Input", input);
    AContext->SetShaderVariable("Exposure", std::vector<TVector3D>{TVector3D::Create(FExposure, 0, 0, 0)});

    if (Separable(FBlurType)) {
        // Each tap steps BlurAmount texels along the direction the shader samples.
        const bool vertical = DrawsVertically();
        // The shader moves tap k by k / Width in texture coordinates. An input 1920 wide with
        // BlurAmount 4 gives 480, so tap 3 lies 3 / 480 = 0.00625 away, which is 12 texels. The
        // preset stays when there is no input or the amount is 0, which keeps the division off
        // zero.
        float size = 32.0f;
        if (input && FBlurAmount > 0)
            size = float(vertical ? input->Height() : input->Width()) / FBlurAmount;
        FLastWidth = size;
        AContext->SetShaderVariable("Width", std::vector<TVector3D>{TVector3D::Create(size, 0, 0, 0)});
    } else {
        // The outermost of the eight steps lies BlurAmount x 4 texels from the centre. Amount 5 on
        // a 1000 x 500 input gives b = 20 and a radius of (0.02, 0.04), which is 20 texels along
        // either axis. Dividing by each side separately keeps the blur round on a picture that is
        // not square.
        const float b = FBlurAmount * 4.0f;
        TPointF radius{0, 0};
        if (input && FBlurAmount > 0 && input->Width() > 0 && input->Height() > 0)
            radius = {b / float(input->Width()), b / float(input->Height())};
        else if (AContext->Width() > 0 && AContext->Height() > 0)
            radius = {b / float(AContext->Width()), b / float(AContext->Height())};
        FLastRadius = radius;
        AContext->SetShaderVariable("Radius",
                                    std::vector<TVector3D>{TVector3D::Create(radius.X, radius.Y, 0, 0)});
    }
}

// ---------------------------------------------------------------------------------------
// Source

TBlurMaterialSource::TBlurMaterialSource(TVantrelRenderPassController* AOwnerPass)
    : TVantrelRenderPassMaterialSource(AOwnerPass) {
    // After a context reset the input pass's output is handed to the material again. The handler
    // captures this, so the subscription must not outlive the source.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](const TObject*, const TMessageBase&) { DoPassesChanged(this); });
}

TBlurMaterialSource::~TBlurMaterialSource() {
    // A negative id means there is no subscription to end.
    if (FContextResetOvrId >= 0)
        TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
}

TObjectPtr<TMaterial> TBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TBlurMaterial>(this);
}

TBlurMaterial* TBlurMaterialSource::BlurMaterial() const {
    // Yields nullptr both when there is no material and when it is of another class, so callers
    // have to test the result.
    return dynamic_cast<TBlurMaterial*>(Material());
}

void TBlurMaterialSource::DoPassesChanged(TObject*) {
    TBlurMaterial* material = BlurMaterial();
    // Without an input pass nothing is pushed; the material then finds its picture itself while
    // drawing.
    if (material && FInputPass)
        material->SetInputTexture(FInputPass->GetOutputTexture());
}

TPassBlurType TBlurMaterialSource::BlurType() const {
    TBlurMaterial* material = BlurMaterial();
    return material ? material->BlurType() : TPassBlurType::RadialBlur;
}

void TBlurMaterialSource::SetBlurType(TPassBlurType AValue) {
    // Changes the material only. The pass's own SetBlurType also adjusts the number of iterations,
    // so prefer that one when a pass is at hand.
    if (TBlurMaterial* material = BlurMaterial())
        material->SetBlurType(AValue);
}

float TBlurMaterialSource::Exposure() const {
    TBlurMaterial* material = BlurMaterial();
    return material ? material->Exposure() : 1.0f;
}

void TBlurMaterialSource::SetExposure(float AValue) {
    if (TBlurMaterial* material = BlurMaterial())
        material->SetExposure(AValue);
}

// ---------------------------------------------------------------------------------------
// Pass

TVantrelRenderPassBlur::TVantrelRenderPassBlur(TComponent* AOwner, const std::string& AId)
    : TVantrelRenderPassPingPong(AOwner, AId) {
    // One iteration suits the radial blur, the type reported as long as there is no material;
    // SetBlurType raises it for the separable types.
    FIterations = 1;
    FPingPongMode = true;
}

TVantrelRenderPassBlur::~TVantrelRenderPassBlur() {
    FreeOwnSource(FShader);
}

void TVantrelRenderPassBlur::AfterConstruction() {
    TVantrelRenderPassPingPong::AfterConstruction();
    // Set again after the inherited call, so the mode is on at this point whatever the base class
    // did.
    FPingPongMode = true;
}

void TVantrelRenderPassBlur::CreateMaterialSource() {
    // A source that already exists is kept along with its settings, so repeated calls do no harm.
    if (!FShader)
        FShader = UnstoredSource(NewMaterialSource());
}

TBlurMaterialSource* TVantrelRenderPassBlur::NewMaterialSource() {
    return Create<TBlurMaterialSource>(this);
}

TBlurMaterial* TVantrelRenderPassBlur::BlurMaterial() const {
    TBlurMaterialSource* source = BlurSource();
    return source ? source->BlurMaterial() : nullptr;
}

TPassBlurType TVantrelRenderPassBlur::BlurType() const {
    TBlurMaterial* material = BlurMaterial();
    return material ? material->BlurType() : TPassBlurType::RadialBlur;
}

void TVantrelRenderPassBlur::SetBlurType(TPassBlurType AValue) {
    if (TBlurMaterial* material = BlurMaterial())
        material->SetBlurType(AValue);
    // A separable blur needs one horizontal and one vertical step, hence 2. This overwrites an
    // earlier SetIterations, so set the type first and the count afterwards.
    FIterations = Separable(AValue) ? 2 : 1;
}

TPassBlurMode TVantrelRenderPassBlur::BlurMode() const {
    TBlurMaterial* material = BlurMaterial();
    return material ? material->BlurMode() : TPassBlurMode::Horizontal;
}

void TVantrelRenderPassBlur::SetBlurMode(TPassBlurMode AValue) {
    if (TBlurMaterial* material = BlurMaterial())
        material->SetBlurMode(AValue);
}

float TVantrelRenderPassBlur::BlurAmount() const {
    TBlurMaterial* material = BlurMaterial();
    return material ? material->BlurAmount() : 0.0f;
}

void TVantrelRenderPassBlur::SetBlurAmount(float AValue) {
    if (TBlurMaterial* material = BlurMaterial())
        material->SetBlurAmount(AValue);
}

float TVantrelRenderPassBlur::Exposure() const {
    TBlurMaterialSource* source = BlurSource();
    return source ? source->Exposure() : 1.0f;
}

void TVantrelRenderPassBlur::SetExposure(float AValue) {
    if (TBlurMaterialSource* source = BlurSource())
        source->SetExposure(AValue);
}

void TVantrelRenderPassBlur::SetIterations(std::int32_t AValue) {
    // The radial blur is held at 1 whatever is asked for, and so is a pass without a material,
    // because BlurType then answers RadialBlur. For a separable type an even count gives each
    // horizontal step its vertical partner: 4 runs two full pairs.
    FIterations = BlurType() == TPassBlurType::RadialBlur ? 1 : AValue;
}

TTexture* TVantrelRenderPassBlur::GetFinalOutputTexture() {
    // With ping-pong on, the base class decides which picture is the final one; otherwise it is
    // simply the pass's own output.
    return FPingPongMode ? TVantrelRenderPassPingPong::GetFinalOutputTexture() : GetOutputTexture();
}

void TVantrelRenderPassBlur::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    TVantrelContext* context = BeginScreenIteration(AIteration, APass);
    if (!context)
        return;
    context->SetMemoryBarrierBits(ALL_BARRIER_BITS);
    if (TBlurMaterialSource* source = BlurSource())
        source->SetIteration(AIteration);
    // Without ping-pong no result is fed back, so the material looks up its own input and BlurMode
    // gives the direction.
    if (!FPingPongMode) {
        FTargets.Attach(this, 0, 1);
        return;
    }
    // A separable blur's second step reads the first's picture.
    FeedIteration(context, BlurMaterial(), AIteration, FIterations < 1 ? 1 : FIterations,
                  AIteration % 2 == 1);
}

} // namespace Vantrel
