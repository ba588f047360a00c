// The instances of a mesh: transforms under which the mesh is drawn again in the same draw call.
// The collection keeps a cache of ready matrices that the mesh hands to the context: element 0
// stands for the mesh itself (the mesh writes its model matrix there before each draw), element
// i + 1 is item i's transform. Raw instances are matrices appended to the cache without an item;
// they last until the cache is next rebuilt from the items.
#pragma once

#include "platform/objects/Platform.Collections.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <atomic>
#include <string>
#include <vector>

namespace Vantrel {

class TVantrelMeshInstances;

// What owns a mesh's instances and draws with them: it hears when the cache is rebuilt from the
// items.
class IVantrelInstancesOwner {
public:
    virtual void UpdateInstancesFromCollection(const Platform::TMatrix3D& ABaseTransform,
                                               const std::vector<Platform::TMatrix3D>& AInstances) = 0;
    // A matrix of the cache other than the placeholder changed, or one came or went (whatever
    // the path: an item, a raw instance, the owner's parent mesh).
    virtual void InstancesMoved() {}

protected:
    ~IVantrelInstancesOwner() = default;
};

// One instance, edited like a 3D control: position, scale, rotation angles (degrees, applied as
// increments to a quaternion) about a rotation centre.
class TVantrelMeshInstance : public Platform::TCollectionItem {
    PLATFORM_CLASS(TVantrelMeshInstance, Platform::TCollectionItem)
public:
    explicit TVantrelMeshInstance(Platform::TCollection* ACollection);
    ~TVantrelMeshInstance() override;

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }

    Platform::TPosition3D* Position() const { return FPosition.get(); }
    void SetPosition(Platform::TPosition3D* AValue) { FPosition->Assign(AValue); }
    Platform::TPosition3D* Scale() const { return FScale.get(); }
    void SetScale(Platform::TPosition3D* AValue) { FScale->Assign(AValue); }
    Platform::TPosition3D* RotationAngle() const { return FRotationAngle.get(); }
    void SetRotationAngle(Platform::TPosition3D* AValue) { FRotationAngle->Assign(AValue); }
    Platform::TPosition3D* RotationCenter() const { return FRotationCenter.get(); }
    void SetRotationCenter(Platform::TPosition3D* AValue) { FRotationCenter->Assign(AValue); }
    const Platform::TMatrix3D& Transform() const { return FTransform; }
    const Platform::TQuaternion3D& Quaternion() const { return FQuaternion; }
    const Platform::TPoint3D& SavedRotationAngle() const { return FSavedRotationAngle; }

    // ATransform becomes the instance's matrix; position, scale and rotation are read from it
    // (rotation centre zero) without change notifications.
    void SetTransform(const Platform::TMatrix3D& ATransform);

    // Turns the quaternion by each axis's change of angle since the last change.
    virtual void RotationChanged(Platform::TObject* ASender = nullptr);
    virtual void RotateXChanged(Platform::TObject* ASender = nullptr);
    virtual void RotateYChanged(Platform::TObject* ASender = nullptr);
    virtual void RotateZChanged(Platform::TObject* ASender = nullptr);
    virtual void ResetRotationAngle();
    // Rebuilds the matrix: scaling, rotation about the centre, translation (row vectors).
    virtual void MatrixChanged(Platform::TObject* ASender = nullptr);

protected:
    void AssignTo(Platform::TPersistent* ADest) const override;

private:
    void RotateAxisChanged(int AAxis);
    void CollectionChanged();

    std::string FName;
    Platform::TMatrix3D FTransform = Platform::TMatrix3D::Identity;
    Platform::TObjectPtr<Platform::TPosition3D> FPosition;
    Platform::TQuaternion3D FQuaternion = Platform::TQuaternion3D::Identity;
    Platform::TObjectPtr<Platform::TPosition3D> FRotationAngle;
    Platform::TPoint3D FSavedRotationAngle;
    Platform::TObjectPtr<Platform::TPosition3D> FScale;
    Platform::TObjectPtr<Platform::TPosition3D> FRotationCenter;
    mutable std::atomic<int> FUpdating{0};
};

class TVantrelMeshInstances : public Platform::TOwnedCollection {
    PLATFORM_CLASS(TVantrelMeshInstances, Platform::TOwnedCollection)
public:
    explicit TVantrelMeshInstances(Platform::TPersistent* AOwner);

    bool CacheUpdated() const { return FCacheUpdated; }
    // The cache holds more than the placeholder: the mesh is drawn again elsewhere.
    bool HasInstances() const { return FCachedInstances.size() > 1; }
    // The cache as it is (empty before its first use).
    const std::vector<Platform::TMatrix3D>& CachedInstances() const { return FCachedInstances; }
    // The cache, made [identity] first when empty.
    const Platform::TMatrix3D* CachedInstancesPtr();
    int CachedInstancesCount();
    // Starts bringing in the cache's first matrix, which a draw writes; changes nothing.
    void PrefetchCache() const noexcept {
        if (!FCachedInstances.empty())
            __builtin_prefetch(FCachedInstances.data());
    }

    // With ACreateItem: a new item with that transform and name, its item index returned.
    // Without: the matrix appended to the cache (which gets its placeholder first when empty),
    // its cache index returned.
    int AddInstance(const Platform::TMatrix3D& ATransform, bool ACreateItem = false,
                    const std::string& AName = {});
    // With items: deletes item AIndex. Without: removes raw cache entry AIndex (index 0 only
    // resets the placeholder). False for an index outside them.
    bool DeleteInstance(int AIndex);
    void ClearInstances();
    // Cache element AIndex; raises "failed to get instance transformation - invalid instance index".
    Platform::TMatrix3D GetInstance(int AIndex) const;
    // Raises "failed to set instance transformation - invalid instance index".
    void SetInstance(int AIndex, const Platform::TMatrix3D& AValue);
    // Marks the cache stale and rebuilds it.
    void Changed();
    // The cache from the items, when stale; then the owning mesh passes it to its sub-meshes.
    void UpdateInstanceCache();
    // The cache := each of AInstances times ABaseTransform.
    void UpdateInstanceCache(const Platform::TMatrix3D& ABaseTransform,
                             const std::vector<Platform::TMatrix3D>& AInstances);
    std::vector<Platform::TMatrix3D> ToArray();

protected:
    void Update(Platform::TCollectionItem* AItem) override;

private:
    // Tells the owner (IVantrelInstancesOwner::InstancesMoved).
    void Moved();

    std::vector<Platform::TMatrix3D> FCachedInstances;
    bool FCacheUpdated = false;
};

} // namespace Vantrel
