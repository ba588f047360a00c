// The model's animations: one per animation definition in its manager, the manager kept through
// Clear, animations added from files and streams (and baked when asked), the current animation that
// skinning and drawing read, and the interpolator dictionary the searches look in first.
#include "SkinnedScene.h"

#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "platform/objects/Platform.Animation.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Streams.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TSkinnedScene;

// Reads an "animation file" whose text is the id of a move of the scene's hip by (0, 1, 0).
class TMoveLoader : public TVantrelLoader {
public:
    explicit TMoveLoader(TSkinnedScene& AScene) : FScene(AScene) {}
    // Model definitions are handed to LoadFromDefinition directly in these tests, so this override
    // has nothing to read and returns null.
    std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream*, const TVantrelLoadOptions&) override {
        return nullptr;
    }
    TAnimationDef* LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                              const std::string&) override {
        EXPECT_EQ(AModel, FScene.Model.get()) << "read into the model's own definition";
        // The id is whatever lies between the stream's present position and its end, taken byte
        // for byte. A trailing newline in the input would become part of the id and so of the key
        // in the manager.
        std::string id(size_t(AStream->GetSize() - AStream->GetPosition()), '\0');
        AStream->ReadBuffer(id.data(), int64_t(id.size()));
        return FScene.Animation(id, FScene.Hip, {0, 1, 0});
    }

private:
    TSkinnedScene& FScene;
};

class ModelAnimations : public ::testing::Test {
protected:
    void SetUp() override {
        // Both registrations come before the model is created, and TearDown undoes them in reverse
        // order once the model is gone.
        InitializeSceneControls();
        InitializeAnimationClasses();
        // Binds vertices 0, 1 and 2 to the hip with weight 1 each, so a move of the joint carries
        // a vertex by the full distance. The skinning numbers in the copy test depend on this.
        Scene.Link(Scene.Hip, {0, 1, 2}, {1, 1, 1});
        Model = CreateOwned<TVantrelModel>(nullptr);
    }
    void TearDown() override {
        // The model goes first, while the animation and control classes are still initialized.
        Model.reset();
        // The timer is reached through a static call and is therefore shared between tests; it is
        // left enabled for the next one.
        TAnimation::AniTimer().SetEnabled(true);
        // Runs queued main-thread calls until none is left, so that nothing pending runs after the
        // classes are finalized.
        while (CheckSynchronize()) {
        }
        FinalizeAnimationClasses();
        FinalizeSceneControls();
    }
    // Usable only while a definition is loaded: an empty model returns null from GetFirstArmature,
    // which is dereferenced here. The lookup goes by definition, so it finds this model's own
    // joint even when a copy shares the same definition.
    TVantrelJoint* Hip() const { return Model->GetFirstArmature()->FindJoint(Scene.Hip); }

    // Frames made by a bake bind no GPU buffers here.
    MeshDefHelpers::TRecordingGpu Gpu;
    // Vertex 0 starts at X = 1, the base from which the copy test works out its skinned positions.
    // Members are destroyed in reverse order, so the scene outlives the model and Gpu outlives
    // both.
    TSkinnedScene Scene{{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}};
    TObjectPtr<TVantrelModel> Model;
};

TEST_F(ModelAnimations, EveryAnimationDefinitionPlaysInTheManagerWhichClearKeeps) {
    TAnimationDef* walk = Scene.Animation("walk", Scene.Hip, {1, 0, 0});
    Scene.Animation("run", Scene.Hip, {2, 0, 0});
    Scene.Animation("jump", Scene.Hip, {0, 3, 0});
    // Taken before any load and kept to the end, so the later comparisons show that neither
    // loading nor Clear replaces the manager.
    TVantrelAnimationManager* manager = Model->GetAnimationManager();
    ASSERT_NE(manager, nullptr) << "made with the model";
    EXPECT_EQ(manager->Owner(), Model.get());
    EXPECT_TRUE(Model->HasAnimationManager());

    Model->LoadFromDefinition(Scene.Model);
    // Compares the whole key list, so it checks the order of definition as well as the names.
    ASSERT_EQ(manager->Animations().Keys(), (std::vector<std::string>{"walk", "run", "jump"}));
    for (const auto& [id, animation] : manager->Animations()) {
        EXPECT_EQ(animation->Parent(), Model.get()) << id;
        EXPECT_EQ(animation->Def()->GetId(), id);
        ASSERT_EQ(animation->Skeleton()->Interpolators().size(), 1u) << id;
        EXPECT_EQ(animation->Skeleton()->Interpolators()[0]->Parent(), Hip()) << "the track's joint";
    }
    EXPECT_EQ(Model->GetAnimation(walk), manager->GetAnimation("walk"));
    // A null definition yields a null result, not an exception.
    EXPECT_EQ(Model->CreateAnimationInstance(nullptr), nullptr);

    // Played, the track moves the joint.
    manager->PlayAnimation("run")->Skeleton()->ProcessAnimationRemote(0, 0.5);
    EXPECT_NEAR(Hip()->GetTransformMatrix().m41, 1.0f, 1e-5f);

    Model->Clear();
    EXPECT_EQ(Model->GetAnimationManager(), manager) << "the manager stays";
    EXPECT_TRUE(manager->Animations().IsEmpty());
    EXPECT_EQ(manager->CurrentOrNull(), nullptr);
    EXPECT_EQ(Model->ComponentCount(), 1) << "only the manager is left";

    Model->LoadFromDefinition(Scene.Model);
    EXPECT_EQ(manager->Animations().Count(), 3) << "loads again into the same manager";
}

TEST_F(ModelAnimations, SkinningAndDrawingReadTheCurrentAnimation) {
    // Loaded before any animation is defined, so the manager starts empty. The two definitions
    // added below get their instances only through CreateAnimationInstance.
    Model->LoadFromDefinition(Scene.Model);
    TVantrelSkinAnimationState state;
    EXPECT_FALSE(Model->GetCurrentSkinAnimation(state)) << "no animations";
    // Starts as true so that the false expected below must have been written by the call.
    bool hasCurrent = true;
    EXPECT_EQ(Model->GetCurrentCachedFrame(Scene.Body, hasCurrent), nullptr);
    EXPECT_FALSE(hasCurrent);

    TAnimationDef* walk = Scene.Animation("walk", Scene.Hip, {1, 0, 0});
    TAnimationDef* run = Scene.Animation("run", Scene.Hip, {2, 0, 0});
    Model->CreateAnimationInstance(walk);
    TVantrelAnimation* running = Model->CreateAnimationInstance(run);
    // Creating a second instance does not change the current animation: walk stays current, though
    // not running, until PlayAnimation picks the other.
    ASSERT_TRUE(Model->GetCurrentSkinAnimation(state));
    EXPECT_EQ(state.Def, walk) << "the first animation becomes current";
    EXPECT_FALSE(state.Running);

    running->SetUseTransform(true);
    running->SetTransformMatrix(TMatrix3D::CreateTranslation({0, 1, 0}));
    Model->GetAnimationManager()->PlayAnimation(running);
    ASSERT_TRUE(Model->GetCurrentSkinAnimation(state));
    EXPECT_EQ(state.Def, run);
    EXPECT_TRUE(state.Running);
    EXPECT_TRUE(state.UseTransform);
    EXPECT_EQ(state.TransformMatrix, TMatrix3D::CreateTranslation({0, 1, 0}));
    // The frame is null here just as it was with no animations at all; only hasCurrent tells the
    // two cases apart.
    EXPECT_EQ(Model->GetCurrentCachedFrame(Scene.Body, hasCurrent), nullptr) << "nothing baked";
    EXPECT_TRUE(hasCurrent);
}

TEST_F(ModelAnimations, AnimationsComeFromFilesAndStreamsAndAreBakedWhenAsked) {
    TMoveLoader loader(Scene);
    TVantrelLoader::Register(".tanim", &loader);
    // The loader is registered by address and lives on the stack. Declared after it, this guard is
    // destroyed first, so the entry is removed before the loader dies, even when an ASSERT leaves
    // the test early.
    struct TUnregister {
        ~TUnregister() { TVantrelLoader::Unregister(".tanim"); }
    } unregister;

    // The missing definition has to be caught before the loader runs; otherwise the loader's own
    // check of the model it receives would fail too.
    try {
        TBytesStream text(std::vector<uint8_t>{'x'});
        Model->AddAnimationFromStream(&text, "x.tanim", {});
        ADD_FAILURE() << "added without a definition";
    } catch (const EVantrelLoaderException& e) {
        EXPECT_STREQ(e.what(), "animation not added: the model has no definition");
    }

    Scene.Model->SetFilename("scene.tanim");
    Model->LoadFromDefinition(Scene.Model);
    TBytesStream text(std::vector<uint8_t>{'w', 'a', 'v', 'e'});
    // The extension of the name selects the loader, while the key comes from the id in the
    // definition, here the four bytes of the stream.
    TVantrelAnimation* wave = Model->AddAnimationFromStream(&text, "wave.tanim", {});
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(Model->GetAnimationManager()->GetAnimation("wave"), wave);
    EXPECT_EQ(wave->Def()->GetBufferingState(), TAnimationBufferingState::None) << "no flags, no bake";

    const std::filesystem::path file = std::filesystem::temp_directory_path() / "model-animation-bow.tanim";
    // The temporary stream is flushed and closed at the end of this statement, so the text is on
    // disk before the model opens the file. The animation is then keyed "bow" after the content,
    // not after the file name.
    std::ofstream(file) << "bow";
    TVantrelAnimation* bow = Model->AddAnimationFromFile(file.string(), {TAnimationCachingFlag::Compressed});
    // Removed before the assertion, so a null result does not leave the file behind.
    std::filesystem::remove(file);
    ASSERT_NE(bow, nullptr);
    // The state is read straight after the call with no waiting, so baking must finish inside
    // AddAnimationFromFile.
    EXPECT_EQ(bow->Def()->GetBufferingState(), TAnimationBufferingState::Ready) << "baked at once";
    EXPECT_EQ(wave->Def()->GetBufferingState(), TAnimationBufferingState::None) << "only the new one";
    EXPECT_EQ(Model->GetAnimationManager()->Animations().Keys(), (std::vector<std::string>{"wave", "bow"}));
}

TEST_F(ModelAnimations, SearchesLookAmongTheInterpolatorsFirst) {
    Model->LoadFromDefinition(Scene.Model);
    auto* track = Create<TPoint3DKeyAnimation>(Model.get());
    TPoint3DInterpolatorDef trackDef(nullptr);
    track->LoadFromInterpolatorDef(&trackDef);
    // The key is deliberately the id of the joint, so a search by name has two candidates. The
    // single search returns the interpolator, and the collecting search returns both.
    Model->AddInterpolator("hip", track);
    EXPECT_EQ(Model->FindControlByDeepSearch("hip"), track) << "before the joint of that name";
    EXPECT_EQ(Model->FindControlByDefDeepSearch(&trackDef), track);
    EXPECT_EQ(Model->FindControlByDefDeepSearch(Scene.Hip), Hip());
    TVantrelControlMatches matches;
    Model->FindControlsByDeepSearch("hip", &matches);
    EXPECT_TRUE(matches.ContainsKey(track));
    EXPECT_TRUE(matches.ContainsKey(Hip()));

    // Each call is paired with the exact message it must throw. The first one shows that a taken
    // name is refused even for the same interpolator.
    const std::vector<std::pair<std::function<void()>, const char*>> failures{
        {[&] { Model->AddInterpolator("hip", track); }, "interpolator hip already exists in model"},
        {[&] { Model->FindControlsByDeepSearch("hip", nullptr); }, "result list not assigned"},
    };
    for (const auto& [call, message] : failures) {
        try {
            call();
            ADD_FAILURE() << message;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }

    // Freed while trackDef, the definition it was loaded from, still exists. With the entry gone,
    // the same name falls through to the joint.
    Free(track);
    EXPECT_EQ(Model->FindInterpolator("hip"), nullptr) << "a freed interpolator leaves the dictionary";
    EXPECT_EQ(Model->FindControlByDeepSearch("hip"), Hip());
}

TEST_F(ModelAnimations, ACopiedModelPlaysAndSkinsOnItsOwn) {
    Scene.Animation("walk", Scene.Hip, {1, 0, 0});
    Model->LoadFromDefinition(Scene.Model);
    // Owns the copy independently of the source model, which lets the copy live on after Model is
    // reset below.
    TObjectPtr<TComponent> holder(Create<TComponent>(nullptr));
    auto* copy = dynamic_cast<TVantrelModel*>(Model->Duplicate(holder.get(), false));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetDef(), Model->GetDef()) << "the definition is shared";
    // Had duplication also copied the source's manager beside the one the constructor makes, the
    // copy would count one component more.
    EXPECT_EQ(copy->ComponentCount(), Model->ComponentCount()) << "one manager, made by the constructor";
    ASSERT_NE(copy->GetAnimationManager(), Model->GetAnimationManager());

    TVantrelArmature* armature = copy->GetFirstArmature();
    ASSERT_NE(armature, Model->GetFirstArmature());
    // The shared definition serves as the lookup key in both models, yet each returns its own
    // joint.
    TVantrelJoint* hip = armature->FindJoint(Scene.Hip);
    ASSERT_NE(hip, nullptr) << "the copied joint joined the copied armature";
    EXPECT_NE(hip, Hip());
    EXPECT_EQ(armature->Skeletons(), (std::vector<TVantrelTransform*>{hip}));
    auto* body = dynamic_cast<TVantrelMesh*>(copy->FindControlByDeepSearch("body"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(armature->Meshes(), (std::vector<TVantrelMesh*>{body}));
    ASSERT_NE(body->VertexJoints(), nullptr) << "the copy has skin bindings of its own";
    TVantrelAnimation* walk = copy->GetAnimationManager()->GetAnimation("walk");
    ASSERT_NE(walk, nullptr);
    ASSERT_EQ(walk->Skeleton()->Interpolators().size(), 1u);
    // The track must drive the copied joint; a parent still pointing at the source's joint would
    // move the wrong model and dangle once that model is freed.
    EXPECT_EQ(walk->Skeleton()->Interpolators()[0]->Parent(), hip);

    // The copy plays and skins; the source stays in its bind pose, and the copy outlives it.
    copy->GetAnimationManager()->PlayAnimation(walk);
    walk->Skeleton()->ProcessAnimationRemote(0, 0.5);
    // Moving the joint does not itself rewrite the vertices, so skinning is run before they are
    // read. Vertex 0 goes from 1 to 1 + 0.5 = 1.5.
    armature->AnimateSkin(nullptr);
    const TPoint3D moved = body->MeshData()->VertexBuffer().GetVertex(0);
    EXPECT_NEAR(moved.X, 1.5f, 1e-5f);
    EXPECT_NEAR(Hip()->GetTransformMatrix().m41, 0.0f, 1e-6f);
    auto* sourceBody = dynamic_cast<TVantrelMesh*>(Model->FindControlByDeepSearch("body"));
    EXPECT_NEAR(sourceBody->MeshData()->VertexBuffer().GetVertex(0).X, 1.0f, 1e-6f);
    Model.reset();
    // The second argument is a step added to the first: 0.5 + 0.25 = 0.75 of a move of 1. Vertex 0
    // lands at 1.75 because skinning starts from the bind pose; adding to the previous result
    // would give 1.5 + 0.75 = 2.25.
    walk->Skeleton()->ProcessAnimationRemote(0.5, 0.25);
    armature->AnimateSkin(nullptr);
    EXPECT_NEAR(body->MeshData()->VertexBuffer().GetVertex(0).X, 1.75f, 1e-5f);
}

// A rotation animation that starts from the present value reads a skinned joint's rotation; the
// default path's last step ("Vector") is no property of a joint, so an unskinned one keeps its key.
TEST_F(ModelAnimations, StartingFromTheCurrentValueReadsASkinnedJointsRotation) {
    // Set on the definition before loading, since the joint takes its transform from there.
    Scene.Hip->SetTransform(TMatrix3D::CreateRotationY(0.8f));
    Model->LoadFromDefinition(Scene.Model);
    TVantrelJoint* hip = Hip();
    ASSERT_TRUE(hip->Skinned()) << "loaded from a joint definition";
    const TVector3D rotation = hip->GetRotation();
    // The rotation must differ clearly from the key value {0, 0, 0, 1}, or the skinned and
    // unskinned passes would expect the same result and prove nothing.
    ASSERT_GT(std::abs(rotation.Y), 0.3f);
    for (const bool skinned : {true, false}) {
        hip->SetSkinned(skinned);
        TObjectPtr<TVector3DKeyAnimation> animation(Create<TVector3DKeyAnimation>(nullptr));
        animation->SetStartFromCurrent(true);
        animation->AddElement(hip, true);
        for (const float time : {0.0f, 1.0f}) {
            auto* key = static_cast<TVector3DKey*>(animation->Keys()->Add());
            key->SetKey(time);
            // Key values are stored per target, so they are set and read back with the same joint.
            key->SetValue(hip, {0, 0, 0, 1});
        }
        // No playback happens between this call and the checks, so the first key must already hold
        // the starting value by then.
        animation->ResetCaching();
        EXPECT_EQ(animation->Key(0)->GetValue(hip), (skinned ? rotation : TVector3D{0, 0, 0, 1})) << skinned;
        EXPECT_EQ(animation->Key(1)->GetValue(hip), (TVector3D{0, 0, 0, 1})) << "only the first key";
    }
}

TEST_F(ModelAnimations, ADefinitionThatFailsPartWayLeavesTheModelEmpty) {
    TAnimationDef* walk = Scene.Animation("walk", Scene.Hip, {1, 0, 0});
    // Never added to the scene's model, so loading creates no control for it and the stage's track
    // has no target to find.
    TTransformDef stray(nullptr);
    stray.SetId("stray");
    auto* stage = new TAnimationStageDef(walk);
    stage->SetId("lost");
    stage->SetReference(&stray);
    walk->AddStage(stage);
    auto* track = new TPoint3DInterpolatorDef(stage);
    track->SetId("lost_track");
    track->AddKey(0, {0, 0, 0}, TInterpolationType::Linear);
    track->AddKey(1, {1, 0, 0}, TInterpolationType::Linear);
    stage->AddInterpolator(track);
    try {
        Model->LoadFromDefinition(Scene.Model);
        ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
        // The message names the reference's id, "stray", and not the stage or the track.
        EXPECT_STREQ(e.what(), "position interpolator - target stray not found");
    }
    // The stage belongs to a definition that outlives this function, while stray is a local, so
    // the reference is cleared before it dangles.
    stage->SetReference(nullptr);
    EXPECT_EQ(Model->Def(), nullptr);
    EXPECT_EQ(Model->ChildrenCount(), 0);
    EXPECT_EQ(Model->GetFirstArmature(), nullptr);
    // The rollback empties the manager but keeps it, as Clear does.
    EXPECT_TRUE(Model->GetAnimationManager()->Animations().IsEmpty());
    EXPECT_EQ(Scene.Model.use_count(), 1) << "the model let go of the definition";
}

} // namespace
