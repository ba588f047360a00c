// Animation definitions of a model: an animation is a list of stages, each animating one joint or
// transform node through keyed tracks (Vantrel.DefTypes.Interpolators.h). Its length is the
// longest track; with its frame rate that gives the frame count.
//
// An animation also holds the frames baked for it, per mesh definition, and the state of that
// baking. Every baking operation takes the animation's monitor, so a drawing thread asking for a
// frame waits while a bake runs; the bake itself always runs on the main thread (GL uploads).
#pragma once

#include "lib/context/Vantrel.Context.Buffers.h"
#include "lib/definitions/Vantrel.DefTypes.LoadOptions.h"
#include "lib/definitions/Vantrel.DefTypes.h"
#include "platform/objects/Platform.Animation.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Vantrel {

class TAnimationDef;
class TAnimationStageDef;
class TCustomAnimationCaching;

enum class TAnimationBufferingState : uint8_t { None = 0, Started = 1, Caching = 2, Cached = 3, Ready = 4 };
enum class TKeyUnifyFlag : uint8_t {
    AbsoluteKeyTransform = 0,
    EqualBaseTransformCheck = 1,
    InverseTransform = 2,
    InverseBaseTransform = 3,
    EvaluateGlobalTransform = 4
};
using TKeyUnifyFlags = Platform::TSet<TKeyUnifyFlag>;
enum class TUnifyInterpolatorOption : uint8_t {
    EulerXYZ = 0,
    EulerYXZ = 1,
    EulerZXY = 2,
    EulerZYX = 3,
    EulerYZX = 4,
    EulerXZY = 5
};
using TUnifyInterpolatorOptions = Platform::TSet<TUnifyInterpolatorOption>;
enum TAvailableInterpolator : uint8_t { aiPosition = 0, aiScale = 1, aiRotation = 2 };

// Sees each merged key before it is stored: the stage, the key's time, matrix and easing, which it
// may change.
using TUnifyInterpolatorTransformationProc =
    std::function<void(TAnimationStageDef* AStage, float& AKeyTime, Platform::TMatrix3D& AKeyMatrix,
                       Platform::TInterpolationType& AInterpolation)>;

// The baked frames of one animation for one mesh definition. Each frame is a mesh buffer set
// whose static buffer (indices, the attributes not baked) is the mesh definition's own set,
// shared, so a frame stays drawable when the definition replaces or drops its set.
class TAnimationBuffer : public Platform::TObject {
public:
    // Makes the mesh static (it then builds its own GPU set); no frames yet.
    TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnimation);
    ~TAnimationBuffer() override;

    TMeshDef* GetMesh() const { return FMesh; }
    TAnimationDef* GetAnimation() const { return FAnimation; }
    bool GetIsBuffered() const { return FIsBuffered; }
    void SetIsBuffered(bool AValue) { FIsBuffered = AValue; }
    int32_t GetBufferedFrames() const { return FBufferedFrames; }
    void SetBufferedFrames(int32_t AValue) { FBufferedFrames = AValue; }
    int FrameCount() const { return static_cast<int>(FFrames.size()); }
    TMeshBufferObject* Frame(int AIndex) const { return FFrames.at(static_cast<size_t>(AIndex)).get(); }

    // A different count drops every frame and makes AFrameCount empty ones (not buffered, none
    // stored); the same count changes nothing.
    void SetFrameCount(int32_t AFrameCount);

private:
    TMeshDef* FMesh;
    TAnimationDef* FAnimation;
    bool FIsBuffered = false;
    std::vector<std::unique_ptr<TMeshBufferObject>> FFrames;
    int32_t FBufferedFrames = 0;
    Platform::TMonitor FMonitor;
};

// What an animation is baked with (the frame cache's player implements it).
class TCustomAnimationCaching {
public:
    virtual ~TCustomAnimationCaching() = default;
    virtual TAnimationCachingFlags GetFlags() const = 0;
    // Plays and bakes one animation.
    virtual void Execute(TAnimationDef* AAnimDef) = 0;
};

class TAnimationStageDef : public TCustomDef {
    PLATFORM_CLASS(TAnimationStageDef, TCustomDef)
public:
    explicit TAnimationStageDef(TAnimationDef* AAnimation);
    ~TAnimationStageDef() override;

    TAnimationDef* GetAnimation() const { return FAnimation; }
    TCustomDef* GetReference() const { return FReference; }
    virtual void SetReference(TCustomDef* AValue) { FReference = AValue; }
    const Platform::TObjectList<TCustomDef>& GetInterpolators() const { return *FInterpolators; }
    TKeyUnifyFlags GetKeyUnifyFlags() const { return FKeyUnifyFlags; }
    void SetKeyUnifyFlags(TKeyUnifyFlags AValue) { FKeyUnifyFlags = AValue; }

    // Takes ownership; no checks.
    virtual void AddInterpolator(TCustomDef* AInter);
    // Takes an interpolator out and frees it.
    void RemoveInterpolator(TCustomDef* AInter);
    virtual TCustomDef* FindInterpolatorById(std::string_view AName) const;
    // The longest duration among the stage's tracks; 0 without any.
    double GetDurationInSeconds() const;

    int64_t GetSize() const override;
    // "Animation" (its id), "Reference" (the id, or null) and "Interpolators".
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    // A reference id names a joint of the model first, else a node of its tree; null or an empty
    // id is no reference. Any failure comes as "failed to load animation stage %s - %s".
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    void ReadInterpolators(TModelDef* AModel, const Platform::TJSONObject& AValue);

    TAnimationDef* FAnimation;
    TCustomDef* FReference = nullptr;
    std::unique_ptr<Platform::TObjectList<TCustomDef>> FInterpolators;
    TKeyUnifyFlags FKeyUnifyFlags;
};

class TAnimationDef : public TCustomDef {
    PLATFORM_CLASS(TAnimationDef, TCustomDef)
public:
    using TBufferMap = Platform::TDictionary<TMeshDef*, std::unique_ptr<TAnimationBuffer>>;

    // 60 frames per second, no stages.
    explicit TAnimationDef(TModelDef* AModel);
    ~TAnimationDef() override;

    TModelDef* GetModel() const { return FModel; }
    const Platform::TObjectList<TAnimationStageDef>* GetStages() const { return FStages.get(); }
    TAnimationCachingFlags GetCachingFlags() const { return FCachingFlags; }
    void SetCachingFlags(TAnimationCachingFlags AValue) { FCachingFlags = AValue; }
    TAnimationBufferingState GetBufferingState() const { return FBufferingState; }
    // Null until a bake starts.
    const TBufferMap* GetBuffers() const { return FBuffers.get(); }
    int32_t GetFrameRate() const { return FFrameRate; }
    void SetFrameRate(int32_t AValue);
    int32_t GetFrameCount() const { return FFrameCount; }
    double GetDuration() const { return FDuration; }
    bool GetIsCached() const { return FBufferingState != TAnimationBufferingState::None; }
    bool GetIsCacheable() const { return !FCachingFlags.Empty(); }

    // Takes ownership; null is ignored. Raises "TAnimationDef: Stage with id %s already exists"
    // for a second stage of one id (the caller keeps it).
    void AddStage(TAnimationStageDef* AStage);
    TAnimationStageDef* FindStageById(std::string_view AId) const;
    double GetDurationInSeconds() const;
    int32_t GetDurationInMilliseconds() const;
    int32_t ComputeFrameCount(double ADurationInSeconds) const;
    int32_t ComputeFrameCount(int64_t ADurationInMS) const;
    int32_t ComputeFrameCount() const { return ComputeFrameCount(GetDurationInSeconds()); }
    // Duration and frame count from the stages; every buffer is resized to the frame count.
    void PrepareAnimationData();

    // Merges each stage's position, scale and rotation tracks into one track of matrices. A stage
    // that fails is logged and left; the next stage follows.
    virtual void UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                    const TUnifyInterpolatorTransformationProc& ACallback);

    // Baking. Each holds the monitor. Cache runs the whole bake, on the main thread: a call from
    // another thread is handed to it and waits.
    void Cache(TCustomAnimationCaching* ACache);
    void InitializeCaching(TMeshDef* AMesh);
    void FinalizeCaching();
    TAnimationBuffer* StartCaching(TMeshDef* AMesh);
    void CacheFrame(TAnimationBuffer* ABuffer, const Platform::TVertexBuffer* AVertices,
                    const Platform::TIndexBuffer* AIndices, TAnimationCachingFlags AFlags);
    void StopCaching(TAnimationBuffer* ABuffer);
    // The frame AFrame of the mesh's buffer once the bake is Ready; an index outside the frames
    // gives the first frame. Null before Ready or for a mesh without buffer.
    TMeshBufferObject* GetNextCacheFrame(TMeshDef* AMesh, int32_t AFrame);

    int64_t GetSize() const override;
    // "Stages"; frame rate, caching and frames are not written.
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    void UnifyStage(TAnimationStageDef& AStage, int32_t ARotationOrder,
                    const TUnifyInterpolatorTransformationProc& ACallback);

    TModelDef* FModel;
    std::unique_ptr<Platform::TObjectList<TAnimationStageDef>> FStages;
    TAnimationCachingFlags FCachingFlags;
    TAnimationBufferingState FBufferingState = TAnimationBufferingState::None;
    std::unique_ptr<TBufferMap> FBuffers;
    int32_t FFrameRate = 60;
    int32_t FFrameCount = 0;
    double FDuration = 0;
    Platform::TMonitor FMonitor;
};

} // namespace Vantrel
