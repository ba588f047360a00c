/*
 * Runs the engine's start-up and shut-down for real and checks what they leave behind in the
 * process-wide registries for image formats, loaders, exporters, classes and startup steps. Each
 * test uses one fixture, which installs a trace callback that appends every started or stopped
 * step to a shared list, so tests can compare the order of steps as well as their effects. A test
 * calls Initialize itself, and the fixture calls Finalize afterwards, so an early return from a
 * failed assertion does not leave the engine running for the next test. Whatever a test adds
 * beyond the start-up, such as an extra step or extra classes, it has to take back itself.
 */
#include "lib/Vantrel.Engine.h"

#include "lib/assets/Vantrel.AssetsManager.h"
#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/definitions/Vantrel.DefTypes.Assets.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.Exporter.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "lib/definitions/Vantrel.ModelComponent.h"
#include "lib/formats/Vantrel.Imaging.h"
#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "lib/gameplay/Vantrel.Utils.Inventory.h"
#include "lib/gameplay/Vantrel.Utils.SkillSystem.h"
#include "lib/materials/Vantrel.Material.Layered.h"
#include "lib/materials/Vantrel.Material.Types.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Environment.h"
#include "lib/pipeline/Vantrel.Controller.Passes.GlobalIllumination.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Reflection.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Refraction.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Voxelize.h"
#include "lib/scene/Vantrel.Layers.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Threading.h"

#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Vantrel;

// The trace of the running test, in the order the steps ran. It is global because the trace
// callback is a plain function pointer and can carry no state of its own.
std::vector<std::string> Steps;

// Puts the direction in front of the name, as in "start Vantrel.Imaging" or "stop
// Vantrel.Imaging". The comparison of stops with starts relies on the "start " prefix being
// exactly six characters.
void RecordStep(const char* AStep, bool AStarting) {
    Steps.push_back(std::string(AStarting ? "start " : "stop ") + AStep);
}

// Asks the registered formats by file name only, so the file need not exist.
bool ImagingKnows(const std::string& AFileName) {
    for (auto* format : Imaging::ImageFileFormats())
        if (format->TestFileName(AFileName))
            return true;
    return false;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        Steps.clear();
        // The callback goes in after the list is emptied and before any test body runs, so the
        // list holds this test's steps from the first one on.
        FPrevious = SetStartupTrace(&RecordStep);
    }
    void TearDown() override {
        // Finalize also runs after tests that have already shut the engine down, so it has to
        // accept being called when nothing is started. The previous trace comes back only
        // afterwards, so these last stops still go to RecordStep.
        Finalize();
        SetStartupTrace(FPrevious);
    }
    // The trace that was installed before the test, handed back by SetStartupTrace and restored at
    // the end.
    TStartupTrace FPrevious = nullptr;
};

TEST_F(Engine, OneStartUpRegistersEveryLayerAndShutDownTakesItBackInReverse) {
    // Both lookups must fail before the start-up; otherwise finding them later would not show that
    // the start-up registered them.
    ASSERT_FALSE(ImagingKnows("x.dds"));
    ASSERT_EQ(TVantrelLoader::GetLoaderByExtension(".y3d"), nullptr);

    Initialize();
    // The repeated call is deliberate. Steps is not cleared between the two calls, so anything the
    // second one recorded would stay in the list that the stops are compared with below.
    Initialize();
    EXPECT_TRUE(Initialized());
    // The steps of the upper layers in their exact order. A new step among them, or a changed
    // order, has to be entered here too.
    const std::vector<std::string> upper{"start Vantrel.Filter.Custom",
                                         "start Vantrel.Imaging",
                                         "start Vantrel.AssetsManager",
                                         "start Vantrel.Y3D.Loader",
                                         "start Vantrel.Y3D.Exporter",
                                         "start Vantrel.Model",
                                         "start Vantrel.Material.Default",
                                         "start Vantrel.Material.VertexColor",
                                         "start Vantrel.Material.Lambert",
                                         "start Vantrel.Material.Phong",
                                         "start Vantrel.Material.Blinn",
                                         "start Vantrel.Material.NormalMap",
                                         "start Vantrel.Material.BumpMap",
                                         "start Vantrel.Material.POM",
                                         "start Vantrel.Material.PBR",
                                         "start Vantrel.Material.Terrain",
                                         "start Vantrel.Control",
                                         "start Vantrel.Cube",
                                         "start Vantrel.SkyBox",
                                         "start Vantrel.Camera",
                                         "start Vantrel.Light",
                                         "start Vantrel.Viewport",
                                         "start Vantrel.ModelNodes",
                                         "start Vantrel.Controller.Passes.Voxelize",
                                         "start Vantrel.Controller.Passes.GlobalIllumination",
                                         "start Vantrel.Controller.Passes"};
    // Guards the iterator arithmetic of the next check: with fewer steps than expected, the start
    // of the range would lie before the beginning of the vector.
    ASSERT_GE(Steps.size(), upper.size());
    // Only the tail is compared, so the lower layers may gain steps without changing this test.
    // With 30 recorded steps and the 26 listed here, the entries from index 4 to 29 are compared.
    EXPECT_EQ(std::vector<std::string>(Steps.end() - std::ptrdiff_t(upper.size()), Steps.end()), upper)
        << "the upper layers start after the context, once";
    EXPECT_EQ(Steps.front(), "start Platform.Threading main thread");

    EXPECT_TRUE(ImagingKnows("picture.DDS"));
    EXPECT_TRUE(ImagingKnows("picture.tga"));
    ASSERT_NE(TVantrelExporter::GetExporter(".y3d"), nullptr);

    // A model saved through the registered exporter loads back by its upper-case extension.
    VantrelTest::TTempFolder folder;
    // The exporter is looked up as ".y3d" while the file ends in ".Y3D", so the load below
    // succeeds only if the loader's lookup ignores case.
    const std::string path = folder / "model.Y3D";
    TModelDef model(nullptr, nullptr);
    model.SetId("started");
    TVantrelExporter::GetExporter(".y3d")->SaveToFile(&model, path);
    const auto loaded = TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, path);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetId(), "started");
    IVantrelModel* component = IVantrelModel::Create(nullptr);
    ASSERT_NE(component, nullptr) << "the scene's model component is installed";
    // Create returns an interface pointer that this test has to release; the cast reaches the
    // TObject of the same object, which is what Free takes.
    Platform::Free(dynamic_cast<Platform::TObject*>(component));
    Platform::TObjectPtr<Platform::TObject> texture(NewTextureAsset());
    EXPECT_NE(AsTextureAsset(texture.get()), nullptr) << "definitions make texture assets";

    // A copy, because Steps is emptied next to record the shut-down alone.
    const std::vector<std::string> started = Steps;
    Steps.clear();
    Finalize();
    Finalize();
    EXPECT_FALSE(Initialized());
    // Has to stop the test on a mismatch, since the loop indexes Steps by the positions of the
    // started list.
    ASSERT_EQ(Steps.size(), started.size());
    // Pairs the first stop with the last start and so on. For i = 0 the last start, "start
    // Vantrel.Controller.Passes", loses its six-character prefix and becomes "stop
    // Vantrel.Controller.Passes", which must be Steps[0].
    for (size_t i = 0; i < started.size(); ++i)
        EXPECT_EQ("stop " + started[started.size() - 1 - i].substr(6), Steps[i]) << "reverse order";

    // After the shut-down a plain lookup answers with false or null, while an operation that needs
    // the missing registration throws.
    EXPECT_FALSE(ImagingKnows("x.dds"));
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".y3d"), nullptr);
    EXPECT_EQ(TVantrelExporter::GetExporter(".y3d"), nullptr);
    EXPECT_THROW(TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, path), EVantrelLoaderException);
    EXPECT_THROW(IVantrelModel::Create(nullptr), EVantrelLoaderException);
    EXPECT_THROW(NewTextureAsset(), Platform::EAbstractError);

    Steps.clear();
    Initialize();
    EXPECT_EQ(std::vector<std::string>(Steps.end() - std::ptrdiff_t(upper.size()), Steps.end()), upper)
        << "a second start-up after a shut-down runs the same list";
}

// What form files know after a start-up, and what a shut-down takes back; what the start-up
// leaves to the program is known to neither.
TEST_F(Engine, StartUpRegistersTheEnginesClassesAndShutDownTakesBackItsShare) {
    struct TCase {
        const char* Name;
        // True if Finalize unregisters the class, false if the class stays registered after the
        // shut-down.
        bool TakenBack;
    };
    const TCase registered[] = {
        {"TVantrelControl", true},
        {"TVantrelTransform", true},
        {"TVantrelGroup", true},
        {"TVantrelSegment", true},
        {"TVantrelMesh", true},
        {"TVantrelModel", true},
        {"TVantrelCube", true},
        {"TVantrelSkyBox", true},
        {"TVantrelJoint", true},
        {"TVantrelArmature", true},
        {"TVantrelTerrain", true},
        {"TVantrelCamera", true},
        {"TVantrelSmoothCameraController", true},
        {"TVantrelLight", true},
        {"TVantrelDefaultMaterialSource", true},
        {"TVantrelAnimation", true},
        {"TTransformationKeyAnimation", true},
        {"TVantrelViewport", false},
        {"TVantrelVertexColorMaterialSource", false},
        {"TVantrelLambertMaterialSource", false},
        {"TVantrelPhongMaterialSource", false},
        {"TVantrelBlinnMaterialSource", false},
        {"TVantrelNormalMapMaterialSource", false},
        {"TVantrelBumpMapMaterialSource", false},
        {"TVantrelPOMMaterialSource", false},
        {"TVantrelPBRMaterialSource", false},
        {"TVantrelTerrainMaterialSource", false},
    };
    // Classes that the start-up leaves out of the class registry; GetClass must not find them even
    // while the engine is running.
    const char* const leftToPrograms[] = {"TVantrelLayer3D",
                                          "TVantrelLayeredMaterialSource",
                                          "TVantrelRenderPassEnvironment",
                                          "TVantrelRenderPassReflection",
                                          "TVantrelRenderPassRefraction",
                                          "TVantrelAssetsManager",
                                          "TVantrelInventory",
                                          "TVantrelDialogueSystem",
                                          "TVantrelSkillSystem"};
    // Only classes that a shut-down takes back are sure to be absent here. The others may still be
    // registered from an earlier test in the same process.
    for (const TCase& c : registered) {
        if (c.TakenBack) {
            EXPECT_EQ(Platform::GetClass(c.Name), nullptr) << c.Name << " known before the start-up";
        }
    }
    // The second round shows that classes taken back can be registered again, and that a start-up
    // copes with those that stayed.
    for (int round = 0; round < 2; ++round) {
        Initialize();
        for (const TCase& c : registered)
            EXPECT_NE(Platform::GetClass(c.Name), nullptr) << c.Name;
        // Not registered, but noted: a form that names one says how the program registers it.
        for (const char* name : leftToPrograms) {
            EXPECT_EQ(Platform::GetClass(name), nullptr) << name;
            // The note must contain the call to write, for TVantrelInventory
            // "RegisterFmxClasses({Vantrel::TVantrelInventory::StaticClass()})".
            EXPECT_NE(Platform::ClassLeftToProgram(name).find(std::string("RegisterFmxClasses({Vantrel::") +
                                                              name + "::StaticClass()})"),
                      std::string::npos)
                << name << ": " << Platform::ClassLeftToProgram(name);
        }
        Finalize();
        for (const char* name : leftToPrograms)
            EXPECT_EQ(Platform::ClassLeftToProgram(name), "") << name << " after the shut-down";
        // Compares two truth values, so one line checks both kinds: TVantrelMesh must be gone
        // (true and true), TVantrelViewport must still be found (false and false).
        for (const TCase& c : registered)
            EXPECT_EQ(Platform::GetClass(c.Name) == nullptr, c.TakenBack) << c.Name << " after the shut-down";
    }
}

// The loader's counter is static and would otherwise run on across start-ups. Two loads bring it
// to 2, the next start-up puts it back to 0, and one more load gives 1. The loaded models are
// discarded because only the counting matters.
TEST_F(Engine, EveryStartUpCountsY3DModelsFromOne) {
    Initialize();
    VantrelTest::TTempFolder folder;
    const std::string path = folder / "model.y3d";
    TModelDef model(nullptr, nullptr);
    TVantrelExporter::GetExporter(".y3d")->SaveToFile(&model, path);
    (void)TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, path);
    (void)TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, path);
    EXPECT_EQ(TVantrelLoaderY3D::MESH_COUNTER, 2);
    Finalize();
    Initialize();
    EXPECT_EQ(TVantrelLoaderY3D::MESH_COUNTER, 0);
    (void)TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, path);
    EXPECT_EQ(TVantrelLoaderY3D::MESH_COUNTER, 1);
}

TEST_F(Engine, StepsCannotJoinARunningStartUpAndAFailedStepUndoesTheOthers) {
    Initialize();
    // A name not yet in the list is refused while the engine is started.
    EXPECT_THROW(AddStartupStep(
                     "late", [] {}, [] {}),
                 Platform::EInvalidOperation);
    EXPECT_NO_THROW(AddStartupStep(
        "Vantrel.Imaging", [] {}, [] {}))
        << "a known name is ignored";
    // The engine must be stopped before the next step can be added.
    Finalize();

    AddStartupStep(
        "failing", [] { throw Platform::Exception("no"); }, [] {});
    Steps.clear();
    // The exception must reach the caller after the steps already started have been stopped.
    EXPECT_THROW(Initialize(), Platform::Exception);
    EXPECT_FALSE(Initialized());
    // This step starts first, so its stop coming last shows that the undoing went all the way
    // down.
    EXPECT_EQ(Steps.back(), "stop Platform.Threading main thread");
    EXPECT_FALSE(ImagingKnows("x.dds")) << "the steps before the failing one were stopped";
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".y3d"), nullptr);

    // Added steps outlive a shut-down. Left in the list, this one would make the Initialize below
    // throw, and those of later tests as well.
    RemoveStartupStep("failing");
    Steps.clear();
    Initialize();
    EXPECT_EQ(Steps.back(), "start Vantrel.Controller.Passes") << "a removed step no longer runs";
}

// A class that publishes one property under two names (the same getter and setter) would write
// both, and a hand edit of the first would be undone by the second, read after it. Every such pair
// among the classes a form can hold (and the objects their properties hold) names one as the
// other's second name: written once, and a file that gives both with different values is refused.
TEST_F(Engine, NoClassPublishesOnePropertyUnderTwoNamesUnmarked) {
    Initialize();
    // The registry holds only what the start-up registers, so the classes left to programs are
    // added by hand. Duplicates do no harm, as the walk visits a class once.
    std::vector<const Platform::TClassInfo*> classes = Platform::RegisteredClasses();
    for (const Platform::TClassInfo* c :
         {TVantrelLayer3D::StaticClass(), TVantrelLayeredMaterialSource::StaticClass(),
          TVantrelRenderPassBlur::StaticClass(), TVantrelRenderPassCustomDepth::StaticClass(),
          TVantrelRenderPassEnvironment::StaticClass(), TVantrelRenderPassGlobalIllum::StaticClass(),
          TVantrelRenderPassReflection::StaticClass(), TVantrelRenderPassRefraction::StaticClass(),
          TVantrelRenderPassSMStoreDepth::StaticClass(), TVantrelRenderPassVSMBlur::StaticClass(),
          TVantrelRenderPassVSMStoreDepth::StaticClass(), TVantrelRenderPassVoxelize::StaticClass(),
          TVantrelAssetsManager::StaticClass(), TVantrelDialogueSystem::StaticClass(),
          TVantrelInventory::StaticClass(), TVantrelSkillSystem::StaticClass(),
          TVantrelBitmapPoolEntry::StaticClass()})
        classes.push_back(c);
    std::set<const Platform::TClassInfo*> seen;
    std::vector<std::string> marked, unmarked;
    // Collects the pairs of one class, then follows its object properties into their classes. It
    // is a std::function because the lambda calls itself, and the seen set ends the recursion when
    // classes refer to each other.
    const std::function<void(const Platform::TClassInfo*)> walk = [&](const Platform::TClassInfo* AClass) {
        if (!AClass || !seen.insert(AClass).second)
            return;
        const std::vector<const Platform::TPropertyInfo*> properties = AClass->GetProperties();
        for (size_t i = 0; i < properties.size(); ++i) {
            const Platform::TPropertyInfo* a = properties[i];
            if (a->Kind() == Platform::TPropertyKind::Object)
                walk(a->PropertyClass());
            // Starting at i + 1 looks at each pair once and never compares a property with itself.
            for (size_t j = i + 1; j < properties.size(); ++j) {
                const Platform::TPropertyInfo* b = properties[j];
                // An empty accessor key identifies no getter and setter, so two empty keys do not
                // count as a match.
                if (a->AccessorKey().empty() || a->AccessorKey() != b->AccessorKey() ||
                    a->Name() == b->Name())
                    continue;
                // The mark may sit on either of the two properties. The label keeps the order of
                // GetProperties, which the search for "Color/Diffuse" below depends on.
                const std::string pair = AClass->Name + "." + a->Name() + "/" + b->Name();
                (a->SameAs() == b->Name() || b->SameAs() == a->Name() ? marked : unmarked).push_back(pair);
            }
        }
    };
    for (const Platform::TClassInfo* c : classes)
        walk(c);
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // offending pairs.
    EXPECT_EQ(unmarked, std::vector<std::string>{});
    // One pair known to be marked must turn up; without this, a walk that found nothing at all
    // would pass.
    EXPECT_NE(std::find(marked.begin(), marked.end(), "TVantrelDefaultMaterialSource.Color/Diffuse"),
              marked.end());
    for (const std::string& pair : marked)
        std::cout << "second name: " << pair << "\n";
}

} // namespace

// What a program that reads any form calls (the scene tool): every class the start-up leaves to
// programs, registered at once.
TEST_F(Engine, EveryClassLeftToProgramsRegistersInOneCall) {
    Initialize();
    // Comes after the start-up and is not undone by the fixture, hence the unregistering in the
    // loop.
    RegisterClassesLeftToProgram();
    for (const char* name :
         {"TVantrelLayer3D", "TVantrelLayeredMaterialSource", "TVantrelRenderPassBlur",
          "TVantrelRenderPassCustomDepth", "TVantrelRenderPassEnvironment", "TVantrelRenderPassGlobalIllum",
          "TVantrelRenderPassReflection", "TVantrelRenderPassRefraction", "TVantrelRenderPassSMStoreDepth",
          "TVantrelRenderPassVSMBlur", "TVantrelRenderPassVSMStoreDepth", "TVantrelRenderPassVoxelize",
          "TVantrelAssetsManager", "TVantrelDialogueSystem", "TVantrelInventory", "TVantrelSkillSystem"}) {
        const Platform::TClassInfo* registered = Platform::GetClass(name);
        ASSERT_NE(registered, nullptr) << name;
        EXPECT_EQ(registered->Name, name);
        // Taken back again: the other tests see the start-up's own registrations only.
        Platform::UnRegisterClass(registered);
    }
}
