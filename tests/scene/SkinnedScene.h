// A skinned model definition built in code for the armature, model and frame-cache tests: a mesh
// "body" of the given positions, an armature "rig" whose root joint is "hip", and a controller
// "ctrl" whose skin has "hip" as skeleton root. Joints and weights are added by the test.
#pragma once

#include "../definitions/MeshDefHelpers.h"

#include "lib/definitions/Vantrel.DefTypes.Animation.h"
#include "lib/definitions/Vantrel.DefTypes.Interpolators.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/scene/Vantrel.Armature.h"
#include "lib/scene/Vantrel.Joint.h"
#include "lib/scene/Vantrel.Model.h"

#include <memory>
#include <string>
#include <vector>

namespace VantrelTest {

struct TSkinnedScene {
    std::shared_ptr<Vantrel::TModelDef> Model = std::make_shared<Vantrel::TModelDef>(nullptr, nullptr);
    Vantrel::TMeshDef* Body = nullptr;
    Vantrel::TArmatureDef* Rig = nullptr;
    Vantrel::TJointDef* Hip = nullptr;
    Vantrel::TControllerDef* Ctrl = nullptr;
    Vantrel::TSkinDef* Skin = nullptr;

    explicit TSkinnedScene(const std::vector<Platform::TPoint3D>& APositions,
                           const Platform::TMatrix3D& AHip = Platform::TMatrix3D::Identity) {
        using namespace Vantrel;
        Model->SetId("model");
        Body = new TMeshDef(Model.get());
        Body->SetId("body");
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i + 2 < APositions.size(); i += 3)
            indices.insert(indices.end(), {i, i + 1, i + 2});
        MeshDefHelpers::Fill(*Body, APositions, indices);
        Model->AddMesh(Body);
        Rig = new TArmatureDef(Model.get());
        Rig->SetId("rig");
        Model->AddArmature(Rig);
        Hip = new TJointDef(Rig);
        Hip->SetId("hip");
        Hip->SetTransform(AHip);
        Rig->SetRoot(Hip);
        Ctrl = AddController(Body, "ctrl");
        Skin = Ctrl->GetSkin();
    }

    // A controller of the rig skinning ATarget, with "hip" as its skeleton root.
    Vantrel::TControllerDef* AddController(Vantrel::TTransformDef* ATarget, const std::string& AId) {
        using namespace Vantrel;
        auto* controller = new TControllerDef(ATarget);
        controller->SetId(AId);
        Model->AddController(controller);
        auto* skin = new TSkinDef(controller);
        skin->SetId(AId + "_skin");
        controller->SetSkin(skin);
        Rig->AddController(controller);
        skin->AddSkeleton(new TJointRefDef(Hip, controller, true));
        return controller;
    }

    Vantrel::TJointDef* Joint(Vantrel::TJointDef* AParent, const std::string& AId,
                              const Platform::TMatrix3D& ALocal) {
        auto* joint = new Vantrel::TJointDef(Rig);
        joint->SetId(AId);
        joint->SetTransform(ALocal);
        joint->SetParent(AParent);
        AParent->AddJoint(joint);
        return joint;
    }

    // An animation of the model: one stage on AJoint with a matrix track from the joint's own pose
    // (key 0) to that pose moved by AMove (key 1) over ADuration seconds.
    Vantrel::TAnimationDef* Animation(const std::string& AId, Vantrel::TJointDef* AJoint,
                                      const Platform::TPoint3D& AMove, float ADuration = 1) {
        using namespace Vantrel;
        auto* animation = new TAnimationDef(Model.get());
        animation->SetId(AId);
        auto* stage = new TAnimationStageDef(animation);
        stage->SetId(AId + "_stage");
        stage->SetReference(AJoint);
        animation->AddStage(stage);
        auto* track = new TTransformationInterpolatorDef(stage);
        track->SetId(AId + "_track");
        track->SetDuration(ADuration);
        track->SetLoop(false);
        track->AddKey(0, AJoint->GetTransform(), Platform::TInterpolationType::Linear);
        track->AddKey(1, AJoint->GetTransform() * Platform::TMatrix3D::CreateTranslation(AMove),
                      Platform::TInterpolationType::Linear);
        stage->AddInterpolator(track);
        Model->AddAnimation(animation);
        return animation;
    }

    Vantrel::TJointRefDef* Link(Vantrel::TJointDef* AJoint, std::vector<int32_t> AIndices,
                                std::vector<float> AWeights, Vantrel::TControllerDef* ACtrl = nullptr) {
        Vantrel::TSkinDef* skin = ACtrl ? ACtrl->GetSkin() : Skin;
        Vantrel::TJointRefDef* reference = skin->LinkJoint(AJoint);
        reference->GetIndices() = std::move(AIndices);
        reference->GetWeights() = std::move(AWeights);
        return reference;
    }
};

} // namespace VantrelTest
