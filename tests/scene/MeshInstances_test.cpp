// Mesh instances: the matrix cache with its placeholder, raw instances, items edited like a 3D
// control, and the cache passed on to sub-meshes.
#include "TestGeometry.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using namespace Platform;
using namespace Vantrel;
using VantrelTest::ExpectMatrixNear;

// Points multiply from the left (point * matrix), so in a product such as CreateScaling(...) *
// Move(...) the scaling comes first and the move itself is not scaled.
TMatrix3D Move(float AX, float AY, float AZ) {
    return TMatrix3D::CreateTranslation(TPoint3D{AX, AY, AZ});
}

class MeshInstances : public ::testing::Test {
protected:
    void SetUp() override { Mesh = CreateOwned<TVantrelMesh>(nullptr); }
    TVantrelMeshInstances& Instances() { return *Mesh->Instances(); }
    // A copy of the cache at the moment of the call: a vector taken earlier does not follow later
    // edits.
    std::vector<TMatrix3D> Cache() { return Instances().ToArray(); }
    TObjectPtr<TVantrelMesh> Mesh;
};

TEST_F(MeshInstances, ANewMeshDrawsOnceAndItemsFollowThePlaceholder) {
    // The cache is never empty: entry 0 is an identity placeholder, which is why a mesh without
    // instances is still drawn once.
    EXPECT_EQ(Instances().CachedInstancesCount(), 1);
    EXPECT_EQ(Instances().CachedInstancesPtr()[0], TMatrix3D::Identity);

    Mesh->AddInstanceItem("a")->Position()->SetPoint({1, 0, 0});
    Mesh->AddInstanceItem("b")->Position()->SetPoint({0, 2, 0});
    // Item i sits in cache entry i + 1, behind the placeholder: item 1, "b", is cache[2].
    const std::vector<TMatrix3D> cache = Cache();
    ASSERT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache[0], TMatrix3D::Identity);
    EXPECT_EQ(cache[1], Move(1, 0, 0));
    EXPECT_EQ(cache[2], Move(0, 2, 0));
    EXPECT_EQ(Instances().Items(1)->DisplayName(), "b");
}

TEST_F(MeshInstances, RawInstancesFollowTheDeletionRules) {
    const TMatrix3D A = Move(1, 0, 0), B = Move(0, 1, 0), C = Move(0, 0, 1);
    struct TCase {
        const char* Name;
        int Index;
        bool Result;
        std::vector<TMatrix3D> After; // from [I', A, B, C] with I' a moved placeholder
    };
    const TMatrix3D placeholder = Move(5, 5, 5);
    // Indices here count cache entries. From [I', A, B, C], index 1 takes out A and leaves [I', B,
    // C]; index 0 is not taken out but set back to identity; 4 and -1 lie outside 0 to 3 and
    // change nothing.
    const TCase cases[] = {
        {"placeholder resets", 0, true, {TMatrix3D::Identity, A, B, C}},
        {"last shortens", 3, true, {placeholder, A, B}},
        {"middle closes the gap", 1, true, {placeholder, B, C}},
        {"outside", 4, false, {placeholder, A, B, C}},
        {"negative", -1, false, {placeholder, A, B, C}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Raw instances from the previous case would shift the indices AddInstance returns, which
        // must be 1, 2 and 3.
        Instances().ClearInstances();
        EXPECT_EQ(Mesh->AddInstance(A), 1);
        EXPECT_EQ(Mesh->AddInstance(B), 2);
        EXPECT_EQ(Mesh->AddInstance(C), 3);
        // A moved placeholder makes "reset to identity" differ from "left alone" in the expected
        // lists.
        Mesh->SetInstance(0, placeholder);
        EXPECT_EQ(Instances().DeleteInstance(c.Index), c.Result);
        EXPECT_EQ(Cache(), c.After);
    }
    Instances().ClearInstances();
    EXPECT_TRUE(Instances().DeleteInstance(0)) << "the placeholder alone stays";
    EXPECT_EQ(Instances().CachedInstancesCount(), 1);
    // The mesh's DeleteInstance counts items, not cache entries, so index 0 fails while there is
    // no item, although the cache's own DeleteInstance(0) succeeded just above.
    EXPECT_FALSE(Mesh->DeleteInstance(0)) << "the mesh deletes items only";

    Mesh->AddInstanceItem("item", A);
    Mesh->AddInstance(B);
    EXPECT_EQ(Cache().size(), 3u);
    // Before this call the cache is [I, A, B] with B raw. Adding an item rebuilds it from the
    // items, giving [I, A, C]; raw instances therefore have to be added after the last item.
    Mesh->AddInstanceItem("second", C);
    EXPECT_EQ(Cache(), (std::vector<TMatrix3D>{TMatrix3D::Identity, A, C}))
        << "a new item drops raw instances";
    EXPECT_TRUE(Mesh->DeleteInstance(0));
    EXPECT_EQ(Cache(), (std::vector<TMatrix3D>{TMatrix3D::Identity, C}));
    // One item is left, at index 0, so 1 is past the end.
    EXPECT_FALSE(Mesh->DeleteInstance(1));
}

TEST_F(MeshInstances, OutOfRangeIndicesRaiseTheirMessages) {
    // With the placeholder the cache has three entries, so 0 to 2 are valid and 3 is the first
    // index that must raise.
    Mesh->AddInstance(Move(1, 0, 0));
    Mesh->AddInstance(Move(2, 0, 0));
    try {
        Mesh->GetInstance(5);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "failed to get instance transformation - invalid instance index");
    }
    try {
        Mesh->SetInstance(3, TMatrix3D::Identity);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "failed to set instance transformation - invalid instance index");
    }
    EXPECT_EQ(Mesh->GetInstance(2), Move(2, 0, 0));
}

TEST_F(MeshInstances, ItemsRotateByIncrementsAboutTheirCentre) {
    TVantrelMeshInstance* item = Mesh->AddInstanceItem("turn");
    item->RotationAngle()->SetPoint({0, 90, 0});
    const float quarter = static_cast<float>(std::numbers::pi / 2);
    ExpectMatrixNear(item->Transform(), TMatrix3D::CreateRotationY(quarter));
    // The new angle replaces the old one: 90 and then 180 is a half turn in all, not 270 degrees.
    // Angles are given in degrees, the expected matrices in radians.
    item->RotationAngle()->SetY(180);
    ExpectMatrixNear(item->Transform(), TMatrix3D::CreateRotationY(2 * quarter));
    item->RotationAngle()->SetPoint({0, -90, 0});
    EXPECT_NEAR(item->RotationAngle()->Y(), 270, 1e-4f) << "angles normalised into [0, 360)";
    ExpectMatrixNear(item->Transform(), TMatrix3D::CreateRotationY(-quarter));
    item->RotationAngle()->SetPoint({0, 0, 0});
    // Compared exactly, because rounding left over from the turns before would show here if the
    // rotation were merely turned back.
    EXPECT_EQ(item->Transform(), TMatrix3D::Identity) << "no rotation term";
    EXPECT_EQ(item->Quaternion(), TQuaternion3D::Identity);

    item->RotationCenter()->SetPoint({1, 0, 0});
    item->RotationAngle()->SetPoint({0, 180, 0});
    // Half a turn about Y through x = 1 takes x to 2 - x: the centre stays at 1 and the origin
    // lands on 2.
    const TPoint3D fixed = TPoint3D{1, 0, 0} * item->Transform();
    EXPECT_NEAR(fixed.X, 1, 1e-5f);
    EXPECT_NEAR(fixed.Z, 0, 1e-5f) << "the centre maps onto itself";
    const TPoint3D origin = TPoint3D{0, 0, 0} * item->Transform();
    EXPECT_NEAR(origin.X, 2, 1e-5f);

    item->ResetRotationAngle();
    item->Scale()->SetPoint({2, 2, 2});
    item->Position()->SetPoint({0, 0, 3});
    // The centre is still (1, 0, 0), yet without a rotation it must leave no trace. Scaling comes
    // before the move, so z stays 3 and is not doubled to 6.
    EXPECT_EQ(Cache()[1], TMatrix3D::CreateScaling({2, 2, 2}) * Move(0, 0, 3));
}

TEST_F(MeshInstances, ATransformIsReadBackAsPlaceAndCopiesRebuildTheirCache) {
    const TMatrix3D transform =
        TMatrix3D::CreateScaling({2, 1, 1}) * TMatrix3D::CreateRotationX(0.3f) * Move(4, 5, 6);
    Mesh->AddInstanceItem("placed", transform);
    auto* item = static_cast<TVantrelMeshInstance*>(Instances().Items(0));
    // The matrix given must come back exactly; position, scale and angles are read out of it. The
    // 0.3 radians about X appear as about 17.19 degrees.
    EXPECT_EQ(item->Transform(), transform);
    EXPECT_EQ(item->Position()->Point(), (TPoint3D{4, 5, 6}));
    EXPECT_NEAR(item->Scale()->X(), 2, 1e-5f);
    EXPECT_NEAR(item->RotationAngle()->X(), 0.3f * 180 / std::numbers::pi_v<float>, 1e-3f);

    TObjectPtr<TVantrelMesh> other = CreateOwned<TVantrelMesh>(nullptr);
    TVantrelMeshInstance* copy = other->AddInstanceItem("copy");
    copy->Assign(item);
    ExpectMatrixNear(copy->Transform(), transform);
    // Assign has to reach the other mesh's cache too, not just the item's own transform; entry 1
    // is the copied item.
    ExpectMatrixNear(other->Instances()->ToArray()[1], transform);
}

TEST_F(MeshInstances, SubMeshesDrawWithTheInstancesAbove) {
    auto* child = Create<TVantrelMesh>(Mesh.get());
    child->SetParent(Mesh.get());
    auto* grandchild = Create<TVantrelMesh>(child);
    grandchild->SetParent(child);
    // Just the direct child is listed; the grandchild belongs to the child's list.
    ASSERT_EQ(Mesh->Meshes(), std::vector<TVantrelMesh*>{child});

    Mesh->AddInstanceItem("one", Move(1, 0, 0));
    // Neither mesh below has items of its own, so both must show the top mesh's cache, the
    // grandchild through two levels.
    const std::vector<TMatrix3D> expected{TMatrix3D::Identity, Move(1, 0, 0)};
    EXPECT_EQ(child->Instances()->ToArray(), expected);
    EXPECT_EQ(grandchild->Instances()->ToArray(), expected);
}

TEST_F(MeshInstances, ItemsGoThroughFormFiles) {
    InitializeSceneControls();
    Mesh->SetName("Mesh");
    TVantrelMeshInstance* item = Mesh->AddInstanceItem("stored");
    item->Position()->SetPoint({1, 2, 3});
    item->RotationAngle()->SetPoint({0, 45, 0});
    const std::string text = WriteComponentText(Mesh.get());
    TObjectPtr<TVantrelMesh> copy = CreateOwned<TVantrelMesh>(nullptr);
    ReadComponentText(text, copy.get());
    ASSERT_EQ(copy->Instances()->Count(), 1);
    EXPECT_EQ(copy->Instances()->Items(0)->DisplayName(), "stored");
    // Item 0 of the copy is cache entry 1; this shows that reading the items also filled the
    // copy's cache.
    ExpectMatrixNear(copy->Instances()->ToArray()[1], item->Transform(), 1e-4f);
    FinalizeSceneControls();
}

} // namespace
