// The definition tree: the in-memory form of every model the engine loads, builds or saves.
//
// Every definition class is registered under the unit name "Vantrel.DefTypes", which model files
// carry in their "Type" pairs; the classes are spread over the Vantrel.DefTypes.* headers by area
// (this one holds the root class, transform nodes and segments).
//
// Ownership: a node owns its children; a model owns its tree and its model-wide lists (see
// Vantrel.DefTypes.Model.h). Owners, references by id and targets are plain pointers.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.Utils.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Json.h"
#include "platform/runtime/Platform.Guid.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/runtime/Platform.Types3D.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Vantrel {

class TModelDef;
class TMeshDef;
class TTransformDef;

// The base of every definition: an id, the JSON object it writes and reads, and the late pass
// that resolves references once a whole document is read.
class TCustomDef : public Platform::TObject {
    PLATFORM_CLASS(TCustomDef, Platform::TObject)
public:
    TCustomDef() = default;

    const std::string& GetId() const { return FId; }
    void SetId(std::string AValue) { FId = std::move(AValue); }

    // Estimated memory use in bytes.
    virtual int64_t GetSize() const;
    // Only definitions that belong to an asset package answer; the others raise.
    virtual Platform::TObject* GetAssetsPackage() const;
    // A new object holding "Type" (the qualified class name) and "Id"; overrides append their pairs.
    virtual std::unique_ptr<Platform::TJSONObject> ToJSON() const;
    // Reads "Id", keeping the current id when it is missing or not a string. AModel is the model
    // being read (null for a definition read on its own).
    virtual void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue);
    // Called once after the whole document is read, with the object the definition came from.
    // Returns whether the definition is complete.
    virtual bool LateResolveFromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue);

    // Lookups by the first pair of the name. A missing key or a value of another kind gives the
    // default; only the integer reader and the codec-based readers raise, for malformed text.
    static std::string ReadOptionalJsonValue(const Platform::TJSONObject& AJson, std::string_view AProp,
                                             const std::string& ADefault);
    static std::string ReadOptionalJsonString(const Platform::TJSONObject& AJson, std::string_view AProp,
                                              const std::string& ADefault);
    static double ReadOptionalJsonDouble(const Platform::TJSONObject& AJson, std::string_view AProp,
                                         double ADefault);
    // A number a single-precision field cannot hold (beyond its range) raises EReadError naming the key.
    static float ReadOptionalJsonSingle(const Platform::TJSONObject& AJson, std::string_view AProp,
                                        float ADefault);
    static int32_t ReadOptionalJsonInteger(const Platform::TJSONObject& AJson, std::string_view AProp,
                                           int32_t ADefault);
    static bool ReadOptionalJsonBoolean(const Platform::TJSONObject& AJson, std::string_view AProp,
                                        bool ADefault);
    static Platform::TPoint3D ReadOptionalJsonPoint3D(const Platform::TJSONObject& AJson,
                                                      std::string_view AProp,
                                                      const Platform::TPoint3D& ADefault);
    static Platform::TMatrix3D ReadOptionalJsonMatrix3D(const Platform::TJSONObject& AJson,
                                                        std::string_view AProp,
                                                        const Platform::TMatrix3D& ADefault);
    static Platform::TAlphaColorF ReadOptionalJsonColorF(const Platform::TJSONObject& AJson,
                                                         std::string_view AProp,
                                                         const Platform::TAlphaColorF& ADefault);
    static Platform::TGUID ReadOptionalJsonGUID(const Platform::TJSONObject& AJson, std::string_view AProp,
                                                const Platform::TGUID& ADefault);
    // The array under the key; null when the key is missing, EInvalidCast for a value of another kind.
    static const Platform::TJSONArray* ReadOptionalJsonArray(const Platform::TJSONObject& AJson,
                                                             std::string_view AProp);
    static bool JsonPropertyAvailable(const Platform::TJSONObject& AJson, std::string_view AProp);
    // Whether the key is present and its value is a T (TJSONString, TJSONNumber, TJSONBool ...).
    template <class T>
    static bool JsonPropertyTypeAvailable(const Platform::TJSONObject& AJson, std::string_view AProp) {
        return dynamic_cast<const T*>(AJson.GetValue(AProp)) != nullptr;
    }

protected:
    std::string FId;
};

// Visits (owner, index in the owner's list, child); false ends the walk of that list.
using TTransformTraverseProc = std::function<bool(TTransformDef* AOwner, int AIndex, TTransformDef* AChild)>;
using TTransformDefList = Platform::TObjectList<TTransformDef>;

// Selects the constructor every node class shares with TTransformDef: the owner is set and
// nothing else. The reader makes tree children through it, so a light, camera, joint ...
// found among "Children" is a bare node: zero values, in no model-wide list.
struct TCreateAsTransform {};

// A node of the transform tree: owner, local transformation (row vectors), owned children.
class TTransformDef : public TCustomDef {
    PLATFORM_CLASS(TTransformDef, TCustomDef)
public:
    // Does not enter the node in its owner's child list; the caller does (AddChild).
    explicit TTransformDef(TCustomDef* AOwner);
    TTransformDef(TCreateAsTransform, TCustomDef* AOwner) : TTransformDef(AOwner) {}
    ~TTransformDef() override;

    const std::string& GetOwnerId() const { return FOwnerId; }
    const Platform::TMatrix3D& GetTransform() const { return FTransform; }
    void SetTransform(const Platform::TMatrix3D& AValue) { FTransform = AValue; }
    // Null until the first child is added or read.
    const TTransformDefList* GetChildren() const { return FChildren.get(); }
    int32_t GetCopyCount() const { return FCopyCount; }
    void IncCopyCount() { ++FCopyCount; }

    virtual void DoSetOwner(TCustomDef* AValue);
    // The owner as a node; raises EInvalidCast when the owner is a definition of another kind.
    virtual TTransformDef* GetOwner() const;
    virtual void SetOwner(TTransformDef* AValue) { DoSetOwner(AValue); }
    // The name of the scene component built from this node: the id made a free component name,
    // with "_Copy" and the copy count when the node has been duplicated.
    virtual std::string GetQualifiedComponentName() const;
    // The model the node belongs to: the owner when it is a model, else the owner's model.
    virtual TModelDef* GetModel() const;
    virtual TCustomDef* GetOwnerRef() const { return FOwner; }
    virtual void SetOwnerRef(TCustomDef* AValue) { DoSetOwner(AValue); }
    // Takes ownership and returns the child's index; -1, changing nothing, when the node is already
    // a child. The child's owner is left as it is.
    virtual int AddChild(TTransformDef* ATransform);
    // Removes and frees the child.
    virtual void RemoveChild(TTransformDef* ATransform);
    virtual void ClearChildren();
    // Searches the subtree below this node (not the node itself) for "#id" or "id", ignoring ASCII
    // case; the last match of the walk wins. Without a match: null, or an exception when asked.
    virtual TTransformDef* FindChildById(std::string_view AId, bool AThrowException) const;
    virtual int AddMesh(TMeshDef* AMesh);
    // The local transformation applied first, then the owner's absolute transformation.
    virtual Platform::TMatrix3D GetAbsoluteTransformation() const;
    virtual Platform::TMatrix3D EvaluateGlobalTransformation() const { return FTransform; }

    // Walks the children in order; a false return ends the list it happened in (the child's
    // subtree and its later siblings), and the enclosing lists go on. With ADeepTraverse each
    // child's subtree is walked before its next sibling.
    void Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc) const;

    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

protected:
    // Creates a child for every element through the class table, reads it and appends it.
    void ReadChildren(TModelDef* AModel, const Platform::TJSONValue& AValue);
    // Without an owner, takes the definition the model finds for the owner id, unless that would
    // close a loop through the owner chain: a file can name a node's own id, or two nodes each
    // other, as owner.
    void ResolveOwnerById(TModelDef* AModel);

    std::string FOwnerId;
    TCustomDef* FOwner = nullptr;
    Platform::TMatrix3D FTransform = Platform::TMatrix3D::Identity;
    std::unique_ptr<TTransformDefList> FChildren;
    int32_t FCopyCount = 0;
};

// A node that stands for another node of the tree, found by id.
class TSegmentDef : public TTransformDef {
    PLATFORM_CLASS(TSegmentDef, TTransformDef)
public:
    explicit TSegmentDef(TTransformDef* AOwner) : TTransformDef(AOwner) {}
    TSegmentDef(TCreateAsTransform, TCustomDef* AOwner) : TTransformDef(AOwner) {}

    const std::string& GetReferenceId() const { return FReferenceId; }
    void SetReferenceId(std::string AValue) { FReferenceId = std::move(AValue); }
    TTransformDef* GetReference() const { return FReference; }
    // Also takes the node's id as reference id.
    void SetReference(TTransformDef* AValue);

    std::unique_ptr<Platform::TJSONObject> ToJSON() const override;
    // The reference resolves at once against the nodes already in the model's tree.
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;

private:
    std::string FReferenceId;
    TTransformDef* FReference = nullptr;
};

// The classes a "Children" element may name in its "Type"; any other name makes a TMeshDef.
struct TTransformClassEntry {
    const char* Name;
    const Platform::TClassInfo* (*ClassType)();
    TTransformDef* (*Create)(TCustomDef* AOwner);
};
extern const std::array<TTransformClassEntry, 9> VANTREL_TRANSFORM_CLASSES;

} // namespace Vantrel
