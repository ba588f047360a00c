/*
 * Runs the platform's 3D drawing above a replaceable back end: textures, shaders, materials and
 * the context that ties them to draw calls. A registry of context classes picks the default back
 * end, and textures and shaders create and free their GPU objects through it, using a handle of 0
 * to mean that no such object exists. Shaders live in a process-wide registry and are shared by
 * name. A draw checks its indices, records the opacity, applies the material, calls the back end's
 * Do methods and then resets the material. The context also shadows the render states and stencil
 * settings so they can be pushed, popped or copied to another context. At least one context class
 * must be registered before a texture or shader can be initialised.
 */
#include "platform/scene3d/Platform.Context3D.h"

#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

namespace Platform {

// ---------------------------------------------------------------------------------------
// Textures

PLATFORM_IMPLEMENT_CLASS(TTexture, "Platform.Context3D") {}
PLATFORM_IMPLEMENT_CLASS(TMaterial, "Platform.Context3D") {}
PLATFORM_IMPLEMENT_CLASS(TCustomMaterial, "Platform.Context3D") {}
PLATFORM_IMPLEMENT_CLASS(TMaterialSource, "Platform.Context3D") {}
PLATFORM_IMPLEMENT_CLASS(TContext3D, "Platform.Context3D") {}
PLATFORM_IMPLEMENT_CLASS(TColorMaterial, "Platform.Context3D") {}
PLATFORM_IMPLEMENT_CLASS(TColorMaterialSource, "Platform.Context3D") {
    c.Property("Color", &TColorMaterialSource::Color, &TColorMaterialSource::SetColor, TAlphaColors::Blue);
}

// Finalize can reach back-end code that throws. Destructors are noexcept, so an exception leaving
// this one would end the process; it is swallowed instead.
TTexture::~TTexture() {
    // A texture outliving every context class has nothing to free.
    try {
        Finalize();
    } catch (...) {
    }
}

void TTexture::SetWidth(int AWidth) {
    SetSize(AWidth, FHeight);
}

void TTexture::SetHeight(int AHeight) {
    SetSize(FWidth, AHeight);
}

// Both dimensions change together here, and SetWidth and SetHeight pass the other dimension
// through unchanged. Zero is accepted, a negative value throws before anything is touched, and an
// unchanged size returns early so that the GPU texture and its contents are kept.
void TTexture::SetSize(int AWidth, int AHeight) {
    if (AWidth < 0 || AHeight < 0)
        throw EArgumentOutOfRangeException("invalid texture size " + std::to_string(AWidth) + " x " +
                                           std::to_string(AHeight));
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    // The GPU object was made for the old size, so it is released while the old dimensions are
    // still in place. The next Initialize or UpdateTexture makes a new one; the pixels are not
    // carried over.
    Finalize();
    FWidth = AWidth;
    FHeight = AHeight;
}

// Does nothing when a handle exists or the texture is empty, so it can be called repeatedly.
// Otherwise the default context class makes the GPU object, and DefaultContextClass throws when no
// class is registered.
void TTexture::Initialize() {
    if (FHandle == 0 && !IsEmpty())
        TContextManager::DefaultContextClass()->DoInitializeTexture(this);
}

void TTexture::Finalize() {
    if (FHandle == 0)
        return;
    // DefaultContextClass throws on an empty registry, so the list is tested first. With no class
    // left, the handle is simply forgotten.
    if (!TContextManager::ContextClasses().empty())
        TContextManager::DefaultContextClass()->DoFinalizeTexture(this);
    FHandle = 0;
}

// Creates the GPU texture on first use and then uploads ABits, with APitch as given by the caller.
// An empty texture returns before the context class is asked for, so it needs no registered back
// end.
void TTexture::UpdateTexture(const void* ABits, int APitch) {
    if (IsEmpty())
        return;
    Initialize();
    TContextManager::DefaultContextClass()->DoUpdateTexture(this, ABits, APitch);
}

// Takes its content from a bitmap. A null source or an empty bitmap clears the texture to 0 x 0
// and frees its GPU object, while a source of another type goes to the inherited Assign.
void TTexture::Assign(const TPersistent* ASource) {
    const auto* bitmap = dynamic_cast<const TBitmap*>(ASource);
    if (ASource && !bitmap) {
        TPersistent::Assign(ASource);
        return;
    }
    if (!bitmap || bitmap->IsEmpty()) {
        Finalize();
        FWidth = FHeight = 0;
        return;
    }
    // Format and size are set before UpdateTexture because that call creates the GPU texture if
    // there is none. The upload comes last, once the texture describes the bitmap completely.
    SetPixelFormat(bitmap->PixelFormat());
    SetSize(bitmap->Width(), bitmap->Height());
    SetTextureScale(bitmap->BitmapScale());
    UpdateTexture(bitmap->Bits().data(), bitmap->Pitch());
}

// ---------------------------------------------------------------------------------------
// Shaders

const TContextShaderVariable* TContextShaderSource::FindVariable(const std::string& AName) const {
    // Names are compared exactly and the first match wins. The result points into Variables, so it
    // lasts only as long as that vector is left unchanged.
    for (const auto& variable : Variables)
        if (variable.Name == AName)
            return &variable;
    return nullptr;
}

// Frees the GPU object only if there is one and a context class is left to free it. Exceptions
// from the back end are swallowed, since none may leave a destructor.
TContextShader::~TContextShader() {
    if (FHandle == 0 || TContextManager::ContextClasses().empty())
        return;
    try {
        TContextManager::FinalizeShader(this);
    } catch (...) {
    }
}

// Stores the description and sources only. No GPU work happens here: the shader is built when
// TContextManager::InitializeShader first meets it with a handle of 0.
void TContextShader::LoadFromData(const std::string& AName, TContextShaderKind AKind,
                                  const std::string& AOriginalSource,
                                  std::vector<TContextShaderSource> ASources) {
    FName = AName;
    FKind = AKind;
    FOriginalSource = AOriginalSource;
    FSources = std::move(ASources);
}

// Returns the first source for AArch, or null when the shader carries none. The pointer refers
// into FSources, which a later LoadFromData replaces.
const TContextShaderSource* TContextShader::GetSourceByArch(TContextShaderArch AArch) const {
    for (const auto& source : FSources)
        if (source.Arch == AArch)
            return &source;
    return nullptr;
}

namespace {

// Shaders owns the objects, while Places and Named only point at them. The three change together
// under Mutex, and an index in Places must match the shader's current position in Shaders.
struct TShaderRegistry {
    std::mutex Mutex;
    std::vector<std::unique_ptr<TContextShader>> Shaders;
    // Where each shader stands in Shaders, and the shader of each name (the first registered):
    // a scene of many materials registers and releases thousands, each in constant time.
    std::unordered_map<const TContextShader*, std::size_t> Places;
    std::unordered_map<std::string, TContextShader*> Named;

    // At process exit the context classes and the GL context may be gone already: the GPU
    // objects go with the process, so the shaders only forget their handles.
    ~TShaderRegistry() {
        for (auto& shader : Shaders)
            shader->SetHandle(0);
    }
};

TShaderRegistry& Shaders() {
    static TShaderRegistry registry;
    return registry;
}

} // namespace

// The first registration of a name wins: a later call with the same name gets the existing shader,
// and its kind and sources are ignored. That is how many materials share one GPU program part. The
// registry keeps ownership of the returned pointer, which stays valid until ReleaseShader or
// UnInitialize.
TContextShader* TShaderManager::RegisterShaderFromData(const std::string& AName, TContextShaderKind AKind,
                                                       const std::string& AOriginalSource,
                                                       std::vector<TContextShaderSource> ASources) {
    auto& registry = Shaders();
    std::scoped_lock lock(registry.Mutex);
    if (const auto found = registry.Named.find(AName); found != registry.Named.end())
        return found->second;
    auto shader = std::make_unique<TContextShader>();
    shader->LoadFromData(AName, AKind, AOriginalSource, std::move(ASources));
    // The raw pointer is taken before the move, which leaves the local unique_ptr null.
    TContextShader* made = shader.get();
    registry.Shaders.push_back(std::move(shader));
    registry.Places.emplace(made, registry.Shaders.size() - 1);
    registry.Named.emplace(AName, made);
    return made;
}

TContextShader* TShaderManager::GetShader(const std::string& AName) {
    auto& registry = Shaders();
    std::scoped_lock lock(registry.Mutex);
    const auto found = registry.Named.find(AName);
    return found == registry.Named.end() ? nullptr : found->second;
}

void TShaderManager::ReleaseShader(TContextShader* AShader) {
    // Declared outside the locked block so that the shader is destroyed after the mutex is let go.
    // Its destructor calls into the back end, which should not run while the registry is locked.
    std::unique_ptr<TContextShader> released;
    {
        auto& registry = Shaders();
        std::scoped_lock lock(registry.Mutex);
        // The pointer is only looked up by address and not followed, so null or a shader that is
        // not registered is ignored.
        const auto place = registry.Places.find(AShader);
        if (place == registry.Places.end())
            return;
        // The last shader takes the released one's place.
        const std::size_t at = place->second;
        // The position was copied out first, because erasing the entry invalidates the iterator.
        registry.Places.erase(place);
        released = std::move(registry.Shaders[at]);
        // Removal moves one element instead of shifting the rest. With shaders A, B, C at 0, 1, 2,
        // releasing A moves C to 0, rewrites C's entry in Places to 0 and drops the emptied last
        // slot. When the released shader is itself the last, there is nothing to move.
        if (at + 1 < registry.Shaders.size()) {
            registry.Shaders[at] = std::move(registry.Shaders.back());
            registry.Places[registry.Shaders[at].get()] = at;
        }
        registry.Shaders.pop_back();
        // The name is dropped only if it still leads to this very shader, so an entry belonging to
        // another shader of the same name would survive.
        if (const auto named = registry.Named.find(released->Name());
            named != registry.Named.end() && named->second == released.get())
            registry.Named.erase(named);
    }
}

int TShaderManager::ShaderCount() {
    auto& registry = Shaders();
    std::scoped_lock lock(registry.Mutex);
    return static_cast<int>(registry.Shaders.size());
}

// Empties the registry and destroys all its shaders, so pointers handed out earlier end here. The
// vector is swapped into a local first, which lets the destructors make their back-end calls after
// the lock is released.
void TShaderManager::UnInitialize() {
    std::vector<std::unique_ptr<TContextShader>> shaders;
    {
        auto& registry = Shaders();
        std::scoped_lock lock(registry.Mutex);
        shaders.swap(registry.Shaders);
        registry.Places.clear();
        registry.Named.clear();
    }
}

// ---------------------------------------------------------------------------------------
// Context manager

namespace {

struct TContextRegistry {
    std::mutex Mutex;
    // Every descriptor made, in the order made.
    std::vector<std::unique_ptr<const TContextClass>> Descriptors;
    // The classes open for use, in order of registration. A descriptor can exist in Descriptors
    // without being listed here.
    std::vector<const TContextClass*> Classes;
    // The class explicitly registered as default, or null if none was; DefaultClassChanged then
    // falls back to the first entry of Classes.
    const TContextClass* Default = nullptr;
};

// Never destroyed: textures and shaders that outlive main still ask for the context classes.
TContextRegistry& Contexts() {
    static TContextRegistry* const registry = new TContextRegistry;
    return *registry;
}

// The class DefaultContextClass answers, kept as the registry changes: draws ask for it several
// times each.
constinit std::atomic<const TContextClass*> DefaultClass{nullptr};

// Must run after each change to Classes or Default, or DefaultContextClass would keep answering
// the old class. The release store pairs with the acquire load there, so a thread that sees the
// pointer also sees the descriptor as it was built before being published.
void DefaultClassChanged(const TContextRegistry& ARegistry) {
    DefaultClass.store(ARegistry.Default           ? ARegistry.Default
                       : ARegistry.Classes.empty() ? nullptr
                                                   : ARegistry.Classes.front(),
                       std::memory_order_release);
}

} // namespace

// Takes ownership of a descriptor and returns a pointer that stays valid for the rest of the
// process, as descriptors are not removed and the heap object does not move when the vector grows.
// One descriptor per class type is allowed; a second throws and is destroyed. Adding does not make
// the class available for drawing, which takes RegisterContext.
const TContextClass* TContextManager::AddContextClass(std::unique_ptr<const TContextClass> AClass) {
    if (!AClass)
        throw EArgumentException("no context class to add");
    auto& registry = Contexts();
    std::scoped_lock lock(registry.Mutex);
    for (const auto& known : registry.Descriptors)
        if (known->ClassType() == AClass->ClassType())
            throw EContext3DException(
                Format("the context class %s has a descriptor already", {AClass->ClassName()}));
    registry.Descriptors.push_back(std::move(AClass));
    return registry.Descriptors.back().get();
}

// Matches the exact class type, without considering ancestors, and returns null if there is no
// descriptor. Unlike DefaultContextClass it also finds classes that were never registered or have
// been unregistered.
const TContextClass* TContextManager::FindContextClass(const TClassInfo* AClass) {
    auto& registry = Contexts();
    std::scoped_lock lock(registry.Mutex);
    for (const auto& known : registry.Descriptors)
        if (known->ClassType() == AClass)
            return known.get();
    return nullptr;
}

// Registering a class again adds no second entry but can still make it the default. Passing false
// leaves an earlier default in place: after A with true and B with false, the default remains A.
void TContextManager::RegisterContext(const TContextClass* AClass, bool ADefault) {
    if (!AClass)
        throw EArgumentException("no context class to register");
    auto& registry = Contexts();
    if (std::find(registry.Classes.begin(), registry.Classes.end(), AClass) == registry.Classes.end())
        registry.Classes.push_back(AClass);
    if (ADefault)
        registry.Default = AClass;
    DefaultClassChanged(registry);
}

// Clears the list and the default but keeps the descriptors, so FindContextClass still works and
// the classes can be registered again. Until then DefaultContextClass throws.
void TContextManager::UnregisterContexts() {
    auto& registry = Contexts();
    registry.Classes.clear();
    registry.Default = nullptr;
    DefaultClassChanged(registry);
}

const std::vector<const TContextClass*>& TContextManager::ContextClasses() {
    return Contexts().Classes;
}

// Reads one atomic and takes no lock, so it is cheap enough to call several times per draw. It
// does not return null: callers use the result directly and rely on the exception instead.
const TContextClass* TContextManager::DefaultContextClass() {
    if (const TContextClass* known = DefaultClass.load(std::memory_order_acquire))
        return known;
    throw EContext3DException("no 3D context class is registered");
}

TObjectPtr<TContext3D> TContextManager::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                          bool ADepthStencil) {
    return DefaultContextClass()->CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

TObjectPtr<TContext3D> TContextManager::CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight,
                                                         TMultisample AMultisample, bool ADepthStencil) {
    return DefaultContextClass()->CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

// Builds the GPU shader on first use; null and already initialised shaders pass through untouched,
// so SetShaders may call it for every draw.
void TContextManager::InitializeShader(TContextShader* AShader) {
    if (AShader && AShader->Handle() == 0)
        DefaultContextClass()->DoInitializeShader(AShader);
}

// The back end is asked only when there is a handle to free, and the handle is zeroed afterwards
// in either case. A later InitializeShader then builds the shader afresh.
void TContextManager::FinalizeShader(TContextShader* AShader) {
    if (AShader && AShader->Handle() != 0)
        DefaultContextClass()->DoFinalizeShader(AShader);
    if (AShader)
        AShader->SetHandle(0);
}

// ---------------------------------------------------------------------------------------
// Materials

void TMaterial::Initialize() {
    if (FInitialized)
        return;
    // Set before DoInitialize runs, so a nested call to Initialize returns at once instead of
    // recursing.
    FInitialized = true;
    DoInitialize();
}

// Initialisation is put off until the first draw, so a material that is never drawn registers no
// shaders.
void TMaterial::Apply(TContext3D* AContext) {
    Initialize();
    DoApply(AContext);
}

void TMaterial::Reset(TContext3D* AContext) {
    DoReset(AContext);
}

std::string TMaterial::GetMaterialProperty(TMaterialProperty) const {
    return "";
}

void TMaterial::DoChange() {
    if (OnChange)
        OnChange(this);
}

std::string TCustomMaterial::GetMaterialProperty(TMaterialProperty AProperty) const {
    switch (AProperty) {
    case TMaterialProperty::ModelViewProjection:
        return "MVPMatrix";
    case TMaterialProperty::ModelView:
        return "ModelViewMatrix";
    case TMaterialProperty::ModelViewInverseTranspose:
        return "ModelViewInverseTransposeMatrix";
    }
    return "";
}

// Sets what these materials have in common: both shaders and the combined matrix. The shaders go
// first, and the matrix is passed only if the context reports a variable of that name. Derived
// materials call this before setting their own variables.
void TCustomMaterial::DoApply(TContext3D* AContext) {
    AContext->SetShaders(FVertexShader, FPixelShader);
    const std::string name = GetMaterialProperty(TMaterialProperty::ModelViewProjection);
    if (!name.empty() && AContext->HasShaderVariable(name))
        AContext->SetShaderVariable(name, AContext->CurrentModelViewProjectionMatrix());
}

// The material is made here and not in the constructor, where a call to CreateMaterial could not
// reach the override of a derived class.
void TMaterialSource::AfterConstruction() {
    TFmxObject::AfterConstruction();
    RecreateMaterial();
}

TMaterial* TMaterialSource::ValidMaterial(const TMaterialSource* ASource) {
    return ASource ? ASource->Material() : nullptr;
}

// Replaces the material and tells listeners about it. OnChange is attached only after
// CreateMaterial returns, so property changes made while building the material send nothing and
// listeners get the single notification at the end.
void TMaterialSource::RecreateMaterial() {
    FMaterial = CreateMaterial();
    // The handler captures this source, forwarding later changes of the material to the source's
    // own OnChange. A source whose CreateMaterial gives null simply has no handler to attach.
    if (FMaterial)
        FMaterial->OnChange = [this](TMaterial*) { DoMaterialChanged(); };
    DoMaterialChanged();
}

void TMaterialSource::DoMaterialChanged() {
    if (OnChange)
        OnChange(this);
}

namespace {

// The back end names a declared variable "_" + its name and passes a matrix as its four
// transposed rows, so the shaders take them in that form.
constexpr const char* ColorVertexShaderText = R"(#version 430
uniform vec4 _MVPMatrix[4];
in vec3 a_Position;
void main() {
    vec4 p = vec4(a_Position, 1.0);
    gl_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), dot(_MVPMatrix[3], p));
}
)";

constexpr const char* ColorPixelShaderText = R"(#version 430
uniform vec4 _Color;
layout(location = 0) out vec4 o_Color;
void main() {
    o_Color = _Color;
}
)";

// Copies the characters without the terminating zero, which strlen does not count.
std::vector<std::uint8_t> TextBytes(const char* AText) {
    return std::vector<std::uint8_t>(AText, AText + std::strlen(AText));
}

} // namespace

void TColorMaterial::SetColor(TAlphaColor AValue) {
    if (FColor == AValue)
        return;
    FColor = AValue;
    DoChange();
}

// Both registrations use fixed names, so all colour materials share one pair of shaders however
// many are made. The variables are declared without the leading underscore that the GLSL text
// uses.
void TColorMaterial::DoInitialize() {
    FVertexShader = TShaderManager::RegisterShaderFromData(
        VertexShaderName, TContextShaderKind::VertexShader, "",
        {TContextShaderSource::Create(
            TContextShaderArch::GLSL, TextBytes(ColorVertexShaderText),
            {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
    FPixelShader = TShaderManager::RegisterShaderFromData(
        PixelShaderName, TContextShaderKind::PixelShader, "",
        {TContextShaderSource::Create(
            TContextShaderArch::GLSL, TextBytes(ColorPixelShaderText),
            {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)})});
}

void TColorMaterial::DoApply(TContext3D* AContext) {
    TCustomMaterial::DoApply(AContext);
    TAlphaColorF color = TAlphaColorF::Create(FColor);
    // The draw's opacity scales the alpha channel only. An alpha byte of 128 is about 0.502, and
    // with an opacity of 0.5 the shader receives about 0.251. DrawIfWithin stores the opacity
    // before it applies the material, so the value read here belongs to the current draw.
    color.A *= AContext->CurrentOpacity();
    AContext->SetShaderVariable("Color",
                                std::vector<TVector3D>{TVector3D{color.R, color.G, color.B, color.A}});
}

// The colour is kept here as well as in the material, so that a material made later by
// CreateMaterial starts with it. The listener is notified through the material's OnChange, and
// only if its colour really changed. The cast gives null when there is no material or it is of
// another type.
void TColorMaterialSource::SetColor(TAlphaColor AValue) {
    FColor = AValue;
    if (auto* material = dynamic_cast<TColorMaterial*>(Material()))
        material->SetColor(AValue);
}

TObjectPtr<TMaterial> TColorMaterialSource::CreateMaterial() {
    auto material = CreateOwned<TColorMaterial>();
    material->SetColor(FColor);
    return material;
}

// ---------------------------------------------------------------------------------------
// The 3D context

namespace {

// Counts contexts with an open scene, not nested calls: two contexts, each three BeginScene calls
// deep, count as 2.
std::atomic<int> GlobalBeginScenes{0};

// Whether every index names one of AVertexCount vertices. Index sizes other than 2 and 4 are the
// back end's to refuse.
bool IndicesWithin(const void* AIndices, int AIndexSize, int AIndexCount, int AVertexCount) {
    auto within = [&](const auto* AIndex) {
        return std::all_of(AIndex, AIndex + AIndexCount,
                           [&](auto AValue) { return uint32_t(AValue) < uint32_t(AVertexCount); });
    };
    // Indices are compared with the vertex count as unsigned values. For 4 vertices, indices 0 to
    // 3 pass and 4 fails. The scan stops at the first failure but otherwise reads the whole array.
    if (AIndexSize == 2)
        return within(static_cast<const uint16_t*>(AIndices));
    if (AIndexSize == 4)
        return within(static_cast<const uint32_t*>(AIndices));
    return true;
}

// The state a state replaces: the other member of its on/off pair.
bool Opposite(TContextState AState, TContextState& AOther) {
    using S = TContextState;
    switch (AState) {
    // The scene pair is matched by name and so does not depend on the numbering rule used for the
    // pairs further down.
    case S::cs2DScene:
        AOther = S::cs3DScene;
        return true;
    case S::cs3DScene:
        AOther = S::cs2DScene;
        return true;
    // Face states form a group of three, so no single opposite exists. AOther is left unset, and
    // the caller must clear the whole group when it gets false.
    case S::csFrontFace:
    case S::csBackFace:
    case S::csAllFace:
        return false;
    default:
        break;
    }
    const int value = static_cast<int>(AState);
    // The on/off pairs sit next to each other, "on" at the even value.
    AOther = static_cast<S>(value % 2 == 0 ? value + 1 : value - 1);
    return true;
}

} // namespace

// The size and scale are copied from the texture once; resizing the texture later does not change
// them here. A null texture leaves the fields at their defaults.
TContext3D::TContext3D(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : FTexture(ATexture), FMultisample(AMultisample), FDepthStencil(ADepthStencil) {
    if (ATexture) {
        FWidth = ATexture->Width();
        FHeight = ATexture->Height();
        FScale = ATexture->TextureScale();
    }
}

TContext3D::TContext3D(TWindowHandle AParent, int AWidth, int AHeight, TMultisample AMultisample,
                       bool ADepthStencil)
    : FParent(AParent), FWidth(AWidth), FHeight(AHeight), FMultisample(AMultisample),
      FDepthStencil(ADepthStencil) {}

void TContext3D::BeforeDestruction() {
    FreeBuffer();
}

TContext3D::~TContext3D() {
    // Brackets left open by an exception must not keep the process-wide count up.
    if (FCountedGlobally)
        --GlobalBeginScenes;
}

void TContext3D::AfterConstruction() {
    InitContext();
}

const TContextClass* TContext3D::ContextClass() const {
    if (FClass)
        return FClass;
    // Looks up the descriptor of the object's actual class when none was stored in FClass.
    // ContextClass throws rather than return null.
    if (const TContextClass* found = TContextManager::FindContextClass(ClassType()))
        return found;
    // Never the parent's descriptor: its answers are not this class's.
    throw EContext3DException(Format("the context class %s has no descriptor", {ClassName()}));
}

int TContext3D::GlobalBeginSceneCount() {
    return GlobalBeginScenes.load();
}

// Calls nest, and only the outermost one reaches the back end. If DoBeginScene refuses, the count
// stays 0 and the caller owes no EndScene; after true, each call needs a matching EndScene.
bool TContext3D::BeginScene() {
    if (FBeginSceneCount == 0) {
        if (!DoBeginScene())
            return false;
        if (!FCountedGlobally)
            ++GlobalBeginScenes;
        FCountedGlobally = true;
    }
    ++FBeginSceneCount;
    return true;
}

// Only the call that closes the outermost bracket ends the scene in the back end, and DoEndScene
// runs while the count is still 1. A call without an open scene is ignored.
void TContext3D::EndScene() {
    if (FBeginSceneCount == 0)
        return;
    if (FBeginSceneCount == 1) {
        DoEndScene();
        if (FCountedGlobally)
            --GlobalBeginScenes;
        FCountedGlobally = false;
    }
    --FBeginSceneCount;
}

// Keeps FStates free of contradictions before passing the state on: turning one state on removes
// its opposite, and choosing a face mode removes all three face modes first. The back end is
// called even if the state was already set.
void TContext3D::SetContextState(TContextState AState) {
    TContextState other;
    if (Opposite(AState, other))
        FStates.States.Exclude(other);
    else
        FStates.States.Exclude(TContextState::csFrontFace)
            .Exclude(TContextState::csBackFace)
            .Exclude(TContextState::csAllFace);
    FStates.States.Include(AState);
    DoSetContextState(AState);
}

void TContext3D::PushContextStates() {
    FStateStack.push_back(FStates);
}

void TContext3D::PopContextStates() {
    if (FStateStack.empty())
        return;
    // Copied before pop_back, which destroys the stack's element. The copy also keeps the snapshot
    // apart from FStates, which ApplyStates changes while it reads the snapshot. A pop without a
    // matching push is ignored.
    const TContextStateSnapshot saved = FStateStack.back();
    FStateStack.pop_back();
    ApplyStates(saved);
}

void TContext3D::SetStateFromContext(const TContext3D& ASource) {
    if (&ASource != this)
        ApplyStates(ASource.FStates);
}

// Replays the snapshot through SetContextState, so the back end receives each state it contains.
// The snapshot must not be FStates itself, because the loop edits FStates; that is why
// SetStateFromContext skips its own context. csAllFace bounds the loop, so a state numbered after
// it would not be replayed.
void TContext3D::ApplyStates(const TContextStateSnapshot& ASnapshot) {
    for (int i = 0; i <= static_cast<int>(TContextState::csAllFace); ++i)
        if (ASnapshot.States.Contains(static_cast<TContextState>(i)))
            SetContextState(static_cast<TContextState>(i));
    // SetContextState adds to what was set before, so states absent from the snapshot could
    // linger. The assignment makes the record exact and brings in the stencil fields, which are
    // then sent straight to the back end.
    FStates = ASnapshot;
    DoSetStencilOp(ASnapshot.StencilFail, ASnapshot.StencilZFail, ASnapshot.StencilZPass);
    DoSetStencilFunc(ASnapshot.StencilFunc, ASnapshot.StencilRef, ASnapshot.StencilMask);
}

void TContext3D::SetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
    FStates.StencilFail = AFail;
    FStates.StencilZFail = AZFail;
    FStates.StencilZPass = AZPass;
    DoSetStencilOp(AFail, AZFail, AZPass);
}

void TContext3D::SetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) {
    FStates.StencilFunc = AFunc;
    FStates.StencilRef = ARef;
    FStates.StencilMask = AMask;
    DoSetStencilFunc(AFunc, ARef, AMask);
}

void TContext3D::Clear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) {
    DoClear(ATarget, AColor, ADepth, AStencil);
}

void TContext3D::DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                const TVertexDeclaration& ADeclaration, int AVertexSize, int AVertexCount,
                                int AIndexSize, int AIndexCount, TMaterial* AMaterial, float AOpacity) {
    // A draw with nothing to read can still matter to a back end that answers true to
    // DrawsWithoutClientArrays. It then goes through the usual path, material included, with
    // negative counts raised to 0. The index check is bypassed because there may be no array to
    // scan. Other back ends are told only that a draw was skipped.
    if (AVertexCount <= 0 || AIndexCount <= 0 || !AVertices || !AIndices) {
        if (DrawsWithoutClientArrays())
            DrawIfWithin(AKind, AVertices, AIndices, ADeclaration, AVertexSize, std::max(AVertexCount, 0),
                         AIndexSize, std::max(AIndexCount, 0), true, AMaterial, AOpacity);
        else
            DoDrawSkipped();
        return;
    }
    DrawIfWithin(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize, AIndexCount,
                 IndicesWithin(AIndices, AIndexSize, AIndexCount, AVertexCount), AMaterial, AOpacity);
}

void TContext3D::DrawPrimitives(TPrimitivesKind AKind, const TVertexBuffer& AVertices,
                                const TIndexBuffer& AIndices, TMaterial* AMaterial, float AOpacity) {
    // Empty buffers go to the pointer overload with null in place of the empty one, so the rules
    // for empty draws are kept in a single place.
    if (AVertices.Length() <= 0 || AIndices.Length() <= 0) {
        DrawPrimitives(AKind, AVertices.Length() > 0 ? AVertices.Buffer() : nullptr,
                       AIndices.Length() > 0 ? AIndices.Buffer() : nullptr, AVertices.GetVertexDeclarations(),
                       static_cast<int>(AVertices.VertexSize()), AVertices.Length(),
                       static_cast<int>(AIndices.IndexSize()), AIndices.Length(), AMaterial, AOpacity);
        return;
    }
    // The buffer's largest index replaces the scan that raw arrays need: if it is below the vertex
    // count, so are all the others. With 24 vertices, a largest index of 23 draws and 24 is
    // skipped.
    DrawIfWithin(AKind, AVertices.Buffer(), AIndices.Buffer(), AVertices.GetVertexDeclarations(),
                 static_cast<int>(AVertices.VertexSize()), AVertices.Length(),
                 static_cast<int>(AIndices.IndexSize()), AIndices.Length(),
                 AIndices.MaxIndex() < std::uint32_t(AVertices.Length()), AMaterial, AOpacity);
}

void TContext3D::DrawIfWithin(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                              const TVertexDeclaration& ADeclaration, int AVertexSize, int AVertexCount,
                              int AIndexSize, int AIndexCount, bool AWithin, TMaterial* AMaterial,
                              float AOpacity) {
    // The back end hands client arrays to GL, which follows the indices without checking them: an
    // index past the vertices would read beyond the vertex array. Such a draw is skipped.
    if (!AWithin) {
        // Logged once per context, since the same faulty mesh would otherwise write a line for
        // every frame.
        if (!FSkippedDrawLogged)
            Log::d("%s: skipped a draw whose index %d names none of its %d vertices",
                   {ClassName(), static_cast<long long>(MaxIndexOf(AIndices, AIndexSize, AIndexCount)),
                    AVertexCount});
        FSkippedDrawLogged = true;
        DoDrawSkipped();
        return;
    }
    // Must precede Apply, because materials read CurrentOpacity while setting their shader
    // variables.
    FCurrentOpacity = AOpacity;
    // Without a material, the draw uses whatever shaders and variables the context already has.
    if (AMaterial)
        AMaterial->Apply(this);
    DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                     AIndexCount);
    if (AMaterial)
        AMaterial->Reset(this);
}

void TContext3D::DrawTriangles(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                               TMaterial* AMaterial, float AOpacity) {
    DrawPrimitives(TPrimitivesKind::Triangles, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawLines(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                           float AOpacity) {
    DrawPrimitives(TPrimitivesKind::Lines, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawPoints(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                            TMaterial* AMaterial, float AOpacity) {
    DrawPrimitives(TPrimitivesKind::Points, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity,
                          TAlphaColor AColor) {
    // Corner i has bit 0 for +X, bit 1 for +Y, bit 2 for +Z; an edge joins corners one bit apart.
    static constexpr std::uint16_t Edges[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3,
                                                4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
    // Corners lie half the size from the centre. For a size of (2, 2, 2) about the origin, corner
    // 5 has bits 0 and 2 set and becomes (1, -1, 1).
    const TPoint3D half = ASize * 0.5f;
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 8);
    for (int i = 0; i < 8; ++i)
        vertices.SetVertex(i, {ACenter.X + ((i & 1) ? half.X : -half.X),
                               ACenter.Y + ((i & 2) ? half.Y : -half.Y),
                               ACenter.Z + ((i & 4) ? half.Z : -half.Z)});
    // The 24 indices are 12 edges of two corners each: the first four edges run along X, the next
    // four along Y and the last four along Z.
    TIndexBuffer indices(24);
    for (int i = 0; i < 24; ++i)
        indices.SetIndex(i, Edges[i]);
    // Made on first use and kept for later cubes, so only the colour changes from one call to the
    // next.
    if (!FCubeMaterial)
        FCubeMaterial = CreateOwned<TColorMaterial>();
    FCubeMaterial->SetColor(AColor);
    DrawLines(vertices, indices, FCubeMaterial.get(), AOpacity);
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                  const TVertexDeclaration& ADeclaration, int AVertexSize, int AVertexCount,
                                  int AIndexSize, int AIndexCount) {
    DoDrawPrimitivesBatch(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                          AIndexCount);
}

// The inverse is worked out once here and must stay in step with the camera matrix: Pick takes the
// camera position from its translation entries.
void TContext3D::SetCameraMatrix(const TMatrix3D& AMatrix) {
    FCurrentCameraMatrix = AMatrix;
    FCurrentCameraInvMatrix = AMatrix.Inverse();
}

// Until SetProjectionMatrix is called, this is a 45 degree perspective with depth from 1 to 1000,
// recomputed on each call so that it follows the context's size. At 800 x 600 the aspect is about
// 1.333. With a zero width or height the previous matrix is returned, which avoids dividing by
// zero.
const TMatrix3D& TContext3D::CurrentProjectionMatrix() {
    if (FRecalcProjectionMatrix && FWidth > 0 && FHeight > 0)
        FProjectionMatrix = TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(std::numbers::pi / 4),
                                                              float(FWidth) / float(FHeight), 1.0f, 1000.0f);
    return FProjectionMatrix;
}

void TContext3D::SetProjectionMatrix(const TMatrix3D& AMatrix) {
    FProjectionMatrix = AMatrix;
    // From now on the caller's matrix stays in force, even when the context is resized.
    FRecalcProjectionMatrix = false;
}

const TMatrix3D& TContext3D::CurrentNormalMatrix() {
    if (!FCurrentNormalMatrixValid) {
        // Normals need the inverse transpose to stay perpendicular to a surface under uneven
        // scaling: a model scaled by (2, 1, 1) gives a normal matrix that scales by (0.5, 1, 1).
        // The result is cached, so whatever changes FCurrentMatrix must clear the valid flag. A
        // singular model matrix yields the identity, as Inverse does.
        FCurrentNormalMatrix = FCurrentMatrix.Inverse().Transpose();
        FCurrentNormalMatrixValid = true;
    }
    return FCurrentNormalMatrix;
}

TMatrix3D TContext3D::CurrentModelViewProjectionMatrix() {
    // With row vectors the leftmost matrix applies first: model to world, world to camera, then
    // projection. Reordering the factors would give a different transform.
    return FCurrentMatrix * FCurrentCameraMatrix * CurrentProjectionMatrix();
}

void TContext3D::Pick(float AX, float AY, TProjection AProjection, TVector3D& ARayPos, TVector3D& ARayDir) {
    // In screen projection, or with no area to map, the ray starts at the given point 1000 units
    // back on Z and runs along +Z.
    if (AProjection == TProjection::Screen || FWidth <= 0 || FHeight <= 0) {
        ARayPos = TVector3D::Create(AX, AY, -1000.0f, 1.0f);
        ARayDir = TVector3D::Create(0, 0, 1, 0);
        return;
    }
    // Through the inverse view-projection: the point on the near and the far plane.
    const TMatrix3D inverse = (FCurrentCameraMatrix * CurrentProjectionMatrix()).Inverse();
    // Maps pixels to the range -1 to 1, with Y flipped because screen Y grows downwards. At 800 x
    // 600, pixel (400, 300) gives (0, 0) and pixel (0, 0) gives (-1, 1).
    const float ndcX = 2.0f * AX / float(FWidth) - 1.0f;
    const float ndcY = 1.0f - 2.0f * AY / float(FHeight);
    // Depth 0 is the near plane and depth 1 the far plane, as the projections map it. ToPoint3D
    // performs the divide by W that a perspective inverse requires.
    const TPoint3D nearPoint = (TVector3D::Create(ndcX, ndcY, 0.0f, 1.0f) * inverse).ToPoint3D();
    const TPoint3D farPoint = (TVector3D::Create(ndcX, ndcY, 1.0f, 1.0f) * inverse).ToPoint3D();
    // The ray starts at the camera, not on the near plane. Its direction is of unit length and has
    // W = 0, so a matrix applied to it later does not translate it.
    ARayPos = TVector3D::Create(FCurrentCameraInvMatrix.m41, FCurrentCameraInvMatrix.m42,
                                FCurrentCameraInvMatrix.m43, 1.0f);
    ARayDir = TVector3D::Create((farPoint - nearPoint).Normalize(), 0.0f);
}

// Returns pixels in X and Y and the projected depth in Z. At 800 x 600, a point projected to (0,
// 0) lands on pixel (400, 300). For a point level with the camera, where |W| is at most 1e-4,
// ToPoint3D skips the divide and the result is not a true projection.
TPoint3D TContext3D::WorldToScreen(TProjection AProjection, const TPoint3D& APoint) {
    if (AProjection == TProjection::Screen || FWidth <= 0 || FHeight <= 0)
        return APoint;
    const TVector3D clip = TVector3D::Create(APoint) * (FCurrentCameraMatrix * CurrentProjectionMatrix());
    const TPoint3D ndc = clip.ToPoint3D();
    return {(ndc.X + 1.0f) * 0.5f * float(FWidth), (1.0f - ndc.Y) * 0.5f * float(FHeight), ndc.Z};
}

// Gives the world point on the near plane under the pixel, since the depth is fixed at 0. It
// therefore undoes WorldToScreen only for points on that plane; Pick supplies the ray for greater
// depths.
TPoint3D TContext3D::ScreenToWorld(TProjection AProjection, const TPointF& APoint) {
    if (AProjection == TProjection::Screen || FWidth <= 0 || FHeight <= 0)
        return {APoint.X, APoint.Y, 0.0f};
    const TMatrix3D inverse = (FCurrentCameraMatrix * CurrentProjectionMatrix()).Inverse();
    const float ndcX = 2.0f * APoint.X / float(FWidth) - 1.0f;
    const float ndcY = 1.0f - 2.0f * APoint.Y / float(FHeight);
    return (TVector3D::Create(ndcX, ndcY, 0.0f, 1.0f) * inverse).ToPoint3D();
}

// Shaders are built here on first use, before the back end binds them. Either may be null, which
// InitializeShader ignores and DoSetShaders receives as it is.
void TContext3D::SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
    TContextManager::InitializeShader(AVertexShader);
    TContextManager::InitializeShader(APixelShader);
    DoSetShaders(AVertexShader, APixelShader);
}

void TContext3D::SetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) {
    DoSetShaderVariable(AName, AData);
}

void TContext3D::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) {
    DoSetShaderVariable(AName, AMatrix);
}

void TContext3D::SetShaderVariable(const std::string& AName, TTexture* ATexture) {
    DoSetShaderVariable(AName, ATexture);
}

void TContext3D::SetShaderVariable(const std::string& AName, TAlphaColor AColor) {
    // A packed colour is sent as one vector of R, G, B, A, each byte divided by 255: 0xFF008000
    // becomes about (0, 0.502, 0, 1). Opacity is not applied here.
    const TAlphaColorF c = TAlphaColorF::Create(AColor);
    DoSetShaderVariable(AName, std::vector<TVector3D>{TVector3D{c.R, c.G, c.B, c.A}});
}

// The new size is stored before Resize, which can therefore read it from the fields. An unchanged
// size does not reach Resize.
void TContext3D::SetSize(int AWidth, int AHeight) {
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    FWidth = AWidth;
    FHeight = AHeight;
    Resize();
}

void TContext3D::DoCopyToBitmap(TBitmap* ABitmap, const TRect& ARect) {
    if (!ABitmap || ARect.IsEmpty())
        return;
    // The bitmap is made to fit the rectangle before it is mapped, since the copy writes a block
    // of exactly that size. A bitmap that already fits is not resized.
    if (ABitmap->Width() != ARect.Width() || ABitmap->Height() != ARect.Height())
        ABitmap->SetSize(ARect.Width(), ARect.Height());
    TBitmapData data;
    if (!ABitmap->Map(TMapAccess::Write, data))
        return;
    try {
        DoCopyToBits(data.Data, data.Pitch, ARect);
    } catch (...) {
        // The bitmap must not stay mapped when the copy fails, so it is unmapped before the
        // exception goes on to the caller.
        ABitmap->Unmap(data);
        throw;
    }
    ABitmap->Unmap(data);
}

// The caller owns the new texture. Assign uploads the pixels at once through the default context
// class, which need not be the class of this context. A null or empty bitmap gives an empty
// texture.
TObjectPtr<TTexture> TContext3D::DoBitmapToTexture(const TBitmap* ABitmap) {
    auto texture = CreateOwned<TTexture>();
    texture->Assign(ABitmap);
    return texture;
}

} // namespace Platform
