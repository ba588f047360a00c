// The viewport's draw list: every 3D control a frame draws, in drawing order, with what deciding
// whether a pass draws an entry needs of it kept beside it. It collects the tree, keeps its entries
// from frame to frame (taking again the boxes reported moved), culls them against a pass's frustum
// and walks the drawn ones in the order a stage draws them. The viewport owns one and asks it what
// to draw; the viewport's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "lib/context/Vantrel.Context.Frustum.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.ObjectTree.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.Context3D.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

class TVantrelRenderPassController;

// Whether a control of the viewport's rendering list is drawn in a frame.
class TVantrelRenderingHelper {
public:
    // Lights, dummies, cameras and sky boxes are always drawn; engine controls are culled against
    // the frustum unless designing, culling is off or the control opts out; any other 3D control
    // is always culled. A hidden control counts only at design time and when not locked (with
    // ACheckVisibility). A drawn control widens AScene by its box.
    static bool Renderable(Platform::TControl3D* AControl, const TVantrelFrustum& AFrustum,
                           Platform::TComponentState AState, Platform::TBoundingBox& ASceneBounds,
                           bool AFrustumCulling, bool ACheckVisibility);
    // Widens ASceneBounds by the box of a visible control (at design time also a hidden one that
    // is not locked) that is not a light, dummy, camera or sky box.
    static void UpdateSceneBounds(Platform::TControl3D* AControl, Platform::TComponentState AState,
                                  Platform::TBoundingBox& ASceneBounds);
    // The box a control is culled by: an engine control's absolute box, else the box of its size
    // through its absolute matrix.
    static Platform::TBoundingBox CullingBox(Platform::TControl3D* AControl);
    // Lights, dummies, cameras and sky boxes: drawn and hit without a box test.
    static bool IsUnbounded(Platform::TControl3D* AControl);
    // The list holds an opaque sky box, and drawing its opaque sky boxes after everything else
    // opaque gives the picture drawing them first gives: every opaque sky is fully opaque and
    // unfaded (fog included) and every other opaque control writes depth.
    static bool SkyBoxesCanComeLast(const std::vector<Platform::TControl3D*>& AList,
                                    Platform::TContext3D* AContext);
};

// What the list keeps beside each entry, taken as the whole tree is collected and again when the
// control reports a change of its box: the flags of its class and of its state (visible, locked,
// opted out of culling) and its culling box, so that deciding which entries a pass draws reads this
// compact array, not the controls. A list of the direct children, made again as the tree changes,
// keeps the class alone.
struct TListedControl {
    Platform::TBoundingBox Box;
    std::uint8_t Kind = 0;
};

// Finds which boxes of a set meet (closed boxes: touching counts) through a grid over their space,
// its cells about twice the median box's size: each box is compared only with those that share a
// cell with it, and each meeting is reported once, by the cell that holds the lowest corner of
// the two boxes' common part. Boxes much larger than the cells (a ground under a scene), and
// boxes without finite corners, are compared with every box. Kept from one use to the next for
// its storage.
class TBoxMeetings {
public:
    // APairs receives (later index, earlier index) for every two boxes of ABoxes (normalised)
    // that meet, in no particular order.
    void Find(const std::vector<Platform::TBoundingBox>& ABoxes,
              std::vector<std::pair<std::uint32_t, std::uint32_t>>& APairs);

private:
    struct TCells {
        std::int32_t From[3];
        std::int32_t To[3];
    };
    std::vector<TCells> FCells;
    std::vector<std::uint32_t> FCellStart;
    std::vector<std::uint32_t> FCellBoxes;
    std::vector<std::uint32_t> FLarge;
    std::vector<std::uint8_t> FIsLarge;
    std::vector<float> FExtents;
};

class TVantrelDrawList {
public:
    // The list, in drawing order.
    const std::vector<Platform::TControl3D*>& Controls() const {
        CloseHoles();
        return FControls;
    }
    bool Empty() const { return FControls.empty(); }
    // Counts the changes to the list (a control taken out, the list made again): a walk that sees
    // it move looks each control still to draw up in the list first.
    std::uint64_t Changes() const { return FChanges; }
    bool Contains(const Platform::TControl3D* AControl) const;

    // The whole tree below ARoot: sky boxes at the front (the last found first), the others in
    // depth-first child order; a hidden control is listed without its subtree. Nothing is walked
    // while AUpdating. The list is kept from then on unless AUpdating.
    void Collect(Platform::TFmxObject* ARoot, bool AUpdating);
    // The direct 3D children of ARoot only, class flags alone (the next frame collects the whole
    // tree); none while AUpdating or without children.
    void ListDirectChildren(Platform::TFmxObject* ARoot, bool AUpdating);
    // Empties the list (nothing of it may stay listed).
    void Clear();
    // A child was added to the root: a list of the direct children takes a 3D newcomer where
    // ListDirectChildren would put it. False when the list has to be made again (the caller lists
    // the direct children anew).
    bool ChildAdded(Platform::TFmxObject* AObject, bool AUpdating);
    // A child was placed among the root's children (not appended: AAtEnd false).
    void ChildInserted(Platform::TFmxObject* AObject, bool AAtEnd);
    // Drops a control that left the tree and everything listed below it, at the cost of that
    // subtree: each leaves a hole, closed when the holes are as many as the entries or the list
    // is next read whole.
    void ControlLeftTree(Platform::TControl3D* AControl);
    static bool IsControl3D(const Platform::TFmxObject* AObject);

    // What a frame starts from: the list kept as it is, with the entries of the controls whose
    // boxes were reported moved taken again. False when it is not kept and has to be collected
    // anew (after a change to what it holds, or to what mesh boxes are made of: TMeshBoxSources).
    bool TakeMovedBoxes();
    bool Kept() const;
    // What the list holds changed: the next frame collects anew.
    void TreeChanged();
    // AControl's box may have changed.
    void BoxChanged(Platform::TControl3D* AControl);
    // The next pass decides its draws anew.
    void ForgetDecision() { FDecision.Valid = false; }

    // Whether a frame draws entry AIndex against AFrustum (as Renderable decides); a drawn entry with
    // a box widens ASceneBounds by it. Decided on what the list took of the control when it was made
    // (its visibility, lock, culling opt-out and box): a frame's passes all cull the same scene.
    bool Drawn(std::size_t AIndex, const TVantrelFrustum& AFrustum, Platform::TComponentState AState,
               bool AFrustumCulling, Platform::TBoundingBox& ASceneBounds) const;
    // The union of the visible bounded entries' boxes; false when there is none.
    bool DrawnBounds(Platform::TBoundingBox& ABox) const;

    // One stage's walk: the entries the pass's frustum lets through, drawn (RenderInternal). The
    // opaque stage (AOpaque true) draws in state order and, with ASkyBoxesLast, its sky boxes after
    // the rest when the picture allows; without AOpaque every drawn control is drawn whatever its
    // Opaque flag. AController's ignored controls are left out; without one, or when it culls by
    // its frustum, the frustum culls.
    struct TWalk {
        Platform::TContext3D* Context = nullptr;
        TVantrelRenderPassController* Controller = nullptr;
        const TVantrelFrustum* Frustum = nullptr;
        Platform::TComponentState State;
        bool FrustumCulling = true;
        bool SkyBoxesLast = true;
        const bool* Opaque = nullptr;
    };
    void Draw(const TWalk& AWalk);

private:
    // A control a pass draws, with its entry's flags and place.
    struct TDecidedDraw {
        Platform::TControl3D* Control;
        std::uint8_t Kind;
        std::uint32_t Entry;
    };
    // ACastersOnly: a light's pass, which never draws the sky boxes.
    const std::vector<TDecidedDraw>& DecideDraws(const TVantrelFrustum& AFrustum,
                                                 Platform::TComponentState AState, bool AFrustumCulling,
                                                 bool ACullsNothing, bool ACastersOnly);
    // Draws FStateOrder's controls grouped by their state keys where no pixel can tell (OrderRun).
    void DrawInStateOrder();
    // The opaque stage's order of one run of draws that may move (between two that keep their
    // place): the draws grouped by state key, the groups in the order of their first draws, each
    // in list order. A draw joins the last group of its key only when it passes no draw whose box
    // meets its own: opaque draws that write depth give the same picture in any order unless they
    // share a point, where the later one shows at equal depth. Nothing in it depends on where
    // anything lies in memory.
    struct TStateOrdered;
    void OrderRun(std::vector<TStateOrdered>& AOrder, std::size_t ABegin, std::size_t AEnd);
    // For each entry, the earlier entries whose boxes meet its box (closed boxes: touching counts),
    // found through TBoxMeetings, again only after the entries changed.
    void FindOverlaps();
    // With AClassOnly the entry keeps its class alone and is read from the control when decided.
    void AddListed(Platform::TControl3D* AControl, std::uint8_t AKind, bool AClassOnly);
    TListedControl Listed(std::size_t AIndex) const;
    // Drops every entry and marks the list changed (a collection or a clear follows).
    void ForgetEntries();
    void CollectChildren(Platform::TFmxObject* AObject, bool AUpdating);
    // Whether entry AControl->ListPlace() holds AControl (a living control).
    bool ListedAtPlace(const Platform::TControl3D* AControl) const;
    void CloseHoles() const;
    // The places from AFrom on written again (after an insertion at the front or closing holes).
    void Renumber(std::size_t AFrom) const;

    // Null where a control left (ControlLeftTree) and the hole is not closed yet; never at the end.
    mutable std::vector<Platform::TControl3D*> FControls;
    // Beside each entry of the list, what deciding whether it is drawn needs of it.
    mutable std::vector<TListedControl> FListed;
    mutable std::size_t FHoles = 0;
    // The list holds the direct children alone, as ListDirectChildren makes it (not a frame's list
    // of the whole tree).
    bool FListsDirectChildren = false;
    std::uint64_t FChanges = 0;
    // The list of the whole tree holds what a collect would find, but for the boxes of
    // FMovedBoxes; TMeshBoxSources stood at FKeptBoxSources when it was collected.
    bool FKept = false;
    std::uint64_t FKeptBoxSources = 0;
    std::vector<Platform::TControl3D*> FMovedBoxes;
    // The opaque stage's draws of one walk, each with its control's state key (DrawStateKey; null
    // for one that keeps its place) and its entry.
    struct TStateOrdered {
        Platform::TControl3D* Control;
        const void* Key;
        std::uint32_t Entry;
    };
    std::vector<TStateOrdered> FStateOrder;
    // Counts the changes to the entries or their boxes; the overlaps were found at FOverlapsVersion.
    mutable std::uint64_t FEntriesVersion = 0;
    std::uint64_t FOverlapsVersion = ~std::uint64_t(0);
    // Entry i's earlier overlapping entries: FEarlierOverlaps[FOverlapStart[i] .. FOverlapStart[i + 1]).
    std::vector<std::uint32_t> FOverlapStart;
    std::vector<std::uint32_t> FEarlierOverlaps;
    // Kept storage of FindOverlaps and OrderRun.
    std::vector<Platform::TBoundingBox> FSweptBoxes;
    std::vector<std::uint32_t> FSweptEntries;
    TBoxMeetings FMeetings;
    std::vector<std::uint32_t> FActive;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> FPairs;
    std::vector<std::int32_t> FGroupOf;
    struct TRunGroup {
        std::uint32_t First;
        std::uint32_t Last;
    };
    std::vector<TRunGroup> FGroups;
    std::vector<std::int32_t> FRunNext;
    std::vector<TStateOrdered> FRunOrder;
    std::unordered_map<const void*, std::uint32_t> FLatestGroup;
    // What a pass draws of the list, decided once for its stages: the entries its frustum lets
    // through, kept while the list, the frustum's planes and the settings they were decided with
    // stand (and for one frame at most).
    struct TPassDecision {
        bool Valid = false;
        bool CullsNothing = false;
        bool CastersOnly = false;
        bool Culling = false;
        bool Designing = false;
        std::uint64_t Changes = 0;
        std::uint64_t Entries = 0;
        TVantrelFrustumType Planes{};
        std::vector<TDecidedDraw> Draws;
    };
    TPassDecision FDecision;
};

} // namespace Vantrel
