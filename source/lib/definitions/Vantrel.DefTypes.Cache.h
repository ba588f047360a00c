// The animation frame cache's player: bakes an animation by playing it off-line on a model
// component, frame by frame, letting the model's armatures skin its meshes and storing each mesh's
// skinned vertices in the animation's frame buffers (uploaded, or as zlib streams).
//
// The frames span the animation from its start to its end inclusive. While a bake runs, the shared
// animation timer is off, so nothing else steps the animation; it gets its state back afterwards,
// also when the bake fails.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.ModelComponent.h"
#include "platform/objects/Platform.Classes.h"

#include <memory>

namespace Vantrel {

enum class TAnimationCachingState : uint8_t { Started = 0, Finished = 1 };

using TOnAnimationNotify =
    Platform::TEvent<void(TAnimationDef* ADef, IVantrelAnimation* AInstance, TAnimationCachingState AState)>;
using TOnAnimationFrameNotifiy = Platform::TEvent<void(TAnimationDef* ADef, IVantrelAnimation* AInstance,
                                                       int32_t ACurrent, int32_t ATotal)>;
using TOnAnimationCachedNotify = Platform::TEvent<void(TAnimationDef* ADef, IVantrelAnimation* AInstance,
                                                       int32_t AFrame, TAnimationBuffer* ABuffer)>;

class TAnimationCaching : public Platform::TComponent, public TCustomAnimationCaching {
    PLATFORM_CLASS(TAnimationCaching, Platform::TComponent)
public:
    // The most frames one bake makes: an hour at 72 frames per second.
    static constexpr int32_t MAX_BAKED_FRAMES = 259200;

    // AModel is the model component to play on; without one, AfterConstruction makes a temporary
    // one from ADef, which lives as long as this object. Raises "failed to cache model animations -
    // model not a valid TVantrelModel" for a component that is not a model.
    TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, Platform::TComponent* AModel);
    ~TAnimationCaching() override;
    void AfterConstruction() override;

    TAnimationCachingFlags GetFlags() const override { return FFlags; }
    IVantrelModel* GetModel() const { return FModel; }
    bool GetIsModelTemp() const { return FIsModelTemp; }

    // Bakes one animation of the model, on the calling thread.
    void Execute(TAnimationDef* AAnimDef) override;

    void SetOnBeginAnimation(TOnAnimationNotify AValue) { FOnBeginAnimation = std::move(AValue); }
    void SetOnEndAnimation(TOnAnimationNotify AValue) { FOnEndAnimation = std::move(AValue); }
    void SetOnBeginFrame(TOnAnimationFrameNotifiy AValue) { FOnBeginFrame = std::move(AValue); }
    void SetOnEndFrame(TOnAnimationFrameNotifiy AValue) { FOnEndFrame = std::move(AValue); }
    void SetOnCached(TOnAnimationCachedNotify AValue) { FOnCached = std::move(AValue); }

protected:
    virtual void Setup();
    // Working buffers per mesh (positions only, or whole vertices) and the animation's frame
    // buffers.
    virtual void DoPrepare();
    virtual void DoCleanup();
    // Plays frame AFrame and skins it.
    virtual void BeginFrame(int32_t AFrame);
    // Stores frame AFrame of every mesh.
    virtual void EndFrame(int32_t AFrame);

private:
    // Events, preparation, the frames and the clean-up.
    void Play(int32_t AFrameCount);
    void ResetKeyAnimations();
    void PrepareMesh(IVantrelMesh* AMesh);
    void StoreMesh(IVantrelMesh* AMesh, int32_t AFrame);

    TModelDef* FModelDef;
    TAnimationDef* FAnimDef = nullptr;
    TAnimationCachingFlags FFlags;
    IVantrelModel* FModel = nullptr;
    bool FIsModelTemp = false;
    IVantrelAnimation* FAnimation = nullptr;
    double FLastTime = 0;
    double FTotalTime = 0;
    double FFrameTime = 0;
    std::unique_ptr<TMeshVertexBuffers> FMeshBuffers;
    TOnAnimationNotify FOnBeginAnimation;
    TOnAnimationNotify FOnEndAnimation;
    TOnAnimationFrameNotifiy FOnBeginFrame;
    TOnAnimationFrameNotifiy FOnEndFrame;
    TOnAnimationCachedNotify FOnCached;
};

} // namespace Vantrel
