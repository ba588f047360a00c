/*
 * Keeps the matrices under which a mesh is drawn again in step with editable instance items.
 * Changing an item's position, scale, rotation or centre fires a handler that recomposes the
 * item's matrix, which makes the collection rebuild its whole cache and notify its owner. Rotation
 * takes a longer path: angle changes are first multiplied into a quaternion, with the saved angles
 * telling how much of an angle is new. Raw matrices and ready lists passed in from outside go
 * straight into the same cache, so the next rebuild from the items replaces them.
 */
#include "lib/scene/Vantrel.MeshInstances.h"

#include "lib/scene/Vantrel.Control.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <cmath>
#include <numbers>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelMeshInstance, "Vantrel.Mesh") {
    c.Property("DisplayName", &TVantrelMeshInstance::DisplayName, &TVantrelMeshInstance::SetDisplayName);
    c.Property("Position", &TVantrelMeshInstance::Position, &TVantrelMeshInstance::SetPosition);
    c.Property("Scale", &TVantrelMeshInstance::Scale, &TVantrelMeshInstance::SetScale);
    c.Property("RotationAngle", &TVantrelMeshInstance::RotationAngle,
               &TVantrelMeshInstance::SetRotationAngle);
    c.Property("RotationCenter", &TVantrelMeshInstance::RotationCenter,
               &TVantrelMeshInstance::SetRotationCenter);
}

PLATFORM_IMPLEMENT_CLASS(TVantrelMeshInstances, "Vantrel.Mesh") {}

namespace {

constexpr float DEGREE = static_cast<float>(std::numbers::pi / 180.0);

// All three coordinates must be near AValue, so one component that is off makes the whole vector
// count.
bool AllWithin(const TPoint3D& APoint, float AValue, float AEpsilon) {
    return std::abs(APoint.X - AValue) <= AEpsilon && std::abs(APoint.Y - AValue) <= AEpsilon &&
           std::abs(APoint.Z - AValue) <= AEpsilon;
}

// Degrees into [0, 360).
float NormalizeAngle(float AAngle) {
    // fmod keeps the sign of its input: -30 stays -30 here and becomes 330 below.
    float result = std::fmod(AAngle, 360.0f);
    if (result < 0)
        result += 360.0f;
    // Adding 360 to a tiny negative such as -1e-6 rounds to exactly 360 in float, which would fall
    // outside the range.
    return result >= 360.0f ? 0.0f : result;
}

const TPoint3D AXES[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Returns a reference into APoint so that callers can write the coordinate; an index other than 0
// or 1 gives Z.
float& Component(TPoint3D& APoint, int AAxis) {
    return AAxis == 0 ? APoint.X : AAxis == 1 ? APoint.Y : APoint.Z;
}

// Keeps an item from signalling while it copies or is copied.
class TUpdatingScope {
public:
    // A count rather than a flag, so when copies of one item overlap, signalling resumes only
    // after the last has ended.
    explicit TUpdatingScope(std::atomic<int>& ACounter) : FCounter(ACounter) { ++FCounter; }
    ~TUpdatingScope() { --FCounter; }
    TUpdatingScope(const TUpdatingScope&) = delete;
    TUpdatingScope& operator=(const TUpdatingScope&) = delete;

private:
    std::atomic<int>& FCounter;
};

} // namespace

TVantrelMeshInstance::TVantrelMeshInstance(TCollection* ACollection)
    : TCollectionItem(ACollection), FPosition(CreateOwned<TPosition3D>()),
      FRotationAngle(CreateOwned<TPosition3D>()), FScale(CreateOwned<TPosition3D>(TPoint3D{1, 1, 1})),
      FRotationCenter(CreateOwned<TPosition3D>()) {
    FScale->SetPointNoChange(TPoint3D{1, 1, 1});
    FPosition->OnChange() = TNotifyEvent(this, &TVantrelMeshInstance::MatrixChanged);
    FScale->OnChange() = TNotifyEvent(this, &TVantrelMeshInstance::MatrixChanged);
    FRotationCenter->OnChange() = TNotifyEvent(this, &TVantrelMeshInstance::MatrixChanged);
    // Rotation has handlers of its own because the quaternion must be turned by the change before
    // the matrix is rebuilt; the other three parts feed MatrixChanged directly.
    FRotationAngle->OnChange() = TNotifyEvent(this, &TVantrelMeshInstance::RotationChanged);
    FRotationAngle->OnChangeX() = TNotifyEvent(this, &TVantrelMeshInstance::RotateXChanged);
    FRotationAngle->OnChangeY() = TNotifyEvent(this, &TVantrelMeshInstance::RotateYChanged);
    FRotationAngle->OnChangeZ() = TNotifyEvent(this, &TVantrelMeshInstance::RotateZChanged);
}

TVantrelMeshInstance::~TVantrelMeshInstance() = default;

void TVantrelMeshInstance::CollectionChanged() {
    if (auto* instances = dynamic_cast<TVantrelMeshInstances*>(Collection()))
        instances->Changed();
}

void TVantrelMeshInstance::SetTransform(const TMatrix3D& ATransform) {
    // The matrix is kept exactly as given. A later edit of any part recomposes it from scale,
    // rotation and position, so whatever those cannot express, such as shear, lasts only until
    // then.
    FTransform = ATransform;
    FPosition->SetPointNoChange(
        TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(ATransform));
    const TPoint3D scaling = TTransformationMatrixUtils::GetScalingFromTransformationMatrix(ATransform);
    FScale->SetPointNoChange(scaling);
    FRotationCenter->SetPointNoChange(TPoint3D{0, 0, 0});
    FQuaternion = TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(ATransform, scaling);
    FRotationAngle->SetPointNoChange(TControl3DHelper::RotationAngleOf(FQuaternion));
    FSavedRotationAngle = TPoint3D{0, 0, 0};
    CollectionChanged();
}

void TVantrelMeshInstance::MatrixChanged(TObject*) {
    if (FUpdating > 0)
        return;
    TMatrix3D transform = TMatrix3D::Identity;
    const TPoint3D scale = FScale->Point();
    // Near-neutral parts are left out of the product. A position of (0.0005, 0, 0) adds no
    // translation, while (0.0005, 2, 0) is applied in full.
    if (!AllWithin(scale, 1.0f, 1e-4f))
        transform = transform * TMatrix3D::CreateScaling(scale);
    // Angles back at zero snap the quaternion to identity, dropping what a series of turns about
    // different axes may have left in it.
    if (AllWithin(FRotationAngle->Point(), 0.0f, 1e-4f)) {
        FSavedRotationAngle = TPoint3D{0, 0, 0};
        FQuaternion = TQuaternion3D::Identity;
    } else {
        const TPoint3D center = FRotationCenter->Point();
        TMatrix3D rotation = FQuaternion.ToMatrix3D();
        // With row vectors the leftmost matrix acts first: the centre goes to the origin, the turn
        // happens, the centre goes back. Scaling came earlier, so the centre is measured in scaled
        // units: with scale 2 and centre (1, 0, 0), the unscaled point (0.5, 0, 0) is the one the
        // rotation leaves in place.
        if (!AllWithin(center, 0.0f, 1e-3f))
            rotation = TMatrix3D::CreateTranslation(TPoint3D{-center.X, -center.Y, -center.Z}) * rotation *
                       TMatrix3D::CreateTranslation(center);
        transform = transform * rotation;
    }
    const TPoint3D position = FPosition->Point();
    if (!AllWithin(position, 0.0f, 1e-3f))
        transform = transform * TMatrix3D::CreateTranslation(position);
    FTransform = transform;
    CollectionChanged();
}

void TVantrelMeshInstance::RotationChanged(TObject*) {
    const TPoint3D angles = FRotationAngle->Point();
    TPoint3D normalized = angles;
    bool changed = false;
    for (int axis = 0; axis < 3; ++axis) {
        TPoint3D saved = FSavedRotationAngle;
        const float delta = NormalizeAngle(Component(normalized, axis) - Component(saved, axis));
        if (delta != 0.0f) {
            // Turns accumulate in the order they are made, X before Y before Z within one call.
            // Since rotations do not commute, the same final angles reached through different
            // edits can give different orientations.
            FQuaternion = FQuaternion * TQuaternion3D::Create(AXES[axis], delta * DEGREE);
            Component(normalized, axis) = NormalizeAngle(Component(normalized, axis));
            changed = true;
        }
    }
    // A change by whole turns ends here, with the angle left as entered and no rebuild.
    if (!changed)
        return;
    // The raw angles are saved, not the normalized ones; deltas wrap at 360, so either serves as a
    // base. Going from 350 to 370 turns by 20, shows 10 and saves 370; setting 30 next gives 30 -
    // 370 = -340, again a turn of 20.
    FSavedRotationAngle = angles;
    FRotationAngle->SetPointNoChange(normalized);
    MatrixChanged();
}

void TVantrelMeshInstance::RotateAxisChanged(int AAxis) {
    TPoint3D angles = FRotationAngle->Point();
    const float value = Component(angles, AAxis);
    const float delta = NormalizeAngle(value - Component(FSavedRotationAngle, AAxis));
    if (delta != 0.0f)
        FQuaternion = FQuaternion * TQuaternion3D::Create(AXES[AAxis], delta * DEGREE);
    MatrixChanged();
    // Stored after MatrixChanged, because that call zeroes all the saved angles when the current
    // ones are near zero.
    Component(FSavedRotationAngle, AAxis) = value;
    Component(angles, AAxis) = NormalizeAngle(value);
    // Written back without notification, so that normalizing does not start another round of
    // rotation handling.
    FRotationAngle->SetPointNoChange(angles);
}

void TVantrelMeshInstance::RotateXChanged(TObject*) {
    RotateAxisChanged(0);
}
void TVantrelMeshInstance::RotateYChanged(TObject*) {
    RotateAxisChanged(1);
}
void TVantrelMeshInstance::RotateZChanged(TObject*) {
    RotateAxisChanged(2);
}

void TVantrelMeshInstance::ResetRotationAngle() {
    FQuaternion = TQuaternion3D::Identity;
    FRotationAngle->SetPointNoChange(TPoint3D{0, 0, 0});
    MatrixChanged();
    FSavedRotationAngle = TPoint3D{0, 0, 0};
}

void TVantrelMeshInstance::AssignTo(TPersistent* ADest) const {
    auto* dest = dynamic_cast<TVantrelMeshInstance*>(ADest);
    if (!dest) {
        TCollectionItem::AssignTo(ADest);
        return;
    }
    {
        // Both scopes must close before the final MatrixChanged, which returns at once while the
        // destination's count is above zero.
        TUpdatingScope updating(FUpdating);
        TUpdatingScope destUpdating(dest->FUpdating);
        dest->FTransform = FTransform;
        dest->FPosition->SetPointNoChange(FPosition->Point());
        dest->FQuaternion = FQuaternion;
        dest->FRotationAngle->SetPointNoChange(FRotationAngle->Point());
        dest->FSavedRotationAngle = FSavedRotationAngle;
        dest->FScale->SetPointNoChange(FScale->Point());
        dest->FRotationCenter->SetPointNoChange(FRotationCenter->Point());
    }
    // The copy's collection rebuilds its cache, so it draws the copied transform at once.
    dest->MatrixChanged();
}

// TVantrelMeshInstances

TVantrelMeshInstances::TVantrelMeshInstances(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TVantrelMeshInstance::StaticClass()) {}

// The pointer is good only until the cache is next resized or rebuilt, so it should not be held
// across changes to the instances.
const TMatrix3D* TVantrelMeshInstances::CachedInstancesPtr() {
    if (FCachedInstances.empty())
        FCachedInstances.push_back(TMatrix3D::Identity);
    return FCachedInstances.data();
}

int TVantrelMeshInstances::CachedInstancesCount() {
    if (FCachedInstances.empty())
        FCachedInstances.push_back(TMatrix3D::Identity);
    return static_cast<int>(FCachedInstances.size());
}

int TVantrelMeshInstances::AddInstance(const TMatrix3D& ATransform, bool ACreateItem,
                                       const std::string& AName) {
    if (ACreateItem) {
        // The two modes count differently: the first item returns 0 although its matrix sits in
        // cache element 1, while the first raw matrix returns 1. SetTransform also rebuilds the
        // cache, which drops raw matrices added earlier.
        auto* item = Add<TVantrelMeshInstance>();
        item->SetTransform(ATransform);
        item->SetDisplayName(AName);
        return item->Index();
    }
    if (FCachedInstances.empty())
        FCachedInstances.push_back(TMatrix3D::Identity);
    FCachedInstances.push_back(ATransform);
    // Without this mark ToArray could take the cache for stale and rebuild it from the items,
    // losing the raw matrix.
    FCacheUpdated = true;
    Moved();
    return static_cast<int>(FCachedInstances.size()) - 1;
}

bool TVantrelMeshInstances::DeleteInstance(int AIndex) {
    if (Count() > 0) {
        // While there are items the index counts items only, so raw entries cannot be removed
        // through this method.
        if (AIndex < 0 || AIndex >= Count())
            return false;
        Delete(AIndex);
        return true;
    }
    const int length = static_cast<int>(FCachedInstances.size());
    if (AIndex < 0 || AIndex >= length)
        return false;
    if (length == 1)
        return true;
    // Element 0 is reset rather than erased, since erasing it would shift the first instance into
    // the mesh's own place. From [mesh, A, B], deleting 1 leaves [mesh, B], and B's index drops
    // from 2 to 1.
    if (AIndex == 0) {
        FCachedInstances[0] = TMatrix3D::Identity;
    } else {
        FCachedInstances.erase(FCachedInstances.begin() + AIndex);
        Moved();
    }
    return true;
}

void TVantrelMeshInstances::ClearInstances() {
    Clear();
    // Clear deals with the items; this also removes raw matrices, which belong to no item.
    FCachedInstances.assign(1, TMatrix3D::Identity);
    FCacheUpdated = true;
    Moved();
}

TMatrix3D TVantrelMeshInstances::GetInstance(int AIndex) const {
    // An empty cache raises even for index 0, unlike SetInstance, which creates the placeholder
    // first.
    if (AIndex < 0 || AIndex >= static_cast<int>(FCachedInstances.size()))
        throw Exception("failed to get instance transformation - invalid instance index");
    return FCachedInstances[static_cast<size_t>(AIndex)];
}

void TVantrelMeshInstances::SetInstance(int AIndex, const TMatrix3D& AValue) {
    if (FCachedInstances.empty())
        FCachedInstances.push_back(TMatrix3D::Identity);
    if (AIndex < 0 || AIndex >= static_cast<int>(FCachedInstances.size()))
        throw Exception("failed to set instance transformation - invalid instance index");
    // Only the cache changes, not the item behind it, so the next rebuild puts the item's own
    // transform back.
    FCachedInstances[static_cast<size_t>(AIndex)] = AValue;
    // The placeholder is the mesh's own matrix, written before each draw.
    if (AIndex > 0)
        Moved();
}

void TVantrelMeshInstances::Moved() {
    if (auto* owner = dynamic_cast<IVantrelInstancesOwner*>(GetOwner()))
        owner->InstancesMoved();
}

void TVantrelMeshInstances::Changed() {
    // UpdateInstanceCache does nothing while the flag is set, so it has to be cleared first.
    FCacheUpdated = false;
    UpdateInstanceCache();
}

void TVantrelMeshInstances::Update(TCollectionItem* AItem) {
    TOwnedCollection::Update(AItem);
    // The whole cache is rebuilt even when AItem names a single item.
    Changed();
}

void TVantrelMeshInstances::UpdateInstanceCache() {
    if (FCacheUpdated)
        return;
    FCachedInstances.clear();
    FCachedInstances.reserve(static_cast<size_t>(Count()) + 1);
    FCachedInstances.push_back(TMatrix3D::Identity);
    for (TCollectionItem* item : *this)
        FCachedInstances.push_back(static_cast<TVantrelMeshInstance*>(item)->Transform());
    // Set before the owner is told, so an owner that calls ToArray from its handler gets this
    // cache instead of starting another rebuild.
    FCacheUpdated = true;
    if (auto* mesh = dynamic_cast<IVantrelInstancesOwner*>(GetOwner())) {
        mesh->InstancesMoved();
        mesh->UpdateInstancesFromCollection(TMatrix3D::Identity, FCachedInstances);
    }
}

void TVantrelMeshInstances::UpdateInstanceCache(const TMatrix3D& ABaseTransform,
                                                const std::vector<TMatrix3D>& AInstances) {
    FCachedInstances.resize(AInstances.size());
    // Each instance matrix acts first and the base after it: [identity, T] becomes [base, T *
    // base]. An empty list leaves the cache empty, without a placeholder.
    for (size_t i = 0; i < AInstances.size(); ++i)
        FCachedInstances[i] = AInstances[i] * ABaseTransform;
    FCacheUpdated = true;
    Moved();
}

std::vector<TMatrix3D> TVantrelMeshInstances::ToArray() {
    // A rebuild here also notifies the owner. The result is a copy that includes element 0.
    if (!FCacheUpdated)
        UpdateInstanceCache();
    return FCachedInstances;
}

} // namespace Vantrel
