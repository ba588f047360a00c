#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.ObjectTree.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

// Counts live instances and holds one non-owning reference, cleared by notification.
class TProbe : public TComponent {
    PLATFORM_CLASS(TProbe, TComponent)
public:
    static inline int Alive = 0;
    explicit TProbe(TComponent* AOwner) : TComponent(AOwner) { ++Alive; }
    ~TProbe() override { --Alive; }

    TComponent* FTarget = nullptr;
    std::vector<std::string> FHeard;
    std::function<void(TComponent*)> FOnRemove;

    void SetTarget(TComponent* AValue) {
        FTarget = AValue;
        if (AValue)
            AValue->FreeNotification(this);
    }

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation != opRemove)
            return;
        FHeard.push_back(AComponent->Name());
        if (AComponent == FTarget)
            FTarget = nullptr;
        if (FOnRemove)
            FOnRemove(AComponent);
    }
};

PLATFORM_IMPLEMENT_CLASS(TProbe, "Tests.Classes") {}

// The base calls a virtual hook once the object is whole; the derived hook reads a derived field.
class TBase : public TComponent {
    PLATFORM_CLASS(TBase, TComponent)
public:
    using TComponent::TComponent;
    void AfterConstruction() override {
        TComponent::AfterConstruction();
        FSeen = DoCreateRenderer();
    }
    virtual int DoCreateRenderer() { return -1; }
    int FSeen = 0;
};
PLATFORM_IMPLEMENT_CLASS(TBase, "Tests.Classes") {}

class TDerived : public TBase {
    PLATFORM_CLASS(TDerived, TBase)
public:
    TDerived(TComponent* AOwner, int AVoxelSize) : TBase(AOwner), FVoxelSize(AVoxelSize) {}
    int DoCreateRenderer() override { return FVoxelSize * 2; }
    int FVoxelSize;
};
PLATFORM_IMPLEMENT_CLASS(TDerived, "Tests.Classes") {}

class TNamedItem : public TCollectionItem {
    PLATFORM_CLASS(TNamedItem, TCollectionItem)
public:
    using TCollectionItem::TCollectionItem;
    std::string FText;
    void Assign(const TPersistent* ASource) override {
        if (auto* item = dynamic_cast<const TNamedItem*>(ASource)) {
            FText = item->FText;
            return;
        }
        TCollectionItem::Assign(ASource);
    }
};
PLATFORM_IMPLEMENT_CLASS(TNamedItem, "Tests.Classes") {}

class TCountingCollection : public TOwnedCollection {
public:
    using TOwnedCollection::TOwnedCollection;
    int FUpdates = 0;
    std::vector<std::string> FEvents;

protected:
    void Update(TCollectionItem*) override { ++FUpdates; }
    void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override {
        FEvents.push_back(std::to_string(AItem->ID()) + (AAction == cnAdded ? "+" : "-"));
    }
};

std::vector<int> Ids(const TCollection& ACollection) {
    std::vector<int> ids;
    for (auto* item : ACollection)
        ids.push_back(item->ID());
    return ids;
}

// A part of a form that tells the form it goes, through an event bound to the form's method.
class TTellingPart : public TFmxObject {
    PLATFORM_CLASS(TTellingPart, TFmxObject)
public:
    static inline int Alive = 0;
    explicit TTellingPart(TComponent* AOwner) : TFmxObject(AOwner) { ++Alive; }
    ~TTellingPart() override {
        --Alive;
        if (OnGone)
            OnGone(this);
    }
    TNotifyEvent OnGone;
};
PLATFORM_IMPLEMENT_CLASS(TTellingPart, "Tests.Classes") {}

// The form: its handler writes into its own member, which it hands to the test as it goes; a
// handler reached after that writes into freed memory.
class TListeningForm : public TFmxObject {
    PLATFORM_CLASS(TListeningForm, TFmxObject)
public:
    using TFmxObject::TFmxObject;
    ~TListeningForm() override {
        if (Sink)
            *Sink = Heard;
    }
    void AfterConstruction() override {
        TFmxObject::AfterConstruction();
        if (MakeParts)
            MakeParts(this);
    }
    void PartGone(TObject* ASender) { Heard.push_back(static_cast<TComponent*>(ASender)->Name()); }

    // Starts with an entry, so that the list's storage is on the heap from the first handler on.
    std::vector<std::string> Heard{"made"};
    std::vector<std::string>* Sink = nullptr;
    static inline std::function<void(TListeningForm*)> MakeParts;
};
PLATFORM_IMPLEMENT_CLASS(TListeningForm, "Tests.Classes") {}

// A part owned by the form, a part owned by that part, and a child of the form that nobody owns:
// each tells the form as it goes.
void MakeTellingParts(TListeningForm* AForm) {
    const auto part = [AForm](TComponent* AOwner, const char* AName) {
        auto* made = Create<TTellingPart>(AOwner);
        made->SetName(AName);
        made->OnGone = TNotifyEvent(AForm, &TListeningForm::PartGone);
        return made;
    };
    part(part(AForm, "Owned"), "Nested");
    part(nullptr, "Child")->SetParent(AForm);
}

} // namespace

namespace Other {
class TProbe : public TComponent {
    PLATFORM_CLASS(TProbe, TComponent)
public:
    using TComponent::TComponent;
};
PLATFORM_IMPLEMENT_CLASS(TProbe, "Other.Unit") {}
} // namespace Other

// A watch tells a caller whether the component went while it looked away: freed directly or with
// its owner, watches nested or ended in any order, and a watch that ends first leaves no trace.
TEST(Components, AFreeWatchSeesTheComponentGo) {
    auto* owner = Create<TComponent>(nullptr);
    auto* child = Create<TComponent>(owner);
    {
        const TFreeWatch outer(child);
        {
            const TFreeWatch kept(child);
            EXPECT_FALSE(kept.Freed());
        }
        const TFreeWatch inner(child);
        const TFreeWatch onOwner(owner);
        Free(owner);
        EXPECT_TRUE(outer.Freed());
        EXPECT_TRUE(inner.Freed());
        EXPECT_TRUE(onOwner.Freed());
    }
    auto* other = Create<TComponent>(nullptr);
    auto first = std::make_unique<TFreeWatch>(other);
    auto second = std::make_unique<TFreeWatch>(other);
    first.reset(); // out of order
    EXPECT_FALSE(second->Freed());
    second.reset();
    Free(other); // no watch left to tell
    const TFreeWatch none(nullptr);
    EXPECT_TRUE(none.Freed());
}

TEST(Components, OwnerFreesItsTreeAndListsItInIndexOrder) {
    TProbe::Alive = 0;
    auto* root = Create<TProbe>(nullptr);
    auto* a = Create<TProbe>(root);
    auto* b = Create<TProbe>(root);
    auto* grandchild = Create<TProbe>(a);
    (void)grandchild;
    ASSERT_EQ(root->ComponentCount(), 2);
    EXPECT_EQ(root->Components(0), a);
    EXPECT_EQ(root->Components(1), b);
    EXPECT_EQ(b->ComponentIndex(), 1);
    EXPECT_THROW(root->Components(2), EListError);
    EXPECT_EQ(TProbe::Alive, 4);
    Free(root);
    EXPECT_EQ(TProbe::Alive, 0);
}

TEST(Components, MovingBetweenOwnersAndRemoving) {
    TObjectPtr<TProbe> first(Create<TProbe>(nullptr)), second(Create<TProbe>(nullptr));
    auto* child = Create<TProbe>(first.get());
    child->SetName("Child");
    second->InsertComponent(child);
    EXPECT_EQ(child->Owner(), second.get());
    EXPECT_EQ(first->ComponentCount(), 0);
    EXPECT_EQ(second->FindComponent("child"), child);
    second->RemoveComponent(child);
    EXPECT_EQ(child->Owner(), nullptr);
    Free(child);
}

TEST(Components, FreeNotifiedReferenceIsClearedWhenTargetDies) {
    TObjectPtr<TProbe> viewport(Create<TProbe>(nullptr));
    auto* camera = Create<TProbe>(nullptr);
    camera->SetName("Camera");
    viewport->SetTarget(camera);
    Free(camera);
    EXPECT_EQ(viewport->FTarget, nullptr);
    EXPECT_EQ(viewport->FHeard, std::vector<std::string>{"Camera"});

    // The link is mutual: the holder dying first leaves nothing dangling in the target.
    auto* holder = Create<TProbe>(nullptr);
    TObjectPtr<TProbe> target(Create<TProbe>(nullptr));
    holder->SetTarget(target.get());
    Free(holder);
    target.reset(); // ASan would report a use after free here
}

TEST(Components, SiblingsHearOfRemovalThroughTheOwner) {
    TObjectPtr<TProbe> form(Create<TProbe>(nullptr));
    auto* pass = Create<TProbe>(form.get());
    auto* light = Create<TProbe>(form.get());
    pass->FTarget = light; // no FreeNotification needed among siblings
    Free(light);
    EXPECT_EQ(pass->FTarget, nullptr);

    // A free-notified sibling is told once; a target moving to another owner leaves this owner's
    // tree, which clears the reference at once.
    auto* camera = Create<TProbe>(form.get());
    camera->SetName("Camera");
    pass->SetTarget(camera);
    pass->FHeard.clear();
    Free(camera);
    EXPECT_EQ(pass->FHeard, std::vector<std::string>{"Camera"});
    auto* moved = Create<TProbe>(form.get());
    pass->SetTarget(moved);
    TObjectPtr<TProbe> otherForm(Create<TProbe>(nullptr));
    otherForm->InsertComponent(moved);
    EXPECT_EQ(pass->FTarget, nullptr);
    Free(moved);
}

// A child of the tree that notes how many removals it heard of, kept when it goes.
class TChildProbe : public TFmxObject {
    PLATFORM_CLASS(TChildProbe, TFmxObject)
public:
    using TFmxObject::TFmxObject;
    static inline int HeardByTheGone = 0;
    TComponent* FTarget = nullptr;
    int FHeard = 0;
    ~TChildProbe() override { HeardByTheGone += FHeard; }

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TFmxObject::Notification(AComponent, AOperation);
        if (AOperation != opRemove)
            return;
        ++FHeard;
        if (AComponent == FTarget)
            FTarget = nullptr;
    }
};

PLATFORM_IMPLEMENT_CLASS(TChildProbe, "Tests.Classes") {}

// The same, of a class that says its Notification acts only on what it is linked to.
class TLinkedChildProbe : public TChildProbe {
    PLATFORM_CLASS(TLinkedChildProbe, TChildProbe)
    PLATFORM_HEARS_LINKS_ONLY(TLinkedChildProbe)
public:
    using TChildProbe::TChildProbe;
};

PLATFORM_IMPLEMENT_CLASS(TLinkedChildProbe, "Tests.Classes") {}

// A parent going frees its children, which a form that stays owns. The form and what stays with
// it hear of each child once. A child of a class of its own (a game's) hears, through the form,
// of each sibling that goes before it, as the class comment promises; a child of a class that
// hears its links only is told through the link it asked for alone. A child placed elsewhere
// while the others go stays with its owner, listed and found by name, and the form frees it.
TEST(Components, ChildrenGoingTogetherFromAFormThatStaysHearWhatTheirClassAsksFor) {
    constexpr int count = 200;
    struct TCase {
        bool LinksOnly;
        int HeardByTheGone;
        int HeardByTheRescued;
    };
    // Children go last first; the rescued one (count / 2) is placed elsewhere when the one after
    // it goes. A game's child k hears of the 199 - k that went before it, but the rescued one.
    const int gameHeard = (count - 1) * (count - 2) / 2;
    for (const TCase& c : {TCase{false, gameHeard, count}, TCase{true, 1, 0}}) {
        SCOPED_TRACE(c.LinksOnly ? "links only" : "a game's class");
        TObjectPtr<TProbe> form(Create<TProbe>(nullptr));
        auto* stays = Create<TProbe>(form.get());
        auto* parent = Create<TFmxObject>(form.get());
        parent->SetName("Parent");
        auto* shelter = Create<TFmxObject>(form.get());
        std::vector<TChildProbe*> children;
        for (int i = 0; i < count; ++i) {
            auto* child =
                c.LinksOnly ? Create<TLinkedChildProbe>(form.get()) : Create<TChildProbe>(form.get());
            child->SetName("Child" + std::to_string(i));
            child->SetParent(parent);
            children.push_back(child);
        }
        // The first goes last and asked to hear of the last, which goes first.
        children.front()->FTarget = children.back();
        children.back()->FreeNotification(children.front());
        TChildProbe* rescued = children[count / 2];
        bool siblingsFound = true;
        stays->FOnRemove = [&](TComponent* AGone) {
            if (AGone == children[count / 2 + 1])
                rescued->SetParent(shelter);
            // Those that have not gone yet are still the form's, by name: the first goes last.
            if (AGone != children.front() && AGone != parent)
                siblingsFound = siblingsFound && form->FindComponent("Child0") == children.front();
        };
        form->FHeard.clear();
        TChildProbe::HeardByTheGone = 0;

        Free(parent);
        EXPECT_TRUE(siblingsFound);
        EXPECT_EQ(TChildProbe::HeardByTheGone, c.HeardByTheGone);
        // Every child but the rescued one, and the parent.
        EXPECT_EQ(stays->FHeard.size(), std::size_t(count));
        EXPECT_EQ(stays->FHeard.back(), "Parent");
        EXPECT_EQ(std::count(stays->FHeard.begin(), stays->FHeard.end(), "Child0"), 1);
        EXPECT_EQ(std::count(stays->FHeard.begin(), stays->FHeard.end(), rescued->Name()), 0);
        EXPECT_EQ(form->FHeard.size(), std::size_t(count));
        EXPECT_EQ(rescued->Owner(), form.get());
        EXPECT_EQ(form->FindComponent(rescued->Name()), rescued);
        EXPECT_EQ(rescued->FHeard, c.HeardByTheRescued);
        EXPECT_EQ(rescued->Parent(), shelter);
        // The form lists what stays with it, the rescued child among them.
        EXPECT_EQ(form->ComponentCount(), 3);
        EXPECT_EQ(form->Components(2), rescued);
    }
}

// Freeing one of many owned components costs the same whatever their number, when their classes
// hear their links only: the owner passes the removal on to those that may act on it (counted
// here by what the probes hear), and finds the one that goes by its place.
TEST(Components, FreeingOneOfManyOwnedComponentsTellsOnlyThoseThatMayAct) {
    for (int count : {100, 20000}) {
        TObjectPtr<TProbe> form(Create<TProbe>(nullptr));
        auto* listener = Create<TProbe>(form.get());
        std::vector<TChildProbe*> quiet;
        for (int i = 0; i < count; ++i)
            quiet.push_back(Create<TLinkedChildProbe>(form.get()));
        auto* game = Create<TChildProbe>(form.get());
        TChildProbe::HeardByTheGone = 0;
        // From the middle, one by one.
        for (int i = count / 2; i < count; ++i)
            Free(quiet[std::size_t(i)]);
        EXPECT_EQ(listener->FHeard.size(), std::size_t(count - count / 2));
        EXPECT_EQ(game->FHeard, count - count / 2);
        EXPECT_EQ(TChildProbe::HeardByTheGone, 0);
        EXPECT_EQ(form->ComponentCount(), count / 2 + 2);
        EXPECT_EQ(form->Components(count / 2 + 1), game);
        EXPECT_EQ(game->ComponentIndex(), count / 2 + 1);
    }
}

TEST(Components, FreeingInsideANotificationIsSafe) {
    TProbe::Alive = 0;
    {
        TObjectPtr<TProbe> form(Create<TProbe>(nullptr));
        auto* self = Create<TProbe>(form.get());
        auto* other = Create<TProbe>(form.get());
        auto* victim = Create<TProbe>(form.get());
        auto* trigger = Create<TProbe>(form.get());
        trigger->SetName("Trigger");
        // When the trigger goes, one component frees itself and another frees a sibling.
        self->FOnRemove = [self](TComponent* AGone) {
            if (AGone->Name() == "Trigger")
                Free(self);
        };
        other->FOnRemove = [victim](TComponent* AGone) {
            if (AGone->Name() == "Trigger")
                Free(victim);
        };
        Free(trigger);
        EXPECT_EQ(form->ComponentCount(), 1);
        EXPECT_EQ(form->Components(0), other);

        // A free-notified component that frees itself while its target is being destroyed.
        auto* watched = Create<TProbe>(nullptr);
        auto* watcher = Create<TProbe>(nullptr);
        watcher->SetTarget(watched);
        watcher->FOnRemove = [watcher](TComponent*) { Free(watcher); };
        Free(watched);
    }
    EXPECT_EQ(TProbe::Alive, 0);
}

TEST(Components, NotifiedComponentsSeeTheWholeObjectThatGoes) {
    // Holders often decide by class what a removal means ("a removed pass is cleaned up").
    TObjectPtr<TProbe> form(Create<TProbe>(nullptr));
    auto* sibling = Create<TProbe>(form.get());
    TObjectPtr<TProbe> elsewhere(Create<TProbe>(nullptr));
    std::vector<std::string> seen;
    const auto record = [&](TComponent* AGone) { seen.push_back(AGone->ClassName()); };
    sibling->FOnRemove = record;
    elsewhere->FOnRemove = record;
    auto* pass = Create<TDerived>(form.get(), 1);
    elsewhere->SetTarget(pass);
    Free(pass);
    EXPECT_EQ(seen, (std::vector<std::string>{"TDerived", "TDerived"}));
    EXPECT_EQ(elsewhere->FTarget, nullptr);
    EXPECT_EQ(form->ComponentCount(), 1);
}

TEST(Components, DestroyingStateIsVisibleToNotifications) {
    TObjectPtr<TProbe> form(Create<TProbe>(nullptr));
    auto* a = Create<TProbe>(form.get());
    a->SetTarget(Create<TProbe>(form.get()));
    bool sawDestroying = false;
    a->FOnRemove = [&](TComponent*) { sawDestroying = a->ComponentState().Contains(csDestroying); };
    form.reset();
    EXPECT_TRUE(sawDestroying);
}

// While an owner frees all its components, each hears of those it asked about (once, while the
// one that goes is whole) and of no other; so do components elsewhere.
TEST(Components, FreeingAnOwnerTellsEachLinkOnce) {
    TProbe::Alive = 0;
    TObjectPtr<TProbe> outside(Create<TProbe>(nullptr));
    {
        TObjectPtr<TProbe> form(Create<TProbe>(nullptr));
        auto* holder = Create<TProbe>(form.get()); // first made, last freed
        std::vector<TProbe*> parts;
        for (const char* name : {"A", "B", "C", "D"}) {
            parts.push_back(Create<TProbe>(form.get()));
            parts.back()->SetName(name);
        }
        holder->SetTarget(parts[2]);
        outside->SetTarget(parts[1]);
        std::vector<std::string> seenByHolder;
        holder->FOnRemove = [&](TComponent* AGone) {
            seenByHolder.push_back(AGone->ClassName() + AGone->Name());
        };
        form.reset();
        EXPECT_EQ(seenByHolder, std::vector<std::string>{"TProbeC"});
    }
    EXPECT_EQ(outside->FHeard, std::vector<std::string>{"B"});
    EXPECT_EQ(outside->FTarget, nullptr);
    EXPECT_EQ(TProbe::Alive, 1);
}

// While an owner frees what it owns, a name asked of it finds each component still there and
// none that went, as before the owner started to go.
TEST(Components, AnOwnerGoingFindsByNameTheComponentsLeft) {
    TObjectPtr<TProbe> outside(Create<TProbe>(nullptr));
    std::vector<std::string> names;
    std::vector<std::string> problems;
    {
        TObjectPtr<TProbe> form(Create<TProbe>(nullptr));
        for (int i = 0; i < 40; ++i) {
            auto* part = Create<TProbe>(form.get());
            names.push_back("Part" + std::to_string(i));
            part->SetName(names.back());
            part->FreeNotification(outside.get());
        }
        std::vector<bool> gone(names.size(), false);
        TProbe* owner = form.get();
        outside->FOnRemove = [&](TComponent* AGone) {
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == AGone->Name())
                    gone[i] = true;
            for (std::size_t i = 0; i < names.size(); ++i) {
                TComponent* found = owner->FindComponent(names[i]);
                if ((found == nullptr) != gone[i] || (found && found->Name() != names[i]))
                    problems.push_back(names[i] + " as " + AGone->Name() + " went");
            }
            // Found in another case too, and a new name is not.
            if (!gone[0] && owner->FindComponent("PART0") == nullptr)
                problems.push_back("PART0");
            if (owner->FindComponent("Part40"))
                problems.push_back("Part40");
        };
        form.reset();
    }
    EXPECT_EQ(outside->FHeard.size(), names.size());
    EXPECT_EQ(problems, std::vector<std::string>{});
}

// One component linked to thousands (a material every mesh of a level uses): links taken out by
// a free on either side, by unlinking, made twice, made again after a free (the freed address
// may come back for a new component); at the end each side still linked hears of the other
// exactly once, and nothing else does.
TEST(Components, ThousandsOfLinksOnOneComponentComeAndGoAndEachIsToldOnce) {
    TProbe::Alive = 0;
    {
        TObjectPtr<TProbe> hub(Create<TProbe>(nullptr));
        std::vector<TObjectPtr<TProbe>> parts;
        for (int i = 0; i < 3000; ++i) {
            parts.emplace_back(Create<TProbe>(nullptr));
            parts.back()->SetName("P" + std::to_string(i));
            parts.back()->SetTarget(hub.get());
            if (i % 5 == 0)
                parts.back()->SetTarget(hub.get()); // linked already: one link
        }
        std::vector<bool> linked(parts.size(), true);
        uint32_t seed = 777;
        std::size_t freed = 0;
        for (int round = 0; round < 4000; ++round) {
            seed = seed * 1664525u + 1013904223u;
            const std::size_t at = (seed >> 8) % parts.size();
            switch (round % 4) {
            case 0: // freed: the hub hears of it, and a new part takes its place (and maybe address)
                freed += linked[at] ? 1 : 0;
                parts[at].reset();
                parts[at].reset(Create<TProbe>(nullptr));
                parts[at]->SetName("N" + std::to_string(round));
                linked[at] = false;
                break;
            case 1: // unlinked
                hub->RemoveFreeNotification(parts[at].get());
                linked[at] = false;
                break;
            default: // linked (again)
                parts[at]->SetTarget(hub.get());
                linked[at] = true;
                break;
            }
        }
        EXPECT_EQ(hub->FHeard.size(), freed);
        const std::size_t stillLinked = std::size_t(std::count(linked.begin(), linked.end(), true));
        ASSERT_GT(stillLinked, 100u);
        ASSERT_LT(stillLinked, parts.size());
        hub.reset();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i]->FHeard.size(), linked[i] ? 1u : 0u) << i;
            if (linked[i]) {
                EXPECT_EQ(parts[i]->FTarget, nullptr) << i;
            }
        }
    }
    EXPECT_EQ(TProbe::Alive, 0);
}

// Free empties a form while it is whole: what its parts send as they go reaches it, the children
// first, then the owned components (each after what it owns), as the destructors ordered them.
TEST(Components, APartsLastEventReachesTheWholeForm) {
    TTellingPart::Alive = 0;
    std::vector<std::string> reached;
    TListeningForm::MakeParts = MakeTellingParts;
    auto* form = Create<TListeningForm>(nullptr);
    TListeningForm::MakeParts = nullptr;
    form->Sink = &reached;
    ASSERT_EQ(TTellingPart::Alive, 3);
    Free(form);
    EXPECT_EQ(reached, (std::vector<std::string>{"made", "Child", "Nested", "Owned"}));
    EXPECT_EQ(TTellingPart::Alive, 0);
}

// A form deleted without Free (Create does so when AfterConstruction raises) loses its derived
// parts before its parts go: they still go, but what they send no longer reaches it.
TEST(Components, APartsLastEventSkipsAFormDeletedWithoutFree) {
    TTellingPart::Alive = 0;
    static std::vector<std::string> reached;
    reached.clear();
    TListeningForm::MakeParts = [](TListeningForm* AForm) {
        MakeTellingParts(AForm);
        AForm->Sink = &reached;
        throw EComponentError("the form's file is damaged");
    };
    EXPECT_THROW(Create<TListeningForm>(nullptr), EComponentError);
    TListeningForm::MakeParts = nullptr;
    EXPECT_EQ(reached, std::vector<std::string>{"made"});
    EXPECT_EQ(TTellingPart::Alive, 0);
}

TEST(Components, AfterConstructionSeesTheDerivedClass) {
    TObjectPtr<TDerived> d(Create<TDerived>(nullptr, 21));
    EXPECT_EQ(d->FSeen, 42);
}

TEST(Components, NamesMustBeIdentifiersAndUniqueAmongTheOwnersComponents) {
    TObjectPtr<TProbe> form(Create<TProbe>(nullptr));
    auto* a = Create<TProbe>(form.get());
    auto* b = Create<TProbe>(form.get());
    for (const char* bad : {"1abc", "a b", "a-b", "é", "a.b"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(a->SetName(bad), EComponentError);
    }
    a->SetName("Viewport1");
    EXPECT_THROW(b->SetName("viewport1"), EComponentError);
    EXPECT_EQ(b->Name(), "");
    b->SetName("_Camera2");
    a->SetName("VIEWPORT1"); // renaming oneself is not a duplicate
    EXPECT_EQ(form->FindComponent("viewport1"), a);
    EXPECT_THROW(b->SetName("Viewport1"), EComponentError);
    EXPECT_EQ(b->Name(), "_Camera2");
    // A name given up, by a rename or by leaving the owner, is free again.
    a->SetName("Other");
    EXPECT_EQ(form->FindComponent("viewport1"), nullptr);
    b->SetName("viewport1");
    EXPECT_EQ(form->FindComponent("VIEWPORT1"), b);
    form->RemoveComponent(b);
    EXPECT_EQ(form->FindComponent("viewport1"), nullptr);
    a->SetName("Viewport1");
    EXPECT_THROW(form->InsertComponent(b), EComponentError);
    EXPECT_EQ(form->FindComponent("viewport1"), a);
    Free(b);
    a->SetName("_Camera2");

    // Moving a component into an owner that already has its name fails and leaves it in place.
    TObjectPtr<TProbe> other(Create<TProbe>(nullptr));
    auto* clash = Create<TProbe>(other.get());
    clash->SetName("_Camera2");
    EXPECT_THROW(form->InsertComponent(clash), EComponentError);
    EXPECT_EQ(clash->Owner(), other.get());
}

// The owner's index of names holds thousands as they are named, renamed and freed in any order;
// every lookup, in any letter case, answers what a walk over the components would.
TEST(Components, ManyNamesAreFoundInAnyCaseWhileComponentsComeAndGo) {
    TObjectPtr<TProbe> form(Create<TProbe>(nullptr));
    const auto nameOf = [](int AIndex, bool ALong) {
        // Short names and names longer than a word, capitals at varying places.
        return (ALong ? "Component_Of_The_Form_" : "Item") + std::to_string(AIndex) +
               (AIndex % 3 ? "x" : "X");
    };
    const auto flipCase = [](std::string AName) {
        for (char& ch : AName)
            ch = static_cast<char>(std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch)
                                                                                : std::toupper(ch));
        return AName;
    };
    std::vector<TComponent*> items;
    for (int i = 0; i < 3000; ++i) {
        items.push_back(Create<TComponent>(form.get()));
        items.back()->SetName(nameOf(i, i % 2 == 0));
    }
    const auto check = [&](const char* AWhen) {
        for (TComponent* item : items) {
            if (!item)
                continue;
            ASSERT_EQ(form->FindComponent(item->Name()), item) << AWhen;
            ASSERT_EQ(form->FindComponent(flipCase(item->Name())), item) << AWhen;
        }
    };
    check("named");
    // Freed in a scattered order, renamed (some to a freed name), and refused a taken name in
    // another case.
    uint32_t seed = 12345;
    for (int round = 0; round < 1500; ++round) {
        seed = seed * 1664525u + 1013904223u;
        const size_t at = seed % items.size();
        if (!items[at])
            continue;
        const std::string name = items[at]->Name();
        Free(items[at]);
        items[at] = nullptr;
        EXPECT_EQ(form->FindComponent(name), nullptr);
        const size_t other = (at * 7 + 1) % items.size();
        if (items[other] && round % 2) {
            items[other]->SetName(flipCase(name));
            EXPECT_EQ(form->FindComponent(name), items[other]);
        }
    }
    check("after frees and renames");
    for (size_t i = 0; i + 1 < items.size(); ++i)
        if (items[i] && items[i + 1]) {
            EXPECT_THROW(items[i + 1]->SetName(flipCase(items[i]->Name())), EComponentError);
            break;
        }
    for (const char* absent : {"", "Item", "Item1", "Item_1x", "\xC3\xA9", "Component_Of_The_Form_"})
        EXPECT_EQ(form->FindComponent(absent), nullptr) << absent;
}

TEST(Components, GlobalLookupFindsANamedFormComponent) {
    auto* form = Create<TProbe>(nullptr);
    form->SetName("MainForm");
    RegisterGlobalComponent(form);
    EXPECT_EQ(FindGlobalComponent("mainform"), form);
    EXPECT_EQ(FindGlobalComponent("Other"), nullptr);
    Free(form);
    EXPECT_EQ(FindGlobalComponent("MainForm"), nullptr);
}

TEST(ClassRegistry, RegisterFindAndCreateByName) {
    RegisterClass(TProbe::StaticClass());
    RegisterClasses({TProbe::StaticClass(), TNamedItem::StaticClass()}); // idempotent
    RegisterFmxClasses({TProbe::StaticClass()});
    EXPECT_EQ(GetClass("TProbe"), TProbe::StaticClass());
    EXPECT_EQ(GetClass("tprobe"), TProbe::StaticClass());
    EXPECT_EQ(FindClass("Tests.Classes.TProbe"), TProbe::StaticClass());
    EXPECT_EQ(GetClass("Other.Unit.TProbe"), nullptr);
    EXPECT_THROW(FindClass("TMissing"), EClassNotFound);

    TObjectPtr<TProbe> owner(Create<TProbe>(nullptr));
    TObject* made = CreateInstance(FindClass("TProbe"), owner.get());
    ASSERT_TRUE(made->ClassIs(TProbe::StaticClass()));
    EXPECT_EQ(static_cast<TComponent*>(made)->Owner(), owner.get());
    EXPECT_EQ(made->ClassName(), "TProbe");
    EXPECT_EQ(made->QualifiedClassName(), "Tests.Classes.TProbe");
    EXPECT_TRUE(made->InheritsFrom<TComponent>());
    EXPECT_FALSE(made->ClassIs(TComponent::StaticClass()));
    EXPECT_FALSE(made->InheritsFrom<TCollectionItem>());
    EXPECT_EQ(made->InstanceSize(), sizeof(TProbe));

    // Same name, other class: refused. A class made with a required argument cannot be created by name.
    EXPECT_THROW(RegisterClass(Other::TProbe::StaticClass()), EFilerError);
    UnRegisterClass(TProbe::StaticClass());
    EXPECT_EQ(GetClass("TProbe"), nullptr);
    EXPECT_THROW(CreateInstance(TCollection::StaticClass()), EAbstractError);
}

// A persistent class without its own declaration would report, write and read back as its parent;
// Create refuses to build it.
struct TForgetful : TComponent {
    using TComponent::TComponent;
};
static_assert(!DescribesItself<TForgetful>);
static_assert(DescribesItself<TProbe> && DescribesItself<TNamedItem> && DescribesItself<TComponent>);

TEST(ClassRegistry, EveryRegisteredClassReportsItself) {
    const auto before = RegisteredClasses();
    RegisterClasses({TPersistent::StaticClass(), TComponent::StaticClass(), TCollectionItem::StaticClass(),
                     TProbe::StaticClass(), TBase::StaticClass(), TDerived::StaticClass(),
                     TNamedItem::StaticClass()});
    TObjectPtr<TProbe> owner(Create<TProbe>(nullptr));
    TOwnedCollection items(owner.get(), TNamedItem::StaticClass());
    const auto classes = RegisteredClasses();
    ASSERT_GE(classes.size(), 7u);
    for (const TClassInfo* info : classes) {
        SCOPED_TRACE(info->Name);
        EXPECT_TRUE(info->Parent != nullptr && info->InheritsFrom(info->Parent) && info->Parent != info);
        TObject* ownerObject =
            info->InheritsFrom(TCollectionItem::StaticClass()) ? static_cast<TObject*>(&items) : owner.get();
        TObject* made = nullptr;
        try {
            made = CreateInstance(info, ownerObject);
        } catch (const EAbstractError&) {
            continue; // a class that needs constructor arguments
        }
        EXPECT_EQ(made->ClassType(), info);
        EXPECT_EQ(made->ClassName(), info->Name);
        EXPECT_EQ(made->InstanceSize(), info->InstanceSize);
        if (!made->InheritsFrom<TComponent>() && !made->InheritsFrom<TCollectionItem>())
            Free(made);
    }
    for (const TClassInfo* info : classes)
        if (std::find(before.begin(), before.end(), info) == before.end())
            UnRegisterClass(info);
}

TEST(Persistent, AssignFromAForeignSourceRaises) {
    TObjectPtr<TProbe> component(Create<TProbe>(nullptr));
    TOwnedCollection collection(nullptr, TNamedItem::StaticClass());
    try {
        collection.Assign(component.get());
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TProbe to a TOwnedCollection");
    }
    EXPECT_THROW(component->Assign(nullptr), EConvertError);
}

TEST(Collections, IdsCountUpAndAreNeverReused) {
    TCountingCollection collection(nullptr, TNamedItem::StaticClass());
    for (int i = 0; i < 3; ++i)
        collection.Add();
    collection.Delete(2);
    collection.Delete(0);
    auto* added = collection.Add<TNamedItem>();
    EXPECT_EQ(added->ID(), 3);
    EXPECT_EQ(Ids(collection), (std::vector<int>{1, 3}));
    EXPECT_EQ(collection.FindItemID(3), added);
    EXPECT_EQ(collection.FindItemID(0), nullptr);
    EXPECT_EQ(added->DisplayName(), "TNamedItem");
    EXPECT_EQ(collection.FEvents, (std::vector<std::string>{"0+", "1+", "2+", "2-", "0-", "3+"}));
    EXPECT_GT(collection.FUpdates, 0);
    EXPECT_THROW(collection.Delete(5), EListError);
}

TEST(Collections, ExchangeIndexMoveInsertAndItemDestruction) {
    TOwnedCollection collection(nullptr, TNamedItem::StaticClass());
    for (int i = 0; i < 4; ++i)
        collection.Add();
    collection.Exchange(0, 3);
    EXPECT_EQ(Ids(collection), (std::vector<int>{3, 1, 2, 0}));
    collection.Items(3)->SetIndex(1);
    EXPECT_EQ(Ids(collection), (std::vector<int>{3, 0, 1, 2}));
    EXPECT_EQ(collection.Items(1)->Index(), 1);
    EXPECT_THROW(collection.Items(0)->SetIndex(4), EListError);
    auto* inserted = collection.Insert(0);
    EXPECT_EQ(Ids(collection), (std::vector<int>{4, 3, 0, 1, 2}));
    Free(inserted);
    delete collection.Items(0); // even a plain delete takes the item out
    EXPECT_EQ(Ids(collection), (std::vector<int>{0, 1, 2}));
}

TEST(Collections, AssignClearsThenCopiesEachItem) {
    TObjectPtr<TProbe> owner(Create<TProbe>(nullptr));
    TOwnedCollection source(owner.get(), TNamedItem::StaticClass());
    TOwnedCollection target(nullptr, TNamedItem::StaticClass());
    for (const char* text : {"a", "b"})
        source.Add<TNamedItem>()->FText = text;
    target.Add<TNamedItem>()->FText = "old";
    target.Assign(&source);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(static_cast<TNamedItem*>(target.Items(0))->FText, "a");
    EXPECT_EQ(static_cast<TNamedItem*>(target.Items(1))->FText, "b");
    EXPECT_EQ(source.GetOwner(), owner.get());

    // The owner hears once for a whole bracketed change.
    int updates = 0;
    target.OnUpdate = [&](TCollectionItem* AItem) { updates += AItem ? 100 : 1; };
    target.BeginUpdate();
    target.Add();
    target.Delete(0);
    EXPECT_EQ(updates, 0);
    target.EndUpdate();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(source.Items(0)->GetOwner(), &source);
}

TEST(Events, EqualWhenBoundToTheSameObjectAndMethod) {
    struct TRig {
        int FCalls = 0;
        void MouseDown(TObject*) { ++FCalls; }
        void MouseUp(TObject*) {}
    };
    TRig rig, other;
    TNotifyEvent a(&rig, &TRig::MouseDown), b(&rig, &TRig::MouseDown);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == TNotifyEvent(&rig, &TRig::MouseUp));
    EXPECT_FALSE(a == TNotifyEvent(&other, &TRig::MouseDown));
    a(nullptr);
    EXPECT_EQ(rig.FCalls, 1);
    TNotifyEvent lambda([](TObject*) {});
    TNotifyEvent copy = lambda;
    EXPECT_TRUE(lambda == copy);
    EXPECT_FALSE(lambda == TNotifyEvent([](TObject*) {}));
    EXPECT_FALSE(TNotifyEvent());
    EXPECT_TRUE(TNotifyEvent() == TNotifyEvent(nullptr));
}

// A handler that is not a method is held once for all copies of its event: it lives while any
// copy does (whichever goes first), is freed with the last, and an event assigned over another
// lets the other's go. Every control carries a score of events, so they hold no handler inline.
TEST(Events, CopiesOfAHandlerShareItUntilTheLastGoes) {
    static_assert(sizeof(TNotifyEvent) <= 5 * sizeof(void*));
    auto state = std::make_shared<int>(0);
    std::weak_ptr<int> alive = state;
    auto event = std::make_unique<TNotifyEvent>([state](TObject*) { ++*state; });
    state.reset();
    TNotifyEvent copy = *event;
    TNotifyEvent moved = std::move(*event);
    EXPECT_FALSE(*event) << "a moved-from event holds nothing";
    event.reset();
    moved(nullptr);
    copy(nullptr);
    EXPECT_EQ(*alive.lock(), 2);
    EXPECT_TRUE(copy == moved);
    copy = TNotifyEvent();
    EXPECT_FALSE(alive.expired()) << "the moved copy still holds the handler";
    moved = TNotifyEvent([](TObject*) {});
    EXPECT_TRUE(alive.expired()) << "the last copy's handler goes with it";
    EXPECT_THROW(copy(nullptr), std::bad_function_call);
    // An empty function is no handler at all.
    EXPECT_FALSE(TNotifyEvent(std::function<void(TObject*)>()));
}

TEST(Events, CollectionAndListEventsBindToMethodsAndCompare) {
    struct TWatcher {
        int FUpdates = 0;
        int FNotices = 0;
        void Updated(TCollectionItem*) { ++FUpdates; }
        void Noticed(TProbe*, TCollectionNotification) { ++FNotices; }
    };
    TWatcher watcher, other;
    TCollection items(TNamedItem::StaticClass());
    items.OnUpdate = {&watcher, &TWatcher::Updated};
    items.Add();
    EXPECT_EQ(watcher.FUpdates, 1);
    EXPECT_TRUE(items.OnUpdate == decltype(items.OnUpdate)(&watcher, &TWatcher::Updated));
    EXPECT_FALSE(items.OnUpdate == decltype(items.OnUpdate)(&other, &TWatcher::Updated));

    TObjectList<TProbe> list(false);
    list.OnNotify = {&watcher, &TWatcher::Noticed};
    TProbe probe(nullptr);
    list.Add(&probe);
    list.Extract(&probe);
    EXPECT_EQ(watcher.FNotices, 2);
    EXPECT_TRUE(list.OnNotify == decltype(list.OnNotify)(&watcher, &TWatcher::Noticed));
}

TEST(Lists, OwningListDisposesOnRemovalAfterNotifying) {
    TProbe::Alive = 0;
    TObjectList<TProbe> list;
    std::vector<std::string> heard;
    list.OnNotify = [&](TProbe* AItem, TCollectionNotification AAction) {
        heard.push_back(AItem->Name() + (AAction == cnAdded ? "+" : AAction == cnRemoved ? "-" : "x"));
    };
    for (const char* name : {"A", "B", "C"}) {
        auto* p = Create<TProbe>(nullptr);
        p->SetName(name);
        list.Add(p);
    }
    TProbe* kept = list.Extract(list[1]);
    list.Delete(0);
    EXPECT_EQ(TProbe::Alive, 2);
    list.Clear();
    EXPECT_EQ(TProbe::Alive, 1);
    Free(kept);
    EXPECT_EQ(heard, (std::vector<std::string>{"A+", "B+", "C+", "Bx", "A-", "C-"}));
    EXPECT_THROW(list[0], EListError);
}

TEST(Lists, ThreadListGuardsConcurrentUse) {
    TThreadList<int> list(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                auto locked = list.LockList();
                locked->Add(new int(i));
                if (locked->Count() > 100)
                    locked->Delete(0);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(list.Count(), 101);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}
