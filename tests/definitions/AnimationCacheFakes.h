// Stand-ins for the scene's side of the animation frame cache: a model component with a mesh tree,
// one animation whose key animations only count time, and an armature whose "skinning" moves every
// vertex by the time played along X (base position + (t, 0, 0)).
#pragma once

#include "lib/definitions/Vantrel.DefTypes.Cache.h"
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/scene/Vantrel.Model.h"
#include "platform/scene3d/Platform.MeshData.h"

#include "MeshDefHelpers.h"

#include <memory>
#include <string>
#include <vector>

namespace CacheFakes {

using namespace Platform;
using namespace Vantrel;

class TFakeMesh : public IVantrelMesh {
public:
    // The mesh data is a copy of the definition's buffers; a definition without vertices gives none.
    explicit TFakeMesh(TMeshDef* ADef) : FDef(ADef) {
        if (ADef->GetVertexSource() && ADef->GetVertexSource()->Length() > 0) {
            FData = std::make_unique<TMeshData>(ADef->GetVertexFormat());
            FData->VertexBuffer().Assign(*ADef->GetVertexSource());
            FData->IndexBuffer().Assign(*ADef->GetIndexSource());
        }
    }
    TMeshDef* GetMeshDef() const override { return FDef; }
    TMeshData* GetMeshData() override { return FData.get(); }
    int GetMeshCount() const override { return static_cast<int>(FChildren.size()); }
    IVantrelMesh* GetMesh(int AIndex) const override { return FChildren.at(size_t(AIndex)).get(); }

    TFakeMesh* Add(TMeshDef* ADef) {
        FChildren.push_back(std::make_unique<TFakeMesh>(ADef));
        return FChildren.back().get();
    }
    void ForEach(const std::function<void(TFakeMesh&)>& AVisit) {
        AVisit(*this);
        for (auto& child : FChildren)
            child->ForEach(AVisit);
    }

private:
    TMeshDef* FDef;
    std::unique_ptr<TMeshData> FData;
    std::vector<std::unique_ptr<TFakeMesh>> FChildren;
};

// What happened, in order, across the fakes and the caching events.
struct TJournal {
    std::vector<std::string> Lines;
    void Add(std::string ALine) { Lines.push_back(std::move(ALine)); }
};

class TFakeKey : public IVantrelKeyAnimation {
public:
    double Time = -1;
    int Resets = 0;
    void ResetCaching() override {
        Time = 0;
        ++Resets;
    }
};

class TFakeSkeleton : public IVantrelSkeletonAnimation {
public:
    TFakeKey Key;
    std::vector<double> Deltas;
    int GetInterpolatorCount() const override { return 1; }
    IVantrelKeyAnimation* GetInterpolator(int) const override { return const_cast<TFakeKey*>(&Key); }
    void ProcessAnimationRemote(double, double ADeltaTime) override {
        Deltas.push_back(ADeltaTime);
        Key.Time += ADeltaTime;
    }
};

class TFakeAnimation : public IVantrelAnimation {
public:
    explicit TFakeAnimation(TJournal& AJournal) : FJournal(AJournal) {}
    TFakeSkeleton Skeleton;
    void Start() override { FJournal.Add("start"); }
    void Stop() override { FJournal.Add("stop"); }
    IVantrelSkeletonAnimation* GetSkeleton() const override { return const_cast<TFakeSkeleton*>(&Skeleton); }

private:
    TJournal& FJournal;
};

class TFakeArmature : public IVantrelArmature {
public:
    TFakeArmature(std::unique_ptr<TFakeMesh>& ARoot, TFakeSkeleton& ASkeleton)
        : FRoot(ARoot), FSkeleton(ASkeleton) {}
    // Skinning calls so far; the call of this number (from 0) throws.
    int Calls = 0;
    int ThrowAt = -1;

    void AnimateSkin(TMeshVertexBuffers* ABuffers) override {
        if (Calls++ == ThrowAt)
            throw Exception("skinning failed");
        const float t = static_cast<float>(FSkeleton.Key.Time);
        FRoot->ForEach([&](TFakeMesh& AMesh) {
            TMeshData* data = AMesh.GetMeshData();
            if (!data)
                return;
            const std::unique_ptr<TVertexBuffer>* working =
                ABuffers ? ABuffers->Find(AMesh.GetMeshDef()) : nullptr;
            TVertexBuffer& target = working ? **working : data->VertexBuffer();
            const TVertexBuffer& base = *AMesh.GetMeshDef()->GetVertexSource();
            for (int i = 0; i < base.Length(); ++i)
                target.SetVertex(i, base.GetVertex(i) + TPoint3D{t, 0, 0});
        });
    }

private:
    std::unique_ptr<TFakeMesh>& FRoot;
    TFakeSkeleton& FSkeleton;
};

// A model component whose animation manager holds one animation, registered under an id. Its
// mesh tree is the definition's root and direct children, made when it is given a definition.
class TFakeCacheModel : public TVantrelModel {
public:
    TFakeCacheModel(TModelDef* ADef, std::string AAnimationId, TJournal& AJournal)
        : TVantrelModel(nullptr), Animation(AJournal), Armature(Root, Animation.Skeleton),
          FAnimationId(std::move(AAnimationId)) {
        if (ADef)
            Build(ADef);
    }

    std::unique_ptr<TFakeMesh> Root;
    TFakeAnimation Animation;
    TFakeArmature Armature;

    void LoadFromDefinition(std::shared_ptr<TModelDef> ADef) override {
        if (ADef && !Root)
            Build(ADef.get());
        TVantrelModel::LoadFromDefinition(std::move(ADef));
    }
    IVantrelMesh* GetRootMesh() override { return Root.get(); }
    IVantrelAnimation* GetAnimation(const TAnimationDef* ADef) override {
        return ADef && ADef->GetId() == FAnimationId ? &Animation : nullptr;
    }
    std::vector<IVantrelArmature*> GetArmatures() override { return {&Armature}; }

private:
    void Build(TModelDef* ADef) {
        Root = std::make_unique<TFakeMesh>(ADef);
        ADef->Traverse(false, [this](TTransformDef*, int, TTransformDef* AChild) {
            if (auto* mesh = dynamic_cast<TMeshDef*>(AChild))
                Root->Add(mesh);
            return true;
        });
    }

    std::string FAnimationId;
};

// A model "m" whose root has no mesh data and two meshes "a" (3 vertices) and "b" (4 vertices),
// each with position, normal and one texture coordinate, and an animation "walk" of ADuration
// seconds.
struct TCacheScene {
    std::unique_ptr<TModelDef> Model = std::make_unique<TModelDef>(nullptr, nullptr);
    TMeshDef* A = nullptr;
    TMeshDef* B = nullptr;
    TAnimationDef* Walk = nullptr;

    explicit TCacheScene(float ADuration = 2.0f) {
        const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0};
        Model->SetId("m");
        A = new TMeshDef(Model.get());
        A->SetId("a");
        MeshDefHelpers::Fill(*A, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {{0, 0}, {1, 0}, {0, 1}},
                             format);
        Model->AddMesh(A);
        B = new TMeshDef(Model.get());
        B->SetId("b");
        MeshDefHelpers::Fill(*B, {{5, 5, 5}, {6, 5, 5}, {6, 6, 5}, {5, 6, 5}}, {0, 1, 2, 0, 2, 3}, {},
                             format);
        Model->AddMesh(B);
        Walk = Model->AddEmptyAnimation("walk");
        auto* stage = new TAnimationStageDef(Walk);
        stage->SetId("s");
        Walk->AddStage(stage);
        auto* track = new TPoint3DInterpolatorDef(stage);
        track->SetPath("Position.Point");
        track->SetDuration(ADuration);
        stage->AddInterpolator(track);
    }
};

} // namespace CacheFakes
