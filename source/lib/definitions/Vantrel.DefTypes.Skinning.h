// Skeletons and skins of a model: armatures with their joint trees, skin controllers and skins.
// So far only what the model's lists and lookups need; weights, bind poses and the JSON keys of
// these classes come on top of this.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.h"
#include "platform/Platform.Collections.h"

#include <memory>
#include <vector>

namespace Vantrel {

class TArmatureDef;
class TControllerDef;

// The skin of a controller; its owner is the controller.
class TSkinDef : public TTransformDef {
    PLATFORM_CLASS(TSkinDef, TTransformDef)
public:
    explicit TSkinDef(TControllerDef* AController);
    TSkinDef(TCreateAsTransform, TCustomDef* AOwner) : TTransformDef(AOwner) {}
};

// Binds a skin to the mesh node it deforms.
class TControllerDef : public TCustomDef {
    PLATFORM_CLASS(TControllerDef, TCustomDef)
public:
    explicit TControllerDef(TTransformDef* ATarget) : FTarget(ATarget) {}
    ~TControllerDef() override;

    // The position in the model's controller list; -1 until the model takes the controller.
    int32_t GetIndex() const { return FIndex; }
    void SetIndex(int32_t AValue) { FIndex = AValue; }
    TTransformDef* GetTarget() const { return FTarget; }
    void SetTarget(TTransformDef* AValue) { FTarget = AValue; }
    TSkinDef* GetSkin() const { return FSkin.get(); }
    // Takes ownership.
    void SetSkin(TSkinDef* AValue);

private:
    int32_t FIndex = -1;
    TTransformDef* FTarget;
    Platform::TObjectPtr<TSkinDef> FSkin;
};

// A joint of an armature; owns its child joints, keyed by id.
class TJointDef : public TTransformDef {
    PLATFORM_CLASS(TJointDef, TTransformDef)
public:
    // Counts the joint in the armature: the armature's first joint gets index 1.
    explicit TJointDef(TArmatureDef* AArmature);
    TJointDef(TCreateAsTransform, TCustomDef* AOwner) : TTransformDef(AOwner) {}
    ~TJointDef() override;

    TArmatureDef* GetArmature() const;
    int32_t GetArmatureIndex() const { return FArmatureIndex; }
    TJointDef* GetParent() const { return FParent; }
    void SetParent(TJointDef* AValue) { FParent = AValue; }
    // The armature's model; null without armature.
    TModelDef* GetModel() const override;

    // Takes ownership; a child whose id is present already is not added and stays the caller's.
    void AddJoint(TJointDef* AJoint);
    // Depth first over the children in the order they were added; the joint itself is not compared.
    TJointDef* FindJointById(std::string_view AId) const;

private:
    TJointDef* FParent = nullptr;
    std::unique_ptr<Platform::TDictionary<std::string, Platform::TObjectPtr<TJointDef>>> FJoints;
    int32_t FArmatureIndex = 0;
};

// A skeleton: a root joint and the controllers that skin meshes with it. Its owner is the model.
class TArmatureDef : public TTransformDef {
    PLATFORM_CLASS(TArmatureDef, TTransformDef)
public:
    explicit TArmatureDef(TModelDef* AModel);
    TArmatureDef(TCreateAsTransform, TCustomDef* AOwner) : TTransformDef(AOwner) {}
    ~TArmatureDef() override;

    TModelDef* GetModel() const override;
    TJointDef* GetRoot() const { return FRoot.get(); }
    // Takes ownership.
    void SetRoot(TJointDef* AValue);
    const std::vector<TControllerDef*>& GetControllers() const { return FControllers; }
    // Appends unless the controller is in the list already.
    void AddController(TControllerDef* AController);
    TControllerDef* FindControllerByTransform(const TTransformDef* ATransform) const;
    // The root when it carries the id, else the root's subtree; exact comparison.
    TJointDef* FindJointById(std::string_view AId) const;

private:
    friend class TJointDef;
    Platform::TObjectPtr<TJointDef> FRoot;
    std::vector<TControllerDef*> FControllers;
    int32_t FJointsCount = 0;
};

} // namespace Vantrel
