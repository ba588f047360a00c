/*
 * Builds a tree of controls that mirrors a tree of definitions, depth first: each control made for
 * a child definition loads itself, and a segment's load comes back to the same loop for its own
 * children.
 */
#include "lib/scene/Vantrel.Segment.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "platform/runtime/Platform.SysUtils.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelSegment, "Vantrel.Segment") {}

void TVantrelSegment::LoadFromDefinition(TCustomDef* ADef) {
    TVantrelTransform::LoadFromDefinition(ADef);
    auto* segment = dynamic_cast<TSegmentDef*>(ADef);
    if (!segment)
        RaiseInvalidCast();
    SetDef(segment);
    // A qualified name given before the load is kept; the definition's id only fills an empty one.
    if (GetQualifiedName().empty())
        SetQualifiedName(segment->GetId());
    SetName(segment->GetQualifiedComponentName());
    DoLoadHierarchyFromDef(segment);
}

void TVantrelSegment::DoLoadHierarchyFromDef(TTransformDef* ADef) {
    LoadHierarchyChildren(this, ADef);
}

void LoadHierarchyChildren(TVantrelControl* AParent, TTransformDef* ADef,
                           const std::function<void(TVantrelControl*)>& AOnMade) {
    if (!ADef || !ADef->GetChildren())
        return;
    for (TTransformDef* child : *ADef->GetChildren()) {
        TVantrelControl* control = nullptr;
        // The first matching cast decides, so a definition class derived from another one listed
        // here must be tested before its base.
        if (dynamic_cast<TVertexGroupDef*>(child))
            control = Create<TVantrelVertexGroup>(AParent);
        else if (dynamic_cast<TMeshDef*>(child))
            control = Create<TVantrelMesh>(AParent);
        else if (dynamic_cast<TSegmentDef*>(child))
            control = Create<TVantrelSegment>(AParent);
        else
            throw Exception(Format("todo: %s type not supported yet in hierarchy",
                                   {child ? child->ClassName() : std::string("nil")}));
        control->SetStored(false);
        // The control is parented before its load, so the levels below it are built under a node
        // that already has its place.
        control->SetParent(AParent);
        if (AOnMade)
            AOnMade(control);
        control->LoadFromDefinition(child);
    }
}

} // namespace Vantrel
