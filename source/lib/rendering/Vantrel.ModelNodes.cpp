#include "lib/rendering/Vantrel.ModelNodes.h"

#include "lib/definitions/Vantrel.DefTypes.Lights.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/scene/Vantrel.Model.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <utility>

namespace Vantrel {

using namespace Platform;

namespace {

TVantrelModelNodeFactory GPreviousCameras;
TVantrelModelNodeFactory GPreviousLights;
bool GNodeFactoriesInstalled = false;

// Owned by the model, not stored, placed under it, then loaded. Made without owner first: made for
// a mesh owner, a camera or light adds a definition of its own to that mesh's model definition, so
// every load would grow the shared definition by one camera or light.
template <class TNode, class TDef> TControl3D* MakeNode(TVantrelModel* AModel, TTransformDef* ADef) {
    auto* def = dynamic_cast<TDef*>(ADef);
    if (!def)
        RaiseInvalidCast();
    auto* node = Create<TNode>(nullptr);
    AModel->InsertComponent(node);
    node->SetStored(false);
    node->SetParent(AModel);
    node->LoadFromDefinition(def);
    return node;
}

} // namespace

void InitializeModelNodes() {
    if (GNodeFactoriesInstalled)
        return;
    GPreviousCameras = std::exchange(TVantrelModel::CameraFactory, &MakeNode<TVantrelCamera, TCameraDef>);
    GPreviousLights = std::exchange(TVantrelModel::LightFactory, &MakeNode<TVantrelLight, TLightDef>);
    GNodeFactoriesInstalled = true;
}

void FinalizeModelNodes() {
    if (!GNodeFactoriesInstalled)
        return;
    TVantrelModel::CameraFactory = std::move(GPreviousCameras);
    TVantrelModel::LightFactory = std::move(GPreviousLights);
    GPreviousCameras = nullptr;
    GPreviousLights = nullptr;
    GNodeFactoriesInstalled = false;
}

} // namespace Vantrel
