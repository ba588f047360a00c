// A plain grouping node: a transformation and nothing built from definitions below it.
#pragma once

#include "lib/scene/Vantrel.Transform.h"

namespace Vantrel {

class TVantrelGroup : public TVantrelTransform {
    PLATFORM_CLASS(TVantrelGroup, TVantrelTransform)
    PLATFORM_HEARS_LINKS_ONLY(TVantrelGroup)
public:
    explicit TVantrelGroup(Platform::TComponent* AOwner) : TVantrelTransform(AOwner) {}

    void DoLoadHierarchyFromDef(TTransformDef*) override {}
};

} // namespace Vantrel
