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
    return FChildren[static_cast<size_t>(AIndex)];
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

namespace {

// Children mostly go last first: looked for from the back, a whole set goes in linear time.
template <class T> bool EraseLastOf(std::vector<T*>& AList, const T* AItem) {
    const auto at = std::find(AList.rbegin(), AList.rend(), AItem);
    if (at == AList.rend())
        return false;
    AList.erase(std::next(at).base());
    return true;
}

} // namespace

void TFmxObject::RemoveObject(TFmxObject* AObject) {
    // The list decides, not the child's link: a child unlinked raw can still be taken off.
    if (AObject && std::find(FChildren.rbegin(), FChildren.rend(), AObject) != FChildren.rend())
        DoRemoveObject(AObject);
}

void TFmxObject::DeleteChildren() {
    // The children go together: an owner that stays (a form holding the controls of a viewport
    // that goes) lets them go at once, so that none is told of every other.
    if (FChildren.size() > 1) {
        std::vector<std::pair<TComponent*, TComponent*>> owned;
        for (TFmxObject* child : FChildren)
            if (TComponent* owner = child->Owner();
                owner && owner != this && !owner->ComponentState().Contains(csDestroying))
                owned.emplace_back(owner, child);
        // Mostly one owner holds them all.
        std::stable_sort(owned.begin(), owned.end(), [](const auto& A, const auto& B) {
            return std::less<TComponent*>()(A.first, B.first);
        });
        std::vector<TComponent*> going;
        for (std::size_t i = 0; i < owned.size();) {
            going.clear();
            std::size_t end = i;
            for (; end < owned.size() && owned[end].first == owned[i].first; ++end)
                going.push_back(owned[end].second);
            if (going.size() > 1)
                owned[i].first->ReleaseTogether(going);
            i = end;
        }
    }
    // Taken off the list here, not left to the child: a child unlinked raw would stay on it.
    while (!FChildren.empty()) {
        TFmxObject* child = FChildren.back();
        RemoveObject(child);
        if (!FChildren.empty() && FChildren.back() == child)
            FChildren.pop_back();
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
    // Placed elsewhere while its old parent was freeing its children: it stays, with its owner.
    AObject->StayWithOwner();
    const int index = std::clamp(AIndex, 0, ChildrenCount());
    FChildren.insert(FChildren.begin() + index, AObject);
    AObject->FParent = this;
    AObject->ParentChanged();
}

void TFmxObject::DoRemoveObject(TFmxObject* AObject) {
    EraseLastOf(FChildren, AObject);
    AObject->FParent = nullptr;
    AObject->ParentChanged();
}

void TFmxObject::GetChildren(const std::function<void(TComponent*)>& AProc, TComponent* ARoot) {
    TComponent::GetChildren(AProc, ARoot);
    const std::vector<TFmxObject*> children = FChildren;
    for (TFmxObject* child : children)
        if (child->Stored() && !child->ComponentStyle().Contains(csSubComponent))
            AProc(child);
}

} // namespace Platform
