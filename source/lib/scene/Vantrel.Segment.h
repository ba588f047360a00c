// The component of a segment definition: a transform-only node of a model's hierarchy, whose
// children (meshes, vertex groups, segments) are built from the definition's children.
#pragma once

#include "lib/scene/Vantrel.Transform.h"

namespace Vantrel {

class TVantrelSegment : public TVantrelTransform {
    PLATFORM_CLASS(TVantrelSegment, TVantrelTransform)
    PLATFORM_HEARS_LINKS_ONLY(TVantrelSegment)
public:
    explicit TVantrelSegment(Platform::TComponent* AOwner) : TVantrelTransform(AOwner) {}

    // The transform's load, then the qualified name (when empty) and component name from ADef,
    // then the children.
    void LoadFromDefinition(TCustomDef* ADef) override;
    void DoLoadHierarchyFromDef(TTransformDef* ADef) override;
};

// Builds one control per child definition of ADef under AParent (owned, not stored): a vertex
// group, a mesh or a segment; raises "todo: %s type not supported yet in hierarchy" for any other
// class, keeping the children made before it. AOnMade runs for each new control before it loads.
void LoadHierarchyChildren(TVantrelControl* AParent, TTransformDef* ADef,
                           const std::function<void(TVantrelControl*)>& AOnMade = nullptr);

} // namespace Vantrel
