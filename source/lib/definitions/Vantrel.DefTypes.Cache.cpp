#include "lib/definitions/Vantrel.DefTypes.Cache.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "platform/objects/Platform.Animation.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <cstring>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TAnimationCaching, "Vantrel.DefTypes.Cache") {}

namespace {

// A buffer of the mesh's positions alone, packed.
std::unique_ptr<TVertexBuffer> PositionsOf(const TVertexBuffer& AVertices) {
    auto positions =
        std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, AVertices.Length());
    for (int i = 0; i < AVertices.Length(); ++i)
        positions->SetVertex(i, AVertices.GetVertex(i));
    return positions;
}

bool AnyFrameStored(const TAnimationDef& AAnimDef) {
    if (const TAnimationDef::TBufferMap* buffers = AAnimDef.GetBuffers())
        for (const auto& [mesh, buffer] : *buffers)
            if (buffer->GetBufferedFrames() > 0)
                return true;
    return false;
}

} // namespace

TAnimationCaching::TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel)
    : TComponent(nullptr), FModelDef(ADef), FFlags(AFlags) {
    if (AModel) {
        FModel = dynamic_cast<IVantrelModel*>(AModel);
        if (!FModel)
            throw Exception("failed to cache model animations - model not a valid TVantrelModel");
    }
}

TAnimationCaching::~TAnimationCaching() {
    if (!FIsModelTemp || !FModel)
        return;
    if (auto* object = dynamic_cast<TObject*>(FModel))
        Free(object);
    else
        delete FModel;
}

void TAnimationCaching::AfterConstruction() {
    TComponent::AfterConstruction();
    Setup();
}

void TAnimationCaching::Setup() {
    if (FModel)
        return;
    FModel = IVantrelModel::Create(nullptr);
    FIsModelTemp = true;
    // The temporary model lives no longer than this object, which its caller's definition outlives.
    FModel->LoadFromDefinition(std::shared_ptr<TModelDef>(std::shared_ptr<TModelDef>(), FModelDef));
}

void TAnimationCaching::Execute(TAnimationDef* AAnimDef) {
    if (!AAnimDef || !FModel)
        return;
    FAnimDef = AAnimDef;
    FAnimDef->PrepareAnimationData();
    // Every frame is made before the bake starts; a duration read from a file must not make more
    // of them than memory can hold.
    if (FAnimDef->GetFrameCount() > MAX_BAKED_FRAMES)
        throw Exception(Format("failed to cache animation %s - %d frames, at most %d can be baked",
                               {FAnimDef->GetId(), FAnimDef->GetFrameCount(), MAX_BAKED_FRAMES}));
    FAnimation = FModel->GetAnimation(FAnimDef);
    if (!FAnimation)
        return;
    const int32_t frameCount = FAnimDef->GetFrameCount();
    FTotalTime = 0;
    FLastTime = 0;
    // One frame is the start alone.
    FFrameTime = frameCount > 1 ? FAnimDef->GetDuration() / (frameCount - 1) : 0;
    FAnimation->Start();
    TAnimationTimer& timer = TAnimation::AniTimer();
    const bool timerEnabled = timer.Enabled();
    timer.SetEnabled(false);
    try {
        Play(frameCount);
    } catch (...) {
        FAnimation->Stop();
        timer.SetEnabled(timerEnabled);
        throw;
    }
    FAnimation->Stop();
    timer.SetEnabled(timerEnabled);
    if (FOnEndAnimation)
        FOnEndAnimation(FAnimDef, FAnimation, TAnimationCachingState::Finished);
}

void TAnimationCaching::Play(int32_t AFrameCount) {
    if (FOnBeginAnimation)
        FOnBeginAnimation(FAnimDef, FAnimation, TAnimationCachingState::Started);
    try {
        DoPrepare();
        ResetKeyAnimations();
        for (int32_t i = 0; i < AFrameCount; ++i) {
            if (FOnBeginFrame)
                FOnBeginFrame(FAnimDef, FAnimation, i, AFrameCount);
            // The frame is stored also when playing or skinning it failed.
            try {
                BeginFrame(i);
            } catch (...) {
                EndFrame(i);
                throw;
            }
            EndFrame(i);
        }
    } catch (...) {
        DoCleanup();
        throw;
    }
    DoCleanup();
}

void TAnimationCaching::ResetKeyAnimations() {
    if (IVantrelSkeletonAnimation* skeleton = FAnimation->GetSkeleton())
        for (int i = 0; i < skeleton->GetInterpolatorCount(); ++i)
            if (IVantrelKeyAnimation* key = skeleton->GetInterpolator(i))
                key->ResetCaching();
}

void TAnimationCaching::DoPrepare() {
    // Skinning goes into working copies either way, never into the meshes' own data: positions
    // alone when only positions are baked, else whole vertices.
    FMeshBuffers = std::make_unique<TMeshVertexBuffers>();
    PrepareMesh(FModel->GetRootMesh());
    FAnimDef->InitializeCaching(FModelDef);
}

void TAnimationCaching::PrepareMesh(IVantrelMesh* AMesh) {
    if (!AMesh)
        return;
    TMeshData* data = AMesh->GetMeshData();
    TMeshDef* def = AMesh->GetMeshDef();
    if (data && def && data->VertexBuffer().Length() > 0) {
        const TVertexBuffer& vertices = data->VertexBuffer();
        FMeshBuffers->AddOrSetValue(def, FFlags.Contains(TAnimationCachingFlag::VertexPosition)
                                             ? PositionsOf(vertices)
                                             : std::make_unique<TVertexBuffer>(vertices));
    }
    for (int i = 0; i < AMesh->GetMeshCount(); ++i)
        PrepareMesh(AMesh->GetMesh(i));
}

void TAnimationCaching::DoCleanup() {
    ResetKeyAnimations();
    FMeshBuffers.reset();
    FAnimDef->FinalizeCaching();
    // An animation marked baked but holding no frame would stop its armatures skinning and show
    // nothing in their place: it stays a plain, CPU-skinned animation instead.
    if (!AnyFrameStored(*FAnimDef))
        FAnimDef->SetCachingFlags({});
}

void TAnimationCaching::BeginFrame(int32_t AFrame) {
    // The first frame shows the start: the key animations stand at time 0 after their reset, and
    // each later frame moves them one frame time on.
    if (IVantrelSkeletonAnimation* skeleton = FAnimation->GetSkeleton())
        skeleton->ProcessAnimationRemote(FLastTime, AFrame == 0 ? 0.0 : FFrameTime);
    for (IVantrelArmature* armature : FModel->GetArmatures())
        if (armature)
            armature->AnimateSkin(FMeshBuffers.get());
    FLastTime += FFrameTime;
}

void TAnimationCaching::EndFrame(int32_t AFrame) {
    StoreMesh(FModel->GetRootMesh(), AFrame);
    FTotalTime += FFrameTime;
    if (FOnEndFrame)
        FOnEndFrame(FAnimDef, FAnimation, AFrame, FAnimDef->GetFrameCount());
}

void TAnimationCaching::StoreMesh(IVantrelMesh* AMesh, int32_t AFrame) {
    if (!AMesh)
        return;
    TMeshDef* def = AMesh->GetMeshDef();
    TMeshData* data = AMesh->GetMeshData();
    if (TAnimationBuffer* buffer = FAnimDef->StartCaching(def); buffer && data) {
        const std::unique_ptr<TVertexBuffer>* working = FMeshBuffers ? FMeshBuffers->Find(def) : nullptr;
        const TVertexBuffer* vertices = working ? working->get() : &data->VertexBuffer();
        FAnimDef->CacheFrame(buffer, vertices, &data->IndexBuffer(), FFlags);
        if (FOnCached)
            FOnCached(FAnimDef, FAnimation, AFrame, buffer);
        if (FAnimDef->GetBufferingState() == TAnimationBufferingState::Cached)
            FAnimDef->StopCaching(buffer);
    }
    for (int i = 0; i < AMesh->GetMeshCount(); ++i)
        StoreMesh(AMesh->GetMesh(i), AFrame);
}

} // namespace Vantrel
