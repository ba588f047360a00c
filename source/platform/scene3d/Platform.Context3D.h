// The platform's 3D-context abstraction: a 3D context draws into a texture (or for a window)
// through a graphics back end that a subclass supplies; the context manager makes contexts of the
// registered default class; textures, shaders and materials are the resources drawing uses.
//
// Context classes have class-wide operations (texture and shader set-up, limits, style). They are
// reached through the class's TContextClass descriptor, whose virtual members a class's own
// descriptor overrides (see TContextClassOf).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/gl/Platform.Gl.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.ObjectTree.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.MeshData.h"

namespace Platform {

// A failure of a 3D context or of the GPU work done through it.
PLATFORM_DECLARE_EXCEPTION(EContext3DException, Exception);

// Messages of context failures, each with one %s: the method name for a failed context method,
// the variable name for a missing shader variable, the class name for the others.
inline constexpr const char* SContextMethodError = "3D context method %s failed";
inline constexpr const char* SShaderVariableNotFound = "shader variable '%s' not found";
inline constexpr const char* SCannotActivateShaderProgram = "cannot activate the shader program of %s";
inline constexpr const char* SCannotCreateVertexShader = "cannot create the vertex shader of %s";
inline constexpr const char* SCannotCreatePixelShader = "cannot create the pixel shader of %s";
inline constexpr const char* SCannotCreateTexture = "cannot create the texture of %s";
inline constexpr const char* SCannotUploadTexture = "cannot upload the texture of %s";

enum class TLightType : std::uint8_t { Directional, Point, Spot };
PLATFORM_ENUM_NAMES(TLightType, "Directional", "Point", "Spot")

// What a 3D context knows of one light.
struct TLightDescription {
    bool Enabled = true;
    TLightType LightType = TLightType::Directional;
    TAlphaColor Color = TAlphaColors::White;
    float SpotCutOff = 180.0f;
    float SpotExponent = 0.0f;
    TPoint3D Position;
    TPoint3D Direction;
};

enum class TContextState : std::uint8_t {
    cs2DScene,
    cs3DScene,
    csZTestOn,
    csZTestOff,
    csZWriteOn,
    csZWriteOff,
    csAlphaBlendOn,
    csAlphaBlendOff,
    csStencilOn,
    csStencilOff,
    csColorWriteOn,
    csColorWriteOff,
    csScissorOn,
    csScissorOff,
    csFrontFace,
    csBackFace,
    csAllFace
};
using TContextStates = TSet<TContextState>;

enum class TStencilOp : std::uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert };
enum class TStencilFunc : std::uint8_t { Never, Less, Lequal, Greater, Gequal, Equal, NotEqual, Always };

enum class TClearTarget : std::uint8_t { Color, Depth, Stencil };
using TClearTargets = TSet<TClearTarget>;

enum class TIndexBufferSupport : std::uint8_t { Unknown, Int16, Int32 };

enum class TContextStyle : std::uint8_t { RenderTargetFlipped, Fragile };
using TContextStyles = TSet<TContextStyle>;

enum class TMultisample : std::uint8_t { None, TwoSamples, FourSamples };
PLATFORM_ENUM_NAMES(TMultisample, "None", "TwoSamples", "FourSamples")
PLATFORM_TYPE_NAME(TMultisample)

enum class TContextShaderKind : std::uint8_t { VertexShader, PixelShader };
PLATFORM_ENUM_NAMES(TContextShaderKind, "VertexShader", "PixelShader")

enum class TContextShaderArch : std::uint8_t { Undefined, DX9, DX10, DX11, GLSL, Mac, IOS, Android, Metal };

enum class TContextShaderVariableKind : std::uint8_t { Float, Float2, Float3, Vector, Matrix, Texture };

enum class TMaterialProperty : std::uint8_t { ModelViewProjection, ModelView, ModelViewInverseTranspose };

enum class TProjection : std::uint8_t { Camera, Screen };
PLATFORM_ENUM_NAMES(TProjection, "Camera", "Screen")

class TContext3D;
class TContextShader;
class TTexture;

// ---------------------------------------------------------------------------------------
// Textures

enum class TTextureStyle : std::uint8_t { MipMaps, Dynamic, RenderTarget, Volatile };
using TTextureStyles = TSet<TTextureStyle>;
enum class TTextureFilter : std::uint8_t { Nearest, Linear };
PLATFORM_ENUM_NAMES(TTextureFilter, "Nearest", "Linear")

// A GPU texture made by the default context class. Its handle is the back end's name; zero until
// the texture is initialised.
class TTexture : public TPersistent {
    PLATFORM_CLASS(TTexture, TPersistent)
public:
    TTexture() = default;
    ~TTexture() override;

    std::uintptr_t Handle() const { return FHandle; }
    // The texture access of context back ends: the handle they made.
    void SetHandle(std::uintptr_t AHandle) { FHandle = AHandle; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetWidth(int AWidth);
    void SetHeight(int AHeight);
    void SetSize(int AWidth, int AHeight);
    bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    void SetPixelFormat(TPixelFormat AFormat) { FPixelFormat = AFormat; }
    int BytesPerPixel() const { return PixelFormatBytes(FPixelFormat); }
    TTextureStyles Style() const { return FStyle; }
    void SetStyle(TTextureStyles AStyle) { FStyle = AStyle; }
    TTextureFilter MagFilter() const { return FMagFilter; }
    TTextureFilter MinFilter() const { return FMinFilter; }
    void SetMagFilter(TTextureFilter AFilter) { FMagFilter = AFilter; }
    void SetMinFilter(TTextureFilter AFilter) { FMinFilter = AFilter; }
    float TextureScale() const { return FTextureScale; }
    void SetTextureScale(float AScale) { FTextureScale = AScale; }

    // Makes the GPU texture through the default context class (nothing when one exists).
    virtual void Initialize();
    // Frees the GPU texture.
    virtual void Finalize();
    // Uploads ABits, rows APitch bytes apart, initialising first when needed.
    void UpdateTexture(const void* ABits, int APitch);
    // From a bitmap: its size, scale and pixels; nullptr empties the texture.
    void Assign(const TPersistent* ASource) override;

private:
    std::uintptr_t FHandle = 0;
    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = TPixelFormat::BGRA;
    TTextureStyles FStyle;
    TTextureFilter FMagFilter = TTextureFilter::Linear;
    TTextureFilter FMinFilter = TTextureFilter::Linear;
    float FTextureScale = 1.0f;
};

// ---------------------------------------------------------------------------------------
// Shaders

struct TContextShaderVariable {
    std::string Name;
    TContextShaderVariableKind Kind = TContextShaderVariableKind::Float;
    // The location; for textures, the texture unit.
    int Index = 0;
    int Size = 0;
    int TextureUnit = 0;
    // The stage that declares it (vertex 0, pixel 1, geometry 2), as a linked program records it.
    int ShaderKind = 0;

    static TContextShaderVariable Create(const std::string& AName, TContextShaderVariableKind AKind,
                                         int AIndex, int ASize) {
        return {AName, AKind, AIndex, ASize, 0, 0};
    }
};

// One architecture's code of a shader with its variables.
struct TContextShaderSource {
    TContextShaderArch Arch = TContextShaderArch::Undefined;
    std::vector<std::uint8_t> Code;
    std::vector<TContextShaderVariable> Variables;

    static TContextShaderSource Create(TContextShaderArch AArch, std::vector<std::uint8_t> ACode,
                                       std::vector<TContextShaderVariable> AVariables) {
        return {AArch, std::move(ACode), std::move(AVariables)};
    }
    bool IsDefined() const { return Arch != TContextShaderArch::Undefined; }
    const TContextShaderVariable* FindVariable(const std::string& AName) const;
};

// A shader stage with its code for one or more architectures. The default context class makes
// its GPU object on first use.
class TContextShader {
public:
    TContextShader() = default;
    virtual ~TContextShader();
    TContextShader(const TContextShader&) = delete;
    TContextShader& operator=(const TContextShader&) = delete;

    void LoadFromData(const std::string& AName, TContextShaderKind AKind, const std::string& AOriginalSource,
                      std::vector<TContextShaderSource> ASources);
    const std::string& Name() const { return FName; }
    TContextShaderKind Kind() const { return FKind; }
    const std::string& OriginalSource() const { return FOriginalSource; }
    const std::vector<TContextShaderSource>& Sources() const { return FSources; }
    // The source of an architecture; nullptr when there is none.
    const TContextShaderSource* GetSourceByArch(TContextShaderArch AArch) const;

    std::uintptr_t Handle() const { return FHandle; }
    // The shader access of context back ends.
    void SetHandle(std::uintptr_t AHandle) { FHandle = AHandle; }

private:
    std::string FName;
    TContextShaderKind FKind = TContextShaderKind::VertexShader;
    std::string FOriginalSource;
    std::vector<TContextShaderSource> FSources;
    std::uintptr_t FHandle = 0;
};

// The process's named shaders. The manager owns them; they live until UnInitialize.
class TShaderManager {
public:
    // Registers a shader; a name already registered gives the shader registered under it.
    static TContextShader* RegisterShaderFromData(const std::string& AName, TContextShaderKind AKind,
                                                  const std::string& AOriginalSource,
                                                  std::vector<TContextShaderSource> ASources);
    static TContextShader* GetShader(const std::string& AName);
    // Takes the shader out of the manager and frees it with its GPU object, so the name can be
    // registered again with new code. A shader the manager does not hold is left alone.
    static void ReleaseShader(TContextShader* AShader);
    static int ShaderCount();
    static void UnInitialize();
};

// Sent through the default message manager when the graphics back end lost its resources and
// made them again; holders of GPU resources recreate theirs.
class TContextResetMessage : public TMessageBase {};

// ---------------------------------------------------------------------------------------
// Context classes and the context manager

// The class side of a context class: one descriptor object per class, made once by
// ContextClassOf<T>() and kept by TContextManager. The operations a base leaves open are pure
// virtual here, so a class whose descriptor does not answer one cannot be made at all (it stays
// abstract) instead of answering with a default.
class TContextClass {
public:
    TContextClass() = default;
    virtual ~TContextClass() = default;
    TContextClass(const TContextClass&) = delete;
    TContextClass& operator=(const TContextClass&) = delete;

    // The context class described.
    virtual const TClassInfo* ClassType() const = 0;
    std::string ClassName() const { return ClassType()->Name; }
    virtual TObjectPtr<TContext3D> CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                     bool ADepthStencil) const = 0;
    virtual TObjectPtr<TContext3D> CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight,
                                                    TMultisample AMultisample, bool ADepthStencil) const = 0;

    virtual void DoInitializeTexture(TTexture* ATexture) const = 0;
    virtual void DoFinalizeTexture(TTexture* ATexture) const = 0;
    virtual void DoUpdateTexture(TTexture* ATexture, const void* ABits, int APitch) const = 0;
    virtual void DoInitializeShader(TContextShader* AShader) const = 0;
    virtual void DoFinalizeShader(TContextShader* AShader) const = 0;
    virtual TPixelFormat PixelFormat() const = 0;
    virtual int MaxTextureSize() const = 0;
    virtual int MaxLightCount() const = 0;
    virtual int TextureUnitCount() const = 0;
    virtual TContextStyles Style() const = 0;
    virtual TIndexBufferSupport GetIndexBufferSupport() const = 0;
};

// The part of a descriptor that knows its class: the name and the two ways of making a context.
// A class's descriptor derives from TContextClassOf<TheClass, TheParentsDescriptor> (the parent's
// descriptor, or TContextClass or an engine's descriptor base) and overrides the class operations
// it answers; it inherits the parent descriptor's answers to the others. The class names its
// descriptor as TClassDescriptor:
//
//   class TMyContextClass;
//   class TMyContext : public TContext3D {
//       PLATFORM_CLASS(TMyContext, TContext3D)
//   public:
//       using TClassDescriptor = TMyContextClass;
//       ...
//   };
//   class TMyContextClass : public TContextClassOf<TMyContext> {
//   public:
//       int MaxTextureSize() const override { return 8192; }
//       ...
//   };
template <class T, class TBase = TContextClass> class TContextClassOf : public TBase {
    static_assert(std::is_base_of_v<TContextClass, TBase>, "a descriptor derives from TContextClass");

public:
    using TContext = T;

    const TClassInfo* ClassType() const override { return T::StaticClass(); }
    TObjectPtr<TContext3D> CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                             bool ADepthStencil) const override {
        return Finish(new T(ATexture, AMultisample, ADepthStencil));
    }
    TObjectPtr<TContext3D> CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight,
                                            TMultisample AMultisample, bool ADepthStencil) const override {
        return Finish(new T(AParent, AWidth, AHeight, AMultisample, ADepthStencil));
    }

private:
    // The second phase, with the class known to the context; a failure frees what was made.
    TObjectPtr<TContext3D> Finish(T* AContext) const {
        AContext->FClass = this;
        try {
            AContext->AfterConstruction();
        } catch (...) {
            delete AContext;
            throw;
        }
        return TObjectPtr<TContext3D>(AContext);
    }
};

// Whether D is a complete descriptor of exactly class T: it answers every class operation (it is
// not abstract) and it makes T, not T's parent.
template <class D, class T>
concept ContextClassDescriptorOf =
    std::is_base_of_v<TContextClass, D> && !std::is_abstract_v<D> && std::is_same_v<typename D::TContext, T>;

// Whether T names a complete descriptor of its own (not one inherited from its parent).
template <class T>
concept DescribedContextClass = requires {
    typename T::TClassDescriptor;
}
&&ContextClassDescriptorOf<typename T::TClassDescriptor, T>;

class TContextManager {
public:
    // Keeps a descriptor for the life of the process (ContextClassOf makes each one once).
    static const TContextClass* AddContextClass(std::unique_ptr<const TContextClass> AClass);
    // The descriptor of exactly this class; nullptr when none was made.
    static const TContextClass* FindContextClass(const TClassInfo* AClass);

    // Registers a context class; registering one again keeps it registered once. With ADefault it
    // becomes the default class.
    static void RegisterContext(const TContextClass* AClass, bool ADefault = true);
    static void UnregisterContexts();
    static const std::vector<const TContextClass*>& ContextClasses();
    // The default class: the last registered as default, else the first registered; raises
    // EContext3DException when none is registered.
    static const TContextClass* DefaultContextClass();
    static TObjectPtr<TContext3D> CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                    bool ADepthStencil);
    static TObjectPtr<TContext3D> CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight,
                                                   TMultisample AMultisample, bool ADepthStencil);
    static void InitializeShader(TContextShader* AShader);
    static void FinalizeShader(TContextShader* AShader);
};

// The one descriptor of context class T, made and kept by TContextManager on first use.
template <class T> const auto* ContextClassOf() {
    static_assert(
        requires { typename T::TClassDescriptor; },
        "a context class names its descriptor: using TClassDescriptor = ...;");
    using D = typename T::TClassDescriptor;
    static_assert(
        std::is_same_v<typename D::TContext, T>,
        "this context class inherits its parent's TClassDescriptor: it needs a descriptor of its own");
    static_assert(!std::is_abstract_v<D>,
                  "this context class's descriptor leaves class operations of its base unanswered");
    static const D* const descriptor =
        static_cast<const D*>(TContextManager::AddContextClass(std::make_unique<const D>()));
    return descriptor;
}

// ---------------------------------------------------------------------------------------
// Materials

// How a draw looks: the material binds its shaders and variables on the context before the draw
// and undoes what it must after it.
class TMaterial : public TObject {
    PLATFORM_CLASS(TMaterial, TObject)
public:
    using TChangeEvent = TEvent<void(TMaterial* ASender)>;

    TMaterial() = default;

    // Second phase of construction: the material's own set-up (DoInitialize).
    void AfterConstruction() override { Initialize(); }
    void Initialize();
    void Apply(TContext3D* AContext);
    void Reset(TContext3D* AContext);
    // The name of the shader variable through which the material takes a matrix; empty when it
    // takes none (the base material has no shaders, so it names nothing).
    virtual std::string GetMaterialProperty(TMaterialProperty AProperty) const;
    // Whether a draw with the material depends on what was drawn before it (layers blended over
    // what is there): such draws keep their place in a list that otherwise groups draws by state.
    virtual bool DependsOnDrawOrder() const { return false; }

    TChangeEvent OnChange;

protected:
    virtual void DoInitialize() {}
    virtual void DoApply(TContext3D* AContext) = 0;
    virtual void DoReset(TContext3D*) {}
    // Signals OnChange; subclasses add what a change means to them.
    virtual void DoChange();

private:
    bool FInitialized = false;
};

// A material drawn with one vertex and one pixel shader that DoInitialize registers.
class TCustomMaterial : public TMaterial {
    PLATFORM_CLASS(TCustomMaterial, TMaterial)
public:
    // "MVPMatrix", "ModelViewMatrix" and "ModelViewInverseTransposeMatrix".
    std::string GetMaterialProperty(TMaterialProperty AProperty) const override;

protected:
    // Binds the two shaders and writes the model-view-projection matrix when the material names it.
    void DoApply(TContext3D* AContext) override;

    TContextShader* FVertexShader = nullptr;
    TContextShader* FPixelShader = nullptr;
};

// The component forms store for a material: it holds one material that its class makes. The
// material is made in AfterConstruction, through the virtual CreateMaterial. It may stand in the
// object tree under the object that uses it (a form file keeps a terrain's source as its child).
class TMaterialSource : public TFmxObject {
    PLATFORM_CLASS(TMaterialSource, TFmxObject)
public:
    using TChangeEvent = TEvent<void(TMaterialSource* ASender)>;

    explicit TMaterialSource(TComponent* AOwner) : TFmxObject(AOwner) {}
    void AfterConstruction() override;

    TMaterial* Material() const { return FMaterial.get(); }
    // The source's material; nullptr without a source.
    static TMaterial* ValidMaterial(const TMaterialSource* ASource);

    // Signalled whenever the material changes.
    TChangeEvent OnChange;

protected:
    virtual TObjectPtr<TMaterial> CreateMaterial() = 0;
    // Replaces the material by a new one of CreateMaterial.
    void RecreateMaterial();
    virtual void DoMaterialChanged();

private:
    TObjectPtr<TMaterial> FMaterial;
};

// A material of one flat colour: outlines, lines, points and grids of design aids, gizmos and
// shown joints. Its shaders follow the back end's conventions (uniforms "_" + name, the matrix as
// four rows), so it draws on the engine's context.
class TColorMaterial : public TCustomMaterial {
    PLATFORM_CLASS(TColorMaterial, TCustomMaterial)
public:
    explicit TColorMaterial(TAlphaColor AColor = TAlphaColors::Blue) : FColor(AColor) {}

    // Names of the two shaders every colour material shares.
    static constexpr const char* VertexShaderName = "ColorMaterial.vs";
    static constexpr const char* PixelShaderName = "ColorMaterial.ps";

    TAlphaColor Color() const { return FColor; }
    void SetColor(TAlphaColor AValue);

protected:
    void DoInitialize() override;
    // The shaders and the matrix, then the colour (with the draw's opacity in its alpha).
    void DoApply(TContext3D* AContext) override;

private:
    TAlphaColor FColor = TAlphaColors::Blue;
};

// The component that stores a colour material in forms.
class TColorMaterialSource : public TMaterialSource {
    PLATFORM_CLASS(TColorMaterialSource, TMaterialSource)
public:
    explicit TColorMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

    TAlphaColor Color() const { return FColor; }
    void SetColor(TAlphaColor AValue);

protected:
    TObjectPtr<TMaterial> CreateMaterial() override;

private:
    TAlphaColor FColor = TAlphaColors::Blue;
};

// ---------------------------------------------------------------------------------------
// The 3D context

// Drawing state that PushContextStates saves.
struct TContextStateSnapshot {
    TContextStates States;
    TStencilOp StencilFail = TStencilOp::Keep, StencilZFail = TStencilOp::Keep,
               StencilZPass = TStencilOp::Keep;
    TStencilFunc StencilFunc = TStencilFunc::Always;
    std::uint32_t StencilRef = 0, StencilMask = 0xFFFFFFFF;
};

// A context draws into a texture (or for a window) through the back end of its subclass. Made
// through TContextManager or ContextClassOf<T>(), which run AfterConstruction, and freed through
// Free (TObjectPtr), whose BeforeDestruction frees the buffers through the subclass's hook.
// Subclasses declare PLATFORM_CLASS, so the class name in their messages is their own.
class TContext3D : public TObject {
    PLATFORM_CLASS(TContext3D, TObject)
public:
    TContext3D(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);
    TContext3D(TWindowHandle AParent, int AWidth, int AHeight, TMultisample AMultisample, bool ADepthStencil);
    ~TContext3D() override;

    // Second phase of construction: InitContext.
    void AfterConstruction() override;
    // FreeBuffer while the whole object still stands.
    void BeforeDestruction() override;

    // The number of scene brackets open on any context of the process.
    static int GlobalBeginSceneCount();

    virtual bool Valid() { return true; }

    // The descriptor of this context's own class (its class-wide operations:
    // ContextClass()->Style()). A context made other than through a descriptor finds its class's
    // descriptor among those made; raises EContext3DException when its class has none.
    const TContextClass* ContextClass() const;

    TTexture* Texture() const { return FTexture; }
    TWindowHandle Parent() const { return FParent; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    float Scale() const { return FScale; }
    TMultisample Multisample() const { return FMultisample; }
    bool DepthStencil() const { return FDepthStencil; }

    // The scene bracket: the first BeginScene asks DoBeginScene; brackets nest.
    bool BeginScene();
    void EndScene();
    int BeginSceneCount() const { return FBeginSceneCount; }

    // Around a handler that draws with its own GL while the context draws (a control's OnRender):
    // the context points GL at the target such drawing belongs in, and afterwards sets its own
    // drawing up again (also when the handler raised). Nothing here; an engine context draws the
    // handler into the colour of the picture it is drawing (see its class).
    virtual void BeginOutsideDrawing() {}
    virtual void EndOutsideDrawing() {}

    void SetContextState(TContextState AState);
    const TContextStates& CurrentStates() const { return FStates.States; }
    void PushContextStates();
    void PopContextStates();
    // Takes over another context's drawing state (switches and stencil), as a context that goes
    // on drawing where the other left off.
    void SetStateFromContext(const TContext3D& ASource);
    void SetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass);
    void SetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask);
    void Clear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil);
    void Clear(TAlphaColor AColor) { Clear({TClearTarget::Color, TClearTarget::Depth}, AColor, 1.0f, 0); }
    void SetScissorRect(const TRect& ARect) { DoSetScissorRect(ARect); }

    // Applies the material (when given), draws, resets it. A draw without vertices or indices is
    // dropped unless the back end draws from buffers of its own (DrawsWithoutClientArrays). A draw
    // whose indices name a vertex past the vertex count is skipped (GL would read past the client
    // vertex array), and the first such draw of the context is logged. Raw index memory is walked on every
    // draw; an index buffer keeps its largest index, so drawing buffers checks without a walk.
    void DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                        const TVertexDeclaration& ADeclaration, int AVertexSize, int AVertexCount,
                        int AIndexSize, int AIndexCount, TMaterial* AMaterial, float AOpacity);
    void DrawPrimitives(TPrimitivesKind AKind, const TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                        TMaterial* AMaterial, float AOpacity);
    void DrawTriangles(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                       float AOpacity);
    void DrawLines(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                   float AOpacity);
    void DrawPoints(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                    float AOpacity);
    // The twelve edges of the box of ASize around ACenter (model space: the current matrix
    // applies), as lines of a colour material.
    void DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor);
    float CurrentOpacity() const { return FCurrentOpacity; }

    // Matrices (row vectors): model, camera (view) and projection.
    const TMatrix3D& CurrentMatrix() const { return FCurrentMatrix; }
    void SetMatrix(const TMatrix3D& AMatrix) {
        FCurrentMatrix = AMatrix;
        FCurrentNormalMatrixValid = false;
    }
    // The same, with the normal matrix that goes with it (AMatrix.Inverse().Transpose()), kept by
    // a caller that draws the same matrix frame after frame.
    void SetMatrix(const TMatrix3D& AMatrix, const TMatrix3D& ANormalMatrix) {
        FCurrentMatrix = AMatrix;
        FCurrentNormalMatrix = ANormalMatrix;
        FCurrentNormalMatrixValid = true;
    }
    // The inverse of the model matrix, transposed: what normals are drawn with.
    const TMatrix3D& CurrentNormalMatrix();
    // The current matrix's normal matrix if it was worked out or given since the matrix was set
    // and the current matrix is still AMatrix; else null (nothing is worked out here).
    const TMatrix3D* WorkedOutNormalMatrix(const TMatrix3D& AMatrix) const {
        return FCurrentNormalMatrixValid && std::memcmp(&FCurrentMatrix, &AMatrix, sizeof AMatrix) == 0
                   ? &FCurrentNormalMatrix
                   : nullptr;
    }
    const TMatrix3D& CurrentCameraMatrix() const { return FCurrentCameraMatrix; }
    const TMatrix3D& CurrentCameraInvMatrix() const { return FCurrentCameraInvMatrix; }
    void SetCameraMatrix(const TMatrix3D& AMatrix);
    // The projection: set explicitly, or a 45-degree perspective of the context's aspect that is
    // worked out again while FRecalcProjectionMatrix is set.
    const TMatrix3D& CurrentProjectionMatrix();
    void SetProjectionMatrix(const TMatrix3D& AMatrix);
    TMatrix3D CurrentModelViewProjectionMatrix();
    // The ray under a point of the context (pixels), in world space.
    void Pick(float AX, float AY, TProjection AProjection, TVector3D& ARayPos, TVector3D& ARayDir);
    // A world point in pixels of the context (Y down), with its depth (0 near, 1 far) in Z. Under
    // the screen projection world units are pixels already.
    TPoint3D WorldToScreen(TProjection AProjection, const TPoint3D& APoint);
    // The world point on the near plane under a point of the context (pixels); the inverse of
    // WorldToScreen at depth 0.
    TPoint3D ScreenToWorld(TProjection AProjection, const TPointF& APoint);

    std::vector<TLightDescription>& Lights() { return FLights; }

    void SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader);
    void SetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData);
    void SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix);
    void SetShaderVariable(const std::string& AName, TTexture* ATexture);
    void SetShaderVariable(const std::string& AName, TAlphaColor AColor);
    // Whether the current program takes a variable of the name (a back end that cannot tell says
    // yes): a value costly to work out need not be for a program without it.
    bool HasShaderVariable(const std::string& AName) { return DoHasShaderVariable(AName); }

    void CreateBuffer() { DoCreateBuffer(); }
    void FreeBuffer() { DoFreeBuffer(); }
    void SetSize(int AWidth, int AHeight);
    void Resize() { DoResize(); }

    // Reads a rectangle of the context into memory, rows top to bottom APitch bytes apart.
    void CopyToBits(void* ABits, int APitch, const TRect& ARect) { DoCopyToBits(ABits, APitch, ARect); }
    void CopyToBitmap(TBitmap* ABitmap, const TRect& ARect) { DoCopyToBitmap(ABitmap, ARect); }
    TObjectPtr<TTexture> BitmapToTexture(const TBitmap* ABitmap) { return DoBitmapToTexture(ABitmap); }

protected:
    virtual void InitContext() {}
    virtual bool DoBeginScene() { return true; }
    virtual void DoEndScene() {}
    virtual void DoSetContextState(TContextState) {}
    virtual void DoSetStencilOp(TStencilOp, TStencilOp, TStencilOp) {}
    virtual void DoSetStencilFunc(TStencilFunc, std::uint32_t, std::uint32_t) {}
    virtual void DoClear(TClearTargets, TAlphaColor, float, std::uint32_t) {}
    virtual void DoSetScissorRect(const TRect&) {}
    virtual void DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                  const TVertexDeclaration& ADeclaration, int AVertexSize, int AVertexCount,
                                  int AIndexSize, int AIndexCount);
    // Whether the next draw takes its vertices from somewhere other than the arrays the caller
    // passes (a back end's GPU buffers): DrawPrimitives then draws also with empty arrays.
    virtual bool DrawsWithoutClientArrays() const { return false; }
    // Called when DrawPrimitives drops a draw (nothing to draw, or indices out of range), so a
    // back end can forget what it was told for that draw.
    virtual void DoDrawSkipped() {}
    // One batch of a draw; the base draws nothing.
    virtual void DoDrawPrimitivesBatch(TPrimitivesKind, const void*, const void*, const TVertexDeclaration&,
                                       int, int, int, int) {}
    virtual void DoSetShaders(TContextShader*, TContextShader*) {}
    virtual void DoSetShaderVariable(const std::string&, const std::vector<TVector3D>&) {}
    virtual void DoSetShaderVariable(const std::string&, const TMatrix3D&) {}
    virtual void DoSetShaderVariable(const std::string&, TTexture*) {}
    virtual bool DoHasShaderVariable(const std::string&) { return true; }
    virtual void DoCreateBuffer() {}
    virtual void DoFreeBuffer() {}
    virtual void DoResize() {}
    virtual void DoCopyToBits(void*, int, const TRect&) {}
    // Through DoCopyToBits into the bitmap's pixels.
    virtual void DoCopyToBitmap(TBitmap* ABitmap, const TRect& ARect);
    virtual TObjectPtr<TTexture> DoBitmapToTexture(const TBitmap* ABitmap);

    TTexture* FTexture = nullptr;
    TWindowHandle FParent = 0;
    int FWidth = 0;
    int FHeight = 0;
    float FScale = 1.0f;
    TMultisample FMultisample = TMultisample::None;
    bool FDepthStencil = false;
    int FBeginSceneCount = 0;
    TMatrix3D FCurrentMatrix = TMatrix3D::Identity;
    TMatrix3D FCurrentNormalMatrix = TMatrix3D::Identity;
    bool FCurrentNormalMatrixValid = true;
    TMatrix3D FCurrentCameraMatrix = TMatrix3D::Identity;
    TMatrix3D FCurrentCameraInvMatrix = TMatrix3D::Identity;
    TMatrix3D FProjectionMatrix = TMatrix3D::Identity;
    bool FRecalcProjectionMatrix = true;
    float FCurrentOpacity = 1.0f;
    std::vector<TLightDescription> FLights;
    TContextStateSnapshot FStates;
    std::vector<TContextStateSnapshot> FStateStack;

private:
    template <class, class> friend class TContextClassOf;
    void ApplyStates(const TContextStateSnapshot& ASnapshot);
    const TContextClass* FClass = nullptr;
    // Applies the material, draws and resets it when the indices are within the vertices;
    // skips the draw otherwise.
    void DrawIfWithin(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                      const TVertexDeclaration& ADeclaration, int AVertexSize, int AVertexCount,
                      int AIndexSize, int AIndexCount, bool AWithin, TMaterial* AMaterial, float AOpacity);

    bool FSkippedDrawLogged = false;
    TObjectPtr<TColorMaterial> FCubeMaterial; // made by the first DrawCube
    // Whether this context's open bracket is counted process-wide. Subclasses may open brackets of
    // their own through FBeginSceneCount; only BeginScene's are counted, so only those uncount.
    bool FCountedGlobally = false;
};

} // namespace Platform
