// Joints and armatures built from skinned model definitions: the joint tree, skin bindings,
// inverse bind matrices and CPU skinning, with the messages of bad skins.
#include "SkinnedScene.h"
#include "TestGeometry.h"

#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::ExpectMatrixNear;
using VantrelTest::ExpectPointNear;
using VantrelTest::TSkinnedScene;

// A model whose current animation the test sets.
class TPlayingModel : public TVantrelModel {
    PLATFORM_CLASS(TPlayingModel, TVantrelModel)
public:
    explicit TPlayingModel(TComponent* AOwner) : TVantrelModel(AOwner) {}
    bool HasCurrent = false;
    TVantrelSkinAnimationState State;
    bool GetCurrentSkinAnimation(TVantrelSkinAnimationState& AState) const override {
        AState = State;
        return HasCurrent;
    }
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TPlayingModel, "ArmatureTest") {}

namespace {

struct TLoaded {
    TObjectPtr<TPlayingModel> Model;
    TVantrelArmature* Armature = nullptr;
    TVantrelMesh* Body = nullptr;

    explicit TLoaded(TSkinnedScene& AScene) : Model(CreateOwned<TPlayingModel>(nullptr)) {
        Model->LoadFromDefinition(AScene.Model);
        Armature = Model->GetFirstArmature();
        Body = dynamic_cast<TVantrelMesh*>(Model->FindControlByDeepSearch("body"));
    }
    TVantrelJoint* Joint(const TJointDef* ADef) const { return Armature->FindJoint(ADef); }
    TPoint3D Vertex(int AIndex) const { return Body->MeshData()->VertexBuffer().GetVertex(AIndex); }
};

// Bind positions: (1, 0, 0), (0, 2, 0), (0, 0, 3). The hip stands at (0, 1, 0), its child "knee" at
// (0, -1, 0) below it.
struct TSkinCase {
    const char* Name;
    std::function<void(TSkinnedScene&, TJointDef* AKnee)> Weights;
    std::function<void(TLoaded&, TJointDef* AKnee)> Play;
    std::vector<TPoint3D> Expected;
};

TEST(Armature, SkinsEachVertexByItsWeightedJointsAndKeepsTheRestOfItsBindPosition) {
    const TMatrix3D up = TMatrix3D::CreateTranslation({0, 1, 0});
    const TMatrix3D moveHip = TMatrix3D::CreateTranslation({0, 11, 0});
    const std::vector<TSkinCase> cases{
        {"joints in their bind pose leave every vertex where it was",
         [](TSkinnedScene& S, TJointDef* AKnee) {
             S.Link(S.Hip, {0, 1}, {0.5f, 1});
             S.Link(AKnee, {0}, {0.3f});
         },
         [](TLoaded&, TJointDef*) {},
         {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}},
        {"weights 0.5 and 0.3 keep 0.2 of the bind position; a vertex without joints stays",
         [](TSkinnedScene& S, TJointDef* AKnee) {
             S.Link(S.Hip, {0, 1}, {0.5f, 1});
             S.Link(AKnee, {0}, {0.3f});
         },
         [&](TLoaded& L, TJointDef*) {
             L.Joint(L.Model->ModelDef()->GetArmatureDefList()->Items(0)->GetRoot())
                 ->SetLocalTransformMatrix(moveHip);
         },
         {{1, 8, 0}, {0, 12, 0}, {0, 0, 3}}},
        {"a child joint carries its parent's move and adds its own",
         [](TSkinnedScene& S, TJointDef* AKnee) { S.Link(AKnee, {2}, {1}); },
         [&](TLoaded& L, TJointDef* AKnee) {
             L.Joint(AKnee)->SetLocalTransformMatrix(TMatrix3D::CreateTranslation({2, -1, 0}));
             L.Joint(L.Model->ModelDef()->GetArmatureDefList()->Items(0)->GetRoot())
                 ->SetLocalTransformMatrix(moveHip);
         },
         {{1, 0, 0}, {0, 2, 0}, {2, 10, 3}}},
        {"a playing animation's transform moves every skinned vertex",
         [](TSkinnedScene& S, TJointDef*) {
             S.Link(S.Hip, {0, 1, 2}, {1, 1, 1});
         },
         [&](TLoaded& L, TJointDef*) {
             L.Model->HasCurrent = true;
             L.Model->State.Running = true;
             L.Model->State.UseTransform = true;
             L.Model->State.TransformMatrix = up;
         },
         {{1, 1, 0}, {0, 3, 0}, {0, 1, 3}}},
        {"a stopped animation that cannot be baked skins nothing",
         [](TSkinnedScene& S, TJointDef*) {
             S.Link(S.Hip, {0, 1, 2}, {1, 1, 1});
         },
         [&](TLoaded& L, TJointDef*) {
             L.Model->HasCurrent = true;
             L.Model->State.UseTransform = true;
             L.Model->State.TransformMatrix = up;
         },
         {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}},
    };
    for (const TSkinCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSkinnedScene scene({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}, up);
        TJointDef* knee = scene.Joint(scene.Hip, "knee", TMatrix3D::CreateTranslation({0, -1, 0}));
        c.Weights(scene, knee);
        TLoaded loaded(scene);
        ASSERT_NE(loaded.Armature, nullptr);
        ASSERT_NE(loaded.Body, nullptr);
        c.Play(loaded, knee);
        loaded.Armature->AnimateSkin(nullptr);
        for (size_t i = 0; i < c.Expected.size(); ++i)
            ExpectPointNear(loaded.Vertex(int(i)), c.Expected[i]);
    }
}

TEST(Armature, BakingPositionsWritesThemPackedIntoTheGivenBufferAndLeavesTheMeshAlone) {
    TSkinnedScene scene({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
    scene.Link(scene.Hip, {0, 1, 2}, {1, 1, 1});
    TAnimationDef* walk = scene.Model->AddEmptyAnimation("walk");
    walk->SetCachingFlags({TAnimationCachingFlag::VertexPosition});
    TLoaded loaded(scene);
    loaded.Model->HasCurrent = true;
    loaded.Model->State.Def = walk;
    loaded.Joint(scene.Hip)->SetLocalTransformMatrix(TMatrix3D::CreateTranslation({5, 0, 0}));

    TMeshVertexBuffers buffers;
    buffers.Add(scene.Body, std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, 3));
    loaded.Armature->AnimateSkin(&buffers);
    const TVertexBuffer& packed = *buffers[scene.Body];
    const std::vector<TPoint3D> expected{{6, 0, 0}, {5, 2, 0}, {5, 0, 3}};
    for (int i = 0; i < 3; ++i) {
        TPoint3D written;
        std::memcpy(&written, packed.Buffer() + 12 * i, 12);
        ExpectPointNear(written, expected[size_t(i)]);
        ExpectPointNear(loaded.Vertex(i), scene.Body->GetVertexSource()->GetVertex(i));
    }
}

// The skinning loop reads a packed copy of the bindings; a binding changed after a frame (through
// the list's pointer or SetItem) is what the next frame skins.
TEST(Armature, BindingsChangedBetweenFramesAreSkinnedAsChanged) {
    TSkinnedScene scene({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
    scene.Link(scene.Hip, {0, 1, 2}, {1, 1, 1});
    TLoaded loaded(scene);
    loaded.Joint(scene.Hip)->SetLocalTransformMatrix(TMatrix3D::CreateTranslation({5, 0, 0}));
    loaded.Armature->AnimateSkin(nullptr);
    ExpectPointNear(loaded.Vertex(0), {6, 0, 0});

    TVertexJointsList& bindings = *loaded.Body->VertexJoints();
    bindings.GetItemPtr(0)->WeightsArray[0] = 0.5f;
    TVertexJoints moved = bindings.GetItem(1);
    moved.Position = {0, 4, 0};
    bindings.SetItem(1, moved);
    loaded.Armature->AnimateSkin(nullptr);
    ExpectPointNear(loaded.Vertex(0), {3.5f, 0, 0});
    ExpectPointNear(loaded.Vertex(1), {5, 4, 0});
    ExpectPointNear(loaded.Vertex(2), {5, 0, 3});
}

// The same skin worked out from the definitions alone: each joint's offset is the inverse of its
// global bind pose times its present global pose.
TEST(Armature, RandomSkinOfSixtyFourJointsEqualsAPlainSkinningLoop) {
    std::mt19937 random(42);
    std::uniform_real_distribution<float> unit(-1, 1);
    auto randomPose = [&] {
        return TMatrix3D::CreateRotation({unit(random), unit(random), unit(random) + 2}, unit(random)) *
               TMatrix3D::CreateTranslation({unit(random), unit(random), unit(random)});
    };
    std::vector<TPoint3D> positions(1000);
    for (TPoint3D& p : positions)
        p = {unit(random) * 5, unit(random) * 5, unit(random) * 5};
    TSkinnedScene scene(positions, randomPose());
    std::vector<TJointDef*> joints{scene.Hip};
    for (int i = 1; i < 64; ++i)
        joints.push_back(
            scene.Joint(joints[std::uniform_int_distribution<size_t>(0, joints.size() - 1)(random)],
                        "j" + std::to_string(i), randomPose()));
    std::vector<std::vector<int32_t>> indices(64);
    std::vector<std::vector<float>> weights(64);
    for (int v = 0; v < 1000; ++v) {
        const int count = v % 5; // some vertices have no joint at all
        for (int k = 0; k < count; ++k) {
            const size_t joint = std::uniform_int_distribution<size_t>(0, 63)(random);
            indices[joint].push_back(v);
            weights[joint].push_back(0.2f + 0.1f * unit(random));
        }
    }
    for (size_t j = 0; j < 64; ++j)
        scene.Link(joints[j], indices[j], weights[j]);
    TLoaded loaded(scene);

    std::vector<TMatrix3D> poses(64);
    for (size_t j = 0; j < 64; ++j) {
        poses[j] = randomPose();
        loaded.Joint(joints[j])->SetLocalTransformMatrix(poses[j]);
    }
    loaded.Armature->AnimateSkin(nullptr);

    auto global = [&](const TJointDef* AJoint, bool APosed) {
        TMatrix3D m = TMatrix3D::Identity;
        for (const TJointDef* j = AJoint; j; j = j->GetParent()) {
            const size_t index = size_t(std::find(joints.begin(), joints.end(), j) - joints.begin());
            m = m * (APosed ? poses[index] : j->GetTransform());
        }
        return m;
    };
    std::vector<TMatrix3D> offsets(64);
    for (size_t j = 0; j < 64; ++j)
        offsets[j] = global(joints[j], false).Inverse() * global(joints[j], true);
    std::vector<TPoint3D> sum(1000);
    std::vector<float> weightSum(1000);
    for (size_t j = 0; j < 64; ++j)
        for (size_t k = 0; k < indices[j].size(); ++k) {
            const int v = indices[j][k];
            // A joint named twice for a vertex counts once, with its first weight.
            bool seen = false;
            for (size_t e = 0; e < k; ++e)
                seen = seen || indices[j][e] == v;
            if (seen)
                continue;
            sum[size_t(v)] = sum[size_t(v)] + (positions[size_t(v)] * offsets[j]) * weights[j][k];
            weightSum[size_t(v)] += weights[j][k];
        }
    for (size_t v = 0; v < 1000; ++v) {
        SCOPED_TRACE(v);
        ExpectPointNear(loaded.Vertex(int(v)), positions[v] * (1 - weightSum[v]) + sum[v], 1e-4f);
    }
}

TEST(Armature, InverseBindMatricesComeFromTheFileOnlyWithAnIdentityBindShape) {
    const TMatrix3D hip = TMatrix3D::CreateTranslation({0, 1, 0});
    const TMatrix3D knee = TMatrix3D::CreateTranslation({0, 0, -2});
    const TMatrix3D fromFile = TMatrix3D::CreateTranslation({3, 0, 0});
    struct TCase {
        const char* Name;
        bool GiveMatrix;
        bool IdentityBindShape;
        TMatrix3D HipInverse;
        TMatrix3D KneeInverse;
    };
    const std::vector<TCase> cases{
        {"accumulated bind poses", false, true, hip.Inverse(), (knee * hip).Inverse()},
        {"the file's matrix, and the children continue from its inverse", true, true, fromFile,
         (knee * fromFile.Inverse()).Inverse()},
        {"a bind shape other than the identity ignores the file's matrix", true, false, hip.Inverse(),
         (knee * hip).Inverse()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSkinnedScene scene({{0, 0, 0}}, hip);
        TJointDef* kneeDef = scene.Joint(scene.Hip, "knee", knee);
        TJointRefDef* reference = scene.Link(scene.Hip, {0}, {1});
        if (c.GiveMatrix)
            reference->SetInvBindMatrix(fromFile);
        if (!c.IdentityBindShape)
            scene.Skin->SetBindShapeMatrix(TMatrix3D::CreateScaling({2, 2, 2}));
        TLoaded loaded(scene);
        ExpectMatrixNear(loaded.Joint(scene.Hip)->GetInverseBindTransform(scene.Ctrl), c.HipInverse, 1e-4f);
        ExpectMatrixNear(loaded.Joint(kneeDef)->GetInverseBindTransform(scene.Ctrl), c.KneeInverse, 1e-4f);
        ExpectMatrixNear(loaded.Joint(kneeDef)->GetLocalBindTransform(scene.Ctrl), knee, 1e-4f);
    }
}

TEST(Armature, JointTreeFollowsTheDefinitionsAndSharedRootsAreMadeOnce) {
    TSkinnedScene scene({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    TJointDef* knee = scene.Joint(scene.Hip, "knee", TMatrix3D::Identity);
    TJointDef* foot = scene.Joint(knee, "foot", TMatrix3D::Identity);
    auto* legs = new TMeshDef(scene.Model.get());
    legs->SetId("legs");
    MeshDefHelpers::Fill(*legs, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    scene.Model->AddMesh(legs);
    TControllerDef* second = scene.AddController(legs, "ctrl2");
    scene.Link(foot, {0}, {1}, second);
    TLoaded loaded(scene);

    ASSERT_EQ(loaded.Armature->Skeletons().size(), 1u) << "both skins name the hip as root";
    EXPECT_EQ(loaded.Armature->JointMap().Count(), 3);
    TVantrelJoint* hip = loaded.Joint(scene.Hip);
    EXPECT_TRUE(hip->IsSkeletonRoot());
    EXPECT_EQ(hip->FindJoint(foot), loaded.Joint(foot));
    EXPECT_EQ(loaded.Joint(foot)->Parent(), loaded.Joint(knee));
    EXPECT_EQ(loaded.Joint(foot)->GetArmature(), loaded.Armature);
    EXPECT_TRUE(loaded.Joint(foot)->Skinned());
    EXPECT_FALSE(loaded.Joint(foot)->IsSkeletonRoot());
    ASSERT_EQ(loaded.Armature->Meshes().size(), 2u);
    EXPECT_EQ(loaded.Armature->Meshes()[1]->GetMeshDef(), legs);
    const TVertexJoints binding = loaded.Armature->Meshes()[1]->VertexJoints()->GetItem(0);
    ASSERT_EQ(binding.JointsCount, 1);
    EXPECT_EQ(binding.JointsArray[0], foot);

    loaded.Model->SetShowJoints(true);
    loaded.Model->SetJointsColor(0xFF00FF00);
    EXPECT_TRUE(loaded.Joint(foot)->ShowJoint());
    EXPECT_EQ(loaded.Joint(foot)->JointRenderColor(), 0xFF00FF00u);
    EXPECT_TRUE(loaded.Model->GetShowJoints());
}

TEST(Armature, ArmatureWithoutControllerOrRootIsLoggedAndHasNoJoints) {
    TSkinnedScene scene({{0, 0, 0}});
    auto* bare = new TArmatureDef(scene.Model.get());
    bare->SetId("bare");
    scene.Model->AddArmature(bare);
    TLogCapture log;
    TLoaded loaded(scene);
    EXPECT_TRUE(log.Contains("armature definition `bare` without controller or root joint"));
    int armatures = 0;
    for (int i = 0; i < loaded.Model->ComponentCount(); ++i) {
        auto* armature = dynamic_cast<TVantrelArmature*>(loaded.Model->Components(i));
        if (armature && ++armatures == 2) {
            EXPECT_TRUE(armature->Skeletons().empty());
            EXPECT_EQ(armature->JointMap().Count(), 0);
        }
    }
    EXPECT_EQ(armatures, 2);
}

// Each case builds the scene, spoils it, and expects loading (or skinning) to fail with the message.
TEST(Armature, BadSkinsFailWithTheirMessages) {
    struct TCase {
        const char* Name;
        std::function<void(TSkinnedScene&)> Spoil;
        std::string Message;
        bool OnSkinning = false;
    };
    const std::vector<TCase> cases{
        {"a seventeenth controller",
         [](TSkinnedScene& S) {
             for (int i = 1; i <= 16; ++i)
                 S.AddController(S.Body, "more" + std::to_string(i));
         },
         "invalid controller index to set LocalBindTransform in HAnim joint - max. 16 controllers allowed"},
        {"a controller without target", [](TSkinnedScene& S) { S.Ctrl->SetTarget(nullptr); },
         "failed to link target to armature - control `` not found"},
        {"a vertex index past the mesh",
         [](TSkinnedScene& S) {
             S.Link(S.Hip, {0, 7}, {1, 1});
         },
         "invalid index on TVertexJointsList (1 / 1"},
        {"a negative vertex index", [](TSkinnedScene& S) { S.Link(S.Hip, {-1}, {1}); },
         "invalid index on TVertexJointsList (0 / 1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSkinnedScene scene({{0, 0, 0}});
        c.Spoil(scene);
        TLogCapture log;
        try {
            TLoaded loaded(scene);
            FAIL() << "loaded";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
}

TEST(Armature, ControllerIndexOutsideTheTablesIsRefusedByEveryWriter) {
    TSkinnedScene scene({{0, 0, 0}});
    TLoaded loaded(scene);
    TControllerDef outside(nullptr);
    outside.SetIndex(16);
    TVantrelJoint* hip = loaded.Joint(scene.Hip);
    const std::vector<std::pair<std::function<void()>, std::string>> writers{
        {[&] { hip->SetLocalBindTransformMatrix(&outside, TMatrix3D::Identity); }, "LocalBindTransform"},
        {[&] { hip->CalculateInverseBindTransformMatrix(&outside, TMatrix3D::Identity); },
         "InverseBindTransform"},
        {[&] { hip->PrepareSkinAnimationStep(&outside); }, "CurrentOffsetMatrix"},
    };
    for (const auto& [write, table] : writers)
        try {
            write();
            ADD_FAILURE() << table;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), "invalid controller index to set " + table +
                                                 " in HAnim joint - max. 16 controllers allowed");
        }
    ExpectMatrixNear(hip->GetCurrentOffsetMatrix(&outside), TMatrix3D::Identity, 1e-4f);
}

TEST(Armature, MissingTargetWritesTheModelTreeToTheLog) {
    TSkinnedScene scene({{0, 0, 0}});
    auto* elsewhere = new TSegmentDef(nullptr);
    elsewhere->SetId("elsewhere");
    scene.Ctrl->SetTarget(elsewhere);
    TLogCapture log;
    try {
        TLoaded loaded(scene);
        ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "failed to link target to armature - control `elsewhere` not found");
    }
    EXPECT_TRUE(log.Contains("body (TVantrelMesh)")) << "the component tree is written before the error";
    delete elsewhere;
}

TEST(Armature, SkinningWritesOnlyWithinTheTargetAndLogsTheMismatchOnce) {
    TSkinnedScene scene({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    scene.Link(scene.Hip, {0, 1, 2}, {1, 1, 1});
    TLoaded loaded(scene);
    loaded.Joint(scene.Hip)->SetLocalTransformMatrix(TMatrix3D::CreateTranslation({0, 0, 9}));
    TMeshVertexBuffers buffers;
    // One vertex short, with a neighbour that must keep its bytes.
    auto shorter =
        std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 2);
    shorter->SetNormal(1, {7, 7, 7});
    buffers.Add(scene.Body, std::move(shorter));
    TLogCapture log;
    loaded.Armature->AnimateSkin(&buffers);
    loaded.Armature->AnimateSkin(&buffers);
    const TVertexBuffer& written = *buffers[scene.Body];
    ExpectPointNear(written.GetVertex(0), {1, 0, 9});
    ExpectPointNear(written.GetVertex(1), {0, 1, 9});
    ExpectPointNear(written.GetNormal(1), {7, 7, 7});
    int lines = 0;
    for (const std::string& line : log.Lines())
        lines += line.find("3 skin bindings but 2 vertices") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

TEST(Armature, BindingToAJointTheArmatureLacksFailsTheSkinning) {
    TSkinnedScene scene({{0, 0, 0}});
    TLoaded loaded(scene);
    TJointDef stranger(nullptr);
    loaded.Body->VertexJoints()->GetItemPtr(0)->Add(&stranger, 1);
    EXPECT_THROW(loaded.Armature->AnimateSkin(nullptr), EKeyNotFound);
}

} // namespace
