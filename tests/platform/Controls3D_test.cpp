/*
 * Checks how objects in a parent and child tree are linked, moved and freed, and how a 2D control
 * picks its 2D children out from among 3D ones. Objects held by CreateOwned go at the end of their
 * scope, while those from Create are freed by a parent, an owner or an explicit Free, and much of
 * the testing is about these routes meeting without a double free. One helper class counts its
 * living instances in a static shared by the tests, and another mirrors part of its child list
 * through the insert and remove hooks.
 */
#include "platform/io/Platform.Graphics.h"
#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/ui/Platform.Controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace {

class TCounted : public TFmxObject {
    PLATFORM_CLASS(TCounted, TFmxObject)
public:
    // Shared by all tests in the program, so a test that reads it needs it to be 0 at the start:
    // each either frees what it made or resets it first.
    static inline int Alive = 0;
    explicit TCounted(TComponent* AOwner) : TFmxObject(AOwner) { ++Alive; }
    ~TCounted() override { --Alive; }
};

PLATFORM_IMPLEMENT_CLASS(TCounted, "Tests.Controls3D") {}

// Keeps its own list of counted children, as a viewport keeps its lights.
class TCollector : public TFmxObject {
    PLATFORM_CLASS(TCollector, TFmxObject)
public:
    using TFmxObject::TFmxObject;
    // Plain pointers that own nothing; an entry is valid only as long as DoRemoveObject is called
    // before the child is gone.
    std::vector<TFmxObject*> FCounted;

protected:
    void DoInsertObject(int AIndex, TFmxObject* AObject) override {
        TFmxObject::DoInsertObject(AIndex, AObject);
        if (dynamic_cast<TCounted*>(AObject))
            FCounted.push_back(AObject);
    }
    void DoRemoveObject(TFmxObject* AObject) override {
        // The cast works only while the child is still a whole TCounted. Were the parent told from
        // a base class destructor, the cast would give null and the pointer would stay in the
        // list.
        if (dynamic_cast<TCounted*>(AObject))
            std::erase(FCounted, AObject);
        TFmxObject::DoRemoveObject(AObject);
    }
};

PLATFORM_IMPLEMENT_CLASS(TCollector, "Tests.Controls3D") {}

// Copies the list in index order, so a test can compare children and order in one step.
std::vector<TFmxObject*> ChildrenOf(const TFmxObject* AObject) {
    std::vector<TFmxObject*> result;
    for (int i = 0; i < AObject->ChildrenCount(); ++i)
        result.push_back(AObject->Children(i));
    return result;
}

} // namespace

TEST(FmxObject, ChildrenKeepOrderAndMoveBetweenParents) {
    auto root = CreateOwned<TFmxObject>(nullptr);
    auto other = CreateOwned<TFmxObject>(nullptr);
    // These three have no owner: a and b end up with a parent that frees them, while c is taken
    // out and must be freed by hand.
    auto* a = Create<TFmxObject>(nullptr);
    auto* b = Create<TFmxObject>(nullptr);
    auto* c = Create<TFmxObject>(nullptr);
    root->AddObject(a);
    root->AddObject(c);
    root->InsertObject(1, b);
    EXPECT_EQ(ChildrenOf(root.get()), (std::vector<TFmxObject*>{a, b, c}));
    EXPECT_EQ(b->Parent(), root.get());

    // One call does the whole move: b leaves root's list, the gap closes, and it joins the other
    // parent.
    b->SetParent(other.get());
    EXPECT_EQ(ChildrenOf(root.get()), (std::vector<TFmxObject*>{a, c}));
    EXPECT_EQ(ChildrenOf(other.get()), (std::vector<TFmxObject*>{b}));

    root->AddObject(a); // already a child: nothing moves
    EXPECT_EQ(ChildrenOf(root.get()), (std::vector<TFmxObject*>{a, c}));
    c->SetParent(nullptr);
    EXPECT_EQ(c->Parent(), nullptr);
    EXPECT_EQ(ChildrenOf(root.get()), (std::vector<TFmxObject*>{a}));
    Free(c);
    // Only a is left, so index 1 is the first one past the end.
    EXPECT_THROW(root->Children(1), EListError);
}

TEST(FmxObject, CyclesAreRefused) {
    auto root = CreateOwned<TFmxObject>(nullptr);
    auto* child = Create<TFmxObject>(nullptr);
    auto* grandchild = Create<TFmxObject>(nullptr);
    root->AddObject(child);
    child->AddObject(grandchild);
    // The root is two levels above the grandchild, so the check has to follow the parents upwards
    // and not just compare the two objects.
    EXPECT_THROW(root->SetParent(grandchild), EArgumentException);
    EXPECT_THROW(child->AddObject(child), EArgumentException);
    // A refused call must leave the links as they were, or freeing the tree would go wrong
    // afterwards.
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_EQ(grandchild->Parent(), child);
}

TEST(FmxObject, ParentFreesChildrenAndOwnerFreesBothInAnyOrder) {
    {
        auto owner = CreateOwned<TComponent>(nullptr);
        // Parent and child both belong to the owner as well, so the child can be freed from two
        // sides and must leave the other list when one of them acts.
        auto* parent = Create<TCounted>(owner.get());
        auto* child = Create<TCounted>(owner.get());
        child->SetParent(parent);
        EXPECT_EQ(TCounted::Alive, 2);
        Free(parent); // frees the child, which leaves its owner's list
        EXPECT_EQ(TCounted::Alive, 0);
        EXPECT_EQ(owner->ComponentCount(), 0);
    }
    {
        auto owner = CreateOwned<TComponent>(nullptr);
        auto* parent = Create<TCounted>(owner.get());
        auto* child = Create<TCounted>(owner.get());
        child->SetParent(parent);
        Free(child); // leaves its parent's list
        // The parent is left to the owner, which frees it at the end of this block; the count
        // after the block shows that it did.
        EXPECT_EQ(parent->ChildrenCount(), 0);
    }
    EXPECT_EQ(TCounted::Alive, 0);
}

TEST(FmxObject, ParentHearsOfAChildLeavingWhileTheChildIsWhole) {
    auto viewport = CreateOwned<TCollector>(nullptr);
    auto* light = Create<TCounted>(nullptr);
    light->SetParent(viewport.get());
    ASSERT_EQ(viewport->FCounted.size(), 1u);
    Free(light); // the viewport must not keep a dangling light
    EXPECT_TRUE(viewport->FCounted.empty());
    EXPECT_EQ(viewport->ChildrenCount(), 0);
}

TEST(FmxObject, ParentFreesAChildUnlinkedRawOnce) {
    TCounted::Alive = 0;
    auto* parent = Create<TFmxObject>(nullptr);
    auto* child = Create<TCounted>(nullptr);
    parent->AddObject(child);
    // The child no longer knows its parent, but the parent still lists it. The child therefore
    // cannot take itself off that list while it is being freed.
    child->UnsetParentRaw();
    Free(parent); // must neither loop on nor free the child twice
    EXPECT_EQ(TCounted::Alive, 0);
}

TEST(FmxObject, StyleNameIsAPublishedPropertyWithAnEmptyDefault) {
    auto object = CreateOwned<TFmxObject>(nullptr);
    const TPropertyInfo* property = object->ClassType()->FindProperty("StyleName");
    ASSERT_NE(property, nullptr);
    EXPECT_TRUE(property->IsDefault(object.get()));
    // The name is given in lower case on purpose: properties are found whatever the case of their
    // letters.
    ASSERT_TRUE(SetPropertyValue(object.get(), "stylename", TValue("caret")));
    EXPECT_EQ(object->StyleName(), "caret");
    EXPECT_FALSE(property->IsDefault(object.get()));
}

// A 2D control holding many 3D children (a viewport and its scene): what walks its 2D children
// (painting, clipping, hit tests, update brackets) sees the 2D ones alone, in the children's order,
// however they come and go among the others.
TEST(ControlChildren, The2DWalksSeeOnlyThe2DChildrenInOrder) {
    auto parent = CreateOwned<TControl>(nullptr);
    parent->SetWidth(40);
    parent->SetHeight(40);
    std::vector<std::string> painted;
    // The index counts all children, 2D and 3D alike. Each child covers the whole parent, so a hit
    // test at any point inside finds whichever is topmost. The name is captured by value because
    // the handler outlives this call.
    const auto add2D = [&](const std::string& AName, int AIndex) {
        auto* child = Create<TControl>(parent.get());
        child->SetWidth(40);
        child->SetHeight(40);
        child->OnPaint = [&painted, AName](TObject*, TCanvas*, const TRectF&) { painted.push_back(AName); };
        parent->InsertObject(AIndex, child);
        return child;
    };
    auto* first = add2D("first", 0);
    for (int i = 0; i < 50; ++i)
        Create<TControl3D>(parent.get())->SetParent(parent.get());
    auto* last = add2D("last", parent->ChildrenCount());
    // Index 20 falls among the fifty 3D children at 1 to 50, so its place among the 2D ones,
    // between first and last, has to be worked out and is not the index itself.
    auto* middle = add2D("middle", 20);
    auto* front = add2D("front", 0);
    EXPECT_EQ(parent->Controls(), (std::vector<TControl*>{front, first, middle, last}));

    TBitmap bitmap(40, 40);
    ASSERT_TRUE(bitmap.Canvas()->BeginScene());
    parent->PaintTo(*bitmap.Canvas(), {0, 0}, 1);
    bitmap.Canvas()->EndScene();
    EXPECT_EQ(painted, (std::vector<std::string>{"front", "first", "middle", "last"}));
    // The topmost (last) child takes the point.
    EXPECT_EQ(parent->ObjectAtPoint({10, 10}), static_cast<IControl*>(last));

    Free(last);
    // Leaving the parent is tried apart from being freed: both ways out must drop the child from
    // the 2D list.
    middle->SetParent(nullptr);
    Free(middle);
    EXPECT_EQ(parent->Controls(), (std::vector<TControl*>{front, first}));
    EXPECT_EQ(parent->ObjectAtPoint({10, 10}), static_cast<IControl*>(first));
    // The bracket opened on the parent must reach its 2D children, and closing it must release
    // them again.
    parent->BeginUpdate();
    EXPECT_TRUE(first->IsUpdating());
    parent->EndUpdate();
    EXPECT_FALSE(first->IsUpdating());
}
