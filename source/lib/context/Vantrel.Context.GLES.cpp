/*
 * Turns the engine's state, clear, blend and copy requests into OpenGL calls on whatever context
 * is current. State changes mostly go through the CurrentState() tracker, and where the code calls
 * the driver directly on tracked stencil state it tells the tracker to forget what it knew. Many
 * methods first ask IsContextAvailable and quietly do nothing without a context. Those that check
 * errors first clear stale ones, so that an error found afterwards belongs to the call itself; it
 * is then raised or, for global blending and copies to memory, logged. Blend settings are also
 * mirrored in FBlendingBuffers, and copies bind the default frame buffer around the transfer and
 * release it on failure too.
 */
#include "lib/context/Vantrel.Context.GLES.h"

#include "lib/context/Vantrel.Context.GLES.Internal.h"
#include "lib/context/Vantrel.Context.Types.OpenGL.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

namespace Vantrel {

using namespace Platform;
using Platform::Gl::CurrentState;
using namespace GLESDetail;

PLATFORM_IMPLEMENT_CLASS(TVantrelContextOpenGLES, "Vantrel.Context.GLES") {}

namespace {

// Colour and alpha have their own equations, so a setting can, for instance, add colours while
// taking the maximum of the alphas.
Gl::TGlBlendEquation EquationOf(const TBlendSetting& ASetting) {
    return {TBlendEquationFuncHelper::ToValue(ASetting.Func),
            TBlendEquationFuncHelper::ToValue(ASetting.AlphaFunc)};
}

// The four values are positional: source and destination factor for colour, then the same pair for
// alpha. Swapping any two compiles without complaint and blends wrongly.
Gl::TGlBlendFunc FuncOf(const TBlendSetting& ASetting) {
    return {
        TBlendFactorHelper::ToValue(ASetting.ColorSource), TBlendFactorHelper::ToValue(ASetting.ColorDest),
        TBlendFactorHelper::ToValue(ASetting.AlphaSource), TBlendFactorHelper::ToValue(ASetting.AlphaDest)};
}

// GL_LEQUAL lets a fragment at exactly the stored depth pass, so geometry drawn a second time at
// the same depth still shows. Turning the test off leaves the comparison as it was, since it has
// no effect until the test is on again, and that path sets it anew.
void SetDepthTest(bool AOn) {
    CurrentState().SetEnabled(GL_DEPTH_TEST, AOn);
    if (AOn)
        CurrentState().DepthFunc(GL_LEQUAL);
}

// Alpha is switched together with red, green and blue; there is no way here to mask one channel
// alone.
void SetColorWrite(bool AOn) {
    CurrentState().ColorMask({AOn, AOn, AOn, AOn});
}

// ABackFaces names the faces that are thrown away, not those kept. Clockwise triangles count as
// front faces, the reverse of GL's default, so the winding has to be set along with the culled
// side. csFrontFace passes true and so leaves only clockwise triangles visible.
void SetCulling(bool ABackFaces) {
    auto& state = CurrentState();
    state.FrontFace(GL_CW);
    state.CullFace(ABackFaces ? GL_BACK : GL_FRONT);
    state.Enable(GL_CULL_FACE);
}
} // namespace

// ---------------------------------------------------------------------------------------
// Construction

TVantrelContextOpenGLES::TVantrelContextOpenGLES(TTexture* ATexture, TMultisample AMultisample,
                                                 bool ADepthStencil)
    : TVantrelContext(ATexture, AMultisample, ADepthStencil) {
    // The very first context comes before the shared GL context: nothing is current to enable on.
    if (GlCurrent()) {
        CurrentState().Enable(GL_TEXTURE_3D);
        CurrentState().Enable(GL_TEXTURE_CUBE_MAP);
    }
    // DoSetPointSprites hands this to the driver as the sprite's coordinate origin, so it must be
    // set before sprites are first enabled. With the upper left origin, the t coordinate grows
    // downwards across the sprite.
    FPointOrigin = GL_UPPER_LEFT;
}

TVantrelContextOpenGLES::TVantrelContextOpenGLES(TWindowHandle AParent, int AWidth, int AHeight,
                                                 TMultisample AMultisample, bool ADepthStencil)
    : TVantrelContext(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {
    // This constructor touches no GL state at all, so it needs no current context; it only
    // prepares the value used later for point sprites.
    FPointOrigin = GL_UPPER_LEFT;
}

// ---------------------------------------------------------------------------------------
// Value tables

std::uint32_t TVantrelContextOpenGLES::StencilOpValue(TStencilOp AValue) {
    // Increase and Decrease map to the clamping operations: in an 8-bit stencil buffer, 255
    // increased stays 255 and 0 decreased stays 0. The wrapping kinds exist only in
    // StencilOpExValue. Any value without a case of its own becomes GL_INVERT.
    switch (AValue) {
    case TStencilOp::Keep:
        return GL_KEEP;
    case TStencilOp::Zero:
        return GL_ZERO;
    case TStencilOp::Replace:
        return GL_REPLACE;
    case TStencilOp::Increase:
        return GL_INCR;
    case TStencilOp::Decrease:
        return GL_DECR;
    default:
        return GL_INVERT;
    }
}

std::uint32_t TVantrelContextOpenGLES::StencilOpExValue(TStencilOpEx AValue) {
    // Unlike StencilOpValue, the fallback here is GL_KEEP, so an unlisted value leaves the stencil
    // buffer alone. The wrapping kinds go round at the ends: in 8 bits, 255 increased gives 0 and
    // 0 decreased gives 255.
    switch (AValue) {
    case TStencilOpEx::Zero:
        return GL_ZERO;
    case TStencilOpEx::Replace:
        return GL_REPLACE;
    case TStencilOpEx::Increase:
        return GL_INCR;
    case TStencilOpEx::Decrease:
        return GL_DECR;
    case TStencilOpEx::Invert:
        return GL_INVERT;
    case TStencilOpEx::IncreaseWrap:
        return GL_INCR_WRAP;
    case TStencilOpEx::DecreaseWrap:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

std::uint32_t TVantrelContextOpenGLES::StencilFuncValue(TStencilFunc AValue) {
    // An unlisted value falls back to GL_ALWAYS, which lets every fragment through the stencil
    // test instead of hiding the drawing.
    switch (AValue) {
    case TStencilFunc::Never:
        return GL_NEVER;
    case TStencilFunc::Less:
        return GL_LESS;
    case TStencilFunc::Lequal:
        return GL_LEQUAL;
    case TStencilFunc::Greater:
        return GL_GREATER;
    case TStencilFunc::Gequal:
        return GL_GEQUAL;
    case TStencilFunc::Equal:
        return GL_EQUAL;
    case TStencilFunc::NotEqual:
        return GL_NOTEQUAL;
    default:
        return GL_ALWAYS;
    }
}

// ---------------------------------------------------------------------------------------
// Context states

void TVantrelContextOpenGLES::DoSetContextState(TContextState AState) {
    // While FMultipleSetContextState is above zero, single changes are dropped, not queued.
    // DoSetContextStates does not look at the counter, so a whole set still gets through during
    // that time.
    if (FMultipleSetContextState > 0 || !IsContextAvailable())
        return;
    auto& state = CurrentState();
    switch (AState) {
    case TContextState::csZTestOn:
        SetDepthTest(true);
        break;
    case TContextState::csZTestOff:
        SetDepthTest(false);
        break;
    case TContextState::csZWriteOn:
        state.DepthMask(true);
        break;
    case TContextState::csZWriteOff:
        state.DepthMask(false);
        break;
    case TContextState::csAlphaBlendOn:
        state.SetBlendEnabled(true);
        break;
    case TContextState::csAlphaBlendOff:
        state.SetBlendEnabled(false);
        break;
    case TContextState::csStencilOn:
        state.Enable(GL_STENCIL_TEST);
        break;
    case TContextState::csStencilOff:
        state.Disable(GL_STENCIL_TEST);
        break;
    case TContextState::csColorWriteOn:
        SetColorWrite(true);
        break;
    case TContextState::csColorWriteOff:
        SetColorWrite(false);
        break;
    case TContextState::csScissorOn:
        state.Enable(GL_SCISSOR_TEST);
        break;
    case TContextState::csScissorOff:
        state.Disable(GL_SCISSOR_TEST);
        break;
    case TContextState::csFrontFace:
        SetCulling(true);
        break;
    case TContextState::csBackFace:
        SetCulling(false);
        break;
    case TContextState::csAllFace:
        // With culling disabled both windings are drawn. The culled side and the front-face
        // winding keep their last values, which is harmless because SetCulling writes both again
        // before enabling.
        state.Disable(GL_CULL_FACE);
        break;
    default:
        break;
    }
}

void TVantrelContextOpenGLES::DoSetContextStates(const TContextStates& AStates) {
    if (!IsContextAvailable())
        return;
    using S = TContextState;
    // The tracker is fetched once, and each group below is independent of the others. A set
    // holding only csZTestOn, for example, changes the depth test and nothing else.
    auto& state = CurrentState();
    // Of each pair, the "off" member wins; a pair with neither member stays as it is.
    if (AStates.Contains(S::csZWriteOff))
        state.DepthMask(false);
    else if (AStates.Contains(S::csZWriteOn))
        state.DepthMask(true);
    if (AStates.Contains(S::csZTestOff))
        SetDepthTest(false);
    else if (AStates.Contains(S::csZTestOn))
        SetDepthTest(true);
    if (AStates.Contains(S::csAlphaBlendOff))
        state.SetBlendEnabled(false);
    else if (AStates.Contains(S::csAlphaBlendOn))
        state.SetBlendEnabled(true);
    if (AStates.Contains(S::csStencilOff))
        state.Disable(GL_STENCIL_TEST);
    else if (AStates.Contains(S::csStencilOn))
        state.Enable(GL_STENCIL_TEST);
    if (AStates.Contains(S::csColorWriteOff))
        SetColorWrite(false);
    else if (AStates.Contains(S::csColorWriteOn))
        SetColorWrite(true);
    if (AStates.Contains(S::csScissorOff))
        state.Disable(GL_SCISSOR_TEST);
    else if (AStates.Contains(S::csScissorOn))
        state.Enable(GL_SCISSOR_TEST);
    // These three are not an on/off pair: csFrontFace wins over csBackFace, and either wins over
    // csAllFace. A set with both csFrontFace and csBackFace calls SetCulling(true) and so culls
    // back faces.
    if (AStates.Contains(S::csFrontFace) || AStates.Contains(S::csBackFace))
        SetCulling(AStates.Contains(S::csFrontFace));
    else if (AStates.Contains(S::csAllFace))
        state.Disable(GL_CULL_FACE);
}

// ---------------------------------------------------------------------------------------
// Stencil

void TVantrelContextOpenGLES::DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
    if (!IsContextAvailable())
        return;
    // GL keeps an error until someone reads it. Without this step an error left by earlier drawing
    // would be raised below as if DoSetStencilOp had caused it.
    ClearStaleFrameErrors("TVantrelContextOpenGLES.DoSetStencilOp");
    // Both faces are written, so this replaces the separate operations given by an earlier
    // DoSetTwoSidedRendering. The stencil write masks set there are not touched.
    CurrentState().StencilOp(GL_FRONT_AND_BACK,
                             {StencilOpValue(AFail), StencilOpValue(AZFail), StencilOpValue(AZPass)});
    RaiseIfFrameErrors(this, "DoSetStencilOp");
}

void TVantrelContextOpenGLES::DoSetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) {
    if (!IsContextAvailable())
        return;
    ClearStaleFrameErrors("TVantrelContextOpenGLES.DoSetStencilFunc");
    // GL takes the reference as a signed integer, hence the cast, and clamps it to the range of
    // the stencil buffer. AMask is applied to both the reference and the stored value before they
    // are compared: with mask 0x0F, 0x13 and 0x23 count as equal.
    CurrentState().StencilFunc(GL_FRONT_AND_BACK, {StencilFuncValue(AFunc), static_cast<GLint>(ARef), AMask});
    RaiseIfFrameErrors(this, "DoSetStencilFunc");
}

void TVantrelContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail,
                                                     TStencilOpEx AFrontZPass, TStencilOpEx ABackFail,
                                                     TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                                     std::uint32_t AFrontMask, std::uint32_t ABackMask) {
    if (!IsContextAvailable())
        return;
    auto& state = CurrentState();
    // The extension path needs both the driver's support and the UseStencilTwoSideEXT switch.
    // Support alone still matters further down, where the extension's mode has to be turned off.
    const bool extension = state.Capabilities().Extensions.StencilTwoSideEXT;
    if (UseStencilTwoSideEXT && extension) {
        state.Enable(GL_STENCIL_TEST_TWO_SIDE_EXT);
        // With the extension, plain glStencilOp and glStencilMask act on the active face only, so
        // each face must be selected before its values are given. The front face comes last and
        // stays active, which is also GL's initial choice.
        glActiveStencilFaceEXT(GL_BACK);
        glStencilOp(StencilOpExValue(ABackFail), StencilOpExValue(ABackZFail), StencilOpExValue(ABackZPass));
        glStencilMask(ABackMask);
        glActiveStencilFaceEXT(GL_FRONT);
        glStencilOp(StencilOpExValue(AFrontFail), StencilOpExValue(AFrontZFail),
                    StencilOpExValue(AFrontZPass));
        glStencilMask(AFrontMask);
        // The calls above went straight to the driver. The tracker's stencil values may now be out
        // of date, and it could otherwise skip a later change it believes is already in place.
        state.ForgetStencil();
        return;
    }
    // The core per-face state; the extension's own back face must not stand in for it.
    if (extension)
        state.Disable(GL_STENCIL_TEST_TWO_SIDE_EXT);
    // Operations and write masks are set for each face, but the stencil test itself is not enabled
    // and the comparison is not changed. Callers get those through csStencilOn and
    // DoSetStencilFunc.
    state.StencilOp(
        GL_BACK, {StencilOpExValue(ABackFail), StencilOpExValue(ABackZFail), StencilOpExValue(ABackZPass)});
    state.StencilMask(GL_BACK, ABackMask);
    state.StencilOp(GL_FRONT, {StencilOpExValue(AFrontFail), StencilOpExValue(AFrontZFail),
                               StencilOpExValue(AFrontZPass)});
    state.StencilMask(GL_FRONT, AFrontMask);
}

// ---------------------------------------------------------------------------------------
// Blending

int TVantrelContextOpenGLES::BlendBufferCount() {
    // The count is the smallest of the context's draw buffers, the size of the settings table and,
    // with a GL context current, what the tracker reports. With 8 draw buffers, 4 settings and 2
    // reported, it is 2. Because the last limit applies only with a current context, the result
    // can shrink once one is made, so it is worked out anew for each use.
    int count = std::min<int>(FMaxDrawBuffers, VANTREL_MAX_BLEND_SETTINGS);
    if (GlCurrent())
        count = std::min<int>(count, static_cast<int>(CurrentState().BlendDrawBufferCount()));
    return count;
}

void TVantrelContextOpenGLES::ApplyBlending(unsigned ADrawBuffer, const TBlendSetting& ASetting) {
    auto& state = CurrentState();
    // The enable flag is written even when no context is available, while equation and factors
    // follow only for an enabled buffer. A disabled buffer therefore keeps its old ones, which
    // matter again only once blending is enabled, and this method then rewrites them.
    state.SetBlendEnabled(ADrawBuffer, ASetting.Enabled);
    if (ASetting.Enabled && IsContextAvailable()) {
        state.BlendEquation(ADrawBuffer, EquationOf(ASetting));
        state.BlendFunc(ADrawBuffer, FuncOf(ASetting));
    }
}

void TVantrelContextOpenGLES::SetGlobalBlending(const TBlendSetting& ASetting) {
    // This must come first: it wipes every entry of FBlendingBuffers and switches blending off, so
    // running it later would undo both the global enable and the entry stored below.
    DisableBlendingBuffers();
    auto& state = CurrentState();
    state.SetBlendEnabled(ASetting.Enabled);
    // Only entry 0 remembers the global setting, although the calls without an index apply it to
    // every draw buffer. The other entries keep the disabled values from the reset.
    FBlendingBuffers[0] = ASetting;
    if (!IsContextAvailable())
        return;
    ClearStaleFrameErrors("TVantrelContextOpenGLES.SetGlobalBlending");
    const Gl::TGlBlendEquation equation = EquationOf(ASetting);
    const Gl::TGlBlendFunc func = FuncOf(ASetting);
    state.BlendEquation(equation);
    state.BlendFunc(func);
    // An error here is logged with the values that were tried and goes no further, unlike the
    // stencil methods, which raise. Drawing continues with whatever blend state the driver
    // accepted.
    if (const std::uint32_t error = OpenGL_FrameErrorFlags())
        Log::d("(TVantrelContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)",
               {static_cast<long long>(equation.Rgb), static_cast<long long>(equation.Alpha),
                static_cast<long long>(func.SrcRgb), static_cast<long long>(func.DstRgb),
                static_cast<long long>(func.SrcAlpha), static_cast<long long>(func.DstAlpha),
                ErrorArg(error)});
}

void TVantrelContextOpenGLES::SetBlendingByIndex(int AIndex, const TBlendSetting& ASetting) {
    // Indexes outside the table are ignored, which keeps the array accesses below within bounds.
    if (AIndex < 0 || AIndex >= VANTREL_MAX_BLEND_SETTINGS)
        return;
    const int count = BlendBufferCount();
    // An index inside the table but beyond the usable buffers is stored as disabled, whatever was
    // asked, and no GL call is made. With a count of 2, a setting for index 3 is forgotten, so the
    // table never claims blending on a buffer that cannot have it.
    if (count <= 0 || AIndex >= count) {
        FBlendingBuffers[static_cast<std::size_t>(AIndex)] = TBlendSetting::Create(false);
        return;
    }
    FBlendingBuffers[static_cast<std::size_t>(AIndex)] = ASetting;
    ApplyBlending(static_cast<unsigned>(AIndex), ASetting);
}

void TVantrelContextOpenGLES::EnableBlendingBuffers() {
    // The entries are cleared as raw bytes, so TBlendSetting has to stay trivially copyable.
    // Entries at or above BlendBufferCount keep these zero bytes.
    std::memset(FBlendingBuffers.data(), 0, sizeof(FBlendingBuffers));
    const TBlendSetting setting = TBlendSetting::Create(true);
    for (int i = 0; i < BlendBufferCount(); ++i)
        FBlendingBuffers[static_cast<std::size_t>(i)] = setting;
    // One call without an index covers all draw buffers, so the loop above only has to fill the
    // table. Unlike SetGlobalBlending, this path does not ask whether a context is available.
    auto& state = CurrentState();
    state.SetBlendEnabled(true);
    state.BlendEquation(EquationOf(setting));
    state.BlendFunc(FuncOf(setting));
}

void TVantrelContextOpenGLES::DisableBlendingBuffers() {
    std::memset(FBlendingBuffers.data(), 0, sizeof(FBlendingBuffers));
    // Each usable buffer is switched off by its index, which also replaces the zeroed entry with a
    // proper disabled setting. The call without an index after the loop then covers all buffers at
    // once. SetGlobalBlending relies on this as its starting point.
    for (int i = 0; i < BlendBufferCount(); ++i)
        SetBlendingByIndex(i, TBlendSetting::Create(false));
    CurrentState().SetBlendEnabled(false);
}

// ---------------------------------------------------------------------------------------
// Fixed-function state

void TVantrelContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
    if (AMode == pofOffsetFillOn) {
        CurrentState().Enable(GL_POLYGON_OFFSET_FILL);
        CurrentState().PolygonOffset(AFactor, AUnits);
    } else {
        // Factor and units are not used when switching off; they are given again with the next
        // enable.
        CurrentState().Disable(GL_POLYGON_OFFSET_FILL);
    }
}

void TVantrelContextOpenGLES::DoSetSmoothMode(const TSmoothSetting& ASetting) {
    // Each of the three kinds is written as on or off, so a kind missing from the set is switched
    // off and an empty set ends all smoothing.
    FSmoothTargets = ASetting.Targets;
    auto& state = CurrentState();
    state.SetEnabled(GL_POINT_SMOOTH, ASetting.Targets.Contains(stPoints));
    state.SetEnabled(GL_LINE_SMOOTH, ASetting.Targets.Contains(stLines));
    state.SetEnabled(GL_POLYGON_SMOOTH, ASetting.Targets.Contains(stPolygons));
}

void TVantrelContextOpenGLES::DoSetPointSprites(bool AEnabled) {
    auto& state = CurrentState();
    if (!AEnabled) {
        // Only the sprite mode itself is turned off. The program point size switch and the point
        // parameters set below stay as they were.
        state.Disable(GL_POINT_SPRITE);
        return;
    }
    state.Enable(GL_PROGRAM_POINT_SIZE);
    // GL_COORD_REPLACE makes the driver generate texture coordinates across each sprite; without
    // it every fragment would get the single coordinate of the point's vertex. The setting belongs
    // to the active texture unit, so the sprite's unit must be active when this is called.
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
    glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
    state.Enable(GL_POINT_SPRITE);
}

void TVantrelContextOpenGLES::DoSetPointSpriteTextureMode() {
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    // These values are stored in the texture bound to GL_TEXTURE_2D on the active unit, so that
    // texture must be bound before the call, and it keeps them afterwards. A minifying filter
    // without mipmaps lets a texture with just one level be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void TVantrelContextOpenGLES::SetFlatShading() {
    glShadeModel(GL_FLAT);
}

void TVantrelContextOpenGLES::SetSmoothShading() {
    glShadeModel(GL_SMOOTH);
}

std::uint32_t TVantrelContextOpenGLES::GetMemoryBarrierBitValue(TMemoryBarrierFlag AFlag) {
    static constexpr std::uint32_t BITS[] = {0x1,   0x2,   0x4,   0x8,   0x20,   0x40,  0x80,
                                             0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};
    // The flag's ordinal picks the entry, so the order of the enum and of the table must stay the
    // same. The bits are not simply 1 shifted by the ordinal: 0x10 is left out, so ordinal 3 gives
    // 0x8 but ordinal 4 gives 0x20. A value past the end gives 0, which asks for no barrier.
    const auto index = static_cast<std::size_t>(AFlag);
    return index < std::size(BITS) ? BITS[index] : 0;
}

void TVantrelContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) {
    glMemoryBarrier(GetMemoryBarrierValue(AFlags));
}

void TVantrelContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) {
    glMemoryBarrier(GetMemoryBarrierBitValue(AFlag));
}

void TVantrelContextOpenGLES::FetchMemoryBarrierBit() {
    // Makes earlier shader writes to textures visible to texture fetches issued after this call.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

// ---------------------------------------------------------------------------------------
// Viewport and projection

void TVantrelContextOpenGLES::StorePreviousContextSize() {
    GetContextSize(FOldViewport);
}

void TVantrelContextOpenGLES::GetContextSize(TVantrelContextSize& ASize) {
    // The tracked viewport is preferred because asking the driver can make the processor wait for
    // it. The query below serves only while the tracker has no value.
    if (const auto known = CurrentState().ViewportValue()) {
        ASize = {known->X, known->Y, known->Width, known->Height};
        return;
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    ASize = {viewport[0], viewport[1], viewport[2], viewport[3]};
}

void TVantrelContextOpenGLES::SetContextSize(int AX, int AY, int AWidth, int AHeight) {
    // Going through the tracker matters, as GetContextSize asks it first. A viewport set directly
    // with glViewport could leave it with an old answer.
    CurrentState().Viewport(AX, AY, AWidth, AHeight);
}

void TVantrelContextOpenGLES::SetContextSize(const TVantrelContextSize& ASize) {
    SetContextSize(ASize.X, ASize.Y, ASize.Width, ASize.Height);
}

void TVantrelContextOpenGLES::BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                         float AFar) {
    // GL wants left, right, bottom, top, so the arguments are reordered from this method's left,
    // top, right, bottom. glOrtho multiplies the current matrix instead of replacing it, so the
    // caller has to select the matrix and load an identity where that is wanted, and calling twice
    // combines both projections.
    glOrtho(ALeft, ARight, ABottom, ATop, ANear, AFar);
}

void TVantrelContextOpenGLES::BeginOrtho(const TOrthographicData& AData) {
    BeginOrtho(AData.Left, AData.Top, AData.Right, AData.Bottom, AData.Near, AData.Far);
}

void TVantrelContextOpenGLES::DrawScreenRectangle(const TAlphaColorF& AColor) {
    // Fixed function: no program, nor the array a draw may have left bound.
    CurrentState().UseProgram(0);
    // Fixed-function drawing with glBegin follows.
    CurrentState().BindVertexArray(0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Maps the unit square onto the whole viewport with y growing downwards: (0, 0) is the top
    // left corner and (1, 1) the bottom right. The rectangle therefore needs no pixel sizes.
    glOrtho(0, 1, 1, 0, 0, 1);
    glColor4f(AColor.R, AColor.G, AColor.B, AColor.A);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(0, 1);
    glVertex2f(1, 1);
    glVertex2f(1, 0);
    glEnd();
    // The projection matrix is still selected here, so it is restored first, then the model-view
    // matrix. Each pop acts only on the selected stack, so the order must mirror the pushes.
    // GL_MODELVIEW stays selected afterwards.
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// ---------------------------------------------------------------------------------------
// Clears

namespace {

// The depth write mask a clear puts back: the one the state knows, else the driver's.
bool DepthWriteMask(const Gl::TGlState& AState) {
    if (const auto known = AState.Raster().DepthMask)
        return *known;
    // The starting value stands when the query writes nothing, so depth writing is then taken to
    // be on.
    GLboolean value = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &value);
    return value == GL_TRUE;
}

} // namespace

void TVantrelContextOpenGLES::DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth,
                                      std::uint32_t AStencil) {
    if (!IsContextAvailable())
        return;
    ClearStaleFrameErrors("TVantrelContextOpenGLES.DoClear");
    // The bits are gathered so that one glClear does all the work. With no matching target the
    // mask stays 0 and the call clears nothing.
    GLbitfield mask = 0;
    auto& state = CurrentState();
    bool depthWrite = true;
    // A context made without a depth and stencil buffer silently ignores these targets, and then
    // the depth mask is not touched either.
    const bool depth = FDepthStencil && ATarget.Contains(TClearTarget::Depth);
    if (depth) {
        depthWrite = DepthWriteMask(state);
        // glClear obeys the depth write mask: with writing off, the depth buffer would keep its
        // old contents and no error would be reported.
        state.DepthMask(true);
        glClearDepth(ADepth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (FDepthStencil && ATarget.Contains(TClearTarget::Stencil)) {
        glClearStencil(static_cast<GLint>(AStencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (ATarget.Contains(TClearTarget::Color)) {
        const TAlphaColorF color = TAlphaColorF::Create(AColor);
        glClearColor(color.R, color.G, color.B, color.A);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    glClear(mask);
    // Errors are read before the mask is put back and again after it, and joined. Raising waits
    // until then, so the caller's depth mask survives a failed clear.
    std::uint32_t error = OpenGL_FrameErrorFlags();
    // The depth mask is put back also when the clear failed.
    if (depth)
        state.DepthMask(depthWrite);
    error |= OpenGL_FrameErrorFlags();
    if (error)
        RaiseContextExceptionFmt(this, SContextMethodError,
                                 {Format("DoClear (Error = %d)", {ErrorArg(error)})});
}

void TVantrelContextOpenGLES::DoClearEx(TRenderTargets ATargets, TAlphaColor AColor, float ADepth,
                                        std::uint32_t AStencil) {
    if (!IsContextAvailable())
        return;
    ClearStaleFrameErrors("TVantrelContextOpenGLES.DoClearEx");
    GLbitfield mask = 0;
    auto& state = CurrentState();
    bool depthWrite = true;
    const bool depth = FDepthStencil && ATargets.Contains(TRenderTarget::Depth);
    if (depth) {
        depthWrite = DepthWriteMask(state);
        state.DepthMask(true);
        glClearDepth(ADepth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (FDepthStencil && ATargets.Contains(TRenderTarget::Stencil)) {
        glClearStencil(static_cast<GLint>(AStencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (ATargets.Contains(TRenderTarget::Color_0)) {
        const TAlphaColorF color = TAlphaColorF::Create(AColor);
        glClearColor(color.R, color.G, color.B, color.A);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    glClear(mask);
    // The mask is restored before the errors are read, so a single read covers both the clear and
    // the restore, and the exception cannot leave depth writing changed.
    if (depth)
        state.DepthMask(depthWrite);
    if (const std::uint32_t error = OpenGL_FrameErrorFlags())
        RaiseContextExceptionFmt(this, "error in context method \"%s\" (error = %d)",
                                 {"DoClearEx", ErrorArg(error)});
}

void TVantrelContextOpenGLES::DoClearBufferFloat(int ABuffer, const TAlphaColorF& AValues) {
    const GLfloat values[4] = {AValues.R, AValues.G, AValues.B, AValues.A};
    // ABuffer is the index of a draw buffer, not of a texture or attachment name. The clear takes
    // its values from the array, so the colour set by glClearColor is neither used nor changed.
    glClearBufferfv(GL_COLOR, ABuffer, values);
}

// ---------------------------------------------------------------------------------------
// Copies

void TVantrelContextOpenGLES::DoCopyToBits(void* ABits, int APitch, const TRect& ARect) {
    // Standard exceptions from the checks or from GL end in the log, so the caller is not told of
    // a failure and must not assume the bits were filled. When a size or pitch check fails, the
    // destination has not been touched.
    try {
        if (!Valid() || !FDefaultFrameBuf)
            return;
        const TTexture* target = FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0);
        const int width = target ? target->Width() : FWidth;
        const int height = target ? target->Height() : FHeight;
        if (width != FWidth || height != FHeight)
            throw EAbort(Format("context default framebuffer size is not equal to context size: "
                                "width=%d<>%d, height=%d<>%d",
                                {width, FWidth, height, FHeight}));
        // Only the size of ARect counts, and it must equal the whole frame buffer; its position is
        // not used, so part of the picture cannot be copied this way.
        if (width != ARect.Width() || height != ARect.Height())
            throw EAbort(Format("context default framebuffer size is not equal to destination render size: "
                                "width=%d<>%d, height=%d<>%d",
                                {width, ARect.Width(), height, ARect.Height()}));
        const int bytes = PixelFormatExBytes[static_cast<std::size_t>(TPixelFormatEx::RGBA8)];
        const std::size_t rowBytes = std::size_t(width) * std::size_t(bytes);
        // The pitch may be larger than a row but not smaller: 100 pixels at 4 bytes need at least
        // 400. This also refuses a negative pitch, so bottom-up destinations are not accepted.
        if (!ABits || APitch < static_cast<int>(rowBytes))
            throw EAbort(Format("destination rows of %d bytes cannot take %d bytes",
                                {APitch, static_cast<long long>(rowBytes)}));
        if (width <= 0 || height <= 0)
            return;
        ClearStaleFrameErrors("TVantrelContextOpenGLES.DoCopyToBits");
        FDefaultFrameBuf->Bind(this);
        // The guard is made only after Bind has returned, and releases the frame buffer on each
        // way out, including the exception RaiseIfFrameErrors may throw below.
        struct TUnbind {
            TVantrelContextOpenGLES* Self;
            ~TUnbind() { Self->FDefaultFrameBuf->Unbind(Self); }
        } unbind{this};
        auto* destination = static_cast<std::uint8_t*>(ABits);
        PushPixelStore();
        // GL_PACK_ROW_LENGTH counts pixels, so the pitch must divide evenly: 416 bytes at 4 a
        // pixel gives 104, while 418 has to take the slower path.
        if (UsePackInvert && CurrentState().Capabilities().Extensions.PackInvertMESA && APitch % bytes == 0) {
            // The driver writes the rows top to bottom straight into the destination's rows.
            CurrentState().PixelStore(GL_PACK_ROW_LENGTH, APitch / bytes);
            // The inversion is set directly on the driver and reset by hand right after the read;
            // left on, it would turn later read-backs upside down.
            glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
            glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, destination);
            glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
            PopPixelStore();
        } else {
            // Rows are read tightly packed into a member buffer, whose memory is reused by later
            // copies, then placed in reverse. With a height of 3, GL row 0 goes to destination row
            // 2 and row 2 to row 0. Padding at the end of each destination row is left untouched.
            FReadBack.resize(rowBytes * std::size_t(height));
            glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, FReadBack.data());
            PopPixelStore();
            // GL's rows run bottom to top.
            for (int i = 0; i < height; ++i)
                std::memcpy(destination + std::ptrdiff_t(APitch) * (height - 1 - i),
                            FReadBack.data() + rowBytes * std::size_t(i), rowBytes);
        }
        Gl::CountReadBack();
        RaiseIfFrameErrors(this, "DoCopyToBits");
    } catch (const std::exception& E) {
        Log::d("TVantrelContextOpenGLES.DoCopyToBits: %s", {std::string(E.what())});
    }
}

void TVantrelContextOpenGLES::DoCopyToBitmap(TBitmap* ABitmap, const TRect& ARect) {
    auto* surface = dynamic_cast<TTextureBitmap*>(ABitmap);
    // Without a bitmap kept on the GPU, or without a texture of its own behind this context, the
    // inherited copy does the work.
    if (!surface || !TTextureBitmap::CanvasNeedsGPUSurface() || !Texture()) {
        TVantrelContext::DoCopyToBitmap(ABitmap, ARect);
        return;
    }
    // The bitmap lives on a GPU canvas of this GL context: its surface texture takes the pixels,
    // copied on the GPU through a context drawing into that surface.
    TTexture* target = surface->Texture();
    // The surface needs its GL texture before a context can be made on it and before the handle is
    // bound for the copy.
    if (target->Handle() == 0)
        target->Initialize();
    TObjectPtr<TContext3D> made = TContextManager::CreateFromTexture(target, TMultisample::None, false);
    auto* destination = dynamic_cast<TVantrelContext*>(made.get());
    if (!destination) {
        TVantrelContext::DoCopyToBitmap(ABitmap, ARect);
        return;
    }
    // The rectangle is cut to this context's size, since there are no pixels to read outside it. A
    // rectangle wholly outside leaves right <= left or bottom <= top, and the copy is then
    // skipped, though the clear still happens.
    const int left = std::max(ARect.Left, 0), top = std::max(ARect.Top, 0);
    const int right = std::min(ARect.Right, Width()), bottom = std::min(ARect.Bottom, Height());
    {
        TTextureBindingScope binding(GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D);
        // The order of binding decides who reads and who writes. The destination's buffer is bound
        // for the clear, then this context's buffer replaces it as the source, while the
        // destination is reached as the texture bound to GL_TEXTURE_2D.
        destination->BindDefaultBuffer();
        try {
            // The whole surface becomes transparent first, so whatever the copied rectangle does
            // not cover ends up empty instead of keeping an older picture.
            destination->Clear({TClearTarget::Color}, 0, 1, 0);
            binding.Bind(static_cast<GLuint>(target->Handle()));
            BindDefaultBuffer();
            try {
                if (right > left && bottom > top) {
                    int destinationY = ARect.Top, sourceY = top;
                    const auto* engine = dynamic_cast<const TVantrelTexture*>(Texture());
                    const bool renderTarget =
                        Texture()->Style().Contains(TTextureStyle::RenderTarget) ||
                        (engine && engine->StyleEx().Contains(TTextureStyle::RenderTarget));
                    if (renderTarget &&
                        ContextClass()->Style().Contains(TContextStyle::RenderTargetFlipped)) {
                        // GL counts rows from the bottom, so for flipped render targets both start
                        // rows are measured from there. Copying rows 10 to 60 from a context 200
                        // high to a bitmap 100 high starts at source row 140 and destination row
                        // 40, for 50 rows.
                        destinationY = destination->Height() - bottom;
                        sourceY = Height() - bottom;
                    }
                    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, ARect.Left, destinationY, left, sourceY,
                                        right - left, bottom - top);
                }
            } catch (...) {
                // Buffers are released in reverse order of binding: this context's here, then the
                // destination's in the outer handler, after which the exception travels on.
                UnbindDefaultBuffer();
                throw;
            }
            UnbindDefaultBuffer();
        } catch (...) {
            destination->UnbindDefaultBuffer();
            throw;
        }
        destination->UnbindDefaultBuffer();
    }
    // Errors are raised only after both buffers are released, so the exception leaves neither of
    // them bound.
    RaiseIfFrameErrors(this, "DoCopyToBitmap");
}

} // namespace Vantrel
