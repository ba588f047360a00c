#include "lib/rendering/Vantrel.DrawList.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <typeinfo>
#include <utility>
#include <vector>

#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "platform/scene3d/Platform.MeshData.h"

namespace Vantrel {

using namespace Platform;

namespace {

bool Designing(TComponentState AState) {
    return AState.Contains(csDesigning);
}

// A hidden control still counts at design time, unless it is locked there.
bool CountsAsShown(TControl3D* AControl, TComponentState AState) {
    return AControl->Visible() || (Designing(AState) && !AControl->Locked());
}

void Widen(TBoundingBox& ABounds, const TBoundingBox& ABox) {
    ABounds = ABounds.IsEmpty() ? ABox : ABounds.Union(ABox);
}

// What the list asks of an object's class: a 3D control, an engine control, a sky box, drawn
// without a box test. Found by casts once per class (its dynamic type) and then looked up, not
// cast again for every object of every frame; the list keeps each entry's flags beside it.
enum TListKind : std::uint8_t {
    lkControl3D = 1,
    lkEngine = 2,
    lkSky = 4,
    lkUnbounded = 8,
    // Of the control, when the list was made.
    lkVisible = 16,
    lkLocked = 32,
    lkNoCulling = 64,
    // Only the class is known (a list of direct children, made as the tree changes): the rest is
    // read from the control when asked.
    lkClassOnly = 128,
    lkClass = lkControl3D | lkEngine | lkSky | lkUnbounded,
};

std::uint8_t ListClassOf(const TFmxObject* AObject) {
    // Frames are drawn on the main thread; a scene holds a handful of classes.
    thread_local std::vector<std::pair<const std::type_info*, std::uint8_t>> known;
    thread_local size_t last = 0;
    const std::type_info* type = &typeid(*AObject);
    if (last < known.size() && known[last].first == type)
        return known[last].second;
    for (size_t i = 0; i < known.size(); ++i)
        if (known[i].first == type) {
            last = i;
            return known[i].second;
        }
    auto* object = const_cast<TFmxObject*>(AObject);
    std::uint8_t kind = 0;
    if (dynamic_cast<TControl3D*>(object))
        kind |= lkControl3D;
    if (dynamic_cast<TVantrelControl*>(object))
        kind |= lkEngine;
    if (dynamic_cast<TVantrelSkyBox*>(object))
        kind |= lkSky | lkUnbounded;
    if (dynamic_cast<TLight*>(object) || dynamic_cast<TDummy*>(object) || dynamic_cast<TCamera*>(object))
        kind |= lkUnbounded;
    known.emplace_back(type, kind);
    last = known.size() - 1;
    return kind;
}

TBoundingBox CullingBoxOf(TControl3D* AControl, std::uint8_t AKind) {
    if (AKind & lkEngine)
        return static_cast<TVantrelControl*>(AControl)->GetAbsoluteBoundingBox();
    const TPoint3D half{AControl->Width() * 0.5f, AControl->Height() * 0.5f, AControl->Depth() * 0.5f};
    return TBoundingBoxHelper::Transform(TBoundingBox::Create(-half, half), AControl->AbsoluteMatrix());
}

// What the draw decision reads of a control, taken in one visit: its class flags, whether it is
// visible, locked and (an engine control) culled at all, and its culling box (none for the
// unbounded kinds).
TListedControl ListedOf(TControl3D* AControl, std::uint8_t AKind) {
    TListedControl entry;
    entry.Kind = AKind;
    if (AControl->Visible())
        entry.Kind |= lkVisible;
    if (AControl->Locked())
        entry.Kind |= lkLocked;
    if (!(AKind & lkUnbounded)) {
        if ((AKind & lkEngine) && !static_cast<TVantrelControl*>(AControl)->FrustumCullingCheck())
            entry.Kind |= lkNoCulling;
        entry.Box = CullingBoxOf(AControl, AKind);
    }
    return entry;
}

bool DrawnOf(const TListedControl& AEntry, const TVantrelFrustum& AFrustum, TComponentState AState,
             TBoundingBox& ASceneBounds, bool AFrustumCulling, bool ACheckVisibility) {
    assert(!(AEntry.Kind & lkClassOnly));
    // A hidden control still counts at design time, unless it is locked there.
    if (ACheckVisibility && !(AEntry.Kind & lkVisible) && !(Designing(AState) && !(AEntry.Kind & lkLocked)))
        return false;
    if (AEntry.Kind & lkUnbounded)
        return true;
    bool drawn;
    if (AEntry.Kind & lkEngine)
        drawn = Designing(AState) || !AFrustumCulling || (AEntry.Kind & lkNoCulling) ||
                AFrustum.BoxMayBeVisible(AEntry.Box);
    else
        drawn = AFrustum.BoxMayBeVisible(AEntry.Box);
    if (drawn)
        Widen(ASceneBounds, AEntry.Box);
    return drawn;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Whether a control is drawn

bool TVantrelRenderingHelper::IsUnbounded(TControl3D* AControl) {
    return (ListClassOf(AControl) & lkUnbounded) != 0;
}

TBoundingBox TVantrelRenderingHelper::CullingBox(TControl3D* AControl) {
    return CullingBoxOf(AControl, ListClassOf(AControl));
}

bool TVantrelRenderingHelper::Renderable(TControl3D* AControl, const TVantrelFrustum& AFrustum,
                                         TComponentState AState, TBoundingBox& ASceneBounds,
                                         bool AFrustumCulling, bool ACheckVisibility) {
    return AControl && DrawnOf(ListedOf(AControl, ListClassOf(AControl)), AFrustum, AState, ASceneBounds,
                               AFrustumCulling, ACheckVisibility);
}

bool TVantrelRenderingHelper::SkyBoxesCanComeLast(const std::vector<TControl3D*>& AList,
                                                  TContext3D* AContext) {
    bool anySky = false;
    const auto* engine = dynamic_cast<TVantrelContext*>(AContext);
    for (TControl3D* control : AList) {
        if (ListClassOf(control) & lkSky) {
            auto* sky = static_cast<TVantrelSkyBox*>(control);
            if (!sky->Opaque())
                continue;
            // Whatever could let the sky's colour mix with what is behind it keeps the order: a
            // faded or see-through sky, or a fog colour with less than full alpha.
            if (sky->AbsoluteOpacity() < 1 || (sky->GetDiffuse() >> 24) != 0xFF)
                return false;
            if (sky->GetAllowFog() && engine && engine->Fog().Enabled && engine->Fog().Color.A < 1)
                return false;
            anySky = true;
        } else if (control->Opaque() && !control->ZWrite()) {
            // Something opaque that leaves no depth behind would be painted over.
            return false;
        }
    }
    return anySky;
}

void TVantrelRenderingHelper::UpdateSceneBounds(TControl3D* AControl, TComponentState AState,
                                                TBoundingBox& ASceneBounds) {
    if (!AControl || !CountsAsShown(AControl, AState) || IsUnbounded(AControl))
        return;
    Widen(ASceneBounds, CullingBox(AControl));
}

// ---------------------------------------------------------------------------------------
// Collection and kept entries

bool TVantrelDrawList::IsControl3D(const TFmxObject* AObject) {
    return (ListClassOf(AObject) & lkControl3D) != 0;
}

bool TVantrelDrawList::Contains(const TControl3D* AControl) const {
    return AControl && std::find(FControls.begin(), FControls.end(), AControl) != FControls.end();
}

bool TVantrelDrawList::ListedAtPlace(const TControl3D* AControl) const {
    const std::uint32_t place = AControl->ListPlace();
    return place < FControls.size() && FControls[place] == AControl;
}

void TVantrelDrawList::Renumber(std::size_t AFrom) const {
    for (std::size_t i = AFrom; i < FControls.size(); ++i)
        FControls[i]->SetListPlace(std::uint32_t(i));
}

void TVantrelDrawList::CloseHoles() const {
    if (FHoles == 0)
        return;
    ++FEntriesVersion;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < FControls.size(); ++i) {
        if (!FControls[i])
            continue;
        FControls[kept] = FControls[i];
        FListed[kept] = FListed[i];
        ++kept;
    }
    FControls.resize(kept);
    FListed.resize(kept);
    FHoles = 0;
    Renumber(0);
}

void TVantrelDrawList::ForgetEntries() {
    ++FChanges;
    ++FEntriesVersion;
    FControls.clear();
    FListed.clear();
    FHoles = 0;
    FListsDirectChildren = false;
}

void TVantrelDrawList::Collect(TFmxObject* ARoot, bool AUpdating) {
    ForgetEntries();
    FMovedBoxes.clear();
    // Taken before any box is read: a change while collecting makes the next frame collect again.
    FKeptBoxSources = TMeshBoxSources::Value();
    FKept = false;
    CollectChildren(ARoot, AUpdating);
    // A sky box went in at the front and moved the others' places.
    if (!FListed.empty() && (FListed.front().Kind & lkSky))
        Renumber(0);
    FKept = !AUpdating;
}

bool TVantrelDrawList::TakeMovedBoxes() {
    // A new frame decides its passes' draws anew.
    FDecision.Valid = false;
    if (!Kept())
        return false;
    CloseHoles();
    // Taking a box may report another control (a mesh working out its boxes again): the moved
    // controls are taken until none is left.
    while (!FMovedBoxes.empty()) {
        TControl3D* control = FMovedBoxes.back();
        FMovedBoxes.pop_back();
        const std::uint32_t place = control->ListPlace();
        // A control below a hidden one is not listed, nor is one of another viewport's list.
        if (place < FControls.size() && FControls[place] == control) {
            FListed[place] = ListedOf(control, FListed[place].Kind & lkClass);
            ++FEntriesVersion;
        }
        control->SetListPlace(place);
        if (!FKept)
            return false;
    }
    return true;
}

bool TVantrelDrawList::Kept() const {
    return FKept && FKeptBoxSources == TMeshBoxSources::Value();
}

void TVantrelDrawList::TreeChanged() {
    FKept = false;
    FMovedBoxes.clear();
}

void TVantrelDrawList::BoxChanged(TControl3D* AControl) {
    // While the list is not kept the next frame collects it anyway, and reads every box.
    if (FKept)
        FMovedBoxes.push_back(AControl);
}

void TVantrelDrawList::AddListed(TControl3D* AControl, std::uint8_t AKind, bool AClassOnly) {
    FDecision.Valid = false;
    ++FEntriesVersion;
    const TListedControl entry =
        AClassOnly ? TListedControl{{}, std::uint8_t(AKind | lkClassOnly)} : ListedOf(AControl, AKind);
    if (AKind & lkSky) {
        CloseHoles();
        FControls.insert(FControls.begin(), AControl);
        FListed.insert(FListed.begin(), entry);
        // While collecting, the places are written once at the end.
        if (AClassOnly)
            Renumber(0);
        return;
    }
    FControls.push_back(AControl);
    FListed.push_back(entry);
    // The entry holds the control's box as it is now: its next change is reported again. An
    // entry of class alone reads the box when asked, and has its place only to be found again.
    AControl->SetListPlace(std::uint32_t(FControls.size() - 1));
}

void TVantrelDrawList::CollectChildren(TFmxObject* AObject, bool AUpdating) {
    const int count = AObject->ChildrenCount();
    if (count == 0 || AUpdating)
        return;
    // The controls lie far apart in memory: what the list reads of a 3D control's children is
    // asked for a few children ahead (by their place among the 3D children, which is their place
    // among all children when all are 3D controls, as they mostly are; a wrong guess only loads
    // something needlessly).
    constexpr size_t ahead = 4;
    const std::vector<TControl3D*>* controls =
        (ListClassOf(AObject) & lkControl3D) ? &static_cast<TControl3D*>(AObject)->ChildControls() : nullptr;
    if (controls)
        for (size_t i = 0; i < ahead && i < controls->size(); ++i)
            (*controls)[i]->PrefetchListState();
    for (int i = 0; i < count; ++i) {
        if (controls && size_t(i) + ahead < controls->size())
            (*controls)[size_t(i) + ahead]->PrefetchListState();
        TFmxObject* object = AObject->Children(i);
        const std::uint8_t kind = ListClassOf(object);
        if (!(kind & lkControl3D))
            continue;
        auto* child = static_cast<TControl3D*>(object);
        AddListed(child, kind, false);
        // The list draws every control itself: the control's own list would draw its children
        // a second time. A leaf's own list is empty: there is nothing to clear (nor to walk).
        if (child->ChildrenCount() == 0)
            continue;
        TControl3DHelper::ClearRenderingList(child);
        if (child->Visible())
            CollectChildren(child, AUpdating);
    }
}

void TVantrelDrawList::Clear() {
    ForgetEntries();
    TreeChanged();
}

bool TVantrelDrawList::ChildAdded(TFmxObject* AObject, bool AUpdating) {
    FKept = false;
    // Listing every child again for each one added would cost the square of their number.
    if (const std::uint8_t kind = ListClassOf(AObject); kind & lkControl3D) {
        if (FListsDirectChildren && !AUpdating) {
            AddListed(static_cast<TControl3D*>(AObject), kind, true);
        } else {
            FListsDirectChildren = false;
            return false;
        }
    }
    return true;
}

void TVantrelDrawList::ChildInserted(TFmxObject* AObject, bool AAtEnd) {
    FKept = false;
    // A 3D child placed among the others is not where the list of direct children would take it
    // (ChildAdded appends): the next change lists them all again.
    if (!AAtEnd && (ListClassOf(AObject) & lkControl3D))
        FListsDirectChildren = false;
}

void TVantrelDrawList::ListDirectChildren(TFmxObject* ARoot, bool AUpdating) {
    TreeChanged();
    if (ARoot->ChildrenCount() == 0 || AUpdating) {
        FListsDirectChildren = false;
        return;
    }
    ++FChanges;
    FControls.clear();
    FListed.clear();
    FHoles = 0;
    for (int i = 0; i < ARoot->ChildrenCount(); ++i) {
        TFmxObject* object = ARoot->Children(i);
        if (const std::uint8_t kind = ListClassOf(object); kind & lkControl3D)
            AddListed(static_cast<TControl3D*>(object), kind, true);
    }
    FListsDirectChildren = true;
}

bool TVantrelDrawList::Drawn(std::size_t AIndex, const TVantrelFrustum& AFrustum, TComponentState AState,
                             bool AFrustumCulling, TBoundingBox& ASceneBounds) const {
    CloseHoles();
    return DrawnOf(Listed(AIndex), AFrustum, AState, ASceneBounds, AFrustumCulling, true);
}

bool TVantrelDrawList::DrawnBounds(TBoundingBox& ABox) const {
    CloseHoles();
    bool any = false;
    for (std::size_t i = 0; i < FControls.size(); ++i) {
        const TListedControl entry = Listed(i);
        if (!(entry.Kind & lkVisible) || (entry.Kind & lkUnbounded) || entry.Box.IsEmpty())
            continue;
        ABox = any ? ABox.Union(entry.Box) : entry.Box;
        any = true;
    }
    return any;
}

TListedControl TVantrelDrawList::Listed(std::size_t AIndex) const {
    const TListedControl& entry = FListed[AIndex];
    if (entry.Kind & lkClassOnly)
        return ListedOf(FControls[AIndex], entry.Kind & lkClass);
    return entry;
}

void TVantrelDrawList::ControlLeftTree(TControl3D* AControl) {
    // A listed control's parent is listed too (or is the root): nothing of a subtree whose root is
    // not listed can be.
    if (!ListedAtPlace(AControl))
        return;
    ++FChanges;
    ++FEntriesVersion;
    TreeChanged();
    // The subtree is still linked below AControl, whose own parent link is already cut; what the
    // list holds of it is found by the places, at the cost of the subtree, not of the list.
    std::vector<TControl3D*> pending{AControl};
    while (!pending.empty()) {
        TControl3D* control = pending.back();
        pending.pop_back();
        if (ListedAtPlace(control)) {
            FControls[control->ListPlace()] = nullptr;
            ++FHoles;
        }
        const std::vector<TControl3D*>& children = control->ChildControls();
        pending.insert(pending.end(), children.begin(), children.end());
    }
    while (!FControls.empty() && !FControls.back()) {
        FControls.pop_back();
        FListed.pop_back();
        --FHoles;
    }
    if (FHoles > FControls.size() - FHoles)
        CloseHoles();
}

// ---------------------------------------------------------------------------------------
// Culling and drawing order

namespace {

bool Meet(const TBoundingBox& A, const TBoundingBox& B) {
    return A.Left <= B.Right && B.Left <= A.Right && A.Top <= B.Bottom && B.Top <= A.Bottom &&
           A.Near <= B.Far && B.Near <= A.Far;
}

bool Finite(const TBoundingBox& A) {
    return std::isfinite(A.Left) && std::isfinite(A.Top) && std::isfinite(A.Near) && std::isfinite(A.Right) &&
           std::isfinite(A.Bottom) && std::isfinite(A.Far);
}

float Low(const TBoundingBox& A, int AAxis) {
    return AAxis == 0 ? A.Left : AAxis == 1 ? A.Top : A.Near;
}

float High(const TBoundingBox& A, int AAxis) {
    return AAxis == 0 ? A.Right : AAxis == 1 ? A.Bottom : A.Far;
}

} // namespace

void TBoxMeetings::Find(const std::vector<TBoundingBox>& ABoxes,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& APairs) {
    APairs.clear();
    const std::size_t count = ABoxes.size();
    if (count < 2)
        return;
    // A box covering more cells than this is compared with every box instead.
    constexpr std::int64_t LARGE_CELLS = 64;
    FIsLarge.assign(count, 0);
    FLarge.clear();
    // The space the finite boxes take and the median box's size along each axis.
    double low[3] = {0, 0, 0}, high[3] = {0, 0, 0}, cell[3] = {1, 1, 1};
    std::int64_t dims[3] = {1, 1, 1};
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!Finite(ABoxes[i])) {
            FIsLarge[i] = 1;
            continue;
        }
        for (int a = 0; a < 3; ++a) {
            low[a] = any ? std::min(low[a], double(Low(ABoxes[i], a))) : double(Low(ABoxes[i], a));
            high[a] = any ? std::max(high[a], double(High(ABoxes[i], a))) : double(High(ABoxes[i], a));
        }
        any = true;
    }
    if (any)
        for (int a = 0; a < 3; ++a) {
            FExtents.clear();
            for (std::size_t i = 0; i < count; ++i)
                if (!FIsLarge[i])
                    FExtents.push_back(High(ABoxes[i], a) - Low(ABoxes[i], a));
            auto middle = FExtents.begin() + std::ptrdiff_t(FExtents.size() / 2);
            std::nth_element(FExtents.begin(), middle, FExtents.end());
            const double span = high[a] - low[a];
            cell[a] = 2.0 * double(*middle);
            // Flat or point boxes along an axis: cells of a 1024th of the span (or one cell).
            if (!(cell[a] > 0) || !std::isfinite(cell[a]))
                cell[a] = span > 0 ? span / 1024 : 1;
            cell[a] = std::max(cell[a], span / 1e6);
            if (!(cell[a] > 0) || !std::isfinite(cell[a]))
                cell[a] = 1;
        }
    // At most about four cells a box: the cells grow along the axis that has the most of them.
    const std::int64_t most = std::max<std::int64_t>(64, 4 * std::int64_t(count));
    for (;;) {
        for (int a = 0; a < 3; ++a)
            dims[a] = std::int64_t(std::floor((high[a] - low[a]) / cell[a])) + 1;
        if (dims[0] * dims[1] * dims[2] <= most)
            break;
        const int widest = dims[0] >= dims[1] && dims[0] >= dims[2] ? 0 : dims[1] >= dims[2] ? 1 : 2;
        cell[widest] *= 2;
    }
    const auto cellOf = [&](float AValue, int AAxis) {
        const double at = std::floor((double(AValue) - low[AAxis]) / cell[AAxis]);
        return std::int32_t(std::clamp<double>(at, 0, double(dims[AAxis] - 1)));
    };
    const auto indexOf = [&](std::int64_t AX, std::int64_t AY, std::int64_t AZ) {
        return std::size_t((AZ * dims[1] + AY) * dims[0] + AX);
    };
    // Each box's cells, counted into the cells' places.
    const std::size_t cells = std::size_t(dims[0] * dims[1] * dims[2]);
    FCells.resize(count);
    FCellStart.assign(cells + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        if (FIsLarge[i])
            continue;
        TCells& range = FCells[i];
        std::int64_t covered = 1;
        for (int a = 0; a < 3; ++a) {
            range.From[a] = cellOf(Low(ABoxes[i], a), a);
            range.To[a] = cellOf(High(ABoxes[i], a), a);
            covered *= range.To[a] - range.From[a] + 1;
        }
        if (covered > LARGE_CELLS) {
            FIsLarge[i] = 1;
            continue;
        }
        for (std::int32_t z = range.From[2]; z <= range.To[2]; ++z)
            for (std::int32_t y = range.From[1]; y <= range.To[1]; ++y)
                for (std::int32_t x = range.From[0]; x <= range.To[0]; ++x)
                    ++FCellStart[indexOf(x, y, z) + 1];
    }
    for (std::size_t c = 0; c < cells; ++c)
        FCellStart[c + 1] += FCellStart[c];
    FCellBoxes.resize(FCellStart[cells]);
    {
        // The fill moves each cell's start to its end; the starts are taken back after.
        for (std::size_t i = 0; i < count; ++i) {
            if (FIsLarge[i])
                continue;
            const TCells& range = FCells[i];
            for (std::int32_t z = range.From[2]; z <= range.To[2]; ++z)
                for (std::int32_t y = range.From[1]; y <= range.To[1]; ++y)
                    for (std::int32_t x = range.From[0]; x <= range.To[0]; ++x)
                        FCellBoxes[FCellStart[indexOf(x, y, z)]++] = std::uint32_t(i);
        }
        for (std::size_t c = cells; c > 0; --c)
            FCellStart[c] = FCellStart[c - 1];
        FCellStart[0] = 0;
    }
    // Two boxes of a cell that meet are reported by the cell holding their common part's lowest
    // corner, which lies in both boxes: once, whichever cells they share.
    for (std::size_t z = 0; z < std::size_t(dims[2]); ++z)
        for (std::size_t y = 0; y < std::size_t(dims[1]); ++y)
            for (std::size_t x = 0; x < std::size_t(dims[0]); ++x) {
                const std::size_t c = indexOf(std::int64_t(x), std::int64_t(y), std::int64_t(z));
                const std::uint32_t from = FCellStart[c], to = FCellStart[c + 1];
                for (std::uint32_t k = from; k + 1 < to; ++k)
                    for (std::uint32_t l = k + 1; l < to; ++l) {
                        const std::uint32_t i = FCellBoxes[k], j = FCellBoxes[l];
                        const TBoundingBox& A = ABoxes[i];
                        const TBoundingBox& B = ABoxes[j];
                        if (!Meet(A, B))
                            continue;
                        if (std::size_t(cellOf(std::max(A.Left, B.Left), 0)) != x ||
                            std::size_t(cellOf(std::max(A.Top, B.Top), 1)) != y ||
                            std::size_t(cellOf(std::max(A.Near, B.Near), 2)) != z)
                            continue;
                        APairs.emplace_back(std::max(i, j), std::min(i, j));
                    }
            }
    for (std::size_t i = 0; i < count; ++i)
        if (FIsLarge[i])
            FLarge.push_back(std::uint32_t(i));
    // A large box against every box, and against each other large box once.
    for (std::size_t p = 0; p < FLarge.size(); ++p) {
        const std::uint32_t i = FLarge[p];
        for (std::uint32_t j = 0; j < count; ++j) {
            if (j == i || (FIsLarge[j] && j < i))
                continue;
            if (Meet(ABoxes[i], ABoxes[j]))
                APairs.emplace_back(std::max(i, j), std::min(i, j));
        }
    }
}

void TVantrelDrawList::FindOverlaps() {
    if (FOverlapsVersion == FEntriesVersion)
        return;
    FOverlapsVersion = FEntriesVersion;
    const std::size_t count = FControls.size();
    FSweptBoxes.clear();
    FSweptEntries.clear();
    for (std::size_t i = 0; i < count; ++i)
        if (FControls[i] && !(FListed[i].Kind & (lkClassOnly | lkUnbounded))) {
            FSweptBoxes.push_back(FListed[i].Box.Normalize());
            FSweptEntries.push_back(std::uint32_t(i));
        }
    FMeetings.Find(FSweptBoxes, FPairs);
    // Box indices to entries: both kept in list order, so the later box is the later entry.
    for (auto& [later, earlier] : FPairs) {
        later = FSweptEntries[later];
        earlier = FSweptEntries[earlier];
    }
    FOverlapStart.assign(count + 1, 0);
    for (const auto& [later, earlier] : FPairs)
        ++FOverlapStart[later + 1];
    for (std::size_t i = 0; i < count; ++i)
        FOverlapStart[i + 1] += FOverlapStart[i];
    FEarlierOverlaps.resize(FPairs.size());
    FActive.assign(FOverlapStart.begin(), FOverlapStart.end() - 1);
    for (const auto& [later, earlier] : FPairs)
        FEarlierOverlaps[FActive[later]++] = earlier;
    FActive.clear();
}

void TVantrelDrawList::OrderRun(std::vector<TStateOrdered>& AOrder, std::size_t ABegin, std::size_t AEnd) {
    if (AEnd - ABegin < 2)
        return;
    bool oneKey = true;
    for (std::size_t i = ABegin + 1; i < AEnd && oneKey; ++i)
        oneKey = AOrder[i].Key == AOrder[ABegin].Key;
    if (oneKey)
        return;
    FindOverlaps();
    if (FGroupOf.size() < FControls.size())
        FGroupOf.resize(FControls.size(), -1);
    FGroups.clear();
    FLatestGroup.clear();
    FRunNext.assign(AEnd - ABegin, -1);
    const void* lastKey = nullptr;
    std::uint32_t lastGroup = 0;
    for (std::size_t j = 0; j < AEnd - ABegin; ++j) {
        const TStateOrdered& draw = AOrder[ABegin + j];
        bool joins = false;
        std::uint32_t group = 0;
        if (draw.Key == lastKey) {
            joins = true;
            group = lastGroup;
        } else if (const auto found = FLatestGroup.find(draw.Key); found != FLatestGroup.end()) {
            joins = true;
            group = found->second;
        }
        // Joining its group moves the draw before every draw of the later groups: not past one
        // whose box meets its own.
        if (joins && group + 1 < FGroups.size())
            for (std::uint32_t k = FOverlapStart[draw.Entry]; k < FOverlapStart[draw.Entry + 1] && joins; ++k)
                joins = FGroupOf[FEarlierOverlaps[k]] <= std::int32_t(group);
        if (joins) {
            FRunNext[FGroups[group].Last] = std::int32_t(j);
            FGroups[group].Last = std::uint32_t(j);
        } else {
            group = std::uint32_t(FGroups.size());
            FGroups.push_back({std::uint32_t(j), std::uint32_t(j)});
            FLatestGroup[draw.Key] = group;
        }
        lastKey = draw.Key;
        lastGroup = group;
        FGroupOf[draw.Entry] = std::int32_t(group);
    }
    FRunOrder.clear();
    for (const TRunGroup& group : FGroups)
        for (std::int32_t j = std::int32_t(group.First); j >= 0; j = FRunNext[std::size_t(j)])
            FRunOrder.push_back(AOrder[ABegin + std::size_t(j)]);
    for (std::size_t j = 0; j < FRunOrder.size(); ++j) {
        AOrder[ABegin + j] = FRunOrder[j];
        FGroupOf[FRunOrder[j].Entry] = -1;
    }
}

const std::vector<TVantrelDrawList::TDecidedDraw>&
TVantrelDrawList::DecideDraws(const TVantrelFrustum& AFrustum, TComponentState AState, bool AFrustumCulling,
                              bool ACullsNothing, bool ACastersOnly) {
    CloseHoles();
    TPassDecision& decision = FDecision;
    if (decision.Valid && decision.Changes == FChanges && decision.Entries == FEntriesVersion &&
        decision.CullsNothing == ACullsNothing && decision.CastersOnly == ACastersOnly &&
        decision.Culling == AFrustumCulling && decision.Designing == Designing(AState) &&
        std::memcmp(&decision.Planes, &AFrustum.FPlanes, sizeof(decision.Planes)) == 0)
        return decision.Draws;
    decision.Draws.clear();
    TBoundingBox scratch;
    // One walk over the compact entries; a control is read only when its entry is kept by class
    // alone. A pass whose view holds all that is drawn (a light's) draws every visible control but
    // the sky boxes, which stand around everything and cast no shadow.
    for (std::size_t i = 0; i < FControls.size(); ++i) {
        const TListedControl entry = Listed(i);
        const bool drawn = ACullsNothing
                               ? (entry.Kind & lkVisible) && !(entry.Kind & lkSky)
                               : !(ACastersOnly && (entry.Kind & lkSky)) &&
                                     DrawnOf(entry, AFrustum, AState, scratch, AFrustumCulling, true);
        if (drawn)
            decision.Draws.push_back({FControls[i], entry.Kind, std::uint32_t(i)});
    }
    decision.Valid = true;
    decision.Changes = FChanges;
    decision.Entries = FEntriesVersion;
    decision.CullsNothing = ACullsNothing;
    decision.CastersOnly = ACastersOnly;
    decision.Culling = AFrustumCulling;
    decision.Designing = Designing(AState);
    decision.Planes = AFrustum.FPlanes;
    return decision.Draws;
}

void TVantrelDrawList::Draw(const TWalk& AWalk) {
    CloseHoles();
    if (FControls.empty())
        return;
    TContext3D* context = AWalk.Context;
    TVantrelRenderPassController* controller = AWalk.Controller;
    const bool* opaque = AWalk.Opaque;
    const bool passCullsNothing = controller && !controller->CullsByFrustum();
    // A light's pass draws what may cast a shadow: never the sky boxes, which stand around all.
    const bool castersOnly = controller && controller->CastingLight();
    // The pass's draws, decided once for its opaque and translucent stages; a copy, as a draw may
    // walk a list of this viewport again (a pass drawn from a handler) and decide anew.
    const std::vector<TDecidedDraw> draws =
        DecideDraws(*AWalk.Frustum, AWalk.State, AWalk.FrustumCulling, passCullsNothing, castersOnly);
    // A draw may free controls further on or take them out: after a change to the list, each
    // control still to come is looked for in it first, and none is asked for ahead.
    const std::uint64_t changes = FChanges;
    const auto listed = [&](TControl3D* AControl) { return FChanges == changes || Contains(AControl); };
    auto draw = [&](TControl3D* AControl) {
        if (controller && controller->IsControlIgnored(AControl))
            return;
        if (opaque && AControl->Opaque() != *opaque)
            return;
        AControl->RenderInternal();
    };
    // The list holds its sky boxes first: without one there, there is none to put last, and the
    // controls need not be asked.
    const bool skiesLast = AWalk.SkyBoxesLast && opaque && *opaque && context &&
                           (FListed.front().Kind & lkSky) &&
                           TVantrelRenderingHelper::SkyBoxesCanComeLast(FControls, context);
    if (skiesLast)
        context->PushContextStates();
    std::vector<TControl3D*> skies;
    // The opaque stage draws in state order: the walk only takes down what it would draw, and the
    // draws follow, grouped by their state (see DrawInStateOrder).
    const bool inStateOrder = opaque && *opaque;
    FStateOrder.clear();
    for (std::size_t i = 0; i < draws.size(); ++i) {
        TControl3D::PrefetchAhead([&draws](std::size_t AAt) { return draws[AAt].Control; }, i, draws.size(),
                                  [&](std::size_t) { return FChanges == changes; });
        TControl3D* control = draws[i].Control;
        if (!listed(control))
            continue;
        if (skiesLast && (draws[i].Kind & lkSky))
            skies.push_back(control);
        else if (!inStateOrder)
            draw(control);
        else if (!(controller && controller->IsControlIgnored(control)) && control->Opaque())
            // An entry without a box of its own (read from the control, or none) keeps its place.
            FStateOrder.push_back({control,
                                   (FListed[draws[i].Entry].Kind & (lkClassOnly | lkUnbounded))
                                       ? nullptr
                                       : control->DrawStateKey(),
                                   draws[i].Entry});
    }
    if (inStateOrder)
        DrawInStateOrder();
    if (!skiesLast)
        return;
    // The skies see the states the stage began with, as they would have drawn first.
    context->PopContextStates();
    for (TControl3D* sky : skies)
        if (Contains(sky))
            draw(sky);
}

void TVantrelDrawList::DrawInStateOrder() {
    // A draw may walk a list of this viewport again (a pass drawn from a handler): this walk's
    // draws are its own.
    std::vector<TStateOrdered> order;
    order.swap(FStateOrder);
    // Neighbours in the list that draw with different programs, values or textures make the driver
    // switch all of them at every draw; drawn grouped by state, they switch once a group. Each run
    // of draws between two that keep their place (a null key) is grouped where no pixel can tell.
    for (std::size_t begin = 0; begin < order.size();) {
        std::size_t end = begin;
        while (end < order.size() && order[end].Key)
            ++end;
        OrderRun(order, begin, end);
        begin = end + 1;
    }
    // A draw may free or take out controls further on: after a change to the list, each control
    // still to draw is looked for in it first.
    const std::uint64_t changes = FChanges;
    for (std::size_t i = 0; i < order.size(); ++i) {
        TControl3D::PrefetchAhead([&order](std::size_t AAt) { return order[AAt].Control; }, i, order.size(),
                                  [&](std::size_t) { return FChanges == changes; });
        TControl3D* control = order[i].Control;
        if (FChanges != changes && !Contains(control))
            continue;
        control->RenderInternal();
    }
    // The storage stays for the next walk.
    order.clear();
    if (order.capacity() > FStateOrder.capacity())
        order.swap(FStateOrder);
}

} // namespace Vantrel
