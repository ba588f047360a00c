/*
 * Reads and writes the nodes of the definition tree as JSON and keeps their owner links and child
 * lists. ToJSON starts from the base pairs and subclasses append theirs; FromJSON also runs base
 * first, and the TTransformDef part ends in ReadChildren, which picks a class by "Type", creates
 * the child with this node as owner, reads it and then adds it to the list. Owners and segment
 * references are kept as an id beside a plain pointer, so the id can be read before the node it
 * names is found.
 */
#include "lib/definitions/Vantrel.DefTypes.h"

#include "lib/definitions/Vantrel.DefTypes.Lights.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.DefTypes.Skinning.h"

#include <cmath>
#include <type_traits>

namespace Vantrel {

using namespace Platform;

// The unit name here and the class name make up the "Type" text, so they have to agree with
// VANTREL_TRANSFORM_CLASSES; a saved node whose name is not in that table comes back as a
// TMeshDef.
PLATFORM_IMPLEMENT_CLASS(TCustomDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TTransformDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TSegmentDef, "Vantrel.DefTypes") {}

namespace {

// Uses the tagged constructor where the class has one and the plain owner constructor otherwise;
// the choice is made at compile time, so a class needs only one of the two.
template <class T> TTransformDef* CreateTreeChild(TCustomDef* AOwner) {
    if constexpr (std::is_constructible_v<T, TCreateAsTransform, TCustomDef*>)
        return new T(TCreateAsTransform{}, AOwner);
    else
        return new T(AOwner);
}

// A value read from the text of AProp; a number in it beyond the Single raises naming the key.
template <class F> auto NamedTextValue(std::string_view AProp, F&& ARead) {
    // The read is passed in as a callable so that the conversion runs inside this try. Exceptions
    // other than EConvertError pass through unchanged.
    try {
        return ARead();
    } catch (const EConvertError& e) {
        throw EReadError(Format("invalid json value for \"%s\": %s", {AProp, e.Message()}));
    }
}

template <class T> constexpr TTransformClassEntry Entry(const char* AName) {
    return {AName, &T::StaticClass, &CreateTreeChild<T>};
}

} // namespace

// Names are compared exactly, including case. Keep the 9 equal to the number of entries: with
// fewer, the rest would hold null names, which ReadChildren would compare as strings.
const std::array<TTransformClassEntry, 9> VANTREL_TRANSFORM_CLASSES = {
    Entry<TTransformDef>("Vantrel.DefTypes.TTransformDef"),
    Entry<TSegmentDef>("Vantrel.DefTypes.TSegmentDef"),
    Entry<TArmatureDef>("Vantrel.DefTypes.TArmatureDef"),
    Entry<TJointDef>("Vantrel.DefTypes.TJointDef"),
    Entry<TSkinDef>("Vantrel.DefTypes.TSkinDef"),
    Entry<TMeshDef>("Vantrel.DefTypes.TMeshDef"),
    Entry<TVertexGroupDef>("Vantrel.DefTypes.TVertexGroupDef"),
    Entry<TLightDef>("Vantrel.DefTypes.TLightDef"),
    Entry<TCameraDef>("Vantrel.DefTypes.TCameraDef"),
};

// TCustomDef

int64_t TCustomDef::GetSize() const {
    return static_cast<int64_t>(InstanceSize()) + GetStringSize(FId);
}

TObject* TCustomDef::GetAssetsPackage() const {
    throw Exception(Format("TODO: override TCustomDef.GetAssetsPackage() in %s", {ClassName()}));
}

std::unique_ptr<TJSONObject> TCustomDef::ToJSON() const {
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("Type", QualifiedClassName());
    json->AddPair("Id", FId);
    return json;
}

void TCustomDef::FromJSON(TModelDef*, const TJSONObject& AValue) {
    if (const auto* id = AValue.GetValue<TJSONString>("Id"))
        FId = id->Text();
}

bool TCustomDef::LateResolveFromJSON(TModelDef*, const TJSONObject&) {
    // The base holds no references, so it is complete as soon as FromJSON has run.
    return true;
}

std::string TCustomDef::ReadOptionalJsonValue(const TJSONObject& AJson, std::string_view AProp,
                                              const std::string& ADefault) {
    // Takes the text of a value of whatever kind. The point, matrix, colour and GUID readers call
    // this with an empty default, so a missing key and an empty text are the same to them.
    const TJSONValue* value = AJson.GetValue(AProp);
    return value ? value->Value() : ADefault;
}

std::string TCustomDef::ReadOptionalJsonString(const TJSONObject& AJson, std::string_view AProp,
                                               const std::string& ADefault) {
    const TJSONValue* value = AJson.GetValue(AProp);
    // A boolean, null, object or array gives the default here, unlike in ReadOptionalJsonValue.
    if (value && (value->Kind() == TJSONKind::String || value->Kind() == TJSONKind::Number))
        return value->Value();
    return ADefault;
}

double TCustomDef::ReadOptionalJsonDouble(const TJSONObject& AJson, std::string_view AProp, double ADefault) {
    // A quoted number such as "1.5" is a string, not a TJSONNumber, and gives the default.
    const auto* number = AJson.GetValue<TJSONNumber>(AProp);
    return number ? number->AsDouble() : ADefault;
}

float TCustomDef::ReadOptionalJsonSingle(const TJSONObject& AJson, std::string_view AProp, float ADefault) {
    double value = 0;
    bool held = true;
    try {
        value = ReadOptionalJsonDouble(AJson, AProp, ADefault);
    } catch (const EJSONException&) {
        held = false; // beyond even a double
    }
    float single = 0;
    // Two kinds of overflow end in the same error: 1e400 does not fit a double and was caught
    // above, while 1e39 fits a double but not a Single and fails here.
    if (!held || !TryDoubleToSingle(value, single))
        throw EReadError(Format("invalid json value for \"%s\": %s: expected a number in the Single range",
                                {AProp, AJson.GetValue(AProp)->Value()}));
    return single;
}

int32_t TCustomDef::ReadOptionalJsonInteger(const TJSONObject& AJson, std::string_view AProp,
                                            int32_t ADefault) {
    const auto* number = AJson.GetValue<TJSONNumber>(AProp);
    // Converts the number's own text, so nothing is rounded on the way through a double.
    return number ? StrToInt(number->Text()) : ADefault;
}

bool TCustomDef::ReadOptionalJsonBoolean(const TJSONObject& AJson, std::string_view AProp, bool ADefault) {
    // Only JSON true and false count; 1 or "true" gives the default.
    const auto* value = AJson.GetValue<TJSONBool>(AProp);
    return value ? value->AsBoolean() : ADefault;
}

TPoint3D TCustomDef::ReadOptionalJsonPoint3D(const TJSONObject& AJson, std::string_view AProp,
                                             const TPoint3D& ADefault) {
    const std::string text = ReadOptionalJsonValue(AJson, AProp, {});
    // Empty text means the default, so the parser sees only text that has something in it, and its
    // EConvertError comes out as an EReadError naming the key.
    return text.empty() ? ADefault : NamedTextValue(AProp, [&] { return StringToPoint3D(text); });
}

TMatrix3D TCustomDef::ReadOptionalJsonMatrix3D(const TJSONObject& AJson, std::string_view AProp,
                                               const TMatrix3D& ADefault) {
    const std::string text = ReadOptionalJsonValue(AJson, AProp, {});
    return text.empty() ? ADefault : NamedTextValue(AProp, [&] { return StringToMatrix3D(text); });
}

TAlphaColorF TCustomDef::ReadOptionalJsonColorF(const TJSONObject& AJson, std::string_view AProp,
                                                const TAlphaColorF& ADefault) {
    const std::string text = ReadOptionalJsonValue(AJson, AProp, {});
    return text.empty() ? ADefault : NamedTextValue(AProp, [&] { return StringToColorF(text); });
}

TGUID TCustomDef::ReadOptionalJsonGUID(const TJSONObject& AJson, std::string_view AProp,
                                       const TGUID& ADefault) {
    const std::string text = ReadOptionalJsonValue(AJson, AProp, {});
    // Not wrapped in NamedTextValue, so an error from StringToGUID reaches the caller as it was
    // raised.
    return text.empty() ? ADefault : StringToGUID(text);
}

const TJSONArray* TCustomDef::ReadOptionalJsonArray(const TJSONObject& AJson, std::string_view AProp) {
    const TJSONValue* value = AJson.GetValue(AProp);
    // Has to come before the cast: dynamic_cast of null is null too, and a missing key would then
    // raise.
    if (!value)
        return nullptr;
    const auto* array = dynamic_cast<const TJSONArray*>(value);
    if (!array)
        throw EInvalidCast(Format("Invalid class typecast: \"%s\" is not an array", {AProp}));
    return array;
}

bool TCustomDef::JsonPropertyAvailable(const TJSONObject& AJson, std::string_view AProp) {
    return AJson.Get(AProp) != nullptr;
}

// TTransformDef

TTransformDef::TTransformDef(TCustomDef* AOwner) {
    // During construction the object is still a plain TTransformDef, so a subclass override of
    // DoSetOwner is not reached; a subclass that needs more has to do it in its own constructor.
    TTransformDef::DoSetOwner(AOwner);
}

// Freeing FChildren frees the whole subtree. The owner's list is not told, so a node that sits in
// one has to be freed through RemoveChild.
TTransformDef::~TTransformDef() = default;

// Sets pointer and id together but moves the node between no child lists. The id is a copy, so a
// later SetId on the owner does not change it.
void TTransformDef::DoSetOwner(TCustomDef* AValue) {
    FOwner = AValue;
    FOwnerId = AValue ? AValue->GetId() : std::string();
}

TTransformDef* TTransformDef::GetOwner() const {
    if (!FOwner)
        return nullptr;
    auto* owner = dynamic_cast<TTransformDef*>(FOwner);
    if (!owner)
        RaiseInvalidCast();
    return owner;
}

std::string TTransformDef::GetQualifiedComponentName() const {
    // The suffix is added after validation: if "Arm" passes unchanged, a copy count of 2 gives
    // "Arm_Copy2".
    std::string name = GetValidatedQualifiedComponentName(nullptr, FId);
    if (FCopyCount > 0)
        name += "_Copy" + std::to_string(FCopyCount);
    return name;
}

TModelDef* TTransformDef::GetModel() const {
    // Climbs the owner chain until it meets a model, and gives null when the chain ends first. A
    // loop of owners would never end here; ResolveOwnerById refuses them, SetOwner does not check.
    if (auto* model = dynamic_cast<TModelDef*>(FOwner))
        return model;
    if (auto* node = dynamic_cast<TTransformDef*>(FOwner))
        return node->GetModel();
    return nullptr;
}

int TTransformDef::AddChild(TTransformDef* ATransform) {
    if (!FChildren)
        FChildren = std::make_unique<TTransformDefList>();
    // The list frees what it holds, so a node entered twice would be freed twice.
    if (FChildren->Contains(ATransform))
        return -1;
    return FChildren->Add(ATransform);
}

void TTransformDef::RemoveChild(TTransformDef* ATransform) {
    // References held by segments are plain pointers and are not cleared here, so none may still
    // be used once the child is gone.
    if (FChildren)
        FChildren->Remove(ATransform);
}

void TTransformDef::ClearChildren() {
    // The empty list stays, so ToJSON then writes an empty "Children" array, while a node that
    // never had a child writes no such pair.
    if (FChildren)
        FChildren->Clear();
}

TTransformDef* TTransformDef::FindChildById(std::string_view AId, bool AThrowException) const {
    TTransformDef* found = nullptr;
    // Returning false ends only the list of the match. If A holds "x" and its later sibling B
    // holds "X", the walk goes on to B and its match replaces the first.
    Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
        const std::string& id = AChild->GetId();
        // "#Arm" has one character more than "Arm". The length test comes first and also keeps
        // AId[0] from being read on an empty AId.
        const bool hashed = AId.size() == id.size() + 1 && AId[0] == '#' && SameText(AId.substr(1), id);
        if (hashed || SameText(AId, id)) {
            found = AChild;
            return false;
        }
        return true;
    });
    if (!found && AThrowException)
        throw Exception(Format("transform with id \"%s\" not found", {AId}));
    return found;
}

int TTransformDef::AddMesh(TMeshDef* AMesh) {
    return AddChild(AMesh);
}

TMatrix3D TTransformDef::GetAbsoluteTransformation() const {
    // With row vectors the local matrix stands on the left. For a local shift of 1 along X under
    // an owner scaling by 2, the origin goes to 1 and then to 2; swapped, it would end at 1.
    if (const auto* owner = dynamic_cast<const TTransformDef*>(FOwner))
        return FTransform * owner->GetAbsoluteTransformation();
    return FTransform;
}

void TTransformDef::Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc) const {
    if (!FChildren || !AProc)
        return;
    auto* self = const_cast<TTransformDef*>(this);
    // The count is read again each step: the procedure may change the list it is visiting.
    for (int i = 0; i < FChildren->Count(); ++i) {
        // In a deep walk the child is used again after AProc returns true, so the procedure must
        // not free it unless it returns false.
        TTransformDef* child = (*FChildren)[i];
        if (!AProc(self, i, child))
            return;
        if (ADeepTraverse)
            child->Traverse(true, AProc);
    }
}

std::unique_ptr<TJSONObject> TTransformDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    // Asks the owner for its current id instead of using the FOwnerId copy. The null written
    // otherwise is not a string, so FromJSON leaves the owner id alone.
    if (FOwner)
        json->AddPair("Owner", FOwner->GetId());
    else
        json->AddPair("Owner", std::make_unique<TJSONNull>());
    json->AddPair("Transform", Matrix3DToString(FTransform));
    if (FChildren) {
        auto children = std::make_unique<TJSONArray>();
        for (const TTransformDef* child : *FChildren)
            children->Add(child->ToJSON());
        json->AddPair("Children", std::move(children));
    }
    return json;
}

void TTransformDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    // A child made by ReadChildren already has its owner, so its place in the tree wins over the
    // "Owner" text.
    if (!FOwner) {
        if (const auto* owner = AValue.GetValue<TJSONString>("Owner"))
            FOwnerId = owner->Text();
        ResolveOwnerById(AModel);
    } else if (FOwnerId.empty()) {
        FOwnerId = FOwner->GetId();
    }
    const std::string transform = ReadOptionalJsonValue(AValue, "Transform", {});
    if (!transform.empty())
        FTransform = StringToMatrix3D(transform);
    // Children come last because their constructor copies this node's id, which must have been
    // read by then. A "Children" value that is not an array is ignored.
    if (const TJSONValue* children = AValue.GetValue("Children");
        children && children->Kind() == TJSONKind::Array)
        ReadChildren(AModel, *children);
}

void TTransformDef::ReadChildren(TModelDef* AModel, const TJSONValue& AValue) {
    const auto* array = dynamic_cast<const TJSONArray*>(&AValue);
    if (!array)
        RaiseInvalidCast();
    for (const auto& element : *array) {
        const auto* object = dynamic_cast<const TJSONObject*>(element.get());
        if (!object)
            RaiseInvalidCast();
        const auto* type = object->GetValue<TJSONString>("Type");
        TTransformDef* (*create)(TCustomDef*) = &CreateTreeChild<TMeshDef>;
        for (const TTransformClassEntry& entry : VANTREL_TRANSFORM_CLASSES)
            if (type && type->Text() == entry.Name) {
                create = entry.Create;
                break;
            }
        // Holds the child until it is read, so a failing FromJSON does not leak it. Until AddChild
        // runs, a search from this node cannot find it.
        TObjectPtr<TTransformDef> child(create(this));
        child->FromJSON(AModel, *object);
        AddChild(child.release());
    }
}

void TTransformDef::ResolveOwnerById(TModelDef* AModel) {
    if (FOwner || FOwnerId.empty() || !AModel)
        return;
    TCustomDef* candidate = AModel->FindDefById(FOwnerId);
    // Climbs from the candidate to the top. If B's owner is A and A names B, the climb meets A and
    // A stays without an owner; a node naming its own id stops at the first step.
    for (const TCustomDef* def = candidate; def;) {
        if (def == this)
            return;
        const auto* node = dynamic_cast<const TTransformDef*>(def);
        def = node ? node->GetOwnerRef() : nullptr;
    }
    if (candidate)
        DoSetOwner(candidate);
}

// TSegmentDef

void TSegmentDef::SetReference(TTransformDef* AValue) {
    // Null clears both the pointer and the id.
    FReference = AValue;
    FReferenceId = AValue ? AValue->GetId() : std::string();
}

std::unique_ptr<TJSONObject> TSegmentDef::ToJSON() const {
    auto json = TTransformDef::ToJSON();
    // Writes the id even when no node was found for it, so an unresolved reference survives
    // saving.
    json->AddPair("Reference", FReferenceId);
    return json;
}

void TSegmentDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    if (const auto* reference = AValue.GetValue<TJSONString>("Reference"))
        FReferenceId = reference->Text();
    // A missing target gives a null reference, not an exception; without a model only the id is
    // kept.
    if (!FReferenceId.empty() && AModel)
        FReference = AModel->FindChildById(FReferenceId, false);
}

} // namespace Vantrel
