// The small value types the context and its users exchange: the light and material records the
// shaders read byte for byte, blend settings, planes, the enumerations of the draw path, the
// vertex-attribute locations, and the operations through which the whole context reports errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/runtime/Platform.SysUtils.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace Vantrel {

class TVantrelContext;

// Vertex-attribute locations shared by the draw path and the generated shaders.
inline constexpr int ATTRIB_VERTEX = 0;
inline constexpr int ATTRIB_NORMAL = 1;
inline constexpr int ATTRIB_COLOR0 = 2;
inline constexpr int ATTRIB_COLOR1 = 3;
inline constexpr int ATTRIB_COLOR2 = 4;
inline constexpr int ATTRIB_COLOR3 = 5;
inline constexpr int ATTRIB_TEXCOORD0 = 6;
inline constexpr int ATTRIB_TEXCOORD1 = 7;
inline constexpr int ATTRIB_TEXCOORD2 = 8;
inline constexpr int ATTRIB_TEXCOORD3 = 9;
inline constexpr int ATTRIB_BINORMAL = 10;
inline constexpr int ATTRIB_TANGENT = 11;
inline constexpr int ATTRIB_MODELMATRIX_V1 = 12;
inline constexpr int ATTRIB_MODELMATRIX_V2 = 13;
inline constexpr int ATTRIB_MODELMATRIX_V3 = 14;
inline constexpr int ATTRIB_MODELMATRIX_V4 = 15;
inline constexpr int ATTRIB_IMAGE_DATA = 3;
inline constexpr int ATTRIB_JOINTS = 4;
inline constexpr int ATTRIB_WEIGHTS = 5;

// A viewport rectangle: x, y, width, height.
struct TVantrelContextSize {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool operator==(const TVantrelContextSize&) const = default;
};
static_assert(sizeof(TVantrelContextSize) == 16);

// One light as the shaders read it (std140 layout, 144 bytes).
struct TVantrelShaderLight {
    std::int32_t LightType;
    // Which shadow map of the drawing material this light reads: 0 none, n the map n - 1. Only a
    // material that has a map made from this light sets it, for its own copy of the record.
    std::int32_t ShadowMap;
    std::uint8_t Reserved1[8];
    Platform::TVector3D Position;
    Platform::TVector3D Direction;
    Platform::TAlphaColorF Ambient;
    Platform::TAlphaColorF Diffuse;
    Platform::TAlphaColorF Specular;
    Platform::TVector3D Scattering;
    float SpotCutoff;
    float SpotCosCutoff;
    float SpotExponent;
    float ConstantAttenuation;
    float LinearAttenuation;
    float QuadraticAttenuation;
    float Intensity;
    std::int32_t Enabled;

    static TVantrelShaderLight Create(const Platform::TLightDescription& ADescription);
    // Ambient, specular, scattering, attenuation and intensity have no place in a description.
    Platform::TLightDescription ToLightDescription() const;
    bool IsEnabled() const { return Enabled > 0; }
};
static_assert(sizeof(TVantrelShaderLight) == 144);
static_assert(offsetof(TVantrelShaderLight, Position) == 16);
static_assert(offsetof(TVantrelShaderLight, Direction) == 32);
static_assert(offsetof(TVantrelShaderLight, Ambient) == 48);
static_assert(offsetof(TVantrelShaderLight, Diffuse) == 64);
static_assert(offsetof(TVantrelShaderLight, Specular) == 80);
static_assert(offsetof(TVantrelShaderLight, Scattering) == 96);
static_assert(offsetof(TVantrelShaderLight, SpotCutoff) == 112);
static_assert(offsetof(TVantrelShaderLight, SpotCosCutoff) == 116);
static_assert(offsetof(TVantrelShaderLight, SpotExponent) == 120);
static_assert(offsetof(TVantrelShaderLight, ConstantAttenuation) == 124);
static_assert(offsetof(TVantrelShaderLight, LinearAttenuation) == 128);
static_assert(offsetof(TVantrelShaderLight, QuadraticAttenuation) == 132);
static_assert(offsetof(TVantrelShaderLight, Intensity) == 136);
static_assert(offsetof(TVantrelShaderLight, Enabled) == 140);

// The GLSL struct "Light" that holds a TVantrelShaderLight in a std140 block: its members in
// order, each with its GLSL type and the record's field it reads. Every shader that declares the
// struct takes it from here (ShaderLightStructGlsl, or the material generator's declaration).
enum class TShaderLightMemberType { Int, Float, Vec4 };
struct TShaderLightMember {
    const char* Name;
    TShaderLightMemberType Type;
    std::size_t Offset;
};
inline constexpr TShaderLightMember SHADER_LIGHT_MEMBERS[] = {
    {"_LightType", TShaderLightMemberType::Int, offsetof(TVantrelShaderLight, LightType)},
    {"_ShadowMap", TShaderLightMemberType::Int, offsetof(TVantrelShaderLight, ShadowMap)},
    {"_Position", TShaderLightMemberType::Vec4, offsetof(TVantrelShaderLight, Position)},
    {"_Direction", TShaderLightMemberType::Vec4, offsetof(TVantrelShaderLight, Direction)},
    {"_Ambient", TShaderLightMemberType::Vec4, offsetof(TVantrelShaderLight, Ambient)},
    {"_Diffuse", TShaderLightMemberType::Vec4, offsetof(TVantrelShaderLight, Diffuse)},
    {"_Specular", TShaderLightMemberType::Vec4, offsetof(TVantrelShaderLight, Specular)},
    {"_Scattering", TShaderLightMemberType::Vec4, offsetof(TVantrelShaderLight, Scattering)},
    {"_SpotCutOff", TShaderLightMemberType::Float, offsetof(TVantrelShaderLight, SpotCutoff)},
    {"_SpotCosCutoff", TShaderLightMemberType::Float, offsetof(TVantrelShaderLight, SpotCosCutoff)},
    {"_SpotExponent", TShaderLightMemberType::Float, offsetof(TVantrelShaderLight, SpotExponent)},
    {"_ConstantAttenuation", TShaderLightMemberType::Float,
     offsetof(TVantrelShaderLight, ConstantAttenuation)},
    {"_LinearAttenuation", TShaderLightMemberType::Float, offsetof(TVantrelShaderLight, LinearAttenuation)},
    {"_QuadraticAttenuation", TShaderLightMemberType::Float,
     offsetof(TVantrelShaderLight, QuadraticAttenuation)},
    {"_Intensity", TShaderLightMemberType::Float, offsetof(TVantrelShaderLight, Intensity)},
    {"_Enabled", TShaderLightMemberType::Int, offsetof(TVantrelShaderLight, Enabled)},
};

// Whether the std140 rules place every member at the field it reads and the struct's size is the
// record's.
constexpr bool ShaderLightMembersMatchRecord() {
    std::size_t offset = 0;
    for (const TShaderLightMember& member : SHADER_LIGHT_MEMBERS) {
        const std::size_t size = member.Type == TShaderLightMemberType::Vec4 ? 16 : 4;
        offset = (offset + size - 1) / size * size;
        if (offset != member.Offset)
            return false;
        offset += size;
    }
    return (offset + 15) / 16 * 16 == sizeof(TVantrelShaderLight);
}
static_assert(ShaderLightMembersMatchRecord());

// "struct Light { ... };" with a line per member, as shaders that read the record declare it.
const std::string& ShaderLightStructGlsl();

inline constexpr int VANTREL_SHADER_TEXTURES_MAX = 16;

struct TVantrelShaderTexture {
    Platform::TVector3D Feature;
    Platform::TPointF Tiling;
    std::uint8_t Reserved1[8];
};
static_assert(sizeof(TVantrelShaderTexture) == 32);
static_assert(offsetof(TVantrelShaderTexture, Tiling) == 16);

using TVantrelShaderTextures = std::array<TVantrelShaderTexture, VANTREL_SHADER_TEXTURES_MAX>;

// A material as the shaders read it (std140 layout, 656 bytes).
struct TVantrelShaderMaterial {
    Platform::TAlphaColorF Emissive;
    Platform::TAlphaColorF Ambient;
    Platform::TAlphaColorF Diffuse;
    Platform::TAlphaColorF Specular;
    Platform::TAlphaColorF Clipping;
    Platform::TPointF AlphaCutoff;
    Platform::TPointF Reserve;
    Platform::TVector3D Displacement;
    Platform::TVector3D Features;
    float Shininess;
    std::int32_t Textures;
    std::int32_t PoolTexturesOffset;
    std::int32_t PoolTextures;
    TVantrelShaderTextures Texture;

    // Zero bytes, then the defaults.
    static TVantrelShaderMaterial Create();
};
static_assert(sizeof(TVantrelShaderMaterial) == 656);
static_assert(offsetof(TVantrelShaderMaterial, Clipping) == 64);
static_assert(offsetof(TVantrelShaderMaterial, AlphaCutoff) == 80);
static_assert(offsetof(TVantrelShaderMaterial, Reserve) == 88);
static_assert(offsetof(TVantrelShaderMaterial, Displacement) == 96);
static_assert(offsetof(TVantrelShaderMaterial, Features) == 112);
static_assert(offsetof(TVantrelShaderMaterial, Shininess) == 128);
static_assert(offsetof(TVantrelShaderMaterial, Textures) == 132);
static_assert(offsetof(TVantrelShaderMaterial, PoolTexturesOffset) == 136);
static_assert(offsetof(TVantrelShaderMaterial, PoolTextures) == 140);
static_assert(offsetof(TVantrelShaderMaterial, Texture) == 144);

enum TBlendEquationFunc : std::uint8_t { befAdd, befSubtract, befReverseSubtract, befMin, befMax };

enum TBlendFactor : std::uint8_t {
    bfZero,
    bfOne,
    bfSrcColor,
    bfOneMinusSrcColor,
    bfSrcAlpha,
    bfOneMinusSrcAlpha,
    bfDstAlpha,
    bfOneMinusDstAlpha,
    bfDstColor,
    bfOneMinusDstColor,
    bfSrcAlphaSaturate
};

// One draw buffer's blend state, one byte a field.
struct TBlendSetting {
    bool Enabled;
    TBlendEquationFunc Func;
    TBlendEquationFunc AlphaFunc;
    TBlendFactor ColorSource;
    TBlendFactor ColorDest;
    TBlendFactor AlphaSource;
    TBlendFactor AlphaDest;

    TBlendFactor Source() const { return ColorSource; }
    TBlendFactor Dest() const { return ColorDest; }

    static TBlendSetting Create(bool AEnabled = true);
    // Premultiplied-alpha blending as 2D painting uses it.
    static TBlendSetting CreateForFMX();
    static TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                TBlendFactor AColorDest, TBlendFactor AAlphaSource, TBlendFactor AAlphaDest);
    static TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor ASource,
                                TBlendFactor ADest);
    bool operator==(const TBlendSetting&) const = default;
};
static_assert(sizeof(TBlendSetting) == 7);

inline constexpr int VANTREL_MAX_BLEND_SETTINGS = 32;
using TBlendSettings = std::array<TBlendSetting, VANTREL_MAX_BLEND_SETTINGS>;

// A plane: normal (NX, NY, NZ) and distance D, also readable as four values.
struct TPlaneF {
    float NX = 0;
    float NY = 0;
    float NZ = 0;
    float D = 0;

    static TPlaneF Create(const Platform::TPoint3D& ANormal, float ADistance);
    static TPlaneF Create(double ANX, double ANY, double ANZ, double ADistance);

    Platform::TPoint3D Normal() const { return {NX, NY, NZ}; }
    float Distance() const { return D; }
    std::array<float, 4> Values() const { return {NX, NY, NZ, D}; }
    Platform::TVector3D AsVector3D() const { return {NX, NY, NZ, D}; }
    // The four values, in order, for uploads.
    const float* GetPointer() const { return &NX; }
};
static_assert(sizeof(TPlaneF) == 16 && offsetof(TPlaneF, D) == 12);

struct TClipPlaneF {
    bool Enabled = false;
    TPlaneF Plane;
};

struct TOrthographicData {
    float Left = 0, Top = 0, Right = 0, Bottom = 0, Near = 0, Far = 0;
    static TOrthographicData Create(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                    float AFar) {
        return {ALeft, ATop, ARight, ABottom, ANear, AFar};
    }
};

enum TSmoothTarget : std::uint8_t { stPoints, stLines, stPolygons };
using TSmoothTargets = Platform::TSet<TSmoothTarget>;

struct TSmoothSetting {
    TSmoothTargets Targets;
    // All three targets.
    static TSmoothSetting Create() { return {TSmoothTargets{stPoints, stLines, stPolygons}}; }
};

enum TPolygonOffsetFill : std::uint8_t { pofOffsetFillOn, pofOffsetFillOff };

enum class TStencilOpEx : std::uint8_t {
    Keep,
    Zero,
    Replace,
    Increase,
    Decrease,
    Invert,
    IncreaseWrap,
    DecreaseWrap
};

enum class TMemoryBarrierFlag : std::uint8_t {
    VertexAttribArrayBarrierBit,
    ElementArrayBarrierBit,
    UniformBarrierBit,
    TextureFetchBarrierBit,
    ShaderImageAccessBarrierBit,
    CommandBarrierBit,
    PixelBufferBarrierBit,
    TextureUpdateBarrierBit,
    BufferUpdateBarrierBit,
    FrameBufferBarrierBit,
    TransformFeedbackBarrierBit,
    AtomicCounterBarrierBit,
    ShaderStorageBarrierBit
};
using TMemoryBarrierFlags = Platform::TSet<TMemoryBarrierFlag>;
inline constexpr TMemoryBarrierFlags ALL_BARRIER_BITS = {
    TMemoryBarrierFlag::VertexAttribArrayBarrierBit, TMemoryBarrierFlag::ElementArrayBarrierBit,
    TMemoryBarrierFlag::UniformBarrierBit,           TMemoryBarrierFlag::TextureFetchBarrierBit,
    TMemoryBarrierFlag::ShaderImageAccessBarrierBit, TMemoryBarrierFlag::CommandBarrierBit,
    TMemoryBarrierFlag::PixelBufferBarrierBit,       TMemoryBarrierFlag::TextureUpdateBarrierBit,
    TMemoryBarrierFlag::BufferUpdateBarrierBit,      TMemoryBarrierFlag::FrameBufferBarrierBit,
    TMemoryBarrierFlag::TransformFeedbackBarrierBit, TMemoryBarrierFlag::AtomicCounterBarrierBit,
    TMemoryBarrierFlag::ShaderStorageBarrierBit};

// The first three values are the platform's TPrimitivesKind.
enum class TVantrelPrimitivesKind : std::uint8_t {
    Points,
    Lines,
    Triangles,
    LineLoop,
    LineStrip,
    TriangleStrip,
    TriangleFan
};

enum class TVantrelContextErrorKind : std::uint8_t { ContextError, CompileError, InitializationError };

// The context's error callback: a plain function of the context (may be none), the kind, and the
// text as it was logged.
using TVantrelOnContextError = void (*)(TVantrelContext* AContext, TVantrelContextErrorKind AKind,
                                        const std::string& AText);

// The context's class-wide values the error operations read; the context class exposes them as
// its class properties.
struct TVantrelContextClassValues {
    // Called with every reported error before it is raised; none by default. It must not raise:
    // an exception from it replaces the one being raised.
    static inline TVantrelOnContextError OnError = nullptr;
    // Whether shader compile errors may raise; the context unit's start-up sets it.
    static inline bool RaiseShaderCompileException = false;
    // Whether the application runs inside the form designer.
    static inline bool InDesignTime = false;
};

// Error reporting. Each writes "<prefix>" + the formatted message to the log, calls OnError,
// and raises with the formatted message alone:
// "[Context Exception]: ", EContext3DException, kind ContextError.
[[noreturn]] void RaiseContextExceptionFmt(TVantrelContext* AContext, std::string_view AMessage,
                                           std::initializer_list<Platform::TFormatArg> AArgs);
// "[Initialization Exception]: ", a plain Platform::Exception, kind InitializationError.
[[noreturn]] void RaiseInitializationExceptionFmt(TVantrelContext* AContext, std::string_view AMessage,
                                                  std::initializer_list<Platform::TFormatArg> AArgs);
// A shader compile error. AArgs: the class name, the compiler's log, the shader source; AMessage
// takes the class name and the error listing. Logged with "[Shader Compile Exception]: " and
// passed to OnError (kind CompileError); raises EContext3DException only when ARaise and
// RaiseShaderCompileException are both true, otherwise returns. Fewer than three arguments
// raise ERangeError.
void RaiseCompileExceptionFmt(TVantrelContext* AContext, bool ARaise, std::string_view AMessage,
                              std::initializer_list<Platform::TFormatArg> AArgs);

// Read and clear the graphics library's error flags: the OR of at most 16 codes.
std::uint32_t GetErrorFlags();
bool HasErrors();

// The engine's debug setting for the error reads that follow the calls of a frame (draws, state,
// uniform and block writes, clears, the scene brackets): on in builds with assertions, and in
// release builds when VANTREL_GL_CHECKS=1 is in the environment at the first question or
// SetFrameErrorChecks(true) was called. Creating and uploading resources always reads the flags.
bool FrameErrorChecks();
void SetFrameErrorChecks(bool AOn);

// The compile-error listing: each non-empty compiler log line framed by line breaks, followed by
// the source line it names, tab-indented.
std::string BuildCompileErrorListing(const std::string& ALog, const std::string& ASource);

} // namespace Vantrel
