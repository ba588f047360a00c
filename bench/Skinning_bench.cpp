// CPU skinning per frame of a model's armature (10k and 100k vertices, four joints each, 64
// joints) beside a flat-array linear-blend loop over the same bind positions, joint indices,
// weights and offset matrices; and building a model component from a definition of 1k nodes,
// 100 joints and 20 animations, and of ten times that.
//
// BakedFrameDraw/10000 draws one frame of an animation baked in advance (positions uploaded) beside
// CpuSkinnedFrameDraw/10000, which steps the same animation, skins the mesh on the CPU and draws it:
// what a baked animation saves per frame. Both finish the GPU's work (glFinish) every frame.
#include "GlesContext.h"
#include "TestViewport.h"

#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/scene/Vantrel.Armature.h"
#include "lib/scene/Vantrel.Joint.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Model.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

// Builds model definitions in code, loads them into model components, and times skinning, drawing
// and loading. TSkinned assembles its definition with FillMesh and AddJoint, loads it, and keeps
// pointers into both the definition and the loaded model. The two skinning benchmarks use it
// directly, while TDrawnSkin puts it under a viewport and so needs StartEngine to have run.
// BM_FlatArraySkin works out its joint indices with the formula TSkinned binds with, so the two
// must change together. BigModel serves only the loading benchmark.
void FillMesh(TMeshDef& AMesh, const std::vector<TPoint3D>& APositions) {
    const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0};
    TVertexBuffer vertices(format, int(APositions.size()));
    for (size_t i = 0; i < APositions.size(); ++i)
        vertices.SetVertex(int(i), APositions[i]);
    AMesh.SetVertexFormat(format);
    AMesh.SetVertices(&vertices);
    // The division drops a remainder: 10,000 vertices give 3,333 triangles and 9,999 indices, so
    // the last vertex belongs to no triangle but is still skinned.
    const int triangles = int(APositions.size() / 3);
    // 32-bit indices are needed because 100,000 vertices go past the 65,535 a 16-bit index can
    // reach.
    TIndexBuffer indices(triangles * 3, TIndexFormat::UInt32);
    for (int i = 0; i < triangles * 3; ++i)
        indices.SetIndex(i, uint32_t(i));
    AMesh.SetIndices(&indices);
}

// Links a joint both ways: the child names its parent and the parent lists the child. With a null
// parent the joint becomes the rig's root instead, so just one call per rig should pass null.
TJointDef* AddJoint(TArmatureDef* ARig, TJointDef* AParent, const std::string& AId, const TMatrix3D& ALocal) {
    auto* joint = new TJointDef(ARig);
    joint->SetId(AId);
    joint->SetTransform(ALocal);
    if (AParent) {
        joint->SetParent(AParent);
        AParent->AddJoint(joint);
    } else {
        ARig->SetRoot(joint);
    }
    return joint;
}

// A model of one mesh of AVertices vertices skinned by AJoints joints (a random tree), each
// vertex bound to four of them; the joints are posed away from their bind pose.
struct TSkinned {
    // Def is declared before Model, so the model is destroyed first. Armature and Mesh point into
    // the loaded model and Joints into the definition; none of them owns anything.
    std::shared_ptr<TModelDef> Def = std::make_shared<TModelDef>(nullptr, nullptr);
    TObjectPtr<TVantrelModel> Model;
    TVantrelArmature* Armature = nullptr;
    TVantrelMesh* Mesh = nullptr;
    std::vector<TJointDef*> Joints;

    // With AAnimated, "walk" moves the root joint away from its pose and back in a second.
    TSkinned(int AVertices, int AJoints, bool AAnimated = false) {
        // The fixed seed gives the same model for the same arguments, so BM_ArmatureSkin and
        // BM_FlatArraySkin work on equal data.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-1, 1);
        // The axis has a fixed z of 2, so it can't come out with zero length whatever the random x
        // and y are.
        auto pose = [&] {
            return TMatrix3D::CreateRotation({unit(random), unit(random), 2}, unit(random)) *
                   TMatrix3D::CreateTranslation({unit(random), unit(random), unit(random)});
        };
        Def->SetId("model");
        auto* body = new TMeshDef(Def.get());
        body->SetId("body");
        std::vector<TPoint3D> positions(static_cast<size_t>(AVertices));
        for (TPoint3D& p : positions)
            p = {unit(random) * 5, unit(random) * 5, unit(random) * 5};
        FillMesh(*body, positions);
        Def->AddMesh(body);
        auto* rig = new TArmatureDef(Def.get());
        rig->SetId("rig");
        Def->AddArmature(rig);
        Joints.push_back(AddJoint(rig, nullptr, "j0", pose()));
        // The parent is drawn from the joints made so far, which rules out cycles and leaves j0 as
        // the only root.
        for (int j = 1; j < AJoints; ++j)
            Joints.push_back(
                AddJoint(rig, Joints[size_t(random()) % Joints.size()], "j" + std::to_string(j), pose()));
        // The controller is built on the mesh and then added to both the model and the rig, which
        // is how the rig comes to skin this mesh.
        auto* controller = new TControllerDef(body);
        controller->SetId("ctrl");
        Def->AddController(controller);
        auto* skin = new TSkinDef(controller);
        controller->SetSkin(skin);
        rig->AddController(controller);
        skin->AddSkeleton(new TJointRefDef(Joints[0], controller, true));
        // Filled in the order of Joints, so one index picks the same joint in both lists.
        std::vector<TJointRefDef*> references;
        for (TJointDef* joint : Joints)
            references.push_back(skin->LinkJoint(joint));
        for (int v = 0; v < AVertices; ++v)
            for (int k = 0; k < 4; ++k) {
                // With 64 joints vertex 10 gets joints 6, 19, 32 and 45. The steps of 13 keep the
                // four distinct at that count, and four weights of 0.25 add up to exactly 1.
                TJointRefDef* reference = references[size_t((v * 7 + k * 13) % AJoints)];
                reference->GetIndices().push_back(v);
                reference->GetWeights().push_back(0.25f);
            }
        if (AAnimated) {
            auto* walk = new TAnimationDef(Def.get());
            walk->SetId("walk");
            Def->AddAnimation(walk);
            auto* stage = new TAnimationStageDef(walk);
            stage->SetId("root");
            stage->SetReference(Joints[0]);
            walk->AddStage(stage);
            auto* track = new TTransformationInterpolatorDef(stage);
            track->SetId("root_track");
            track->SetDuration(1);
            // The middle key multiplies the turn on the right of the rest pose, so with row
            // vectors it applies after it and also swings the root's offset round. The first and
            // last keys are equal, so a repeat starts without a jump.
            const TMatrix3D rest = Joints[0]->GetTransform();
            for (const float key : {0.0f, 0.5f, 1.0f})
                track->AddKey(key, key == 0.5f ? rest * TMatrix3D::CreateRotationZ(0.8f) : rest,
                              TInterpolationType::Linear);
            stage->AddInterpolator(track);
        }
        // The model is loaded only once the definition is complete, with the skin and any
        // animation in it.
        Model.reset(Create<TVantrelModel>(nullptr));
        Model->LoadFromDefinition(Def);
        Armature = Model->GetFirstArmature();
        Mesh = Armature->Meshes()[0];
        // New poses go to the loaded joints and not to Def, so the definition keeps the pose the
        // mesh was bound in.
        for (TJointDef* joint : Joints)
            Armature->FindJoint(joint)->SetLocalTransformMatrix(pose());
    }
};

void BM_ArmatureSkin(benchmark::State& AState) {
    TSkinned skinned(int(AState.range(0)), 64);
    // The joints are not moved between iterations, so each one skins from the same pose.
    for (auto _ : AState) {
        skinned.Armature->AnimateSkin(nullptr);
        benchmark::DoNotOptimize(skinned.Mesh->MeshData()->VertexBuffer().Buffer());
    }
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

// The anchor: per vertex four joint indices and weights in flat arrays, the 64 offset matrices in
// one array, written into a packed position array.
void BM_FlatArraySkin(benchmark::State& AState) {
    TSkinned skinned(int(AState.range(0)), 64);
    const int vertices = int(AState.range(0));
    std::vector<TPoint3D> bind(static_cast<size_t>(vertices));
    std::vector<int32_t> joints(size_t(vertices) * 4);
    std::vector<float> weights(size_t(vertices) * 4, 0.25f);
    for (int v = 0; v < vertices; ++v) {
        // The bind position is taken from the joint data of the vertex, not from the mesh's vertex
        // buffer, where the skinned result is read.
        bind[size_t(v)] = skinned.Mesh->VertexJoints()->GetItem(v).Position;
        for (int k = 0; k < 4; ++k)
            joints[size_t(v) * 4 + size_t(k)] = (v * 7 + k * 13) % 64;
    }
    std::vector<TMatrix3D> offsets(64);
    const TControllerDef* controller = skinned.Mesh->VertexJoints()->GetController();
    std::vector<TPoint3D> out(static_cast<size_t>(vertices));
    for (auto _ : AState) {
        // Stands inside the timed loop so that this side pays for its matrices in each frame too,
        // and ahead of the reads of the offset matrices below. The cost of the 64 lookups does not
        // grow with the vertex count.
        skinned.Armature->PrepareSkinAnimationStep(const_cast<TControllerDef*>(controller));
        for (size_t j = 0; j < 64; ++j)
            offsets[j] = skinned.Armature->FindJoint(skinned.Joints[j])->GetCurrentOffsetMatrix(controller);
        for (int v = 0; v < vertices; ++v) {
            const TPoint3D& p = bind[size_t(v)];
            float x = 0, y = 0, z = 0, sum = 0;
            for (int k = 0; k < 4; ++k) {
                const TMatrix3D& m = offsets[size_t(joints[size_t(v) * 4 + size_t(k)])];
                const float w = weights[size_t(v) * 4 + size_t(k)];
                // A row vector times the matrix, with an implied fourth component of 1, which is
                // why m41 to m43 are added unscaled as the translation.
                x += (p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41) * w;
                y += (p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42) * w;
                z += (p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43) * w;
                sum += w;
            }
            // Whatever weight is missing from 1 keeps the vertex at its bind position: a sum of
            // 0.75 would leave a quarter of p. Here the sum is 1, so the term is zero, but its
            // cost stays in the loop.
            out[size_t(v)] = {p.X * (1 - sum) + x, p.Y * (1 - sum) + y, p.Z * (1 - sum) + z};
        }
        benchmark::DoNotOptimize(out.data());
    }
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

BENCHMARK(BM_ArmatureSkin)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatArraySkin)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Only the drawing benchmarks need this, and it must run before a TDrawnSkin is built, because its
// first member is the GL target.
void StartEngine() {
    Gl::EnsureCurrentContext();
    Vantrel::InitializeUnits();
    VantrelTest::RegisterTestGlesContext();
    Gl::CurrentState().Reset();
}

// An animated skinned model drawn on a small target, its animation playing; with ABaked the
// animation's frames are made in advance (positions, uploaded).
struct TDrawnSkin {
    VantrelTest::TTestGlesTarget Target{64, 64, false};
    TSkinned Skinned;
    TObjectPtr<TComponent> Root = CreateOwned<TComponent>(nullptr);
    TVantrelAnimation* Walk = nullptr;

    TDrawnSkin(int AVertices, bool ABaked) : Skinned(AVertices, 64, true) {
        auto* viewport = Create<VantrelTest::TTestViewport>(Root.get());
        viewport->Context = Target.Context.get();
        Target.Context->BindDefaultBuffer();
        Target.Context->SetContextSize(0, 0, 64, 64);
        // Bind positions lie within 5 of the origin on each axis, so a scale of 0.1 brings them
        // within 0.5 in x and y and leaves room for the pose to move them.
        Target.Context->SetProjectionMatrix(TMatrix3D::CreateScaling({0.1f, 0.1f, 0.01f}));
        auto* colour = Create<TVantrelDefaultMaterialSource>(Root.get());
        // FillMesh writes positions only, so lighting would have no set normals to work with.
        colour->SetUseLighting(false);
        // The viewport is the model's parent but not its owner: the model stays in the hands of
        // Skinned.
        Skinned.Model->SetParent(viewport);
        Skinned.Mesh->SetMaterialSource(colour);
        // Baking comes before PlayAnimation, so the frames exist by the time playback starts.
        if (ABaked)
            Skinned.Def->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, Skinned.Model.get());
        Walk = Skinned.Model->GetAnimationManager()->PlayAnimation("walk");
    }
    // The model goes before Root, which owns the viewport it hangs under. The context's buffer is
    // unbound and the shader manager shut down only after both, while Target is still alive.
    ~TDrawnSkin() {
        Skinned.Model.reset();
        Root.reset();
        Target.Context->UnbindDefaultBuffer();
        TShaderManager::UnInitialize();
    }
};

void BM_BakedFrameDraw(benchmark::State& AState) {
    StartEngine();
    TDrawnSkin drawn(int(AState.range(0)), true);
    // Must be above zero, as it divides the frame number below; that rests on the animation having
    // been baked.
    const int frames = drawn.Walk->FrameCount();
    int frame = 0;
    for (auto _ : AState) {
        drawn.Walk->SetFixedCacheFrame(frame);
        // Steps through the baked frames and starts over: with 60 frames, 59 is followed by 0. No
        // skinning call is made in this loop.
        frame = (frame + 1) % frames;
        drawn.Skinned.Mesh->RenderInternal();
        glFinish();
    }
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

void BM_CpuSkinnedFrameDraw(benchmark::State& AState) {
    StartEngine();
    TDrawnSkin drawn(int(AState.range(0)), false);
    for (auto _ : AState) {
        // The order matters: the animation moves the joints, AnimateSkin carries them over to the
        // vertices, and only then is the mesh drawn. Swapped, the draw would show an earlier step.
        drawn.Walk->Skeleton()->ProcessAnimationRemote(0, 1.0 / 60);
        drawn.Skinned.Armature->AnimateSkin(nullptr);
        drawn.Skinned.Mesh->RenderInternal();
        glFinish();
    }
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

BENCHMARK(BM_BakedFrameDraw)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpuSkinnedFrameDraw)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A definition of ANodes mesh nodes (in chains of ten under the root), AJoints joints skinning
// the first mesh, and AAnimations empty animations.
std::shared_ptr<TModelDef> BigModel(int ANodes, int AJoints, int AAnimations) {
    auto def = std::make_shared<TModelDef>(nullptr, nullptr);
    def->SetId("big");
    TMeshDef* first = nullptr;
    TMeshDef* parent = nullptr;
    // A multiple of ten starts a new chain directly under the model and the other nodes hang under
    // the one before: node 10 is at the top, node 19 nine levels below it. 1,000 nodes make 100
    // chains.
    for (int i = 0; i < ANodes; ++i) {
        auto* mesh = new TMeshDef(def.get());
        mesh->SetId("node" + std::to_string(i));
        FillMesh(*mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        if (i % 10 == 0 || !parent)
            def->AddMesh(mesh);
        else
            parent->AddMesh(mesh);
        parent = mesh;
        if (!first)
            first = mesh;
    }
    auto* rig = new TArmatureDef(def.get());
    rig->SetId("rig");
    def->AddArmature(rig);
    std::vector<TJointDef*> joints{AddJoint(rig, nullptr, "joint0", TMatrix3D::Identity)};
    // Joint j hangs under joint (j - 1) / 2, a binary tree: 1 and 2 under 0, 3 and 4 under 1.
    // Unlike the random tree in TSkinned, its depth grows only with the logarithm of the count.
    for (int j = 1; j < AJoints; ++j)
        joints.push_back(AddJoint(rig, joints[size_t(j - 1) / 2], "joint" + std::to_string(j),
                                  TMatrix3D::CreateTranslation({0, 1, 0})));
    // Skins the first mesh, so at least one node is needed; with none, first would still be null.
    auto* controller = new TControllerDef(first);
    controller->SetId("ctrl");
    def->AddController(controller);
    auto* skin = new TSkinDef(controller);
    controller->SetSkin(skin);
    rig->AddController(controller);
    skin->AddSkeleton(new TJointRefDef(joints[0], controller, true));
    // Four joints on each of the first mesh's three vertices.
    for (size_t j = 0; j < joints.size(); ++j) {
        // Each joint is linked, but only the first twelve carry weight: vertex 0 gets joints 0, 3,
        // 6 and 9 at 0.25 each, which adds up to 1. With fewer than twelve joints the sums would
        // fall short.
        TJointRefDef* reference = skin->LinkJoint(joints[j]);
        if (j < 12) {
            reference->GetIndices() = {int32_t(j % 3)};
            reference->GetWeights() = {0.25f};
        }
    }
    for (int a = 0; a < AAnimations; ++a)
        def->AddEmptyAnimation("anim" + std::to_string(a));
    return def;
}

void BM_LoadFromDefinition(benchmark::State& AState) {
    // The definition is built once, outside the timed loop, and shared by all the loads.
    const auto def = BigModel(int(AState.range(0)), int(AState.range(1)), int(AState.range(2)));
    for (auto _ : AState) {
        TObjectPtr<TVantrelModel> model(Create<TVantrelModel>(nullptr));
        model->LoadFromDefinition(def);
        benchmark::DoNotOptimize(model->ComponentCount());
        // Tearing the tree down is the component framework's cost, not the load's.
        AState.PauseTiming();
        // Reset by hand while the clock is stopped; left to the end of the scope, the teardown
        // would run after ResumeTiming and be counted.
        model.reset();
        AState.ResumeTiming();
    }
    // Items are mesh nodes only; joints and animations add to the time but not to the count.
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

// The arguments are nodes, joints and animations. All three grow tenfold together, so a similar
// item rate in both rows means the load time grows in step with the model's size.
BENCHMARK(BM_LoadFromDefinition)
    ->Args({1000, 100, 20})
    ->Args({10000, 1000, 200})
    ->Unit(benchmark::kMillisecond);

} // namespace
