// The viewport's rendering list and the per-control draw decision. GL only because the sky box
// builds its cube's buffers when made.
#include "GlFixture.h"

#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "platform/objects/Platform.Threading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using namespace Platform;
using namespace Vantrel;

// The engine stays up for the whole executable: the shared context the viewports' renderers are
// made on cannot be made again after a shut-down.
class ViewportList : public VantrelTest::TGlTest {
public:
    static void TearDownTestSuite() {}

protected:
    void SetUp() override {
        TGlTest::SetUp();
        Root = CreateOwned<TComponent>(nullptr);
        Viewport = Create<TVantrelViewport>(Root.get());
    }
    void TearDown() override {
        Root.reset();
        while (CheckSynchronize()) {
        }
        TGlTest::TearDown();
    }
    template <class T> T* Add(TFmxObject* AParent) {
        auto* control = Create<T>(Root.get());
        control->SetParent(AParent);
        Ours.insert(control);
        return control;
    }
    // The list without what the viewport keeps of its own (its design rig).
    std::vector<TControl3D*> OursOf(const std::vector<TControl3D*>& AList) const {
        std::vector<TControl3D*> result;
        std::copy_if(AList.begin(), AList.end(), std::back_inserter(result),
                     [this](TControl3D* AControl) { return Ours.contains(AControl); });
        return result;
    }

    TObjectPtr<TComponent> Root;
    TVantrelViewport* Viewport = nullptr;
    std::set<TControl3D*> Ours;
};

TEST_F(ViewportList, CollectsSkyBoxesFirstAndSkipsHiddenSubtrees) {
    auto* dummy = Add<TDummy>(Viewport);
    auto* sky1 = Add<TVantrelSkyBox>(Viewport);
    auto* hidden = Add<TControl3D>(Viewport);
    hidden->SetVisible(false);
    Add<TControl3D>(hidden);
    auto* engine = Add<TVantrelControl>(Viewport);
    auto* inner = Add<TControl3D>(engine);
    auto* sky2 = Add<TVantrelSkyBox>(inner);

    Viewport->CollectRenderingList();
    EXPECT_EQ(OursOf(Viewport->RenderingList()),
              (std::vector<TControl3D*>{sky2, sky1, dummy, hidden, engine, inner}));

    Viewport->RebuildRenderingList();
    EXPECT_EQ(OursOf(Viewport->RenderingList()), (std::vector<TControl3D*>{sky1, dummy, hidden, engine}));

    Viewport->BeginUpdate();
    Viewport->CollectRenderingList();
    EXPECT_TRUE(Viewport->RenderingList().empty());
    Viewport->EndUpdate();
}

TEST_F(ViewportList, TreeChangesRebuildTheListOfDirectChildren) {
    auto* first = Add<TControl3D>(Viewport);
    Add<TControl3D>(first);
    Viewport->CollectRenderingList();
    ASSERT_EQ(OursOf(Viewport->RenderingList()).size(), 2u);

    auto* second = Add<TControl3D>(Viewport);
    EXPECT_EQ(OursOf(Viewport->RenderingList()), (std::vector<TControl3D*>{first, second}));
    Free(second);
    EXPECT_EQ(OursOf(Viewport->RenderingList()), (std::vector<TControl3D*>{first}));
    // The last of ours leaving takes its collected subtree with it.
    Free(first);
    EXPECT_TRUE(OursOf(Viewport->RenderingList()).empty());
}

// Camera at (0, 0, -10) looking along +Z; a unit control at the origin is inside, one at x = 500
// is outside.
TVantrelFrustum TestFrustum();

TEST_F(ViewportList, CollectedListAndDrawnEntriesFollowVisibilityAndPlace) {
    auto* group = Add<TDummy>(Viewport);
    auto* a = Add<TVantrelControl>(group);
    auto* b = Add<TVantrelControl>(group);
    auto* c = Add<TVantrelControl>(group);
    auto* d = Add<TVantrelControl>(Viewport);
    d->Position()->SetPoint({500, 0, 0});
    const TVantrelFrustum frustum = TestFrustum();
    const auto drawn = [&] {
        std::vector<TControl3D*> result;
        TBoundingBox bounds;
        for (size_t i = 0; i < Viewport->RenderingList().size(); ++i)
            if (Viewport->ListedDrawn(i, frustum, bounds))
                result.push_back(Viewport->RenderingList()[i]);
        return OursOf(result);
    };
    using TList = std::vector<TControl3D*>;

    Viewport->CollectRenderingList();
    EXPECT_EQ(OursOf(Viewport->RenderingList()), (TList{group, a, b, c, d}));
    EXPECT_EQ(drawn(), (TList{group, a, b, c}));

    b->SetVisible(false);
    c->Position()->SetPoint({500, 0, 0});
    d->Position()->SetPoint({0, 0, 0});
    Viewport->CollectRenderingList();
    EXPECT_EQ(OursOf(Viewport->RenderingList()), (TList{group, a, b, c, d}));
    EXPECT_EQ(drawn(), (TList{group, a, d}));

    group->SetVisible(false);
    Viewport->CollectRenderingList();
    EXPECT_EQ(OursOf(Viewport->RenderingList()), (TList{group, d}));
    EXPECT_EQ(drawn(), (TList{d}));

    group->SetVisible(true);
    b->SetVisible(true);
    Viewport->CollectRenderingList();
    EXPECT_EQ(OursOf(Viewport->RenderingList()), (TList{group, a, b, c, d}));
    EXPECT_EQ(drawn(), (TList{group, a, b, d}));

    // The list of direct children decides on the controls as they are when asked.
    Viewport->RebuildRenderingList();
    EXPECT_EQ(drawn(), (TList{group, d}));
    d->Position()->SetPoint({500, 0, 0});
    EXPECT_EQ(drawn(), (TList{group}));
}

enum class TKind { Dummy, Light, Camera, SkyBox, Engine, Plain };

struct TRenderableCase {
    const char* Name;
    TKind Kind;
    bool Visible;
    bool Designing;
    bool Locked;
    bool Culling;
    bool CullingCheck;
    bool Inside;
    bool CheckVisibility;
    bool Drawn;
    bool Widens;
};

// Camera at (0, 0, -10) looking along +Z; a unit control at the origin is inside, one at x = 500
// is outside.
TVantrelFrustum TestFrustum() {
    const TPoint3D eye{0, 0, -10};
    const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, {0, 0, 0}, {0, -1, 0});
    const TMatrix3D projection = TMatrix3D::CreatePerspectiveFovRH(45.0f * 3.14159265f / 180.0f, 1, 1, 100);
    return TVantrelFrustum::Create(projection, view, eye);
}

TEST_F(ViewportList, RenderableFollowsKindVisibilityDesignAndCulling) {
    // clang-format off
    const TRenderableCase cases[] = {
        //name                          kind           vis    design locked cull   check  inside checkVis drawn  widens
        {"dummy outside",               TKind::Dummy,  true,  false, false, true,  true,  false, true,  true,  false},
        {"light outside",               TKind::Light,  true,  false, false, true,  true,  false, true,  true,  false},
        {"camera outside",              TKind::Camera, true,  false, false, true,  true,  false, true,  true,  false},
        {"sky box outside",             TKind::SkyBox, true,  false, false, true,  true,  false, true,  true,  false},
        {"hidden sky box",              TKind::SkyBox, false, false, false, true,  true,  true,  true,  false, false},
        {"engine inside",               TKind::Engine, true,  false, false, true,  true,  true,  true,  true,  true},
        {"engine outside",              TKind::Engine, true,  false, false, true,  true,  false, true,  false, false},
        {"engine outside, no culling",  TKind::Engine, true,  false, false, false, true,  false, true,  true,  true},
        {"engine outside, opted out",   TKind::Engine, true,  false, false, true,  false, false, true,  true,  true},
        {"engine outside, designing",   TKind::Engine, true,  true,  false, true,  true,  false, true,  true,  true},
        {"engine hidden",               TKind::Engine, false, false, false, true,  true,  true,  true,  false, false},
        {"engine hidden, designing",    TKind::Engine, false, true,  false, true,  true,  true,  true,  true,  true},
        {"engine hidden, locked",       TKind::Engine, false, true,  true,  true,  true,  true,  true,  false, false},
        {"engine hidden, unchecked",    TKind::Engine, false, false, false, true,  true,  true,  false, true,  true},
        {"plain inside",                TKind::Plain,  true,  false, false, true,  true,  true,  true,  true,  true},
        {"plain outside, no culling",   TKind::Plain,  true,  false, false, false, true,  false, true,  false, false},
        {"plain outside, designing",    TKind::Plain,  true,  true,  false, false, true,  false, true,  false, false},
    };
    // clang-format on
    const TVantrelFrustum frustum = TestFrustum();
    for (const TRenderableCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TControl3D* control = nullptr;
        switch (c.Kind) {
        case TKind::Dummy:
            control = Add<TDummy>(Viewport);
            break;
        case TKind::Light:
            control = Add<TLight>(Viewport);
            break;
        case TKind::Camera:
            control = Add<TCamera>(Viewport);
            break;
        case TKind::SkyBox:
            control = Add<TVantrelSkyBox>(Viewport);
            break;
        case TKind::Engine:
            control = Add<TVantrelControl>(Viewport);
            break;
        case TKind::Plain:
            control = Add<TControl3D>(Viewport);
            break;
        }
        control->Position()->SetPoint(c.Inside ? TPoint3D{0, 0, 0} : TPoint3D{500, 0, 0});
        control->SetVisible(c.Visible);
        control->SetLocked(c.Locked);
        if (auto* engine = dynamic_cast<TVantrelControl*>(control))
            engine->SetFrustumCullingCheck(c.CullingCheck);
        TComponentState state;
        if (c.Designing)
            state.Include(csDesigning);
        TBoundingBox bounds;
        EXPECT_EQ(TVantrelRenderingHelper::Renderable(control, frustum, state, bounds, c.Culling,
                                                      c.CheckVisibility),
                  c.Drawn);
        if (c.Widens)
            EXPECT_EQ(bounds, TVantrelRenderingHelper::CullingBox(control));
        else
            EXPECT_TRUE(bounds.IsEmpty());
        Free(control);
    }
    TBoundingBox bounds;
    EXPECT_FALSE(TVantrelRenderingHelper::Renderable(nullptr, frustum, {}, bounds, true, true));
}

} // namespace

// A box straddling the top and bottom planes but wholly beyond a side plane shows nothing: the
// viewport leaves it out, while the containment test keeps its own answer (true at the first
// plane the box straddles).
TEST_F(ViewportList, ABoxBeyondASidePlaneIsCulledWhateverItStraddles) {
    const TVantrelFrustum frustum = TestFrustum();
    struct TCase {
        const char* Name;
        TBoundingBox Box;
        bool MayBeVisible;
        bool InFrustum;
    };
    const TCase cases[] = {
        {"tall, beyond a side", TBoundingBox::Create({400, -1000, -1}, {401, 1000, 1}), false, true},
        {"wide, beyond the top", TBoundingBox::Create({-1000, -401, -1}, {1000, -400, 1}), false, false},
        {"tall, in the middle", TBoundingBox::Create({-1, -1000, -1}, {1, 1000, 1}), true, true},
        {"beyond the far plane", TBoundingBox::Create({-1, -1, 500}, {1, 1, 501}), false, false},
        {"around the whole view", TBoundingBox::Create({-1000, -1000, -1000}, {1000, 1000, 1000}), true,
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(frustum.BoxMayBeVisible(c.Box), c.MayBeVisible);
        EXPECT_EQ(frustum.IsAABBInFrustum(c.Box), c.InFrustum);
    }

    auto* tall = Add<TVantrelControl>(Viewport);
    tall->SetHeight(2000);
    tall->Position()->SetPoint({400, 0, 0});
    Viewport->CollectRenderingList();
    TBoundingBox bounds;
    const auto& list = Viewport->RenderingList();
    const auto at = std::find(list.begin(), list.end(), static_cast<TControl3D*>(tall));
    ASSERT_NE(at, list.end());
    EXPECT_FALSE(Viewport->ListedDrawn(std::size_t(at - list.begin()), frustum, bounds));
}

// Counts the times the viewport lists its children again.
class TCountingViewport : public TVantrelViewport {
    PLATFORM_CLASS(TCountingViewport, TVantrelViewport)
public:
    using TVantrelViewport::TVantrelViewport;
    static inline int Rebuilds = 0;
    void RebuildRenderingList() override {
        ++Rebuilds;
        TVantrelViewport::RebuildRenderingList();
    }
};
PLATFORM_IMPLEMENT_CLASS(TCountingViewport, "Tests.ViewportList") {}

// Filling a viewport and freeing it cost as much per control at any size: neither lists all the
// children again for each one that comes or goes.
TEST_F(ViewportList, ChildrenComeAndGoWithoutListingTheOthersAgainEachTime) {
    auto* viewport = Create<TCountingViewport>(Root.get());
    auto* first = Add<TControl3D>(viewport);
    Add<TControl3D>(first);
    viewport->CollectRenderingList();
    TCountingViewport::Rebuilds = 0;
    std::vector<TControl3D*> expected{first};
    for (int i = 0; i < 100; ++i)
        expected.push_back(Add<TControl3D>(viewport));
    auto* sky = Add<TVantrelSkyBox>(viewport);
    expected.insert(expected.begin(), sky);
    // One rebuild turns the frame's list of the whole tree into the list of direct children; each
    // newcomer then takes its place in it.
    EXPECT_EQ(TCountingViewport::Rebuilds, 1);
    EXPECT_EQ(OursOf(viewport->RenderingList()), expected);
    // Children that came while the list could not take them (in an update bracket, or placed
    // among the others) are listed with the next one.
    viewport->BeginUpdate();
    Add<TControl3D>(viewport);
    viewport->EndUpdate();
    auto* placed = Create<TControl3D>(Root.get());
    Ours.insert(placed);
    viewport->InsertObject(1, placed);
    Add<TControl3D>(viewport);
    // The sky first, then the children in their order.
    expected = {sky};
    for (int i = 0; i < viewport->ChildrenCount(); ++i)
        if (auto* child = dynamic_cast<TControl3D*>(viewport->Children(i));
            child != sky && Ours.contains(child))
            expected.push_back(child);
    EXPECT_EQ(expected.size(), 105u);
    EXPECT_EQ(OursOf(viewport->RenderingList()), expected);
    TCountingViewport::Rebuilds = 0;
    Free(viewport);
    EXPECT_EQ(TCountingViewport::Rebuilds, 0);
}

// Freeing one control, the viewport alive, drops it and what is listed below it and keeps the
// rest listed as it was: no child is listed again, whatever their number.
TEST_F(ViewportList, FreeingOneControlDropsItsSubtreeAndListsNothingAgain) {
    auto* viewport = Create<TCountingViewport>(Root.get());
    std::vector<TControl3D*> controls;
    for (int i = 0; i < 50; ++i)
        controls.push_back(Add<TControl3D>(viewport));
    auto* inner = Add<TControl3D>(controls[10]);
    Add<TControl3D>(inner);
    viewport->CollectRenderingList();
    TCountingViewport::Rebuilds = 0;
    Free(controls[10]);
    Free(controls[30]);
    std::vector<TControl3D*> expected;
    for (int i = 0; i < 50; ++i)
        if (i != 10 && i != 30)
            expected.push_back(controls[std::size_t(i)]);
    EXPECT_EQ(OursOf(viewport->RenderingList()), expected);
    // Freed from the end and from the front too, with the list read in between.
    Free(controls.back());
    Free(controls.front());
    expected.pop_back();
    expected.erase(expected.begin());
    EXPECT_EQ(OursOf(viewport->RenderingList()), expected);
    EXPECT_EQ(TCountingViewport::Rebuilds, 0);
    // A child that comes now takes its place after the others.
    expected.push_back(Add<TControl3D>(viewport));
    viewport->CollectRenderingList();
    EXPECT_EQ(OursOf(viewport->RenderingList()), expected);
}

// A game's 3D control that keeps a raw pointer to a sibling and clears it when told of its
// removal, as the component classes promise a game's own classes; when the sibling goes, its
// handler takes another child out of the tree and looks the children up by name.
class TSiblingWatcher : public TControl3D {
    PLATFORM_CLASS(TSiblingWatcher, TControl3D)
public:
    using TControl3D::TControl3D;
    static inline std::vector<std::string> Found;
    TControl3D* FSibling = nullptr;
    TControl3D* FDetach = nullptr;
    ~TSiblingWatcher() override {
        // A sibling it was not told of is a freed object here.
        if (FSibling)
            Found.push_back("still " + FSibling->Name());
    }

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TControl3D::Notification(AComponent, AOperation);
        if (AOperation != opRemove || AComponent != FSibling)
            return;
        FSibling = nullptr;
        if (FDetach)
            FDetach->SetParent(nullptr);
        for (const char* name : {"Watcher", "Detached", "Kept"})
            if (Owner()->FindComponent(name))
                Found.emplace_back(name);
    }
};
PLATFORM_IMPLEMENT_CLASS(TSiblingWatcher, "Tests.ViewportList") {}

// The root (a game's form) owns the children of a viewport it frees: the watcher is told of its
// sibling going, finds the children still alive by name, and the child its handler took out of
// the tree stays the root's, listed, found by name and freed with the root.
TEST_F(ViewportList, ChildrenOfAFreedViewportKeepThePromisesToAGamesClasses) {
    // Freed last first: the fillers, the sibling, then the kept one and the watcher.
    auto* watcher = Add<TSiblingWatcher>(Viewport);
    watcher->SetName("Watcher");
    Add<TControl3D>(Viewport)->SetName("Kept");
    auto* detached = Add<TControl3D>(Viewport);
    detached->SetName("Detached");
    auto* sibling = Add<TControl3D>(Viewport);
    sibling->SetName("Sibling");
    for (int i = 0; i < 20; ++i)
        Add<TControl3D>(Viewport);
    watcher->FSibling = sibling;
    watcher->FDetach = detached;
    Viewport->CollectRenderingList();
    TSiblingWatcher::Found.clear();
    const TFreeWatch watcherGone(watcher);
    Free(Viewport);
    Viewport = nullptr;
    EXPECT_TRUE(watcherGone.Freed());
    EXPECT_EQ(TSiblingWatcher::Found, (std::vector<std::string>{"Watcher", "Detached", "Kept"}));
    EXPECT_EQ(detached->Parent(), nullptr);
    EXPECT_EQ(detached->Owner(), Root.get());
    EXPECT_EQ(Root->FindComponent("Detached"), detached);
    EXPECT_EQ(Root->FindComponent("Sibling"), nullptr);
    const TFreeWatch detachedGone(detached);
    Root.reset();
    EXPECT_TRUE(detachedGone.Freed());
}
