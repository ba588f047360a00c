/*
 * Implements the shared core of the engine's rendering context. Static queries go to the default
 * context class, while an instance keeps its lights, clip planes, blending, frame-buffer stack and
 * render passes. Drawing is framed by BeginSceneRendering and EndSceneRendering, which hold the
 * canvas lock, count nested brackets and choose the target. Shader stages get their GL shaders
 * from a shared table, and FindProgram links them into programs that UseProgram makes current.
 * Programs, extensions and frame statistics belong to the class, so one context's work shows in
 * the others. Instances and the buffer cache serve one draw and are then dropped.
 */
#include "lib/context/Vantrel.Context.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.Texturing.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelContext, "Vantrel.Context") {}

namespace {

constexpr const char* DIAGNOSTIC_FILE_NAME = "vantrel3d.context.log";
// The OpenGL stage types BuildShader is given.
constexpr std::uint32_t FRAGMENT_SHADER_TYPE = 0x8B30;
constexpr std::uint32_t GEOMETRY_SHADER_TYPE = 0x8DD9;
constexpr const char* SCannotCreateGeometryShader = "cannot create the geometry shader of %s";
constexpr const char* DIAGNOSTIC_FOLDER_NAME = "vantrel3d";

// Clamps instead of refusing: index -3 gives slot 0 and an index past the end gives the last slot,
// so the array accesses below stay in bounds.
int ClipPlaneSlot(int AIndex) {
    return std::clamp(AIndex, 0, TVantrelContext::CLIP_PLANE_COUNT - 1);
}

int RoundToInt(float AValue) {
    return static_cast<int>(Platform::Round(AValue));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Class side

int TVantrelContextClass::MaxTextureSize() const {
    // The answer comes from the default context class by way of PlatformClass, even when this
    // descriptor is a different one.
    return TVantrelContext::MaxTextureSize();
}

int TVantrelContextClass::MaxLightCount() const {
    return TVantrelContext::MaxLightCount();
}

TContextStyles TVantrelContextClass::Style() const {
    return TVantrelContext::Style();
}

// Finds the class that the static queries below are forwarded to. It raises EContext3DException
// when the default class is not an engine class, so those queries can raise too.
const TVantrelContextClass* TVantrelContext::PlatformClass() {
    const TContextClass* current = TContextManager::DefaultContextClass();
    // Draws ask several times each: the last class found to be an engine class (descriptors live
    // as long as the process) answers without a cast.
    static std::atomic<const TVantrelContextClass*> known{nullptr};
    // The remembered class counts only while it is still the default one; after a change of
    // default the cast below runs again. Relaxed order is enough, because the pointer is used only
    // when it equals the one the manager has just returned.
    if (const TVantrelContextClass* engine = known.load(std::memory_order_relaxed);
        engine && engine == current)
        return engine;
    if (const auto* engine = dynamic_cast<const TVantrelContextClass*>(current)) {
        known.store(engine, std::memory_order_relaxed);
        return engine;
    }
    throw EContext3DException(
        Format("the default context class %s is not an engine context class", {current->ClassName()}));
}

bool TVantrelContext::IsContextAvailable() {
    return PlatformClass()->PlatformIsContextAvailable();
}

bool TVantrelContext::GpuAvailable() {
    // A context current on this thread takes GL calls, whoever made it (a tool, a test, the
    // engine's class before a shut-down that left it to its maker).
    if (Gl::wglGetCurrentContext() || TContextManager::ContextClasses().empty())
        return true;
    // Unlike PlatformClass this does not raise for a default class of another kind: a class that
    // cannot be asked counts as available.
    const auto* engine = dynamic_cast<const TVantrelContextClass*>(TContextManager::DefaultContextClass());
    return !engine || engine->PlatformIsContextAvailable();
}

// A guard for operations that need GL. A context current on this thread passes without asking the
// class; for the operation "Upload" the message reads "Upload failed - no graphics context".
void TVantrelContext::RequireContext(const char* AOperation) {
    if (!Gl::wglGetCurrentContext() && !IsContextAvailable())
        throw EContext3DException(Format("%s failed - no graphics context", {std::string(AOperation)}));
}

std::string TVantrelContext::GetVendorName() {
    return PlatformClass()->PlatformGetVendorName();
}

std::string TVantrelContext::GetRendererName() {
    return PlatformClass()->PlatformGetRendererName();
}

std::string TVantrelContext::GetVersion() {
    return PlatformClass()->PlatformGetVersion();
}

std::string TVantrelContext::GetExtensionString() {
    return PlatformClass()->PlatformGetExtensionString();
}

bool TVantrelContext::HasAnyErrors() {
    return PlatformClass()->PlatformHasAnyErrors();
}

bool TVantrelContext::HasAnyErrors(std::uint64_t& AError) {
    return PlatformClass()->PlatformHasAnyErrors(AError);
}

TContextShaderArch TVantrelContext::GetShaderArch() {
    return PlatformClass()->PlatformGetShaderArch();
}

int TVantrelContext::MaxTextureSize() {
    return PlatformClass()->PlatformMaxTextureSize();
}

int TVantrelContext::MaxTexture3DSize() {
    return PlatformClass()->PlatformMaxTexture3DSize();
}

int TVantrelContext::MaxTextureImageUnits() {
    return PlatformClass()->PlatformMaxTextureImageUnits();
}

int TVantrelContext::MaxVertexShaderUniformBlocks() {
    return PlatformClass()->PlatformMaxVertexShaderUniformBlocks();
}

int TVantrelContext::MaxFragmentShaderUniformBlocks() {
    return PlatformClass()->PlatformMaxFragmentShaderUniformBlocks();
}

int TVantrelContext::MaxUniformBlockSize() {
    return PlatformClass()->PlatformMaxUniformBlockSize();
}

int TVantrelContext::MaxDrawBuffers() {
    return PlatformClass()->PlatformMaxDrawBuffers();
}

int TVantrelContext::MaxLightCount() {
    return PlatformClass()->PlatformMaxLightCount();
}

TContextStyles TVantrelContext::Style() {
    return PlatformClass()->PlatformStyle();
}

bool TVantrelContext::TextureCompressionAllowed() {
    return PlatformClass()->PlatformTextureCompressionAllowed();
}

void TVantrelContext::DoSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, std::uint32_t ATarget,
                                            std::int32_t AInternalFormat) {
    PlatformClass()->PlatformSetTextureFiltering(ATexture, AStyles, ATarget, AInternalFormat);
}

void TVantrelContext::SetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch) {
    PlatformClass()->PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

void TVantrelContext::UnsetPixelState() {
    PlatformClass()->PlatformUnsetPixelState();
}

TIndexBufferSupport TVantrelContextClass::GetIndexBufferSupport() const {
    return TVantrelContext::GetIndexBufferSupport();
}

// Asked once and then answered from the class value until FreeClassValues resets it. A failing
// extension query is logged and does not change the answer.
TIndexBufferSupport TVantrelContext::GetIndexBufferSupport() {
    if (FIndexBufferSupport == TIndexBufferSupport::Unknown) {
        try {
            GetExtensions()->GetExtension("GL_OES_element_index_uint");
        } catch (const Exception& E) {
            Log::d("TVantrelContext.GetIndexBufferSupport: %s", {std::string(E.what())});
        }
        FIndexBufferSupport = TIndexBufferSupport::Int32;
    }
    return FIndexBufferSupport;
}

// Made on first use and owned by the class. FreeClassValues deletes it, so callers should ask
// again and not keep the pointer.
TExtensions* TVantrelContext::GetExtensions() {
    if (!FExtensions)
        FExtensions = TExtensions::Create().release();
    return FExtensions;
}

// Both values return to their initial state, so a later query builds them anew; calling this twice
// is harmless, since deleting null does nothing.
void TVantrelContext::FreeClassValues() {
    delete FExtensions;
    FExtensions = nullptr;
    FIndexBufferSupport = TIndexBufferSupport::Unknown;
}

const TVantrelContextClass* TVantrelContext::VantrelClass() const {
    // Every engine context's descriptor derives from the engine's descriptor base.
    return static_cast<const TVantrelContextClass*>(ContextClass());
}

// ---------------------------------------------------------------------------------------
// Construction

TVantrelContext::TVantrelContext(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : TContext3D(ATexture, AMultisample, ADepthStencil), FFromTexture(true) {}

// The window form sets the point defaults here. The texture form leaves them to AfterConstruction,
// which also makes its pass list and buffer.
TVantrelContext::TVantrelContext(TWindowHandle AParent, int AWidth, int AHeight, TMultisample AMultisample,
                                 bool ADepthStencil)
    : TContext3D(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {
    SetPointDefaults();
}

TVantrelContext::~TVantrelContext() {
    // A context freed with its brackets still open must not hold the canvas lock or the counts.
    while (FSceneRenderingDepth > 0) {
        // One turn undoes one open bracket: at depth 2 the shared count falls by two and the lock
        // is released twice.
        --FSceneRenderingDepth;
        // CurrentContext is also cleared when it names this object while other brackets stay open;
        // otherwise the statistics would point at a freed context.
        if (--FFrameStatistics.GlobalBeginSceneCount == 0 || FFrameStatistics.CurrentContext == this)
            FFrameStatistics.CurrentContext = nullptr;
        TCanvas::Unlock();
    }
}

void TVantrelContext::SetPointDefaults() {
    FPointThreshold = 5.0f;
    FPointSizeMin = 1.0f;
    FPointSizeMax = 512.0f;
}

void TVantrelContext::AfterConstruction() {
    // The platform's second phase: InitContext.
    TContext3D::AfterConstruction();
    // Window contexts are finished at this point; what follows is for contexts that draw into a
    // texture.
    if (!FFromTexture)
        return;
    FSmoothTargets = {};
    // Asking Valid makes the shared GL context on first use.
    if (!Valid())
        throw Exception("TVantrelContext.CreateFromTexture failed - invalid context");
    SetPointDefaults();
    FPasses = std::make_unique<TRenderPasses>(this);
    if (Valid())
        CreateBuffer();
}

void TVantrelContext::BeforeDestruction() {
    // The instance buffer is released before the platform's own teardown begins.
    FinalizeInstanceVAO();
    TContext3D::BeforeDestruction();
}

void TVantrelContext::InitContext() {
    TContext3D::InitContext();
    // AddLight, RemoveLight and ClearLights use this list without a null test, so InitContext has
    // to run before any of them.
    FShaderLights = std::make_unique<std::vector<TVantrelShaderLight>>();
}

void TVantrelContext::FinalizeInstanceVAO() {
    // The next SetInstances with more than one instance makes a new buffer through
    // InitializeInstanceVAO.
    FInstanceVAO.reset();
}

// ---------------------------------------------------------------------------------------
// Diagnostics

void TVantrelContext::OutputInfo(const std::string& APrefix, const TShaderProgram* AProgram,
                                 const TTexture* ATexture, int AIndex) {
    // An object's number is its address, as hash codes of objects are.
    auto number = [](const void* AObject) {
        return AObject ? std::to_string(reinterpret_cast<std::uintptr_t>(AObject)) : std::string("?");
    };
    Log::d("%s - Program = %s, Texture = %s, Index = %d",
           {APrefix, number(AProgram), number(ATexture), AIndex});
}

// APath names a folder, and the random file name lets repeated saves into it stand side by side. A
// null bitmap writes nothing.
void TVantrelContext::DoSaveBitmap(const TBitmap* ABitmap, const std::string& APath) {
    if (!ABitmap)
        return;
    // Inside the folder, not beside it: "/tmp/frames" gives "/tmp/frames/xxxxxxxx.xxx.bmp".
    const std::filesystem::path file = std::filesystem::path(APath) / (TPath::GetRandomFileName() + ".bmp");
    ABitmap->SaveToFile(file.string());
}

// The returned pointer holds a newly made texture filled from the bitmap; a null bitmap gives a
// null pointer.
TObjectPtr<TTexture> TVantrelContext::DoBitmapToTexture(const TBitmap* ABitmap) {
    if (!ABitmap)
        return nullptr;
    TObjectPtr<TTexture> texture(TVantrelTexture::Create());
    texture->Assign(ABitmap);
    return texture;
}

// With XDG_STATE_HOME set to /var/state the result is /var/state/vantrel3d/vantrel3d.context.log.
// When it is unset or relative, .local/state under the home folder takes its place. Nothing is
// created here.
std::string TVantrelContext::DiagnosticFilePath() {
    std::string base;
    // The XDG rules ignore a relative state folder.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        base = state;
    else
        base = TPath::GetHomePath() + "/.local/state";
    return (std::filesystem::path(base) / DIAGNOSTIC_FOLDER_NAME / DIAGNOSTIC_FILE_NAME).string();
}

namespace {

// The report's 13 lines, each value asked of the default class on its own: one that cannot be
// read is empty (0 for a number).
std::string DiagnosticReport(const std::string& AErrorMessage) {
    auto text = [](const std::function<std::string()>& AQuery) {
        try {
            return AQuery();
        } catch (const std::exception&) {
            return std::string();
        }
    };
    auto number = [&](int (TVantrelContextClass::*AQuery)() const) {
        // PlatformClass is asked inside the guarded call, so a default class of the wrong kind
        // blanks this line instead of ending the report.
        return text([&] { return std::to_string((TVantrelContext::PlatformClass()->*AQuery)()); });
    };
    using C = TVantrelContextClass;
    const std::pair<const char*, std::string> lines[] = {
        {"Error: ", AErrorMessage},
        {"Vendor-Name: ", text([] { return TVantrelContext::PlatformClass()->PlatformGetVendorName(); })},
        {"Renderer-Name: ", text([] { return TVantrelContext::PlatformClass()->PlatformGetRendererName(); })},
        {"Version: ", text([] { return TVantrelContext::PlatformClass()->PlatformGetVersion(); })},
        {"Extensions: ", text([] { return TVantrelContext::PlatformClass()->PlatformGetExtensionString(); })},
        {"MaxTextureSize: ", number(&C::PlatformMaxTextureSize)},
        {"MaxTexture3DSize: ", number(&C::PlatformMaxTexture3DSize)},
        {"TextureUnitCount: ", number(&C::PlatformTextureUnitCount)},
        {"MaxTextureImageUnits: ", number(&C::PlatformMaxTextureImageUnits)},
        {"MaxVertexShaderUniformBlocks: ", number(&C::PlatformMaxVertexShaderUniformBlocks)},
        {"MaxFragmentShaderUniformBlocks: ", number(&C::PlatformMaxFragmentShaderUniformBlocks)},
        {"MaxUniformBlockSize: ", number(&C::PlatformMaxUniformBlockSize)},
        {"MaxDrawBuffers: ", number(&C::PlatformMaxDrawBuffers)},
    };
    std::string report;
    for (const auto& [label, value] : lines)
        report += std::string(label) + value + "\r\n";
    return report;
}

// AError is an errno value the caller has saved, because cleaning up before the raise may change
// errno itself.
void RaiseFileError(const std::string& APath, int AError) {
    throw EFCreateError("Cannot create file \"" + APath + "\": " + std::strerror(AError));
}

// Creates the folder and its missing parents, private to the user.
void ForceUserFolder(const std::filesystem::path& AFolder) {
    std::filesystem::path partial;
    // Walks down from the root: for /home/u/.local it tries /, /home, /home/u and then the whole
    // path.
    for (const auto& part : AFolder) {
        partial /= part;
        // An existing name is accepted as it is and keeps its mode; 0700 applies to the folders
        // made here. If the name at the end belongs to a plain file, opening it as a folder fails
        // later.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            RaiseFileError(partial.string(), errno);
    }
}

// Replaces the file through a new file in the same folder and a rename. The folder is opened
// without following a link, the new file is made exclusively, and the rename replaces whatever
// stands at the name (a planted link included) instead of writing where it points.
void ReplaceFileNoFollow(const std::filesystem::path& AFile, const std::string& AContent) {
    const std::filesystem::path folder = AFile.parent_path();
    // The new file is made, renamed and removed relative to this handle, so all three steps meet
    // the same folder even if its path changes meanwhile.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        RaiseFileError(folder.string(), errno);
    std::random_device random;
    std::string temporary;
    int file = -1;
    // Only a name that is already taken leads to another try, up to 16 in all; any other error
    // ends the loop at once.
    for (int attempt = 0; attempt < 16 && file < 0; ++attempt) {
        // Gives names such as vantrel3d.context.log.00120034.tmp. The file lies beside its target
        // because a rename cannot cross file systems.
        temporary = AFile.filename().string() + "." + IntToHex(random(), 8) + ".tmp";
        file = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0 && errno != EEXIST)
            break;
    }
    if (file < 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(dir);
        RaiseFileError(AFile.string(), error);
    }
    const char* data = AContent.data();
    std::size_t left = AContent.size();
    bool written = true;
    // One write may take only part of the data, so the loop goes on from where the last one
    // stopped. An interrupted write is repeated; a count of 0 or any other error ends the loop as
    // a failure.
    while (left > 0 && written) {
        const ssize_t count = ::write(file, data, left);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        if (written) {
            data += count;
            left -= static_cast<std::size_t>(count);
        }
    }
    // The content is flushed before the rename, so that the final name does not come to stand for
    // a file whose data has not reached the disk.
    written = written && ::fsync(file) == 0;
    // Kept because the close below may change errno.
    const int writeError = errno;
    // The order matters: the file is closed in every case, and the rename is reached only after a
    // full write and a successful close. When any step fails the old file stays in place and the
    // temporary one is removed.
    if (::close(file) != 0 || !written ||
        ::renameat(dir, temporary.c_str(), dir, AFile.filename().c_str()) != 0) {
        // After a failed write the saved code is the right one; otherwise errno still holds the
        // error of the close or the rename.
        const int error = written ? errno : writeError;
        ::unlinkat(dir, temporary.c_str(), 0);
        ::close(dir);
        RaiseFileError(AFile.string(), error);
    }
    ::close(dir);
}

} // namespace

// Returns the path of the written report, or an empty string when the folder or the file could not
// be made.
std::string TVantrelContext::WriteDiagnosticFile(const std::string& AErrorMessage) {
    const std::filesystem::path path = DiagnosticFilePath();
    try {
        ForceUserFolder(path.parent_path());
        ReplaceFileNoFollow(path, DiagnosticReport(AErrorMessage));
    } catch (const std::exception& E) {
        // The report accompanies another error; failing to write it must not replace that one.
        Log::d("TVantrelContext: cannot write the diagnostic file: %s", {std::string(E.what())});
        return {};
    }
    return path.string();
}

// ---------------------------------------------------------------------------------------
// Blending

TBlendSetting TVantrelContext::GetGlobalBlending() {
    // Asks the class of this very context, not the default class that the static queries use.
    return VantrelClass()->GetDefaultBlending();
}

TBlendSettings TVantrelContext::GetBlendings() {
    // Until the default blending has been detected, slot 0 is given the class's default first. The
    // caller receives a copy, so changing it does not affect the context.
    if (!FDefaultBlendingDetected)
        SetBlendingByIndex(0, VantrelClass()->GetDefaultBlending());
    return FBlendingBuffers;
}

void TVantrelContext::SetBlendings(const TBlendSettings& ASettings) {
    const TBlendSettings settings = ASettings; // ASettings may be FBlendingBuffers itself
    // Zero bytes read as blending off, befAdd and bfZero factors. All 32 slots are then set again
    // through SetBlendingByIndex.
    std::memset(FBlendingBuffers.data(), 0, sizeof(FBlendingBuffers));
    for (int i = 0; i < VANTREL_MAX_BLEND_SETTINGS; ++i)
        SetBlendingByIndex(i, settings[static_cast<std::size_t>(i)]);
}

TBlendSetting TVantrelContext::GetBlendingByIndex(int AIndex) {
    // Drivers may report more draw buffers than the 32 settings kept.
    const int count = std::min<int>(FMaxDrawBuffers, VANTREL_MAX_BLEND_SETTINGS);
    // An index outside the range gives a disabled setting instead of an error: with 8 draw
    // buffers, index 7 is answered from the array and index 8 is not.
    if (AIndex >= 0 && AIndex < count)
        return FBlendingBuffers[static_cast<std::size_t>(AIndex)];
    return TBlendSetting::Create(false);
}

// ---------------------------------------------------------------------------------------
// Lights

int TVantrelContext::AddLight(const TLightDescription& ALight) {
    // FLights and FShaderLights are kept in step, so one index names the same light in both. The
    // returned index is its place in the two lists.
    FLights.push_back(ALight);
    FShaderLights->push_back(TVantrelShaderLight::Create(ALight));
    return static_cast<int>(FShaderLights->size()) - 1;
}

// The record is stored for the shaders exactly as given, whereas the other overload builds it from
// a description. Use this one when values such as intensity or attenuation matter.
int TVantrelContext::AddLight(const TVantrelShaderLight& ALight) {
    FLights.push_back(ALight.ToLightDescription());
    FShaderLights->push_back(ALight);
    return static_cast<int>(FShaderLights->size()) - 1;
}

void TVantrelContext::RemoveLight(int AIndex) {
    // Both lists are tested before either is touched, so a bad index leaves them unchanged and
    // still in step.
    if (AIndex < 0 || AIndex >= static_cast<int>(FShaderLights->size()) ||
        AIndex >= static_cast<int>(FLights.size()))
        throw EArgumentOutOfRangeException(Format("light index %d out of range", {AIndex}));
    // Later lights move down: removing index 1 of four turns 2 and 3 into 1 and 2, so indexes kept
    // by callers have to follow.
    FLights.erase(FLights.begin() + AIndex);
    FShaderLights->erase(FShaderLights->begin() + AIndex);
}

void TVantrelContext::ClearLights() {
    FLights.clear();
    FShaderLights->clear();
}

// ---------------------------------------------------------------------------------------
// Clipping planes, bounds and frustum

void TVantrelContext::ActivateClipPlane(int AIndex, const TPlaneF& APlane) {
    // The plane is only recorded here for others to read. Activating a slot that is already in use
    // replaces its plane.
    TClipPlaneF& slot = FClippingPlanes[static_cast<std::size_t>(ClipPlaneSlot(AIndex))];
    slot.Plane = APlane;
    slot.Enabled = true;
}

void TVantrelContext::DeactivateClipPlane(int AIndex) {
    TClipPlaneF& slot = FClippingPlanes[static_cast<std::size_t>(ClipPlaneSlot(AIndex))];
    // The plane is zeroed along with the flag, so a reader that copies planes without looking at
    // Enabled does not get the old one.
    slot.Plane = TPlaneF{};
    slot.Enabled = false;
}

// The result refers to the slot itself, so it shows later activations and deactivations; copy it
// to keep the present values.
const TClipPlaneF& TVantrelContext::GetClippingPlane(int AIndex) const {
    return FClippingPlanes[static_cast<std::size_t>(ClipPlaneSlot(AIndex))];
}

bool TVantrelContext::IsClippingPlaneActive(int AIndex) const {
    return GetClippingPlane(AIndex).Enabled;
}

void TVantrelContext::SetFrustum(const TVantrelFrustum& AFrustum) {
    FFrustum = AFrustum;
    // The box is derived here so that it matches the frustum; setting FFrustum anywhere else would
    // leave the old box behind.
    FFrustumBox = AFrustum.ToBoundingBox();
}

// Takes the pick ray through the screen point and follows it as far as its start lies from the
// origin. A start of (0, 0, -10) with direction (0, 0, 1) has length 10 and gives (0, 0, 0).
TPoint3D TVantrelContext::ScreenToWorld(const TPointF& APoint, TProjection AProjection) {
    TVector3D position, direction;
    Pick(APoint.X, APoint.Y, AProjection, position, direction);
    const TPoint3D start{position.X, position.Y, position.Z};
    const TPoint3D way{direction.X, direction.Y, direction.Z};
    return start + way * start.Length();
}

// ---------------------------------------------------------------------------------------
// Scene bracket

bool TVantrelContext::BeginSceneRendering() {
    // The lock is taken once per bracket and held until the matching EndSceneRendering. When the
    // scene cannot begin it is released here, so a false answer or an exception must not be
    // followed by an end call.
    TCanvas::Lock();
    // Remembered so that a failed begin can hand the statistics back to the context that was
    // drawing before.
    TVantrelContext* const previousCurrent = FFrameStatistics.CurrentContext;
    bool pushedStates = false;
    bool result = false;
    try {
        // The counters restart only with the outermost bracket over all contexts, so scenes nested
        // in it add to the same totals.
        if (FFrameStatistics.GlobalBeginSceneCount == 0) {
            FFrameStatistics.ChangeStateCount = 0;
            FFrameStatistics.ChangeShaderCount = 0;
        }
        ++FFrameStatistics.GlobalBeginSceneCount;
        // Only the first bracket on this context begins the scene; a nested one is merely counted.
        if (FBeginSceneCount == 0) {
            // Another context's bracket is open: keep its states for when this one ends.
            if (TContext3D::GlobalBeginSceneCount() > 1) {
                PushContextStates();
                pushedStates = true;
            }
            FFrameStatistics.CurrentContext = this;
            result = DoBeginScene();
        } else {
            result = FBeginSceneCount > 0;
        }
    } catch (...) {
        // The counts are shared by all contexts, so they are put right while the lock is still
        // held.
        UndoSceneBegin(previousCurrent, pushedStates);
        TCanvas::Unlock();
        throw;
    }
    if (!result) {
        UndoSceneBegin(previousCurrent, pushedStates);
        TCanvas::Unlock();
        return false;
    }
    // Only the outermost bracket records this. A nested one has pushed nothing, and writing its
    // false here would lose the pop that EndSceneRendering owes.
    if (FSceneRenderingDepth == 0)
        FScenePushedStates = pushedStates;
    ++FSceneRenderingDepth;
    // Raised only after the scene has begun, which is why UndoSceneBegin has no need to lower it.
    ++FBeginSceneCount;
    return true;
}

// Takes back what BeginSceneRendering did to the shared values before it failed.
void TVantrelContext::UndoSceneBegin(TVantrelContext* APreviousCurrent, bool APushedStates) {
    --FFrameStatistics.GlobalBeginSceneCount;
    FFrameStatistics.CurrentContext =
        FFrameStatistics.GlobalBeginSceneCount == 0 ? nullptr : APreviousCurrent;
    // Removes the entry this attempt pushed, so the state stack is as deep as it was before.
    if (APushedStates && !FStateStack.empty())
        FStateStack.pop_back();
}

void TVantrelContext::EndSceneRendering() {
    // An end without a begin is logged and ignored; going on would drive the counts below 0 and
    // release a lock this call does not own.
    if (FSceneRenderingDepth <= 0 || FBeginSceneCount <= 0) {
        Log::d("%s.EndSceneRendering: no scene rendering is open on this context", {ClassName()});
        return;
    }
    // The counts go down and the lock is released whatever DoEndScene does.
    struct TCloseBracket {
        TVantrelContext* Self;
        ~TCloseBracket() {
            --Self->FBeginSceneCount;
            --Self->FSceneRenderingDepth;
            // Read after the depth has been lowered, so the states come back with the outermost
            // bracket, the one that recorded the push.
            const bool last = Self->FSceneRenderingDepth == 0;
            if (--FFrameStatistics.GlobalBeginSceneCount == 0)
                FFrameStatistics.CurrentContext = nullptr;
            if (last && Self->FScenePushedStates) {
                // Cleared before the attempt, so a restore that fails is not tried again by a
                // later bracket.
                Self->FScenePushedStates = false;
                // This runs in a destructor, where an escaping exception would terminate the
                // program.
                try {
                    Self->PopContextStates();
                } catch (const std::exception& E) {
                    Log::d("%s.EndSceneRendering: restoring the context states failed: %s",
                           {Self->ClassName(), std::string(E.what())});
                }
            }
            // Released last, because the shared counts above are changed under this lock.
            TCanvas::Unlock();
        }
    } close{this};
    // A count of 1 means this bracket is the last one. The count is lowered only afterwards, so
    // DoEndScene still sees an open scene.
    if (FBeginSceneCount == 1)
        DoEndScene();
}

bool TVantrelContext::DoBeginScene() {
    if (!Valid())
        return false;
    // DoEndScene returns to this size through FOldViewport, so it has to be stored before
    // SetContextSize replaces it.
    StorePreviousContextSize();
    int width, height;
    // A texture target gives its own pixel size, whereas a window size is scaled: a width of 800
    // at scale 1.5 makes a viewport 1200 wide.
    if (const TTexture* texture = GetCurrentTexture()) {
        width = texture->Width();
        height = texture->Height();
    } else {
        width = RoundToInt(float(FWidth) * FScale);
        height = RoundToInt(float(FHeight) * FScale);
    }
    SetContextSize(0, 0, width, height);
    std::uint64_t error = 0;
    // GL keeps an error flag until it is read, so what is found here may stem from a call made
    // before this scene.
    if (FrameErrorChecks() && HasAnyErrors(error))
        RaiseContextExceptionFmt(this, "cannot begin rendering scene for %s: %d",
                                 {ClassName(), static_cast<unsigned long long>(error)});
    if (!DoBeginSceneIntermediate())
        return false;
    const bool result = TContext3D::DoBeginScene();
    // A frame buffer the caller bound stays the target; otherwise the scene draws into the
    // default frame buffer, that is into the context's texture.
    if (FFBOStack.empty()) {
        BindDefaultBuffer();
        // Set only when the bind really put a buffer on the stack, so DoEndScene unbinds what this
        // begin bound and nothing else.
        if (!FFBOStack.empty())
            FDefaultBufferFallbackBind = true;
    }
    return result;
}

void TVantrelContext::DoEndScene() {
    if (!Valid())
        return;
    // Puts back the viewport that was in force before DoBeginScene.
    SetContextSize(FOldViewport);
    std::uint64_t error = 0;
    if (FrameErrorChecks() && HasAnyErrors(error))
        RaiseContextExceptionFmt(this, "cannot end rendering scene for %s: %d",
                                 {ClassName(), static_cast<unsigned long long>(error)});
    // Undoes the fallback bind of DoBeginScene. A frame buffer that the caller bound is left for
    // the caller to unbind.
    if (FDefaultBufferFallbackBind) {
        if (!FFBOStack.empty())
            UnbindDefaultBuffer();
        FDefaultBufferFallbackBind = false;
    }
    TContext3D::DoEndScene();
}

// ---------------------------------------------------------------------------------------
// Frame buffers

void TVantrelContext::BindDefaultBuffer() {
    // The multisampled buffer takes precedence, and UnbindDefaultBuffer asks in the same order.
    // The pair meets the same object only if neither buffer is made or freed in between.
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Bind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Bind(this);
}

void TVantrelContext::UnbindDefaultBuffer() {
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Unbind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Unbind(this);
}

TFrameBufferObject* TVantrelContext::GetCurrentlyBoundBuffer() const {
    // The last entry is the current target; null means that no frame buffer is bound through this
    // context.
    return FFBOStack.empty() ? nullptr : FFBOStack.back();
}

void TVantrelContext::PushFBO(TFrameBufferObject* AFrameBuffer) {
    // Only the pointer is kept, so a buffer has to leave the stack before it is freed.
    FFBOStack.push_back(AFrameBuffer);
}

TFrameBufferObject* TVantrelContext::PopFBO() {
    if (!FFBOStack.empty())
        FFBOStack.pop_back();
    // Returns the buffer that is now on top, not the one removed; null when the stack has run
    // empty.
    return GetCurrentlyBoundBuffer();
}

TTexture* TVantrelContext::GetCurrentTexture() const {
    // A bound frame buffer outranks the context's own texture. DoBeginScene takes its viewport
    // size from this answer.
    if (const TFrameBufferObject* top = GetCurrentlyBoundBuffer())
        return top->GetTextureByRenderTarget(TRenderTarget::Color_0);
    return FTexture;
}

TTexture* TVantrelContext::GetDefaultTexture() const {
    // Read from the plain default buffer, even when scenes are drawn into the multisampled one.
    return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

namespace {

void AttachTo(TContext3D* AContext, TFrameBufferObject* AFrameBuffer, TTexture* ATexture,
              TRenderTarget ATarget) {
    // A missing texture or buffer is passed over silently, so callers may attach before the
    // optional buffers exist.
    if (!ATexture || !AFrameBuffer)
        return;
    // Handle 0 means the texture has no GL object yet, and there would be nothing to attach.
    if (ATexture->Handle() == 0)
        ATexture->Initialize();
    AFrameBuffer->AttachTexture(AContext, ATexture, ATarget);
}

} // namespace

void TVantrelContext::AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget) {
    AttachTo(this, FDefaultFrameBuf.get(), ATexture, ATarget);
}

void TVantrelContext::AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget) {
    AttachTo(this, FTranslucentBuf.get(), ATexture, ATarget);
}

void TVantrelContext::LinkDepthBufferToTranslucentBuffer() {
    if (!FTranslucentBuf)
        return;
    // The depth is taken from the buffer BindDefaultBuffer would choose, so the translucent buffer
    // works against the depth of the main scene.
    const TFrameBufferObject* source = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
    if (!source)
        return;
    // Worked out in the same way as the viewport in DoBeginScene: a texture's own size, otherwise
    // the scaled window size.
    TPoint size;
    if (const TTexture* texture = GetCurrentTexture())
        size = {texture->Width(), texture->Height()};
    else
        size = {RoundToInt(float(FWidth) * FScale), RoundToInt(float(FHeight) * FScale)};
    FTranslucentBuf->AttachDepthBuffer(source->DepthBuf(), size);
}

void TVantrelContext::BeginOutsideDrawing() {
    // The entry is pushed before any test, so each begin has one entry for EndOutsideDrawing to
    // pop, even when nothing is changed.
    TOutsideDrawing& drawing = FOutsideDrawings.emplace_back();
    TFrameBufferObject* bound = GetCurrentlyBoundBuffer();
    TFrameBufferObject* picture = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
    if (!bound || !picture)
        return;
    // There are three cases. With the translucent buffer bound, the picture's buffer is bound over
    // it; with the picture's buffer bound already, no bind is needed; any other target is left
    // alone and the entry stays unchanged.
    if (bound == FTranslucentBuf.get()) {
        picture->Bind(this);
        drawing.Bound = picture;
    } else if (bound != picture) {
        return;
    }
    drawing.Changed = true;
    // Noted only when the call answers true, so the end widens the targets again just for a buffer
    // that was narrowed here.
    if (picture->DrawFirstColorOnly())
        drawing.Narrowed = picture;
    drawing.Translucent = FTranslucentRendering;
    FTranslucentRendering = false;
    // The settings are copied before blending is switched off, because EndOutsideDrawing restores
    // them from this copy.
    drawing.Blendings = FBlendingBuffers;
    DisableBlendingBuffers();
}

void TVantrelContext::EndOutsideDrawing() {
    if (FOutsideDrawings.empty())
        return;
    // Taken as a copy, since a reference would be left dangling by the pop.
    const TOutsideDrawing drawing = FOutsideDrawings.back();
    FOutsideDrawings.pop_back();
    if (!drawing.Changed)
        return;
    // The draw targets are put back while the picture's buffer is still bound; the unbind follows.
    if (drawing.Narrowed)
        drawing.Narrowed->DrawPreparedTargets();
    if (drawing.Bound)
        drawing.Bound->Unbind(this);
    FTranslucentRendering = drawing.Translucent;
    // Comes after the unbind, so the blending is set again with the earlier target back in place.
    SetBlendings(drawing.Blendings);
}

void TVantrelContext::DoResize() {
    if (!Valid())
        return;
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Resize(FWidth, FHeight);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Resize(FWidth, FHeight);
    if (FTranslucentBuf)
        FTranslucentBuf->Resize(FWidth, FHeight);
}

void TVantrelContext::DoFreeBuffer() {
    FDefaultMSFrameBuf.reset();
    FDefaultFrameBuf.reset();
    FTranslucentBuf.reset();
}

// ---------------------------------------------------------------------------------------
// Render passes

bool TVantrelContext::PreProcessing(TRenderContext* ARenderContext) {
    return DoPassProcessing(TRenderPassType::Pre, ARenderContext);
}

bool TVantrelContext::PostProcessing(TRenderContext* ARenderContext) {
    return DoPassProcessing(TRenderPassType::Post, ARenderContext);
}

bool TVantrelContext::DoPassProcessing(TRenderPassType AType, TRenderContext* ARenderContext) {
    // False means there was nothing to run. True means the list was walked, not that a pass drew
    // something.
    if (!ARenderContext || !FPasses || FPasses->IsEmpty())
        return false;
    // Holds its own copy of the list, so a pass that adds or removes passes while running does not
    // disturb the loop.
    std::vector<TRenderPass*> passes;
    if (AType == TRenderPassType::Pre)
        passes = FPasses->GetPreProcessingPasses();
    else if (AType == TRenderPassType::Post)
        passes = FPasses->GetPostProcessingPasses();
    for (TRenderPass* pass : passes)
        ExecuteRenderPass(pass, ARenderContext);
    return true;
}

void TVantrelContext::ExecuteRenderPass(TRenderPass* APass, TRenderContext* ARenderContext) {
    // OnBeginRendering is required: a pass without it is skipped whole, before its scene is begun.
    if (!APass || !APass->OnBeginRendering || !ARenderContext)
        return;
    // The controller is checked before BeginScene, so raising here leaves no scene open.
    auto* controller = dynamic_cast<IVantrelRenderPassController*>(APass->Controller());
    if (!controller)
        throw EInvalidCast("Invalid class typecast: the controller of render pass \"" + APass->Id() +
                           "\" is not a render-pass controller");
    // Either procedure may be empty; the loop below then runs its callbacks without drawing.
    const TRenderListProc& procedure = controller->RenderProc() == TRenderPassRenderingProc::ListRendering
                                           ? ARenderContext->ListRenderingProc
                                           : ARenderContext->DefaultRenderingProc;
    if (!APass->BeginScene())
        return;
    try {
        int iterations = APass->GetIterations();
        // A count of 0 still runs once, with j = 0; a count of 3 runs with j = 0, 1 and 2.
        if (iterations == 0)
            iterations = 1;
        for (int j = 0; j < iterations; ++j) {
            APass->OnBeginRendering(this, j, APass);
            switch (controller->Method()) {
            case TRenderPassMethod::RenderListToFBO:
                if (procedure)
                    procedure(ARenderContext);
                break;
            case TRenderPassMethod::RectToFBO:
                // The rectangle covers the whole context, from (0, 0) to its unscaled width and
                // height.
                controller->RenderToContext(this, controller->GetOutputTexture(),
                                            TRectF::Create(0, 0, float(FWidth), float(FHeight)),
                                            TPointF{0, 0});
                break;
            }
            if (APass->OnEndRendering)
                APass->OnEndRendering(this, j, APass);
        }
    } catch (...) {
        // The scene is closed on this way out as well, so a raising callback does not leave the
        // pass's bracket open.
        APass->EndScene();
        throw;
    }
    APass->EndScene();
}

void TVantrelContext::BeginRenderPass(TRenderPass* APass) {
    FRenderPassStack.push_back(APass);
    // FCurrentPass mirrors the top of the stack, and DoDrawPrimitives looks to it for the material
    // to use.
    FCurrentPass = APass;
}

void TVantrelContext::EndRenderPass() {
    if (!FRenderPassStack.empty())
        FRenderPassStack.pop_back();
    // Ending a nested pass makes the outer one current again; an extra call on an empty stack
    // leaves null.
    FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back();
}

void TVantrelContext::RemoveIntermediatePass(TRenderPass* APass) {
    std::erase(FIntermediatePasses, APass);
}

void TVantrelContext::AddIntermediatePass(TRenderPass* APass) {
    // A pass listed twice would draw the same geometry twice in DoDrawPrimitives, so a repeated
    // add is ignored.
    if (std::find(FIntermediatePasses.begin(), FIntermediatePasses.end(), APass) == FIntermediatePasses.end())
        FIntermediatePasses.push_back(APass);
}

// ---------------------------------------------------------------------------------------
// Forwarders

void TVantrelContext::SetContextStates(const TContextStates& AStates) {
    // Above 0 while the states are set one by one. It is lowered on both ways out, since a count
    // left raised would outlast this call.
    ++FMultipleSetContextState;
    try {
        // The states are set in the order of the enumeration. csAllFace has to stay its last
        // value, or states declared after it would be skipped.
        for (int i = 0; i <= static_cast<int>(TContextState::csAllFace); ++i)
            if (AStates.Contains(static_cast<TContextState>(i)))
                SetContextState(static_cast<TContextState>(i));
    } catch (...) {
        --FMultipleSetContextState;
        throw;
    }
    --FMultipleSetContextState;
    // The whole set is handed over once more after the single calls, when the count is back to its
    // earlier value.
    DoSetContextStates(AStates);
}

void TVantrelContext::SetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail,
                                           TStencilOpEx AFrontZPass, TStencilOpEx ABackFail,
                                           TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                           std::uint32_t AFrontMask, std::uint32_t ABackMask) {
    DoSetTwoSidedRendering(AFrontFail, AFrontZFail, AFrontZPass, ABackFail, ABackZFail, ABackZPass,
                           AFrontMask, ABackMask);
}

void TVantrelContext::SetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
    DoSetPolygonOffsetFill(AMode, AFactor, AUnits);
}

void TVantrelContext::SetSmoothMode(const TSmoothSetting& ASetting) {
    DoSetSmoothMode(ASetting);
}

void TVantrelContext::SetPointSprites(bool AEnabled) {
    DoSetPointSprites(AEnabled);
}

void TVantrelContext::SetPointSpriteTextureMode() {
    DoSetPointSpriteTextureMode();
}

void TVantrelContext::ClearEx(TRenderTargets ATargets, TAlphaColor AColor, float ADepth,
                              std::uint32_t AStencil) {
    DoClearEx(ATargets, AColor, ADepth, AStencil);
}

void TVantrelContext::ClearBufferFloat(int ABuffer, const TAlphaColorF& AValues) {
    DoClearBufferFloat(ABuffer, AValues);
}

std::uint32_t TVantrelContext::GetMemoryBarrierValue(TMemoryBarrierFlags AFlags) {
    std::uint32_t value = 0;
    // The loop ends at ShaderStorageBarrierBit, so that has to remain the last flag declared. An
    // empty set gives 0.
    for (int i = 0; i <= static_cast<int>(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++i)
        if (AFlags.Contains(static_cast<TMemoryBarrierFlag>(i)))
            value |= GetMemoryBarrierBitValue(static_cast<TMemoryBarrierFlag>(i));
    return value;
}

void TVantrelContext::DrawScreenRectangle(TAlphaColor AColor) {
    DrawScreenRectangle(TAlphaColorF::Create(AColor));
}

// ---------------------------------------------------------------------------------------
// Shaders and programs

namespace {

// Handle 0 stands for a stage that has not been built.
bool HasHandle(const TContextShader* AShader) {
    return AShader && AShader->Handle() != 0;
}

bool SameStages(const TShaderProgram* AProgram, const TContextShader* AVS, const TContextShader* AGS,
                const TContextShader* APS) {
    // Programs are matched by their GL handles, not by the stage objects, so stages that share a
    // GL shader share a program too. No geometry stage matches a program whose GS is 0.
    return AProgram->VS() == AVS->Handle() && AProgram->PS() == APS->Handle() &&
           AProgram->GS() == (AGS ? AGS->Handle() : 0);
}

// Runs a shader-variable writer: inside the form designer its failures are dropped.
template <class F> void GuardDesignTime(F&& AWrite) {
    try {
        AWrite();
    } catch (const Exception&) {
        if (!TVantrelContext::IsDesignTime())
            throw;
    }
}

} // namespace

std::uintptr_t TVantrelContext::BuildShader(std::uint32_t AType, const std::vector<std::uint8_t>& ACode) {
    // Asking makes the shared context on first use; a failed creation leaves none.
    PlatformClass()->CreateSharedContext();
    if (!IsContextAvailable())
        throw Exception("TVantrelContext.CreateFromTexture failed - invalid context");
    const std::uintptr_t result = TShaderProgram::BuildShader(AType, ACode, IsDesignTime());
    if (HasAnyErrors()) {
        // The text for the message leaves out the last byte of the code. Empty code is handled
        // apart, because end() - 1 needs at least one byte.
        const std::string code = ACode.empty() ? std::string() : std::string(ACode.begin(), ACode.end() - 1);
        const char* message = AType == FRAGMENT_SHADER_TYPE   ? SCannotCreatePixelShader
                              : AType == GEOMETRY_SHADER_TYPE ? SCannotCreateGeometryShader
                                                              : SCannotCreateVertexShader;
        try {
            // This raises only in the designer and with RaiseShaderCompileException set. Otherwise
            // the error is logged and reported, and the handle is still returned.
            RaiseCompileExceptionFmt(nullptr, IsDesignTime(), message,
                                     {std::string("TVantrelContext"), std::string(), code});
        } catch (...) {
            // The caller will not receive the handle once this raises, so the shader is freed
            // here.
            TShaderProgram::FreeShader(result);
            throw;
        }
    }
    return result;
}

namespace {

// One GL shader and the stages that hold it.
struct TSharedShader {
    std::uint32_t Type = 0;
    std::vector<std::uint8_t> Code;
    std::vector<TContextShaderVariable> Variables;
    std::uintptr_t Handle = 0;
    // Starts at 1 for the stage that caused the build. InitializeSharedShader raises it for each
    // further stage, and ReleaseSharedShader drops the entry at 0.
    int Holders = 0;
};

struct TSharedShaders {
    // By the hash of type and text; a bucket holds the texts that share a hash.
    std::unordered_map<std::size_t, std::vector<TSharedShader>> ByHash;
    // Leads from a handle back to its bucket, because a release knows only the handle. Both maps
    // have to change together.
    std::unordered_map<std::uintptr_t, std::size_t> HashOf;
};

TSharedShaders& SharedShaders() {
    // Made on first use, so it does not depend on the order in which static objects are built.
    static TSharedShaders shaders;
    return shaders;
}

std::size_t TextHash(std::uint32_t AType, const std::vector<std::uint8_t>& ACode) {
    const std::string_view text(reinterpret_cast<const char*>(ACode.data()), ACode.size());
    // The stage type is mixed in, so one text used for two stages gets two hashes. A chance
    // collision does no harm, as the lookup compares type, code and variables in full.
    return std::hash<std::string_view>{}(text) ^ (std::size_t{AType} * 0x9E3779B97F4A7C15ull);
}

// The order counts as well as the content, and lists of different length are unequal.
bool SameVariables(const std::vector<TContextShaderVariable>& A,
                   const std::vector<TContextShaderVariable>& B) {
    return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](const auto& AOne, const auto& AOther) {
        return AOne.Name == AOther.Name && AOne.Kind == AOther.Kind && AOne.Index == AOther.Index &&
               AOne.Size == AOther.Size;
    });
}

std::uint32_t StageType(TContextShaderKind AKind) {
    constexpr std::uint32_t VERTEX_SHADER_TYPE = 0x8B31;
    switch (static_cast<TContextShaderKindEx>(AKind)) {
    // The cast to the wider enumeration makes room for the geometry stage. A kind not listed here
    // is treated as a pixel shader.
    case TContextShaderKindEx::VertexShader:
        return VERTEX_SHADER_TYPE;
    case TContextShaderKindEx::GeometryShader:
        return GEOMETRY_SHADER_TYPE;
    case TContextShaderKindEx::PixelShader:
        break;
    }
    return FRAGMENT_SHADER_TYPE;
}

} // namespace

void TVantrelContext::InitializeSharedShader(TContextShader* AShader) {
    // A stage that already has a handle is left alone, so it is not counted as a holder twice.
    if (!AShader || AShader->Handle() != 0)
        return;
    const TContextShaderSource* source = AShader->GetSourceByArch(TContextShaderArch::GLSL);
    // Without GLSL source the stage keeps handle 0 and no error is raised; GetProgram and
    // FindProgram then answer null for it.
    if (!source || !source->IsDefined())
        return;
    const std::uint32_t type = StageType(AShader->Kind());
    const std::size_t hash = TextHash(type, source->Code);
    TSharedShaders& shared = SharedShaders();
    // A match costs no compilation: when a second stage brings the same text and variables,
    // Holders goes from 1 to 2 and both stages carry one handle.
    if (const auto bucket = shared.ByHash.find(hash); bucket != shared.ByHash.end())
        for (TSharedShader& shader : bucket->second)
            if (shader.Type == type && shader.Code == source->Code &&
                SameVariables(shader.Variables, source->Variables)) {
                ++shader.Holders;
                AShader->SetHandle(shader.Handle);
                return;
            }
    // Nothing has been recorded yet, so a build that raises or returns 0 leaves the table as it
    // was.
    const std::uintptr_t handle = BuildShader(type, source->Code);
    if (handle == 0)
        return;
    // The entry keeps its own copies of code and variables, so later comparisons do not depend on
    // the stage still existing.
    shared.ByHash[hash].push_back({type, source->Code, source->Variables, handle, 1});
    shared.HashOf[handle] = hash;
    AShader->SetHandle(handle);
}

// True means other stages still hold the shader and the caller must keep it. False means the
// handle is unknown here or its last holder has gone; the GL shader itself is not deleted by this
// method.
bool TVantrelContext::ReleaseSharedShader(std::uintptr_t AHandle) {
    TSharedShaders& shared = SharedShaders();
    const auto hash = shared.HashOf.find(AHandle);
    if (hash == shared.HashOf.end())
        return false;
    auto& bucket = shared.ByHash[hash->second];
    const auto shader = std::find_if(bucket.begin(), bucket.end(),
                                     [&](const TSharedShader& AShader) { return AShader.Handle == AHandle; });
    // Going from 2 holders to 1 returns here; going from 1 to 0 falls through and removes the
    // entry.
    if (shader != bucket.end() && --shader->Holders > 0)
        return true;
    if (shader != bucket.end())
        bucket.erase(shader);
    if (bucket.empty())
        shared.ByHash.erase(hash->second);
    // Removed last, because the lines above still read the hash through this iterator.
    shared.HashOf.erase(hash);
    return false;
}

int TVantrelContext::SharedShaderHolders(std::uintptr_t AHandle) {
    TSharedShaders& shared = SharedShaders();
    const auto hash = shared.HashOf.find(AHandle);
    // A handle that did not come from InitializeSharedShader has no holders.
    if (hash == shared.HashOf.end())
        return 0;
    for (const TSharedShader& shader : shared.ByHash[hash->second])
        if (shader.Handle == AHandle)
            return shader.Holders;
    return 0;
}

TShaderProgram* TVantrelContext::GetProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* APS) {
    // This only looks up and does not create anything; FindProgram builds what is missing. Vertex
    // and pixel stages have to be built already, while the geometry stage may be null.
    if (!FPrograms || !HasHandle(AVS) || !HasHandle(APS) || !IsContextAvailable())
        return nullptr;
    for (TShaderProgram* program : *FPrograms)
        if (SameStages(program, AVS, AGS, APS))
            return program;
    return nullptr;
}

TShaderProgram* TVantrelContext::FindProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* APS) {
    if (!HasHandle(AVS) || !HasHandle(APS) || !IsContextAvailable())
        return nullptr;
    if (TShaderProgram* found = GetProgram(AVS, AGS, APS))
        return found;
    const TVantrelContextClass* contextClass = PlatformClass();
    std::unique_ptr<TShaderProgram> program = TShaderProgram::Create(contextClass, AVS, AGS, APS);
    // The list is made with the first program, and DestroyPrograms sets it back to null.
    if (!FPrograms)
        FPrograms = new std::vector<TShaderProgram*>();
    // Added while the unique pointer still owns the program, so a failing push_back frees it. From
    // the release on, the list owns it until RemoveProgram or DestroyPrograms.
    FPrograms->push_back(program.get());
    TShaderProgram* result = program.release();
    if (HasAnyErrors())
        RaiseContextExceptionFmt(nullptr, SCannotActivateShaderProgram, {contextClass->ClassName()});
    return result;
}

void TVantrelContext::UseProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* APS) {
    if (!IsContextAvailable())
        return;
    // Without shaders no program: not the one the last draw left in use (when one did).
    if (!HasHandle(AVS) || !HasHandle(APS)) {
        if (FCurrentProgram)
            TShaderProgram::ActivateDefault();
        return;
    }
    if (TShaderProgram* program = FindProgram(AVS, AGS, APS)) {
        // DoSetShaderVariableArrayOfStruct writes nothing while this is null, so it has to name
        // the program that is put in use.
        FCurrentProgram = program;
        program->Use();
    } else {
        FCurrentProgram = nullptr;
        TShaderProgram::ActivateDefault();
    }
}

void TVantrelContext::RemoveProgram(TShaderProgram* AProgram) {
    if (!FPrograms || !AProgram)
        return;
    const auto it = std::find(FPrograms->begin(), FPrograms->end(), AProgram);
    // A program that is not in the list is not owned by it and is therefore not deleted.
    if (it == FPrograms->end())
        return;
    FPrograms->erase(it);
    // Cleared before the delete, so later variable writes do not reach a freed program.
    if (FCurrentProgram == AProgram)
        FCurrentProgram = nullptr;
    delete AProgram;
}

void TVantrelContext::RemoveProgram(TContextShader* AVS, TContextShader* APS) {
    RemoveProgram(GetProgram(AVS, APS));
}

void TVantrelContext::DestroyPrograms() {
    if (!FPrograms)
        return;
    // The list is detached before its programs are deleted, so a lookup made during their
    // destruction finds an empty state and not half-freed entries.
    std::unique_ptr<std::vector<TShaderProgram*>> programs(std::exchange(FPrograms, nullptr));
    FCurrentProgram = nullptr;
    for (TShaderProgram* program : *programs)
        delete program;
}

// The case of the name does not matter: "Texture3" gives 3. A name without the prefix, such as
// "diffuse", gives 0, and so does a tail that is not a number.
int TVantrelContext::GetTextureIndexByName(const std::string& AName) {
    const std::string name = LowerCase(AName);
    constexpr std::string_view prefix = "texture";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    int value = 0;
    return TryStrToInt(name.substr(prefix.size()), value) ? value : 0;
}

void TVantrelContext::DoSetShaders(TContextShader* AVS, TContextShader* APS) {
    if (IsContextAvailable())
        UseProgram(AVS, nullptr, APS);
}

void TVantrelContext::SetShaders(TContextShader* AVS, TContextShader* AGS, TContextShader* APS) {
    // Without a vertex or a pixel stage the call has no effect at all, not even on the statistics.
    if (!AVS || !APS)
        return;
    // Stages are built before UseProgram runs, because it takes handle 0 for a missing stage and
    // would put no program in use.
    for (TContextShader* shader : {AVS, AGS, APS})
        if (shader && shader->Handle() == 0)
            TContextManager::InitializeShader(shader);
    if (IsContextAvailable())
        UseProgram(AVS, AGS, APS);
    // Recorded even when no context is available, so the statistics tell what was asked for, not
    // what was activated.
    FFrameStatistics.CurrentVertexShader = AVS;
    FFrameStatistics.CurrentPixelShader = APS;
    ++FFrameStatistics.ChangeShaderCount;
}

void TVantrelContext::DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) {
    // The shader gets the matrix as four vectors, each a column of the original: the first is m11,
    // m21, m31, m41. A translation of 5 in m41 therefore arrives as the fourth value of the first
    // vector.
    const TMatrix3D m = AMatrix.Transpose();
    // The rows are kept in a member whose storage is reused from call to call; its content lasts
    // until the next matrix is written.
    FMatrixRows.assign({{m.m11, m.m12, m.m13, m.m14},
                        {m.m21, m.m22, m.m23, m.m24},
                        {m.m31, m.m32, m.m33, m.m34},
                        {m.m41, m.m42, m.m43, m.m44}});
    DoSetShaderVariable(AName, FMatrixRows);
}

void TVantrelContext::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix, bool AAsMat4) {
    // As a mat4 the matrix is handed on as it is; otherwise it goes out as the transposed rows
    // built above.
    if (AAsMat4)
        DoSetShaderVariableMatrix(AName, AMatrix);
    else
        DoSetShaderVariable(AName, AMatrix);
}

void TVantrelContext::SetShaderVariableInt(const std::string& AName,
                                           const std::vector<std::int32_t>& AValues) {
    DoSetShaderVariableInt(AName, AValues);
}

void TVantrelContext::SetShaderVariableArrayOfStruct(const std::string& AName, const TRecordInfo* AType,
                                                     int ACount, const void* AData) {
    // The worker moves the pointer it is given, so it gets this local one and the caller's pointer
    // stays where it was.
    const auto* data = static_cast<const std::uint8_t*>(AData);
    GuardDesignTime([&] { DoSetShaderVariableArrayOfStruct(AName, AType, ACount, data); });
}

namespace {

template <class T> T ReadField(const std::uint8_t* AAt) {
    T value;
    // Copied byte by byte because a field inside raw record data may be unaligned, and reading it
    // through a cast pointer would break the aliasing rules.
    std::memcpy(&value, AAt, sizeof(T));
    return value;
}

// Brings each integer kind to the 32 bits the shader call takes. Wider values keep their low bits:
// the UInt32 value 4294967295 becomes -1, and the Int64 value 4294967301 becomes 5.
std::int32_t ReadInteger(TFieldKind AKind, const std::uint8_t* AAt) {
    switch (AKind) {
    case TFieldKind::Int8:
        return ReadField<std::int8_t>(AAt);
    case TFieldKind::UInt8:
        return ReadField<std::uint8_t>(AAt);
    case TFieldKind::Int16:
        return ReadField<std::int16_t>(AAt);
    case TFieldKind::UInt16:
        return ReadField<std::uint16_t>(AAt);
    case TFieldKind::Int32:
        return ReadField<std::int32_t>(AAt);
    case TFieldKind::UInt32:
        return static_cast<std::int32_t>(ReadField<std::uint32_t>(AAt));
    case TFieldKind::Int64:
        return static_cast<std::int32_t>(ReadField<std::int64_t>(AAt));
    default:
        return static_cast<std::int32_t>(ReadField<std::uint64_t>(AAt));
    }
}

} // namespace

void TVantrelContext::DoSetShaderVariableArrayOfStruct(const std::string& AName, const TRecordInfo* AType,
                                                       int ACount, const std::uint8_t*& AData) {
    // Returns without moving AData when there is nothing to write to, so a caller cannot rely on
    // the pointer having passed the records.
    if (!IsContextAvailable() || !FCurrentProgram || ACount <= 0)
        return;
    if (!AType)
        throw Exception(
            "TVantrelContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
    if (AType->Fields().empty())
        throw Exception("TVantrelContext.DoSetShaderVariableArrayOfStruct - structure fields missing");
    for (int i = 0; i < ACount; ++i) {
        for (const TFieldInfo& field : AType->Fields()) {
            // GLSL names the members of a struct array one by one, for example
            // "Lights[2].Position".
            const std::string name = Format("%s[%d].%s", {AName, i, field.Name()});
            const std::uint8_t* at = AData + field.Offset();
            WriteField(name, field, at);
        }
        // AData is a reference, so after the loop it stands behind the last record: 3 records of
        // 144 bytes move it by 432.
        AData += AType->Size();
    }
    if (FrameErrorChecks() && HasAnyErrors())
        RaiseContextExceptionFmt(this, SShaderVariableNotFound, {AName});
}

void TVantrelContext::WriteField(const std::string& AName, const TFieldInfo& AField,
                                 const std::uint8_t* AAt) {
    if (AField.Count() > 1) {
        // A static array: its elements one by one, records again as records.
        if (AField.Kind() == TFieldKind::Record) {
            // The nested call moves this local pointer; the address of the field itself is not
            // disturbed.
            const std::uint8_t* element = AAt;
            DoSetShaderVariableArrayOfStruct(AName, FindRecordInfo(AField.ElementType()),
                                             static_cast<int>(AField.Count()), element);
            return;
        }
        // Describes one element, with offset 0 and count 1, so the recursive call below goes past
        // the array branch to the plain kinds.
        const TFieldInfo single(AField.Name(), AField.Kind(), 0, 1, AField.ElementSize(),
                                AField.ElementType());
        // Element j lies at j times the element size, so a float at index 2 is read from byte 8
        // and written under "name[2]".
        for (std::size_t j = 0; j < AField.Count(); ++j)
            WriteField(Format("%s[%d]", {AName, static_cast<long long>(j)}), single,
                       AAt + j * AField.ElementSize());
        return;
    }
    const std::type_index type = AField.ElementType();
    switch (AField.Kind()) {
    case TFieldKind::Boolean:
        // Booleans travel as the integers 1 and 0.
        DoSetShaderVariableInt(AName, {ReadField<bool>(AAt) ? 1 : 0});
        return;
    // A single number fills the first of four values and the rest are 0. Doubles go the same way
    // after being narrowed to float.
    case TFieldKind::Float:
        DoSetShaderVariable(AName, std::vector<TVector3D>{{ReadField<float>(AAt), 0, 0, 0}});
        return;
    case TFieldKind::Double:
        DoSetShaderVariable(AName,
                            std::vector<TVector3D>{{static_cast<float>(ReadField<double>(AAt)), 0, 0, 0}});
        return;
    case TFieldKind::Record:
        // The record's exact type decides. A single nested record of any other type raises below;
        // such records are walked field by field only as elements of an array.
        if (type == typeid(TPointF)) {
            const auto p = ReadField<TPointF>(AAt);
            DoSetShaderVariable(AName, std::vector<TVector3D>{{p.X, p.Y, 0, 0}});
        } else if (type == typeid(TPoint3D)) {
            const auto p = ReadField<TPoint3D>(AAt);
            DoSetShaderVariable(AName, std::vector<TVector3D>{{p.X, p.Y, p.Z, 0}});
        } else if (type == typeid(TVector3D)) {
            DoSetShaderVariable(AName, std::vector<TVector3D>{ReadField<TVector3D>(AAt)});
        } else if (type == typeid(TAlphaColorF)) {
            // Taken apart by component, so the vector is ordered red, green, blue, alpha.
            const auto c = ReadField<TAlphaColorF>(AAt);
            DoSetShaderVariable(AName, std::vector<TVector3D>{{c.R, c.G, c.B, c.A}});
        } else if (type == typeid(TMatrix3D)) {
            DoSetShaderVariableMatrix(AName, ReadField<TMatrix3D>(AAt));
        } else {
            throw Exception(
                Format("structure field \"%s\" - type not supported in shader language!", {AName}));
        }
        return;
    default:
        DoSetShaderVariableInt(AName, {ReadInteger(AField.Kind(), AAt)});
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Drawing

bool TVantrelContext::ObjectMaterialsUnread() const {
    // Without a current pass the answer is false, so object materials count as read.
    return FCurrentPass && FCurrentPass->ObjectMaterialsUnread();
}

void TVantrelContext::ApplyShaderMaterial(TMaterial* AMaterial) {
    if (!AMaterial)
        return;
    AMaterial->Apply(this);
    // The material itself says under which name it expects each matrix, and an empty name means it
    // takes none. All three are written as transposed rows, not as a mat4.
    const std::string mvp = AMaterial->GetMaterialProperty(TMaterialProperty::ModelViewProjection);
    if (!mvp.empty())
        SetShaderVariable(mvp, CurrentModelViewProjectionMatrix(), false);
    const std::string mv = AMaterial->GetMaterialProperty(TMaterialProperty::ModelView);
    if (!mv.empty())
        SetShaderVariable(mv, CurrentMatrix(), false);
    const std::string mvit = AMaterial->GetMaterialProperty(TMaterialProperty::ModelViewInverseTranspose);
    if (!mvit.empty())
        SetShaderVariable(mvit, CurrentNormalMatrix(), false);
}

void TVantrelContext::ResetShaderMaterial(TMaterial* AMaterial) {
    if (AMaterial)
        AMaterial->Reset(this);
}

void TVantrelContext::InitializeInstanceVAO() {
    // Made once and then reused by later draws until FinalizeInstanceVAO frees it.
    if (!FInstanceVAO)
        FInstanceVAO = TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::Array);
}

void TVantrelContext::SetInstances(int ACount, const void* AData) {
    // Holds for the next draw only, as ConsumeDrawValues sets it back to 0. A count below 1 simply
    // switches instancing off.
    FInstanceCount = ACount;
    if (ACount < 1)
        return;
    // A single instance is kept in memory and needs no GL buffer.
    if (ACount == 1) {
        std::memcpy(FSingleInstance.data(), AData, sizeof(float) * FSingleInstance.size());
        return;
    }
    try {
        InitializeInstanceVAO();
        FInstanceVAO->Bind();
        try {
            // Each instance is a 4 x 4 float matrix of 64 bytes, so AData has to hold 192 bytes
            // for 3 instances.
            FInstanceVAO->Push(AData, std::int64_t(ACount) * 64);
        } catch (...) {
            FInstanceVAO->Unbind();
            throw;
        }
        FInstanceVAO->Unbind();
    } catch (...) {
        // Instances that never reached the buffer must not draw stale matrices.
        FInstanceCount = 0;
        throw;
    }
}

// Draws end here, so that the next one does not inherit the buffer set, instances or material
// meant for the one before.
void TVantrelContext::ConsumeDrawValues() {
    FCurrentCache = nullptr;
    FInstanceCount = 0;
    FCurrentLayeredMaterial = nullptr;
}

void TVantrelContext::DoDrawSkipped() {
    // A draw that does not take place still uses up its values; otherwise they would go to the
    // next one.
    ConsumeDrawValues();
}

void TVantrelContext::DirectDrawPrimitives(TVantrelPrimitivesKind AKind, const void* AVertices,
                                           const void* AIndices, const TVertexDeclaration& ADeclaration,
                                           int AVertexSize, int AVertexCount, int AIndexSize,
                                           int AIndexCount) {
    // GL follows client indices without checking them.
    if (!FCurrentCache && AVertices && AIndices && AIndexCount > 0 && (AIndexSize == 2 || AIndexSize == 4) &&
        MaxIndexOf(AIndices, AIndexSize, AIndexCount) >=
            static_cast<std::uint32_t>(std::max(AVertexCount, 0))) {
        // With 4 vertices the highest usable index is 3, and a single index of 4 drops the whole
        // draw. A draw with a buffer cache does not take this test.
        Log::d("%s: skipped a direct draw whose indices name missing vertices", {ClassName()});
        ConsumeDrawValues();
        return;
    }
    // The platform's enumeration only carries the number through: DoDrawPrimitives casts it back,
    // so the kinds beyond the first three arrive unharmed.
    DoDrawPrimitives(static_cast<TPrimitivesKind>(AKind), AVertices, AIndices, ADeclaration, AVertexSize,
                     AVertexCount, AIndexSize, AIndexCount);
}

void TVantrelContext::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                       const TVertexDeclaration& ADeclaration, int AVertexSize,
                                       int AVertexCount, int AIndexSize, int AIndexCount) {
    // The intermediate passes draw the same geometry: the buffer set and instances of this draw
    // are handed to each of their draws again, and dropped when the whole draw ends.
    TMeshBufferObject* const cache = FCurrentCache;
    // Kept because both members may be cleared by the time an intermediate pass draws.
    const std::int32_t instances = FInstanceCount;
    auto draw = [&] {
        TContext3D::DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount,
                                     AIndexSize, AIndexCount);
    };
    try {
        // Stays null unless the current pass brings a material; ResetShaderMaterial accepts null,
        // so the resets below need no test.
        TMaterial* passMaterial = nullptr;
        TRenderPass* pass = FCurrentPass;
        bool skip = false;
        if (pass) {
            // A kind the pass does not support skips the intermediate passes too, but the draw
            // still ends normally and its values are dropped.
            if (!pass->IsPrimitivesKindSupported(static_cast<TVantrelPrimitivesKind>(AKind)))
                skip = true;
            else if (TMaterialSource* source = pass->GetControllerShader()) {
                passMaterial = TMaterialSource::ValidMaterial(source);
                // The callback comes before the material is applied, so changes it makes to the
                // material take effect in this draw.
                if (pass->OnApplyMaterial)
                    pass->OnApplyMaterial(nullptr, passMaterial);
                ApplyShaderMaterial(passMaterial);
            }
        }
        if (!skip) {
            try {
                draw();
                for (TRenderPass* intermediate : FIntermediatePasses) {
                    TMaterialSource* source = intermediate ? intermediate->GetControllerShader() : nullptr;
                    if (!source)
                        continue;
                    TMaterial* material = TMaterialSource::ValidMaterial(source);
                    ApplyShaderMaterial(material);
                    FCurrentCache = cache;
                    FInstanceCount = instances;
                    try {
                        draw();
                    } catch (...) {
                        // An intermediate material is reset before the next one is applied, also
                        // when the draw raises; the pass's own material is reset last, after all
                        // of them.
                        ResetShaderMaterial(material);
                        throw;
                    }
                    ResetShaderMaterial(material);
                }
            } catch (...) {
                ResetShaderMaterial(passMaterial);
                throw;
            }
            ResetShaderMaterial(passMaterial);
        }
        ConsumeDrawValues();
        if (FrameErrorChecks() && HasAnyErrors())
            RaiseContextExceptionFmt(this, SContextMethodError, {std::string("DoDrawPrimitives")});
        // The program stays in use for the next draw with it (what needs none asks for none).
        if (IsContextAvailable())
            TShaderProgram::ReleaseCurrent();
    } catch (const Exception&) {
        // A failed draw uses up its values as well. Repeating this after the call above is
        // harmless, as it only sets members to empty.
        ConsumeDrawValues();
        // Inside the form designer a failing draw is dropped, so a broken material does not stop
        // the designer.
        if (!IsDesignTime())
            throw;
    }
}

// ---------------------------------------------------------------------------------------
// Unit start-up

void InitializeContext() {
    // Until this has run, shader compile errors are logged and passed to OnError but do not raise.
    TVantrelContextClassValues::RaiseShaderCompileException = true;
}

void FinalizeContext() {
    // Both calls leave null pointers behind, so running this again finds nothing left to free.
    TVantrelContext::DestroyPrograms();
    TVantrelContext::FreeClassValues();
}

} // namespace Vantrel
