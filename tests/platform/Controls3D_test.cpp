#include "Platform.Controls3D.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace {

class TCounted : public TFmxObject {
    PLATFORM_CLASS(TCounted, TFmxObject)
public:
    static inline int Alive = 0;
    explicit TCounted(TComponent* AOwner) : TFmxObject(AOwner) { ++Alive; }
    ~TCounted() override { --Alive; }
};

PLATFORM_IMPLEMENT_CLASS(TCounted, "Tests.Controls3D") {}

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
    auto* a = Create<TFmxObject>(nullptr);
    auto* b = Create<TFmxObject>(nullptr);
    auto* c = Create<TFmxObject>(nullptr);
    root->AddObject(a);
    root->AddObject(c);
    root->InsertObject(1, b);
    EXPECT_EQ(ChildrenOf(root.get()), (std::vector<TFmxObject*>{a, b, c}));
    EXPECT_EQ(b->Parent(), root.get());

    b->SetParent(other.get());
    EXPECT_EQ(ChildrenOf(root.get()), (std::vector<TFmxObject*>{a, c}));
    EXPECT_EQ(ChildrenOf(other.get()), (std::vector<TFmxObject*>{b}));

    root->AddObject(a); // already a child: nothing moves
    EXPECT_EQ(ChildrenOf(root.get()), (std::vector<TFmxObject*>{a, c}));
    c->SetParent(nullptr);
    EXPECT_EQ(c->Parent(), nullptr);
    EXPECT_EQ(ChildrenOf(root.get()), (std::vector<TFmxObject*>{a}));
    Free(c);
    EXPECT_THROW(root->Children(1), EListError);
}

TEST(FmxObject, CyclesAreRefused) {
    auto root = CreateOwned<TFmxObject>(nullptr);
    auto* child = Create<TFmxObject>(nullptr);
    auto* grandchild = Create<TFmxObject>(nullptr);
    root->AddObject(child);
    child->AddObject(grandchild);
    EXPECT_THROW(root->SetParent(grandchild), EArgumentException);
    EXPECT_THROW(child->AddObject(child), EArgumentException);
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_EQ(grandchild->Parent(), child);
}

TEST(FmxObject, ParentFreesChildrenAndOwnerFreesBothInAnyOrder) {
    {
        auto owner = CreateOwned<TComponent>(nullptr);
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
        EXPECT_EQ(parent->ChildrenCount(), 0);
    }
    EXPECT_EQ(TCounted::Alive, 0);
}
