// The base of the engine's 3D objects: a platform 3D control that remembers the definition it was
// built from, keeps its named children in a dictionary (filled as a model's tree is built) with
// deep searches over it, can opt out of frustum culling, and answers its own and its absolute
// bounding box. Children are not drawn recursively: the viewport draws a flat list.
//
// Beside it: TControl3DHelper (transformation writes, picking with the ray, rendering-list access
// for any 3D control) and TComponentHelper (deep component searches, a hierarchy dump and the
// text form of vector-like values that components keep in their form data).
#pragma once

#include "lib/context/Vantrel.Context.Types.h"
#include "lib/definitions/Vantrel.DefTypes.h"
#include "lib/scene/Vantrel.Utils.Duplication.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

class TVantrelControl;

using TComponentSearchFunc = std::function<bool(Platform::TComponent* AComponent)>;
// Named child controls; the dictionary does not own them.
using TVantrelControls = Platform::TDictionary<std::string, TVantrelControl*>;
// Controls found by a deep search: the value tells whether the control was found by its
// referenced name rather than its key.
using TVantrelControlMatches = Platform::TDictionary<Platform::TComponent*, bool>;

class TVantrelControl : public Platform::TControl3D, public IDuplicatable {
    PLATFORM_CLASS(TVantrelControl, Platform::TControl3D)
    PLATFORM_HEARS_LINKS_ONLY(TVantrelControl)
    // Controls is rebuilt by DoDuplicate from the copies.
    PLATFORM_FIELDS(PLATFORM_FIELD(FQualifiedName), PLATFORM_REF_FIELD(FDef),
                    PLATFORM_FIELD(FFrustumCullingCheck))
public:
    explicit TVantrelControl(Platform::TComponent* AOwner);
    ~TVantrelControl() override;

    // Keeps a name that is free globally and in the owner; otherwise tries generated names (the
    // class name without its "T", "_" and 32 hex digits) and keeps the old name when none is free.
    void SetName(const std::string& ANewName) override;
    void SetParent(Platform::TFmxObject* AValue) override;
    void Resize3D() override;
    // A translucent control draws with depth test on, depth write off and both faces.
    void Render() override;
    // The viewport draws every control from its own list.
    void RenderChildren() override {}

    const std::string& GetQualifiedName() const { return FQualifiedName; }
    // Also registers the control under AValue in its parent's Controls.
    void SetQualifiedName(const std::string& AValue);
    const TVantrelControls& Controls() const { return FControls; }
    TCustomDef* Def() const { return FDef; }
    // Where the definition link lies in the object, for a draw's prefetch (reads nothing).
    const void* DefLink() const noexcept { return &FDef; }
    void SetDef(TCustomDef* AValue) {
        // A mesh's boxes are made from its definition.
        if (FDef != AValue)
            Platform::TMeshBoxSources::Changed();
        FDef = AValue;
    }
    bool FrustumCullingCheck() const { return FFrustumCullingCheck; }

    virtual void SetFrustumCullingCheck(bool AValue) {
        if (FFrustumCullingCheck == AValue)
            return;
        FFrustumCullingCheck = AValue;
        ReportBoxChange();
    }
    // Called after every change of parent or size.
    virtual void DoUpdateParentRenderList(Platform::TFmxObject*) {}
    // Builds the control from ADef; the base cannot.
    virtual void LoadFromDefinition(TCustomDef* ADef);
    // The first key under which AControl is listed, or "".
    virtual std::string GetControlName(const TVantrelControl* AControl) const;
    // Raises "control \"%s\" already exists in %s" for a key that is present.
    virtual void AddControl(const std::string& AName, TVantrelControl* AControl);
    virtual void RemoveControl(const std::string& AName);
    // Removes every key that lists AControl.
    virtual void RemoveControl(TVantrelControl* AControl);
    // Moves AControl's key (when it has one here) to ANewOwner, which then owns and parents it.
    virtual void MoveControlTo(TVantrelControl* AControl, TVantrelControl* ANewOwner);
    // The control listed under AName here or, in listing order, below; null for "".
    virtual Platform::TComponent* FindControlByDeepSearch(const std::string& AName) const;
    virtual Platform::TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef);
    // Every control listed here or below under the key AName (value false) or, for meshes, with
    // that referenced name (value true).
    virtual void FindControlsByDeepSearch(const std::string& AName, TVantrelControlMatches* AResult) const;
    // The box of the control's size around its origin, in its own coordinates. A viewport keeps
    // the boxes of its controls between frames and takes them again when told (a matrix or size
    // change, a mesh's geometry): a subclass whose box changes on anything else calls
    // ReportBoxChange then.
    virtual Platform::TBoundingBox GetBoundingBox();
    // GetBoundingBox through the absolute matrix (the box around the eight moved corners).
    virtual Platform::TBoundingBox GetAbsoluteBoundingBox();

    // A copy's Controls: each key of the source's Controls with the copy of its control; a control
    // without a copy is logged and left out.
    void DoDuplicate(Platform::TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    // With AAsProxy a proxy object owned by AOwner that draws this control; otherwise a deep copy
    // owned by AOwner that shares the material sources of the copied tree.
    Platform::TComponent* Duplicate(Platform::TComponent* AOwner, bool AAsProxy);

    // Frees every owned component that is not of one of AClasses (or derived from one).
    void DestroyComponentsButIgnoreClass(std::initializer_list<const Platform::TClassInfo*> AClasses);

protected:
    // A listed control that goes is taken out of Controls under every key.
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

private:
    std::string FQualifiedName;
    TVantrelControls FControls;
    TCustomDef* FDef = nullptr;
    // FFrustumCullingCheck is the 3D control's: the list reads it beside its other flags.
};

// Operations on any 3D control that reach its transformation state and rendering list.
struct TControl3DHelper {
    // The angles (degrees) that RotationAngle holds for a rotation: X, then Y, then Z, the order
    // in which a 3D control and an instance build their rotation from the angles.
    static Platform::TPoint3D RotationAngleOf(const Platform::TQuaternion3D& ARotation);
    static Platform::TQuaternion3D RotationOfAngle(const Platform::TPoint3D& AAngles);
    // Local matrix := scaling(Scale) * rotation(quaternion) * translation(Position), leaving out
    // a scaling within 1e-4 of one and a translation within 1e-3 of zero.
    static void MatrixChangedByQuaternion(Platform::TControl3D* AControl);
    // AMatrix becomes the local matrix; Position, Scale and the rotation are taken from it as
    // asked (without ASetRotation the rotation reads as none, though the matrix keeps it).
    static void SetAbsoluteTransformation(Platform::TControl3D* AControl, const Platform::TMatrix3D& AMatrix,
                                          bool ASetPosition, bool ASetScale, bool ASetRotation,
                                          bool ADoRepaint);
    // The control under the screen point P, as the platform's picking finds it, with the pick
    // ray in the answering control's own coordinates and the hit.
    static Platform::TControl3D* ObjectAtPointCheck(Platform::TControl3D* AControl,
                                                    const Platform::TPointF& P, Platform::TVector3D& ARayPos,
                                                    Platform::TVector3D& ARayDir,
                                                    Platform::TPoint3D& AIntersect);
    static void ClearRenderingList(Platform::TControl3D* AControl) { AControl->ClearRenderingList(); }
    static void RefreshRenderingList(Platform::TControl3D*) {}
    static void TransformationModified(Platform::TControl3D* AControl) { AControl->MatrixChanged(AControl); }
};

// Operations on any component: deep searches over owned components, a dump of the ownership
// tree, and the text form of vector-like values.
//
// Vector text: "(" + components joined by "," + ")", floats in the 15-digit general form with a
// decimal point. Reading skips what stands before the first "(", "," or ")", then takes each
// component up to the next of them; the first text that does not convert ends the read silently,
// leaving that component and the rest as they were.
struct TComponentHelper {
    static Platform::TComponent* FindComponentDeepSearch(Platform::TComponent* AComponent,
                                                         std::string_view AName);
    static Platform::TComponent* FindComponentDeepSearchByClass(Platform::TComponent* AComponent,
                                                                const Platform::TClassInfo* AClass);
    static Platform::TComponent* FindComponentDeepSearchByFilter(Platform::TComponent* AComponent,
                                                                 const TComponentSearchFunc& ACallback);
    // Pre-order: AComponent first, then its owned components in index order.
    static void FindAllComponentsByClass(Platform::TComponent* AComponent, const Platform::TClassInfo* AClass,
                                         std::vector<Platform::TComponent*>& AReturn);
    // "<indent><name> (<class>)\r\n" per component, the indent doubled per level.
    static std::string LogComponentHierarchy(const Platform::TComponent* AComponent,
                                             const std::string& AIndent);

    static void ReadPointField(Platform::TReader& AReader, Platform::TPoint& AValue);
    static void WritePointField(Platform::TWriter& AWriter, const Platform::TPoint& AValue);
    static void ReadPointFField(Platform::TReader& AReader, Platform::TPointF& AValue);
    static void WritePointFField(Platform::TWriter& AWriter, const Platform::TPointF& AValue);
    static void ReadPoint3DField(Platform::TReader& AReader, Platform::TPoint3D& AValue);
    static void WritePoint3DField(Platform::TWriter& AWriter, const Platform::TPoint3D& AValue);
    static void ReadSize3DField(Platform::TReader& AReader, TSize3D& AValue);
    static void WriteSize3DField(Platform::TWriter& AWriter, const TSize3D& AValue);
    static void ReadVector3DField(Platform::TReader& AReader, Platform::TVector3D& AValue);
    static void WriteVector3DField(Platform::TWriter& AWriter, const Platform::TVector3D& AValue);
    static void ReadQuaternionField(Platform::TReader& AReader, Platform::TQuaternion3D& AValue);
    static void WriteQuaternionField(Platform::TWriter& AWriter, const Platform::TQuaternion3D& AValue);
    static void ReadAlphaColorFField(Platform::TReader& AReader, Platform::TAlphaColorF& AValue);
    static void WriteAlphaColorFField(Platform::TWriter& AWriter, const Platform::TAlphaColorF& AValue);
    static void ReadPlaneFField(Platform::TReader& AReader, TPlaneF& AValue);
    static void WritePlaneFField(Platform::TWriter& AWriter, const TPlaneF& AValue);

    // The text forms the helpers above read and write.
    static std::string PointText(const Platform::TPoint& AValue);
    static std::string FloatsText(std::initializer_list<float> AValues);
    static void ParsePoint(std::string_view AText, Platform::TPoint& AValue);
    static void ParsePointF(std::string_view AText, Platform::TPointF& AValue);
    static void ParsePoint3D(std::string_view AText, Platform::TPoint3D& AValue);
    static void ParseSize3D(std::string_view AText, TSize3D& AValue);
    static void ParseVector3D(std::string_view AText, Platform::TVector3D& AValue);
    static void ParseQuaternion(std::string_view AText, Platform::TQuaternion3D& AValue);
    static void ParseAlphaColorF(std::string_view AText, Platform::TAlphaColorF& AValue);
    static void ParsePlaneF(std::string_view AText, TPlaneF& AValue);
};

// Registers the scene node classes with the class registry (counted: the last call of
// FinalizeSceneControls takes them out again).
void InitializeSceneControls();
void FinalizeSceneControls();

} // namespace Vantrel
