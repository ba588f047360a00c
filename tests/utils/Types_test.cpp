/*
 * Exercises the object-tree helpers on small hand-built trees: the search by class climbs parent
 * links, and the raw unset cuts such a link while the parent's child list stays as it was.
 */
#include "lib/utils/Vantrel.Utils.Types.h"

#include <gtest/gtest.h>

using namespace Platform;
using Vantrel::TFmxObjectHelper;

namespace {

class THost : public TFmxObject {
    PLATFORM_CLASS(THost, TFmxObject)
public:
    using TFmxObject::TFmxObject;
};
class TSpecialHost : public THost {
    PLATFORM_CLASS(TSpecialHost, THost)
public:
    using THost::THost;
};

PLATFORM_IMPLEMENT_CLASS(THost, "Tests.Types") {}
PLATFORM_IMPLEMENT_CLASS(TSpecialHost, "Tests.Types") {}

} // namespace

TEST(FmxObjectHelper, SearchUpwardsFindsTheNearestAncestorOfTheClassButNeverTheObjectItself) {
    auto outer = CreateOwned<THost>(nullptr);
    auto* inner = Create<TSpecialHost>(nullptr);
    auto* middle = Create<TFmxObject>(nullptr);
    auto* leaf = Create<TSpecialHost>(nullptr);
    outer->AddObject(inner);
    inner->AddObject(middle);
    middle->AddObject(leaf);

    // The climb passes middle, a plain TFmxObject that does not match, and stops at inner before
    // it reaches outer.
    EXPECT_EQ(TFmxObjectHelper::SearchUpwardsForComponent<THost>(leaf), inner); // derived class counts
    // Only inner itself is a TSpecialHost here; outer is the base class, which does not match.
    EXPECT_EQ(TFmxObjectHelper::SearchUpwardsForComponent<TSpecialHost>(inner), nullptr);
    EXPECT_EQ(TFmxObjectHelper::SearchUpwardsForComponent<THost>(inner), outer.get());
    EXPECT_EQ(TFmxObjectHelper::SearchUpwardsForComponent<THost>(outer.get()), nullptr);
    EXPECT_EQ(TFmxObjectHelper::SearchUpwardsForComponent(nullptr, THost::StaticClass()), nullptr);
}

TEST(FmxObjectHelper, UnsetParentRawOnlyClearsTheLink) {
    auto parent = CreateOwned<TFmxObject>(nullptr);
    auto* child = Create<TFmxObject>(nullptr);
    parent->AddObject(child);
    TFmxObjectHelper::UnsetParentRaw(child);
    EXPECT_EQ(child->Parent(), nullptr);
    // Fatal on failure, because Children(0) below needs an entry to read.
    ASSERT_EQ(parent->ChildrenCount(), 1);
    EXPECT_EQ(parent->Children(0), child);
    // The parent would match this class, so null shows that the search relies on the child's
    // cleared link.
    EXPECT_EQ(TFmxObjectHelper::SearchUpwardsForComponent<TFmxObject>(child), nullptr);

    parent->RemoveObject(child); // the list entry is still the parent's to remove
    EXPECT_EQ(parent->ChildrenCount(), 0);
    // Created without an owner and now out of the list, the child is left for the test to free.
    Free(child);
}
