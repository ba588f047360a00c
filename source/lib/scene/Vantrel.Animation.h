// Animations of a model. A key animation (TPropertyKeyAnimation and its five typed classes) drives
// one property, named by a path, on one or more components at once, each with key values of its
// own; it resolves the path once per component and keeps the result. A model animation
// (TVantrelAnimation) holds the key animations built from one animation definition and steps them
// together through its skeleton animation (TSkeletonKeyAnimation), the only one on the animation
// timer: one update bracket and one repaint of the model per step. The same skeleton steps off line
// for the frame cache. The model's animation manager keeps its animations by definition id, in the
// order they were added, and knows which one plays.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"
#include "lib/definitions/Vantrel.ModelComponent.h"
#include "lib/scene/Vantrel.Control.h"
#include "platform/objects/Platform.Animation.h"
#include "platform/objects/Platform.Collections.h"

#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace Vantrel {

class TMeshBufferObject;
class TVantrelAnimationManager;

// One resolved target: the property and the object that has it.
struct TPropertyInstanceBuffer {
    const Platform::TPropertyInfo* RttiProp = nullptr;
    Platform::TObject* Instance = nullptr;
};

class TPropertyKeyAnimation;
class TVantrelTransform;

// Storage that starts on a cache line: a pair of 64-byte key matrices then lies on two lines.
template <class T> struct TLineAlignedAllocator {
    using value_type = T;
    TLineAlignedAllocator() = default;
    template <class U> TLineAlignedAllocator(const TLineAlignedAllocator<U>&) {}
    T* allocate(size_t ACount) {
        return static_cast<T*>(::operator new(ACount * sizeof(T), std::align_val_t(64)));
    }
    void deallocate(T* APointer, size_t) { ::operator delete(APointer, std::align_val_t(64)); }
    template <class U> bool operator==(const TLineAlignedAllocator<U>&) const { return true; }
};
// The key matrices a model animation copies for its planned tracks.
using TPlannedKeyMatrices = std::vector<Platform::TMatrix3D, TLineAlignedAllocator<Platform::TMatrix3D>>;

// What a model animation keeps per track for its off-line step, in one array walked in step
// order: the node a plain matrix track writes, where the track's key times and the node's key
// matrices lie in the animation's own buffers (every planned track's keys one after another) and
// the pair found last: what every step reads, in 48 bytes. A plan without a node leaves the track
// to step by itself.
struct TTrackStepPlan {
    TPropertyKeyAnimation* Track = nullptr;
    TVantrelTransform* Node = nullptr;
    // TStepStateCount when the track was last checked in full (not going, its parent shown, its
    // keys as copied and outside an update): while the count stays, a step leaves those alone.
    uint64_t CheckedAt = 0;
    size_t Pair = 0;
    // The key matrices' place in their buffer and their count.
    uint32_t First = 0;
    uint32_t Count = 0;
    // The key times' place in theirs. A run of times there is never written again, so tracks
    // with the same key times (a model's channels sampled at the same frames) share one.
    uint32_t TimesFirst = 0;
    bool Sorted = false;
    // A plain matrix track: the only kind planned.
    bool Plannable = false;
    // The node's class writes its matrix as TVantrelTransform does (an engine node class that
    // does not override the write): the step calls that write directly, without reading the
    // node's class pointer.
    bool DirectWrite = false;
};

// What a plan was made under, in an array beside the plans: a step compares it only after
// TStepStateCount moved, so the plans a step walks keep to their 48 bytes.
struct TTrackStepCheck {
    const Platform::TComponent* Element = nullptr;
    const Platform::TPropertyInfo* Property = nullptr;
    const Platform::TObject* Instance = nullptr;
    uint64_t Generation = 0;
    uint32_t ElementsGeneration = 0;
    // The room kept for the key matrices.
    uint32_t Room = 0;
};

class TPropertyKeyAnimation : public Platform::TCustomPropertyAnimation,
                              public IDuplicatable,
                              public IVantrelKeyAnimation {
    PLATFORM_CLASS(TPropertyKeyAnimation, Platform::TCustomPropertyAnimation)
    PLATFORM_FIELDS(PLATFORM_FIELD(FQualifiedName), PLATFORM_REF_FIELD(FDef),
                    PLATFORM_FIELD(FStartFromCurrent))
public:
    using TElements = Platform::TDictionary<Platform::TComponent*, bool>;

    explicit TPropertyKeyAnimation(Platform::TComponent* AOwner) : TCustomPropertyAnimation(AOwner) {}

    const std::string& QualifiedName() const { return FQualifiedName; }
    void SetQualifiedName(const std::string& AValue) { FQualifiedName = AValue; }
    const TElements& Elements() const { return FElements; }
    TCustomDef* Def() const { return FDef; }
    float TransitionTime() const { return FTransitionTime; }
    bool StartFromCurrent() const { return FStartFromCurrent; }
    void SetStartFromCurrent(bool AValue) { FStartFromCurrent = AValue; }
    Platform::TKeys* Keys() const { return FKeys; }

    // Adds or replaces. An element that goes is dropped.
    void AddElement(Platform::TComponent* AElement, bool AValue);
    void AddElements(const TElements* AElements);
    // The property the path names on AComp (or on an object or child reached from it); a success
    // is kept until Stop or ResetCaching, a failure is tried again next time.
    bool FindPropertyAndInstance(Platform::TComponent* AComp, const Platform::TPropertyInfo*& AProp,
                                 Platform::TObject*& AInstance);
    // Time, remaining delay and tick count to 0, the kept resolutions dropped, the first frame again.
    void ResetCaching() override;
    // The platform's stop; the kept resolutions go as the run ends, before OnFinish (whose handler
    // may free the track), and at once when the track does not run.
    void Stop() override;
    // One off-line step of ADeltaTime seconds: the timer's step without its running and pause tests,
    // never stopping at the end, and OnFinish on every step.
    void ProcessCachingTick(float ATime, float ADeltaTime);
    // Writes the values for the given time state (the skeleton animation hands its own over).
    void ProcessAt(int ATickCount, float ADelayTime, float ATime);
    // The model animation's off-line step of a plain matrix track. PlanStep fills APlan (and
    // ACheck with what the plan is made under) from the track as its own step left it (its one
    // element resolved to a scene node's matrix) and copies the key times and the node's key
    // matrices into the buffers; false, and no node, when the track is not such a track now.
    // StepPlanned is ProcessCachingTick from the plan: false, having done nothing, when anything
    // the plan was made under changed or the step would do more than advance, blend and write (a
    // handler, a delay, a hidden parent).
    // APrevious, when given, is the plan stepped before this one: its key times are taken when
    // they are this track's too.
    bool PlanStep(TTrackStepPlan& APlan, TTrackStepCheck& ACheck, std::vector<float>& ATimes,
                  TPlannedKeyMatrices& AMatrices, const TTrackStepPlan* APrevious = nullptr);
    bool StepPlanned(TTrackStepPlan& APlan, const TTrackStepCheck& ACheck, const float* ATimes,
                     const Platform::TMatrix3D* AMatrices, float ADeltaTime);
    // Starts loading what StepPlanned reads of the track into the cache.
    void PrefetchPlannedStep() const;

    void DoDuplicate(Platform::TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    // Abstract here, but not pure: forms make the class by name, so it must be creatable; both
    // raise EAbstractError unless a typed animation overrides them.
    virtual void LoadFromInterpolatorDef(TCustomDef* ADef);
    // Every stored matrix times AMat; only matrix animations can.
    virtual void Transform(const Platform::TMatrix3D& AMat);
    // Whether the animation can write its values into AProp (of its value type and writable); none
    // here, the typed animations each take their own.
    virtual bool CanWrite(const Platform::TPropertyInfo* AProp) const;

protected:
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;
    void ParentChanged() override;
    void DoStopped() override;
    // The paths resolved under the old name go; a planned step sees the change and steps by itself.
    void PropertyNameChanged() override;
    // A component goes: its values in every key go with it.
    virtual void RemoveKeyValues(const Platform::TComponent*) {}
    // The parent as a 3D control (null for another parent), looked up once per parent.
    Platform::TControl3D* ParentControl();
    // The path a start from the current value reads on a component.
    std::string CurrentValuePath(Platform::TComponent* AComp, const char* ASkinnedPath) const;

    bool FStartFromCurrent = false;
    // Counts the changes of FElements, so that a planned step sees one without reading them.
    uint32_t FElementsGeneration = 0;
    // What a step reads comes next, in the order it reads it, on a line of its own (the parent
    // control is all a model animation's step reads of it), then the elements.
    alignas(64) Platform::TControl3D* FParentControl = nullptr;
    bool FParentControlKnown = false;
    Platform::TKeys* FKeys = nullptr;
    // The resolution found last, asked for again on every step of a one-element track; and the
    // property last found of the animation's value type.
    Platform::TComponent* FLastResolved = nullptr;
    TPropertyInstanceBuffer FLastResolution;
    TElements FElements;
    const Platform::TPropertyInfo* FWritableProperty = nullptr;
    // The element whose key values a typed animation keeps beside the track.
    const Platform::TComponent* FStepElement = nullptr;
    std::string FQualifiedName;
    TCustomDef* FDef = nullptr;
    Platform::TDictionary<Platform::TComponent*, TPropertyInstanceBuffer> FCPIBuffer;
    // A model animation has planned the track's steps once (PlanStep).
    bool FPlanned = false;

    void ForgetLastResolution() {
        FLastResolved = nullptr;
        FWritableProperty = nullptr;
        PlannedStateChanged();
    }
    // A planned step reads the track's target and elements only after TStepStateCount moved: a
    // track that has been planned moves it when they change.
    void PlannedStateChanged() const {
        if (FPlanned)
            Platform::TStepStateCount::Changed();
    }

private:
    // The off-line step's time: ADeltaTime on, turning or wrapping at the ends.
    void AdvanceCachingTime(float ADeltaTime);
};

template <class V> class TComponentValueKey;
// The key's "Value" in a form (Vantrel.Animation.cpp, for the five value kinds of the key classes).
template <class V> void DefineKeyValue(Platform::TFiler* AFiler, TComponentValueKey<V>& AKey);

// A key whose value is held per component; the entry under null is the default.
template <class V> class TComponentValueKey : public Platform::TKey {
public:
    using TValueType = V;
    using TValues = Platform::TDictionary<const Platform::TComponent*, V>;

    explicit TComponentValueKey(Platform::TCollection* ACollection) : TKey(ACollection) {}

    // The component's entry, else the default, else the kind's fallback.
    V GetValue(const Platform::TComponent* AIndex) const { return ValueFor(AIndex); }
    // The same without a copy; valid until the key's values change. A step asks every key it
    // blends for one component, a model's track always the same one: the answer for the component
    // asked last is kept beside the key, so the step neither hashes nor searches.
    const V& ValueFor(const Platform::TComponent* AIndex) const {
        if constexpr (KeepsLast) {
            if (FLastValid && FLastFor == AIndex)
                return FLast;
            FLast = Lookup(AIndex);
            FLastFor = AIndex;
            FLastValid = true;
            return FLast;
        } else {
            return Lookup(AIndex);
        }
    }
    // A component's first value makes the keys' animation hear of its going (TKeys::Animation),
    // which then drops its values from every key.
    void SetValue(const Platform::TComponent* AIndex, const V& AValue) {
        FLastValid = false;
        if (AIndex && !FValues.Find(AIndex))
            WatchValueOwner(AIndex);
        FValues.AddOrSetValue(AIndex, AValue);
        ValuesChanged();
    }
    // Drops the component's values (its going); false when it had none.
    bool RemoveValues(const Platform::TComponent* AIndex) {
        if (!FValues.Find(AIndex))
            return false;
        FLastValid = false;
        FValues.Remove(AIndex);
        ValuesChanged();
        return true;
    }
    V GetDefaultValue() const { return GetValue(nullptr); }
    void SetDefaultValue(const V& AValue) { SetValue(nullptr, AValue); }
    // Handing the values out for change forgets the answer kept.
    TValues& Values() {
        FLastValid = false;
        ValuesChanged();
        return FValues;
    }
    const TValues& Values() const { return FValues; }
    // A form holds the value for the parent beside the key's time: "Value", a list of numbers
    // ([x, y, z] for a point; the coordinates' points as lists of three), written when the key has
    // one.
    void DefineProperties(Platform::TFiler* AFiler) override {
        TKey::DefineProperties(AFiler);
        DefineKeyValue(AFiler, *this);
    }

    // What a key gives where neither the component nor the default has a value: the identity for
    // a matrix, zeros (all four for a quaternion) or nothing otherwise.
    static V Fallback() {
        if constexpr (std::is_same_v<V, Platform::TMatrix3D>)
            return Platform::TMatrix3D::Identity;
        else if constexpr (std::is_same_v<V, Platform::TQuaternion3D>)
            return Platform::TQuaternion3D{{0, 0, 0}, 0};
        else
            return V{};
    }

private:
    void WatchValueOwner(const Platform::TComponent* AIndex) {
        if (auto* keys = dynamic_cast<Platform::TKeys*>(Collection()))
            if (Platform::TComponent* animation = keys->Animation())
                animation->FreeNotification(const_cast<Platform::TComponent*>(AIndex));
    }
    // Values of a fixed size are kept; a vertex array is not copied for it.
    static constexpr bool KeepsLast = std::is_trivially_copyable_v<V>;
    struct TNone {};
    using TLast = std::conditional_t<KeepsLast, V, TNone>;

    const V& Lookup(const Platform::TComponent* AIndex) const {
        if (const V* value = FValues.Find(AIndex))
            return *value;
        if (const V* value = FValues.Find(nullptr))
            return *value;
        static const V fallback = Fallback();
        return fallback;
    }

    TValues FValues;
    mutable TLast FLast{};
    mutable const Platform::TComponent* FLastFor = nullptr;
    mutable bool FLastValid = false;
};

class TPoint3DKey : public TComponentValueKey<Platform::TPoint3D> {
    PLATFORM_CLASS(TPoint3DKey, TComponentValueKey<Platform::TPoint3D>)
public:
    explicit TPoint3DKey(Platform::TCollection* ACollection) : TComponentValueKey(ACollection) {}
};

class TVector3DKey : public TComponentValueKey<Platform::TVector3D> {
    PLATFORM_CLASS(TVector3DKey, TComponentValueKey<Platform::TVector3D>)
public:
    explicit TVector3DKey(Platform::TCollection* ACollection) : TComponentValueKey(ACollection) {}
};

class TQuaternion3DKey : public TComponentValueKey<Platform::TQuaternion3D> {
    PLATFORM_CLASS(TQuaternion3DKey, TComponentValueKey<Platform::TQuaternion3D>)
public:
    explicit TQuaternion3DKey(Platform::TCollection* ACollection) : TComponentValueKey(ACollection) {}
};

class TTransformationKey : public TComponentValueKey<Platform::TMatrix3D> {
    PLATFORM_CLASS(TTransformationKey, TComponentValueKey<Platform::TMatrix3D>)
public:
    explicit TTransformationKey(Platform::TCollection* ACollection) : TComponentValueKey(ACollection) {}
};

class TCoordinateKey : public TComponentValueKey<std::vector<Platform::TPoint3D>> {
    PLATFORM_CLASS(TCoordinateKey, TComponentValueKey<std::vector<Platform::TPoint3D>>)
public:
    explicit TCoordinateKey(Platform::TCollection* ACollection) : TComponentValueKey(ACollection) {}
    std::vector<Platform::TPoint3D> GetVertices(const Platform::TComponent* AIndex) const {
        return GetValue(AIndex);
    }
    void SetVertices(const Platform::TComponent* AIndex, const std::vector<Platform::TPoint3D>& AValue) {
        SetValue(AIndex, AValue);
    }
};

// The shared body of the five typed animations; TTraits names the key and definition classes, the
// default path, the path a skinned joint's current value is read from, and the blend.
template <class TTraits> class TTypedKeyAnimation : public TPropertyKeyAnimation {
public:
    using TKeyClass = typename TTraits::TKeyClass;
    using V = typename TKeyClass::TValueType;

    explicit TTypedKeyAnimation(Platform::TComponent* AOwner);

    TKeyClass* Key(int AIndex) const { return static_cast<TKeyClass*>(FKeys->Items(AIndex)); }
    // Raises EInvalidCast for a definition of another class.
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    void Transform(const Platform::TMatrix3D& AMat) override;
    bool CanWrite(const Platform::TPropertyInfo* AProp) const override;
    // Also takes over the key values and elements of the source, pointed at their copies.
    void DoDuplicate(Platform::TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    static V Interpolate(const V& AStart, const V& AStop, float AT) {
        return TTraits::Interpolate(AStart, AStop, AT);
    }

protected:
    void FirstFrame() override;
    void ProcessAnimation() override;
    void RemoveKeyValues(const Platform::TComponent* AComponent) override;

private:
    // Values of a fixed size are blended from a copy kept beside the track.
    static constexpr bool KeepsStepValues = std::is_trivially_copyable_v<V>;
    struct TNoValues {};
    using TStepValues = std::conditional_t<KeepsStepValues, std::vector<V>, TNoValues>;

    void Write(Platform::TComponent* AElement, const V& AStart, const V& AStop, float AT);
    // Whether any key holds a value for the parent (the entry under null). Keys read from a form
    // hold their times only: without a value there is nothing to write, and the parent keeps its
    // own rather than the kind's fallback (a box would jump to the origin).
    bool HasParentValues() const;
    // A track of one element: the pair searched in the copy of the key times, the values taken
    // from the element's own copy; neither the keys nor their value tables are read.
    void StepOneElement(float ATime, Platform::TComponent* AElement);

    Platform::TObjectPtr<Platform::TKeys> FOwnedKeys;
    // The element's value of every key, in key order, as of the keys' generation FStepGeneration.
    TStepValues FStepValues{};
    uint64_t FStepGeneration = 0;
};

struct TPoint3DKeyTraits {
    using TKeyClass = TPoint3DKey;
    using TDefClass = TPoint3DInterpolatorDef;
    static constexpr const char* PropertyName = "Position.Point";
    static constexpr const char* SkinnedPath = "";
    static constexpr const char* ClassName = "TPoint3DKeyAnimation";
    static Platform::TPoint3D Interpolate(const Platform::TPoint3D& A, const Platform::TPoint3D& B, float T);
};
struct TVector3DKeyTraits {
    using TKeyClass = TVector3DKey;
    using TDefClass = TVector3DInterpolatorDef;
    static constexpr const char* PropertyName = "RotationAngle.Vector";
    static constexpr const char* SkinnedPath = "Rotation";
    static constexpr const char* ClassName = "TVector3DKeyAnimation";
    static Platform::TVector3D Interpolate(const Platform::TVector3D& A, const Platform::TVector3D& B,
                                           float T);
};
struct TQuaternion3DKeyTraits {
    using TKeyClass = TQuaternion3DKey;
    using TDefClass = TQuaternion3DInterpolatorDef;
    static constexpr const char* PropertyName = "Quaternion";
    static constexpr const char* SkinnedPath = "Quaternion";
    static constexpr const char* ClassName = "TQuaternion3DKeyAnimation";
    static Platform::TQuaternion3D Interpolate(const Platform::TQuaternion3D& A,
                                               const Platform::TQuaternion3D& B, float T);
};
struct TTransformationKeyTraits {
    using TKeyClass = TTransformationKey;
    using TDefClass = TTransformationInterpolatorDef;
    static constexpr const char* PropertyName = "TransformMatrix";
    static constexpr const char* SkinnedPath = "";
    static constexpr const char* ClassName = "TTransformationKeyAnimation";
    static Platform::TMatrix3D Interpolate(const Platform::TMatrix3D& A, const Platform::TMatrix3D& B,
                                           float T);
};
struct TCoordinateKeyTraits {
    using TKeyClass = TCoordinateKey;
    using TDefClass = TMeshInterpolatorDef;
    static constexpr const char* PropertyName = "Coordinates";
    static constexpr const char* SkinnedPath = "";
    static constexpr const char* ClassName = "TCoordinateKeyAnimation";
    // Over the points both arrays have; the start's points past the stop's end stay as they are.
    static std::vector<Platform::TPoint3D> Interpolate(const std::vector<Platform::TPoint3D>& A,
                                                       const std::vector<Platform::TPoint3D>& B, float T);
};

class TPoint3DKeyAnimation : public TTypedKeyAnimation<TPoint3DKeyTraits> {
    PLATFORM_CLASS(TPoint3DKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TPoint3DKeyAnimation(Platform::TComponent* AOwner) : TTypedKeyAnimation(AOwner) {}
    static Platform::TPoint3D InterpolatePoint3D(const Platform::TPoint3D& A, const Platform::TPoint3D& B,
                                                 float T) {
        return Interpolate(A, B, T);
    }
};

class TVector3DKeyAnimation : public TTypedKeyAnimation<TVector3DKeyTraits> {
    PLATFORM_CLASS(TVector3DKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TVector3DKeyAnimation(Platform::TComponent* AOwner) : TTypedKeyAnimation(AOwner) {}
    static Platform::TVector3D InterpolateVector3D(const Platform::TVector3D& A, const Platform::TVector3D& B,
                                                   float T) {
        return Interpolate(A, B, T);
    }
};

class TQuaternion3DKeyAnimation : public TTypedKeyAnimation<TQuaternion3DKeyTraits> {
    PLATFORM_CLASS(TQuaternion3DKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TQuaternion3DKeyAnimation(Platform::TComponent* AOwner) : TTypedKeyAnimation(AOwner) {}
    static Platform::TQuaternion3D InterpolateQuaternion3D(const Platform::TQuaternion3D& A,
                                                           const Platform::TQuaternion3D& B, float T) {
        return Interpolate(A, B, T);
    }
};

class TTransformationKeyAnimation : public TTypedKeyAnimation<TTransformationKeyTraits> {
    PLATFORM_CLASS(TTransformationKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TTransformationKeyAnimation(Platform::TComponent* AOwner) : TTypedKeyAnimation(AOwner) {}
    static Platform::TMatrix3D InterpolateMatrix3D(const Platform::TMatrix3D& A, const Platform::TMatrix3D& B,
                                                   float T) {
        return Interpolate(A, B, T);
    }
};

class TCoordinateKeyAnimation : public TTypedKeyAnimation<TCoordinateKeyTraits> {
    PLATFORM_CLASS(TCoordinateKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TCoordinateKeyAnimation(Platform::TComponent* AOwner) : TTypedKeyAnimation(AOwner) {}
    static std::vector<Platform::TPoint3D> InterpolateCoordinates(const std::vector<Platform::TPoint3D>& A,
                                                                  const std::vector<Platform::TPoint3D>& B,
                                                                  float T) {
        return Interpolate(A, B, T);
    }
};

// Steps every key animation of one model animation with its own time, inside one update bracket of
// the model (its parent).
class TSkeletonKeyAnimation : public TPropertyKeyAnimation, public IVantrelSkeletonAnimation {
    PLATFORM_CLASS(TSkeletonKeyAnimation, TPropertyKeyAnimation)
    PLATFORM_FIELDS(PLATFORM_FIELD(FAutoRepaint), PLATFORM_FIELD(FInterpolators))
public:
    // Looping, 2 seconds, "Vertices".
    explicit TSkeletonKeyAnimation(Platform::TComponent* AOwner);

    bool AutoRepaint() const { return FAutoRepaint; }
    void SetAutoRepaint(bool AValue) { FAutoRepaint = AValue; }
    const std::vector<TPropertyKeyAnimation*>& Interpolators() const { return FInterpolators; }
    // Appends AInter (not owned; dropped when it goes) and resolves its path against its parent.
    void AddInterpolator(TPropertyKeyAnimation* AInter);

    // The off-line step: every interpolator moves ADeltaTime seconds on, in one bracket, no repaint.
    void ProcessAnimationRemote(double ATime, double ADeltaTime) override;
    int GetInterpolatorCount() const override { return static_cast<int>(FInterpolators.size()); }
    IVantrelKeyAnimation* GetInterpolator(int AIndex) const override;

    // Logs a start under an invisible parent, and starts in every case (its own property is never
    // written, so it is not looked up).
    void Start() override;
    // Every interpolator ticked at 0, then the own time state back to 0.
    void Reset();
    // Multiplies every interpolator's duration (not the skeleton's own).
    void SetSpeed(float ASpeed);
    void LoadFromInterpolatorDef(TCustomDef*) override {}
    void Transform(const Platform::TMatrix3D& AMat) override;

protected:
    // The on-line step: each interpolator gets the skeleton's time state and writes its values.
    void ProcessAnimation() override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

private:
    // FTransitionTime, then AStep(index, interpolator) for every interpolator inside one update
    // of the model.
    template <class F> void StepInterpolators(bool ARepaint, F AStep);
    // Plans the step of the interpolator at AIndex after its own step.
    void PlanTrack(size_t AIndex, TPropertyKeyAnimation* AInterpolator);

    // What the off-line step reads of the animation itself lies on the two lines from here (the
    // first holds the interface's class pointer): the flags, then the five arrays.
    bool FAutoRepaint = true;
    bool FPlansValid = false;
    std::vector<TPropertyKeyAnimation*> FInterpolators;
    // The off-line step's plans, one per interpolator in its order, and the key copies they point
    // into; made again after the list of interpolators changes.
    std::vector<TTrackStepPlan> FPlans;
    std::vector<TTrackStepCheck> FPlanChecks;
    std::vector<float> FPlanTimes;
    TPlannedKeyMatrices FPlanMatrices;
    // Past this size the times buffer is looked at for runs no plan uses any more.
    size_t FPlanTimesLimit = 0;
};

// What an animation needs of the model it belongs to: the model component (a control whose
// Controls hold its tree) implements it.
class IVantrelAnimatedModel {
public:
    virtual ~IVantrelAnimatedModel() = default;
    virtual TVantrelAnimationManager* GetAnimationManager() const = 0;
    virtual TModelDef* GetModelDefinition() const = 0;
};

class TVantrelAnimation : public Platform::TFmxObject, public IDuplicatable, public IVantrelAnimation {
    PLATFORM_CLASS(TVantrelAnimation, Platform::TFmxObject)
    PLATFORM_FIELDS(PLATFORM_REF_FIELD(FDef), PLATFORM_REF_FIELD(FManager), PLATFORM_REF_FIELD(FSkeleton),
                    PLATFORM_FIELD(FDuration), PLATFORM_FIELD(FFrameCount), PLATFORM_FIELD(FFrameRate),
                    PLATFORM_FIELD(FFixedCacheFrame), PLATFORM_FIELD(FUseTransform),
                    PLATFORM_FIELD(FTransformMatrix))
public:
    explicit TVantrelAnimation(Platform::TComponent* AOwner);
    explicit TVantrelAnimation(TVantrelAnimationManager* AManager);
    void AfterConstruction() override;

    TAnimationDef* Def() const { return FDef; }
    std::string Id() const;
    TSkeletonKeyAnimation* Skeleton() const { return FSkeleton; }
    IVantrelSkeletonAnimation* GetSkeleton() const override { return FSkeleton; }
    TVantrelAnimationManager* Manager() const { return FManager; }
    bool IsRunning() const { return FSkeleton && FSkeleton->Running(); }
    bool IsPaused() const { return FSkeleton && FSkeleton->Pause(); }
    double Duration() const { return FDuration; }
    int FrameCount() const { return FFrameCount; }
    int FrameRate() const { return FFrameRate; }
    int FixedCacheFrame() const { return FFixedCacheFrame; }
    bool UseTransform() const { return FUseTransform; }
    void SetUseTransform(bool AValue) { FUseTransform = AValue; }
    const Platform::TMatrix3D& TransformMatrix() const { return FTransformMatrix; }
    void SetTransformMatrix(const Platform::TMatrix3D& AValue) { FTransformMatrix = AValue; }
    std::string Source() const { return Id(); }

    // Builds one key animation per interpolator definition of ADef whose target the model has.
    virtual void LoadFromAnimationDef(TAnimationDef* ADef);
    // Enables the skeleton and, with a manager, becomes its current animation.
    void Start() override;
    void Stop() override;
    virtual void Reset();
    void SetSpeed(float ASpeed);
    // The baked frame of AMeshDef for the time played (or the fixed frame); null when not playing.
    TMeshBufferObject* GetCurrentCachedFrame(TMeshDef* AMeshDef);
    // The frame that plays now: the fixed frame when set, else FrameCount times the skeleton's
    // transition time, halves to the even neighbour.
    int CurrentFrameIndex() const;
    // A frame at or beyond FrameCount is stored as 0.
    void SetFixedCacheFrame(int AFrameNr);
    void UnsetFixedCacheFrame() { FFixedCacheFrame = -1; }
    // Leaves the old manager (without being freed) and joins AValue under Source; null only leaves.
    void SetManager(TVantrelAnimationManager* AValue);
    // Registers under AValue with the model's manager and loads the definition from the file of that
    // name beside the model's file. Failures are logged.
    void SetSource(const std::string& AValue);
    void DoDuplicate(Platform::TComponent* ASource, TVantrelDuplicator* ADuplicator) override;

protected:
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

private:
    friend class TVantrelAnimationManager;
    // One key animation for ADef on its target in AModel; raises for a missing reference or target
    // (a matrix track's missing target is logged and passed over).
    void LoadInterpolator(TVantrelControl* AModel, TAnimationStageDef* AStage, TCustomDef* ADef);

    TAnimationDef* FDef = nullptr;
    TVantrelAnimationManager* FManager = nullptr;
    TSkeletonKeyAnimation* FSkeleton = nullptr;
    double FDuration = 0;
    int FFrameCount = 0;
    int FFrameRate = 0;
    int FFixedCacheFrame = -1;
    bool FUseTransform = false;
    Platform::TMatrix3D FTransformMatrix = Platform::TMatrix3D::Identity;
};

// The model's animations by definition id, in the order they were added, and the current one.
// The manager owns them: one taken out of it (removed, cleared) is freed.
class TVantrelAnimationManager : public Platform::TComponent, public IDuplicatable {
    PLATFORM_CLASS(TVantrelAnimationManager, Platform::TComponent)
    PLATFORM_FIELDS(PLATFORM_REF_FIELD(FMesh))
public:
    using TAnimations = Platform::TDictionary<std::string, TVantrelAnimation*>;

    // AOwner must be a mesh (the model) or null; another class raises EInvalidCast.
    explicit TVantrelAnimationManager(Platform::TComponent* AOwner);
    ~TVantrelAnimationManager() override;

    Platform::TObject* Mesh() const { return FMesh; }
    void SetMesh(Platform::TObject* AValue) { FMesh = AValue; }
    TAnimations& Animations() { return FAnimations; }
    const TAnimations& Animations() const { return FAnimations; }

    void DoDuplicate(Platform::TComponent*, TVantrelDuplicator*) override {}
    virtual void Clear();
    TVantrelAnimation* GetAnimation(const std::string& AId) const;
    TVantrelAnimation* GetAnimation(const TAnimationDef* ADef) const;
    // Null when added; the animation registered under AId already (which stays) otherwise.
    TVantrelAnimation* AddAnimation(const std::string& AId, TVantrelAnimation* AAnimation);
    // Stops the current animation when another one takes its place.
    void SetCurrentAnimation(TVantrelAnimation* AValue);
    // The first animation becomes current when none is.
    TVantrelAnimation* GetCurrentAnimation();
    // Whether an animation is current, without making one so.
    TVantrelAnimation* CurrentOrNull() const { return FCurrent; }
    std::string GetCurrentAnimationName() const;
    void SetCurrentAnimationName(const std::string& AValue) { PlayAnimation(AValue); }
    TVantrelAnimation* PlayAnimation(const std::string& AId);
    TVantrelAnimation* PlayAnimation(TVantrelAnimation* AAnim);
    TVantrelAnimation* PlayNextAnimation();
    TVantrelAnimation* PlayPreviousAnimation();
    TVantrelAnimation* GetFirstAnimation() const;
    TVantrelAnimation* GetLastAnimation() const;
    // One step of the animation timer, unless the last forced one is less than AMinDeltaTime seconds
    // of timer ticks ago; true when it stepped.
    static bool ForceStep(double AMinDeltaTime);

protected:
    // An animation freed by anyone leaves the dictionary without being freed again.
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

private:
    friend class TVantrelAnimation;
    // Takes AAnimation out without freeing it.
    void Detach(TVantrelAnimation* AAnimation);
    void DisposeValue(const std::string& AKey, TVantrelAnimation*& AValue,
                      Platform::TCollectionNotification AAction);
    int IndexOf(const TVantrelAnimation* AAnimation) const;

    Platform::TObject* FMesh = nullptr;
    TVantrelAnimation* FCurrent = nullptr;
    TAnimations FAnimations;
};

// Registers the eight animation classes with the class registry (counted).
void InitializeAnimationClasses();
void FinalizeAnimationClasses();

} // namespace Vantrel
