/*
 * Keeps a tree of named controls and supplies the matrix, picking, search and text helpers used
 * around it. Each control maps names to controls: SetQualifiedName enters a control in its
 * parent's map, and deep searches, duplication and moves work on those maps. The entries are plain
 * pointers, so AddControl asks for a free notification and Notification removes a control that is
 * being destroyed. The helpers below convert between matrices, quaternions and angles, find the
 * control under a point and turn vectors into text and back. InitializeSceneControls and
 * FinalizeSceneControls share a use count and have to be called in pairs.
 */
#include "lib/scene/Vantrel.Control.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/scene/Vantrel.Animation.h"
#include "lib/scene/Vantrel.Armature.h"
#include "lib/scene/Vantrel.Group.h"
#include "lib/scene/Vantrel.Joint.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Model.h"
#include "lib/scene/Vantrel.Segment.h"
#include "lib/scene/Vantrel.Terrain.h"
#include "lib/scene/Vantrel.Transform.h"
#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelControl, "Vantrel.Control") {
    c.Property("QualifiedName", &TVantrelControl::GetQualifiedName, &TVantrelControl::SetQualifiedName);
    c.Property("HitTest", &TControl3D::HitTest, &TControl3D::SetHitTest, false);
    // Stored whenever they differ from the size a new control has: with 0 as the default, a size
    // set to 0 would not be written and would read back as the constructor's 1.
    c.Property("Width", &TControl3D::Width, &TControl3D::SetWidth, 1.0f);
    c.Property("Height", &TControl3D::Height, &TControl3D::SetHeight, 1.0f);
    c.Property("Depth", &TControl3D::Depth, &TControl3D::SetDepth, 1.0f);
}

TVantrelControl::TVantrelControl(TComponent* AOwner) : TControl3D(AOwner) {
    // Controls start opaque, so the change of depth states in Render applies only after Opaque has
    // been turned off.
    SetOpaque(true);
}

TVantrelControl::~TVantrelControl() = default;

namespace {

bool IsFreeName(const TComponent* AOwner, const std::string& AName) {
    // An installed uniqueness procedure takes the place of the global lookup. The owner is asked
    // in addition, and without an owner the global answer decides alone.
    const bool globallyFree = IsUniqueGlobalComponentNameProc() ? IsUniqueGlobalComponentNameProc()(AName)
                                                                : FindGlobalComponent(AName) == nullptr;
    return globallyFree && (!AOwner || !AOwner->FindComponent(AName));
}

// The class name without its T, an underscore and a number: the first free one from where the
// class's last generated name left off, so that the same steps give the same names on every run
// and machine (a save writes them).
std::string GeneratedName(const TComponent* AOwner, const std::string& AClassName) {
    static std::unordered_map<std::string, std::uint64_t> next;
    const std::string stem = (AClassName.starts_with('T') ? AClassName.substr(1) : AClassName) + '_';
    // A reference into the map, so the number reached is remembered for the next call. For
    // TVantrelMesh the stem is VantrelMesh_; if VantrelMesh_1 is taken, the loop returns
    // VantrelMesh_2 and the next call starts at 3. The counter is shared by all owners.
    std::uint64_t& number = next[stem];
    for (;;) {
        std::string candidate = stem + std::to_string(++number);
        if (IsFreeName(AOwner, candidate))
            return candidate;
    }
}

} // namespace

void TVantrelControl::SetName(const std::string& ANewName) {
    // A taken name does not raise: the control gets a generated one instead. A caller that depends
    // on the exact name has to read it back.
    if (IsFreeName(Owner(), ANewName)) {
        TControl3D::SetName(ANewName);
        return;
    }
    TControl3D::SetName(GeneratedName(Owner(), ClassName()));
}

void TVantrelControl::SetParent(TFmxObject* AValue) {
    TControl3D::SetParent(AValue);
    DoUpdateParentRenderList(AValue);
}

void TVantrelControl::Resize3D() {
    DoUpdateParentRenderList(Parent());
}

void TVantrelControl::Render() {
    // The depth test stays on, so nearer geometry still covers the control. With depth writes off
    // it leaves no depth that would hide things drawn later behind it. The states have to be set
    // before the base class draws.
    if (!Opaque() && ZWrite())
        if (auto* context = dynamic_cast<TVantrelContext*>(Context()))
            context->SetContextStates(
                {TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csAllFace});
    TControl3D::Render();
}

void TVantrelControl::SetQualifiedName(const std::string& AValue) {
    FQualifiedName = AValue;
    // Only the parent of this moment gets the entry. Without a parent control the name is just
    // stored, so the parent has to be set first if searches are to find the control by it.
    if (auto* parent = dynamic_cast<TVantrelControl*>(Parent()))
        parent->AddControl(AValue, this);
}

void TVantrelControl::LoadFromDefinition(TCustomDef*) {
    // Derived classes have to override this and must not call it.
    throw EAbstractError("Abstract Error");
}

std::string TVantrelControl::GetControlName(const TVantrelControl* AControl) const {
    // A reverse lookup by walking the whole map. The first name found is returned, or an empty
    // string when the control is not listed.
    for (const auto& [key, control] : FControls)
        if (control == AControl)
            return key;
    return {};
}

void TVantrelControl::AddControl(const std::string& AName, TVantrelControl* AControl) {
    // Checked before anything changes, so a duplicate name leaves both the map and the
    // notifications as they were.
    if (FControls.ContainsKey(AName))
        throw Exception(Format("control \"%s\" already exists in %s", {AName, FQualifiedName}));
    FControls.Add(AName, AControl);
    // A control may list itself. It needs no notice of its own end, and the deep searches skip
    // such an entry because they would otherwise recurse forever.
    if (AControl && AControl != this)
        AControl->FreeNotification(this);
}

void TVantrelControl::RemoveControl(const std::string& AName) {
    FControls.Remove(AName);
}

void TVantrelControl::RemoveControl(TVantrelControl* AControl) {
    // One control can be listed under several names, and all of them go. They are collected first
    // so that the map is not changed while it is walked.
    std::vector<std::string> keys;
    for (const auto& [key, control] : FControls)
        if (control == AControl)
            keys.push_back(key);
    for (const std::string& key : keys)
        FControls.Remove(key);
}

void TVantrelControl::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) {
    auto* source = dynamic_cast<TVantrelControl*>(ASource);
    if (!source || !ADuplicator)
        return;
    for (const auto& [key, control] : source->FControls) {
        // The names are carried over, but each is bound to the copy, so the duplicate never lists
        // a control of the source. A control without a copy is logged and left out.
        auto* copy = dynamic_cast<TVantrelControl*>(ADuplicator->FindCopy(control));
        if (!copy) {
            Log::d("<WARNING> TVantrelControl.DoDuplicate - cannot find duplicated control %s", {key});
            continue;
        }
        if (!FControls.ContainsKey(key))
            AddControl(key, copy);
    }
}

TComponent* TVantrelControl::Duplicate(TComponent* AOwner, bool AAsProxy) {
    // A proxy refers to this control as its source object, while the other path builds a real copy
    // through the duplicator.
    if (AAsProxy) {
        auto* proxy = Create<TProxyObject>(AOwner);
        proxy->SetSourceObject(this);
        return proxy;
    }
    const auto duplicator = CreateOwned<TVantrelDuplicator>();
    return duplicator->Duplicate(this, AOwner, {dfIgnoreMaterials});
}

void TVantrelControl::MoveControlTo(TVantrelControl* AControl, TVantrelControl* ANewOwner) {
    if (!AControl || !ANewOwner)
        return;
    for (const auto& [key, control] : FControls)
        if (control == AControl) {
            // The name is copied because the key belongs to the entry that is removed below. After
            // that removal the iteration is no longer valid, hence the break; only the first entry
            // of the control moves.
            const std::string name = key;
            // Added there first: a key the new owner has already raises with nothing moved.
            ANewOwner->AddControl(name, AControl);
            FControls.Remove(name);
            break;
        }
    // Runs even when the control was not listed. Leaving the old owner is no destruction, so
    // Notification does not strike the control from the list it has just joined.
    if (AControl->Owner())
        AControl->Owner()->RemoveComponent(AControl);
    ANewOwner->InsertComponent(AControl);
    AControl->SetParent(ANewOwner);
}

TComponent* TVantrelControl::FindControlByDeepSearch(const std::string& AName) const {
    if (AName.empty())
        return nullptr;
    // Direct entries win over deeper ones of the same name. A match here ends the search even if
    // it holds null.
    if (TVantrelControl* const* direct = FControls.Find(AName))
        return *direct;
    for (const auto& [key, control] : FControls)
        if (control && control != this)
            if (TComponent* found = control->FindControlByDeepSearch(AName))
                return found;
    return nullptr;
}

TComponent* TVantrelControl::FindControlByDefDeepSearch(const TCustomDef* ADef) {
    if (!ADef)
        return nullptr;
    // Unlike the search by name, this one tests the control itself first. Definitions are compared
    // by address, not by content.
    if (FDef == ADef)
        return this;
    for (const auto& [key, control] : FControls)
        if (control && control != this)
            if (TComponent* found = control->FindControlByDefDeepSearch(ADef))
                return found;
    return nullptr;
}

void TVantrelControl::FindControlsByDeepSearch(const std::string& AName,
                                               TVantrelControlMatches* AResult) const {
    if (AName.empty())
        return;
    // Checked after the empty name, so a null result list raises only when there is something to
    // search for.
    if (!AResult)
        throw Exception("result list not assigned");
    for (const auto& [key, control] : FControls) {
        if (!control || control == this)
            continue;
        // The stored value tells how the control matched: false by its own name, true for a mesh
        // through its referenced name. A control reached twice keeps one entry, with the later
        // value.
        if (key == AName)
            AResult->AddOrSetValue(control, false);
        else if (auto* mesh = dynamic_cast<TVantrelMesh*>(control);
                 mesh && mesh->GetReferencedName() == AName)
            AResult->AddOrSetValue(control, true);
        // The search goes on below a match as well, so nested controls of the same name are all
        // collected.
        control->FindControlsByDeepSearch(AName, AResult);
    }
}

TBoundingBox TVantrelControl::GetBoundingBox() {
    // The box is centred on the local origin: width 2, height 4 and depth 6 give (-1, -2, -3) to
    // (1, 2, 3).
    const float w = Width() / 2, h = Height() / 2, d = Depth() / 2;
    return TBoundingBox::Create(TPoint3D{-w, -h, -d}, TPoint3D{w, h, d});
}

TBoundingBox TVantrelControl::GetAbsoluteBoundingBox() {
    return TBoundingBoxHelper::Transform(GetBoundingBox(), AbsoluteMatrix());
}

void TVantrelControl::DestroyComponentsButIgnoreClass(std::initializer_list<const TClassInfo*> AClasses) {
    int index = 0;
    // Freeing a component closes the gap in the list, so the index advances only past kept ones.
    // With mesh, group, mesh and the mesh class kept, the index goes to 1, the group is freed
    // there, and the second mesh is then met at 1.
    while (index < ComponentCount()) {
        TComponent* component = Components(index);
        const bool keep =
            std::any_of(AClasses.begin(), AClasses.end(), [component](const TClassInfo* AClass) {
                return AClass && component->InheritsFrom(AClass);
            });
        if (keep)
            ++index;
        else
            Free(component);
    }
}

void TVantrelControl::Notification(TComponent* AComponent, TOperation AOperation) {
    TControl3D::Notification(AComponent, AOperation);
    // Only a control that goes: one that changes owner stays listed.
    if (AOperation == opRemove && !FControls.IsEmpty() && AComponent->ComponentState().Contains(csDestroying))
        if (auto* control = dynamic_cast<TVantrelControl*>(AComponent))
            RemoveControl(control);
}

// TControl3DHelper

namespace {

bool IsDestroying(const TControl3D* AControl) {
    return AControl->ComponentState().Contains(csDestroying);
}

bool DiffersFrom(const TPoint3D& APoint, float AValue, float AEpsilon) {
    // One axis outside the tolerance is enough. With 1e-4, a scale of 1.00005 on all axes still
    // counts as 1.
    return std::abs(APoint.X - AValue) > AEpsilon || std::abs(APoint.Y - AValue) > AEpsilon ||
           std::abs(APoint.Z - AValue) > AEpsilon;
}

} // namespace

TPoint3D TControl3DHelper::RotationAngleOf(const TQuaternion3D& ARotation) {
    // M = Rx(a) * Ry(b) * Rz(c) with row vectors: m13 = -sin b, (m23, m33) = cos b (sin a, cos a),
    // (m12, m11) = cos b (sin c, cos c).
    const TMatrix3D m = ARotation.Normalize().ToMatrix3D();
    // Rounding can push the value just past 1 or -1, where asin would give NaN.
    const double sb = std::clamp(-double(m.m13), -1.0, 1.0);
    const double b = std::asin(sb);
    double a, c;
    // When cos b is close to 0, all four arguments below are close to 0 and atan2 would return
    // noise.
    if (std::abs(std::cos(b)) > 1e-6) {
        a = std::atan2(double(m.m23), double(m.m33));
        c = std::atan2(double(m.m12), double(m.m11));
    } else {
        // Gimbal lock: c = 0, and then (m21, m22) = (sin a sin b, cos a).
        c = 0;
        // Multiplying by sb, which is near 1 or -1 here, removes the sign of sin b. For a = 30 and
        // b = 90 degrees, m21 is 0.5 and m22 is 0.866, which gives 30 back.
        a = std::atan2(double(m.m21) * sb, double(m.m22));
    }
    constexpr double degrees = 180.0 / 3.14159265358979323846;
    return TPoint3D{float(a * degrees), float(b * degrees), float(c * degrees)};
}

TQuaternion3D TControl3DHelper::RotationOfAngle(const TPoint3D& AAngles) {
    constexpr float radians = static_cast<float>(3.14159265358979323846 / 180.0);
    // The order X, Y, Z is the one RotationAngleOf takes apart. Changing it in one place only
    // would break the round trip between angles and quaternion.
    return TQuaternion3D::Create(TPoint3D{1, 0, 0}, AAngles.X * radians) *
           TQuaternion3D::Create(TPoint3D{0, 1, 0}, AAngles.Y * radians) *
           TQuaternion3D::Create(TPoint3D{0, 0, 1}, AAngles.Z * radians);
}

void TControl3DHelper::MatrixChangedByQuaternion(TControl3D* AControl) {
    if (IsDestroying(AControl))
        return;
    // With row vectors the leftmost matrix acts first: scale, then rotation, then translation. The
    // point (1, 0, 0) with scale 2, a turn of 90 degrees about Z and position (5, 0, 0) becomes
    // (2, 0, 0), then (0, 2, 0), then (5, 2, 0). Another order would scale or turn the position as
    // well.
    TMatrix3D local = TMatrix3D::Identity;
    const TPoint3D scale = AControl->Scale()->Point();
    if (DiffersFrom(scale, 1.0f, 1e-4f))
        local = local * TMatrix3D::CreateScaling(scale);
    local = local * AControl->Quaternion().ToMatrix3D();
    const TPoint3D position = AControl->Position()->Point();
    // Positions within 0.001 of zero on every axis leave the matrix without a translation.
    if (DiffersFrom(position, 0.0f, 1e-3f))
        local = local * TMatrix3D::CreateTranslation(position);
    AControl->SetLocalMatrix(local);
    AControl->RecalcAbsolute();
    AControl->InvalidateRenderingListUnlessCleared();
    AControl->Repaint();
}

void TControl3DHelper::SetAbsoluteTransformation(TControl3D* AControl, const TMatrix3D& AMatrix,
                                                 bool ASetPosition, bool ASetScale, bool ASetRotation,
                                                 bool ADoRepaint) {
    if (IsDestroying(AControl))
        return;
    // The matrix is taken over whole, whatever the flags say. They only decide which of the
    // position, scale and rotation values are read back from it.
    AControl->SetLocalMatrix(AMatrix);
    if (ASetPosition)
        AControl->Position()->SetPointNoChange(
            TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(AMatrix));
    // The rotation needs the scaling too, since it is passed on when the quaternion is extracted.
    // It is therefore worked out for either flag.
    const TPoint3D scaling = ASetScale || ASetRotation
                                 ? TTransformationMatrixUtils::GetScalingFromTransformationMatrix(AMatrix)
                                 : TPoint3D{1, 1, 1};
    if (ASetScale)
        AControl->Scale()->SetPointNoChange(scaling);
    if (ASetRotation) {
        const TQuaternion3D rotation =
            TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(AMatrix, scaling);
        AControl->SetQuaternionNoChange(rotation);
        // The angles are derived from the same quaternion, so both describe one rotation.
        AControl->RotationAngle()->SetPointNoChange(RotationAngleOf(rotation));
    } else {
        // Position and scale keep their old values when their flag is off, but the rotation is
        // reset.
        AControl->SetQuaternionNoChange(TQuaternion3D::Identity);
        AControl->RotationAngle()->SetPointNoChange(TPoint3D{0, 0, 0});
    }
    AControl->SetSavedRotationAngle(TPoint3D{0, 0, 0});
    AControl->RecalcAbsolute();
    if (ADoRepaint)
        AControl->Repaint();
}

TControl3D* TControl3DHelper::ObjectAtPointCheck(TControl3D* AControl, const TPointF& P, TVector3D& ARayPos,
                                                 TVector3D& ARayDir, TPoint3D& AIntersect) {
    TControl3D* result = nullptr;
    // A hit does not end the loop. Accepting one lowers GlobalDistance, so a later child that
    // answers through this check must be nearer, and the last hit is the one to keep.
    for (int i = AControl->ChildrenCount() - 1; i >= 0; --i)
        if (auto* child = dynamic_cast<TControl3D*>(AControl->Children(i)); child && child->Visible())
            if (TControl3D* hit = child->ObjectAtPoint(P))
                result = hit;
    // A hit among the children is returned without testing this control itself.
    if (result)
        return result;
    if (!AControl->Context() || !AControl->Visible() ||
        AControl->Projection() != TControl3D::GlobalProjection || !AControl->HitTest())
        return nullptr;
    TVector3D worldPos, worldDir;
    if (!AControl->ScreenRay(P, worldPos, worldDir))
        return nullptr;
    const TMatrix3D& inverse = AControl->InvAbsoluteMatrix();
    // The fourth component is 1 for the position and 0 for the direction, so the inverse matrix's
    // translation moves the ray's start but leaves its direction alone.
    ARayPos = TVector3D::Create(worldPos.X, worldPos.Y, worldPos.Z, 1.0f) * inverse;
    ARayDir = TVector3D::Create(worldDir.X, worldDir.Y, worldDir.Z, 0.0f) * inverse;
    TVector3D hit;
    if (!AControl->RayCastIntersect(ARayPos, ARayDir, hit))
        return nullptr;
    AIntersect = TPoint3D{hit.X, hit.Y, hit.Z};
    // The hit is taken back to world space because local lengths depend on each control's scale
    // and could not be compared between controls.
    const TPoint3D worldHit = AControl->LocalToAbsolute3D(AIntersect);
    std::optional<float> distance;
    // Screen projection measures from the start of the ray, the other from the camera. Without a
    // viewport or camera there is no distance, and the control is not hit.
    if (TControl3D::GlobalProjection == TProjection::Screen)
        distance = worldHit.Distance({worldPos.X, worldPos.Y, worldPos.Z});
    else if (IViewport3D* viewport = AControl->Viewport(); viewport && viewport->GetCurrentCamera())
        distance = worldHit.Distance(viewport->GetCurrentCamera()->AbsolutePosition());
    // At equal distance the earlier hit stays. The ray and intersection outputs are already
    // written by now, so they mean something only when a control is returned. GlobalDistance has
    // to be reset before each new pick, as this code only lowers it.
    if (!distance || *distance >= TControl3D::GlobalDistance)
        return nullptr;
    TControl3D::GlobalDistance = *distance;
    return AControl;
}

// TComponentHelper

TComponent* TComponentHelper::FindComponentDeepSearchByFilter(TComponent* AComponent,
                                                              const TComponentSearchFunc& ACallback) {
    if (!AComponent || !ACallback)
        return nullptr;
    // The component itself is tested before what it owns, and each branch is followed to its end
    // before the next. The walk follows ownership, not the parent tree.
    if (ACallback(AComponent))
        return AComponent;
    for (int i = 0; i < AComponent->ComponentCount(); ++i)
        if (TComponent* found = FindComponentDeepSearchByFilter(AComponent->Components(i), ACallback))
            return found;
    return nullptr;
}

TComponent* TComponentHelper::FindComponentDeepSearch(TComponent* AComponent, std::string_view AName) {
    return FindComponentDeepSearchByFilter(AComponent,
                                           [AName](TComponent* AItem) { return AItem->Name() == AName; });
}

TComponent* TComponentHelper::FindComponentDeepSearchByClass(TComponent* AComponent,
                                                             const TClassInfo* AClass) {
    if (!AClass)
        return nullptr;
    return FindComponentDeepSearchByFilter(
        AComponent, [AClass](TComponent* AItem) { return AItem->InheritsFrom(AClass); });
}

void TComponentHelper::FindAllComponentsByClass(TComponent* AComponent, const TClassInfo* AClass,
                                                std::vector<TComponent*>& AReturn) {
    if (!AComponent || !AClass)
        return;
    // Matches are appended and the list is not cleared first. The search continues below a match,
    // so nested ones are found too.
    if (AComponent->InheritsFrom(AClass))
        AReturn.push_back(AComponent);
    for (int i = 0; i < AComponent->ComponentCount(); ++i)
        FindAllComponentsByClass(AComponent->Components(i), AClass, AReturn);
}

std::string TComponentHelper::LogComponentHierarchy(const TComponent* AComponent,
                                                    const std::string& AIndent) {
    std::string result = AIndent + Format("%s (%s)", {AComponent->Name(), AComponent->ClassName()}) + "\r\n";
    // The indent doubles with each level: starting from two spaces, the levels below get four and
    // eight.
    for (int i = 0; i < AComponent->ComponentCount(); ++i)
        result += LogComponentHierarchy(AComponent->Components(i), AIndent + AIndent);
    return result;
}

namespace {

// The text of each component in turn: what stands before the first break character is skipped,
// then every call takes the text up to the next break character (or the end) and removes it.
class TVectorTextReader {
public:
    explicit TVectorTextReader(std::string_view AText) : FText(AText) { Next(); }

    std::string_view Next() {
        // For "(1,2)" the constructor drops the empty text before the parenthesis, and the calls
        // then give "1", "2" and empty text. Past the end every piece is empty, which is no number
        // and so ends a read.
        const size_t stop = FText.find_first_of(",()");
        const std::string_view piece = FText.substr(0, stop);
        FText = stop == std::string_view::npos ? std::string_view() : FText.substr(stop + 1);
        return piece;
    }

private:
    std::string_view FText;
};

// A piece that is not a number ends the read; a number a Single cannot hold (infinities and NaN
// included, which no text written here holds) raises.
bool ReadFloat(TVectorTextReader& AReader, float& AValue) {
    const std::string text = Trim(AReader.Next());
    double value = 0;
    if (!TryStrToFloat(text, value, EnUsFormatSettings())) {
        // Not a number, or one beyond even a double (the only number the conversion refuses).
        const char* first = text.data() + (text.starts_with('+') ? 1 : 0);
        const auto result = std::from_chars(first, text.data() + text.size(), value);
        if (result.ec != std::errc::result_out_of_range || result.ptr != text.data() + text.size())
            return false;
        // "1e999" comes this way and is turned into infinity so that the next test raises. "1e40"
        // is a valid double and fails there in the conversion to a Single instead.
        value = HUGE_VAL;
    }
    if (!std::isfinite(value) || !TryDoubleToSingle(value, AValue))
        throw EPropertyError("Invalid property value " + text + ": expected a number in the Single range");
    return true;
}

// Reads the floats in order; the first that fails ends the read.
template <size_t N> void ReadFloats(std::string_view AText, const std::array<float*, N>& ATargets) {
    TVectorTextReader reader(AText);
    // Targets read before a bad piece keep their new values, and the rest keep their old ones:
    // "(1,x,3)" changes only the first of three.
    for (float* target : ATargets)
        if (!ReadFloat(reader, *target))
            return;
}

bool ReadRounded(TVectorTextReader& AReader, int32_t& AValue) {
    double value = 0;
    if (!TryStrToFloat(AReader.Next(), value, EnUsFormatSettings()))
        return false;
    // The range is tested before the cast, as casting a double outside the integer's range is
    // undefined. Unlike ReadFloat, a number out of range ends the read without raising.
    if (!std::isfinite(value) || value < INT32_MIN || value > INT32_MAX)
        return false;
    AValue = static_cast<int32_t>(Round(value));
    return true;
}

} // namespace

std::string TComponentHelper::PointText(const TPoint& AValue) {
    return "(" + std::to_string(AValue.X) + "," + std::to_string(AValue.Y) + ")";
}

std::string TComponentHelper::FloatsText(std::initializer_list<float> AValues) {
    std::string text = "(";
    for (const float value : AValues) {
        // Longer than the opening parenthesis means that a value is already there, so the comma
        // goes between values only.
        if (text.size() > 1)
            text += ',';
        // The fixed format settings keep the decimal sign apart from the separating comma,
        // whatever the locale. A decimal comma would be read back as two values.
        text += FloatToStr(static_cast<double>(value), EnUsFormatSettings());
    }
    return text + ")";
}

void TComponentHelper::ParsePoint(std::string_view AText, TPoint& AValue) {
    TVectorTextReader reader(AText);
    for (int32_t* target : {&AValue.X, &AValue.Y}) {
        // Parsed into a local first, so a failed conversion cannot touch the caller's point.
        int32_t value = 0;
        if (!TryStrToInt(reader.Next(), value))
            return;
        *target = value;
    }
}

void TComponentHelper::ParsePointF(std::string_view AText, TPointF& AValue) {
    ReadFloats<2>(AText, {&AValue.X, &AValue.Y});
}

void TComponentHelper::ParsePoint3D(std::string_view AText, TPoint3D& AValue) {
    ReadFloats<3>(AText, {&AValue.X, &AValue.Y, &AValue.Z});
}

void TComponentHelper::ParseSize3D(std::string_view AText, TSize3D& AValue) {
    TVectorTextReader reader(AText);
    // The sizes are integers but are written through FloatsText, so they are read as floating
    // numbers and rounded.
    for (int32_t* target : {&AValue.Width, &AValue.Height, &AValue.Depth})
        if (!ReadRounded(reader, *target))
            return;
}

void TComponentHelper::ParseVector3D(std::string_view AText, TVector3D& AValue) {
    ReadFloats<4>(AText, {&AValue.X, &AValue.Y, &AValue.Z, &AValue.W});
}

void TComponentHelper::ParseQuaternion(std::string_view AText, TQuaternion3D& AValue) {
    // The real part comes last, in the same order as WriteQuaternionField writes it.
    ReadFloats<4>(AText, {&AValue.ImagPart.X, &AValue.ImagPart.Y, &AValue.ImagPart.Z, &AValue.RealPart});
}

void TComponentHelper::ParseAlphaColorF(std::string_view AText, TAlphaColorF& AValue) {
    ReadFloats<4>(AText, {&AValue.R, &AValue.G, &AValue.B, &AValue.A});
}

void TComponentHelper::ParsePlaneF(std::string_view AText, TPlaneF& AValue) {
    ReadFloats<4>(AText, {&AValue.NX, &AValue.NY, &AValue.NZ, &AValue.D});
}

void TComponentHelper::ReadPointField(TReader& AReader, TPoint& AValue) {
    // Each reader here must take its values in the order its writer puts them, or saved values
    // would land in the wrong members. Text that breaks off early leaves the remaining members as
    // they were.
    ParsePoint(AReader.ReadString(), AValue);
}
void TComponentHelper::WritePointField(TWriter& AWriter, const TPoint& AValue) {
    AWriter.WriteString(PointText(AValue));
}
void TComponentHelper::ReadPointFField(TReader& AReader, TPointF& AValue) {
    ParsePointF(AReader.ReadString(), AValue);
}
void TComponentHelper::WritePointFField(TWriter& AWriter, const TPointF& AValue) {
    AWriter.WriteString(FloatsText({AValue.X, AValue.Y}));
}
void TComponentHelper::ReadPoint3DField(TReader& AReader, TPoint3D& AValue) {
    ParsePoint3D(AReader.ReadString(), AValue);
}
void TComponentHelper::WritePoint3DField(TWriter& AWriter, const TPoint3D& AValue) {
    AWriter.WriteString(FloatsText({AValue.X, AValue.Y, AValue.Z}));
}
void TComponentHelper::ReadSize3DField(TReader& AReader, TSize3D& AValue) {
    ParseSize3D(AReader.ReadString(), AValue);
}
void TComponentHelper::WriteSize3DField(TWriter& AWriter, const TSize3D& AValue) {
    AWriter.WriteString(FloatsText({static_cast<float>(AValue.Width), static_cast<float>(AValue.Height),
                                    static_cast<float>(AValue.Depth)}));
}
void TComponentHelper::ReadVector3DField(TReader& AReader, TVector3D& AValue) {
    ParseVector3D(AReader.ReadString(), AValue);
}
void TComponentHelper::WriteVector3DField(TWriter& AWriter, const TVector3D& AValue) {
    AWriter.WriteString(FloatsText({AValue.X, AValue.Y, AValue.Z, AValue.W}));
}
void TComponentHelper::ReadQuaternionField(TReader& AReader, TQuaternion3D& AValue) {
    ParseQuaternion(AReader.ReadString(), AValue);
}
void TComponentHelper::WriteQuaternionField(TWriter& AWriter, const TQuaternion3D& AValue) {
    AWriter.WriteString(
        FloatsText({AValue.ImagPart.X, AValue.ImagPart.Y, AValue.ImagPart.Z, AValue.RealPart}));
}
void TComponentHelper::ReadAlphaColorFField(TReader& AReader, TAlphaColorF& AValue) {
    ParseAlphaColorF(AReader.ReadString(), AValue);
}
void TComponentHelper::WriteAlphaColorFField(TWriter& AWriter, const TAlphaColorF& AValue) {
    AWriter.WriteString(FloatsText({AValue.R, AValue.G, AValue.B, AValue.A}));
}
void TComponentHelper::ReadPlaneFField(TReader& AReader, TPlaneF& AValue) {
    ParsePlaneF(AReader.ReadString(), AValue);
}
void TComponentHelper::WritePlaneFField(TWriter& AWriter, const TPlaneF& AValue) {
    AWriter.WriteString(FloatsText({AValue.NX, AValue.NY, AValue.NZ, AValue.D}));
}

namespace {
// Counts the open calls of InitializeSceneControls.
int GSceneControlsUsers = 0;
}

void InitializeSceneControls() {
    // Only the first call registers; later ones just raise the count.
    if (GSceneControlsUsers++ > 0)
        return;
    RegisterFmxClasses(
        {TVantrelControl::StaticClass(), TVantrelTransform::StaticClass(), TVantrelGroup::StaticClass(),
         TVantrelSegment::StaticClass(), TVantrelMesh::StaticClass(), TVantrelJoint::StaticClass(),
         TVantrelArmature::StaticClass(), TVantrelModel::StaticClass(), TVantrelTerrain::StaticClass()});
    InitializeAnimationClasses();
}

void FinalizeSceneControls() {
    // A call without a matching initialization leaves the count at 0 instead of making it
    // negative. After two initializations the first call goes from 2 to 1 and returns, and the
    // second reaches 0 and unregisters.
    if (GSceneControlsUsers == 0 || --GSceneControlsUsers > 0)
        return;
    // Undoes the registration in reverse: the animation classes go first, then the scene classes
    // from last to first.
    FinalizeAnimationClasses();
    for (const TClassInfo* info :
         {TVantrelTerrain::StaticClass(), TVantrelModel::StaticClass(), TVantrelArmature::StaticClass(),
          TVantrelJoint::StaticClass(), TVantrelMesh::StaticClass(), TVantrelSegment::StaticClass(),
          TVantrelGroup::StaticClass(), TVantrelTransform::StaticClass(), TVantrelControl::StaticClass()})
        UnRegisterClass(info);
}

} // namespace Vantrel
