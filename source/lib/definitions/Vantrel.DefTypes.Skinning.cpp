#include "lib/definitions/Vantrel.DefTypes.Skinning.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "platform/Platform.Collections.h"

#include <algorithm>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TSkinDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TControllerDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TJointDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TArmatureDef, "Vantrel.DefTypes") {}

TSkinDef::TSkinDef(TControllerDef* AController) : TTransformDef(AController) {}

TControllerDef::~TControllerDef() = default;

void TControllerDef::SetSkin(TSkinDef* AValue) {
    FSkin.reset(AValue);
}

TJointDef::TJointDef(TArmatureDef* AArmature) : TTransformDef(AArmature) {
    if (AArmature)
        FArmatureIndex = ++AArmature->FJointsCount;
}

TJointDef::~TJointDef() = default;

TArmatureDef* TJointDef::GetArmature() const {
    return dynamic_cast<TArmatureDef*>(FOwner);
}

TModelDef* TJointDef::GetModel() const {
    const TArmatureDef* armature = GetArmature();
    return armature ? armature->GetModel() : nullptr;
}

void TJointDef::AddJoint(TJointDef* AJoint) {
    if (!AJoint)
        return;
    if (!FJoints)
        FJoints = std::make_unique<TDictionary<std::string, TObjectPtr<TJointDef>>>();
    std::string id = AJoint->GetId();
    if (!FJoints->ContainsKey(id))
        FJoints->Add(std::move(id), TObjectPtr<TJointDef>(AJoint));
}

TJointDef* TJointDef::FindJointById(std::string_view AId) const {
    if (!FJoints)
        return nullptr;
    for (const auto& [id, child] : *FJoints) {
        if (child->GetId() == AId)
            return child.get();
        if (TJointDef* found = child->FindJointById(AId))
            return found;
    }
    return nullptr;
}

TArmatureDef::TArmatureDef(TModelDef* AModel) : TTransformDef(AModel) {
    FId = "default";
}

TArmatureDef::~TArmatureDef() = default;

TModelDef* TArmatureDef::GetModel() const {
    return dynamic_cast<TModelDef*>(FOwner);
}

void TArmatureDef::SetRoot(TJointDef* AValue) {
    FRoot.reset(AValue);
}

void TArmatureDef::AddController(TControllerDef* AController) {
    if (std::find(FControllers.begin(), FControllers.end(), AController) == FControllers.end())
        FControllers.push_back(AController);
}

TControllerDef* TArmatureDef::FindControllerByTransform(const TTransformDef* ATransform) const {
    for (TControllerDef* controller : FControllers)
        if (controller->GetTarget() == ATransform)
            return controller;
    return nullptr;
}

TJointDef* TArmatureDef::FindJointById(std::string_view AId) const {
    if (!FRoot)
        return nullptr;
    if (FRoot->GetId() == AId)
        return FRoot.get();
    return FRoot->FindJointById(AId);
}

} // namespace Vantrel
