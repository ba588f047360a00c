// What the engine knows about its GL context without asking the driver: the bindings and switches
// it has set (TGlState), the limits and extension flags read once (TGlCapabilities), and the
// differences between drivers the engine works around (TGlDriverQuirks).
//
// Every bind, pixel-store, viewport, blend and enable the engine makes goes through the state of
// the current context, so a pass finds the state the previous one left in one place and a bind of
// what is already bound costs nothing. A value the owner has not set since the last Reset() is
// unknown, and the next request for it always reaches GL.
//
// Outside code (a game's own GL: an overlay, immediate-mode lines, a UI library, a video texture):
// - In a handler the engine calls while it draws (a control's OnRender, a render pass's
//   OnBeginSetup/OnEndSetup/OnBeginRender/OnEndRender, a 3D layer's paint)
//   the engine holds a TOutsideGlCode. The code finds no program in use and the default vertex
//   array bound, with no attribute array of it enabled by the engine; every other binding and
//   switch is as the engine's frame left it (its viewport, textures, depth test), except what the
//   context sets up for a control's OnRender (TContext3D::BeginOutsideDrawing): the engine's
//   context draws it into the colour of the picture, its only draw buffer, with blending off, in
//   the opaque and the translucent bracket alike.
//   It may change and leave any binding and switch this state keeps, any vertex array, program,
//   attribute array or constant attribute value: when it returns, the engine sets again what it
//   had set, whether or not the code called Reset(). It may also leave, changed, what the engine
//   relies on without keeping it (SetUntracked): the polygon mode, the depth range, the front
//   face, the line width and point size, the provoking vertex, and the switches colour logic op,
//   primitive restart, sample shading, sample mask, sample coverage, alpha to one, polygon offset
//   for lines and points and the clip distances; after the code returns these are set to GL's
//   defaults again (fill, 0 to 1, counter-clockwise, 1, 1, last vertex, all off). Anything else
//   (clear values, the scissor box, the blend colour, stencil and colour masks it did not set
//   through this state, the compatibility profile's fixed-function state: matrices, lighting, fog,
//   alpha test, texture environment) it puts back as it found it.
//   A render pass's OnApplyMaterial is no such handler: it runs inside one of the engine's draws,
//   with the draw's program about to be set, and may change the pass's material, not GL state.
// - Between the engine's frames, code that calls GL directly (a library, a test) calls Reset()
//   afterwards; a viewport's frame also starts from a Reset(), which sets the untracked state
//   above to its defaults as well.
// - A draw call of the engine that returns to a caller leaves no program in use and the default
//   vertex array bound. Only the engine's own consecutive draws (a frame, under
//   TKeptDrawBindings) keep the program and vertex array of one draw bound for the next.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Gl {

// Limits of the context, read once when it is first made current.
struct TGlLimits {
    int MaxTextureSize = 0;
    int Max3DTextureSize = 0;
    int MaxCubeMapTextureSize = 0;
    int MaxArrayTextureLayers = 0;
    int MaxRenderbufferSize = 0;
    int MaxTextureImageUnits = 0;         // per fragment stage
    int MaxCombinedTextureImageUnits = 0; // units glActiveTexture may name
    int MaxVertexAttribs = 0;
    int MaxDrawBuffers = 0;
    int MaxColorAttachments = 0;
    int MaxSamples = 0;
    int MaxVaryingComponents = 0;
    int MaxVaryingVectors = 0;
    int MaxVertexUniformBlocks = 0;
    int MaxFragmentUniformBlocks = 0;
    int MaxUniformBlockSize = 0;
    int MaxUniformBufferBindings = 0;
    int MaxImageUnits = 0;
    float MaxTextureMaxAnisotropy = 1.0f; // 1 without anisotropic filtering
};

// Extensions the engine branches on, read once.
struct TGlExtensionFlags {
    bool GpuMemoryInfoNVX = false;         // GL_NVX_gpu_memory_info
    bool TextureFilterAnisotropic = false; // GL_ARB_ or GL_EXT_texture_filter_anisotropic
    bool DebugOutput = false;              // GL_KHR_debug or GL_ARB_debug_output
    bool ElementIndexUint = false;         // GL_OES_element_index_uint
    bool TextureCompression = false;       // GL_ARB_texture_compression
    bool DirectStateAccessEXT = false;     // GL_EXT_direct_state_access
    bool StencilTwoSideEXT = false;        // GL_EXT_stencil_two_side
    bool ClearTexture = false;             // GL_ARB_clear_texture
    bool PackInvertMESA = false;           // GL_MESA_pack_invert: read-back rows top to bottom
};

// The ways drivers differ that the engine works around, decided once per context. Each entry says
// which drivers behave so and what the engine does instead.
struct TGlDriverQuirks {
    // Asking for the NVX memory values on a driver without the extension (Mesa, llvmpipe among
    // them) leaves GL_INVALID_ENUM behind for the next, unrelated error check and returns nothing:
    // the memory queries answer 0 without asking.
    bool AskGpuMemoryInfo = false;
    // The pixel-format table names BGR/BGRA as storage for the BGR formats. Core GL (llvmpipe,
    // checked) accepts them only as transfer layouts: texture storage takes RGB/RGBA instead.
    bool BgrStorageRefused = true;
    // An unsized integer layout (GL_RGBA_INTEGER, ...) as storage fails with GL_INVALID_VALUE on
    // llvmpipe: the storage becomes the sized integer format of the texel type.
    bool UnsizedIntegerStorageRefused = true;
    // Depth-stencil transfers with a plain GL_UNSIGNED_INT or GL_FLOAT type fail with
    // GL_INVALID_ENUM (llvmpipe, and the GL rules): they take the packed 24/8 and 32F/8 types.
    bool DepthStencilNeedsPackedType = true;
    // Drivers may report more draw buffers than the engine keeps blend settings for (32); every
    // per-buffer loop stops at this count.
    int BlendDrawBufferCount = 0;
};

struct TGlCapabilities {
    std::string Vendor;
    std::string Renderer;
    std::string Version;
    std::string ExtensionsText; // GL_EXTENSIONS as the driver gives it
    int MajorVersion = 0;
    int MinorVersion = 0;
    TGlLimits Limits;
    TGlExtensionFlags Extensions;
    TGlDriverQuirks Quirks;

    // Reads everything from the context current on this thread. Leaves no GL error behind.
    static TGlCapabilities Read();
    bool HasExtension(const std::string& AName) const;
};

// The quirks of the context current on this thread; the conservative defaults when none is.
const TGlDriverQuirks& CurrentDriverQuirks();

// The most draw buffers the engine keeps blend settings for.
inline constexpr int MAX_BLEND_DRAW_BUFFERS = 32;

// The texture targets the state keeps a binding of on every unit.
inline constexpr std::array<GLenum, 11> TEXTURE_TARGETS = {GL_TEXTURE_1D,
                                                           GL_TEXTURE_2D,
                                                           GL_TEXTURE_3D,
                                                           GL_TEXTURE_CUBE_MAP,
                                                           GL_TEXTURE_1D_ARRAY,
                                                           GL_TEXTURE_2D_ARRAY,
                                                           GL_TEXTURE_RECTANGLE,
                                                           GL_TEXTURE_CUBE_MAP_ARRAY,
                                                           GL_TEXTURE_BUFFER,
                                                           GL_TEXTURE_2D_MULTISAMPLE,
                                                           GL_TEXTURE_2D_MULTISAMPLE_ARRAY};

// The buffer targets whose binding the state keeps. The element-array binding belongs to the
// bound vertex array and is forgotten when another is bound.
inline constexpr std::array<GLenum, 9> BUFFER_TARGETS = {
    GL_ARRAY_BUFFER,      GL_ELEMENT_ARRAY_BUFFER,  GL_UNIFORM_BUFFER,
    GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER,   GL_COPY_READ_BUFFER,
    GL_COPY_WRITE_BUFFER, GL_SHADER_STORAGE_BUFFER, GL_TRANSFORM_FEEDBACK_BUFFER};

// The pixel-store parameters the state keeps.
inline constexpr std::array<GLenum, 10> PIXEL_STORE_PARAMETERS = {
    GL_PACK_ALIGNMENT,      GL_PACK_ROW_LENGTH,   GL_PACK_SKIP_ROWS,   GL_PACK_SKIP_PIXELS,
    GL_UNPACK_ALIGNMENT,    GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
    GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES};

// The switches the state keeps (GL_BLEND is kept per draw buffer, below).
inline constexpr std::array<GLenum, 20> TRACKED_CAPS = {GL_DEPTH_TEST,
                                                        GL_CULL_FACE,
                                                        GL_SCISSOR_TEST,
                                                        GL_STENCIL_TEST,
                                                        GL_POLYGON_OFFSET_FILL,
                                                        GL_PROGRAM_POINT_SIZE,
                                                        GL_TEXTURE_CUBE_MAP_SEAMLESS,
                                                        GL_MULTISAMPLE,
                                                        GL_DEPTH_CLAMP,
                                                        GL_FRAMEBUFFER_SRGB,
                                                        GL_LINE_SMOOTH,
                                                        GL_POLYGON_SMOOTH,
                                                        GL_RASTERIZER_DISCARD,
                                                        GL_SAMPLE_ALPHA_TO_COVERAGE,
                                                        GL_TEXTURE_3D,
                                                        GL_POINT_SPRITE,
                                                        GL_STENCIL_TEST_TWO_SIDE_EXT,
                                                        GL_DITHER,
                                                        GL_TEXTURE_CUBE_MAP,
                                                        GL_POINT_SMOOTH};

// Of the switches above, the fixed-function texture enables belong to the active texture unit: the
// state keeps them per unit, and a value asked for is the active unit's.
inline constexpr std::array<GLenum, 2> PER_UNIT_CAPS = {GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP};

struct TGlViewport {
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool operator==(const TGlViewport&) const = default;
};

struct TGlBlendEquation {
    GLenum Rgb = 0, Alpha = 0;
    bool operator==(const TGlBlendEquation&) const = default;
};

struct TGlBlendFunc {
    GLenum SrcRgb = 0, DstRgb = 0, SrcAlpha = 0, DstAlpha = 0;
    bool operator==(const TGlBlendFunc&) const = default;
};

// One draw buffer's blending.
struct TGlBlendState {
    std::optional<bool> Enabled;
    std::optional<TGlBlendEquation> Equation;
    std::optional<TGlBlendFunc> Func;
};

// Depth, face culling, colour writes, stencil and polygon offset, besides the switches above.
struct TGlStencilFunc {
    GLenum Func = GL_ALWAYS;
    GLint Ref = 0;
    GLuint Mask = ~0u;
    bool operator==(const TGlStencilFunc&) const = default;
};

struct TGlStencilOp {
    GLenum Fail = GL_KEEP, DepthFail = GL_KEEP, DepthPass = GL_KEEP;
    bool operator==(const TGlStencilOp&) const = default;
};

// One face's stencil test and writes.
struct TGlStencilFace {
    std::optional<TGlStencilFunc> Func;
    std::optional<TGlStencilOp> Op;
    std::optional<GLuint> WriteMask;
};

struct TGlColorMask {
    bool Red = true, Green = true, Blue = true, Alpha = true;
    bool operator==(const TGlColorMask&) const = default;
};

struct TGlPolygonOffset {
    float Factor = 0, Units = 0;
    bool operator==(const TGlPolygonOffset&) const = default;
};

struct TGlRasterState {
    std::optional<bool> DepthMask;
    std::optional<GLenum> DepthFunc;
    std::optional<GLenum> CullFace;
    std::optional<GLenum> FrontFace;
    std::optional<TGlColorMask> ColorMask; // of every draw buffer
    std::optional<TGlPolygonOffset> PolygonOffset;
    TGlStencilFace StencilFront, StencilBack;
};

struct TGlFramebufferBindings {
    std::optional<GLuint> Draw, Read, Renderbuffer;
};

struct TGlTextureBindings {
    std::optional<unsigned> ActiveUnit; // 0-based: GL_TEXTURE0 + unit
    // Per unit, one binding per entry of TEXTURE_TARGETS.
    std::vector<std::array<std::optional<GLuint>, TEXTURE_TARGETS.size()>> Units;
};

// What a state knew, kept while outside code runs (TOutsideGlCode) and set again after it.
struct TGlKnownState {
    TGlFramebufferBindings Framebuffers;
    TGlTextureBindings Textures;
    std::optional<GLuint> Program;
    std::optional<GLuint> VertexArray;
    std::array<std::optional<GLuint>, BUFFER_TARGETS.size()> Buffers;
    std::array<std::optional<int>, PIXEL_STORE_PARAMETERS.size()> PixelStore;
    std::optional<TGlViewport> Viewport;
    std::array<std::optional<bool>, TRACKED_CAPS.size()> Caps;
    std::vector<std::array<std::optional<bool>, PER_UNIT_CAPS.size()>> UnitCaps;
    std::vector<TGlBlendState> Blend;
    TGlRasterState Raster;
};

class TGlState {
public:
    explicit TGlState(TGlCapabilities ACapabilities);
    TGlState(const TGlState&) = delete;
    TGlState& operator=(const TGlState&) = delete;

    const TGlCapabilities& Capabilities() const { return FCapabilities; }

    // Marks every value unknown: the next request for each reaches GL. Sets the untracked state
    // to its defaults too (SetUntracked).
    void Reset();
    // The state the engine relies on without keeping it, set to GL's defaults (the list at the top
    // of this file); no GL query.
    void SetUntracked();

    // Before outside code runs (see the top of this file): no program in use, the default vertex
    // array bound, draws made from inside it unbind as they return; what the state knows then.
    TGlKnownState EnterOutsideCode();
    // After it: every value known before it is set again in GL (whatever the code did), and the
    // default vertex array's attributes are marked as touched.
    void LeaveOutsideCode(const TGlKnownState& AKnown);
    // True once after outside code or a Reset(): the default vertex array may have attribute
    // arrays enabled, divisors or constant values that the engine did not set. The draw that uses
    // it next puts them back to GL's defaults.
    bool TakeDefaultArrayTouched() {
        const bool touched = FDefaultArrayTouched;
        FDefaultArrayTouched = false;
        return touched;
    }
    // Held by the engine's own consecutive draws (TKeptDrawBindings).
    bool KeepsDrawBindings() const { return FKeepDrawBindings > 0; }

    // GL_FRAMEBUFFER binds both the draw and the read frame buffer.
    void BindFramebuffer(GLenum ATarget, GLuint AFramebuffer);
    void BindRenderbuffer(GLuint ARenderbuffer);
    void UseProgram(GLuint AProgram);
    // A draw is done with the program in use. Under TKeptDrawBindings it stays in use, so that the
    // next draw with the same program switches nothing, until another program or none is asked
    // for (UseProgram(0) unbinds it), it is deleted, the bindings are no longer kept, or Reset,
    // after which code of its own may draw. Otherwise no program is in use when it returns.
    void ReleaseProgram();
    bool ProgramReleased() const { return FProgramReleased; }
    void BindVertexArray(GLuint AVertexArray);
    // A draw is done with the bound vertex array. Under TKeptDrawBindings it stays bound, so that
    // the next draw from the same array binds nothing, until something needs the default array: a
    // bind of another array or of an element buffer (which would otherwise change the array's)
    // binds 0 first, and so do the end of the kept bindings and Reset, after which code of its own
    // may bind buffers. Otherwise the default array is bound when it returns.
    void ReleaseVertexArray();
    bool VertexArrayReleased() const { return FVertexArrayReleased; }
    void BindBuffer(GLenum ATarget, GLuint ABuffer);
    // Binds an indexed binding point; GL sets the target's generic binding with it. A uniform-buffer
    // point below UNIFORM_POINTS_KEPT known to hold the buffer, while the generic binding holds it
    // too, is not bound again (every draw binds its block's buffer).
    void BindBufferBase(GLenum ATarget, unsigned AIndex, GLuint ABuffer);
    static constexpr unsigned UNIFORM_POINTS_KEPT = 16;
    std::optional<GLuint> UniformPoint(unsigned AIndex) const {
        return AIndex < UNIFORM_POINTS_KEPT ? FUniformPoints[AIndex] : std::nullopt;
    }

    // AUnit is 0-based. Raises ERangeError beyond the context's texture units.
    void ActiveTexture(unsigned AUnit);
    // Binds on the active unit; while that is unknown, unit 0 is made active first.
    void BindTexture(GLenum ATarget, GLuint ATexture);
    // Makes AUnit active and binds there.
    void BindTexture(unsigned AUnit, GLenum ATarget, GLuint ATexture);

    void PixelStore(GLenum AParameter, int AValue);
    void Viewport(int AX, int AY, int AWidth, int AHeight);

    void SetEnabled(GLenum ACap, bool AEnabled);
    void Enable(GLenum ACap) { SetEnabled(ACap, true); }
    void Disable(GLenum ACap) { SetEnabled(ACap, false); }

    // Blending of every draw buffer at once, or of one (0-based index below the draw-buffer count).
    void SetBlendEnabled(bool AEnabled);
    void SetBlendEnabled(unsigned ADrawBuffer, bool AEnabled);
    void BlendEquation(const TGlBlendEquation& AEquation);
    void BlendEquation(unsigned ADrawBuffer, const TGlBlendEquation& AEquation);
    void BlendFunc(const TGlBlendFunc& AFunc);
    void BlendFunc(unsigned ADrawBuffer, const TGlBlendFunc& AFunc);

    void DepthMask(bool AWrite);
    void DepthFunc(GLenum AFunc);
    void CullFace(GLenum AFace);
    void FrontFace(GLenum AOrientation);
    // Colour writes of every draw buffer.
    void ColorMask(const TGlColorMask& AMask);
    void PolygonOffset(float AFactor, float AUnits);
    // AFace is GL_FRONT, GL_BACK or GL_FRONT_AND_BACK.
    void StencilFunc(GLenum AFace, const TGlStencilFunc& AFunc);
    void StencilOp(GLenum AFace, const TGlStencilOp& AOp);
    void StencilMask(GLenum AFace, GLuint AMask);
    // After stencil state set by other means (the two-sided extension's active face): both faces
    // unknown.
    void ForgetStencil();

    // Deleting an object GL has bound unbinds it; these delete and forget the binding, so a new
    // object given the same name is bound again.
    void DeleteFramebuffers(int ACount, const GLuint* ANames);
    void DeleteRenderbuffers(int ACount, const GLuint* ANames);
    void DeleteTextures(int ACount, const GLuint* ANames);
    void DeleteBuffers(int ACount, const GLuint* ANames);
    void DeleteVertexArrays(int ACount, const GLuint* ANames);
    void DeleteProgram(GLuint AProgram);

    // What the state believes is set; nullopt where it is unknown.
    const TGlFramebufferBindings& Framebuffers() const { return FFramebuffers; }
    const TGlTextureBindings& Textures() const { return FTextures; }
    std::optional<GLuint> Program() const { return FProgram; }
    std::optional<GLuint> VertexArray() const { return FVertexArray; }
    std::optional<GLuint> Buffer(GLenum ATarget) const;
    std::optional<int> PixelStoreValue(GLenum AParameter) const;
    std::optional<TGlViewport> ViewportValue() const { return FViewport; }
    std::optional<bool> IsEnabled(GLenum ACap) const;
    const TGlBlendState& Blend(unsigned ADrawBuffer) const;
    const TGlRasterState& Raster() const { return FRaster; }
    unsigned BlendDrawBufferCount() const { return static_cast<unsigned>(FBlend.size()); }

    // The number of GL calls the state has issued (for tests of the skipping).
    std::uint64_t IssuedCalls() const { return FIssuedCalls; }
    // Grows whenever outside code may have changed GL behind the state (every Reset() and every
    // return from outside code). What the engine keeps of GL objects this state does not track (a
    // program's uniform values) is trusted only while the count stays the same.
    std::uint64_t OutsideChanges() const { return FOutsideChanges; }

private:
    friend class TKeptDrawBindings;
    friend class TOutsideGlCode;
    // Unbinds a released program and vertex array now.
    void UnbindReleased();
    // Every value unknown, nothing issued.
    void Forget();
    std::optional<GLuint>& TextureSlot(unsigned AUnit, GLenum ATarget);
    // The slot of ACap: the active unit's for a per-unit switch (nullptr while that is unknown).
    std::optional<bool>* CapSlot(GLenum ACap);
    void ForgetName(std::optional<GLuint>& ASlot, int ACount, const GLuint* ANames);
    TGlBlendState& BlendOf(unsigned ADrawBuffer);
    // The faces AFace names; raises EArgumentException for another value.
    std::array<TGlStencilFace*, 2> StencilFaces(GLenum AFace);
    // Issues ACall when AValue differs from ASlot, and keeps it.
    template <class T, class F> void Set(std::optional<T>& ASlot, const T& AValue, F&& ACall);
    template <class T, class F>
    void SetStencil(GLenum AFace, std::optional<T> TGlStencilFace::*AMember, const T& AValue, F&& ACall);

    TGlCapabilities FCapabilities;
    TGlFramebufferBindings FFramebuffers;
    TGlTextureBindings FTextures;
    std::optional<GLuint> FProgram;
    bool FProgramReleased = false;
    std::optional<GLuint> FVertexArray;
    bool FVertexArrayReleased = false;
    std::array<std::optional<GLuint>, BUFFER_TARGETS.size()> FBuffers;
    std::array<std::optional<GLuint>, UNIFORM_POINTS_KEPT> FUniformPoints;
    std::array<std::optional<int>, PIXEL_STORE_PARAMETERS.size()> FPixelStore;
    std::optional<TGlViewport> FViewport;
    std::array<std::optional<bool>, TRACKED_CAPS.size()> FCaps;
    std::vector<std::array<std::optional<bool>, PER_UNIT_CAPS.size()>> FUnitCaps;
    std::vector<TGlBlendState> FBlend;
    TGlRasterState FRaster;
    std::uint64_t FIssuedCalls = 0;
    std::uint64_t FOutsideChanges = 0;
    int FKeepDrawBindings = 0;
    bool FDefaultArrayTouched = true;
};

// Held by engine code that draws many times in a row (a viewport's frame): the draws keep their
// program and vertex array bound for the next one. When the last one goes, they are unbound. The
// first one starts from a Reset(): whatever outside code did between frames is not trusted.
class TKeptDrawBindings {
public:
    TKeptDrawBindings();
    ~TKeptDrawBindings();
    TKeptDrawBindings(const TKeptDrawBindings&) = delete;
    TKeptDrawBindings& operator=(const TKeptDrawBindings&) = delete;

private:
    TGlState* FState = nullptr;
};

// Held around a call into outside code while the engine draws (a handler): EnterOutsideCode
// before, LeaveOutsideCode after, the kept bindings off in between. Nothing without a current
// context.
class TOutsideGlCode {
public:
    TOutsideGlCode();
    ~TOutsideGlCode();
    TOutsideGlCode(const TOutsideGlCode&) = delete;
    TOutsideGlCode& operator=(const TOutsideGlCode&) = delete;

private:
    TGlState* FState = nullptr;
    int FKeep = 0;
    TGlKnownState FKnown;
};

// The state of the context current on this thread. Raises EOSError when none is current.
TGlState& CurrentState();

} // namespace Platform::Gl
