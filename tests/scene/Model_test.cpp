/*
 * Checks how a model component is built from a definition, who owns what afterwards, and how it
 * survives being stored in a form. Definitions come from a small tree made in code, either handed
 * over directly or exported to Y3D bytes and read back. The factory, loader and exporter
 * registrations are global, so the fixtures set them up before each test and take them down in
 * reverse order, after the components are gone. Most checks then look up controls by name in the
 * built tree and compare them with the definition they came from.
 */
#include "lib/scene/Vantrel.Model.h"

#include "OffscreenForms.h"
#include "SkinnedScene.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "lib/definitions/Vantrel.Utils.Dialogs.h"
#include "lib/scene/Vantrel.Segment.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.Streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

namespace {

using namespace Platform;
using namespace Vantrel;

// Sets up the component factory and nothing else: its test calls the loader object directly, so no
// loader has to be registered.
class ModelComponent : public ::testing::Test {
protected:
    void SetUp() override { InitializeModelComponent(); }
    void TearDown() override { FinalizeModelComponent(); }
};

TEST_F(ModelComponent, LoadersMakeModelsOwnedByTheirOwnerAndHandThemTheDefinition) {
    TObjectPtr<TComponent> owner(Create<TComponent>(nullptr));
    IVantrelModel* made = IVantrelModel::Create(owner.get());
    auto* model = dynamic_cast<TVantrelModel*>(made);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetOwner(), owner.get());
    EXPECT_FALSE(model->GetWireframe());
    EXPECT_FALSE(model->GetHitTest());
    EXPECT_EQ(model->GetDef(), nullptr);

    // A null definition is accepted without an exception and leaves the model as it was, without
    // one.
    model->LoadFromDefinition(nullptr);
    EXPECT_EQ(model->GetDef(), nullptr) << "nothing for null";

    // A Y3D stream read into a new component through the loader.
    TModelDef source(nullptr, nullptr);
    // The definition is needed only for the export; the model read below gets a definition of its
    // own from the bytes.
    source.SetId("loaded");
    TVantrelY3DExporter exporter;
    TBytesStream stream(exporter.SaveToBytes(&source));
    TVantrelLoaderY3D loader;
    IVantrelModel* read = loader.LoadModelFromStream(owner.get(), &stream,
                                                     TVantrelLoadOptions::Create("m.y3d", nullptr, nullptr));
    ASSERT_NE(dynamic_cast<TVantrelModel*>(read), nullptr);
    ASSERT_NE(read->GetDef(), nullptr);
    EXPECT_EQ(read->GetDef()->GetId(), "loaded");
    // The count covers the model made by the factory and the one made by the loader, which is why
    // the test frees neither.
    EXPECT_EQ(owner->ComponentCount(), 2) << "both components belong to the owner, which frees them";
}

TEST(ModelComponentFactory, ShutDownPutsBackTheFactoryItReplaced) {
    // A plain test without the fixture, because this first call has to find no factory installed.
    EXPECT_THROW(IVantrelModel::Create(nullptr), EVantrelLoaderException);
    InitializeModelComponent();
    // Set up twice but shut down once: the second call must not take the component's own factory
    // for the one to restore, or the last check would still get a model instead of the exception.
    InitializeModelComponent();
    IVantrelModel* model = IVantrelModel::Create(nullptr);
    ASSERT_NE(model, nullptr);
    // Made without an owner, so the test has to free it.
    Free(dynamic_cast<TVantrelModel*>(model));
    FinalizeModelComponent();
    EXPECT_THROW(IVantrelModel::Create(nullptr), EVantrelLoaderException);
}

// A model "model" of a mesh "body" with a sub-mesh "arm", a segment "hip_Seg" holding a mesh
// "sword", and an armature "rig" whose root joint "hip" (no controller) takes the segment's content.
struct TTreeScene {
    // The shared pointer holds the whole tree; the raw pointers below point into it and are valid
    // only while somebody holds the model. A test that moves this pointer into a component must
    // not use them after the component is cleared.
    std::shared_ptr<TModelDef> Model = std::make_shared<TModelDef>(nullptr, nullptr);
    TMeshDef* Body = nullptr;
    TMeshDef* Arm = nullptr;
    TArmatureDef* Rig = nullptr;
    TJointDef* Hip = nullptr;

    TTreeScene() {
        Model->SetId("model");
        Body = Mesh("body", Model.get());
        Arm = Mesh("arm", Body);
        auto* segment = new TSegmentDef(Model.get());
        // The name is the link to the joint: "hip" followed by "_Seg". With another name the joint
        // would not receive the sword.
        segment->SetId("hip_Seg");
        Model->AddChild(segment);
        auto* sword = new TMeshDef(segment);
        sword->SetId("sword");
        MeshDefHelpers::Fill(*sword, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
        segment->AddChild(sword);
        Rig = new TArmatureDef(Model.get());
        Rig->SetId("rig");
        Model->AddArmature(Rig);
        Hip = new TJointDef(Rig);
        Hip->SetId("hip");
        Rig->SetRoot(Hip);
    }
    // The parent may be the model itself or another mesh, which is how "arm" ends up below "body".
    TMeshDef* Mesh(const char* AId, TMeshDef* AParent) {
        auto* mesh = new TMeshDef(AParent);
        mesh->SetId(AId);
        MeshDefHelpers::Fill(*mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
        AParent->AddMesh(mesh);
        return mesh;
    }
};

// Adds the scene controls and the Y3D loader to the factory, and a root to own the models.
class Model : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeSceneControls();
        InitializeModelComponent();
        InitializeY3DLoader();
        Root = CreateOwned<TComponent>(nullptr);
    }
    void TearDown() override {
        // The models have to go while the registrations they were made under still stand.
        Root.reset();
        FinalizeY3DLoader();
        FinalizeModelComponent();
        FinalizeSceneControls();
    }
    TObjectPtr<TComponent> Root;
};

TEST_F(Model, LoadFromDefinitionBuildsTheMeshTreeAndTheSkeletonsWithTheirSegments) {
    TTreeScene scene;
    auto* model = Create<TVantrelModel>(Root.get());
    model->LoadFromDefinition(scene.Model);

    EXPECT_EQ(model->Def(), scene.Model.get());
    EXPECT_EQ(model->GetQualifiedName(), "model");
    EXPECT_EQ(model->Name(), "model");
    // One component has been built from this definition so far.
    EXPECT_EQ(scene.Model->GetCopyCount(), 1);
    auto* body = dynamic_cast<TVantrelMesh*>(model->FindControlByDeepSearch("body"));
    auto* arm = dynamic_cast<TVantrelMesh*>(model->FindControlByDeepSearch("arm"));
    ASSERT_TRUE(body && arm);
    // Each list holds direct children only: the arm appears in the body's list and not in the
    // model's.
    EXPECT_EQ(model->Meshes(), (std::vector<TVantrelMesh*>{body}));
    EXPECT_EQ(body->Meshes(), (std::vector<TVantrelMesh*>{arm}));
    EXPECT_EQ(arm->Parent(), body);
    EXPECT_EQ(arm->Def(), scene.Arm);

    TVantrelArmature* armature = model->GetFirstArmature();
    ASSERT_NE(armature, nullptr);
    EXPECT_EQ(armature->Parent(), model);
    EXPECT_EQ(armature->GetQualifiedName(), "rig");
    // Joints are looked up by their definition, not by name.
    TVantrelJoint* hip = armature->FindJoint(scene.Hip);
    ASSERT_NE(hip, nullptr);
    // The segment named after the joint gave the joint what it held, and went.
    auto* sword = dynamic_cast<TVantrelMesh*>(hip->FindControlByDeepSearch("sword"));
    ASSERT_NE(sword, nullptr);
    // The owner has to change along with the parent: a sword still owned by the segment would be
    // destroyed with it.
    EXPECT_EQ(sword->Owner(), hip);
    EXPECT_EQ(sword->Parent(), hip);
    EXPECT_EQ(model->FindControlByDeepSearch("hip_Seg"), nullptr);
    EXPECT_EQ(model->GetArmatures().size(), 1u);
    EXPECT_EQ(model->GetRootMesh(), model);
}

TEST_F(Model, ClearAndDestructionDropOnlyTheModelsShareOfTheDefinition) {
    std::weak_ptr<TModelDef> alone;
    {
        TTreeScene scene;
        // Watches the definition without adding a holder of its own.
        alone = scene.Model;
        auto* model = Create<TVantrelModel>(Root.get());
        // Moved, not copied, so the component becomes the only holder and clearing it has to
        // destroy the definition.
        model->LoadFromDefinition(std::move(scene.Model));
        model->Clear();
        EXPECT_TRUE(alone.expired()) << "nobody else held it";
        EXPECT_EQ(model->Def(), nullptr);
        EXPECT_EQ(model->ChildrenCount(), 0);
        EXPECT_EQ(model->ComponentCount(), 1) << "the animation manager stays";
        EXPECT_TRUE(model->Controls().IsEmpty());
        EXPECT_TRUE(model->Meshes().empty());
        EXPECT_EQ(model->GetFirstArmature(), nullptr);
    }

    // A package (here: any other holder) keeps its definition through Clear and destruction,
    // standalone or not.
    for (bool standalone : {false, true}) {
        TTreeScene scene;
        scene.Model->SetIsStandalone(standalone);
        auto* model = Create<TVantrelModel>(Root.get());
        model->LoadFromDefinition(scene.Model);
        model->Clear();
        // The one holder left is the scene, so the component has given back exactly its own share.
        // The second load then shows that a cleared model can be filled again, and destruction is
        // held to the same count.
        EXPECT_EQ(scene.Model.use_count(), 1);
        model->LoadFromDefinition(scene.Model);
        Free(model);
        EXPECT_EQ(scene.Model.use_count(), 1);
        // Reading the names of the root and of a nested mesh shows that the tree itself was left
        // whole, not just the count.
        EXPECT_EQ(scene.Model->GetId(), "model");
        EXPECT_EQ(scene.Arm->GetId(), "arm");
    }
}

TEST_F(Model, DebugOutWritesTheTreeIndentedWithAbsoluteMatrices) {
    TTreeScene scene;
    auto* model = Create<TVantrelModel>(Root.get());
    model->LoadFromDefinition(scene.Model);
    TLogCapture log;
    model->DebugOut(false);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 3u);
    // The sixteen numbers of an identity matrix with seven decimals. The model has not been moved,
    // so its line must hold exactly these.
    const std::string identity =
        "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
        "0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000";
    // The number in brackets is matched by pattern only. Each level indents by four spaces, so the
    // body starts after four and the arm after eight.
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(\[\d+\]model \(TVantrelModel\) \[)" + identity + R"(\])")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(    \[\d+\]body \(TVantrelMesh\) \[.*\])")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(        \[\d+\]arm \(TVantrelMesh\) \[.*\])")))
        << lines[2];

    TLogCapture owned;
    model->DebugOut(true);
    // The whole line has to match, so in this mode no matrix may follow the class name. The
    // armature shows up here as well.
    EXPECT_TRUE(std::regex_match(owned.Lines().at(0), std::regex(R"(\[\d+\]model \(TVantrelModel\))")));
    EXPECT_TRUE(owned.Contains("    ") && owned.Contains("rig (TVantrelArmature)"));
}

TEST_F(Model, CorruptStoredCopyRaisesTheReadErrorAndLeavesTheModelEmpty) {
    TTreeScene scene;
    auto* model = Create<TVantrelModel>(Root.get());
    model->LoadFromDefinition(scene.Model);
    // Starts like a Y3D file but ends after 6 bytes, short of the 32 the header needs.
    TBytesStream garbage(std::vector<uint8_t>{'Y', '3', 'D', 0, 1, 2});
    model->SetBinaryData(&garbage); // no Source: kept, not loaded
    // Caught by hand because the text of the error is checked along with its type.
    try {
        model->DoLoadFromBinaryData();
        ADD_FAILURE() << "loaded";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Y3D header incomplete: a file holds at least 32 bytes");
    }
    // The tree loaded earlier must be gone too, not left standing beside the failed data.
    EXPECT_EQ(model->Def(), nullptr);
    EXPECT_EQ(model->ChildrenCount(), 0);
}

// Loading on a worker thread: the loader makes the model there, and the mesh materials are made
// on the main thread, which keeps handing out queued work meanwhile.
TEST_F(Model, ModelLoadsOnAWorkerThread) {
    TTreeScene scene;
    TVantrelY3DExporter exporter;
    TBytesStream stream(exporter.SaveToBytes(scene.Model.get()));
    // The only variable both threads touch while the worker runs. The result and the error text
    // are plain variables, read only after the join.
    std::atomic<bool> done{false};
    TVantrelModel* loaded = nullptr;
    std::string failure;
    std::thread worker([&] {
        // An exception leaving the thread function would end the whole program, so its text is
        // carried to the main thread.
        try {
            loaded = TVantrelModel::LoadNewModelFromStream(
                nullptr, &stream, TVantrelLoadOptions::Create("m.y3d", nullptr, nullptr));
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Set after a failure as well, or the loop below would never end.
        done = true;
    });
    // Joining right away would deadlock: the worker waits for work that only this thread can do.
    while (!done)
        CheckSynchronize();
    worker.join();
    ASSERT_EQ(failure, "");
    ASSERT_NE(loaded, nullptr);
    // Loaded without an owner, so the test takes it over and frees it at the end.
    TObjectPtr<TVantrelModel> owned(loaded);
    EXPECT_NE(loaded->FindControlByDeepSearch("arm"), nullptr);
    EXPECT_NE(loaded->GetFirstArmature(), nullptr);
}

// The form-stored copy, with the progress window and message boxes on the off-screen back end.
class ModelForms : public VantrelTest::TOffscreenFormsTest {
protected:
    void SetUp() override {
        TOffscreenFormsTest::SetUp();
        InitializeSceneControls();
        InitializeModelComponent();
        InitializeY3DLoader();
        // The form stores the model through the exporter registry.
        InitializeY3DExporter();
        // The delay is shared by all progress windows, so the old value is kept and put back in
        // TearDown.
        FDelay = TProgressForm::Delay();
        TProgressForm::SetDelay(0);
        std::string pattern = (std::filesystem::temp_directory_path() / "model42-XXXXXX").string();
        // The call replaces the six X characters in place, so the string then holds the name of
        // the new directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        File = Dir + "/tree.y3d";
        TVantrelY3DExporter exporter;
        // The temporary scene lives until the end of this statement, long enough for the export.
        exporter.SaveToFile(TTreeScene().Model.get(), File);
        Root = CreateOwned<TFmxObject>(nullptr);
    }
    void TearDown() override {
        Root.reset();
        std::filesystem::remove_all(Dir);
        TProgressForm::SetDelay(FDelay);
        FinalizeY3DExporter();
        FinalizeY3DLoader();
        FinalizeModelComponent();
        FinalizeSceneControls();
        TOffscreenFormsTest::TearDown();
    }
    std::string Dir;
    std::string File;
    TObjectPtr<TFmxObject> Root;

private:
    int FDelay = 0;
};

TEST_F(ModelForms, FormKeepsTheModelSoItLoadsWithTheFileGone) {
    auto* model = Create<TVantrelModel>(Root.get());
    model->SetParent(Root.get());
    model->SetName("Hero");
    // Setting the source loads the file at once and also keeps its bytes in the component.
    model->SetSource(File);
    ASSERT_NE(model->Def(), nullptr) << (FMessages.empty() ? "" : FMessages.front());
    ASSERT_NE(model->GetBinaryData(), nullptr);
    // More than a bare header, so there is content behind it.
    EXPECT_GT(model->GetBinaryData()->GetSize(), 32);
    EXPECT_NE(model->GetTextureCache(), nullptr);

    std::unique_ptr<TJSONObject> form = TWriter().WriteRootComponent(Root.get());
    // Removed between writing and reading, so the copy can only load from what the form stored.
    std::filesystem::remove(File);
    TObjectPtr<TFmxObject> read = CreateOwned<TFmxObject>(nullptr);
    TReader().ReadRootComponent(*form, read.get());
    auto* copy = dynamic_cast<TVantrelModel*>(read->FindComponent("Hero"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetSource(), File);
    ASSERT_NE(copy->Def(), nullptr);
    EXPECT_NE(copy->FindControlByDeepSearch("arm"), nullptr);
    EXPECT_NE(copy->GetFirstArmature(), nullptr);
    EXPECT_TRUE(FMessages.empty());

    // The same Source loads from the stored copy again, the file being gone.
    copy->SetSource(File);
    EXPECT_NE(copy->FindControlByDeepSearch("arm"), nullptr);
    // Another Source drops the copy; a file that is not there is reported and leaves the model empty.
    copy->SetSource(Dir + "/missing.y3d");
    EXPECT_EQ(copy->GetBinaryData(), nullptr);
    EXPECT_EQ(copy->Def(), nullptr);
    // Exactly one message: the missing file was reported once, and the reload before it raised
    // none.
    ASSERT_EQ(FMessages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(FMessages[0].rfind("Failed to load model data: ", 0), 0u) << FMessages[0];
}

} // namespace
