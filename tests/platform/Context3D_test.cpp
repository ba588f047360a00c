/*
 * Drives the platform's 3D context layer through a back end that records what it is asked to do
 * instead of drawing. Context classes, contexts and materials append text entries to one shared
 * log, Calls, and the tests compare that log with the exact sequence they expect. Before each test
 * the fixture clears the log and registers the recording class as the default, so contexts made
 * through TContextManager are recording ones. Setup calls such as InitContext are logged too, so
 * tests that check a sequence usually clear the log just before the step of interest. Further
 * descriptor types, some deliberately incomplete, test how a context finds its class side.
 */
#include "platform/runtime/Platform.Log.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Platform;

namespace {

// Shared by the class operations, the contexts and the materials, so the order of calls between
// them can be checked as well as the calls themselves.
std::vector<std::string> Calls;

// The class operations of the recording back end, over any descriptor base (an engine's too).
template <class TBase> class TRecordingAnswers : public TBase {
public:
    void DoInitializeTexture(TTexture* ATexture) const override {
        Calls.push_back("InitializeTexture");
        // The increment comes first, so the first handle is 1. A handle of 0 stays free to mean
        // "no GPU texture", which the texture test relies on after a size change.
        ATexture->SetHandle(++NextHandle);
    }
    void DoFinalizeTexture(TTexture*) const override { Calls.push_back("FinalizeTexture"); }
    void DoUpdateTexture(TTexture*, const void* ABits, int APitch) const override {
        // Logs the pitch and the first pixel only, read as one 32-bit value, so ABits must point
        // to at least one pixel. A 3-pixel-wide bitmap filled with 0xFF00FF00 gives "UpdateTexture
        // 12 4278255360".
        Calls.push_back("UpdateTexture " + std::to_string(APitch) + " " +
                        std::to_string(*static_cast<const std::uint32_t*>(ABits)));
    }
    void DoInitializeShader(TContextShader* AShader) const override {
        Calls.push_back("InitializeShader " + AShader->Name());
        AShader->SetHandle(++NextHandle);
    }
    void DoFinalizeShader(TContextShader* AShader) const override {
        Calls.push_back("FinalizeShader " + AShader->Name());
    }
    TPixelFormat PixelFormat() const override { return TPixelFormat::BGRA; }
    int MaxTextureSize() const override { return 4096; }
    int MaxLightCount() const override { return 32; }
    int TextureUnitCount() const override { return 8; }
    TContextStyles Style() const override { return {TContextStyle::RenderTargetFlipped}; }
    TIndexBufferSupport GetIndexBufferSupport() const override { return TIndexBufferSupport::Int32; }

    // Textures and shaders draw from the same counter, but each instantiation of the template has
    // its own. It is not reset between tests, so a test may check that a handle is non-zero but
    // not its exact value.
    static inline std::uintptr_t NextHandle = 0;
};

// The context and its descriptor name each other, so the context is declared first and the alias
// is formed while it is still incomplete.
class TRecordingContext;
using TRecordingContextClass = TContextClassOf<TRecordingContext, TRecordingAnswers<TContextClass>>;

// A back end that records what the platform asks of it.
class TRecordingContext : public TContext3D {
    PLATFORM_CLASS(TRecordingContext, TContext3D)
public:
    using TClassDescriptor = TRecordingContextClass;
    using TContext3D::TContext3D;

    // Set to false to make the back end refuse a scene; the DoBeginScene attempt is still logged.
    bool BeginAnswer = true;
    // Raises the context's begin count directly, without going through BeginScene, so neither
    // DoBeginScene nor the process-wide count is involved.
    void OpenOwnBracket() { ++FBeginSceneCount; }
    // State changes and shader variables are kept out of Calls, so the draw sequences compared
    // there hold only shaders, batches and material steps.
    std::vector<TContextState> StatesSet;
    std::vector<std::string> Variables;

protected:
    // Logging FWidth shows that the size was already set when the hook ran: a context on a
    // 64-pixel-wide texture logs "InitContext 64".
    void InitContext() override { Calls.push_back("InitContext " + std::to_string(FWidth)); }
    bool DoBeginScene() override {
        Calls.push_back("DoBeginScene");
        return BeginAnswer;
    }
    void DoEndScene() override { Calls.push_back("DoEndScene"); }
    void DoSetContextState(TContextState AState) override { StatesSet.push_back(AState); }
    // The function is logged as its enum number and the mask is dropped, so TStencilFunc::Equal
    // with reference 3 reads "StencilFunc 5 3".
    void DoSetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t) override {
        Calls.push_back("StencilFunc " + std::to_string(int(AFunc)) + " " + std::to_string(ARef));
    }
    void DoClear(TClearTargets ATargets, TAlphaColor AColor, float, std::uint32_t) override {
        Calls.push_back("Clear " + std::to_string(ATargets.Bits()) + " " + std::to_string(AColor));
    }
    // Logs the shape of the batch but not the vertex or index memory. "Batch 2 2 24 3 2 3" means
    // kind 2, two declaration elements, 24 bytes per vertex, 3 vertices, 2 bytes per index and 3
    // indices.
    void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void*, const void*,
                               const TVertexDeclaration& ADeclaration, int AVertexSize, int AVertexCount,
                               int AIndexSize, int AIndexCount) override {
        Calls.push_back("Batch " + std::to_string(int(AKind)) + " " + std::to_string(ADeclaration.size()) +
                        " " + std::to_string(AVertexSize) + " " + std::to_string(AVertexCount) + " " +
                        std::to_string(AIndexSize) + " " + std::to_string(AIndexCount));
    }
    // Both names are read without a check, so this hook needs a vertex and a pixel shader that are
    // not null.
    void DoSetShaders(TContextShader* AVertex, TContextShader* APixel) override {
        Calls.push_back("SetShaders " + AVertex->Name() + " " + APixel->Name());
    }
    void DoSetShaderVariable(const std::string& AName, const TMatrix3D&) override {
        Variables.push_back(AName);
    }
    void DoCreateBuffer() override { Calls.push_back("CreateBuffer"); }
    void DoFreeBuffer() override { Calls.push_back("FreeBuffer"); }
    void DoResize() override {
        Calls.push_back("Resize " + std::to_string(FWidth) + "x" + std::to_string(FHeight));
    }
    // Writes a pattern that gives away each pixel's place: opaque alpha plus y * 16 + x, counted
    // from the corner of the rectangle. Pixel (3, 2) becomes 2 * 16 + 3 = 35, or 0xFF000023. Rows
    // are stepped in bytes by APitch, hence the cast to bytes before the offset is added.
    void DoCopyToBits(void* ABits, int APitch, const TRect& ARect) override {
        for (int y = 0; y < ARect.Height(); ++y)
            for (int x = 0; x < ARect.Width(); ++x)
                reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(ABits) + y * APitch)[x] =
                    0xFF000000u | std::uint32_t(y * 16 + x);
    }
};

class TOtherContextClass;

// Stands beside the recording class as a second registered class, so the tests can tell which of
// the two is the default.
class TOtherContext : public TContext3D {
    PLATFORM_CLASS(TOtherContext, TContext3D)
public:
    using TClassDescriptor = TOtherContextClass;
    using TContext3D::TContext3D;
};

// A back end that draws nothing and answers no limits.
class TOtherContextClass final : public TContextClassOf<TOtherContext> {
public:
    void DoInitializeTexture(TTexture*) const override {}
    void DoFinalizeTexture(TTexture*) const override {}
    void DoUpdateTexture(TTexture*, const void*, int) const override {}
    void DoInitializeShader(TContextShader*) const override {}
    void DoFinalizeShader(TContextShader*) const override {}
    TPixelFormat PixelFormat() const override { return TPixelFormat::BGRA; }
    int MaxTextureSize() const override { return 0; }
    int MaxLightCount() const override { return 0; }
    int TextureUnitCount() const override { return 0; }
    TContextStyles Style() const override { return {}; }
    TIndexBufferSupport GetIndexBufferSupport() const override { return TIndexBufferSupport::Int16; }
};

class TTestMaterialSource : public TMaterialSource {
    PLATFORM_CLASS(TTestMaterialSource, TMaterialSource)
public:
    using TMaterialSource::TMaterialSource;
    // The initialiser sets this to 0 during construction, so a count of 1 right after Create shows
    // that CreateMaterial ran once the object was complete.
    int Made = 0;
    // Makes the inherited RecreateMaterial callable from a test.
    void Recreate() { RecreateMaterial(); }

protected:
    TObjectPtr<TMaterial> CreateMaterial() override;
};

class TTestMaterial : public TCustomMaterial {
    PLATFORM_CLASS(TTestMaterial, TCustomMaterial)
public:
    // Both shaders are set by the test and not owned here. DoInitialize copies them when the
    // material is initialised, so they must be set before the first draw; a later change would not
    // reach FVertexShader or FPixelShader.
    TContextShader* Vertex = nullptr;
    TContextShader* Pixel = nullptr;
    bool NamesMatrices = true;

    std::string GetMaterialProperty(TMaterialProperty AProperty) const override {
        // An empty name tells the context that the material takes no such matrix, so turning
        // NamesMatrices off stops the matrix variables from being written.
        return NamesMatrices ? TCustomMaterial::GetMaterialProperty(AProperty) : "";
    }

protected:
    void DoInitialize() override {
        Calls.push_back("MaterialInitialize");
        FVertexShader = Vertex;
        FPixelShader = Pixel;
    }
    void DoReset(TContext3D*) override { Calls.push_back("MaterialReset"); }

public:
    // Raises the material's change notice on demand, so a test can follow it to the source that
    // owns the material.
    void Touch() { DoChange(); }
};

PLATFORM_IMPLEMENT_CLASS(TRecordingContext, "ContextTest") {}
PLATFORM_IMPLEMENT_CLASS(TOtherContext, "ContextTest") {}
PLATFORM_IMPLEMENT_CLASS(TTestMaterial, "ContextTest") {}
PLATFORM_IMPLEMENT_CLASS(TTestMaterialSource, "ContextTest") {}

// Defined down here because CreateOwned needs the complete TTestMaterial, which is declared after
// the source.
TObjectPtr<TMaterial> TTestMaterialSource::CreateMaterial() {
    ++Made;
    return CreateOwned<TTestMaterial>();
}

class Context3D : public ::testing::Test {
protected:
    // Unregistering first drops the classes that an earlier test registered, so the class count
    // and the default start out the same whatever the test order.
    void SetUp() override {
        Calls.clear();
        TContextManager::UnregisterContexts();
        TContextManager::RegisterContext(ContextClassOf<TRecordingContext>());
    }
    // Shaders are released while a context class is still registered; once the registry is empty,
    // DefaultContextClass() throws.
    void TearDown() override {
        TShaderManager::UnInitialize();
        TContextManager::UnregisterContexts();
    }
    // Makes a context the way the platform does, through the manager, with a depth-stencil buffer.
    // The downcast holds only while the default class is TRecordingContext or derives from it. The
    // context refers to ATexture, so tests declare the texture first and it is destroyed last.
    TObjectPtr<TRecordingContext> MakeContext(TTexture& ATexture) {
        auto context = TContextManager::CreateFromTexture(&ATexture, TMultisample::None, true);
        return TObjectPtr<TRecordingContext>(static_cast<TRecordingContext*>(context.release()));
    }
};

} // namespace

TEST_F(Context3D, ManagerMakesContextsOfTheDefaultClassInTwoPhases) {
    // The false keeps this class from becoming the default, so TRecordingContext from SetUp stays
    // in that role.
    TContextManager::RegisterContext(ContextClassOf<TOtherContext>(), false);
    TContextManager::RegisterContext(ContextClassOf<TRecordingContext>());
    TContextManager::RegisterContext(ContextClassOf<TRecordingContext>());
    // Registering the recording class again adds no entry: three registrations of it and one of
    // the other class leave two.
    EXPECT_EQ(TContextManager::ContextClasses().size(), 2u);
    EXPECT_EQ(TContextManager::DefaultContextClass()->ClassName(), "TRecordingContext");
    EXPECT_EQ(ContextClassOf<TOtherContext>()->ClassName(), "TOtherContext");
    EXPECT_EQ(TContextManager::DefaultContextClass()->MaxLightCount(), 32);
    EXPECT_TRUE(TContextManager::DefaultContextClass()->Style().Contains(TContextStyle::RenderTargetFlipped));
    EXPECT_EQ(ContextClassOf<TOtherContext>()->MaxLightCount(), 0);

    TTexture texture;
    texture.SetSize(64, 32);
    texture.SetTextureScale(2);
    auto context = MakeContext(texture);
    EXPECT_EQ(Calls, std::vector<std::string>{"InitContext 64"})
        << "the subclass's InitContext ran after construction";
    EXPECT_EQ(context->Texture(), &texture);
    EXPECT_EQ(context->Width(), 64);
    EXPECT_EQ(context->Height(), 32);
    EXPECT_EQ(context->Scale(), 2.0f);
    EXPECT_TRUE(context->DepthStencil());
    EXPECT_EQ(context->ContextClass()->MaxLightCount(), 32) << "class operations reach the made class";
    EXPECT_EQ(context->ClassName(), "TRecordingContext");
    context->SetSize(10, 20);
    // Repeating the same size must not reach DoResize, so the log ends with two entries:
    // InitContext and one Resize.
    context->SetSize(10, 20);
    EXPECT_EQ(Calls.back(), "Resize 10x20");
    EXPECT_EQ(Calls.size(), 2u);
    // A base destructor can't reach an override in the subclass, so "FreeBuffer" in the log means
    // that the hook ran before the subclass part was destroyed.
    context.reset();
    EXPECT_EQ(Calls.back(), "FreeBuffer") << "freeing runs the subclass's buffer hook";

    TContextManager::UnregisterContexts();
    EXPECT_THROW(TContextManager::DefaultContextClass(), EContext3DException);
    // Puts a default class back, so that the texture's destructor and TearDown run with one
    // registered.
    TContextManager::RegisterContext(ContextClassOf<TRecordingContext>());
}

TEST_F(Context3D, SceneBracketsNestAndCountProcessWide) {
    TTexture texture;
    texture.SetSize(4, 4);
    auto a = MakeContext(texture);
    auto b = MakeContext(texture);
    Calls.clear();
    // The count belongs to the whole process, so the test compares against its starting value and
    // not against 0.
    const int before = TContext3D::GlobalBeginSceneCount();
    ASSERT_TRUE(a->BeginScene());
    // Only the outermost bracket reaches the back end and the process-wide count: two begins on
    // one context give a count of 2 there, but one DoBeginScene and a global rise of 1.
    ASSERT_TRUE(a->BeginScene());
    EXPECT_EQ(a->BeginSceneCount(), 2);
    b->BeginAnswer = false;
    EXPECT_FALSE(b->BeginScene());
    EXPECT_EQ(b->BeginSceneCount(), 0);
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), before + 1);
    a->EndScene();
    a->EndScene();
    a->EndScene(); // unpaired: nothing
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), before);
    // The first DoBeginScene comes from a and the second from b's refused attempt. The one
    // DoEndScene comes from a's outer bracket; b gets none because its scene never opened.
    EXPECT_EQ(Calls, (std::vector<std::string>{"DoBeginScene", "DoBeginScene", "DoEndScene"}));
    ASSERT_TRUE(a->BeginScene());
    a.reset();
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), before) << "a destroyed context closes its count";

    // A subclass's own bracket (as an engine opens one through the begin count) is not counted
    // process-wide, so destroying the context while it is open leaves the count alone.
    b->OpenOwnBracket();
    b.reset();
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), before);
    auto c = MakeContext(texture);
    c->OpenOwnBracket();
    // The bracket is already open at 1, so this begin is a nested one and leaves the process-wide
    // count as it was.
    ASSERT_TRUE(c->BeginScene());
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), before) << "nested in the subclass's bracket";
    c->EndScene();
}

TEST_F(Context3D, StatesReplaceTheirOppositeAndPopRestores) {
    TTexture texture;
    auto context = MakeContext(texture);
    context->SetContextState(TContextState::csZTestOn);
    context->SetContextState(TContextState::csAlphaBlendOff);
    context->SetStencilFunc(TStencilFunc::Equal, 3, 0xFF);
    // Saves the current states together with the stencil function and its reference, so the
    // changes that follow can all be undone by one pop.
    context->PushContextStates();
    context->SetContextState(TContextState::csZTestOff);
    context->SetContextState(TContextState::csAlphaBlendOn);
    context->SetStencilFunc(TStencilFunc::Never, 1, 0xFF);
    EXPECT_TRUE(context->CurrentStates().Contains(TContextState::csAlphaBlendOn));
    EXPECT_FALSE(context->CurrentStates().Contains(TContextState::csAlphaBlendOff));
    EXPECT_FALSE(context->CurrentStates().Contains(TContextState::csZTestOn));
    // Cleared after the changes, so that what is left shows only what the pop itself sends to the
    // back end.
    context->StatesSet.clear();
    Calls.clear();
    context->PopContextStates();
    EXPECT_TRUE(context->CurrentStates().Contains(TContextState::csZTestOn));
    EXPECT_TRUE(context->CurrentStates().Contains(TContextState::csAlphaBlendOff));
    EXPECT_FALSE(context->CurrentStates().Contains(TContextState::csAlphaBlendOn));
    // The pop applies just the two saved states; the opposites they replace drop out of the
    // current set without a call of their own.
    EXPECT_EQ(context->StatesSet,
              (std::vector<TContextState>{TContextState::csZTestOn, TContextState::csAlphaBlendOff}));
    // The pop restores the saved stencil function too: Equal, logged as 5, with reference 3, in
    // place of Never with 1.
    EXPECT_EQ(Calls.back(), "StencilFunc 5 3");
    context->PopContextStates(); // empty stack: nothing
    context->SetContextState(TContextState::csBackFace);
    // Face culling is one choice among several and not an on/off pair, yet setting one value still
    // has to remove the other.
    context->SetContextState(TContextState::csAllFace);
    EXPECT_FALSE(context->CurrentStates().Contains(TContextState::csBackFace));
}

// The registry finds shaders by name and takes them back in any order: a released shader's place
// goes to another, which every name still finds, and a released name registers anew.
TEST_F(Context3D, ShaderRegistryFindsEveryNameAfterReleasesInAnyOrder) {
    // Counts are taken relative to this, so shaders already in the registry don't disturb the
    // test.
    const int before = TShaderManager::ShaderCount();
    std::vector<TContextShader*> made;
    for (int i = 0; i < 5; ++i)
        made.push_back(TShaderManager::RegisterShaderFromData("registry" + std::to_string(i) + ".fps",
                                                              TContextShaderKind::PixelShader, "", {}));
    EXPECT_EQ(TShaderManager::ShaderCount(), before + 5);
    TShaderManager::ReleaseShader(made[1]);
    TShaderManager::ReleaseShader(made[1]); // no longer registered: nothing happens
    // With one shader taken from the middle and the last registered one gone, numbers 0, 2 and 3
    // remain, hence before + 3.
    TShaderManager::ReleaseShader(made[4]);
    EXPECT_EQ(TShaderManager::ShaderCount(), before + 3);
    EXPECT_EQ(TShaderManager::GetShader("registry1.fps"), nullptr);
    EXPECT_EQ(TShaderManager::GetShader("registry4.fps"), nullptr);
    for (int i : {0, 2, 3}) {
        EXPECT_EQ(TShaderManager::GetShader("registry" + std::to_string(i) + ".fps"), made[std::size_t(i)]);
        // Registering a name that is still live gives back the same shader and adds nothing, which
        // is why the count below is only before + 4 once registry1 returns.
        EXPECT_EQ(TShaderManager::RegisterShaderFromData("registry" + std::to_string(i) + ".fps",
                                                         TContextShaderKind::PixelShader, "", {}),
                  made[std::size_t(i)]);
    }
    TContextShader* again =
        TShaderManager::RegisterShaderFromData("registry1.fps", TContextShaderKind::PixelShader, "", {});
    EXPECT_EQ(again->Name(), "registry1.fps");
    EXPECT_EQ(TShaderManager::GetShader("registry1.fps"), again);
    EXPECT_EQ(TShaderManager::ShaderCount(), before + 4);
    for (TContextShader* shader : {made[0], made[2], made[3], again})
        TShaderManager::ReleaseShader(shader);
    EXPECT_EQ(TShaderManager::ShaderCount(), before);
}

TEST_F(Context3D, DrawsGoThroughTheMaterialAndOneBatch) {
    TTexture texture;
    auto context = MakeContext(texture);
    auto* vs = TShaderManager::RegisterShaderFromData("test.vs", TContextShaderKind::VertexShader, "", {});
    auto* ps = TShaderManager::RegisterShaderFromData("test.ps", TContextShaderKind::PixelShader, "", {});
    // The name alone identifies a shader: asking for a different kind under a name in use still
    // returns the first one.
    EXPECT_EQ(TShaderManager::RegisterShaderFromData("test.vs", TContextShaderKind::PixelShader, "", {}), vs);
    EXPECT_EQ(TShaderManager::GetShader("test.ps"), ps);
    TTestMaterial material;
    material.Vertex = vs;
    material.Pixel = ps;
    // A position and a normal take 12 bytes each, which gives the 24-byte vertex seen in the batch
    // entry.
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal}, 3);
    TIndexBuffer indices(3);
    Calls.clear();
    context->DrawTriangles(vertices, indices, &material, 0.5f);
    // The second identical draw shows what is done once and what is done per draw: material and
    // shaders are initialised by the first alone, while setting shaders, the batch and the reset
    // repeat.
    context->DrawTriangles(vertices, indices, &material, 0.5f);
    EXPECT_EQ(Calls, (std::vector<std::string>{
                         "MaterialInitialize", "InitializeShader test.vs", "InitializeShader test.ps",
                         "SetShaders test.vs test.ps", "Batch 2 2 24 3 2 3", "MaterialReset",
                         "SetShaders test.vs test.ps", "Batch 2 2 24 3 2 3", "MaterialReset"}));
    EXPECT_EQ(context->Variables, (std::vector<std::string>{"MVPMatrix", "MVPMatrix"}));
    EXPECT_EQ(context->CurrentOpacity(), 0.5f);
    material.NamesMatrices = false;
    context->DrawTriangles(vertices, indices, &material, 1);
    EXPECT_EQ(context->Variables.size(), 2u) << "a material that names no matrix gets none written";
    EXPECT_EQ(material.GetMaterialProperty(TMaterialProperty::ModelView), "");
    // The qualified call goes past the test's override, which returns an empty name while
    // NamesMatrices is off, and reads the default name from the base class.
    EXPECT_EQ(static_cast<const TCustomMaterial&>(material).TCustomMaterial::GetMaterialProperty(
                  TMaterialProperty::ModelViewInverseTranspose),
              "ModelViewInverseTransposeMatrix");
    Calls.clear();
    TIndexBuffer none(0);
    context->DrawTriangles(vertices, none, &material, 1);
    EXPECT_TRUE(Calls.empty()) << "an empty draw reaches nothing";
    // Both index sizes are tried, since the check has to read the indices at their own width.
    // Three vertices allow indices 0 to 2, so a 3 must stop the draw before the material or the
    // back end is touched.
    for (TIndexFormat format : {TIndexFormat::UInt16, TIndexFormat::UInt32}) {
        TIndexBuffer beyond(3, format);
        beyond.SetIndex(2, 3); // one past the three vertices
        context->DrawTriangles(vertices, beyond, &material, 1);
        EXPECT_TRUE(Calls.empty()) << "indices naming no vertex would read past the vertex array";
    }
    TShaderManager::UnInitialize();
    // Leaving shaders registered is enough to have them finalised here, in the order in which they
    // were registered.
    EXPECT_EQ(Calls, (std::vector<std::string>{"FinalizeShader test.vs", "FinalizeShader test.ps"}));
    EXPECT_EQ(TShaderManager::GetShader("test.vs"), nullptr);
}

TEST_F(Context3D, MatricesAndPicking) {
    TTexture texture;
    texture.SetSize(200, 100);
    auto context = MakeContext(texture);
    const TMatrix3D automatic = context->CurrentProjectionMatrix();
    // The context is 200 by 100, so the horizontal scale m11 must be half the vertical scale m22,
    // and their ratio is 2.
    EXPECT_NEAR(automatic.m22 / automatic.m11, 2.0, 1e-5) << "the aspect of the context";
    const TMatrix3D model = TMatrix3D::CreateTranslation({1, 2, 3});
    const TMatrix3D view = TMatrix3D::CreateLookAtRH({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
    context->SetMatrix(model);
    context->SetCameraMatrix(view);
    // Matrices combine from left to right: model, then view, then projection. Swapping factors
    // gives a different transform.
    EXPECT_EQ(context->CurrentModelViewProjectionMatrix(), model * view * automatic);
    const TMatrix3D custom = TMatrix3D::CreatePerspectiveFovRH(0.5f, 1, 2, 50);
    context->SetProjectionMatrix(custom);
    // The resize would change an automatic projection, so it shows that one set explicitly is
    // kept. It also makes (150, 50) the centre for the picks below.
    context->SetSize(300, 100);
    EXPECT_EQ(context->CurrentProjectionMatrix(), custom) << "a set projection stays";

    TVector3D position, direction;
    // The camera stands at z = 10 and looks at the origin, so a pick at the centre starts at z =
    // 10 and points along -Z.
    context->Pick(150, 50, TProjection::Camera, position, direction);
    EXPECT_NEAR(position.Z, 10, 1e-4);
    EXPECT_NEAR(direction.Z, -1, 1e-4) << "the centre looks down the view axis";
    EXPECT_NEAR(direction.X, 0, 1e-4);
    // Screen y grows downwards, so y = 0 is the top edge and must give a direction with positive
    // Y.
    context->Pick(300, 0, TProjection::Camera, position, direction);
    EXPECT_GT(direction.X, 0);
    EXPECT_GT(direction.Y, 0) << "the top right corner looks up and right";
    EXPECT_NEAR(direction.Length(), 1, 1e-5);
}

TEST_F(Context3D, TexturesAndCopiesGoThroughTheDefaultClass) {
    TBitmap bitmap(3, 2);
    bitmap.Clear(0xFF00FF00);
    {
        TTexture texture;
        texture.Assign(&bitmap);
        EXPECT_EQ(texture.Width(), 3);
        EXPECT_NE(texture.Handle(), 0u);
        // The size is unchanged, so the GPU texture is kept and the log gains no entry.
        texture.SetSize(3, 2);
        EXPECT_EQ(Calls, (std::vector<std::string>{"InitializeTexture", "UpdateTexture 12 4278255360"}));
        texture.SetSize(5, 5);
        EXPECT_EQ(texture.Handle(), 0u) << "a new size drops the GPU texture";
        EXPECT_EQ(Calls.back(), "FinalizeTexture");
    }
    TTexture target;
    target.SetSize(4, 4);
    auto context = MakeContext(target);
    TBitmap copy;
    // The bitmap starts out empty and takes its size from the rectangle, 4 by 3, not from the 4 by
    // 4 target.
    context->CopyToBitmap(&copy, TRect::Create(0, 0, 4, 3));
    ASSERT_EQ(copy.Width(), 4);
    ASSERT_EQ(copy.Height(), 3);
    TBitmapData data;
    ASSERT_TRUE(copy.Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(3, 2), 0xFF000023u);
    copy.Unmap(data);
    Calls.clear();
    auto uploaded = context->BitmapToTexture(&bitmap);
    EXPECT_EQ(uploaded->Height(), 2);
    EXPECT_EQ(Calls.front(), "InitializeTexture");
}

TEST_F(Context3D, MaterialSourcesMakeTheirMaterialAfterConstruction) {
    // The owner holds the source, so the raw pointer below must not be freed by the test.
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    auto* source = Create<TTestMaterialSource>(owner.get());
    EXPECT_EQ(source->Made, 1);
    ASSERT_NE(source->Material(), nullptr);
    EXPECT_EQ(source->Material()->ClassName(), "TTestMaterial");
    EXPECT_EQ(TMaterialSource::ValidMaterial(source), source->Material());
    EXPECT_EQ(TMaterialSource::ValidMaterial(nullptr), nullptr);
    int changes = 0;
    source->OnChange = [&](TMaterialSource* ASender) {
        EXPECT_EQ(ASender, source);
        ++changes;
    };
    static_cast<TTestMaterial*>(source->Material())->Touch();
    EXPECT_EQ(changes, 1) << "a material change reaches its source";
    // Replacing the material counts as a change in its own right, so the handler runs again
    // without a Touch on the new one.
    source->Recreate();
    EXPECT_EQ(source->Made, 2);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Calls, (std::vector<std::string>{"MaterialInitialize", "MaterialInitialize"}))
        << "each material initialises as it is made";
    EXPECT_EQ(owner->ComponentCount(), 1) << "the owner frees the source";
}

TEST_F(Context3D, TexturesTakeOnlyBitmaps) {
    TTexture texture;
    // 70000 * 70000 is 4,900,000,000, more than 32 bits can hold, so emptiness can't be decided
    // from an int product of the sides.
    texture.SetSize(70000, 70000);
    EXPECT_FALSE(texture.IsEmpty()) << "a large texture is not empty (nor an overflow)";
    texture.SetSize(70000, 0);
    EXPECT_TRUE(texture.IsEmpty());
    texture.SetSize(0, 0);
    TTexture other;
    EXPECT_THROW(texture.Assign(&other), EConvertError);
    TBitmap bitmap(2, 2);
    TBitmap copy;
    copy.Assign(&bitmap);
    EXPECT_EQ(copy.Width(), 2);
    EXPECT_THROW(copy.Assign(&texture), EConvertError);
}

namespace {

// An engine's own class-wide operations on top of the platform's.
class TEngineContextClass : public TContextClass {
public:
    // Pure virtual, so a descriptor built on this base can't be created until it answers this
    // operation too.
    virtual std::string VendorName() const = 0;
};

class TEngineContext;

// The recording answers are layered over the engine's base instead of the platform's, so one
// object serves both the platform's operations and VendorName.
class TEngineContextDescriptor final
    : public TContextClassOf<TEngineContext, TRecordingAnswers<TEngineContextClass>> {
public:
    std::string VendorName() const override { return "engine vendor"; }
};

class TEngineContext : public TRecordingContext {
    PLATFORM_CLASS(TEngineContext, TRecordingContext)
public:
    using TClassDescriptor = TEngineContextDescriptor;
    using TRecordingContext::TRecordingContext;
};

PLATFORM_IMPLEMENT_CLASS(TEngineContext, "ContextTest") {}

} // namespace

TEST_F(Context3D, EnginesExtendTheClassSide) {
    // Registering without a second argument makes the class the default, replacing the one from
    // SetUp.
    TContextManager::RegisterContext(ContextClassOf<TEngineContext>());
    const auto* engine = dynamic_cast<const TEngineContextClass*>(TContextManager::DefaultContextClass());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->VendorName(), "engine vendor");
    EXPECT_EQ(engine->MaxLightCount(), 32) << "inherited class operations still reach the subclass";
    TTexture texture;
    auto context = TContextManager::CreateFromTexture(&texture, TMultisample::None, false);
    EXPECT_EQ(context->ClassName(), "TEngineContext");
    EXPECT_EQ(context->ContextClass(), engine);
}

namespace {

// A class whose descriptor nothing has made: a context made without it has no class side.
class TUndescribedContextClass;

class TUndescribedContext : public TContext3D {
    PLATFORM_CLASS(TUndescribedContext, TContext3D)
public:
    using TClassDescriptor = TUndescribedContextClass;
    using TContext3D::TContext3D;
};

class TUndescribedContextClass final
    : public TContextClassOf<TUndescribedContext, TRecordingAnswers<TContextClass>> {};

// A subclass that forgets to name a descriptor of its own inherits its parent's TClassDescriptor.
class TForgetfulContext : public TRecordingContext {
    PLATFORM_CLASS(TForgetfulContext, TRecordingContext)
public:
    using TRecordingContext::TRecordingContext;
};

// A descriptor that leaves an operation of its base unanswered.
class TPartialContextClass;

class TPartialContext : public TContext3D {
    PLATFORM_CLASS(TPartialContext, TContext3D)
public:
    using TClassDescriptor = TPartialContextClass;
    using TContext3D::TContext3D;
};

// Answers one operation and leaves the rest pure virtual, so the class stays abstract and can't be
// created.
class TPartialContextClass : public TContextClassOf<TPartialContext> {
public:
    int MaxTextureSize() const override { return 1024; }
};

PLATFORM_IMPLEMENT_CLASS(TUndescribedContext, "ContextTest") {}
PLATFORM_IMPLEMENT_CLASS(TForgetfulContext, "ContextTest") {}
PLATFORM_IMPLEMENT_CLASS(TPartialContext, "ContextTest") {}

// These checks run at compile time and stand after the descriptors are defined, because whether a
// class can be created is known only once it is complete.
static_assert(DescribedContextClass<TRecordingContext> && DescribedContextClass<TEngineContext>);
static_assert(!DescribedContextClass<TForgetfulContext>,
              "a class that inherits its parent's descriptor has none of its own: ContextClassOf refuses it");
static_assert(!DescribedContextClass<TPartialContext>,
              "a descriptor that does not answer every class operation cannot be made");
static_assert(!DescribedContextClass<TContext3D>, "the base class has no class side of its own");

} // namespace

TEST_F(Context3D, AContextReportsItsOwnClassWhateverRouteMadeIt) {
    // Asking for a descriptor is what makes it, so both exist before the contexts below look for
    // theirs. For the same reason nothing may call ContextClassOf<TUndescribedContext>(), or the
    // last check would find a descriptor.
    const TContextClass* recording = ContextClassOf<TRecordingContext>();
    const TContextClass* engine = ContextClassOf<TEngineContext>();
    ASSERT_NE(recording, engine);
    EXPECT_EQ(ContextClassOf<TRecordingContext>(), recording) << "one descriptor per class";
    EXPECT_EQ(TContextManager::FindContextClass(TEngineContext::StaticClass()), engine)
        << "the manager keeps every descriptor made";

    TTexture texture;
    texture.SetSize(4, 4);
    struct TRoute {
        const char* Name;
        TObjectPtr<TContext3D> Context;
        const TContextClass* Expected;
    };
    // The manager routes give the default class, while a descriptor makes its own class whatever
    // the default is. The direct route involves neither, so that context has to find its
    // descriptor from its class alone.
    TRoute routes[] = {
        {"manager from texture", TContextManager::CreateFromTexture(&texture, TMultisample::None, false),
         recording},
        {"manager from window", TContextManager::CreateFromWindow(0, 8, 8, TMultisample::None, false),
         recording},
        {"descriptor", recording->CreateFromTexture(&texture, TMultisample::None, false), recording},
        {"subclass descriptor", engine->CreateFromWindow(0, 8, 8, TMultisample::None, false), engine},
        {"direct", CreateOwned<TEngineContext>(&texture, TMultisample::None, false), engine},
    };
    for (const auto& route : routes) {
        EXPECT_EQ(route.Context->ContextClass(), route.Expected) << route.Name;
        EXPECT_EQ(route.Context->ContextClass()->ClassName(), route.Context->ClassName()) << route.Name;
    }

    // Creating the context succeeds without a descriptor; the exception comes only when its class
    // side is asked for.
    auto undescribed = CreateOwned<TUndescribedContext>(&texture, TMultisample::None, false);
    try {
        undescribed->ContextClass();
        ADD_FAILURE() << "a class without a descriptor answered with another class's";
    } catch (const EContext3DException& e) {
        EXPECT_STREQ(e.what(), "the context class TUndescribedContext has no descriptor");
    }
}

TEST_F(Context3D, IndexCheckFollowsEveryChangeOfTheIndices) {
    TTexture texture;
    auto context = MakeContext(texture);
    TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
    TIndexBuffer indices(3, TIndexFormat::UInt32);
    for (int i = 0; i < 3; ++i)
        indices.SetIndex(i, std::uint32_t(i));
    // Reports whether a draw reached the back end. Clearing the log first makes every call
    // independent of earlier ones, and with no material the test depends on the index check alone.
    auto draws = [&] {
        Calls.clear();
        context->DrawTriangles(vertices, indices, nullptr, 1);
        return !Calls.empty();
    };
    // In place before the first draw, so it sees every message the skipped draws produce.
    TLogCapture log;
    ASSERT_TRUE(draws());
    EXPECT_EQ(indices.MaxIndex(), 2u);

    indices.SetIndex(1, 3);
    EXPECT_FALSE(draws()) << "an index written after a good draw";
    indices.SetIndex(1, 1);
    EXPECT_TRUE(draws());

    std::uint32_t beyond = 7;
    // Each index is 4 bytes, so offset 4 is the second one. Writing through the pointer bypasses
    // SetIndex, and a highest index remembered from the last good draw must not be reused.
    std::memcpy(indices.Buffer() + 4, &beyond, 4);
    EXPECT_FALSE(draws()) << "an index written through the raw memory";
    std::uint32_t within = 0;
    std::memcpy(indices.Buffer() + 4, &within, 4);
    EXPECT_TRUE(draws());

    // The indices are now 0, 0 and 2. With two vertices only 0 and 1 are valid, so the draw is
    // skipped although the indices themselves did not change.
    vertices.SetLength(2);
    EXPECT_FALSE(draws()) << "fewer vertices than the indices name";
    vertices.SetLength(3);
    indices.SetLength(6);
    indices.SetIndex(5, 2);
    EXPECT_TRUE(draws()) << "a longer buffer is checked again";
    // Index 9 lies beyond the three vertices, and the 16-bit format differs from the 32-bit
    // target, so the assignment has to bring contents and format along.
    TIndexBuffer bad(3, TIndexFormat::UInt16);
    bad.SetIndex(0, 9);
    indices.Assign(bad);
    EXPECT_FALSE(draws()) << "an assigned buffer brings its own indices";

    const TVertexDeclaration declaration = vertices.GetVertexDeclarations();
    // The third index names a fourth vertex. This goes in as a bare pointer with an index size of
    // 2 and a count of 3, with no TIndexBuffer that could remember a maximum.
    const std::uint16_t raw[] = {0, 1, 3};
    Calls.clear();
    context->DrawPrimitives(TPrimitivesKind::Triangles, vertices.Buffer(), raw, declaration,
                            int(vertices.VertexSize()), 3, 2, 3, nullptr, 1);
    EXPECT_TRUE(Calls.empty()) << "raw index memory is checked too";

    const auto lines = log.Lines();
    // Five draws were skipped above, yet there is one line. It describes the first of them, where
    // index 3 was used with 3 vertices.
    ASSERT_EQ(lines.size(), 1u) << "a skipped draw is logged once per context, not per frame";
    EXPECT_EQ(lines[0], "TRecordingContext: skipped a draw whose index 3 names none of its 3 vertices");
}
