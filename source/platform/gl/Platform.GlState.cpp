/*
 * Keeps a copy of the current context's GL bindings and settings, so that a setter calls GL only
 * when the value differs from the one held. An empty optional means unknown and compares unequal
 * to any value, so the next set reaches GL and fills it in. GL calls made behind this class must
 * therefore be followed by Forget, Reset or the TOutsideGlCode guard, which saves the known values
 * and sets them again. Within TKeptDrawBindings a released program or vertex array stays bound in
 * GL until something needs it gone, which saves rebinding between draws. Capabilities are read
 * once from a current context and size the tables.
 */
#include "platform/gl/Platform.GlState.h"

#include "platform/gl/Platform.Gl.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

namespace Platform::Gl {

namespace {

// Maps a GL enum to its position in a table, which is also its index in the matching array of
// slots. Setters look the slot up before they call GL, so an enum outside the table throws with
// neither GL nor the record changed.
template <std::size_t N>
std::size_t IndexOf(const std::array<GLenum, N>& ATable, GLenum AValue, const char* AWhat) {
    const auto at = std::find(ATable.begin(), ATable.end(), AValue);
    if (at == ATable.end()) {
        // The longest label passed here, "pixel-store parameter", gives 56 characters with a
        // four-digit enum, which fits; snprintf would cut a longer text short instead of
        // overrunning.
        char text[64];
        std::snprintf(text, sizeof text, "%s 0x%04X is not kept by the GL state", AWhat, AValue);
        throw EArgumentException(text);
    }
    return static_cast<std::size_t>(at - ATable.begin());
}

// glGetString answers null for a name the context refuses, and a std::string must not be built
// from null, so that case becomes empty text.
std::string GlString(GLenum AName) {
    const auto* text = reinterpret_cast<const char*>(glGetString(AName));
    return text ? text : "";
}

int GlInteger(GLenum AName) {
    // A query GL refuses leaves the variable untouched, so the caller then gets this 0.
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

// A null list or a negative count contains nothing. That agrees with GL, which deletes nothing for
// a negative count, so the record stays as it was.
bool Contains(int ACount, const GLuint* ANames, GLuint AName) {
    return ANames && std::find(ANames, ANames + std::max(ACount, 0), AName) != ANames + std::max(ACount, 0);
}

} // namespace

// Compares whole words, because one extension name can be the beginning of another: a plain
// substring search for GL_EXT_texture would also succeed on GL_EXT_texture_array. The text is
// split again on each call, so this belongs in setup code rather than in a draw loop.
bool TGlCapabilities::HasExtension(const std::string& AName) const {
    std::istringstream words(ExtensionsText);
    for (std::string word; words >> word;)
        if (word == AName)
            return true;
    return false;
}

// Needs a current context on the calling thread. The extension flags are worked out first because
// the anisotropy limit and the quirks depend on them.
TGlCapabilities TGlCapabilities::Read() {
    TGlCapabilities c;
    c.Vendor = GlString(GL_VENDOR);
    c.Renderer = GlString(GL_RENDERER);
    c.Version = GlString(GL_VERSION);
    c.ExtensionsText = GlString(GL_EXTENSIONS);
    c.MajorVersion = GlInteger(GL_MAJOR_VERSION);
    c.MinorVersion = GlInteger(GL_MINOR_VERSION);
    // Folds the version into one number for the comparisons below: 4.3 becomes 43, so DebugOutput
    // holds without its extension, while ClearTexture, which needs 44, still depends on
    // GL_ARB_clear_texture.
    const int version = c.MajorVersion * 10 + c.MinorVersion;

    auto& e = c.Extensions;
    e.GpuMemoryInfoNVX = c.HasExtension("GL_NVX_gpu_memory_info");
    // A feature that became core in a later version counts as present from that version on, even
    // when the driver does not list the extension.
    e.TextureFilterAnisotropic = version >= 46 || c.HasExtension("GL_ARB_texture_filter_anisotropic") ||
                                 c.HasExtension("GL_EXT_texture_filter_anisotropic");
    e.DebugOutput = version >= 43 || c.HasExtension("GL_KHR_debug") || c.HasExtension("GL_ARB_debug_output");
    e.ElementIndexUint = c.HasExtension("GL_OES_element_index_uint");
    e.TextureCompression = c.HasExtension("GL_ARB_texture_compression");
    e.DirectStateAccessEXT = c.HasExtension("GL_EXT_direct_state_access");
    e.StencilTwoSideEXT = c.HasExtension("GL_EXT_stencil_two_side");
    e.ClearTexture = version >= 44 || c.HasExtension("GL_ARB_clear_texture");
    e.PackInvertMESA = c.HasExtension("GL_MESA_pack_invert");

    // Only names the context's version knows are asked, so reading leaves no error behind.
    auto& l = c.Limits;
    l.MaxTextureSize = GlInteger(GL_MAX_TEXTURE_SIZE);
    l.Max3DTextureSize = GlInteger(GL_MAX_3D_TEXTURE_SIZE);
    l.MaxCubeMapTextureSize = GlInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    l.MaxTextureImageUnits = GlInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
    l.MaxCombinedTextureImageUnits = GlInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    l.MaxVertexAttribs = GlInteger(GL_MAX_VERTEX_ATTRIBS);
    l.MaxDrawBuffers = GlInteger(GL_MAX_DRAW_BUFFERS);
    // Limits above the context's version are not asked for and keep the values the structure was
    // constructed with.
    if (version >= 30) {
        l.MaxArrayTextureLayers = GlInteger(GL_MAX_ARRAY_TEXTURE_LAYERS);
        l.MaxRenderbufferSize = GlInteger(GL_MAX_RENDERBUFFER_SIZE);
        l.MaxColorAttachments = GlInteger(GL_MAX_COLOR_ATTACHMENTS);
        l.MaxSamples = GlInteger(GL_MAX_SAMPLES);
        l.MaxVaryingComponents = GlInteger(GL_MAX_VARYING_COMPONENTS);
    }
    if (version >= 31) {
        l.MaxVertexUniformBlocks = GlInteger(GL_MAX_VERTEX_UNIFORM_BLOCKS);
        l.MaxFragmentUniformBlocks = GlInteger(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
        l.MaxUniformBlockSize = GlInteger(GL_MAX_UNIFORM_BLOCK_SIZE);
        l.MaxUniformBufferBindings = GlInteger(GL_MAX_UNIFORM_BUFFER_BINDINGS);
    }
    if (version >= 41)
        l.MaxVaryingVectors = GlInteger(GL_MAX_VARYING_VECTORS);
    if (version >= 42)
        l.MaxImageUnits = GlInteger(GL_MAX_IMAGE_UNITS);
    if (e.TextureFilterAnisotropic)
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &l.MaxTextureMaxAnisotropy);

    auto& q = c.Quirks;
    q.AskGpuMemoryInfo = e.GpuMemoryInfoNVX;
    // At least 1, so there is a blend entry for draw buffer 0 even if the limit was read as 0.
    q.BlendDrawBufferCount = std::clamp(l.MaxDrawBuffers, 1, MAX_BLEND_DRAW_BUFFERS);
    // Clears the error flags, including any raised before this call, so a caller interested in
    // earlier errors must read them first.
    DrainErrors();
    return c;
}

// The reference belongs to the state of the context current now. Ask again after a context switch
// instead of storing it.
const TGlDriverQuirks& CurrentDriverQuirks() {
    static const TGlDriverQuirks defaults;
    return wglGetCurrentContext() ? CurrentState().Capabilities().Quirks : defaults;
}

// Sizes the per-unit and per-buffer tables from the limits, with at least one entry each. The
// tables keep these sizes, and the range checks in ActiveTexture and BlendOf are made against
// them.
TGlState::TGlState(TGlCapabilities ACapabilities) : FCapabilities(std::move(ACapabilities)) {
    FTextures.Units.resize(
        static_cast<std::size_t>(std::max(FCapabilities.Limits.MaxCombinedTextureImageUnits, 1)));
    FBlend.resize(static_cast<std::size_t>(std::max(FCapabilities.Quirks.BlendDrawBufferCount, 1)));
    // Must have as many entries as the texture units, since the active unit indexes both tables.
    FUnitCaps.resize(FTextures.Units.size());
}

// Carries out the releases that were put off while draw bindings were kept. Does nothing when no
// release is pending.
void TGlState::UnbindReleased() {
    if (FVertexArrayReleased) {
        glBindVertexArray(0);
        ++FIssuedCalls;
        FVertexArrayReleased = false;
        FVertexArray = 0;
        // The element-array binding is part of the vertex array, so a change of array makes the
        // recorded one unknown.
        FBuffers[IndexOf(BUFFER_TARGETS, GL_ELEMENT_ARRAY_BUFFER, "buffer target")].reset();
    }
    if (FProgramReleased) {
        glUseProgram(0);
        ++FIssuedCalls;
        FProgramReleased = false;
        FProgram = 0;
    }
}

void TGlState::Reset() {
    // Has to come before Forget, which clears the released flags; in the other order the released
    // program and array would stay bound in GL with nothing left to tell so.
    UnbindReleased();
    Forget();
    SetUntracked();
}

// Puts settings the engine relies on to fixed values by calling GL directly. glFrontFace here
// bypasses its slot in FRaster, so the slot must already be unknown; both callers run Forget
// first.
void TGlState::SetUntracked() {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDepthRange(0.0, 1.0);
    glFrontFace(GL_CCW);
    glLineWidth(1.0f);
    glPointSize(1.0f);
    glProvokingVertex(GL_LAST_VERTEX_CONVENTION);
    for (const GLenum cap :
         {GL_COLOR_LOGIC_OP, GL_PRIMITIVE_RESTART, GL_SAMPLE_SHADING, GL_SAMPLE_MASK, GL_SAMPLE_COVERAGE,
          GL_SAMPLE_ALPHA_TO_ONE, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT})
        glDisable(cap);
    for (GLenum i = 0; i < 8; ++i)
        glDisable(GL_CLIP_DISTANCE0 + i);
    FIssuedCalls += 20;
}

// Makes the record unknown without a single GL call, so it can run even when another context is
// current. The keep count is left alone because it belongs to the guards that are still open.
void TGlState::Forget() {
    ++FOutsideChanges;
    FProgramReleased = false;
    FVertexArrayReleased = false;
    FDefaultArrayTouched = true;
    FFramebuffers = {};
    FTextures.ActiveUnit.reset();
    for (auto& unit : FTextures.Units)
        unit.fill(std::nullopt);
    FProgram.reset();
    FVertexArray.reset();
    FBuffers.fill(std::nullopt);
    FUniformPoints.fill(std::nullopt);
    FPixelStore.fill(std::nullopt);
    FViewport.reset();
    FCaps.fill(std::nullopt);
    for (auto& unit : FUnitCaps)
        unit.fill(std::nullopt);
    std::fill(FBlend.begin(), FBlend.end(), TGlBlendState{});
    FRaster = {};
}

// GL_FRAMEBUFFER stands for both the draw and the read binding, so it is skipped only if both
// match. With 5 bound to both, binding 0 for drawing leaves Read at 5, and a later GL_FRAMEBUFFER
// bind of 0 still reaches GL.
void TGlState::BindFramebuffer(GLenum ATarget, GLuint AFramebuffer) {
    auto& f = FFramebuffers;
    switch (ATarget) {
    case GL_FRAMEBUFFER:
        if (f.Draw == AFramebuffer && f.Read == AFramebuffer)
            return;
        f.Draw = f.Read = AFramebuffer;
        break;
    case GL_DRAW_FRAMEBUFFER:
        if (f.Draw == AFramebuffer)
            return;
        f.Draw = AFramebuffer;
        break;
    case GL_READ_FRAMEBUFFER:
        if (f.Read == AFramebuffer)
            return;
        f.Read = AFramebuffer;
        break;
    default:
        throw EArgumentException("not a frame-buffer target");
    }
    glBindFramebuffer(ATarget, AFramebuffer);
    ++FIssuedCalls;
}

void TGlState::BindRenderbuffer(GLuint ARenderbuffer) {
    if (FFramebuffers.Renderbuffer == ARenderbuffer)
        return;
    glBindRenderbuffer(GL_RENDERBUFFER, ARenderbuffer);
    ++FIssuedCalls;
    FFramebuffers.Renderbuffer = ARenderbuffer;
}

void TGlState::UseProgram(GLuint AProgram) {
    // Asking for a program cancels its pending release. If it is the one still bound, no GL call
    // is needed, and that is what the delayed release gains.
    FProgramReleased = false;
    if (FProgram == AProgram)
        return;
    glUseProgram(AProgram);
    ++FIssuedCalls;
    FProgram = AProgram;
}

// Unbinds at once unless a TKeptDrawBindings is open; then the program is just marked as released.
// Inside the guard, using program 7, releasing it and using 7 again costs one glUseProgram instead
// of three.
void TGlState::ReleaseProgram() {
    if (FKeepDrawBindings == 0) {
        UseProgram(0);
        return;
    }
    // Program 0 has nothing to release, and an unknown program cannot be put off because nobody
    // knows what is bound, so the latter is unbound right away.
    FProgramReleased = FProgram.value_or(0) != 0;
    if (!FProgram)
        UseProgram(0);
}

// Cancels a pending release just as UseProgram does, and skips GL when the array is still bound.
void TGlState::BindVertexArray(GLuint AVertexArray) {
    FVertexArrayReleased = false;
    if (FVertexArray == AVertexArray)
        return;
    glBindVertexArray(AVertexArray);
    ++FIssuedCalls;
    FVertexArray = AVertexArray;
    FBuffers[IndexOf(BUFFER_TARGETS, GL_ELEMENT_ARRAY_BUFFER, "buffer target")].reset();
}

// Works like ReleaseProgram: while draw bindings are kept the array stays bound in GL and is
// marked, and an unknown binding is replaced by 0 immediately.
void TGlState::ReleaseVertexArray() {
    if (FKeepDrawBindings == 0) {
        BindVertexArray(0);
        return;
    }
    FVertexArrayReleased = FVertexArray.value_or(0) != 0;
    if (!FVertexArray)
        BindVertexArray(0);
}

void TGlState::BindBuffer(GLenum ATarget, GLuint ABuffer) {
    // A released array is still the bound one in GL, and an element buffer bound now would be
    // written into it. Array 0 is bound first, which also makes the slot below unknown.
    if (FVertexArrayReleased && ATarget == GL_ELEMENT_ARRAY_BUFFER)
        BindVertexArray(0);
    auto& slot = FBuffers[IndexOf(BUFFER_TARGETS, ATarget, "buffer target")];
    if (slot == ABuffer)
        return;
    glBindBuffer(ATarget, ABuffer);
    ++FIssuedCalls;
    slot = ABuffer;
}

// glBindBufferBase sets the indexed point and the general binding of the target together, so both
// must match before the call is skipped. Points that are not kept go to GL each time.
void TGlState::BindBufferBase(GLenum ATarget, unsigned AIndex, GLuint ABuffer) {
    auto& slot = FBuffers[IndexOf(BUFFER_TARGETS, ATarget, "buffer target")];
    const bool kept = ATarget == GL_UNIFORM_BUFFER && AIndex < UNIFORM_POINTS_KEPT;
    if (kept && FUniformPoints[AIndex] == ABuffer && slot == ABuffer)
        return;
    glBindBufferBase(ATarget, AIndex, ABuffer);
    ++FIssuedCalls;
    slot = ABuffer;
    if (kept)
        FUniformPoints[AIndex] = ABuffer;
}

std::optional<GLuint> TGlState::Buffer(GLenum ATarget) const {
    return FBuffers[IndexOf(BUFFER_TARGETS, ATarget, "buffer target")];
}

// The range check here is what allows the active unit to index the unit tables elsewhere without a
// further check.
void TGlState::ActiveTexture(unsigned AUnit) {
    if (AUnit >= FTextures.Units.size())
        throw ERangeError("texture unit " + std::to_string(AUnit) + " is beyond the context's " +
                          std::to_string(FTextures.Units.size()) + " units");
    if (FTextures.ActiveUnit == AUnit)
        return;
    glActiveTexture(GL_TEXTURE0 + AUnit);
    ++FIssuedCalls;
    FTextures.ActiveUnit = AUnit;
}

std::optional<GLuint>& TGlState::TextureSlot(unsigned AUnit, GLenum ATarget) {
    return FTextures.Units[AUnit][IndexOf(TEXTURE_TARGETS, ATarget, "texture target")];
}

void TGlState::BindTexture(GLenum ATarget, GLuint ATexture) {
    // With the active unit unknown there is no telling which slot the texture would land in, so
    // unit 0 is chosen.
    if (!FTextures.ActiveUnit)
        ActiveTexture(0);
    auto& slot = TextureSlot(*FTextures.ActiveUnit, ATarget);
    if (slot == ATexture)
        return;
    glBindTexture(ATarget, ATexture);
    ++FIssuedCalls;
    slot = ATexture;
}

// Leaves AUnit active afterwards, even if the texture was already bound there.
void TGlState::BindTexture(unsigned AUnit, GLenum ATarget, GLuint ATexture) {
    ActiveTexture(AUnit);
    BindTexture(ATarget, ATexture);
}

void TGlState::PixelStore(GLenum AParameter, int AValue) {
    auto& slot = FPixelStore[IndexOf(PIXEL_STORE_PARAMETERS, AParameter, "pixel-store parameter")];
    if (slot == AValue)
        return;
    glPixelStorei(AParameter, AValue);
    ++FIssuedCalls;
    slot = AValue;
}

// Empty when the value is not known; it does not ask GL.
std::optional<int> TGlState::PixelStoreValue(GLenum AParameter) const {
    return FPixelStore[IndexOf(PIXEL_STORE_PARAMETERS, AParameter, "pixel-store parameter")];
}

void TGlState::Viewport(int AX, int AY, int AWidth, int AHeight) {
    const TGlViewport viewport{AX, AY, AWidth, AHeight};
    if (FViewport == viewport)
        return;
    glViewport(AX, AY, AWidth, AHeight);
    ++FIssuedCalls;
    FViewport = viewport;
}

// Some capabilities belong to a texture unit and are kept for the active one, the others once per
// context. Gives null for a per-unit capability while the active unit is unknown.
std::optional<bool>* TGlState::CapSlot(GLenum ACap) {
    const auto perUnit = std::find(PER_UNIT_CAPS.begin(), PER_UNIT_CAPS.end(), ACap);
    if (perUnit == PER_UNIT_CAPS.end())
        return &FCaps[IndexOf(TRACKED_CAPS, ACap, "capability")];
    if (!FTextures.ActiveUnit)
        return nullptr;
    return &FUnitCaps[*FTextures.ActiveUnit][static_cast<std::size_t>(perUnit - PER_UNIT_CAPS.begin())];
}

void TGlState::SetEnabled(GLenum ACap, bool AEnabled) {
    // Blending is recorded per draw buffer in FBlend, so the switch goes there instead of to the
    // capability slots.
    if (ACap == GL_BLEND) {
        SetBlendEnabled(AEnabled);
        return;
    }
    std::optional<bool>* slot = CapSlot(ACap);
    if (slot && *slot == AEnabled)
        return;
    AEnabled ? glEnable(ACap) : glDisable(ACap);
    ++FIssuedCalls;
    // Without a slot the call has reached GL but cannot be recorded, so repeating it will reach GL
    // again.
    if (slot)
        *slot = AEnabled;
}

// The cast is there to share CapSlot, which hands out a writable slot; nothing is written through
// it.
std::optional<bool> TGlState::IsEnabled(GLenum ACap) const {
    const std::optional<bool>* slot = const_cast<TGlState*>(this)->CapSlot(ACap);
    return slot ? *slot : std::nullopt;
}

TGlBlendState& TGlState::BlendOf(unsigned ADrawBuffer) {
    if (ADrawBuffer >= FBlend.size())
        throw ERangeError("draw buffer " + std::to_string(ADrawBuffer) + " is beyond the " +
                          std::to_string(FBlend.size()) + " the context blends");
    return FBlend[ADrawBuffer];
}

const TGlBlendState& TGlState::Blend(unsigned ADrawBuffer) const {
    return const_cast<TGlState*>(this)->BlendOf(ADrawBuffer);
}

// Sets all draw buffers with one call, skipped only if each already holds the value. With buffer 0
// on and buffer 1 off, enabling makes one glEnable and records both as on.
void TGlState::SetBlendEnabled(bool AEnabled) {
    if (std::all_of(FBlend.begin(), FBlend.end(), [&](const auto& b) { return b.Enabled == AEnabled; }))
        return;
    AEnabled ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    ++FIssuedCalls;
    for (auto& b : FBlend)
        b.Enabled = AEnabled;
}

// Changes one buffer alone, after which the buffers may differ and the next call for all of them
// has to reach GL again.
void TGlState::SetBlendEnabled(unsigned ADrawBuffer, bool AEnabled) {
    auto& blend = BlendOf(ADrawBuffer);
    if (blend.Enabled == AEnabled)
        return;
    AEnabled ? glEnablei(GL_BLEND, ADrawBuffer) : glDisablei(GL_BLEND, ADrawBuffer);
    ++FIssuedCalls;
    blend.Enabled = AEnabled;
}

void TGlState::BlendEquation(const TGlBlendEquation& AEquation) {
    if (std::all_of(FBlend.begin(), FBlend.end(), [&](const auto& b) { return b.Equation == AEquation; }))
        return;
    glBlendEquationSeparate(AEquation.Rgb, AEquation.Alpha);
    ++FIssuedCalls;
    for (auto& b : FBlend)
        b.Equation = AEquation;
}

void TGlState::BlendEquation(unsigned ADrawBuffer, const TGlBlendEquation& AEquation) {
    auto& blend = BlendOf(ADrawBuffer);
    if (blend.Equation == AEquation)
        return;
    glBlendEquationSeparatei(ADrawBuffer, AEquation.Rgb, AEquation.Alpha);
    ++FIssuedCalls;
    blend.Equation = AEquation;
}

void TGlState::BlendFunc(const TGlBlendFunc& AFunc) {
    if (std::all_of(FBlend.begin(), FBlend.end(), [&](const auto& b) { return b.Func == AFunc; }))
        return;
    glBlendFuncSeparate(AFunc.SrcRgb, AFunc.DstRgb, AFunc.SrcAlpha, AFunc.DstAlpha);
    ++FIssuedCalls;
    for (auto& b : FBlend)
        b.Func = AFunc;
}

void TGlState::BlendFunc(unsigned ADrawBuffer, const TGlBlendFunc& AFunc) {
    auto& blend = BlendOf(ADrawBuffer);
    if (blend.Func == AFunc)
        return;
    glBlendFuncSeparatei(ADrawBuffer, AFunc.SrcRgb, AFunc.DstRgb, AFunc.SrcAlpha, AFunc.DstAlpha);
    ++FIssuedCalls;
    blend.Func = AFunc;
}

// The common path of the single-value setters: compare, call, count, record. ACall runs at once,
// inside this function, so the lambdas can capture their arguments by reference.
template <class T, class F> void TGlState::Set(std::optional<T>& ASlot, const T& AValue, F&& ACall) {
    if (ASlot == AValue)
        return;
    ACall();
    ++FIssuedCalls;
    ASlot = AValue;
}

void TGlState::DepthMask(bool AWrite) {
    Set(FRaster.DepthMask, AWrite, [&] { glDepthMask(AWrite ? GL_TRUE : GL_FALSE); });
}

void TGlState::DepthFunc(GLenum AFunc) {
    Set(FRaster.DepthFunc, AFunc, [&] { glDepthFunc(AFunc); });
}

void TGlState::CullFace(GLenum AFace) {
    Set(FRaster.CullFace, AFace, [&] { glCullFace(AFace); });
}

void TGlState::FrontFace(GLenum AOrientation) {
    Set(FRaster.FrontFace, AOrientation, [&] { glFrontFace(AOrientation); });
}

void TGlState::ColorMask(const TGlColorMask& AMask) {
    Set(FRaster.ColorMask, AMask, [&] { glColorMask(AMask.Red, AMask.Green, AMask.Blue, AMask.Alpha); });
}

void TGlState::PolygonOffset(float AFactor, float AUnits) {
    Set(FRaster.PolygonOffset, TGlPolygonOffset{AFactor, AUnits}, [&] { glPolygonOffset(AFactor, AUnits); });
}

// The first pointer is set for each accepted face and the second only for GL_FRONT_AND_BACK.
// SetStencil relies on this when it uses the first without a check.
std::array<TGlStencilFace*, 2> TGlState::StencilFaces(GLenum AFace) {
    switch (AFace) {
    case GL_FRONT:
        return {&FRaster.StencilFront, nullptr};
    case GL_BACK:
        return {&FRaster.StencilBack, nullptr};
    case GL_FRONT_AND_BACK:
        return {&FRaster.StencilFront, &FRaster.StencilBack};
    default:
        throw EArgumentException("not a stencil face");
    }
}

// A value for both faces reaches GL unless both already hold it; one face's value is set for
// that face alone.
template <class T, class F>
void TGlState::SetStencil(GLenum AFace, std::optional<T> TGlStencilFace::*AMember, const T& AValue,
                          F&& ACall) {
    const auto faces = StencilFaces(AFace);
    // With the front mask known as 0xFF and the back unknown, setting 0xFF for both still reaches
    // GL.
    if (faces[0]->*AMember == AValue && (!faces[1] || faces[1]->*AMember == AValue))
        return;
    ACall();
    ++FIssuedCalls;
    for (TGlStencilFace* face : faces)
        if (face)
            face->*AMember = AValue;
}

void TGlState::StencilFunc(GLenum AFace, const TGlStencilFunc& AFunc) {
    SetStencil(AFace, &TGlStencilFace::Func, AFunc,
               [&] { glStencilFuncSeparate(AFace, AFunc.Func, AFunc.Ref, AFunc.Mask); });
}

void TGlState::StencilOp(GLenum AFace, const TGlStencilOp& AOp) {
    SetStencil(AFace, &TGlStencilFace::Op, AOp,
               [&] { glStencilOpSeparate(AFace, AOp.Fail, AOp.DepthFail, AOp.DepthPass); });
}

void TGlState::StencilMask(GLenum AFace, GLuint AMask) {
    SetStencil(AFace, &TGlStencilFace::WriteMask, AMask, [&] { glStencilMaskSeparate(AFace, AMask); });
}

void TGlState::ForgetStencil() {
    FRaster.StencilFront = {};
    FRaster.StencilBack = {};
}

// When a bound object is deleted, GL puts 0 in its place in the current context, so the slot
// becomes a known 0. An unknown slot stays unknown, and a 0 among the names is ignored, as GL
// ignores it.
void TGlState::ForgetName(std::optional<GLuint>& ASlot, int ACount, const GLuint* ANames) {
    if (ASlot && *ASlot != 0 && Contains(ACount, ANames, *ASlot))
        ASlot = 0;
}

void TGlState::DeleteFramebuffers(int ACount, const GLuint* ANames) {
    glDeleteFramebuffers(ACount, ANames);
    ++FIssuedCalls;
    ForgetName(FFramebuffers.Draw, ACount, ANames);
    ForgetName(FFramebuffers.Read, ACount, ANames);
}

void TGlState::DeleteRenderbuffers(int ACount, const GLuint* ANames) {
    glDeleteRenderbuffers(ACount, ANames);
    ++FIssuedCalls;
    ForgetName(FFramebuffers.Renderbuffer, ACount, ANames);
}

void TGlState::DeleteTextures(int ACount, const GLuint* ANames) {
    glDeleteTextures(ACount, ANames);
    ++FIssuedCalls;
    // A texture can be bound on several units and targets at once, so each slot is checked.
    for (auto& unit : FTextures.Units)
        for (auto& slot : unit)
            ForgetName(slot, ACount, ANames);
}

void TGlState::DeleteBuffers(int ACount, const GLuint* ANames) {
    glDeleteBuffers(ACount, ANames);
    ++FIssuedCalls;
    for (auto& slot : FBuffers)
        ForgetName(slot, ACount, ANames);
    // A deleted buffer leaves the points that held it; the next bind there reaches GL.
    for (auto& point : FUniformPoints)
        if (point && *point != 0 && Contains(ACount, ANames, *point))
            point.reset();
}

void TGlState::DeleteVertexArrays(int ACount, const GLuint* ANames) {
    glDeleteVertexArrays(ACount, ANames);
    ++FIssuedCalls;
    // Has to be worked out before ForgetName, which overwrites the slot with 0.
    const bool wasBound = FVertexArray && *FVertexArray != 0 && Contains(ACount, ANames, *FVertexArray);
    ForgetName(FVertexArray, ACount, ANames);
    if (wasBound) {
        FVertexArrayReleased = false;
        // Array 0 is now bound and its element buffer is not known.
        FBuffers[IndexOf(BUFFER_TARGETS, GL_ELEMENT_ARRAY_BUFFER, "buffer target")].reset();
    }
}

void TGlState::DeleteProgram(GLuint AProgram) {
    // A released program goes at once; one in use stays in use until another is: the binding
    // does not change.
    if (FProgramReleased && FProgram == AProgram)
        UseProgram(0);
    glDeleteProgram(AProgram);
    ++FIssuedCalls;
}

// Hands GL over with no program and no vertex array bound, which also settles pending releases,
// and then copies the record. The initialiser follows the member order of TGlKnownState. The
// uniform buffer points are not part of the copy, so they are unknown after the return.
TGlKnownState TGlState::EnterOutsideCode() {
    UseProgram(0);
    BindVertexArray(0);
    return {FFramebuffers, FTextures, FProgram,  FVertexArray, FBuffers, FPixelStore,
            FViewport,     FCaps,     FUnitCaps, FBlend,       FRaster};
}

namespace {

// Whether every entry of AList holds the same known value.
template <class T, class M> bool AllKnownAlike(const std::vector<T>& AList, M AMember) {
    // An empty list gives false, so a caller that gets true may read the first entry and its
    // value.
    return !AList.empty() && (AList[0].*AMember).has_value() &&
           std::all_of(AList.begin(), AList.end(),
                       [&](const T& A) { return A.*AMember == AList[0].*AMember; });
}

// One call for both faces where they agree, else one per face known.
template <class T, class F>
void SetFaces(const std::optional<T>& AFront, const std::optional<T>& ABack, F&& ASet) {
    // If only one face is known, just that one is set and the other stays unknown.
    if (AFront && ABack && *AFront == *ABack) {
        ASet(GL_FRONT_AND_BACK, *AFront);
        return;
    }
    if (AFront)
        ASet(GL_FRONT, *AFront);
    if (ABack)
        ASet(GL_BACK, *ABack);
}

} // namespace

void TGlState::LeaveOutsideCode(const TGlKnownState& AKnown) {
    // Nothing the code left is trusted: every value is unknown, then each one known before is
    // set again through the setters, which reach GL for every unknown value. What the engine
    // relies on without keeping it is set to that.
    Forget();
    SetUntracked();
    const TGlFramebufferBindings& f = AKnown.Framebuffers;
    if (f.Draw && f.Read && *f.Draw == *f.Read) {
        BindFramebuffer(GL_FRAMEBUFFER, *f.Draw);
    } else {
        if (f.Draw)
            BindFramebuffer(GL_DRAW_FRAMEBUFFER, *f.Draw);
        if (f.Read)
            BindFramebuffer(GL_READ_FRAMEBUFFER, *f.Read);
    }
    if (f.Renderbuffer)
        BindRenderbuffer(*f.Renderbuffer);
    // The unit tables are walked together, bounded by the shorter list of units. BindTexture and
    // ActiveTexture move the active unit along the way.
    for (unsigned unit = 0; unit < AKnown.Textures.Units.size() && unit < FTextures.Units.size(); ++unit) {
        for (std::size_t t = 0; t < TEXTURE_TARGETS.size(); ++t)
            if (const auto& name = AKnown.Textures.Units[unit][t])
                BindTexture(unit, TEXTURE_TARGETS[t], *name);
        for (std::size_t c = 0; c < PER_UNIT_CAPS.size(); ++c)
            if (const auto& on = AKnown.UnitCaps[unit][c]) {
                // SetEnabled acts on the active unit, and a unit with no known texture has not
                // been selected by the loop above.
                ActiveTexture(unit);
                SetEnabled(PER_UNIT_CAPS[c], *on);
            }
    }
    // Comes after the unit loop, which leaves another unit active.
    if (AKnown.Textures.ActiveUnit)
        ActiveTexture(*AKnown.Textures.ActiveUnit);
    if (AKnown.Program)
        UseProgram(*AKnown.Program);
    // The array first: the element-array binding is the array's.
    if (AKnown.VertexArray)
        BindVertexArray(*AKnown.VertexArray);
    for (std::size_t b = 0; b < BUFFER_TARGETS.size(); ++b)
        if (AKnown.Buffers[b])
            BindBuffer(BUFFER_TARGETS[b], *AKnown.Buffers[b]);
    for (std::size_t p = 0; p < PIXEL_STORE_PARAMETERS.size(); ++p)
        if (AKnown.PixelStore[p])
            PixelStore(PIXEL_STORE_PARAMETERS[p], *AKnown.PixelStore[p]);
    if (const auto& v = AKnown.Viewport)
        Viewport(v->X, v->Y, v->Width, v->Height);
    for (std::size_t c = 0; c < TRACKED_CAPS.size(); ++c)
        if (AKnown.Caps[c] &&
            std::find(PER_UNIT_CAPS.begin(), PER_UNIT_CAPS.end(), TRACKED_CAPS[c]) == PER_UNIT_CAPS.end())
            SetEnabled(TRACKED_CAPS[c], *AKnown.Caps[c]);
    // Blending: one call for all draw buffers where they agree, else one per buffer.
    const std::vector<TGlBlendState>& blend = AKnown.Blend;
    // When all buffers agree, one call for all of them replaces one per buffer. Each property is
    // judged separately, so differing functions do not split a common equation.
    const bool oneEnabled = AllKnownAlike(blend, &TGlBlendState::Enabled);
    const bool oneEquation = AllKnownAlike(blend, &TGlBlendState::Equation);
    const bool oneFunc = AllKnownAlike(blend, &TGlBlendState::Func);
    if (oneEnabled)
        SetBlendEnabled(*blend[0].Enabled);
    if (oneEquation)
        BlendEquation(*blend[0].Equation);
    if (oneFunc)
        BlendFunc(*blend[0].Func);
    // Buffers with an unknown value are passed over and stay unknown.
    for (unsigned i = 0; i < blend.size() && i < FBlend.size(); ++i) {
        if (!oneEnabled && blend[i].Enabled)
            SetBlendEnabled(i, *blend[i].Enabled);
        if (!oneEquation && blend[i].Equation)
            BlendEquation(i, *blend[i].Equation);
        if (!oneFunc && blend[i].Func)
            BlendFunc(i, *blend[i].Func);
    }
    const TGlRasterState& r = AKnown.Raster;
    if (r.DepthMask)
        DepthMask(*r.DepthMask);
    if (r.DepthFunc)
        DepthFunc(*r.DepthFunc);
    if (r.CullFace)
        CullFace(*r.CullFace);
    if (r.FrontFace)
        FrontFace(*r.FrontFace);
    if (r.ColorMask)
        ColorMask(*r.ColorMask);
    if (r.PolygonOffset)
        PolygonOffset(r.PolygonOffset->Factor, r.PolygonOffset->Units);
    const TGlStencilFace& front = r.StencilFront;
    const TGlStencilFace& back = r.StencilBack;
    SetFaces(front.Func, back.Func, [&](GLenum AFace, const TGlStencilFunc& A) { StencilFunc(AFace, A); });
    SetFaces(front.Op, back.Op, [&](GLenum AFace, const TGlStencilOp& A) { StencilOp(AFace, A); });
    SetFaces(front.WriteMask, back.WriteMask, [&](GLenum AFace, GLuint A) { StencilMask(AFace, A); });
}

// Guards can be nested: the count goes from 0 to 1 only in the outermost, which alone resets the
// state. An inner guard leaves the bindings of the outer one in place.
TKeptDrawBindings::TKeptDrawBindings() {
    if (!wglGetCurrentContext())
        return;
    FState = &CurrentState();
    if (FState->FKeepDrawBindings++ == 0)
        FState->Reset();
}

TKeptDrawBindings::~TKeptDrawBindings() {
    // The count goes down even if another context has become current, but the unbinding is then
    // left out, since its GL calls would go to that other context.
    if (FState && --FState->FKeepDrawBindings == 0 && wglGetCurrentContext() && &CurrentState() == FState)
        FState->UnbindReleased();
}

// Wraps a call into code that uses GL without this record. The keep count is set to 0 meanwhile,
// so a release made during the call takes effect at once instead of being put off.
TOutsideGlCode::TOutsideGlCode() {
    if (!wglGetCurrentContext())
        return;
    FState = &CurrentState();
    FKeep = FState->FKeepDrawBindings;
    FState->FKeepDrawBindings = 0;
    FKnown = FState->EnterOutsideCode();
}

TOutsideGlCode::~TOutsideGlCode() {
    if (!FState)
        return;
    // Restored on both paths below, so an enclosing TKeptDrawBindings finds its count again when
    // it ends.
    FState->FKeepDrawBindings = FKeep;
    // The context may have changed under the code (another made current): the state of the one
    // the code was called in is set again only while it is current.
    if (wglGetCurrentContext() && &CurrentState() == FState) {
        FState->LeaveOutsideCode(FKnown);
    } else {
        // Setting the values again would change the wrong context, so they are just marked unknown
        // and reach GL the next time each is set.
        FState->Forget();
    }
}

} // namespace Platform::Gl
