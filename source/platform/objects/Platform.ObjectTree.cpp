#include "platform/objects/Platform.ObjectTree.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace Platform {

PLATFORM_IMPLEMENT_CLASS(TFmxObject, "Platform.Controls3D") {
    c.Property("StyleName", &TFmxObject::StyleName, &TFmxObject::SetStyleName);
}

TFmxObject::TFmxObject(TComponent* AOwner) : TComponent(AOwner) {}

TFmxObject::~TFmxObject() {
    // After a plain delete the children go here, with the derived parts gone (see Dismantled).
    MarkDismantled();
    DeleteChildren();
    if (FParent)
        FParent->RemoveObject(this);
}

void TFmxObject::BeforeDestruction() {
    Destroying();
    if (FParent)
        FParent->RemoveObject(this);
    TComponent::BeforeDestruction();
}

void TFmxObject::FreeDependents() {
    // The children first, then the owned components, the order the destructors keep.
    DeleteChildren();
    TComponent::FreeDependents();
}

TFmxObject* TFmxObject::Children(int AIndex) const {
    if (AIndex < 0 || AIndex >= ChildrenCount())
        RaiseListIndexError(AIndex);
    return FChildren.At(static_cast<size_t>(AIndex));
}

void TFmxObject::SetParent(TFmxObject* AValue) {
    if (AValue == FParent)
        return;
    if (AValue)
        AValue->AddObject(this);
    else
        FParent->RemoveObject(this);
}

void TFmxObject::AddObject(TFmxObject* AObject) {
    if (AObject && AObject->FParent != this)
        DoAddObject(AObject);
}

void TFmxObject::InsertObject(int AIndex, TFmxObject* AObject) {
    if (AObject && AObject->FParent != this)
        DoInsertObject(AIndex, AObject);
}

void TFmxObject::RemoveObject(TFmxObject* AObject) {
    // The list decides, not the child's link: a child unlinked raw can still be taken off.
    if (AObject && FChildren.Contains(AObject))
        DoRemoveObject(AObject);
}

void TFmxObject::DeleteChildren() {
    // Taken off the list here, not left to the child: a child unlinked raw would stay on it.
    // Each child leaves its owner on its own as it goes: an owner that stays (a form holding the
    // controls of a viewport that goes) keeps finding the others and passes the removal on to
    // those of its components that may act on it, which engine controls do not.
    while (!FChildren.Empty()) {
        TFmxObject* child = FChildren.Last();
        RemoveObject(child);
        if (FChildren.Last() == child)
            FChildren.Remove(child);
        Free(child);
    }
}

void TFmxObject::SetParentComponent(TComponent* AParent) {
    auto* parent = dynamic_cast<TFmxObject*>(AParent);
    if (AParent && !parent)
        throw EArgumentException("A " + ClassName() + " cannot be a child of a " + AParent->ClassName());
    SetParent(parent);
}

void TFmxObject::DoAddObject(TFmxObject* AObject) {
    DoInsertObject(ChildrenCount(), AObject);
}

void TFmxObject::DoInsertObject(int AIndex, TFmxObject* AObject) {
    // A cycle would make every walk up the tree endless.
    for (const TFmxObject* p = this; p; p = p->FParent)
        if (p == AObject)
            throw EArgumentException("An object cannot be placed under itself or its descendants");
    if (AObject->FParent)
        AObject->FParent->RemoveObject(AObject);
    FChildren.Insert(static_cast<size_t>(std::clamp(AIndex, 0, ChildrenCount())), AObject);
    AObject->FParent = this;
    AObject->ParentChanged();
}

void TFmxObject::DoRemoveObject(TFmxObject* AObject) {
    FChildren.Remove(AObject);
    AObject->FParent = nullptr;
    AObject->ParentChanged();
}

void TFmxObject::GetChildren(const std::function<void(TComponent*)>& AProc, TComponent* ARoot) {
    TComponent::GetChildren(AProc, ARoot);
    const std::vector<TFmxObject*> children = FChildren.Items();
    for (TFmxObject* child : children)
        if (child->Stored() && !child->ComponentStyle().Contains(csSubComponent))
            AProc(child);
}

} // namespace Platform
