/*
 * Drives time-based animations from one shared timer and maps their elapsed time through easing
 * curves. Start puts an animation on the timer's list; each timer step measures the time since the
 * last one and hands it to ProcessTick, which moves FTime, turns round, loops or stops, then
 * writes the value through ProcessAnimation. Property animations resolve a dotted path from their
 * parent at each start and drop the result when they stop, so the resolved pointers last no longer
 * than a run. Key collections find the two keys around a time, from a cached copy of the times
 * while that can be trusted to match. Handlers may free the animation, so code that follows one
 * must not touch members unless it has checked.
 */
#include "platform/objects/Platform.Animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Platform {

namespace {

// Four parabolas of the same width factor, joined where they reach 1. As n1 is d1 squared, the
// first piece reaches exactly 1 at t = 1 / d1. For t = 0.5 the second piece applies: t becomes
// about -0.0455, and 7.5625 * 0.00207 + 0.75 gives about 0.766.
float BounceOut(float t) {
    constexpr float n1 = 7.5625f;
    constexpr float d1 = 2.75f;
    if (t < 1.0f / d1)
        return n1 * t * t;
    if (t < 2.0f / d1) {
        t -= 1.5f / d1;
        return n1 * t * t + 0.75f;
    }
    if (t < 2.5f / d1) {
        t -= 2.25f / d1;
        return n1 * t * t + 0.9375f;
    }
    t -= 2.625f / d1;
    return n1 * t * t + 0.984375f;
}

// Holds just the In form of each curve; InterpolateValue derives Out and InOut by mirroring it. A
// curve added here should therefore give 0 at 0 and 1 at 1, or the two halves of InOut no longer
// meet the ends. Values between may leave that range.
float EaseIn(float t, TInterpolationType AKind) {
    constexpr float pi = std::numbers::pi_v<float>;
    switch (AKind) {
    case TInterpolationType::Linear:
        return t;
    case TInterpolationType::Quadratic:
        return t * t;
    case TInterpolationType::Cubic:
        return t * t * t;
    case TInterpolationType::Quartic:
        return t * t * t * t;
    case TInterpolationType::Quintic:
        return t * t * t * t * t;
    case TInterpolationType::Sinusoidal:
        return 1.0f - std::cos(t * pi / 2.0f);
    case TInterpolationType::Exponential:
        // The formula alone gives 2 to the power -10, about 0.001, at t = 0, so the start is
        // pinned to 0 to avoid a small jump.
        return t <= 0.0f ? 0.0f : std::exp2(10.0f * t - 10.0f);
    case TInterpolationType::Circular:
        // The max keeps a t slightly above 1 from passing a negative number to sqrt, which would
        // return NaN.
        return 1.0f - std::sqrt(std::max(0.0f, 1.0f - t * t));
    case TInterpolationType::Elastic:
        if (t <= 0.0f || t >= 1.0f)
            return t <= 0.0f ? 0.0f : 1.0f;
        return -std::exp2(10.0f * t - 10.0f) * std::sin((10.0f * t - 10.75f) * (2.0f * pi / 3.0f));
    case TInterpolationType::Back:
        // Dips below zero before rising: t = 0.5 gives about 0.338 - 0.425 = -0.088. Users of the
        // result must accept values outside 0 to 1.
        return 2.70158f * t * t * t - 1.70158f * t * t;
    case TInterpolationType::Bounce:
        return 1.0f - BounceOut(1.0f - t);
    }
    return t;
}

} // namespace

float InterpolateValue(float ATime, TInterpolationType AInterpolation, TAnimationType AType) {
    if (AInterpolation == TInterpolationType::Linear)
        return ATime;
    switch (AType) {
    case TAnimationType::In:
        return EaseIn(ATime, AInterpolation);
    case TAnimationType::Out:
        return 1.0f - EaseIn(1.0f - ATime, AInterpolation);
    case TAnimationType::InOut:
        return ATime < 0.5f ? EaseIn(2.0f * ATime, AInterpolation) / 2.0f
                            : 1.0f - EaseIn(2.0f - 2.0f * ATime, AInterpolation) / 2.0f;
    }
    return ATime;
}

// ---------------------------------------------------------------------------------------
// The animation timer

TAnimationTimer& TAnimationTimer::Instance() {
    // Never destroyed: animations that outlive static destruction may still leave it.
    static TAnimationTimer* const timer = new TAnimationTimer();
    return *timer;
}

TAnimation* TAnimationTimer::Items(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FAnimations[static_cast<size_t>(AIndex)];
}

void TAnimationTimer::SetEnabled(bool AValue) {
    FEnabled = AValue;
    UpdateTimer();
}

// Zero is raised to 1. Before the timer exists the value is just kept, and UpdateTimer applies it
// on creation.
void TAnimationTimer::SetInterval(uint32_t AMilliseconds) {
    FInterval = std::max<uint32_t>(1, AMilliseconds);
    if (FTimer)
        FTimer->SetInterval(FInterval);
}

// Brings the timer in line with the list and the enabled flag, so it has to run after either
// changes. The timer is made on the first need and then kept, merely switched off while there is
// nothing to do.
void TAnimationTimer::UpdateTimer() {
    const bool run = FEnabled && !FAnimations.empty();
    if (run && !FTimer) {
        FTimer = CreateOwned<TTimer>(nullptr);
        // Kept off until interval and handler are set; the check at the end switches it on.
        FTimer->SetEnabled(false);
        FTimer->SetInterval(FInterval);
        FTimer->SetOnTimer([this](TObject*) { Step(); });
    }
    if (FTimer && FTimer->Enabled() != run)
        FTimer->SetEnabled(run);
}

// The list holds plain pointers and does not own the animations, so one must be removed before it
// is destroyed; BeforeDestruction sees to that. Adding one already listed changes nothing, which
// lets Start be called on a running animation.
void TAnimationTimer::Add(TAnimation* AAnimation) {
    if (std::find(FAnimations.begin(), FAnimations.end(), AAnimation) != FAnimations.end())
        return;
    // The first step after a quiet spell measures from now, not from the last step.
    if (FAnimations.empty())
        FTime = TTimerService::GetTick();
    FAnimations.push_back(AAnimation);
    UpdateTimer();
}

void TAnimationTimer::Remove(TAnimation* AAnimation) {
    std::erase(FAnimations, AAnimation);
    UpdateTimer();
}

// Works from the end of the list towards the front because a tick can remove animations, its own
// included. Animations appended by a tick usually land behind the index and wait for the next
// step.
void TAnimationTimer::Step() {
    const double tick = TTimerService::GetTick();
    FDeltaTime = tick - FTime;
    FTime = tick;
    // FTime has already moved to the new tick, so after a clock that stood still or went back the
    // next step measures from there.
    if (FDeltaTime <= 0)
        return;
    int i = Count() - 1;
    while (i >= 0) {
        TAnimation* animation = FAnimations[static_cast<size_t>(i)];
        if (animation->Running()) {
            // Here Tag serves as a step counter, so such an animation cannot use it for anything
            // else. Ticks go through when it reaches a multiple of 12, and the delta passed is
            // that of the current step alone.
            if (SameText(animation->StyleName(), "caret")) {
                animation->SetTag(animation->Tag() + 1);
                if (animation->Tag() % 12 == 0)
                    animation->ProcessTick(float(FTime), float(FDeltaTime));
            } else {
                animation->ProcessTick(float(FTime), float(FDeltaTime));
            }
        }
        --i;
        // A tick may have removed several entries. With five entries and i = 4, a tick that
        // removes three leaves two, so i = 3 is pulled back to 1.
        if (i >= Count())
            i = Count() - 1;
    }
}

// Steps at once unless the last forced step is less than AMinDeltaTime away, and tells whether it
// did. Steps made by the timer do not count towards that limit, as they leave FLastTickTime alone.
bool TAnimationTimer::ForceStep(double AMinDeltaTime) {
    const double tick = TTimerService::GetTick();
    if (std::abs(tick - FLastTickTime) < AMinDeltaTime)
        return false;
    Step();
    // Takes the tick read before the step, so the time the step itself took counts towards the
    // next wait.
    FLastTickTime = tick;
    return true;
}

// ---------------------------------------------------------------------------------------
// TAnimation

PLATFORM_IMPLEMENT_CLASS(TAnimation, "Platform.Animation") {
    c.Property("AnimationType", &TAnimation::AnimationType, &TAnimation::SetAnimationType,
               TAnimationType::In);
    c.Property("AutoReverse", &TAnimation::AutoReverse, &TAnimation::SetAutoReverse, false);
    c.Property("Enabled", &TAnimation::Enabled, &TAnimation::SetEnabled, false);
    c.Property("Delay", &TAnimation::Delay, &TAnimation::SetDelay, 0.0f);
    c.Property("Duration", &TAnimation::Duration, &TAnimation::SetDuration).Stored(true);
    c.Property("Interpolation", &TAnimation::Interpolation, &TAnimation::SetInterpolation,
               TInterpolationType::Linear);
    c.Property("Inverse", &TAnimation::Inverse, &TAnimation::SetInverse, false);
    c.Property("Loop", &TAnimation::Loop, &TAnimation::SetLoop, false);
    c.Property("Trigger", &TAnimation::Trigger, &TAnimation::SetTrigger);
    c.Property("TriggerInverse", &TAnimation::TriggerInverse, &TAnimation::SetTriggerInverse);
}

// Leaves the timer without going through Stop, so no final value is written and no handler is
// called for an object that is going away.
void TAnimation::BeforeDestruction() {
    if (FRunning) {
        FRunning = false;
        AniTimer().Remove(this);
    }
    TFmxObject::BeforeDestruction();
}

// During loading, reading or design the value is merely stored; Loaded starts the animation later,
// once its other properties have been read.
void TAnimation::SetEnabled(bool AValue) {
    if (FEnabled == AValue)
        return;
    FEnabled = AValue;
    const TComponentState state = ComponentState();
    if (state.Contains(csLoading) || state.Contains(csReading) || state.Contains(csDesigning))
        return;
    if (FEnabled)
        Start();
    else
        Stop();
}

void TAnimation::Loaded() {
    TFmxObject::Loaded();
    if (FEnabled && !ComponentState().Contains(csDesigning))
        Start();
}

void TAnimation::ParentChanged() {
    FParentClass = nullptr;
    FParentVisible = nullptr;
}

// Looks at the immediate parent alone. The lookup of Visible is cached by the parent's class and
// repeated when that differs. No parent, or a parent without a Boolean Visible, counts as visible.
bool TAnimation::ParentVisible() {
    TFmxObject* parent = Parent();
    if (!parent)
        return true;
    if (parent->ClassType() != FParentClass) {
        FParentClass = parent->ClassType();
        const TPropertyInfo* visible = FParentClass->FindProperty("Visible");
        FParentVisible = visible && visible->Kind() == TPropertyKind::Boolean ? visible : nullptr;
    }
    return !FParentVisible || FParentVisible->GetAs<bool>(parent);
}

// FTime is a position between 0 and FDuration, counting down on an inverse run, so the same
// fraction gives the same value in both directions. Position 0.5 of 2 with Quadratic In gives
// 0.25, eased to 0.0625.
float TAnimation::EasedTime() const {
    return InterpolateValue(FTime / FDuration, FInterpolation, FAnimationType);
}

namespace {

// Whether ACondition names AProperty as one of its "Name=Value" parts.
bool NamesProperty(const std::string& ACondition, const std::string& AProperty) {
    size_t from = 0;
    // The last part ends at the string's size, which puts from one past it and ends the loop. In
    // "A=1;B=2" the parts start at 0 and 4, and from = 8 exceeds the size of 7.
    while (from <= ACondition.size()) {
        const size_t end = std::min(ACondition.find(';', from), ACondition.size());
        const std::string part = Trim(ACondition.substr(from, end - from));
        const size_t equals = part.find('=');
        if (equals != std::string::npos && SameText(Trim(part.substr(0, equals)), AProperty))
            return true;
        from = end + 1;
    }
    return false;
}

} // namespace

// Each nonempty part must hold, so the parts are joined by "and". Values are compared as text
// through SameText. Empty parts, such as after a trailing semicolon, are skipped, while a part
// without an equals sign, an unknown property or an object property makes the whole condition
// fail.
bool TAnimation::TriggerHolds(const TObject* AInstance, const std::string& ACondition) {
    if (!AInstance || Trim(ACondition).empty())
        return false;
    size_t from = 0;
    while (from <= ACondition.size()) {
        const size_t end = std::min(ACondition.find(';', from), ACondition.size());
        const std::string part = Trim(ACondition.substr(from, end - from));
        from = end + 1;
        if (part.empty())
            continue;
        const size_t equals = part.find('=');
        if (equals == std::string::npos)
            return false;
        const TPropertyInfo* property = AInstance->ClassType()->FindProperty(Trim(part.substr(0, equals)));
        if (!property || property->Kind() == TPropertyKind::Object)
            return false;
        if (!SameText(property->GetValue(AInstance).ToString(), Trim(part.substr(equals + 1))))
            return false;
    }
    return true;
}

// A condition fires when it mentions the property given and holds as a whole, so a change of some
// other property does not restart the animation. The forward trigger wins when both would fire.
void TAnimation::StartTrigger(TFmxObject* AInstance, const std::string& AProperty) {
    const bool forward = NamesProperty(FTrigger, AProperty) && TriggerHolds(AInstance, FTrigger);
    const bool backward =
        !forward && NamesProperty(FTriggerInverse, AProperty) && TriggerHolds(AInstance, FTriggerInverse);
    if (!forward && !backward)
        return;
    // Must come before FInverse is set, because StopAtCurrent puts the saved direction back. It
    // also clears FRunning, so Start does not replace the new direction either.
    StopAtCurrent();
    FInverse = backward;
    Start();
}

void StartTriggerAnimation(TFmxObject* AParent, const std::string& AProperty) {
    if (!AParent)
        return;
    // A started animation may change the tree: walk a copy.
    std::vector<TAnimation*> animations;
    for (int i = 0; i < AParent->ChildrenCount(); ++i)
        if (auto* animation = dynamic_cast<TAnimation*>(AParent->Children(i)))
            animations.push_back(animation);
    for (TAnimation* animation : animations)
        animation->StartTrigger(AParent, AProperty);
}

void TAnimation::Start() {
    if (!FLoop)
        FTickCount = 0;
    // A restart of a running animation that turns round begins in the direction it was started in.
    if (FAutoReverse && FRunning)
        FInverse = FSavedInverse;
    FSavedInverse = FInverse;
    FDelayTime = FDelay;
    // An inverse run starts at the full duration and counts down to 0.
    FTime = FInverse ? FDuration : 0;
    FRunning = true;
    FPause = false;
    AniTimer().Add(this);
    // Without a delay the first frame is written right here, not at the next timer step. With one,
    // ProcessTick does this when the delay has run out.
    if (FDelay <= 0) {
        FirstFrame();
        ProcessAnimation();
        DoProcess();
    }
}

void TAnimation::Stop() {
    if (!FRunning)
        return;
    // The end state: where the run would have ended (back at its start when it turns round).
    FInverse = FSavedInverse;
    const bool endsAtStart = FAutoReverse;
    // A plain forward run ends at FDuration and a plain inverse one at 0. With auto reverse the
    // two swap, as the run comes back to where it began.
    FTime = (FInverse != endsAtStart) ? 0 : FDuration;
    FDelayTime = 0;
    FPause = false;
    // Writes the end value while the run's resolved property is still there; DoStopped clears it
    // for property animations.
    ProcessAnimation();
    // The handler may have freed this object, in which case no member may be touched any more.
    if (!SignalProcess())
        return;
    FRunning = false;
    AniTimer().Remove(this);
    DoStopped();
    // Last: its handler may free the animation.
    DoFinish();
}

// Ends the run where it stands: no end value is written and OnFinish is not called. StartTrigger
// relies on this to change direction without a jump to the end state first.
void TAnimation::StopAtCurrent() {
    if (!FRunning)
        return;
    FRunning = false;
    FPause = false;
    FInverse = FSavedInverse;
    AniTimer().Remove(this);
    DoStopped();
}

void TAnimation::ProcessTick(float, float ADeltaTime) {
    ++FTickCount;
    if (!FRunning || FPause)
        return;
    // A hidden parent ends the run at its end state instead of pausing it, and OnFinish is called
    // as for a normal end.
    if (!ParentVisible()) {
        Stop();
        return;
    }
    // FDelayTime reaches exactly 0 when the delay is over, which lets later ticks pass this block.
    // Time beyond the delay is dropped: a delay of 10 with ticks of 4 leaves 6, 2, then -2, and
    // the run starts at its first frame on the third tick.
    if (FDelay > 0 && FDelayTime != 0) {
        if (FDelayTime > 0) {
            FDelayTime -= ADeltaTime;
            if (FDelayTime <= 0) {
                FDelayTime = 0;
                FTime = FInverse ? FDuration : 0;
                FirstFrame();
                ProcessAnimation();
                DoProcess();
            }
        }
        return;
    }
    FTime += FInverse ? -ADeltaTime : ADeltaTime;
    const bool pastEnd = FInverse ? FTime <= 0 : FTime >= FDuration;
    if (pastEnd) {
        // Without looping, a run turns round just once: on the way back FInverse differs from
        // FSavedInverse, so reaching the end falls through to Stop. With looping it turns at both
        // ends. Overshoot is dropped, as FTime is set to the end itself.
        if (FAutoReverse && (FLoop || FInverse == FSavedInverse)) {
            // Turns round at the end it reached.
            FTime = FInverse ? 0 : FDuration;
            FInverse = !FInverse;
        } else if (FLoop) {
            FTime = FInverse ? FDuration : 0;
        } else {
            // The end state is written once, by Stop.
            Stop();
            return;
        }
    }
    ProcessAnimation();
    // Stays last, since the handler may free the animation; the timer's step does not use the
    // pointer after this call.
    DoProcess();
}

void TAnimation::DoProcess() {
    if (OnProcess)
        OnProcess(this);
}

// Runs the handler under a watch on this object and returns false when it was freed meanwhile.
bool TAnimation::SignalProcess() {
    TFreeWatch watch(this);
    DoProcess();
    return !watch.Freed();
}

void TAnimation::DoFinish() {
    if (OnFinish)
        OnFinish(this);
}

// ---------------------------------------------------------------------------------------
// TCustomPropertyAnimation

PLATFORM_IMPLEMENT_CLASS(TCustomPropertyAnimation, "Platform.Animation") {
    c.Property("PropertyName", &TCustomPropertyAnimation::PropertyName,
               &TCustomPropertyAnimation::SetPropertyName);
}

void TCustomPropertyAnimation::SetPropertyName(const std::string& AValue) {
    if (SameText(FPropertyName, AValue))
        return;
    FPropertyName = AValue;
    FInstance = nullptr;
    FRttiProperty = nullptr;
    // A running animation writes the property now named from its next step.
    if (Running())
        FindProperty();
    PropertyNameChanged();
}

// Walks the path from the parent. For "Fill.Color", Fill must be an object property or, failing
// any property of that name, a child so named; Color is then looked up on that object. The last
// segment must be a property. On failure both pointers stay null, and FPath receives just the last
// segment.
bool TCustomPropertyAnimation::FindProperty() {
    FInstance = nullptr;
    FRttiProperty = nullptr;
    TObject* instance = Parent();
    if (!instance || FPropertyName.empty())
        return false;
    std::string_view rest = FPropertyName;
    while (true) {
        const size_t dot = rest.find('.');
        const std::string_view segment = rest.substr(0, dot);
        const bool last = dot == std::string_view::npos;
        const TPropertyInfo* property = instance->ClassType()->FindProperty(segment);
        if (property && last) {
            FInstance = instance;
            FRttiProperty = property;
            FPath = std::string(segment);
            return true;
        }
        TObject* next = nullptr;
        if (property && property->Kind() == TPropertyKind::Object) {
            next = property->GetObject(instance);
        } else if (!property) {
            if (auto* object = dynamic_cast<TFmxObject*>(instance))
                for (int i = 0; i < object->ChildrenCount() && !next; ++i)
                    if (SameText(object->Children(i)->Name(), segment))
                        next = object->Children(i);
        }
        // A null object value or an unknown name ends the search, as does a last segment that is
        // no property.
        if (!next || last)
            return false;
        instance = next;
        rest = rest.substr(dot + 1);
    }
}

// Resolves again at each start, since objects along the path may have been replaced since the last
// run. When the path leads nowhere, the base Start is not called.
void TCustomPropertyAnimation::Start() {
    if (FindProperty())
        TAnimation::Start();
}

void TCustomPropertyAnimation::DoStopped() {
    FInstance = nullptr;
    FRttiProperty = nullptr;
}

void TCustomPropertyAnimation::ParentChanged() {
    TAnimation::ParentChanged();
    // The resolved property belonged to the old parent, which may go at any time now.
    StopAtCurrent();
    // StopAtCurrent returns early for an animation that is not running, so the pointers are
    // cleared here for that case as well.
    DoStopped();
}

// ---------------------------------------------------------------------------------------
// Keys

PLATFORM_IMPLEMENT_CLASS(TKey, "Platform.Animation") {
    c.Property("Key", &TKey::Key, &TKey::SetKey);
}

PLATFORM_IMPLEMENT_CLASS(TKeys, "Platform.Animation") {}

// Key times are fractions of the run, so they are held to 0 to 1: 1.5 becomes 1. The collection is
// told because its cached times no longer match.
void TKey::SetKey(float AValue) {
    FKey = std::clamp(AValue, 0.0f, 1.0f);
    if (auto* keys = dynamic_cast<TKeys*>(Collection()))
        keys->KeyTimesChanged();
}

void TKey::ValuesChanged() {
    if (auto* keys = dynamic_cast<TKeys*>(Collection()))
        keys->KeyValuesChanged();
}

// Marks the cached times stale before the base class passes the change on, so that a listener
// looking up keys gets fresh ones.
void TKeys::Update(TCollectionItem* AItem) {
    FTimesValid = false;
    ++FGeneration;
    TStepStateCount::Changed();
    TCollection::Update(AItem);
}

void TKeys::Notify(TCollectionItem* AItem, TCollectionNotification AAction) {
    FTimesValid = false;
    ++FGeneration;
    TStepStateCount::Changed();
    TCollection::Notify(AItem, AAction);
}

// Copies the key times into one array and notes whether they ascend; equal neighbours count as
// ascending. FLastPair goes back to 0 because the old index may lie beyond a shorter list.
void TKeys::CopyTimes() const {
    FTimes.clear();
    for (TCollectionItem* item : *this)
        FTimes.push_back(static_cast<TKey*>(item)->Key());
    FTimesSorted = true;
    for (size_t i = 1; i < FTimes.size() && FTimesSorted; ++i)
        FTimesSorted = FTimes[i - 1] <= FTimes[i]; // false for NaN too
    FTimesValid = true;
    FLastPair = 0;
}

// Gives the index of the pair's first key; the second is the next one. Comparing sizes as well as
// the flag catches keys added or removed before the change was reported.
bool TKeys::FindPair(float ATime, size_t& APair) const {
    if (Count() < 2)
        return false;
    if (!FTimesValid || FTimes.size() != size_t(Count()))
        CopyTimes();
    return FindPairIn(FTimes.data(), FTimes.size(), FTimesSorted, FLastPair, ATime, APair);
}

// Uses the cached times when they are current and ascending, and otherwise scans the keys
// themselves. On false the key pointers must not be used.
bool TKeys::FindKeys(float ATime, TKey*& AKey1, TKey*& AKey2) const {
    // Inside an update bracket the collection's changes are not reported yet: the keys themselves
    // are read then, as they are for unsorted times.
    if (UpdateCount() > 0 || Count() < 2)
        return ScanKeys(ATime, AKey1, AKey2);
    if (!FTimesValid || FTimes.size() != size_t(Count()))
        CopyTimes();
    if (!FTimesSorted)
        return ScanKeys(ATime, AKey1, AKey2);
    size_t pair = 0;
    if (!FindPair(ATime, pair))
        return false;
    TKey* key1 = Keys(int(pair));
    TKey* key2 = Keys(int(pair + 1));
    // A time written past SetKey (a copied field) shows here: the copy is taken again.
    if (key1->Key() != FTimes[pair] || key2->Key() != FTimes[pair + 1]) {
        FTimesValid = false;
        return ScanKeys(ATime, AKey1, AKey2);
    }
    AKey1 = key1;
    AKey2 = key2;
    return true;
}

bool TKeys::ScanKeys(float ATime, TKey*& AKey1, TKey*& AKey2) const {
    // Runs for every track of every animation step: each key is reached once, its time ending
    // one pair and starting the next.
    auto item = begin();
    if (item == end())
        return false;
    TKey* first = static_cast<TKey*>(*item);
    float firstTime = first->Key();
    for (++item; item != end(); ++item) {
        TKey* second = static_cast<TKey*>(*item);
        const float secondTime = second->Key();
        // Both ends are included and the first match wins: with keys at 0, 0.5 and 1, time 0.5
        // gives the pair 0 and 0.5. A time before the first or after the last of ascending keys
        // finds none.
        if (firstTime <= ATime && ATime <= secondTime) {
            AKey1 = first;
            AKey2 = second;
            return true;
        }
        first = second;
        firstTime = secondTime;
    }
    return false;
}

} // namespace Platform
