// Objects of the visual tree. A TFmxObject has a parent and an ordered list of children, beside
// (and independent of) the ownership of TComponent: the owner decides lifetime in a form, the
// parent decides place in the scene. A parent frees its children when it goes.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.SlottedList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Platform {

class TFmxObject;

// The place of an object in its parent's list of children.
struct TParentSlot {
    std::uint32_t& operator()(const TFmxObject* AObject) const;
};

class TFmxObject : public TComponent {
    PLATFORM_CLASS(TFmxObject, TComponent)
    PLATFORM_FIELDS(PLATFORM_FIELD(FStyleName))
public:
    explicit TFmxObject(TComponent* AOwner);
    ~TFmxObject() override;
    // Leaves the parent while the object is still whole, so the parent's DoRemoveObject sees what
    // it is. The children go then too (FreeDependents), before the derived destructors.
    void BeforeDestruction() override;

    TFmxObject* Parent() const { return FParent; }
    // Moves the object under AValue (null takes it out of the tree). Raises EArgumentException
    // when AValue is the object itself or one of its descendants.
    virtual void SetParent(TFmxObject* AValue);

    int ChildrenCount() const { return static_cast<int>(FChildren.Count()); }
    // Raises EListError for an index out of range.
    TFmxObject* Children(int AIndex) const;
    // The last child (null without children), read without making the list whole again after a
    // child left: what an insertion asks to tell whether it appended.
    TFmxObject* LastChild() const { return FChildren.Last(); }
    void AddObject(TFmxObject* AObject);
    // AIndex is clamped to the children's range.
    void InsertObject(int AIndex, TFmxObject* AObject);
    void RemoveObject(TFmxObject* AObject);
    // Frees every child.
    void DeleteChildren();

    // Clears the parent link and nothing else: the object stays in its parent's list and nobody is
    // told. Whoever does this takes over keeping the parent's list consistent.
    void UnsetParentRaw() { FParent = nullptr; }

    // A name for styling and for rules that pick objects by role ("caret"); not unique.
    const std::string& StyleName() const { return FStyleName; }
    virtual void SetStyleName(const std::string& AValue) { FStyleName = AValue; }

    bool HasParent() const override { return FParent != nullptr; }
    TComponent* GetParentComponent() const override { return FParent; }
    void SetParentComponent(TComponent* AParent) override;
    // Form files store the children that are stored and not sub-components under their parent.
    void GetChildren(const std::function<void(TComponent*)>& AProc, TComponent* ARoot) override;

protected:
    void FreeDependents() override;
    virtual void DoAddObject(TFmxObject* AObject);
    virtual void DoInsertObject(int AIndex, TFmxObject* AObject);
    virtual void DoRemoveObject(TFmxObject* AObject);
    // Called on the object after it joined or left a parent (its Parent() is the new one).
    virtual void ParentChanged() {}

private:
    // The style name first: the parent and children links end the object, next to the fields a
    // subclass reads on every frame (a walk over the tree reads both).
    std::string FStyleName;
    TFmxObject* FParent = nullptr;
    // Where the parent lists it (FChildren).
    std::uint32_t FParentSlot = 0;
    friend struct TParentSlot;
    // Any child leaves in constant time, wherever it stands.
    TSlottedList<TFmxObject, TParentSlot> FChildren;
};

inline std::uint32_t& TParentSlot::operator()(const TFmxObject* AObject) const {
    return const_cast<TFmxObject*>(AObject)->FParentSlot;
}

} // namespace Platform
