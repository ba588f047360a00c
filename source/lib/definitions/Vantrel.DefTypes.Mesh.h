// Mesh nodes of the definition tree. So far they are tree nodes only; their mesh data (vertex and
// index buffers, material reference, GPU buffers) and geometry operations come on top of these.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.h"

namespace Vantrel {

class TCustomMeshDef : public TTransformDef {
    PLATFORM_CLASS(TCustomMeshDef, TTransformDef)
public:
    explicit TCustomMeshDef(TCustomDef* AOwner) : TTransformDef(AOwner) {}
};

class TMeshDef : public TCustomMeshDef {
    PLATFORM_CLASS(TMeshDef, TCustomMeshDef)
public:
    explicit TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner) {}

    // Its own estimate plus, when the node has children, the child list and each direct child.
    int64_t GetSize() const override;
    // After the node's own keys, the legacy "Meshes" array: read like "Children", appended after them.
    void FromJSON(TModelDef* AModel, const Platform::TJSONObject& AValue) override;
};

// A sub-mesh drawn with its owner's vertices.
class TVertexGroupDef : public TMeshDef {
    PLATFORM_CLASS(TVertexGroupDef, TMeshDef)
public:
    explicit TVertexGroupDef(TCustomDef* AOwner) : TMeshDef(AOwner) {}
};

} // namespace Vantrel
