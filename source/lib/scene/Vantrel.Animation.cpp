/*
 * Plays keyframe tracks that blend values between keys and write them into published properties of
 * scene components, and groups such tracks into named animations held by a manager. A track turns
 * its time into a pair of neighbouring keys, resolves its property path on an element and sets the
 * blended value there. TSkeletonKeyAnimation steps a list of tracks, either all at its own time or
 * each by its own clock, and then through flat copies of keys where a track allows it. Those
 * copies stay usable only while TStepStateCount stands still or a recheck succeeds.
 * TVantrelAnimation builds the tracks from a definition once it has a model as parent, and the
 * manager decides which animation is current and frees those it lists.
 */
#include "lib/scene/Vantrel.Animation.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.DefTypes.Utils.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "lib/scene/Vantrel.Group.h"
#include "lib/scene/Vantrel.Joint.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Segment.h"
#include "lib/scene/Vantrel.Transform.h"
#include "lib/utils/Vantrel.Utils.Quaternions.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TPropertyKeyAnimation, "Vantrel.Animation") {
    // The animation's own collection, read into as it stands (items of the typed animation's key
    // class): a form holds each key's time. Values are per component and are not stored.
    c.Property("Keys", &TPropertyKeyAnimation::Keys, nullptr);
    c.Property("StartFromCurrent", &TPropertyKeyAnimation::StartFromCurrent,
               &TPropertyKeyAnimation::SetStartFromCurrent)
        .Stored(true);
}
namespace {

// Key values as lists of numbers in a form.
void WriteKeyValue(TWriter& AWriter, const std::initializer_list<float> AValues) {
    // The list marks let the reader find where the value ends. The ReadKeyValue overload of the
    // same type must take the numbers in the same order and amount.
    AWriter.WriteListBegin();
    for (const float value : AValues)
        AWriter.WriteSingle(value);
    AWriter.WriteListEnd();
}
void WriteKeyValue(TWriter& AWriter, const TPoint3D& AValue) {
    WriteKeyValue(AWriter, {AValue.X, AValue.Y, AValue.Z});
}
void WriteKeyValue(TWriter& AWriter, const TVector3D& AValue) {
    WriteKeyValue(AWriter, {AValue.X, AValue.Y, AValue.Z, AValue.W});
}
// The three imaginary parts come first and the real part last; the matching ReadKeyValue depends
// on this order.
void WriteKeyValue(TWriter& AWriter, const TQuaternion3D& AValue) {
    WriteKeyValue(AWriter, {AValue.ImagPart.X, AValue.ImagPart.Y, AValue.ImagPart.Z, AValue.RealPart});
}
// Sixteen numbers, row by row from m11 to m44.
void WriteKeyValue(TWriter& AWriter, const TMatrix3D& M) {
    WriteKeyValue(AWriter, {M.m11, M.m12, M.m13, M.m14, M.m21, M.m22, M.m23, M.m24, M.m31, M.m32, M.m33,
                            M.m34, M.m41, M.m42, M.m43, M.m44});
}
// Writes a list of lists: the points (1, 2, 3) and (4, 5, 6) become two inner lists of three
// numbers inside one outer list, and an empty vector becomes an empty outer list.
void WriteKeyValue(TWriter& AWriter, const std::vector<TPoint3D>& AValue) {
    AWriter.WriteListBegin();
    for (const TPoint3D& point : AValue)
        WriteKeyValue(AWriter, point);
    AWriter.WriteListEnd();
}

// Reads a list of exactly as many numbers as AValues points to (the reader names a list too short
// or too long).
void ReadKeyValue(TReader& AReader, const std::initializer_list<float*> AValues) {
    AReader.ReadListBegin();
    // Each number lands in its target as soon as it is read, so a caller that must not keep a half
    // read value reads into a local, as DefineKeyValue does.
    for (float* value : AValues)
        *value = AReader.ReadSingle();
    AReader.ReadListEnd();
}
void ReadKeyValue(TReader& AReader, TPoint3D& AValue) {
    ReadKeyValue(AReader, {&AValue.X, &AValue.Y, &AValue.Z});
}
void ReadKeyValue(TReader& AReader, TVector3D& AValue) {
    ReadKeyValue(AReader, {&AValue.X, &AValue.Y, &AValue.Z, &AValue.W});
}
void ReadKeyValue(TReader& AReader, TQuaternion3D& AValue) {
    ReadKeyValue(AReader, {&AValue.ImagPart.X, &AValue.ImagPart.Y, &AValue.ImagPart.Z, &AValue.RealPart});
}
void ReadKeyValue(TReader& AReader, TMatrix3D& M) {
    ReadKeyValue(AReader, {&M.m11, &M.m12, &M.m13, &M.m14, &M.m21, &M.m22, &M.m23, &M.m24, &M.m31, &M.m32,
                           &M.m33, &M.m34, &M.m41, &M.m42, &M.m43, &M.m44});
}
// Appends to AValue and does not clear it first, so the caller passes an empty vector. The number
// of points comes from the list itself, not from a stored count.
void ReadKeyValue(TReader& AReader, std::vector<TPoint3D>& AValue) {
    AReader.ReadListBegin();
    while (!AReader.EndOfList())
        ReadKeyValue(AReader, AValue.emplace_back());
    AReader.ReadListEnd();
}

} // namespace

// Gives a key's "Value" entry in a form its reader and writer. It covers only the default value,
// the one kept under a null component; values belonging to single components are left out.
template <class V> void DefineKeyValue(TFiler* AFiler, TComponentValueKey<V>& AKey) {
    // The values read, not handed out for change (which would count as one).
    const V* value = static_cast<const TComponentValueKey<V>&>(AKey).Values().Find(nullptr);
    // The last argument says whether there is a value to write. The writing lambda dereferences
    // the pointer without a test and relies on that answer.
    AFiler->DefineProperty(
        "Value",
        [&AKey](TReader& AReader) {
            // Reading goes into a fresh local and reaches the key in one call at the end, so a
            // read that throws leaves the key as it was.
            V read{};
            ReadKeyValue(AReader, read);
            AKey.SetDefaultValue(read);
        },
        [value](TWriter& AWriter) { WriteKeyValue(AWriter, *value); }, value != nullptr);
}

// The template's body is in this source file, so each value type needs its line here, along with
// overloads of WriteKeyValue and ReadKeyValue.
template void DefineKeyValue(TFiler*, TComponentValueKey<TPoint3D>&);
template void DefineKeyValue(TFiler*, TComponentValueKey<TVector3D>&);
template void DefineKeyValue(TFiler*, TComponentValueKey<TQuaternion3D>&);
template void DefineKeyValue(TFiler*, TComponentValueKey<TMatrix3D>&);
template void DefineKeyValue(TFiler*, TComponentValueKey<std::vector<TPoint3D>>&);

PLATFORM_IMPLEMENT_CLASS(TPoint3DKey, "Vantrel.Animation") {}
PLATFORM_IMPLEMENT_CLASS(TVector3DKey, "Vantrel.Animation") {}
PLATFORM_IMPLEMENT_CLASS(TQuaternion3DKey, "Vantrel.Animation") {}
PLATFORM_IMPLEMENT_CLASS(TTransformationKey, "Vantrel.Animation") {}
PLATFORM_IMPLEMENT_CLASS(TCoordinateKey, "Vantrel.Animation") {}
PLATFORM_IMPLEMENT_CLASS(TPoint3DKeyAnimation, "Vantrel.Animation") {}
PLATFORM_IMPLEMENT_CLASS(TVector3DKeyAnimation, "Vantrel.Animation") {}
PLATFORM_IMPLEMENT_CLASS(TQuaternion3DKeyAnimation, "Vantrel.Animation") {}
PLATFORM_IMPLEMENT_CLASS(TTransformationKeyAnimation, "Vantrel.Animation") {}
PLATFORM_IMPLEMENT_CLASS(TCoordinateKeyAnimation, "Vantrel.Animation") {}
PLATFORM_IMPLEMENT_CLASS(TSkeletonKeyAnimation, "Vantrel.Animation") {
    c.Property("AutoRepaint", &TSkeletonKeyAnimation::AutoRepaint, &TSkeletonKeyAnimation::SetAutoRepaint)
        .Stored(true);
}
PLATFORM_IMPLEMENT_CLASS(TVantrelAnimation, "Vantrel.Animation") {
    c.Property("UseTransform", &TVantrelAnimation::UseTransform, &TVantrelAnimation::SetUseTransform, false);
    c.Property("TransformMatrix", &TVantrelAnimation::TransformMatrix,
               &TVantrelAnimation::SetTransformMatrix);
    // Not stored (an animation is never written); a form that makes one joins it to a manager of
    // the form by name once everything is read.
    c.Property("Manager", &TVantrelAnimation::Manager, &TVantrelAnimation::SetManager).Stored(false);
    c.Property("Source", &TVantrelAnimation::Source, &TVantrelAnimation::SetSource);
}
PLATFORM_IMPLEMENT_CLASS(TVantrelAnimationManager, "Vantrel.Animation") {
    c.Property("CurrentAnimationName", &TVantrelAnimationManager::GetCurrentAnimationName,
               &TVantrelAnimationManager::SetCurrentAnimationName);
}

namespace {

bool IsBeingTornDown(const TComponent* AComponent) {
    // Designing counts as well as destroying: a track shown in a designer is neither stepped nor
    // planned, so the properties on the form keep their values.
    const TComponentState state = AComponent->ComponentState();
    return state.Contains(csDestroying) || state.Contains(csDesigning);
}

// A component that publishes a true "Skinned" (a joint that skins a mesh).
bool IsSkinned(const TComponent* AComponent) {
    // Looked up by name in the class information, so no joint type is needed here. A missing
    // property, or one that is not Boolean, means not skinned.
    const TPropertyInfo* skinned = AComponent->ClassType()->FindProperty("Skinned");
    return skinned && skinned->Kind() == TPropertyKind::Boolean && skinned->GetAs<bool>(AComponent);
}

// The property path a track names ("" for the animation's own default).
std::string InterpolatorPath(const TCustomDef* ADef) {
    // Each known definition class is tried in turn. A class not listed gives an empty path, like a
    // definition without one, and LoadInterpolator then leaves the track's default property name
    // in place.
    if (const auto* def = dynamic_cast<const TPoint3DInterpolatorDef*>(ADef))
        return def->GetPath();
    if (const auto* def = dynamic_cast<const TVector3DInterpolatorDef*>(ADef))
        return def->GetPath();
    if (const auto* def = dynamic_cast<const TQuaternion3DInterpolatorDef*>(ADef))
        return def->GetPath();
    if (const auto* def = dynamic_cast<const TTransformationInterpolatorDef*>(ADef))
        return def->GetPath();
    if (const auto* def = dynamic_cast<const TMeshInterpolatorDef*>(ADef))
        return def->GetPath();
    return {};
}

} // namespace

// ---------------------------------------------------------------------------------------
// TPropertyKeyAnimation

void TPropertyKeyAnimation::AddElement(TComponent* AElement, bool AValue) {
    // Adding an element a second time replaces its flag and does not list it twice. A null element
    // is accepted too, which is why the steps test for null before they write.
    FElements.AddOrSetValue(AElement, AValue);
    // StepPlanned compares this number with the one its plan was made under, so a plan is refused
    // after a change even when the list again holds a single element.
    ++FElementsGeneration;
    PlannedStateChanged();
    if (AElement && AElement != this)
        AElement->FreeNotification(this);
}

// Merges into the elements already there; an element found in both lists takes the flag from
// AElements.
void TPropertyKeyAnimation::AddElements(const TElements* AElements) {
    if (!AElements)
        return;
    for (const auto& [element, value] : *AElements)
        AddElement(element, value);
}

// Removes each pointer to a departing component that the track keeps: key values, element entry,
// resolutions made for it or ending in it, and the step copy. One left behind would let a later
// step write through a freed pointer.
void TPropertyKeyAnimation::Notification(TComponent* AComponent, TOperation AOperation) {
    TCustomPropertyAnimation::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    // Its key values go too: a new object that takes its address starts without them.
    RemoveKeyValues(AComponent);
    FElements.Remove(AComponent);
    ++FElementsGeneration;
    FCPIBuffer.Remove(AComponent);
    // A path that ended in a child of an element: the child went, the path is resolved again.
    std::vector<TComponent*> through;
    for (const auto& [element, resolution] : FCPIBuffer)
        if (resolution.Instance == AComponent)
            through.push_back(element);
    // The entries were collected first because removing from the buffer during the walk above
    // would disturb the iteration.
    for (TComponent* element : through)
        FCPIBuffer.Remove(element);
    // Moves TStepStateCount for a planned track, for the elements' change too.
    ForgetLastResolution();
    // Without this, a new object at the same address would match FStepElement and be given the old
    // element's copied values.
    if (AComponent == FStepElement)
        FStepElement = nullptr;
}

// Resolves the track's property path for one component into the property to set and the object
// that holds it. It tries the last answer, then the buffer of earlier answers, then walks the
// path. The outputs may be used only when it returns true; on failure they can hold a partial
// result.
bool TPropertyKeyAnimation::FindPropertyAndInstance(TComponent* AComp, const TPropertyInfo*& AProp,
                                                    TObject*& AInstance) {
    // A model's track asks for its one element on every step.
    if (AComp && AComp == FLastResolved) {
        AProp = FLastResolution.RttiProp;
        AInstance = FLastResolution.Instance;
        return true;
    }
    if (const TPropertyInstanceBuffer* cached = FCPIBuffer.Find(AComp)) {
        AProp = cached->RttiProp;
        AInstance = cached->Instance;
        FLastResolved = AComp;
        FLastResolution = *cached;
        // The remembered resolution is part of what a plan is checked against, so replacing it has
        // to be announced.
        PlannedStateChanged();
        return true;
    }
    AProp = nullptr;
    AInstance = AComp;
    if (PropertyName().empty() || !AComp)
        return false;
    std::string_view path = PropertyName();
    // Takes one segment per round and leaves the rest in path. For "A.B", segment is "A" and path
    // becomes "B"; AInstance moves to the object called "A", the loop ends as no dot is left, and
    // "B" is looked up on that object below. A path without a dot skips the loop.
    for (size_t dot = path.find('.'); dot != std::string_view::npos && AInstance; dot = path.find('.')) {
        const std::string_view segment = path.substr(0, dot);
        path = path.substr(dot + 1);
        const TPropertyInfo* property = AInstance->ClassType()->FindProperty(segment);
        // An object property is preferred to a child of the same name. If the property holds null,
        // AInstance becomes null, the loop stops and the method returns false.
        if (property && property->Kind() == TPropertyKind::Object) {
            AInstance = property->GetObject(AInstance);
            continue;
        }
        TObject* child = nullptr;
        if (auto* object = dynamic_cast<TFmxObject*>(AInstance))
            for (int i = 0; i < object->ChildrenCount() && !child; ++i) {
                TFmxObject* candidate = object->Children(i);
                // The name alone is not enough: the child must also publish the rest of the path,
                // so a namesake without that property is passed over and the next child is tried.
                if (SameText(candidate->Name(), segment) && candidate->ClassType()->FindProperty(path)) {
                    child = candidate;
                    AProp = candidate->ClassType()->FindProperty(path);
                }
            }
        // A step that names neither an object property nor a child ends the walk.
        AInstance = child;
    }
    if (AInstance && path.find('.') == std::string_view::npos)
        AProp = AInstance->ClassType()->FindProperty(path);
    if (!AInstance || !AProp)
        return false;
    // A child the path reached is heard of as it goes (the element itself already is).
    if (auto* child = dynamic_cast<TComponent*>(AInstance); child && child != AComp)
        child->FreeNotification(this);
    // Only a successful walk is stored. A path that leads nowhere yet is walked again on the next
    // call, so it can succeed once the missing child or object is there.
    FCPIBuffer.AddOrSetValue(AComp, TPropertyInstanceBuffer{AProp, AInstance});
    FLastResolved = AComp;
    FLastResolution = {AProp, AInstance};
    PlannedStateChanged();
    return true;
}

// Remembers the result of the cast, including a null one, until ParentChanged. FParentControlKnown
// tells "no control as parent" apart from "not looked up yet".
TControl3D* TPropertyKeyAnimation::ParentControl() {
    if (!FParentControlKnown) {
        FParentControl = dynamic_cast<TControl3D*>(Parent());
        FParentControlKnown = true;
    }
    return FParentControl;
}

void TPropertyKeyAnimation::ParentChanged() {
    TCustomPropertyAnimation::ParentChanged();
    // Until ParentControl is asked again the parent counts as unknown, and both PlanStep and
    // StepPlanned refuse an unknown parent. Moving the count makes StepPlanned look, so the
    // track's own tick comes next and looks the parent up.
    FParentControlKnown = false;
    FParentControl = nullptr;
    TStepStateCount::Changed();
}

void TPropertyKeyAnimation::PropertyNameChanged() {
    TCustomPropertyAnimation::PropertyNameChanged();
    // Both the buffer and the last resolution were found through the old path and would keep
    // sending writes to the old property.
    FCPIBuffer.Clear();
    ForgetLastResolution();
}

// Puts the track back to time zero with no delay left. Clearing FTickCount also lets a track that
// reverses once do so again. FirstFrame comes last, when the old resolutions and times are gone.
void TPropertyKeyAnimation::ResetCaching() {
    FCPIBuffer.Clear();
    ForgetLastResolution();
    FTime = 0;
    FDelayTime = 0;
    FTickCount = 0;
    FirstFrame();
}

void TPropertyKeyAnimation::LoadFromInterpolatorDef(TCustomDef*) {
    // Reached by a class without a version of its own; the typed tracks override this method.
    throw EAbstractError("Abstract Error");
}

void TPropertyKeyAnimation::Transform(const TMatrix3D&) {
    throw EAbstractError("Abstract Error");
}

bool TPropertyKeyAnimation::CanWrite(const TPropertyInfo*) const {
    // The base class knows no value type, so it accepts no property. LoadInterpolator refuses a
    // track for which this answer is false.
    return false;
}

void TPropertyKeyAnimation::Stop() {
    // A track that is not running gets DoStopped directly, so its cached resolutions are dropped
    // in that case too.
    if (!Running())
        DoStopped();
    TCustomPropertyAnimation::Stop();
}

void TPropertyKeyAnimation::DoStopped() {
    TCustomPropertyAnimation::DoStopped();
    // Objects may change while the track rests, so the next run resolves its path from scratch.
    FCPIBuffer.Clear();
    ForgetLastResolution();
}

// Overwrites the track's own time state with the caller's and shows that moment. Nothing is
// advanced here, and neither the process nor the finish signal is sent; the skeleton uses it to
// put its tracks at one common time.
void TPropertyKeyAnimation::ProcessAt(int ATickCount, float ADelayTime, float ATime) {
    FTickCount = ATickCount;
    FDelayTime = ADelayTime;
    FTime = ATime;
    ProcessAnimation();
}

// One full step of a track by its own clock: teardown and visibility checks, delay, time, values,
// signals. The first argument is unused, as the step depends on the elapsed time alone.
void TPropertyKeyAnimation::ProcessCachingTick(float, float ADeltaTime) {
    if (IsBeingTornDown(this))
        return;
    if (TControl3D* parent = ParentControl(); parent && !parent->Visible()) {
        // Stop can run a handler that frees this track. The watch lives on the stack and can still
        // be asked afterwards, when no member may be touched.
        const TFreeWatch watch(this);
        Stop();
        if (watch.Freed())
            return;
    }
    if (FDelay > 0 && FDelayTime != 0) {
        if (FDelayTime <= 0)
            return;
        // Counts the delay down and writes nothing until it is used up. With 0.05 left and ticks
        // of 0.02 it goes 0.03, 0.01, -0.01, so the third tick shows the first frame. The 0.01 by
        // which it overshot is dropped, not added to FTime.
        FDelayTime -= ADeltaTime;
        if (FDelayTime <= 0) {
            FDelayTime = 0;
            // An inverse track begins at its end, so its first frame is the one at FDuration.
            FTime = FInverse ? FDuration : 0;
            FirstFrame();
            ProcessAnimation();
            DoProcess();
        }
        return;
    }
    AdvanceCachingTime(ADeltaTime);
    ProcessAnimation();
    if (SignalProcess())
        DoFinish();
}

// Moves FTime and keeps it within 0 and FDuration, turning or wrapping at the ends. With a
// duration of 2, 1.95 plus 0.1 is cut to 2: a plain loop goes on from 0, a reversing loop stays at
// 2 and heads back. ProcessCachingTick and StepPlanned share this method, so a track keeps the
// same time whichever of them steps it.
void TPropertyKeyAnimation::AdvanceCachingTime(float ADeltaTime) {
    FTime += FInverse ? -ADeltaTime : ADeltaTime;
    if (FTime >= FDuration) {
        FTime = FDuration;
        if (FLoop) {
            if (FAutoReverse)
                FInverse = true;
            else
                FTime = 0;
        } else if (FAutoReverse && FTickCount == 0) {
            // FTickCount limits a track that does not loop to one turn. It runs to the end, turns
            // with the count at 1, and on reaching the start finds the count used up and stays
            // there.
            ++FTickCount;
            FInverse = true;
            FTime = FDuration;
        }
    } else if (FTime <= 0) {
        FTime = 0;
        if (FLoop) {
            // The mirror of the other end: a reversing loop turns forward again, while a plain
            // loop running backwards jumps to the end.
            if (FAutoReverse)
                FInverse = false;
            else
                FTime = FDuration;
        } else if (FAutoReverse && FTickCount == 0) {
            ++FTickCount;
            FInverse = false;
            FTime = 0;
        }
    }
}

namespace {

// Whether T takes TVantrelTransform's matrix write unchanged (it does not override it).
template <class T>
constexpr bool KeepsMatrixWrite =
    std::is_same_v<decltype(&T::SetLocalTransformMatrix), void (TVantrelTransform::*)(const TMatrix3D&)>;

// Whether ANode is exactly one of the classes T, each checked at compile time to keep the write.
template <class... T> bool IsOneOfKeepingMatrixWrite(const TVantrelTransform* ANode) {
    // The type of a member pointer names the class that declares the member, so an override in T
    // changes the type and fails the build here. That keeps the direct call in StepPlanned from
    // passing over an override unnoticed.
    static_assert((KeepsMatrixWrite<T> && ...), "a listed class overrides SetLocalTransformMatrix");
    const std::type_info& type = typeid(*ANode);
    // Compares the exact class, not a base: a class derived from a listed one may override the
    // setter and has to be written through the virtual call.
    return ((type == typeid(T)) || ...);
}

// The node classes the engine makes: a planned step writes their matrices without the virtual call.
bool KeepsMatrixWriteOf(const TVantrelTransform* ANode) {
    return IsOneOfKeepingMatrixWrite<TVantrelTransform, TVantrelGroup, TVantrelMesh, TVantrelVertexGroup,
                                     TVantrelSegment, TVantrelJoint>(ANode);
}

} // namespace

// Copies what a step of this track reads, its key times and the element's matrix at each key, into
// buffers shared by the skeleton's tracks. StepPlanned can then step without visiting the keys. It
// is called after the track's own step, which has resolved and checked the target. On false the
// track goes on stepping by itself.
bool TPropertyKeyAnimation::PlanStep(TTrackStepPlan& APlan, TTrackStepCheck& ACheck,
                                     std::vector<float>& ATimes, TPlannedKeyMatrices& AMatrices,
                                     const TTrackStepPlan* APrevious) {
    // A null node means there is no plan. It is set again only at the very end, so an early return
    // cannot leave a half filled plan in use.
    APlan.Node = nullptr;
    // What the plan is checked under, noted before anything is read for it.
    const uint64_t checkedAt = TStepStateCount::Value();
    // A plan holds one matrix per key for one target, hence exactly one element. Fewer than two
    // keys form no pair to blend, and keys inside an update may still change.
    if (!APlan.Plannable || IsBeingTornDown(this) || FElements.Count() != 1 || FKeys->UpdateCount() != 0 ||
        FKeys->Count() < 2)
        return false;
    // Not while the plan would be refused at once (and made again after every step).
    if (OnProcess || OnFinish || (FDelay > 0 && FDelayTime != 0) || !FParentControlKnown ||
        (FParentControl && !FParentControl->Visible()))
        return false;
    TComponent* element = FElements.begin()->first;
    // The target as the track's own step resolved it: a scene node's matrix, written through
    // the node's setter.
    const TPropertyInfo* matrix = TVantrelTransform::StaticClass()->FindProperty("TransformMatrix");
    // FWritableProperty is set by Write after it has checked type and access, so equality with it
    // shows that the property takes a matrix and is not read-only.
    if (!element || FLastResolved != element || !matrix || FLastResolution.RttiProp != matrix ||
        FWritableProperty != matrix)
        return false;
    auto* node = dynamic_cast<TVantrelTransform*>(FLastResolution.Instance);
    if (!node)
        return false;
    // The copy of the times the track's own search reads, brought up to date.
    size_t pair = 0;
    // Called for its effect on the copy that Times returns; the pair it finds is not used.
    FKeys->FindPair(0, pair);
    const std::vector<float>& times = FKeys->Times();
    // A differing size means the copy does not match the keys. The upper limit is there because
    // the plan stores its count as a 32-bit number.
    if (times.size() != size_t(FKeys->Count()) || times.size() > UINT32_MAX)
        return false;
    const auto count = uint32_t(times.size());
    // Tells whether the shared buffer already has these same times at AFirst, compared byte for
    // byte after the bounds check.
    const auto holds = [&](uint32_t AFirst, uint32_t ACount) {
        return ACount == count && size_t(AFirst) + count <= ATimes.size() &&
               std::memcmp(ATimes.data() + AFirst, times.data(), count * sizeof(float)) == 0;
    };
    // The plan's own run of times as it stands, else the previous plan's, else a new run.
    if (!holds(APlan.TimesFirst, APlan.Count)) {
        // Tracks of one model are often keyed at the same moments. Three neighbours keyed at 0,
        // 0.5 and 1 then share one run of three floats instead of adding nine.
        if (APrevious && APrevious->Node && holds(APrevious->TimesFirst, APrevious->Count)) {
            APlan.TimesFirst = APrevious->TimesFirst;
        } else {
            APlan.TimesFirst = uint32_t(ATimes.size());
            ATimes.insert(ATimes.end(), times.begin(), times.end());
        }
    }
    // A run of matrices is used again while it has room: a track planned again with 4 keys in a
    // run of 10 adds nothing. Otherwise a new run is added at the end. The resize may move the
    // buffer, which is why plans hold indexes and not pointers.
    if (ACheck.Room < count) {
        APlan.First = uint32_t(AMatrices.size());
        ACheck.Room = count;
        AMatrices.resize(AMatrices.size() + count);
    }
    APlan.Count = count;
    // The cast relies on Plannable, which ProcessAnimationRemote sets only for tracks that are
    // exactly TTransformationKeyAnimation.
    for (uint32_t i = 0; i < count; ++i)
        AMatrices[APlan.First + i] =
            static_cast<TTransformationKey*>(FKeys->Items(int(i)))->ValueFor(element);
    APlan.Sorted = FKeys->TimesSorted();
    APlan.Pair = 0;
    // This is the count from before the reads. If something changed while the plan was being made,
    // the count has moved on and the next step checks the plan again.
    APlan.CheckedAt = checkedAt;
    ACheck.Generation = FKeys->Generation();
    ACheck.ElementsGeneration = FElementsGeneration;
    ACheck.Element = element;
    ACheck.Property = matrix;
    ACheck.Instance = FLastResolution.Instance;
    APlan.Node = node;
    APlan.DirectWrite = KeepsMatrixWriteOf(node);
    FPlanned = true;
    return true;
}

void TPropertyKeyAnimation::PrefetchPlannedStep() const {
    // The second argument asks for the cache line for writing, since the step updates the time
    // state. A prefetch affects timing only, not results.
    __builtin_prefetch(&FTickCount, 1);
}

// Steps the track from its plan. False means the plan does not apply, and it is returned only
// before the time has advanced, so the caller can hand the same delta to ProcessCachingTick
// without counting it twice. True means the step is done, even where no value had to be written.
bool TPropertyKeyAnimation::StepPlanned(TTrackStepPlan& APlan, const TTrackStepCheck& ACheck,
                                        const float* ATimes, const TMatrix3D* AMatrices, float ADeltaTime) {
    // What ProcessCachingTick would do besides advancing, searching, blending and writing, and
    // what the plan was made under: whether the track is going, its parent hidden, its keys,
    // handlers, elements or target changed (objects and lines apart in memory) is read only after
    // TStepStateCount moved. Only the time state is read on every step.
    if (const uint64_t count = TStepStateCount::Value(); count != APlan.CheckedAt) {
        if (IsBeingTornDown(this) || !FParentControlKnown || (FParentControl && !FParentControl->Visible()))
            return false;
        if (FKeys->UpdateCount() != 0 || FKeys->Generation() != ACheck.Generation)
            return false;
        if (OnProcess || OnFinish)
            return false;
        if (FLastResolved != ACheck.Element || FLastResolution.RttiProp != ACheck.Property ||
            FLastResolution.Instance != ACheck.Instance || FElementsGeneration != ACheck.ElementsGeneration)
            return false;
        // Each check held under the new count, so later steps skip them until the count moves
        // again.
        APlan.CheckedAt = count;
    }
    // A running delay is left to ProcessCachingTick, which counts it down. This is part of the
    // time state and is tested on each step.
    if (FDelay > 0 && FDelayTime != 0)
        return false;
    // From here on each return must be true, because the time has moved.
    AdvanceCachingTime(ADeltaTime);
    // As ProcessAnimation steps a track of one element (StepOneElement, Write), from the copies.
    const float time = NormalizedTime();
    const float* times = ATimes + APlan.TimesFirst;
    size_t pair = 0;
    if (!TKeys::FindPairIn(times, APlan.Count, APlan.Sorted, APlan.Pair, time, pair))
        return true;
    const float key1 = times[pair];
    const float key2 = times[pair + 1];
    // Two keys at the same time have no span to divide by, so nothing is written for them.
    if (key2 - key1 == 0)
        return true;
    FTransitionTime = time;
    // The place of time within the pair, from 0 to 1: keys at 0.25 and 0.75 with a time of 0.5
    // give 0.25 / 0.5 = 0.5. StepOneElement uses the same formula, and the two must agree or a
    // track would jump when its plan is refused.
    const float t = static_cast<float>((double(time) - key1) / (double(key2) - key1));
    const TMatrix3D* values = AMatrices + APlan.First;
    const TMatrix3D matrix = TTransformationKeyTraits::Interpolate(values[pair], values[pair + 1], t);
    // The qualified name calls the base class's write without virtual dispatch, which DirectWrite
    // allows only for node classes known not to override it.
    if (APlan.DirectWrite)
        APlan.Node->TVantrelTransform::SetLocalTransformMatrix(matrix);
    else
        APlan.Node->SetTransformMatrix(matrix);
    return true;
}

void TPropertyKeyAnimation::DoDuplicate(TComponent*, TVantrelDuplicator*) {}

// Chooses where FirstFrame reads an element's present value: the path for skinned components
// first, then the track's own FPath, then the last part of the property name. "A.B" gives "B", and
// a name without a dot is used whole.
std::string TPropertyKeyAnimation::CurrentValuePath(TComponent* AComp, const char* ASkinnedPath) const {
    if (IsSkinned(AComp))
        return ASkinnedPath;
    if (!FPath.empty())
        return FPath;
    const size_t dot = PropertyName().rfind('.');
    return dot == std::string::npos ? PropertyName() : PropertyName().substr(dot + 1);
}

// ---------------------------------------------------------------------------------------
// Interpolation

TPoint3D TPoint3DKeyTraits::Interpolate(const TPoint3D& A, const TPoint3D& B, float T) {
    // T is not limited here: values outside 0 to 1 run past the ends. Between 2 and 10, a T of
    // 0.25 gives 4.
    return {A.X + (B.X - A.X) * T, A.Y + (B.Y - A.Y) * T, A.Z + (B.Z - A.Z) * T};
}

// The four components are treated as a quaternion and blended along the arc, not component by
// component.
TVector3D TVector3DKeyTraits::Interpolate(const TVector3D& A, const TVector3D& B, float T) {
    return SLerp(T, TQuaternion(A), TQuaternion(B)).ToVector3D();
}

TQuaternion3D TQuaternion3DKeyTraits::Interpolate(const TQuaternion3D& A, const TQuaternion3D& B, float T) {
    // Through the rotation matrices, so both ends are unit rotations.
    const TQuaternion start(A.ToMatrix3D());
    const TQuaternion stop(B.ToMatrix3D());
    return SLerp(T, start, stop).ToQuaternion3D();
}

TMatrix3D TTransformationKeyTraits::Interpolate(const TMatrix3D& A, const TMatrix3D& B, float T) {
    // From a copy of the start, so that nothing is cleared first and the loop runs on whole rows.
    TMatrix3D result = A;
    // Walks the matrix as sixteen floats in a row, which requires m11 to m44 to lie next to each
    // other in declaration order in TMatrix3D.
    const float* stop = &B.m11;
    float* out = &result.m11;
    for (int i = 0; i < 16; ++i)
        out[i] += (stop[i] - out[i]) * T;
    return result;
}

std::vector<TPoint3D> TCoordinateKeyTraits::Interpolate(const std::vector<TPoint3D>& A,
                                                        const std::vector<TPoint3D>& B, float T) {
    std::vector<TPoint3D> result = A;
    // The result has as many points as A. With 5 points in A and 3 in B, the first three are
    // blended and the last two stay as in A; surplus points in B are ignored.
    const size_t common = std::min(A.size(), B.size());
    for (size_t i = 0; i < common; ++i)
        result[i] = TPoint3DKeyTraits::Interpolate(A[i], B[i], T);
    return result;
}

// ---------------------------------------------------------------------------------------
// Typed key animations

namespace {

// Only a property of exactly the value type is written: a record of another layout would be
// garbage, and the coordinate arrays are the one array kind.
template <class V> bool OfType(const TPropertyInfo* AProp) {
    return AProp && AProp->Kind() == TPropertyKind::Record && AProp->TypeName() == TTypeName<V>::Get();
}

// Writing needs more than the right type: the property must also have a way to be set. FirstFrame
// only reads, so it gets by with OfType.
template <class V> bool Writable(const TPropertyInfo* AProp) {
    return OfType<V>(AProp) && !AProp->ReadOnly();
}

} // namespace

template <class TTraits>
TTypedKeyAnimation<TTraits>::TTypedKeyAnimation(TComponent* AOwner)
    : TPropertyKeyAnimation(AOwner), FOwnedKeys(CreateOwned<TKeys>(TKeyClass::StaticClass())) {
    // FOwnedKeys owns the collection and FKeys is the base class's view of the same object,
    // through which base methods such as PlanStep reach the keys. It stays valid as long as the
    // track does.
    FKeys = FOwnedKeys.get();
    FKeys->SetAnimation(this);
    FPropertyName = TTraits::PropertyName;
}

// Each key can hold a value for the component, so all of them are visited. Notification calls this
// when a component goes.
template <class TTraits> void TTypedKeyAnimation<TTraits>::RemoveKeyValues(const TComponent* AComponent) {
    for (int i = 0; i < FKeys->Count(); ++i)
        Key(i)->RemoveValues(AComponent);
}

template <class TTraits> bool TTypedKeyAnimation<TTraits>::CanWrite(const TPropertyInfo* AProp) const {
    return Writable<V>(AProp);
}

// Resolves the target of one element and sets the blend of the two values there. An element whose
// path leads nowhere, or to a property of another type, is passed over without an error.
template <class TTraits>
void TTypedKeyAnimation<TTraits>::Write(TComponent* AElement, const V& AStart, const V& AStop, float AT) {
    const TPropertyInfo* property = nullptr;
    TObject* instance = nullptr;
    if (!FindPropertyAndInstance(AElement, property, instance))
        return;
    // The type of the property found last is known to fit: no name compared per step.
    if (property != FWritableProperty) {
        if (!Writable<V>(property))
            return;
        FWritableProperty = property;
    }
    property->SetAs<V>(instance, TTraits::Interpolate(AStart, AStop, AT));
}

// The step for a track with a single element: the pair is searched in the flat list of times and
// the values come from FStepValues, so the keys are not asked for the element's value on each
// step.
template <class TTraits> void TTypedKeyAnimation<TTraits>::StepOneElement(float ATime, TComponent* AElement) {
    size_t pair = 0;
    if (!FKeys->FindPair(ATime, pair))
        return;
    const std::vector<float>& times = FKeys->Times();
    const float key1 = times[pair];
    const float key2 = times[pair + 1];
    if (key2 - key1 == 0)
        return;
    // Set before the element is tested, so the progress is known even when there is nothing to
    // write to.
    FTransitionTime = ATime;
    const float t = static_cast<float>((double(ATime) - key1) / (double(key2) - key1));
    if (!AElement)
        return;
    // Explicit instantiation compiles this method for each value type, so the part that needs
    // FStepValues is left out for types that do not keep them.
    if constexpr (KeepsStepValues) {
        // The copies hold for one element and one state of the keys. Another element, a new
        // generation or a different number of keys makes them again.
        if (FStepElement != AElement || FStepGeneration != FKeys->Generation() ||
            FStepValues.size() != times.size()) {
            FStepValues.clear();
            for (int i = 0; i < FKeys->Count(); ++i)
                FStepValues.push_back(Key(i)->ValueFor(AElement));
            FStepElement = AElement;
            FStepGeneration = FKeys->Generation();
        }
        Write(AElement, FStepValues[pair], FStepValues[pair + 1], t);
    }
}

// Writes the values for the present time by one of several routes: a single element from flat
// copies, the parent's own property when no element is listed, or each listed element with its own
// pair of values.
template <class TTraits> void TTypedKeyAnimation<TTraits>::ProcessAnimation() {
    const float t0 = NormalizedTime();
    // A model's track moves one element: searched and blended from flat copies.
    if constexpr (KeepsStepValues)
        if (FElements.Count() == 1 && FKeys->UpdateCount() == 0) {
            StepOneElement(t0, FElements.begin()->first);
            return;
        }
    TKey* first = nullptr;
    TKey* second = nullptr;
    if (!FKeys->FindKeys(t0, first, second))
        return;
    if (second->Key() - first->Key() == 0)
        return;
    FTransitionTime = t0;
    const float t = static_cast<float>((double(t0) - first->Key()) / (double(second->Key()) - first->Key()));
    auto* start = static_cast<TKeyClass*>(first);
    auto* stop = static_cast<TKeyClass*>(second);
    // Without elements the track animates the instance and property held by the base class, using
    // the keys' default values. If no key has a default value there is nothing to blend, and the
    // property is left alone.
    if (FElements.IsEmpty() && Parent()) {
        if (FInstance && Writable<V>(FRttiProperty) && HasParentValues())
            FRttiProperty->SetAs<V>(
                FInstance, TTraits::Interpolate(start->GetDefaultValue(), stop->GetDefaultValue(), t));
        return;
    }
    const auto write = [&](TComponent* AElement) {
        Write(AElement, start->ValueFor(AElement), stop->ValueFor(AElement), t);
    };
    // A model's track of vertex arrays moves one element too: no copy of the list for it.
    if (FElements.Count() == 1) {
        if (TComponent* element = FElements.begin()->first)
            write(element);
        return;
    }
    // A write may free an element (an event handler does what it likes): walk a copy of the list.
    std::vector<TComponent*> elements;
    elements.reserve(size_t(FElements.Count()));
    for (const auto& [element, value] : FElements)
        elements.push_back(element);
    // Notification takes freed elements out of FElements, so looking each pointer up again before
    // use skips those freed by an earlier write in this loop.
    for (TComponent* element : elements)
        if (element && FElements.ContainsKey(element))
            write(element);
}

template <class TTraits> bool TTypedKeyAnimation<TTraits>::HasParentValues() const {
    // The key is read as const on purpose: the other Values hands the values out for change and
    // counts as one, which would outdate the copies made for stepping.
    for (int i = 0; i < FKeys->Count(); ++i)
        if (static_cast<const TKeyClass*>(Key(i))->Values().Find(nullptr))
            return true;
    return false;
}

// With FStartFromCurrent set, the first key takes each element's present value. Keys going from 10
// to 20 on an element standing at 4 then run from 4 to 20. The other keys are not touched.
template <class TTraits> void TTypedKeyAnimation<TTraits>::FirstFrame() {
    if (!FStartFromCurrent || FKeys->Count() == 0)
        return;
    for (const auto& [element, value] : FElements) {
        if (!element)
            continue;
        const std::string path = CurrentValuePath(element, TTraits::SkinnedPath);
        // The path is looked up on the element itself, without the walk that
        // FindPropertyAndInstance does. An element lacking a property of the right type keeps its
        // stored first key.
        const TPropertyInfo* property = path.empty() ? nullptr : element->ClassType()->FindProperty(path);
        if (!OfType<V>(property))
            continue;
        Key(0)->SetValue(element, property->GetAs<V>(element));
    }
}

// Fills the track from a definition: name, length, looping and keys. Elements must be added before
// this call, as each key gets its value only for elements already listed. A null definition is
// ignored and one of another class raises an error.
template <class TTraits> void TTypedKeyAnimation<TTraits>::LoadFromInterpolatorDef(TCustomDef* ADef) {
    if (!ADef)
        return;
    auto* def = dynamic_cast<typename TTraits::TDefClass*>(ADef);
    if (!def)
        RaiseInvalidCast();
    FDef = ADef;
    if (FQualifiedName.empty())
        FQualifiedName = def->GetId();
    SetName(GetValidatedQualifiedComponentName(this, def->GetId()));
    SetDuration(def->GetDuration());
    SetLoop(def->GetLoop());
    // The skeleton steps the track, so the track must not also run by itself.
    SetEnabled(false);
    // A negative length plays backwards; the easing then sees no length at all.
    if (def->GetDuration() < 0)
        SetInverse(true);
    // Loading appends keys, so those of an earlier load are cleared first to keep them from mixing
    // with the new ones.
    if (FKeys->Count() > 0) {
        Log::d("<WARNING> Keys already filled in %s - clearing now", {FQualifiedName});
        FKeys->Clear();
    }
    for (int i = 0; i < def->KeyCount(); ++i) {
        const auto* keyDef = def->Key(i);
        auto* key = static_cast<TKeyClass*>(FKeys->Add());
        key->SetKey(keyDef->GetKey());
        for (const auto& [element, value] : FElements)
            key->SetValue(element, keyDef->GetValue());
    }
    if (Enabled())
        SetEnabled(false);
}

// Multiplies each stored matrix, default values included, with AMat on the right; matrix products
// depend on the order. Asking for the values this way counts as a change, so copies made for
// stepping are renewed. Tracks of other value types raise an error.
template <class TTraits> void TTypedKeyAnimation<TTraits>::Transform(const TMatrix3D& AMat) {
    if constexpr (std::is_same_v<V, TMatrix3D>) {
        for (int i = 0; i < FKeys->Count(); ++i)
            for (auto& [component, matrix] : Key(i)->Values())
                matrix = matrix * AMat;
    } else {
        (void)AMat;
        throw Exception(std::string(TTraits::ClassName) + ".Transform not supported yet");
    }
}

template <class TTraits>
void TTypedKeyAnimation<TTraits>::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) {
    TPropertyKeyAnimation::DoDuplicate(ASource, ADuplicator);
    auto* source = dynamic_cast<TTypedKeyAnimation*>(ASource);
    if (!source || !ADuplicator)
        return;
    // Maps a component of the source to its duplicate. One that was not duplicated maps to itself,
    // so the new track goes on animating the original there.
    const auto copyOf = [ADuplicator](const TComponent* AComponent) -> const TComponent* {
        auto* copy = dynamic_cast<const TComponent*>(ADuplicator->FindCopy(AComponent));
        return copy ? copy : AComponent;
    };
    for (const auto& [element, value] : source->FElements)
        AddElement(const_cast<TComponent*>(copyOf(element)), value);
    // Keys already present would otherwise be mixed with the copied ones.
    FKeys->Clear();
    for (int i = 0; i < source->FKeys->Count(); ++i) {
        auto* key = static_cast<TKeyClass*>(FKeys->Add());
        key->SetKey(source->Key(i)->Key());
        // A null component marks the key's default value and must stay null, so it is not sent
        // through the mapping.
        for (const auto& [component, value] : source->Key(i)->Values())
            key->SetValue(component ? copyOf(component) : nullptr, value);
    }
}

// The member bodies are in this source file, so a track type for a new value type needs its
// instantiation here.
template class TTypedKeyAnimation<TPoint3DKeyTraits>;
template class TTypedKeyAnimation<TVector3DKeyTraits>;
template class TTypedKeyAnimation<TQuaternion3DKeyTraits>;
template class TTypedKeyAnimation<TTransformationKeyTraits>;
template class TTypedKeyAnimation<TCoordinateKeyTraits>;

// ---------------------------------------------------------------------------------------
// TSkeletonKeyAnimation

TSkeletonKeyAnimation::TSkeletonKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner) {
    // These values hold until TVantrelAnimation sets the length from its definition.
    FLoop = true;
    FDuration = 2.0f;
    FPropertyName = "Vertices";
}

void TSkeletonKeyAnimation::AddInterpolator(TPropertyKeyAnimation* AInter) {
    if (!AInter)
        return;
    // The list does not check for duplicates: a track added twice is stepped twice. Plans are
    // matched to tracks by position, so a longer list needs new ones.
    FInterpolators.push_back(AInter);
    FPlansValid = false;
    AInter->FreeNotification(this);
    AInter->FindProperty();
}

IVantrelKeyAnimation* TSkeletonKeyAnimation::GetInterpolator(int AIndex) const {
    if (AIndex < 0 || AIndex >= GetInterpolatorCount())
        RaiseListIndexError(AIndex);
    return FInterpolators[size_t(AIndex)];
}

void TSkeletonKeyAnimation::Notification(TComponent* AComponent, TOperation AOperation) {
    TPropertyKeyAnimation::Notification(AComponent, AOperation);
    // Removing a track shifts the positions of those after it, so the plans no longer line up and
    // are made again on the next remote step.
    if (AOperation == opRemove && std::erase(FInterpolators, AComponent) > 0)
        FPlansValid = false;
}

// Calls AStep for each track between BeginUpdate and EndUpdate of the parent, so the parent sees
// the many writes as one update. FTransitionTime is set first, even with no tracks, as
// CurrentFrameIndex reads it.
template <class F> void TSkeletonKeyAnimation::StepInterpolators(bool ARepaint, F AStep) {
    FTransitionTime = NormalizedTime();
    if (FInterpolators.empty())
        return;
    TControl3D* model = ParentControl();
    if (model)
        model->BeginUpdate();
    try {
        // By index, the size read again each time: an interpolator that goes leaves the list.
        for (size_t i = 0; i < FInterpolators.size(); ++i)
            AStep(i, FInterpolators[i]);
    } catch (...) {
        // EndUpdate must match BeginUpdate on the way out of an exception too, or the model would
        // stay in its updating state.
        if (model)
            model->EndUpdate();
        throw;
    }
    if (model) {
        model->EndUpdate();
        if (ARepaint)
            model->Repaint();
    }
}

void TSkeletonKeyAnimation::ProcessAnimation() {
    // Each track is put at the skeleton's time, so tracks cannot drift apart on this route.
    StepInterpolators(FAutoRepaint, [this](size_t, TPropertyKeyAnimation* AInterpolator) {
        AInterpolator->ProcessAt(FTickCount, FDelayTime, FTime);
    });
}

// Advances each track by the elapsed time on its own clock and asks for no repaint. Tracks with a
// plan step from the shared copies; the others take their full tick and are planned for the next
// round.
void TSkeletonKeyAnimation::ProcessAnimationRemote(double ATime, double ADeltaTime) {
    const float time = float(ATime);
    const float delta = float(ADeltaTime);
    if (!FPlansValid) {
        // Plans refer to the times and matrices by index, so the buffers may be emptied only
        // together with the plans.
        FPlans.clear();
        FPlanChecks.clear();
        FPlanTimes.clear();
        FPlanMatrices.clear();
        FPlanTimesLimit = 0;
        for (TPropertyKeyAnimation* interpolator : FInterpolators) {
            TTrackStepPlan plan;
            plan.Track = interpolator;
            // StepPlanned blends matrices and writes them to a node, so only this exact class
            // qualifies; a derived one might step differently.
            plan.Plannable = interpolator && typeid(*interpolator) == typeid(TTransformationKeyAnimation);
            FPlans.push_back(plan);
            FPlanChecks.emplace_back();
        }
        FPlansValid = true;
    }
    // The plans are walked in order beside the interpolators; a track without a plan that holds
    // steps by itself and is planned after that step (what the plan copies is known then). A
    // step may change the list: only a plan still in place for a track still listed is used.
    // Each track's step starts with misses on the track, its node and its key copies (objects far
    // apart in memory; its keys are read only after TStepStateCount moved): the walk asks for
    // those of a track a few places ahead, so that they load while the tracks before it step.
    // Only a plan checked since TStepStateCount last moved is asked ahead: its track and node are
    // known to be there (a node or track freed moves the count, and a step that frees a track
    // leaves the plans invalid), while another plan's may be gone.
    constexpr size_t ahead = 6;
    const auto prefetch = [this](size_t AIndex) {
        // The walk asks past the last track near its end, and a step may have made the plans
        // invalid; both cases are skipped here.
        if (!FPlansValid || AIndex >= FPlans.size())
            return;
        const TTrackStepPlan& plan = FPlans[AIndex];
        if (!plan.Node || plan.CheckedAt != TStepStateCount::Value())
            return;
        plan.Track->PrefetchPlannedStep();
        plan.Node->PrefetchMatrixWrite(!plan.DirectWrite);
        const char* values = reinterpret_cast<const char*>(FPlanMatrices.data() + plan.First + plan.Pair);
        // Covers the matrices of the present pair and the one after it, in steps of 64 bytes. At
        // 64 bytes a matrix, these are the offsets 0, 64 and 128.
        for (size_t offset = 0; offset < 3 * sizeof(TMatrix3D); offset += 64)
            __builtin_prefetch(values + offset);
        // The key times the search reads: both ends and the pair found last.
        const float* times = FPlanTimes.data() + plan.TimesFirst;
        __builtin_prefetch(times);
        __builtin_prefetch(times + plan.Pair);
        __builtin_prefetch(times + plan.Count - 1);
    };
    // The walk below asks six places ahead, so the first six tracks have to be asked for here.
    for (size_t i = 0; i < ahead; ++i)
        prefetch(i);
    StepInterpolators(false, [&](size_t AIndex, TPropertyKeyAnimation* AInterpolator) {
        prefetch(AIndex + ahead);
        TTrackStepPlan* plan = FPlansValid && AIndex < FPlans.size() && FPlans[AIndex].Track == AInterpolator
                                   ? &FPlans[AIndex]
                                   : nullptr;
        if (plan && plan->Node &&
            AInterpolator->StepPlanned(*plan, FPlanChecks[AIndex], FPlanTimes.data(), FPlanMatrices.data(),
                                       delta))
            return;
        AInterpolator->ProcessCachingTick(time, delta);
        // The tick may have run handlers that changed the list or dropped the plans, so the
        // track's place is checked again before it is planned there.
        if (plan && plan->Plannable && FPlansValid && AIndex < FInterpolators.size() &&
            FInterpolators[AIndex] == AInterpolator)
            PlanTrack(AIndex, AInterpolator);
    });
}

// Plans one track and keeps the shared buffer of times from growing without limit. The result of
// PlanStep is not needed, because a refused plan has a null node and is recognised by that.
void TSkeletonKeyAnimation::PlanTrack(size_t AIndex, TPropertyKeyAnimation* AInterpolator) {
    const TTrackStepPlan* previous = AIndex > 0 ? &FPlans[AIndex - 1] : nullptr;
    AInterpolator->PlanStep(FPlans[AIndex], FPlanChecks[AIndex], FPlanTimes, FPlanMatrices, previous);
    if (FPlanTimes.size() <= FPlanTimesLimit)
        return;
    // Runs of key times are only ever added: a program that retimes keys again and again would
    // grow the buffer without end. Once it holds more than twice what the plans read, the plans
    // are made again from an empty one.
    size_t used = 0;
    for (const TTrackStepPlan& plan : FPlans)
        if (plan.Node)
            used += plan.Count;
    // With 100 times in use, a buffer of more than 1224 is given up, and the next remote step
    // builds the plans anew. At 1000 it stays, and the limit becomes 2000, so the count over all
    // plans is not repeated until the buffer passes that size.
    if (FPlanTimes.size() > 2 * used + 1024)
        FPlansValid = false;
    else
        FPlanTimesLimit = 2 * FPlanTimes.size();
}

void TSkeletonKeyAnimation::Start() {
    if (auto* parent = dynamic_cast<TControl3D*>(Parent()); parent && !parent->Visible())
        Log::d("animation not started, because parent control not visible");
    TAnimation::Start();
}

void TSkeletonKeyAnimation::Reset() {
    if (FInterpolators.empty())
        return;
    for (TPropertyKeyAnimation* interpolator : FInterpolators)
        interpolator->ProcessTick(0, 0);
    ResetCaching();
}

// The factor multiplies each track's length: 2 turns 1.5 seconds into 3. Repeated calls multiply
// on top of each other, and the skeleton's own duration is not changed.
void TSkeletonKeyAnimation::SetSpeed(float ASpeed) {
    for (TPropertyKeyAnimation* interpolator : FInterpolators)
        interpolator->SetDuration(interpolator->Duration() * ASpeed);
}

// A track whose value type has no transform raises an error. The loop ends there, with the tracks
// before it already transformed.
void TSkeletonKeyAnimation::Transform(const TMatrix3D& AMat) {
    for (TPropertyKeyAnimation* interpolator : FInterpolators)
        interpolator->Transform(AMat);
}

// ---------------------------------------------------------------------------------------
// TVantrelAnimation

TVantrelAnimation::TVantrelAnimation(TComponent* AOwner) : TFmxObject(AOwner) {
    SetStored(false);
}

TVantrelAnimation::TVantrelAnimation(TVantrelAnimationManager* AManager)
    : TFmxObject(AManager), FManager(AManager) {
    SetStored(false);
}

void TVantrelAnimation::AfterConstruction() {
    TFmxObject::AfterConstruction();
    FSkeleton = Create<TSkeletonKeyAnimation>(this);
    FSkeleton->SetStored(false);
    if (FManager)
        FManager->FreeNotification(this);
}

std::string TVantrelAnimation::Id() const {
    return FDef ? FDef->GetId() : std::string();
}

void TVantrelAnimation::Notification(TComponent* AComponent, TOperation AOperation) {
    TFmxObject::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    // Skeleton and manager can go before this object does. Clearing the pointers here is what
    // makes the null tests in the other methods reliable.
    if (AComponent == FSkeleton)
        FSkeleton = nullptr;
    if (AComponent == FManager)
        FManager = nullptr;
}

// Takes over a definition and creates a track for each interpolator in its stages. Without a
// parent only the definition and the name are set, since the targets are searched for in the
// parent model.
void TVantrelAnimation::LoadFromAnimationDef(TAnimationDef* ADef) {
    if (!ADef)
        return;
    FDef = ADef;
    SetName(GetValidatedQualifiedComponentName(this, ADef->GetId()));
    TFmxObject* parent = Parent();
    if (!parent)
        return;
    // The parent must be both: a control, whose descendants are searched for targets, and a model
    // that can be animated.
    auto* model = dynamic_cast<TVantrelControl*>(parent);
    if (!model || !dynamic_cast<IVantrelAnimatedModel*>(parent))
        RaiseInvalidCast();
    if (const TObjectList<TAnimationStageDef>* stages = ADef->GetStages())
        for (int s = 0; s < stages->Count(); ++s) {
            TAnimationStageDef* stage = (*stages)[s];
            if (!stage)
                continue;
            const TObjectList<TCustomDef>& interpolators = stage->GetInterpolators();
            for (int i = 0; i < interpolators.Count(); ++i)
                LoadInterpolator(model, stage, interpolators[i]);
        }
    FDuration = ADef->GetDurationInSeconds();
    FFrameRate = 60;
    // Rounded up so that a partial frame at the end counts: 1.01 seconds at 60 frames a second is
    // 60.6 and gives 61.
    FFrameCount = static_cast<int>(std::ceil(FDuration * 60));
    if (FSkeleton) {
        FSkeleton->SetParent(parent);
        FSkeleton->SetDuration(static_cast<float>(FDuration));
    }
}

// Creates the track for one interpolator: finds the target, picks the track class, checks the
// property path, then joins the track to target and skeleton. A transformation whose target is
// missing is logged and skipped, while the other kinds raise an error. A definition of an unknown
// class is ignored.
void TVantrelAnimation::LoadInterpolator(TVantrelControl* AModel, TAnimationStageDef* AStage,
                                         TCustomDef* ADef) {
    TCustomDef* reference = AStage->GetReference();
    const std::string referenceId = reference ? reference->GetId() : std::string();
    const auto missingReference = [&](const char* AMessage) {
        if (!reference)
            throw Exception(Format(AMessage, {AStage->GetId()}));
    };
    TComponent* target = nullptr;
    TPropertyKeyAnimation* animation = nullptr;
    if (dynamic_cast<TTransformationInterpolatorDef*>(ADef)) {
        missingReference("transformation interpolator definition %s reference not set");
        // A transformation looks for the control made from the referenced definition; the other
        // kinds search by the definition's id.
        target = AModel->FindControlByDefDeepSearch(reference);
        if (!dynamic_cast<TVantrelControl*>(target)) {
            Log::d("%s interpolator - target %s not found", {Name(), referenceId});
            return;
        }
        animation = Create<TTransformationKeyAnimation>(this);
    } else {
        const char* missing = nullptr;
        const char* notFound = nullptr;
        if (dynamic_cast<TPoint3DInterpolatorDef*>(ADef)) {
            missing = "point3d interpolator definition %s reference not set";
            notFound = "position interpolator - target %s not found";
        } else if (dynamic_cast<TVector3DInterpolatorDef*>(ADef)) {
            missing = "vector3D interpolator definition %s reference not set";
            notFound = "orientation interpolator - target %s not found";
        } else if (dynamic_cast<TQuaternion3DInterpolatorDef*>(ADef)) {
            missing = "Quaternion3D interpolator definition %s reference not set";
            notFound = "orientation interpolator - target %s not found";
        } else if (dynamic_cast<TMeshInterpolatorDef*>(ADef)) {
            missing = "mesh interpolator definition %s reference not set";
            notFound = "vertex interpolator - target %s not found";
        } else {
            return;
        }
        missingReference(missing);
        target = AModel->FindControlByDeepSearch(referenceId);
        if (!dynamic_cast<TVantrelControl*>(target))
            throw Exception(Format(notFound, {referenceId}));
        if (dynamic_cast<TPoint3DInterpolatorDef*>(ADef))
            animation = Create<TPoint3DKeyAnimation>(this);
        else if (dynamic_cast<TVector3DInterpolatorDef*>(ADef))
            animation = Create<TVector3DKeyAnimation>(this);
        else if (dynamic_cast<TQuaternion3DInterpolatorDef*>(ADef))
            animation = Create<TQuaternion3DKeyAnimation>(this);
        else
            animation = Create<TCoordinateKeyAnimation>(this);
    }
    auto* control = static_cast<TVantrelControl*>(target);
    if (const std::string path = InterpolatorPath(ADef); !path.empty())
        animation->SetPropertyName(path);
    // A path that names nothing the track can write would animate nothing, without a word: the
    // track is refused with its path.
    const TPropertyInfo* property = nullptr;
    TObject* instance = nullptr;
    if (!animation->FindPropertyAndInstance(control, property, instance) || !animation->CanWrite(property)) {
        // Copied before the track is freed, because the message below still needs it.
        const std::string path = animation->PropertyName();
        Free(animation);
        throw Exception(
            Format("interpolator %s - property path \"%s\" names no property of %s that it can animate",
                   {ADef->GetId(), path, control->Name()}));
    }
    animation->SetParent(control);
    if (FSkeleton)
        FSkeleton->AddInterpolator(animation);
    // This has to come before the load, which stores key values only for elements already listed.
    animation->AddElement(control, true);
    animation->LoadFromInterpolatorDef(ADef);
}

void TVantrelAnimation::Start() {
    // Without a manager there is nothing to be current in: the animation only starts. Current
    // first: the skeleton's first step signals OnProcess, whose handler may free this animation.
    if (FManager)
        FManager->FCurrent = this;
    if (FSkeleton)
        FSkeleton->SetEnabled(true);
}

void TVantrelAnimation::Stop() {
    if (FSkeleton)
        FSkeleton->SetEnabled(false);
}

void TVantrelAnimation::Reset() {
    if (FSkeleton)
        FSkeleton->Reset();
}

void TVantrelAnimation::SetSpeed(float ASpeed) {
    if (FSkeleton)
        FSkeleton->SetSpeed(ASpeed);
}

// Gives a cached frame only while the animation runs and has a definition and at least one track.
// Null tells the caller that there is none to use.
TMeshBufferObject* TVantrelAnimation::GetCurrentCachedFrame(TMeshDef* AMeshDef) {
    if (IsBeingTornDown(this) || !AMeshDef || !IsRunning() || !FDef || !FSkeleton ||
        FSkeleton->Interpolators().empty())
        return nullptr;
    return FDef->GetNextCacheFrame(AMeshDef, CurrentFrameIndex());
}

int TVantrelAnimation::CurrentFrameIndex() const {
    // A fixed frame of 0 or more takes the place of the one computed from time.
    if (FFixedCacheFrame >= 0)
        return FFixedCacheFrame;
    const float transition = FSkeleton ? FSkeleton->TransitionTime() : 0.0f;
    // Rounds to the nearest frame. With 61 frames a transition of 0.25 gives 15.25 and so 15, and
    // a transition of 1 gives 61 itself.
    return static_cast<int>(std::nearbyint(double(FFrameCount) * transition));
}

void TVantrelAnimation::SetFixedCacheFrame(int AFrameNr) {
    // With 61 frames, 60 is kept and 61 becomes 0. A negative number is stored as it is and hands
    // the choice back to the transition time.
    FFixedCacheFrame = AFrameNr >= FFrameCount ? 0 : AFrameNr;
}

void TVantrelAnimation::SetManager(TVantrelAnimationManager* AValue) {
    if (FManager == AValue)
        return;
    // Leaving the old manager must not free this animation in the middle of its own call.
    if (FManager) {
        // Detach takes the entries out without disposing of them; removing them in the ordinary
        // way would free this animation.
        FManager->Detach(this);
        FManager->RemoveFreeNotification(this);
        if (Owner() == FManager)
            FManager->RemoveComponent(this);
    }
    FManager = AValue;
    if (!AValue)
        return;
    AValue->FreeNotification(this);
    // An animation that already has an owner keeps it; the manager becomes the owner only where
    // there is none.
    if (!Owner())
        AValue->InsertComponent(this);
    AValue->FAnimations.AddOrSetValue(Source(), this);
}

// Loads the animation from a file named relative to the model's own file. It needs a parent that
// is an animated model with a manager, and it works once: after a definition is set, further names
// are logged and ignored.
void TVantrelAnimation::SetSource(const std::string& AValue) {
    if (FDef) {
        Log::d("<WARNING> Existing TVantrelAnimation \"%s\" cannot be replaced with \"%s\"",
               {Source(), AValue});
        return;
    }
    TFmxObject* parent = Parent();
    auto* model = dynamic_cast<IVantrelAnimatedModel*>(parent);
    if (parent && !model)
        RaiseInvalidCast();
    if (!model) {
        Log::d("<WARNING> Owner of TVantrelAnimation \"%s\" not a TVantrelModel", {AValue});
        return;
    }
    TVantrelAnimationManager* manager = model->GetAnimationManager();
    if (!manager) {
        Log::d("<WARNING> Missing AnimationManager in TVantrelModel \"%s\"", {AValue});
        return;
    }
    if (manager->FAnimations.ContainsKey(AValue)) {
        Log::d("<WARNING> Animation \"%s\" already exists in TVantrelModel", {AValue});
        return;
    }
    if (!FManager) {
        FManager = manager;
        manager->FreeNotification(this);
    }
    // The entry is made before the file is read. A failed load is logged instead of raised, and
    // the animation stays listed under this name.
    manager->FAnimations.AddOrSetValue(AValue, this);
    TModelDef* modelDef = model->GetModelDefinition();
    if (!modelDef) {
        Log::d("<WARNING> TVantrelModel definition of animation \"%s\" not assigned", {AValue});
        return;
    }
    // A model file "models/a/robot" and the value "walk" give "models/a/walk".
    const std::string fileName =
        IncludeTrailingPathDelimiter(ExtractFilePath(modelDef->GetFilename())) + AValue;
    try {
        LoadFromAnimationDef(TVantrelLoader::LoadUndefinedAnimationDefFromFile(modelDef, fileName));
    } catch (const std::exception&) {
        Log::d("<ERROR> failed to auto-load TVantrelAnimation \"%s\" from \"%s\"", {AValue, fileName});
    }
}

void TVantrelAnimation::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) {
    auto* source = dynamic_cast<TVantrelAnimation*>(ASource);
    if (source && ADuplicator && FSkeleton && source->FSkeleton) {
        if (!FSkeleton->Parent())
            if (auto* parent = dynamic_cast<TFmxObject*>(ADuplicator->FindCopy(source->FSkeleton->Parent())))
                FSkeleton->SetParent(parent);
        // The skeleton's list is no field a copy carries: it takes the copies of the source's.
        for (TPropertyKeyAnimation* interpolator : source->FSkeleton->Interpolators())
            if (auto* copy = dynamic_cast<TPropertyKeyAnimation*>(ADuplicator->FindCopy(interpolator)))
                FSkeleton->AddInterpolator(copy);
        FSkeleton->SetDuration(source->FSkeleton->Duration());
    }
    // The copy must have its manager by now, since it is listed there under its id. AddAnimation
    // does not replace an entry that already has that id.
    if (!FManager)
        throw Exception("failed to duplicate animation - missing animation manager reference");
    FManager->FreeNotification(this);
    FManager->AddAnimation(Id(), this);
}

// ---------------------------------------------------------------------------------------
// TVantrelAnimationManager

TVantrelAnimationManager::TVantrelAnimationManager(TComponent* AOwner) : TComponent(AOwner), FMesh(AOwner) {
    // The owner may be null or a mesh; any other kind is refused.
    if (AOwner && !dynamic_cast<TVantrelMesh*>(AOwner))
        RaiseInvalidCast();
    // Ties the life of an animation to its entry: removing an entry runs DisposeValue, which frees
    // it. Code that wants the animation to live on extracts the entry instead.
    FAnimations.OnValueNotify = TAnimations::TNotify(this, &TVantrelAnimationManager::DisposeValue);
}

TVantrelAnimationManager::~TVantrelAnimationManager() {
    Clear();
}

void TVantrelAnimationManager::DisposeValue(const std::string&, TVantrelAnimation*& AValue,
                                            TCollectionNotification AAction) {
    if (AAction != cnRemoved || !AValue)
        return;
    // Emptying the entry first keeps the IndexOf below from finding the very entry that is being
    // removed.
    TVantrelAnimation* animation = std::exchange(AValue, nullptr);
    if (FCurrent == animation)
        FCurrent = nullptr;
    // Listed under another key too: it goes once, and the other keys let go of it.
    if (IndexOf(animation) >= 0)
        return;
    // Cleared before the free so that the animation no longer refers to this manager while it is
    // destroyed.
    animation->FManager = nullptr;
    Free(animation);
}

int TVantrelAnimationManager::IndexOf(const TVantrelAnimation* AAnimation) const {
    for (int i = 0; i < FAnimations.Count(); ++i)
        if (FAnimations.At(i).second == AAnimation)
            return i;
    return -1;
}

// Lets go of an animation without freeing it. It may be listed under several keys, which are
// collected first so that the map is not changed during the walk.
void TVantrelAnimationManager::Detach(TVantrelAnimation* AAnimation) {
    std::vector<std::string> keys;
    for (const auto& [key, animation] : FAnimations)
        if (animation == AAnimation)
            keys.push_back(key);
    for (const std::string& key : keys)
        FAnimations.ExtractPair(key);
    if (FCurrent == AAnimation)
        FCurrent = nullptr;
}

void TVantrelAnimationManager::Notification(TComponent* AComponent, TOperation AOperation) {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    if (AComponent == FMesh)
        FMesh = nullptr;
    // The component is already on its way out, so its entries are only extracted; disposing of
    // them would free it a second time.
    if (auto* animation = dynamic_cast<TVantrelAnimation*>(AComponent))
        Detach(animation);
}

void TVantrelAnimationManager::Clear() {
    FCurrent = nullptr;
    // Taken out first, then freed once each: one animation may be listed under two ids.
    std::vector<TVantrelAnimation*> animations;
    for (const std::string& key : FAnimations.Keys()) {
        TVantrelAnimation* animation = FAnimations.ExtractPair(key).second;
        if (animation && std::find(animations.begin(), animations.end(), animation) == animations.end())
            animations.push_back(animation);
    }
    for (TVantrelAnimation* animation : animations) {
        animation->FManager = nullptr;
        Free(animation);
    }
}

TVantrelAnimation* TVantrelAnimationManager::GetAnimation(const std::string& AId) const {
    TVantrelAnimation* const* found = FAnimations.Find(AId);
    return found ? *found : nullptr;
}

TVantrelAnimation* TVantrelAnimationManager::GetAnimation(const TAnimationDef* ADef) const {
    return ADef ? GetAnimation(ADef->GetId()) : nullptr;
}

// Null means the animation was added. If the id is taken, the one already listed is returned, the
// new one is not stored, and it stays the caller's to deal with.
TVantrelAnimation* TVantrelAnimationManager::AddAnimation(const std::string& AId,
                                                          TVantrelAnimation* AAnimation) {
    if (TVantrelAnimation* existing = GetAnimation(AId))
        return existing;
    FAnimations.Add(AId, AAnimation);
    if (AAnimation)
        AAnimation->FreeNotification(this);
    return nullptr;
}

// Stops the animation that was current but does not start the new one; PlayAnimation does both.
void TVantrelAnimationManager::SetCurrentAnimation(TVantrelAnimation* AValue) {
    if (FCurrent && FCurrent != AValue)
        FCurrent->Stop();
    FCurrent = AValue;
}

// Picks the first listed animation when none is current, and remembers it without starting it.
// GetCurrentAnimationName makes no such choice and returns an empty name.
TVantrelAnimation* TVantrelAnimationManager::GetCurrentAnimation() {
    if (!FCurrent)
        FCurrent = GetFirstAnimation();
    return FCurrent;
}

std::string TVantrelAnimationManager::GetCurrentAnimationName() const {
    return FCurrent ? FCurrent->Id() : std::string();
}

TVantrelAnimation* TVantrelAnimationManager::PlayAnimation(const std::string& AId) {
    // The current animation is compared by its definition's id first, because SetSource may have
    // listed it under another key. An id that is not found leaves the current one playing.
    if (FCurrent && FCurrent->Def() && FCurrent->Id() == AId)
        return PlayAnimation(FCurrent);
    TVantrelAnimation* found = GetAnimation(AId);
    if (found) {
        SetCurrentAnimation(found);
        found->Start();
    }
    return found;
}

TVantrelAnimation* TVantrelAnimationManager::PlayAnimation(TVantrelAnimation* AAnim) {
    if (!AAnim)
        return nullptr;
    // A current animation that is running is left alone and does not start over. One that has
    // ended is stopped first, which sets the skeleton's Enabled to false, so that the true set by
    // Start is a change.
    if (AAnim == FCurrent) {
        if (!AAnim->IsRunning()) {
            AAnim->Stop();
            AAnim->Start();
        }
        return AAnim;
    }
    SetCurrentAnimation(AAnim);
    AAnim->Start();
    return AAnim;
}

TVantrelAnimation* TVantrelAnimationManager::PlayNextAnimation() {
    // With an empty list this passes null on, and PlayAnimation returns null.
    if (!FCurrent)
        return PlayAnimation(GetFirstAnimation());
    const int index = IndexOf(FCurrent);
    if (index < 0)
        return nullptr;
    // Wraps at the end: with three animations and index 2, (2 + 1) % 3 is 0.
    return PlayAnimation(FAnimations.At((index + 1) % FAnimations.Count()).second);
}

TVantrelAnimation* TVantrelAnimationManager::PlayPreviousAnimation() {
    if (!FCurrent)
        return PlayAnimation(GetLastAnimation());
    const int index = IndexOf(FCurrent);
    if (index < 0)
        return nullptr;
    // Adding the count before subtracting keeps the number from going negative: index 0 of three
    // gives (0 + 3 - 1) % 3, which is 2.
    return PlayAnimation(FAnimations.At((index + FAnimations.Count() - 1) % FAnimations.Count()).second);
}

TVantrelAnimation* TVantrelAnimationManager::GetFirstAnimation() const {
    return FAnimations.IsEmpty() ? nullptr : FAnimations.At(0).second;
}

TVantrelAnimation* TVantrelAnimationManager::GetLastAnimation() const {
    return FAnimations.IsEmpty() ? nullptr : FAnimations.At(FAnimations.Count() - 1).second;
}

// Steps the shared timer, so the effect is not limited to the animations of this manager.
bool TVantrelAnimationManager::ForceStep(double AMinDeltaTime) {
    return TAnimationTimer::Instance().ForceStep(AMinDeltaTime);
}

// ---------------------------------------------------------------------------------------

namespace {
// Number of InitializeAnimationClasses calls not yet matched by FinalizeAnimationClasses.
int GAnimationClassUsers = 0;

const TClassInfo* const* AnimationClasses() {
    // Built on the first call. The loops in both functions below count eight entries by hand and
    // must be changed along with this list.
    static const TClassInfo* const classes[] = {
        TVantrelAnimation::StaticClass(),         TPropertyKeyAnimation::StaticClass(),
        TPoint3DKeyAnimation::StaticClass(),      TVector3DKeyAnimation::StaticClass(),
        TQuaternion3DKeyAnimation::StaticClass(), TCoordinateKeyAnimation::StaticClass(),
        TSkeletonKeyAnimation::StaticClass(),     TTransformationKeyAnimation::StaticClass()};
    return classes;
}
} // namespace

void InitializeAnimationClasses() {
    // Listed once per process: the event tables keep what is added, and an engine started again
    // would otherwise write every key animation's events twice.
    static const bool keyAnimationEvents = [] {
        RegisterFormEvent<TPropertyKeyAnimation, void(TObject*)>("OnProcess",
                                                                 &TPropertyKeyAnimation::OnProcess);
        RegisterFormEvent<TPropertyKeyAnimation, void(TObject*)>("OnFinish",
                                                                 &TPropertyKeyAnimation::OnFinish);
        return true;
    }();
    (void)keyAnimationEvents;
    // Only the first user registers the classes. After two initializations the first finalization
    // just lowers the count, and the second one unregisters them.
    if (GAnimationClassUsers++ > 0)
        return;
    for (int i = 0; i < 8; ++i)
        RegisterClass(AnimationClasses()[i]);
}

void FinalizeAnimationClasses() {
    // A call with no user left is ignored, so the count cannot fall below zero.
    if (GAnimationClassUsers == 0 || --GAnimationClassUsers > 0)
        return;
    // Unregisters in the reverse order of registration.
    for (int i = 7; i >= 0; --i)
        UnRegisterClass(AnimationClasses()[i]);
}

} // namespace Vantrel
