// Property animations: TAnimation runs on time from the shared animation timer, shapes it by an
// easing curve and lets a subclass write the value; TCustomPropertyAnimation finds the property
// it drives by a dotted path from its parent; key frames live in TKeys.
//
// The animation timer is one per process and lives on the main thread: a TTimer on the timer
// service's clock (so tests step it with a hand-moved clock) that steps every running animation
// by the time passed since its last step. It can be switched off and stepped on demand.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.ObjectTree.h"
#include "platform/objects/Platform.Threading.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Platform {

enum class TInterpolationType : uint8_t {
    Linear,
    Quadratic,
    Cubic,
    Quartic,
    Quintic,
    Sinusoidal,
    Exponential,
    Circular,
    Elastic,
    Back,
    Bounce
};
PLATFORM_ENUM_NAMES(TInterpolationType, "Linear", "Quadratic", "Cubic", "Quartic", "Quintic", "Sinusoidal",
                    "Exponential", "Circular", "Elastic", "Back", "Bounce")

enum class TAnimationType : uint8_t { In, Out, InOut };
PLATFORM_ENUM_NAMES(TAnimationType, "In", "Out", "InOut")

// The easing curves. Each kind's In curve is the standard one (Quadratic t^2, Sinusoidal
// 1 - cos(t pi/2), Exponential 2^(10t - 10), Circular 1 - sqrt(1 - t^2), Elastic
// -2^(10t - 10) sin((10t - 10.75) 2pi/3), Back 2.70158 t^3 - 1.70158 t^2, Bounce the mirror of the
// usual bouncing Out); Out(t) = 1 - In(1 - t) and InOut(t) is In(2t)/2 below one half and
// 1 - In(2 - 2t)/2 above. Every curve but Linear goes through 0 at 0 and 1 at 1; Linear is t as
// it is, unclamped.
float InterpolateValue(float ATime, TInterpolationType AInterpolation, TAnimationType AType);

class TAnimation;

class TAnimationTimer {
public:
    // Steps per second while enabled.
    static constexpr uint32_t DefaultInterval = 16;

    // The process's timer (made on first use; main thread).
    static TAnimationTimer& Instance();

    bool Enabled() const { return FEnabled; }
    // A disabled timer steps only on demand.
    void SetEnabled(bool AValue);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t AMilliseconds);

    // Seconds on the timer service's clock at the last step, and the time since the one before.
    double Time() const { return FTime; }
    double DeltaTime() const { return FDeltaTime; }

    int Count() const { return static_cast<int>(FAnimations.size()); }
    TAnimation* Items(int AIndex) const;
    void Add(TAnimation* AAnimation);
    void Remove(TAnimation* AAnimation);

    // One step: the time since the last step goes to every running animation, the last first.
    // An animation may stop itself or others meanwhile. An animation styled "caret" is ticked on
    // every twelfth step only (its Tag counts).
    void Step();
    // A step unless the last forced step is less than AMinDeltaTime seconds ago; true when it
    // stepped.
    bool ForceStep(double AMinDeltaTime);

private:
    TAnimationTimer() = default;
    void UpdateTimer();

    std::vector<TAnimation*> FAnimations;
    TObjectPtr<TTimer> FTimer;
    bool FEnabled = true;
    uint32_t FInterval = DefaultInterval;
    double FTime = 0;
    double FDeltaTime = 0;
    double FLastTickTime = 0;
};

// An animation runs for Duration seconds after Delay, forward or (Inverse) backward, once, in a
// loop, or there and back (AutoReverse). Subclasses write values in ProcessAnimation from
// NormalizedTime().
class TAnimation : public TFmxObject {
    PLATFORM_CLASS(TAnimation, TFmxObject)
    // A copy takes the settings, not the run.
    PLATFORM_FIELDS(PLATFORM_FIELD(FDuration), PLATFORM_FIELD(FDelay), PLATFORM_FIELD(FInverse),
                    PLATFORM_FIELD(FLoop), PLATFORM_FIELD(FEnabled), PLATFORM_FIELD(FAutoReverse),
                    PLATFORM_FIELD(FInterpolation), PLATFORM_FIELD(FAnimationType), PLATFORM_FIELD(FTrigger),
                    PLATFORM_FIELD(FTriggerInverse), PLATFORM_FIELD(OnProcess), PLATFORM_FIELD(OnFinish))
public:
    explicit TAnimation(TComponent* AOwner) : TFmxObject(AOwner) {}
    // Leaves the timer without writing anything: the parent may be going too.
    void BeforeDestruction() override;

    static TAnimationTimer& AniTimer() { return TAnimationTimer::Instance(); }

    // Starts from time 0 (Duration when inverse), joins the timer and, without a delay, writes the
    // first frame at once.
    virtual void Start();
    // Stops a running animation: writes its end state once, signals OnProcess and OnFinish and
    // leaves the timer.
    virtual void Stop();
    // Stops where it is, writing nothing and signalling nothing.
    void StopAtCurrent();
    // One step of ADeltaTime seconds (the timer calls it).
    void ProcessTick(float ATime, float ADeltaTime);

    // The time shaped by the easing: 0 while delayed or without a duration.
    float NormalizedTime() const {
        if (FDuration > 0 && FDelayTime <= 0)
            return FInterpolation == TInterpolationType::Linear ? FTime / FDuration : EasedTime();
        return 0;
    }

    bool Enabled() const { return FEnabled; }
    // Starts or stops, unless the component is being loaded, read or designed (then Loaded starts it).
    virtual void SetEnabled(bool AValue);
    float Duration() const { return FDuration; }
    void SetDuration(float AValue) { FDuration = AValue; }
    float Delay() const { return FDelay; }
    void SetDelay(float AValue) { FDelay = AValue; }
    float CurrentTime() const { return FTime; }
    bool Inverse() const { return FInverse; }
    void SetInverse(bool AValue) { FInverse = AValue; }
    bool Loop() const { return FLoop; }
    void SetLoop(bool AValue) { FLoop = AValue; }
    bool AutoReverse() const { return FAutoReverse; }
    void SetAutoReverse(bool AValue) { FAutoReverse = AValue; }
    bool Pause() const { return FPause; }
    void SetPause(bool AValue) { FPause = AValue; }
    bool Running() const { return FRunning; }
    TInterpolationType Interpolation() const { return FInterpolation; }
    void SetInterpolation(TInterpolationType AValue) { FInterpolation = AValue; }
    TAnimationType AnimationType() const { return FAnimationType; }
    void SetAnimationType(TAnimationType AValue) { FAnimationType = AValue; }
    // Conditions on the parent's published properties, "Name=Value" joined by ";"
    // ("IsMouseOver=true;IsPressed=false"): when the parent reports a change of a property a
    // trigger names, the animation starts forward where Trigger holds, backward where
    // TriggerInverse does.
    const std::string& Trigger() const { return FTrigger; }
    void SetTrigger(const std::string& AValue) { FTrigger = AValue; }
    const std::string& TriggerInverse() const { return FTriggerInverse; }
    void SetTriggerInverse(const std::string& AValue) { FTriggerInverse = AValue; }
    int TickCount() const { return FTickCount; }
    // AInstance's property AProperty changed: starts the animation when a trigger naming it holds.
    virtual void StartTrigger(TFmxObject* AInstance, const std::string& AProperty);
    // Whether every "Name=Value" of ACondition holds for AInstance's published properties (the
    // values compared as text, ASCII case ignored); an empty condition or an unknown name does not.
    static bool TriggerHolds(const TObject* AInstance, const std::string& ACondition);

protected:
    void Loaded() override;
    void ParentChanged() override;
    // FTime / FDuration through an easing other than linear.
    float EasedTime() const;
    // Before the first frame of a run (after the delay).
    virtual void FirstFrame() {}
    // Writes the value for NormalizedTime().
    virtual void ProcessAnimation() {}
    virtual void DoProcess();
    virtual void DoFinish();
    // DoProcess where more follows it: false when its handler freed the animation, which the
    // caller then leaves alone. OnProcess and OnFinish may free the animation, the object it
    // moves (its parent, which frees it) or anything else; every caller here either signals them
    // last or asks this.
    bool SignalProcess();
    // After a stop, before OnFinish (whose handler may free the animation).
    virtual void DoStopped() {}
    // Whether the parent shows: a parent with a published Boolean "Visible" that is false stops
    // the animation.
    bool ParentVisible();

    // The time state a step reads and writes comes first in the object, on a cache line of its
    // own start, then the two events it asks for handlers.
    alignas(64) int FTickCount = 0;
    float FDuration = 0.2f;
    float FDelay = 0;
    float FDelayTime = 0; // remaining delay
    float FTime = 0;
    bool FInverse = false;
    bool FSavedInverse = false;
    bool FLoop = false;
    bool FPause = false;
    bool FRunning = false;
    bool FEnabled = false;
    bool FAutoReverse = false;
    TInterpolationType FInterpolation = TInterpolationType::Linear;
    TAnimationType FAnimationType = TAnimationType::In;
    // Where a descendant that writes values by keys wrote its last one, as a normalised time
    // (the key animations report it): kept on the time state's line, which a step writes anyway.
    float FTransitionTime = 0;

public:
    TNotifyEvent OnProcess;
    TNotifyEvent OnFinish;

protected:
    std::string FTrigger;
    std::string FTriggerInverse;

private:
    // The Visible property of the last parent class seen.
    const TClassInfo* FParentClass = nullptr;
    const TPropertyInfo* FParentVisible = nullptr;
};

// AParent's property AProperty changed: each animation among its children whose trigger names the
// property is started as its triggers say.
void StartTriggerAnimation(TFmxObject* AParent, const std::string& AProperty);

// An animation of one property of its parent (or of an object reached from it), named by a path:
// "Opacity", "Position.X", "RotationAngle.Vector". A step that is not a property may name a child
// of the object reached so far (ignoring ASCII case).
class TCustomPropertyAnimation : public TAnimation {
    PLATFORM_CLASS(TCustomPropertyAnimation, TAnimation)
    PLATFORM_FIELDS(PLATFORM_FIELD(FPropertyName))
public:
    explicit TCustomPropertyAnimation(TComponent* AOwner) : TAnimation(AOwner) {}

    const std::string& PropertyName() const { return FPropertyName; }
    void SetPropertyName(const std::string& AValue);

    // Starts only when the property is found; forgets it when stopped.
    void Start() override;

    // Resolves PropertyName from the parent into FInstance and FRttiProperty; false when a step is
    // missing or the animation has no parent.
    bool FindProperty();

protected:
    void ParentChanged() override;
    void DoStopped() override;
    // PropertyName changed (a running animation has found the new one already): a subclass that
    // keeps what the old path resolved to forgets it, so that its next step writes the new one.
    virtual void PropertyNameChanged() {}

    TObject* FInstance = nullptr;
    const TPropertyInfo* FRttiProperty = nullptr;
    std::string FPath; // the last segment of the path
    std::string FPropertyName;
};

// A key frame: a normalised time (clamped to 0..1) that subclasses give a value.
class TKey : public TCollectionItem {
    PLATFORM_CLASS(TKey, TCollectionItem)
    PLATFORM_FIELDS(PLATFORM_FIELD(FKey))
public:
    explicit TKey(TCollection* ACollection) : TCollectionItem(ACollection) {}

    float Key() const { return FKey; }
    void SetKey(float AValue);

protected:
    // For subclasses whose values change: the collection's copies of them are out of date.
    void ValuesChanged();

private:
    float FKey = 0;
};

class TKeys : public TCollection {
    PLATFORM_CLASS(TKeys, TCollection)
public:
    explicit TKeys(const TClassInfo* AItemClass = TKey::StaticClass()) : TCollection(AItemClass) {}

    TKey* Keys(int AIndex) const { return static_cast<TKey*>(Items(AIndex)); }
    // The first neighbouring pair (in collection order, which need not be sorted) with
    // Key1 <= ATime <= Key2; false when there is none or fewer than two keys. Sorted keys are
    // searched in a copy of their times, starting at the pair found last.
    bool FindKeys(float ATime, TKey*& AKey1, TKey*& AKey2) const;
    // The same search outside an update bracket, answered from the copy of the times alone (the
    // keys themselves are not read): the index of the pair's first key. Times() then holds the
    // times searched.
    bool FindPair(float ATime, size_t& APair) const;
    const std::vector<float>& Times() const { return FTimes; }
    // Whether Times() never falls (valid after a FindPair).
    bool TimesSorted() const { return FTimesSorted; }
    // FindPair's search over a copy of the times (ASorted: they never fall), AHint the pair found
    // last (updated for sorted times).
    static bool FindPairIn(const float* ATimes, size_t ACount, bool ASorted, size_t& AHint, float ATime,
                           size_t& APair);
    // The key times changed (a key's SetKey); the collection's own changes are seen anyway.
    void KeyTimesChanged() {
        FTimesValid = false;
        ++FGeneration;
        TStepStateCount::Changed();
    }
    // A key's values changed.
    void KeyValuesChanged() {
        ++FGeneration;
        TStepStateCount::Changed();
    }
    // Opens an update; TStepStateCount moves (a step that keeps copies of the keys leaves them
    // while the keys are being changed).
    void BeginUpdate() override {
        TCollection::BeginUpdate();
        TStepStateCount::Changed();
    }
    // Counts the changes of the keys (order, times, values): whoever keeps something worked out
    // from them compares it.
    uint64_t Generation() const { return FGeneration; }
    // Starts loading the generation and the update count before it into the cache (a walk over
    // many tracks asks a few ahead).
    void PrefetchGeneration() const {
        __builtin_prefetch(&FGeneration);
        __builtin_prefetch(reinterpret_cast<const char*>(&FGeneration) - sizeof(int));
    }
    // The animation whose keys these are, when keys hold values per component: it hears of each
    // such component's going and drops its values (a new object at the address gets none).
    TComponent* Animation() const { return FAnimation; }
    void SetAnimation(TComponent* AValue) { FAnimation = AValue; }

protected:
    void Update(TCollectionItem* AItem) override;
    void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override;

private:
    bool ScanKeys(float ATime, TKey*& AKey1, TKey*& AKey2) const;
    void CopyTimes() const;

    // First, on the line of the collection's update count: what a step that keeps its own copy
    // of the keys compares.
    uint64_t FGeneration = 0;
    // The key times in collection order, whether they never fall, and the pair found last.
    mutable std::vector<float> FTimes;
    mutable bool FTimesValid = false;
    mutable bool FTimesSorted = false;
    mutable size_t FLastPair = 0;
    TComponent* FAnimation = nullptr;
};

// Inline: a model animation's planned step runs it for every track it moves.
inline bool TKeys::FindPairIn(const float* ATimes, size_t ACount, bool ASorted, size_t& AHint, float ATime,
                              size_t& APair) {
    const size_t n = ACount;
    if (n < 2)
        return false;
    if (!ASorted) {
        for (size_t i = 0; i + 1 < n; ++i)
            if (ATimes[i] <= ATime && ATime <= ATimes[i + 1]) {
                APair = i;
                return true;
            }
        return false;
    }
    // Sorted: the first pair holding ATime is the one whose second time is the first not below
    // it; none when ATime lies outside the times (or is NaN).
    if (!(ATimes[0] <= ATime && ATime <= ATimes[n - 1]))
        return false;
    size_t pair = AHint;
    const auto first = [&](size_t AP) {
        return AP + 1 < n && ATimes[AP + 1] >= ATime && (AP == 0 || ATimes[AP] < ATime);
    };
    if (!first(pair)) {
        if (first(pair + 1))
            ++pair;
        else
            pair = size_t(std::lower_bound(ATimes + 1, ATimes + n, ATime) - ATimes) - 1;
    }
    AHint = pair;
    APair = pair;
    return true;
}

} // namespace Platform
