/*
 * Holds keyframe animations as a tree of animation, stages and tracks, reads and writes them as
 * JSON, merges a stage's separate rotation, position and scale tracks into one matrix track, and
 * keeps baked mesh frames for playback. The longest track gives the duration, the duration and
 * frame rate give the frame count, and that count sizes each mesh's buffer. A bake needs its
 * order: PrepareAnimationData, InitializeCaching, then StartCaching, CacheFrame and StopCaching
 * for a mesh, and FinalizeCaching, after which GetNextCacheFrame hands out frames. Buffers and
 * buffering state are shared under FMonitor.
 */
#include "lib/definitions/Vantrel.DefTypes.Animation.h"

#include "lib/context/Vantrel.Context.FrameCompression.h"
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "platform/runtime/Platform.Log.h"

#include <array>
#include <cmath>
#include <limits>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TAnimationDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TAnimationStageDef, "Vantrel.DefTypes") {}

namespace {

constexpr std::string_view INTERPOLATOR_TYPE_PREFIX = "Vantrel.DefTypes.";

// The duration of a track of any of the five kinds; false for anything else.
bool InterpolatorDuration(const TCustomDef* AItem, float& ADuration) {
    // On false ADuration is left untouched, so a caller must test the result before reading it. A
    // new kind of track needs a branch here, or its length will not count towards the stage.
    if (const auto* track = dynamic_cast<const TTransformationInterpolatorDef*>(AItem))
        ADuration = track->GetDuration();
    else if (const auto* track = dynamic_cast<const TPoint3DInterpolatorDef*>(AItem))
        ADuration = track->GetDuration();
    else if (const auto* track = dynamic_cast<const TVector3DInterpolatorDef*>(AItem))
        ADuration = track->GetDuration();
    else if (const auto* track = dynamic_cast<const TQuaternion3DInterpolatorDef*>(AItem))
        ADuration = track->GetDuration();
    else if (const auto* track = dynamic_cast<const TMeshInterpolatorDef*>(AItem))
        ADuration = track->GetDuration();
    else
        return false;
    return true;
}

// Takes the bare class name, without the unit prefix. An unknown name gives null, which
// ReadInterpolators turns into an exception; a new kind of track must be added here before it can
// be loaded.
TCustomDef* CreateInterpolator(std::string_view AName, TAnimationStageDef* AStage) {
    if (AName == "TTransformationInterpolatorDef")
        return new TTransformationInterpolatorDef(AStage);
    if (AName == "TPoint3DInterpolatorDef")
        return new TPoint3DInterpolatorDef(AStage);
    if (AName == "TVector3DInterpolatorDef")
        return new TVector3DInterpolatorDef(AStage);
    if (AName == "TQuaternion3DInterpolatorDef")
        return new TQuaternion3DInterpolatorDef(AStage);
    if (AName == "TMeshInterpolatorDef")
        return new TMeshInterpolatorDef(AStage);
    return nullptr;
}

// Ceil of a non-negative count, kept inside 0 .. the largest 32-bit count (NaN counts as 0), so a
// duration from a file can never make a count the frame storage cannot hold.
int32_t CeilCount(double AValue) {
    // A part of a frame counts as a whole one: 2.01 s at 30 frames a second is 60.3 and gives 61.
    const double rounded = std::ceil(AValue);
    // Written as a negation because every comparison with NaN is false, so NaN lands here together
    // with zero and negative values.
    if (!(rounded > 0))
        return 0;
    // The limit is tested before the cast, since converting a double that does not fit an int32_t
    // is undefined. Infinity also ends here.
    if (rounded >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(rounded);
}

} // namespace

// TAnimationBuffer

TAnimationBuffer::TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnimation)
    : FMesh(AMesh), FAnimation(AAnimation) {
    // Making a buffer changes the mesh itself, and the defaulted destructor does not change it
    // back.
    if (FMesh)
        FMesh->SetIsStatic(true);
}

TAnimationBuffer::~TAnimationBuffer() = default;

// An unchanged count returns early and keeps frames already filled. Any other count throws them
// all away, even when it only grows, and the next bake starts again at frame 0. A negative count
// is taken as 0.
void TAnimationBuffer::SetFrameCount(int32_t AFrameCount) {
    std::scoped_lock lock(FMonitor);
    const size_t count = AFrameCount > 0 ? static_cast<size_t>(AFrameCount) : 0;
    if (count == FFrames.size())
        return;
    FIsBuffered = false;
    FBufferedFrames = 0;
    FFrames.clear();
    FFrames.reserve(count);
    // Fetched once, so that every frame is given the same mesh buffer object. Without a mesh the
    // frames are given null.
    const std::shared_ptr<TMeshBufferObject> mesh = FMesh ? FMesh->GetSharedBufferObject() : nullptr;
    for (size_t i = 0; i < count; ++i) {
        auto frame = std::make_unique<TMeshBufferObject>();
        frame->SetStaticBuffer(mesh);
        FFrames.push_back(std::move(frame));
    }
}

// TAnimationStageDef

TAnimationStageDef::TAnimationStageDef(TAnimationDef* AAnimation)
    : FAnimation(AAnimation), FInterpolators(std::make_unique<TObjectList<TCustomDef>>()) {}

TAnimationStageDef::~TAnimationStageDef() {
    FAnimation = nullptr;
}

// Neither null nor a duplicate is refused here, yet the loops over the list dereference each item,
// so null must not be added.
void TAnimationStageDef::AddInterpolator(TCustomDef* AInter) {
    FInterpolators->Add(AInter);
}

void TAnimationStageDef::RemoveInterpolator(TCustomDef* AInter) {
    FInterpolators->Remove(AInter);
}

// Ids are not checked for being unique when tracks are added; the first match in list order wins.
TCustomDef* TAnimationStageDef::FindInterpolatorById(std::string_view AName) const {
    for (TCustomDef* item : *FInterpolators)
        if (item->GetId() == AName)
            return item;
    return nullptr;
}

// Tracks run side by side, so 1.5 s and 2 s give 2 s, not 3.5 s. Items of an unknown kind and NaN
// durations are passed over, and an empty stage lasts 0.
double TAnimationStageDef::GetDurationInSeconds() const {
    float longest = 0;
    for (const TCustomDef* item : *FInterpolators) {
        float duration;
        if (InterpolatorDuration(item, duration) && duration > longest)
            longest = duration;
    }
    return longest;
}

int64_t TAnimationStageDef::GetSize() const {
    int64_t size = TCustomDef::GetSize() + static_cast<int64_t>(sizeof(TObjectList<TCustomDef>));
    for (const TCustomDef* item : *FInterpolators)
        size += item->GetSize();
    return size;
}

// The animation and the reference are written as ids rather than nested objects, so the referenced
// object must be found in the model again when the stage is loaded.
std::unique_ptr<TJSONObject> TAnimationStageDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    json->AddPair("Animation", FAnimation ? FAnimation->GetId() : std::string());
    if (FReference)
        json->AddPair("Reference", FReference->GetId());
    else
        json->AddPair("Reference", std::make_unique<TJSONNull>());
    auto interpolators = std::make_unique<TJSONArray>();
    for (const TCustomDef* item : *FInterpolators)
        interpolators->Add(item->ToJSON());
    json->AddPair("Interpolators", std::move(interpolators));
    return json;
}

void TAnimationStageDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    try {
        // A stage that animates nothing is written with a null reference; it reads back as none.
        const std::string id = ReadOptionalJsonString(AValue, "Reference", {});
        if (!id.empty()) {
            // The model passed in comes first; without one, the owning animation's model is asked.
            // Only a stage that names a reference needs either.
            TModelDef* model = AModel ? AModel : FAnimation ? FAnimation->GetModel() : nullptr;
            if (!model)
                throw Exception(Format("no model to find reference %s in", {id}));
            // Joints are searched before children, so a joint wins over a child with the same id.
            TCustomDef* reference = model->FindJointById(id);
            SetReference(reference ? reference : model->FindChildById(id, true));
        }
        ReadInterpolators(AModel, AValue);
    } catch (const std::exception& e) {
        // The base class has been read before the try block, so FId can name the stage in the
        // message. The caught exception's type is lost on the way; only its text is passed on.
        throw Exception(Format("failed to load animation stage %s - %s", {FId, std::string(e.what())}));
    }
}

void TAnimationStageDef::ReadInterpolators(TModelDef* AModel, const TJSONObject& AValue) {
    // A missing array means a stage without tracks, not an error.
    const TJSONArray* interpolators = ReadOptionalJsonArray(AValue, "Interpolators");
    if (!interpolators)
        return;
    for (const auto& element : *interpolators) {
        const auto* object = dynamic_cast<const TJSONObject*>(element.get());
        if (!object)
            throw EInvalidCast("Invalid class typecast: an element of \"Interpolators\" is not an object");
        // The first "Type" is the qualified class name; the second, bare one is not looked at.
        const std::string type = ReadOptionalJsonString(*object, "Type", {});
        // The view points into the local string above, which has to live as long as the name is
        // used.
        std::string_view name = type;
        // "Vantrel.DefTypes.TMeshInterpolatorDef" becomes "TMeshInterpolatorDef"; a name without
        // the prefix is accepted as it is.
        if (name.starts_with(INTERPOLATOR_TYPE_PREFIX))
            name.remove_prefix(INTERPOLATOR_TYPE_PREFIX.size());
        TCustomDef* interpolator = CreateInterpolator(name, this);
        if (!interpolator)
            throw EAbort(Format("invalid interpolator type found: %s", {type}));
        // Added before it is read, so the stage's list already holds the track if its FromJSON
        // throws and no loose pointer is left behind.
        AddInterpolator(interpolator);
        interpolator->FromJSON(AModel, *object);
    }
}

// TAnimationDef

TAnimationDef::TAnimationDef(TModelDef* AModel)
    : FModel(AModel), FStages(std::make_unique<TObjectList<TAnimationStageDef>>()) {}

// The explicit resets fix the order, buffers before stages, whatever order the members are
// declared in.
TAnimationDef::~TAnimationDef() {
    FBuffers.reset();
    FStages.reset();
}

// A new rate can discard baked frames: 2 s at 30 makes 60 frames, at 25 only 50, and SetFrameCount
// empties a buffer whose count changes. A rate of 0 or less gives no frames.
void TAnimationDef::SetFrameRate(int32_t AValue) {
    if (AValue == FFrameRate)
        return;
    FFrameRate = AValue;
    PrepareAnimationData();
}

void TAnimationDef::AddStage(TAnimationStageDef* AStage) {
    if (!AStage)
        return;
    if (!FStages)
        throw Exception("TAnimationDef: Stages-List not assigned");
    // Adding the same stage twice does nothing, while a different stage with a used id throws. The
    // check precedes the insertion, so the list is unchanged after a throw.
    const TAnimationStageDef* found = FindStageById(AStage->GetId());
    if (found && found != AStage)
        throw Exception(Format("TAnimationDef: Stage with id %s already exists", {AStage->GetId()}));
    if (!FStages->Contains(AStage))
        FStages->Add(AStage);
}

TAnimationStageDef* TAnimationDef::FindStageById(std::string_view AId) const {
    if (FStages)
        for (TAnimationStageDef* stage : *FStages)
            if (stage->GetId() == AId)
                return stage;
    return nullptr;
}

double TAnimationDef::GetDurationInSeconds() const {
    double longest = 0;
    if (FStages)
        for (const TAnimationStageDef* stage : *FStages)
            longest = std::max(longest, stage->GetDurationInSeconds());
    return longest;
}

int32_t TAnimationDef::GetDurationInMilliseconds() const {
    return CeilCount(GetDurationInSeconds() * 1000);
}

int32_t TAnimationDef::ComputeFrameCount(double ADurationInSeconds) const {
    return CeilCount(ADurationInSeconds * FFrameRate);
}

// The argument's type selects the unit: int64_t means milliseconds, double means seconds. 1500 at
// 30 frames a second becomes 1.5 s and gives 45 frames.
int32_t TAnimationDef::ComputeFrameCount(int64_t ADurationInMS) const {
    return ComputeFrameCount(double(ADurationInMS) / 1000);
}

// FDuration and FFrameCount are stored results, and neither AddStage nor FromJSON below refreshes
// them, so call this after stages or track lengths change. Buffers whose count stays the same keep
// their frames.
void TAnimationDef::PrepareAnimationData() {
    std::scoped_lock lock(FMonitor);
    FDuration = GetDurationInSeconds();
    FFrameCount = ComputeFrameCount(FDuration);
    if (FBuffers)
        for (auto& [mesh, buffer] : *FBuffers)
            buffer->SetFrameCount(FFrameCount);
}

int64_t TAnimationDef::GetSize() const {
    int64_t size = TCustomDef::GetSize();
    if (FStages) {
        size += static_cast<int64_t>(sizeof(TObjectList<TAnimationStageDef>));
        for (const TAnimationStageDef* stage : *FStages)
            size += stage->GetSize();
    }
    return size;
}

std::unique_ptr<TJSONObject> TAnimationDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    auto stages = std::make_unique<TJSONArray>();
    if (FStages)
        for (const TAnimationStageDef* stage : *FStages)
            stages->Add(stage->ToJSON());
    json->AddPair("Stages", std::move(stages));
    return json;
}

void TAnimationDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    const TJSONArray* stages = ReadOptionalJsonArray(AValue, "Stages");
    if (!stages)
        return;
    for (const auto& element : *stages) {
        const auto* object = dynamic_cast<const TJSONObject*>(element.get());
        if (!object)
            throw EInvalidCast("Invalid class typecast: an element of \"Stages\" is not an object");
        // The smart pointer keeps the stage until AddStage has accepted it. Releasing earlier
        // would leak the stage when its JSON is bad or its id is already taken.
        TObjectPtr<TAnimationStageDef> stage(new TAnimationStageDef(this));
        stage->FromJSON(AModel, *object);
        AddStage(stage.get());
        stage.release();
    }
}

// Merging tracks

namespace {

// The recognised tracks of one stage.
struct TStageTracks {
    // Null where the stage has no such track; the pointers do not own. If two tracks fit one field
    // the later one replaces the earlier, though both durations count.
    TVector3DInterpolatorDef* RotationVector = nullptr;
    TQuaternion3DInterpolatorDef* RotationQuaternion = nullptr;
    TPoint3DInterpolatorDef* Scale = nullptr;
    TPoint3DInterpolatorDef* Position = nullptr;
    TPoint3DInterpolatorDef* RotationEuler = nullptr;
    float Duration = 1.0f;

    // A track is taken only when both its class and its path match. Everything else, mesh tracks
    // and whole-transform tracks included, is skipped before its duration is counted.
    explicit TStageTracks(const TAnimationStageDef& AStage) {
        float longest = 0;
        for (TCustomDef* item : AStage.GetInterpolators()) {
            float duration = 0;
            if (auto* vector = dynamic_cast<TVector3DInterpolatorDef*>(item)) {
                if (vector->GetPath() != "RotationAngle.Vector")
                    continue;
                RotationVector = vector;
                duration = vector->GetDuration();
            } else if (auto* quaternion = dynamic_cast<TQuaternion3DInterpolatorDef*>(item)) {
                if (quaternion->GetPath() != "Quaternion")
                    continue;
                RotationQuaternion = quaternion;
                duration = quaternion->GetDuration();
            } else if (auto* point = dynamic_cast<TPoint3DInterpolatorDef*>(item)) {
                const std::string& path = point->GetPath();
                if (path == "Scale.Point")
                    Scale = point;
                else if (path == "Position.Point")
                    Position = point;
                else if (path == "RotationAngle.Point")
                    RotationEuler = point;
                else
                    continue;
                duration = point->GetDuration();
            } else {
                continue;
            }
            longest = std::max(longest, duration);
        }
        // The merged track lasts at least 1: a longest duration of 0.4 becomes 1, while 2.5 stays
        // 2.5.
        Duration = std::max(longest, 1.0f);
    }

    // The first track present, in the order rotation, position, scale, sets how many merged keys
    // there are. A rotation with 3 keys beside a position with 10 gives 3. The result -1 means
    // nothing to merge, which differs from 0, a track that exists but has no keys.
    int LeadingKeyCount() const {
        if (RotationVector)
            return RotationVector->KeyCount();
        if (RotationQuaternion)
            return RotationQuaternion->KeyCount();
        if (RotationEuler)
            return RotationEuler->KeyCount();
        if (Position)
            return Position->KeyCount();
        if (Scale)
            return Scale->KeyCount();
        return -1;
    }
};

// One component's value, time and easing for merged key AIndex of ACount: its own key when it has
// as many keys as the leading track, else its value sampled at AIndex / (ACount - 1). A lone
// leading key samples at 0. Where nothing can be sampled the preset value, time 0 and Linear stay.
template <class TTrack, class TValue> struct TSample {
    TValue Value;
    float Time = 0;
    TInterpolationType Interpolation = TInterpolationType::Linear;

    TSample(const TTrack* ATrack, int AIndex, int ACount, TValue APreset) : Value(APreset) {
        if (!ATrack)
            return;
        // Equal counts pair keys by index alone; their times are not compared, and UnifyStage
        // later settles on one time.
        if (ATrack->KeyCount() == ACount) {
            const auto* key = ATrack->Key(AIndex);
            Value = key->GetValue();
            Time = key->GetKey();
            Interpolation = key->GetInterpolation();
            return;
        }
        // Key 2 of 5 samples at 2 / 4 = 0.5. The test on ACount keeps a lone key from dividing by
        // zero.
        const double t = ACount > 1 ? std::max(0.0, double(AIndex) / double(ACount - 1)) : 0.0;
        ATrack->ComputeInterpolatedKey(static_cast<float>(t), Time, Interpolation, Value);
    }
};

// Compares all 16 elements by absolute difference, so 1.00005 matches 1 and 1.001 does not. The
// negated test makes a NaN element count as different.
bool NearlyEqual(const TMatrix3D& A, const TMatrix3D& B) {
    const std::array<float, 16> a = A.ToArray();
    const std::array<float, 16> b = B.ToArray();
    for (size_t i = 0; i < a.size(); ++i)
        if (!(std::fabs(a[i] - b[i]) <= 1e-4f))
            return false;
    return true;
}

// Paired by index with EULER_ORDERS, so an entry added, removed or moved here needs the same
// change there.
constexpr TUnifyInterpolatorOption EULER_OPTIONS[] = {
    TUnifyInterpolatorOption::EulerXYZ, TUnifyInterpolatorOption::EulerYXZ,
    TUnifyInterpolatorOption::EulerZXY, TUnifyInterpolatorOption::EulerZYX,
    TUnifyInterpolatorOption::EulerYZX, TUnifyInterpolatorOption::EulerXZY};
constexpr TRotationOrder EULER_ORDERS[] = {EULER_XYZ, EULER_YXZ, EULER_ZXY, EULER_ZYX, EULER_YZX, EULER_XZY};

} // namespace

void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                       const TUnifyInterpolatorTransformationProc& ACallback) {
    if (!FStages)
        return;
    TRotationOrder order = EULER_XYZ;
    // When several Euler options are set, the first in table order wins: EulerYXZ beats EulerZYX.
    // With none set the order stays XYZ.
    for (size_t i = 0; i < std::size(EULER_OPTIONS); ++i)
        if (AOptions.Contains(EULER_OPTIONS[i])) {
            order = EULER_ORDERS[i];
            break;
        }
    for (TAnimationStageDef* stage : *FStages)
        try {
            // A stage that fails is logged and the rest still get merged. Its source tracks are
            // removed only at the end of UnifyStage, so they survive a failure part way.
            UnifyStage(*stage, order, ACallback);
        } catch (const std::exception& e) {
            Log::d("failed to unify stage interpolators: %s\r\n%s", {stage->GetId(), std::string(e.what())});
        }
}

void TAnimationDef::UnifyStage(TAnimationStageDef& AStage, int32_t ARotationOrder,
                               const TUnifyInterpolatorTransformationProc& ACallback) {
    const TKeyUnifyFlags flags = AStage.GetKeyUnifyFlags();
    TMatrix3D base = TMatrix3D::Identity;
    // The base stays the identity when there is no reference, when the reference is not a
    // transform, or when the keys are flagged as absolute.
    if (const auto* reference = dynamic_cast<const TTransformDef*>(AStage.GetReference());
        reference && !flags.Contains(TKeyUnifyFlag::AbsoluteKeyTransform))
        base = flags.Contains(TKeyUnifyFlag::EvaluateGlobalTransform)
                   ? reference->EvaluateGlobalTransformation()
                   : reference->GetTransform();

    const TStageTracks tracks(AStage);
    const int count = tracks.LeadingKeyCount();
    if (count < 0)
        return;

    auto* merged = new TTransformationInterpolatorDef(&AStage);
    // The count is taken before the merged track is added: a stage "s" with three tracks gets
    // "s_transform_merged_3".
    merged->SetId(Format("%s_transform_merged_%d", {AStage.GetId(), AStage.GetInterpolators().Count()}));
    merged->SetDuration(tracks.Duration);
    AStage.AddInterpolator(merged);

    const auto order = static_cast<TRotationOrder>(ARotationOrder);
    for (int k = 0; k < count; ++k) {
        // The presets are neutral, scale 1 and position 0, so a missing track leaves the product
        // unchanged.
        const TSample<TPoint3DInterpolatorDef, TPoint3D> scale(tracks.Scale, k, count, {1, 1, 1});
        const TSample<TPoint3DInterpolatorDef, TPoint3D> position(tracks.Position, k, count, {0, 0, 0});
        const TMatrix3D s = TMatrix3D::CreateScaling(scale.Value);
        TMatrix3D rotation = TMatrix3D::Identity;
        float rotationTime = 0;
        TInterpolationType rotationType = TInterpolationType::Linear;
        // Only one rotation track is used, chosen in the same order as in LeadingKeyCount, so the
        // key count belongs to the rotation applied. Other rotation tracks found add nothing, but
        // are removed at the end too.
        if (tracks.RotationVector) {
            const TSample<TVector3DInterpolatorDef, TVector3D> sample(tracks.RotationVector, k, count,
                                                                      {0, 0, 0, 0});
            const TVector3D& v = sample.Value;
            rotation = TQuaternion3D::Create(v.X, v.Y, v.Z, v.W).ToMatrix3D();
            rotationTime = sample.Time;
            rotationType = sample.Interpolation;
        } else if (tracks.RotationQuaternion) {
            const TSample<TQuaternion3DInterpolatorDef, TQuaternion3D> sample(
                tracks.RotationQuaternion, k, count, TQuaternion3D::Create({0, 0, 0}, 0));
            rotation = sample.Value.ToMatrix3D();
            rotationTime = sample.Time;
            rotationType = sample.Interpolation;
        } else if (tracks.RotationEuler) {
            const TSample<TPoint3DInterpolatorDef, TPoint3D> sample(tracks.RotationEuler, k, count,
                                                                    {0, 0, 0});
            // The only place where the Euler order matters; the vector and quaternion branches
            // ignore it.
            rotation = TMatrixUtils::MatrixToMatrix3D(
                TRotationMatrixUtils::EulerianAnglesToRotationMatrix(sample.Value, order));
            rotationTime = sample.Time;
            rotationType = sample.Interpolation;
        }
        const TMatrix3D t = TMatrix3D::CreateTranslation(position.Value);

        // The latest time among the tracks present wins, but the easing comes from the last one
        // present, scale over position over rotation. Rotation at 0.5 and position at 0.4 give
        // time 0.5 with the position's easing. Starting at -1 lets a time of 0 replace it.
        float keyTime = -1.0f;
        TInterpolationType keyType = TInterpolationType::Linear;
        if (tracks.RotationVector || tracks.RotationQuaternion || tracks.RotationEuler) {
            keyTime = std::max(keyTime, rotationTime);
            keyType = rotationType;
        }
        if (tracks.Position) {
            keyTime = std::max(keyTime, position.Time);
            keyType = position.Interpolation;
        }
        if (tracks.Scale) {
            keyTime = std::max(keyTime, scale.Time);
            keyType = scale.Interpolation;
        }

        TMatrix3D x = s * rotation * t;
        // The callback gets the plain product; whatever it leaves in x still goes through the
        // inversion and the base below.
        if (ACallback)
            ACallback(&AStage, keyTime, x, keyType);
        if (flags.Contains(TKeyUnifyFlag::InverseTransform))
            x = x.Inverse();
        // If the first key already equals the base, the keys contain it and applying it again
        // would double it: a shift of 5 would become 10. The decision is made once, on the first
        // key after any inversion, and holds for the keys that follow because base lives outside
        // the loop.
        if (k == 0 && flags.Contains(TKeyUnifyFlag::EqualBaseTransformCheck) && NearlyEqual(x, base))
            base = TMatrix3D::Identity;
        x = flags.Contains(TKeyUnifyFlag::InverseBaseTransform) ? base * x : x * base;
        merged->AddKey(keyTime, x, keyType);
    }

    // The sources go only after the loop, since every key is sampled through these pointers.
    for (TCustomDef* track :
         std::initializer_list<TCustomDef*>{tracks.Scale, tracks.Position, tracks.RotationVector,
                                            tracks.RotationQuaternion, tracks.RotationEuler})
        if (track)
            AStage.RemoveInterpolator(track);
}

// Baking

void TAnimationDef::Cache(TCustomAnimationCaching* ACache) {
    if (!ACache)
        return;
    // Frames upload to GL and meshes make their GPU sets at once only on the main thread. The
    // hand-over comes before the monitor is taken: a main thread waiting on the monitor could
    // otherwise never run it.
    if (!TThread::IsMainThread()) {
        // Synchronize waits for the call to finish, so the captured pointers stay in use only
        // while this frame is alive.
        TThread::Synchronize(nullptr, [this, ACache] { Cache(ACache); });
        return;
    }
    // Held for the whole bake, so another thread asking for a frame waits until Execute returns.
    // The flags are stored first so that code run by Execute finds them set.
    std::scoped_lock lock(FMonitor);
    FCachingFlags = ACache->GetFlags();
    ACache->Execute(this);
}

void TAnimationDef::InitializeCaching(TMeshDef* AMesh) {
    if (!AMesh)
        return;
    // The method calls itself for child meshes with the lock held, so FMonitor must be re-entrant.
    std::scoped_lock lock(FMonitor);
    if (!FBuffers)
        FBuffers = std::make_unique<TBufferMap>();
    // A model gets no buffer of its own; only the meshes below it do. An existing entry for a mesh
    // is replaced, so a repeated call starts that mesh empty, with the frame count last computed.
    if (!dynamic_cast<TModelDef*>(AMesh)) {
        auto buffer = std::make_unique<TAnimationBuffer>(AMesh, this);
        buffer->SetBufferedFrames(0);
        buffer->SetFrameCount(FFrameCount);
        FBuffers->AddOrSetValue(AMesh, std::move(buffer));
    }
    AMesh->Traverse(false, [this](TTransformDef*, int, TTransformDef* AChild) {
        if (auto* mesh = dynamic_cast<TMeshDef*>(AChild))
            InitializeCaching(mesh);
        return true;
    });
    // Leaving Ready lets StartCaching hand out buffers again and makes GetNextCacheFrame return
    // null until FinalizeCaching is called.
    FBufferingState = TAnimationBufferingState::Started;
}

void TAnimationDef::FinalizeCaching() {
    std::scoped_lock lock(FMonitor);
    FBufferingState = TAnimationBufferingState::Ready;
}

// Null means the bake is already finalised, was never initialised, or does not know this mesh. The
// pointer belongs to FBuffers and ends when the mesh's entry is replaced.
TAnimationBuffer* TAnimationDef::StartCaching(TMeshDef* AMesh) {
    std::scoped_lock lock(FMonitor);
    if (FBufferingState == TAnimationBufferingState::Ready || !FBuffers)
        return nullptr;
    const std::unique_ptr<TAnimationBuffer>* buffer = FBuffers->Find(AMesh);
    return buffer ? buffer->get() : nullptr;
}

void TAnimationDef::CacheFrame(TAnimationBuffer* ABuffer, const TVertexBuffer* AVertices,
                               const TIndexBuffer* AIndices, TAnimationCachingFlags AFlags) {
    if (!ABuffer || !AVertices || !AIndices)
        return;
    std::scoped_lock lock(FMonitor);
    // The number of frames stored so far is the next slot, so frames must arrive in playing order.
    // Any beyond either count are dropped, and the state is set to Cached.
    const int32_t index = ABuffer->GetBufferedFrames();
    if (index >= FFrameCount || index >= ABuffer->FrameCount()) {
        FBufferingState = TAnimationBufferingState::Cached;
        return;
    }
    FBufferingState = TAnimationBufferingState::Caching;
    TMeshBufferObject* frame = ABuffer->Frame(index);
    const bool positions = AFlags.Contains(TAnimationCachingFlag::VertexPosition);
    const auto size = static_cast<int64_t>(AVertices->Size());
    // Two flags give four cases: VertexPosition chooses positions alone or the whole vertex,
    // Compressed chooses packed storage or a direct push. The compressed calls also pass the size
    // before compression.
    if (!AFlags.Contains(TAnimationCachingFlag::Compressed)) {
        // A bake's working buffer holds the positions packed already: they go up as they are,
        // without a packed copy kept beside every frame.
        if (positions && AVertices->VertexSize() ==
                             uint32_t(TAnimationFrameCompression::ElementSize(TVertexFormat::Vertex)))
            frame->PushData(TMeshBufferComponent::Vertex, AVertices->Buffer(), size);
        else if (positions)
            frame->PushData(TMeshBufferComponent::Vertex, AVertices);
        else
            frame->PushData(TMeshBufferComponent::All, AVertices->Buffer(), size);
    } else if (positions) {
        frame->SetCompressed(TMeshBufferComponent::Vertex,
                             TAnimationFrameCompression::Compress(TVertexFormat::Vertex, AVertices),
                             int64_t(AVertices->Length()) *
                                 TAnimationFrameCompression::ElementSize(TVertexFormat::Vertex));
    } else {
        frame->SetCompressed(TMeshBufferComponent::All,
                             TAnimationFrameCompression::Compress(AVertices->Buffer(), size), size);
    }
    // Advanced only once the data is in place, so a frame that throws is not counted and its slot
    // is used again.
    ABuffer->SetBufferedFrames(index + 1);
    // With 60 frames, index 59 sets Cached. The state is shared by all meshes, so the next mesh's
    // first frame sets it back to Caching.
    if (index + 1 == FFrameCount)
        FBufferingState = TAnimationBufferingState::Cached;
}

void TAnimationDef::StopCaching(TAnimationBuffer* ABuffer) {
    if (!ABuffer)
        return;
    std::scoped_lock lock(FMonitor);
    ABuffer->SetIsBuffered(true);
}

TMeshBufferObject* TAnimationDef::GetNextCacheFrame(TMeshDef* AMesh, int32_t AFrame) {
    std::scoped_lock lock(FMonitor);
    try {
        if (FBufferingState != TAnimationBufferingState::Ready || !FBuffers)
            return nullptr;
        const std::unique_ptr<TAnimationBuffer>* found = FBuffers->Find(AMesh);
        if (!found)
            return nullptr;
        const TAnimationBuffer& buffer = **found;
        // Has to precede the lookup below, whose fallback to frame 0 needs at least one frame.
        if (buffer.FrameCount() == 0)
            return nullptr;
        // A frame number out of range does not wrap: with 60 frames, -1, 60 and 75 all give frame
        // 0.
        return buffer.Frame(AFrame >= 0 && AFrame < buffer.FrameCount() ? AFrame : 0);
    } catch (const std::exception& e) {
        Log::d("GetNextCacheFrame failed - " + std::string(e.what()));
        throw;
    }
}

} // namespace Vantrel
