#include "lib/scene/Vantrel.Model.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <utility>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelModel, "Vantrel.Model") {}

namespace {

// The factory that was installed before InitializeModelComponent, and whether ours is in place.
IVantrelModel::TFactory GPreviousFactory;
bool GInstalled = false;

} // namespace

TVantrelModel::TVantrelModel(TComponent* AOwner) : TComponent(AOwner) {}

TVantrelModel::~TVantrelModel() = default;

void TVantrelModel::LoadFromDefinition(std::shared_ptr<TModelDef> ADef) {
    if (!ADef)
        return;
    FDef = std::move(ADef);
    BuildFromDefinition();
}

void InitializeModelComponent() {
    if (GInstalled)
        return;
    GPreviousFactory = IVantrelModel::SetFactory(
        [](TComponent* AOwner) -> IVantrelModel* { return Create<TVantrelModel>(AOwner); });
    GInstalled = true;
}

void FinalizeModelComponent() {
    if (!GInstalled)
        return;
    IVantrelModel::SetFactory(std::move(GPreviousFactory));
    GPreviousFactory = nullptr;
    GInstalled = false;
}

} // namespace Vantrel
