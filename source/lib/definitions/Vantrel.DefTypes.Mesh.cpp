#include "lib/definitions/Vantrel.DefTypes.Mesh.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TCustomMeshDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TMeshDef, "Vantrel.DefTypes") {}
PLATFORM_IMPLEMENT_CLASS(TVertexGroupDef, "Vantrel.DefTypes") {}

int64_t TMeshDef::GetSize() const {
    int64_t size = TCustomMeshDef::GetSize();
    if (FChildren) {
        size += static_cast<int64_t>(sizeof(TTransformDefList));
        for (const TTransformDef* child : *FChildren)
            size += child->GetSize();
    }
    return size;
}

void TMeshDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomMeshDef::FromJSON(AModel, AValue);
    if (const TJSONValue* meshes = AValue.GetValue("Meshes"))
        ReadChildren(AModel, *meshes);
}

} // namespace Vantrel
