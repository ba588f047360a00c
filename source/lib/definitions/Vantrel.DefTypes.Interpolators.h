// Keyed tracks of one animated property of an animation stage's element: a list of keys (time,
// easing, value), the track's duration, loop flag and property path ("Position.Point").
//
// One generic track, TInterpolatorDef<T>, is instantiated for five value types; the concrete
// classes bind each to its text codec and to its way of blending two keys. Keys are kept in the
// order they were added and never sorted: "first" and "last" always mean list order.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.h"
#include "platform/objects/Platform.Animation.h"

#include <functional>
#include <memory>
#include <vector>

namespace Vantrel {

class TAnimationStageDef;

// The easing kinds a key may carry, counted as stored in files (ordinals 0 to 10).
inline constexpr int INTERPOLATION_TYPE_COUNT = 11;

template <class T>
using TKeyDefValueSerializeFunc = std::function<std::unique_ptr<Platform::TJSONValue>(const T&)>;
template <class T> using TKeyDefValueUnserializeFunc = std::function<T(const Platform::TJSONValue&)>;

template <class T> class TInterpolatorKeyDef : public Platform::TObject {
public:
    using TValueType = T;

    // Time 0, Linear, a zero or empty value.
    TInterpolatorKeyDef() = default;
    TInterpolatorKeyDef(float AKey, T AValue, Platform::TInterpolationType AInterpolation)
        : FKey(AKey), FInterpolation(AInterpolation), FValue(std::move(AValue)) {}

    float GetKey() const { return FKey; }
    void SetKey(float AValue) { FKey = AValue; }
    Platform::TInterpolationType GetInterpolation() const { return FInterpolation; }
    void SetInterpolation(Platform::TInterpolationType AValue) { FInterpolation = AValue; }
    const T& GetValue() const { return FValue; }
    void SetValue(T AValue) { FValue = std::move(AValue); }

    // The key object's own size; the elements of an array value are not counted.
    virtual int64_t GetSize() const { return static_cast<int64_t>(sizeof(*this)); }
    // "Key", "Interpolation" (the ordinal), "Value" (the serialiser's value).
    virtual std::unique_ptr<Platform::TJSONObject>
    ToJSON(const TKeyDefValueSerializeFunc<T>& ASerializeFunc) const;
    // "Key" and "Interpolation" must be numbers, the ordinal one of the eleven easing kinds, and
    // "Value" present; a member of the wrong kind raises EInvalidCast.
    virtual void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue,
                          const TKeyDefValueUnserializeFunc<T>& AUnserializeFunc);

private:
    float FKey = 0;
    Platform::TInterpolationType FInterpolation = Platform::TInterpolationType::Linear;
    T FValue{};
};

template <class T> class TInterpolatorDef : public TCustomDef {
public:
    using TKey = TInterpolatorKeyDef<T>;
    using TKeyList = Platform::TObjectList<TKey>;

    // Duration 1.0, Loop true, no path, no keys.
    explicit TInterpolatorDef(TAnimationStageDef* AStage)
        : FStage(AStage), FKeys(std::make_unique<TKeyList>()) {}
    ~TInterpolatorDef() override;

    TAnimationStageDef* GetStage() const { return FStage; }
    float GetDuration() const { return FDuration; }
    void SetDuration(float AValue) { FDuration = AValue; }
    bool GetLoop() const { return FLoop; }
    void SetLoop(bool AValue) { FLoop = AValue; }
    const std::string& GetPath() const { return FPath; }
    void SetPath(std::string AValue) { FPath = std::move(AValue); }
    const TKeyList& GetKeys() const { return *FKeys; }
    int KeyCount() const { return FKeys->Count(); }
    TKey* Key(int AIndex) const { return FKeys->Items(AIndex); }

    TKey* AddKey(float AKey, T AValue, Platform::TInterpolationType AInterpolation);
    TKey* AddEmptyKey();
    // One key per time: its easing from AIntVals (Linear past its end), its value from AKeyValues
    // (the last given value past its end). Raises when there are times but no values.
    virtual void AddKeys(const std::vector<float>& AKeyTimes, const std::vector<T>& AKeyValues,
                         const std::vector<Platform::TInterpolationType>& AIntVals);
    // Scales the key times to 0..1 by the last key's time, which becomes the duration; a lone key
    // gets a twin at 1.0.
    void NormalizeKeyTimeValues();
    // The first neighbouring pair, in list order, whose times enclose ADelta.
    bool FindKeys(float ADelta, TKey*& AKeyStart, TKey*& AKeyStop) const;
    // The track's value at ADelta blended from the pair around it: AKey becomes ADelta and
    // AInterpolation Linear. False, leaving the outputs alone, when no pair encloses ADelta or
    // the pair shares one time.
    virtual bool ComputeInterpolatedKey(float ADelta, float& AKey,
                                        Platform::TInterpolationType& AInterpolation, T& AValue) const = 0;

    int64_t GetSize() const override;
    // "Type" twice (the qualified class name, then the bare one), "Id", "Stage", "Duration",
    // "Loop", "Path", "Keys".
    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    // "Id", "Duration" (1.0 when missing), "Loop" (false when missing), "Path" (required) and
    // "Keys", appended.
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

protected:
    // The shared steps of ComputeInterpolatedKey around a concrete class's blend.
    template <class TBlend>
    bool Interpolate(float ADelta, float& AKey, Platform::TInterpolationType& AInterpolation, T& AValue,
                     TBlend ABlend) const;

    TAnimationStageDef* FStage;
    float FDuration = 1.0f;
    bool FLoop = true;
    std::string FPath;
    std::unique_ptr<TKeyList> FKeys;
    TKeyDefValueSerializeFunc<T> FSerialize;
    TKeyDefValueUnserializeFunc<T> FUnserialize;
};

class TPoint3DInterpolatorDef : public TInterpolatorDef<Platform::TPoint3D> {
    PLATFORM_CLASS(TPoint3DInterpolatorDef, TInterpolatorDef<Platform::TPoint3D>)
public:
    explicit TPoint3DInterpolatorDef(TAnimationStageDef* AStage);
    // Component by component.
    bool ComputeInterpolatedKey(float ADelta, float& AKey, Platform::TInterpolationType& AInterpolation,
                                Platform::TPoint3D& AValue) const override;
    std::unique_ptr<Platform::TJSONValue> SerializeValue(const Platform::TPoint3D& AValue) const;
    Platform::TPoint3D UnserializeValue(const Platform::TJSONValue& AValue) const;
};

class TVector3DInterpolatorDef : public TInterpolatorDef<Platform::TVector3D> {
    PLATFORM_CLASS(TVector3DInterpolatorDef, TInterpolatorDef<Platform::TVector3D>)
public:
    explicit TVector3DInterpolatorDef(TAnimationStageDef* AStage);
    // Spherical: (X, Y, Z, W) taken as a quaternion with real part W.
    bool ComputeInterpolatedKey(float ADelta, float& AKey, Platform::TInterpolationType& AInterpolation,
                                Platform::TVector3D& AValue) const override;
    std::unique_ptr<Platform::TJSONValue> SerializeValue(const Platform::TVector3D& AValue) const;
    Platform::TVector3D UnserializeValue(const Platform::TJSONValue& AValue) const;
};

class TQuaternion3DInterpolatorDef : public TInterpolatorDef<Platform::TQuaternion3D> {
    PLATFORM_CLASS(TQuaternion3DInterpolatorDef, TInterpolatorDef<Platform::TQuaternion3D>)
public:
    explicit TQuaternion3DInterpolatorDef(TAnimationStageDef* AStage);
    // Spherical, after both keys are made unit rotations through their matrices.
    bool ComputeInterpolatedKey(float ADelta, float& AKey, Platform::TInterpolationType& AInterpolation,
                                Platform::TQuaternion3D& AValue) const override;
    std::unique_ptr<Platform::TJSONValue> SerializeValue(const Platform::TQuaternion3D& AValue) const;
    Platform::TQuaternion3D UnserializeValue(const Platform::TJSONValue& AValue) const;
};

class TTransformationInterpolatorDef : public TInterpolatorDef<Platform::TMatrix3D> {
    PLATFORM_CLASS(TTransformationInterpolatorDef, TInterpolatorDef<Platform::TMatrix3D>)
public:
    explicit TTransformationInterpolatorDef(TAnimationStageDef* AStage);
    // Each key split into scaling, rotation and translation (M = S * R * T); scaling and
    // translation blend linearly, rotation spherically, and the parts are put together again in
    // the same order, so a time equal to a key's time gives that key's matrix.
    bool ComputeInterpolatedKey(float ADelta, float& AKey, Platform::TInterpolationType& AInterpolation,
                                Platform::TMatrix3D& AValue) const override;
    std::unique_ptr<Platform::TJSONValue> SerializeValue(const Platform::TMatrix3D& AValue) const;
    Platform::TMatrix3D UnserializeValue(const Platform::TJSONValue& AValue) const;
};

class TMeshInterpolatorDef : public TInterpolatorDef<std::vector<Platform::TPoint3D>> {
    PLATFORM_CLASS(TMeshInterpolatorDef, TInterpolatorDef<std::vector<Platform::TPoint3D>>)
public:
    explicit TMeshInterpolatorDef(TAnimationStageDef* AStage);
    // Vertex tracks are stored and read but not blended: always raises.
    bool ComputeInterpolatedKey(float ADelta, float& AKey, Platform::TInterpolationType& AInterpolation,
                                std::vector<Platform::TPoint3D>& AValue) const override;
    std::unique_ptr<Platform::TJSONValue> SerializeValue(const std::vector<Platform::TPoint3D>& AValue) const;
    std::vector<Platform::TPoint3D> UnserializeValue(const Platform::TJSONValue& AValue) const;
};

extern template class TInterpolatorKeyDef<Platform::TPoint3D>;
extern template class TInterpolatorKeyDef<Platform::TVector3D>;
extern template class TInterpolatorKeyDef<Platform::TQuaternion3D>;
extern template class TInterpolatorKeyDef<Platform::TMatrix3D>;
extern template class TInterpolatorKeyDef<std::vector<Platform::TPoint3D>>;
extern template class TInterpolatorDef<Platform::TPoint3D>;
extern template class TInterpolatorDef<Platform::TVector3D>;
extern template class TInterpolatorDef<Platform::TQuaternion3D>;
extern template class TInterpolatorDef<Platform::TMatrix3D>;
extern template class TInterpolatorDef<std::vector<Platform::TPoint3D>>;

} // namespace Vantrel
