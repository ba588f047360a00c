/*
 * Stores, reads and blends keyed animation tracks. A concrete track's constructor binds its text
 * codec to FSerialize and FUnserialize, which the shared ToJSON and FromJSON call for the value of
 * each key, so neither needs to know the value type. To get a value at a time,
 * ComputeInterpolatedKey passes a blend function to Interpolate, which finds the enclosing pair
 * with FindKeys, turns the time into a factor and calls the blend; vertex tracks raise instead.
 * The search walks the list as it stands, so keys have to be added in ascending time. Once
 * NormalizeKeyTimeValues has rescaled the keys, times must be asked for on the new scale.
 */
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"

#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "lib/utils/Vantrel.Utils.Quaternions.h"

#include <cmath>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TPoint3DInterpolatorDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TVector3DInterpolatorDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TQuaternion3DInterpolatorDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TTransformationInterpolatorDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TMeshInterpolatorDef, "Vantrel.DefTypes") {}

namespace {

// Tells two failures apart: an absent member raises the caller's own message, a member of another
// kind raises EInvalidCast. The result refers into AValue, so it must not outlive that object.
const TJSONNumber& RequiredNumber(const TJSONObject& AValue, std::string_view AName, const char* AMissing) {
    const TJSONValue* value = AValue.GetValue(AName);
    if (!value)
        throw Exception(AMissing);
    const auto* number = dynamic_cast<const TJSONNumber*>(value);
    if (!number)
        throw EInvalidCast(Format("Invalid class typecast: \"%s\" is not a number", {AName}));
    return *number;
}

TInterpolationType InterpolationFromOrdinal(const TJSONNumber& ANumber) {
    // Easing curves are picked by this ordinal when the animation plays: only the known kinds pass.
    const double ordinal = ANumber.AsDouble();
    // The range test is written as a negated "inside" so that NaN, which fails every comparison,
    // is refused too. With eleven kinds, 10 passes, 11 and -1 fail, and 2.5 fails the floor test.
    // This has to come before the cast below, because converting a double that does not fit an int
    // is undefined.
    if (!(ordinal >= 0 && ordinal < INTERPOLATION_TYPE_COUNT) || ordinal != std::floor(ordinal))
        throw Exception(Format("failed to load interpolator key - interpolation method %s out of range",
                               {std::string(ANumber.Text())}));
    return static_cast<TInterpolationType>(static_cast<int>(ordinal));
}

// The blend factor of ADelta between two key times, computed in double and kept as a single.
float Factor(float ADelta, float AStart, float AStop) {
    // Time 0.25 between keys at 0 and 0.5 gives 0.5. Equal key times would divide by zero;
    // Interpolate turns such a pair away before calling. As FindKeys only returns pairs that
    // enclose the time, the factor stays within 0 to 1.
    return static_cast<float>((double(ADelta) - AStart) / (double(AStop) - AStart));
}

// From 2 to 6 with T 0.25 each component gives 2 + 4 * 0.25 = 3. T of 0 gives A itself.
TPoint3D Lerp(const TPoint3D& A, const TPoint3D& B, float T) {
    return {A.X + (B.X - A.X) * T, A.Y + (B.Y - A.Y) * T, A.Z + (B.Z - A.Z) * T};
}

// Only the layout changes: the imaginary part goes first and the real part last. Nothing is
// normalised.
TQuaternion FromQuaternion3D(const TQuaternion3D& AValue) {
    return {AValue.ImagPart.X, AValue.ImagPart.Y, AValue.ImagPart.Z, AValue.RealPart};
}

} // namespace

// TInterpolatorKeyDef

template <class T>
std::unique_ptr<TJSONObject>
TInterpolatorKeyDef<T>::ToJSON(const TKeyDefValueSerializeFunc<T>& ASerializeFunc) const {
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("Key", double(FKey));
    // Stored as a plain number, which InterpolationFromOrdinal checks on reading; renumbering the
    // enum would change the meaning of saved files.
    json->AddPair("Interpolation", static_cast<int>(FInterpolation));
    json->AddPair("Value", ASerializeFunc(FValue));
    return json;
}

// Everything that can raise runs before the first plain assignment, so a key whose JSON is refused
// keeps its former time and easing.
template <class T>
void TInterpolatorKeyDef<T>::FromJSON(TModelDef*, const TJSONObject& AValue,
                                      const TKeyDefValueUnserializeFunc<T>& AUnserializeFunc) {
    // Called for its checks alone, the result is dropped. Without it a missing "Key" would quietly
    // become the default 0 of the optional read below.
    RequiredNumber(AValue, "Key", "failed to load interpolator key - key value not found");
    // Present and a number: what is left is the Single range, checked as for every other field.
    const float key = TCustomDef::ReadOptionalJsonSingle(AValue, "Key", 0);
    const TInterpolationType interpolation = InterpolationFromOrdinal(RequiredNumber(
        AValue, "Interpolation", "failed to load interpolator key - key interpolation method not found"));
    const TJSONValue* value = AValue.GetValue("Value");
    if (!value)
        throw Exception("failed to load interpolator key - key data value not found");
    FValue = AUnserializeFunc(*value);
    FKey = key;
    FInterpolation = interpolation;
}

// TInterpolatorDef

template <class T> TInterpolatorDef<T>::~TInterpolatorDef() {
    // The stage is only referred to, not owned, so it is let go and not deleted. The key list goes
    // with its unique_ptr.
    FStage = nullptr;
}

// Appends at the end whatever the time is; nothing moves the key to its place in time. The pointer
// returned is the one the list holds, so it is good only while the key stays there.
template <class T>
typename TInterpolatorDef<T>::TKey* TInterpolatorDef<T>::AddKey(float AKey, T AValue,
                                                                TInterpolationType AInterpolation) {
    auto* key = new TKey(AKey, std::move(AValue), AInterpolation);
    FKeys->Add(key);
    return key;
}

template <class T> typename TInterpolatorDef<T>::TKey* TInterpolatorDef<T>::AddEmptyKey() {
    auto* key = new TKey();
    FKeys->Add(key);
    return key;
}

template <class T>
void TInterpolatorDef<T>::AddKeys(const std::vector<float>& AKeyTimes, const std::vector<T>& AKeyValues,
                                  const std::vector<TInterpolationType>& AIntVals) {
    // Lists of different length are fine as long as there is a value to repeat; this test is what
    // makes back() below valid. Times 0, 0.5, 1 with values A, B and no easings give A, B, B, all
    // Linear. Surplus values or easings are ignored, and three empty lists add nothing.
    if (AKeyTimes.size() != AKeyValues.size() && AKeyValues.empty())
        throw Exception("failed to add multiple interpolator keys - array length differs");
    for (size_t i = 0; i < AKeyTimes.size(); ++i) {
        const TInterpolationType interpolation =
            i < AIntVals.size() ? AIntVals[i] : TInterpolationType::Linear;
        const T& value = i < AKeyValues.size() ? AKeyValues[i] : AKeyValues.back();
        AddKey(AKeyTimes[i], value, interpolation);
    }
}

template <class T> void TInterpolatorDef<T>::NormalizeKeyTimeValues() {
    const int count = FKeys->Count();
    if (count == 0)
        return;
    // FindKeys needs two keys to form a pair, so a lone key is doubled, with the same value and
    // easing, and the track holds one constant value between them. A positive duration is kept
    // here, unlike with several keys.
    if (count == 1) {
        const TKey* first = Key(0);
        AddKey(1.0f, first->GetValue(), first->GetInterpolation());
        if (FDuration <= 0)
            FDuration = 1.0f;
        return;
    }
    // Times 0, 1, 4 become 0, 0.25, 1 with a duration of 4. Run this once per set of times: a
    // second run finds the last key at 1 and sets the duration to 1.
    FDuration = Key(count - 1)->GetKey();
    // A last time of zero or less cannot serve as divisor, and one within a millionth of 1 needs
    // no scaling; in both cases the key times stay as they are.
    if (FDuration <= 0 || std::fabs(double(FDuration) - 1.0) <= 1e-6)
        return;
    for (TKey* key : *FKeys)
        key->SetKey(static_cast<float>(double(key->GetKey()) / double(FDuration)));
}

// Both ends count as inside, so a time right on an inner key belongs to the earlier pair: with
// keys 0, 0.5, 1, time 0.5 returns 0 and 0.5, and the factor is 1. A pair in descending order
// can't enclose a time and is passed over. With fewer than two keys, or a time outside them, the
// result is false and both pointers are null.
template <class T> bool TInterpolatorDef<T>::FindKeys(float ADelta, TKey*& AKeyStart, TKey*& AKeyStop) const {
    AKeyStart = nullptr;
    AKeyStop = nullptr;
    for (int i = 0; i + 1 < FKeys->Count(); ++i) {
        TKey* start = Key(i);
        TKey* stop = Key(i + 1);
        if (start->GetKey() <= ADelta && ADelta <= stop->GetKey()) {
            AKeyStart = start;
            AKeyStop = stop;
            return true;
        }
    }
    return false;
}

// As a member template this is not covered by the explicit instantiations of the class below. It
// is instantiated by the calls in the concrete tracks, so those calls must stay in this file,
// where the body is visible.
template <class T>
template <class TBlend>
bool TInterpolatorDef<T>::Interpolate(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                      T& AValue, TBlend ABlend) const {
    TKey* start;
    TKey* stop;
    // FindKeys sets both pointers before it can return, and the key times are read only when it
    // succeeded. The equality test keeps Factor from dividing by zero.
    if (!FindKeys(ADelta, start, stop) || start->GetKey() == stop->GetKey())
        return false;
    // The factor is linear in time; the easing stored in the start key is not applied here.
    const float t = Factor(ADelta, start->GetKey(), stop->GetKey());
    AKey = ADelta;
    AInterpolation = TInterpolationType::Linear;
    AValue = ABlend(start->GetValue(), stop->GetValue(), t);
    return true;
}

template <class T> int64_t TInterpolatorDef<T>::GetSize() const {
    int64_t size = TCustomDef::GetSize() + GetStringSize(FPath);
    if (FKeys) {
        size += static_cast<int64_t>(sizeof(TKeyList));
        for (const TKey* key : *FKeys)
            size += key->GetSize();
    }
    return size;
}

template <class T> std::unique_ptr<TJSONObject> TInterpolatorDef<T>::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    json->AddPair("Type", ClassName());
    // Only the stage's id is written, or an explicit null, so the member is present either way.
    if (FStage)
        json->AddPair("Stage", FStage->GetId());
    else
        json->AddPair("Stage", std::make_unique<TJSONNull>());
    json->AddPair("Duration", double(FDuration));
    json->AddPair("Loop", FLoop);
    json->AddPair("Path", FPath);
    auto keys = std::make_unique<TJSONArray>();
    for (const TKey* key : *FKeys)
        keys->Add(key->ToJSON(FSerialize));
    json->AddPair("Keys", std::move(keys));
    return json;
}

// "Stage" is not read here: the track keeps the stage given to its constructor. Keys already in
// the track stay in front of those read, so loading into a used track extends it.
template <class T> void TInterpolatorDef<T>::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    FDuration = ReadOptionalJsonSingle(AValue, "Duration", 1.0f);
    FLoop = ReadOptionalJsonBoolean(AValue, "Loop", false);
    const auto* path = AValue.GetValue<TJSONString>("Path");
    if (!path)
        throw Exception("failed to load interpolator path - property path value not found");
    FPath = path->Text();
    if (const TJSONArray* keys = ReadOptionalJsonArray(AValue, "Keys"))
        for (const auto& element : *keys) {
            const auto* object = dynamic_cast<const TJSONObject*>(element.get());
            if (!object)
                throw EInvalidCast("Invalid class typecast: an element of \"Keys\" is not an object");
            // The key joins the list first and is filled afterwards, so the list order is the
            // order in the file. FUnserialize must be bound by then, which the concrete
            // constructors see to.
            AddEmptyKey()->FromJSON(AModel, *object, FUnserialize);
        }
}

// The member functions are defined in this file only, and the header declares these instantiations
// extern. A new value type needs its lines in both places, or users of the track fail to link.
template class TInterpolatorKeyDef<TPoint3D>;
template class TInterpolatorKeyDef<TVector3D>;
template class TInterpolatorKeyDef<TQuaternion3D>;
template class TInterpolatorKeyDef<TMatrix3D>;
template class TInterpolatorKeyDef<std::vector<TPoint3D>>;
template class TInterpolatorDef<TPoint3D>;
template class TInterpolatorDef<TVector3D>;
template class TInterpolatorDef<TQuaternion3D>;
template class TInterpolatorDef<TMatrix3D>;
template class TInterpolatorDef<std::vector<TPoint3D>>;

// The concrete tracks

TPoint3DInterpolatorDef::TPoint3DInterpolatorDef(TAnimationStageDef* AStage) : TInterpolatorDef(AStage) {
    // The functions capture this, so they are tied to this very object. That holds because the
    // unique_ptr key list makes a track impossible to copy.
    FSerialize = [this](const auto& AValue) { return SerializeValue(AValue); };
    FUnserialize = [this](const TJSONValue& AValue) { return UnserializeValue(AValue); };
}

bool TPoint3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                     TInterpolationType& AInterpolation,
                                                     TPoint3D& AValue) const {
    return Interpolate(ADelta, AKey, AInterpolation, AValue, Lerp);
}

// Writes the text that UnserializeValue parses back; a change of format or separator has to be
// made in both, and would make saved tracks unreadable.
std::unique_ptr<TJSONValue> TPoint3DInterpolatorDef::SerializeValue(const TPoint3D& AValue) const {
    return std::make_unique<TJSONString>(Point3DToString(AValue, ' '));
}

TPoint3D TPoint3DInterpolatorDef::UnserializeValue(const TJSONValue& AValue) const {
    return StringToPoint3D(AValue.Value());
}

TVector3DInterpolatorDef::TVector3DInterpolatorDef(TAnimationStageDef* AStage) : TInterpolatorDef(AStage) {
    FSerialize = [this](const auto& AValue) { return SerializeValue(AValue); };
    FUnserialize = [this](const TJSONValue& AValue) { return UnserializeValue(AValue); };
}

bool TVector3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                      TInterpolationType& AInterpolation,
                                                      TVector3D& AValue) const {
    return Interpolate(ADelta, AKey, AInterpolation, AValue,
                       [](const TVector3D& A, const TVector3D& B, float T) {
                           // Follows the arc between the keys, not the straight line: halfway from
                           // (1, 0, 0, 0) to (0, 1, 0, 0) is about (0.707, 0.707, 0, 0), where a
                           // linear blend would give (0.5, 0.5, 0, 0) and shorten the vector.
                           return SLerp(T, TQuaternion(A), TQuaternion(B)).ToVector3D();
                       });
}

std::unique_ptr<TJSONValue> TVector3DInterpolatorDef::SerializeValue(const TVector3D& AValue) const {
    return std::make_unique<TJSONString>(Vector3DToString(AValue, ' '));
}

TVector3D TVector3DInterpolatorDef::UnserializeValue(const TJSONValue& AValue) const {
    return StringToVector3D(AValue.Value());
}

TQuaternion3DInterpolatorDef::TQuaternion3DInterpolatorDef(TAnimationStageDef* AStage)
    : TInterpolatorDef(AStage) {
    FSerialize = [this](const auto& AValue) { return SerializeValue(AValue); };
    FUnserialize = [this](const TJSONValue& AValue) { return UnserializeValue(AValue); };
}

bool TQuaternion3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                          TInterpolationType& AInterpolation,
                                                          TQuaternion3D& AValue) const {
    return Interpolate(ADelta, AKey, AInterpolation, AValue,
                       [](const TQuaternion3D& A, const TQuaternion3D& B, float T) {
                           // A quaternion and its negative make the same matrix, so the detour
                           // also removes that difference between keys. The result stands for the
                           // right rotation but may differ in sign or length from the numbers
                           // stored in the key.
                           const TQuaternion q0(A.ToMatrix3D());
                           const TQuaternion q1(B.ToMatrix3D());
                           return SLerp(T, q0, q1).ToQuaternion3D();
                       });
}

std::unique_ptr<TJSONValue> TQuaternion3DInterpolatorDef::SerializeValue(const TQuaternion3D& AValue) const {
    return std::make_unique<TJSONString>(Quaternion3DToString(AValue, ' '));
}

TQuaternion3D TQuaternion3DInterpolatorDef::UnserializeValue(const TJSONValue& AValue) const {
    return StringToQuaternion3D(AValue.Value());
}

TTransformationInterpolatorDef::TTransformationInterpolatorDef(TAnimationStageDef* AStage)
    : TInterpolatorDef(AStage) {
    FSerialize = [this](const auto& AValue) { return SerializeValue(AValue); };
    FUnserialize = [this](const TJSONValue& AValue) { return UnserializeValue(AValue); };
}

bool TTransformationInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                            TInterpolationType& AInterpolation,
                                                            TMatrix3D& AValue) const {
    return Interpolate(
        ADelta, AKey, AInterpolation, AValue, [](const TMatrix3D& A, const TMatrix3D& B, float T) {
            using Utils = TTransformationMatrixUtils;
            // Blending the matrices element by element would distort a turning object, so each
            // part is blended by itself. A scaling going from 1 to 3 is 2 at the midpoint,
            // whatever the rotation does.
            const TPoint3D p = Lerp(Utils::GetTranslationFromTransformationMatrix(A),
                                    Utils::GetTranslationFromTransformationMatrix(B), T);
            const TPoint3D s = Lerp(Utils::GetScalingFromTransformationMatrix(A),
                                    Utils::GetScalingFromTransformationMatrix(B), T);
            // The rotation is taken from the rows with the scaling divided out, and the matrix of the
            // blended quaternion is the rotation itself (not its inverse): the quaternion of a matrix
            // and the matrix of a quaternion are exact inverses here.
            const TQuaternion q0 = FromQuaternion3D(Utils::GetQuaternion3DFromTransformationMatrix(A));
            const TQuaternion q1 = FromQuaternion3D(Utils::GetQuaternion3DFromTransformationMatrix(B));
            const TMatrix3D r = SLerp(T, q0, q1).ToQuaternion3D().ToMatrix3D();
            // The order matters: scaling acts first, along the object's own axes, then rotation,
            // then translation. With the translation earlier, the position itself would be scaled
            // and rotated. Shear or projection in a key has no part to carry it and is not
            // reproduced.
            return TMatrix3D::CreateScaling(s) * r * TMatrix3D::CreateTranslation(p);
        });
}

std::unique_ptr<TJSONValue> TTransformationInterpolatorDef::SerializeValue(const TMatrix3D& AValue) const {
    return std::make_unique<TJSONString>(Matrix3DToString(AValue, nullptr, ' '));
}

TMatrix3D TTransformationInterpolatorDef::UnserializeValue(const TJSONValue& AValue) const {
    return StringToMatrix3D(AValue.Value());
}

TMeshInterpolatorDef::TMeshInterpolatorDef(TAnimationStageDef* AStage) : TInterpolatorDef(AStage) {
    FSerialize = [this](const auto& AValue) { return SerializeValue(AValue); };
    FUnserialize = [this](const TJSONValue& AValue) { return UnserializeValue(AValue); };
}

// The base declares this pure virtual, so the override is needed for vertex tracks to be created,
// loaded and saved at all. It raises before touching an output; code that plays mixed tracks must
// expect the exception.
bool TMeshInterpolatorDef::ComputeInterpolatedKey(float, float&, TInterpolationType&,
                                                  std::vector<TPoint3D>&) const {
    throw Exception("TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

std::unique_ptr<TJSONValue> TMeshInterpolatorDef::SerializeValue(const std::vector<TPoint3D>& AValue) const {
    return std::make_unique<TJSONString>(Point3DArrayToString(AValue, ' '));
}

// The whole vertex list of a key is held in one string, unlike the other tracks, where a string
// holds a single value.
std::vector<TPoint3D> TMeshInterpolatorDef::UnserializeValue(const TJSONValue& AValue) const {
    return StringToPoint3DArray(AValue.Value());
}

} // namespace Vantrel
