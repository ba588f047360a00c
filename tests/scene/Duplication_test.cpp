// Deep copies of component trees: structure, names, parents, the registrations the hooks rebuild,
// shared and cloned definitions, materials inside and outside the tree, references resolved late,
// sub-components a constructor makes, and the log lines of what a copy leaves out.
#include "../definitions/MeshDefHelpers.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/scene/Vantrel.Group.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Utils.Duplication.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace Platform;
using namespace Vantrel;
using MeshDefHelpers::TCountedMeshDef;

// A node that points at another node of the tree without owning it.
class TLinkedGroup : public TVantrelGroup {
    // FBuddy is listed as a reference, so a copy should point at the copy of its target. OnPing is
    // listed as a plain field and comes over with the object it is bound to.
    PLATFORM_CLASS(TLinkedGroup, TVantrelGroup)
    PLATFORM_FIELDS(PLATFORM_REF_FIELD(FBuddy), PLATFORM_FIELD(OnPing))
public:
    explicit TLinkedGroup(TComponent* AOwner) : TVantrelGroup(AOwner) {}
    TVantrelControl* FBuddy = nullptr;
    TNotifyEvent OnPing;
    void Ping(TObject*) { ++Pings; }
    // Shows which object a copied handler really reaches.
    int Pings = 0;
};

// A component whose constructor makes a sub-component of its own, which owns components too.
class TAssembly : public TVantrelGroup {
    PLATFORM_CLASS(TAssembly, TVantrelGroup)
    PLATFORM_FIELDS(PLATFORM_REF_FIELD(FPart))
public:
    explicit TAssembly(TComponent* AOwner) : TVantrelGroup(AOwner) {}
    // Runs for the duplicator's new object as well as for the source, so a copy already has a Part
    // before the source's components are carried over.
    void AfterConstruction() override {
        TVantrelGroup::AfterConstruction();
        FPart = Create<TComponent>(this);
        FPart->SetName("Part");
    }
    TComponent* FPart = nullptr;
};

PLATFORM_IMPLEMENT_CLASS(TLinkedGroup, "Tests.Duplication") {}
PLATFORM_IMPLEMENT_CLASS(TAssembly, "Tests.Duplication") {}

// Fills the definition with one triangle and returns it, so that calls can be nested.
TMeshDef* Triangle(TMeshDef* ADef, const std::string& AId) {
    MeshDefHelpers::Fill(*ADef, {{0, 0, 0}, {10, 0, 10}, {10, 10, 0}}, {0, 1, 2});
    ADef->SetId(AId);
    return ADef;
}

// A mesh with a sub-mesh and a vertex group, from a definition tree whose root is ARoot.
TMeshDef* Tree(TMeshDef* ARoot) {
    // Added first, so it becomes Meshes()[0] of a loaded mesh and the vertex group Meshes()[1];
    // the tests rely on that order.
    auto* child = Triangle(new TCountedMeshDef(ARoot), "Child");
    ARoot->AddMesh(child);
    auto* group = new TVertexGroupDef(ARoot);
    group->SetId("Group");
    // The group has no vertices of its own. Its indices refer to those of the root, which callers
    // fill before they call Tree.
    MeshDefHelpers::Fill(*group, {}, {0, 2, 1});
    ARoot->AddMesh(group);
    return ARoot;
}

class Duplication : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is static and has to start at zero for the checks on how often definitions
        // are freed.
        TCountedMeshDef::Freed = 0;
        Root = CreateOwned<TComponent>(nullptr);
        // Copies get an owner of their own, so they can keep the source's name without a clash.
        Holder = CreateOwned<TComponent>(nullptr);
    }
    void TearDown() override {
        // Copies go before their sources, and the queue is drained once both owners are gone.
        Holder.reset();
        Root.reset();
        while (CheckSynchronize()) {
        }
    }
    // Loading a definition also makes its sub-meshes. A definition without a model goes with the
    // mesh, so tests don't delete it; one that belongs to a model stays with the model.
    TVantrelMesh* Loaded(TMeshDef* ADef, TFmxObject* AParent = nullptr) {
        auto* mesh = Create<TVantrelMesh>(Root.get());
        if (AParent)
            mesh->SetParent(AParent);
        mesh->LoadFromDefinition(ADef);
        return mesh;
    }
    TComponent* Copy(TComponent* ASource, TDuplicationFlags AFlags) {
        // This duplicator is gone when the call returns. Tests that ask for FindCopy or
        // LateResolve afterwards make their own.
        const auto duplicator = CreateOwned<TVantrelDuplicator>();
        return duplicator->Duplicate(ASource, Holder.get(), AFlags);
    }

    TObjectPtr<TComponent> Root;
    TObjectPtr<TComponent> Holder;
};

TEST_F(Duplication, AMeshTreeCopiesWithItsStructureRegistrationsAndSharedDefinitions) {
    TModelDef model(nullptr, nullptr);
    auto* def = Tree(Triangle(new TCountedMeshDef(&model), "Body"));
    model.AddMesh(def);
    // Gives the source a parent outside the copied tree, which leads to the warning about the
    // unresolved parent.
    auto* place = Create<TVantrelGroup>(Root.get());
    TVantrelMesh* source = Loaded(def, place);
    source->Position()->SetPoint({1, 2, 3});
    source->SetShowNormals(true);
    ASSERT_EQ(source->Meshes().size(), 2u);
    // An input handler comes over as the copy's own; a control that has none gets none made.
    int clicks = 0;
    source->OnClick() = [&](TObject*) { ++clicks; };

    // Has to exist before the copy is made in order to catch its log lines.
    TLogCapture log;
    auto* copy = dynamic_cast<TVantrelMesh*>(Copy(source, {}));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Owner(), Holder.get());
    EXPECT_EQ(copy->Parent(), nullptr) << "the caller places the top copy";
    EXPECT_TRUE(log.Contains("<WARNING> failed to resolve parent object - duplicated object not found for "
                             "TVantrelMesh." +
                             source->Name()));
    // The list is not copied as a field, yet the copy ends up with two sub-meshes: they are
    // registered anew when the copied children are attached.
    EXPECT_TRUE(log.Contains("<NOTICE> DynArray field ignored TVantrelMesh.FMeshes"));
    EXPECT_EQ(copy->Name(), source->Name());
    EXPECT_EQ(copy->Def(), def) << "a model's definition is shared";
    EXPECT_EQ(copy->Position()->Point(), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(copy->LocalMatrix(), source->LocalMatrix());
    EXPECT_TRUE(copy->ShowNormals());
    EXPECT_NE(copy->Instances(), source->Instances());
    ASSERT_TRUE(copy->InputHandlers().OnClick);
    copy->InputHandlers().OnClick(copy);
    EXPECT_EQ(clicks, 1);
    copy->OnClick() = {};
    EXPECT_TRUE(source->InputHandlers().OnClick) << "the copy's events are not the source's";
    EXPECT_EQ(&copy->Meshes()[0]->InputHandlers(), &source->Meshes()[0]->InputHandlers())
        << "both without handlers: the one empty set, no block made";

    ASSERT_EQ(copy->Meshes().size(), 2u);
    // Equal counts show that no sub-mesh was made twice, once from the definition and once by
    // copying.
    ASSERT_EQ(copy->ComponentCount(), source->ComponentCount());
    for (size_t i = 0; i < 2; ++i) {
        TVantrelMesh* sub = copy->Meshes()[i];
        TVantrelMesh* original = source->Meshes()[i];
        EXPECT_NE(sub, original);
        EXPECT_EQ(sub->ClassType(), original->ClassType());
        EXPECT_EQ(sub->Parent(), copy);
        EXPECT_EQ(sub->Owner(), copy);
        EXPECT_EQ(sub->Name(), original->Name());
        EXPECT_EQ(sub->Def(), original->Def());
        // The key is built from the original's qualified name, while the value has to be the
        // copied sub-mesh.
        EXPECT_EQ(copy->Controls()[original->GetQualifiedName()], sub);
    }
    EXPECT_EQ(copy->Controls().Count(), source->Controls().Count());
    EXPECT_EQ(copy->MeshData()->VertexBuffer().Length(), 3);
    EXPECT_TRUE(copy->Meshes()[1]->MeshData()->SharesVertexBuffer(*copy->MeshData()))
        << "the copied vertex group draws the copy's vertices";
    // The definition is shared, but the mesh data is not, so each mesh works on its own vertices.
    EXPECT_FALSE(copy->MeshData()->SharesVertexBuffer(*source->MeshData()));
    // The comparison covers the bound object too. A handler taken over unchanged would still call
    // the source.
    EXPECT_EQ(copy->OnRender, TRenderEvent(copy, &TVantrelMesh::DoOnRenderControls))
        << "the overlay handler is the copy's own";

    // Both meshes are freed here and not in TearDown, because the model is a local that ends with
    // the test body. The source goes first to show that the copy can still read its definitions.
    Free(source);
    EXPECT_EQ(copy->Meshes()[0]->Def()->GetId(), "Child");
    Free(copy);
    EXPECT_EQ(TCountedMeshDef::Freed, 0) << "the model keeps its definitions";
}

TEST_F(Duplication, AStandAloneDefinitionIsClonedSoEachMeshFreesItsOwn) {
    // Without a model the mesh is responsible for the definition tree, so sharing it would leave
    // two meshes freeing the same nodes.
    TVantrelMesh* source = Loaded(Tree(Triangle(new TCountedMeshDef(nullptr), "Body")));
    auto* copy = dynamic_cast<TVantrelMesh*>(source->Duplicate(Holder.get(), false));
    ASSERT_NE(copy, nullptr);
    auto* cloned = dynamic_cast<TMeshDef*>(copy->Def());
    ASSERT_NE(cloned, nullptr);
    EXPECT_NE(cloned, source->Def());
    EXPECT_EQ(cloned->GetId(), "Body");
    EXPECT_EQ(cloned->GetVertexSource()->Length(), 3);
    ASSERT_EQ(copy->Meshes().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        TCustomDef* subDef = copy->Meshes()[i]->Def();
        EXPECT_NE(subDef, source->Meshes()[i]->Def());
        // The sub-meshes have to use the cloned root's children, in the same order, and not
        // separate clones of their own.
        EXPECT_EQ(subDef, (*cloned->GetChildren())[int(i)]) << "sub-meshes hold the nodes of the clone";
    }
    Free(source);
    // Body and Child are the two counted definitions; the vertex group is of a class that doesn't
    // count.
    EXPECT_EQ(TCountedMeshDef::Freed, 2) << "the source's tree went with the source, once";
    EXPECT_EQ(copy->Meshes()[0]->Def()->GetId(), "Child");
    EXPECT_EQ(dynamic_cast<TMeshDef*>(copy->Def())->GetVertexSource()->Length(), 3);
    Free(copy);
    // A copy still holding a node of the source's tree would free it again and raise the count.
    EXPECT_EQ(TCountedMeshDef::Freed, 2);
}

TEST_F(Duplication, MaterialSourcesAreSharedOrCopiedInsideTheTreeAndLeftOutsideIt) {
    struct TCase {
        const char* Name;
        TDuplicationFlags Flags;
    };
    for (const TCase& c :
         {TCase{"ignoring materials", {dfIgnoreMaterials}}, TCase{"copying materials", {}}}) {
        SCOPED_TRACE(c.Name);
        auto* def = new TMeshDef(nullptr);
        def->AddMesh(Triangle(new TMeshDef(def), "Inner"));
        def->AddMesh(Triangle(new TMeshDef(def), "Outer"));
        TVantrelMesh* source = Loaded(Triangle(def, "Body"));
        // Owned by the source mesh, so it belongs to the copied tree. The other material source is
        // owned by Root and does not.
        auto* inside = Create<TColorMaterialSource>(source);
        inside->SetName("Inside");
        auto* outside = Create<TColorMaterialSource>(Root.get());
        source->Meshes()[0]->SetMaterialSource(inside);
        source->Meshes()[1]->SetMaterialSource(outside);

        TLogCapture log;
        auto* copy = dynamic_cast<TVantrelMesh*>(Copy(source, c.Flags));
        ASSERT_NE(copy, nullptr);
        // Kept in a variable because the comparison after the source is freed needs it.
        TMaterialSource* copiedInside = copy->Meshes()[0]->MaterialSource();
        // With the flag the copy uses the source's own material source; without it the copy gets a
        // new one that it owns.
        if (c.Flags.Contains(dfIgnoreMaterials)) {
            EXPECT_EQ(copiedInside, inside);
            EXPECT_EQ(copy->FindComponent("Inside"), nullptr) << "a shared source is not copied";
            EXPECT_TRUE(
                log.Contains("<WARNING> [RawDuplicate] Class ignored for duplication TColorMaterialSource"));
        } else {
            ASSERT_NE(copiedInside, nullptr);
            EXPECT_NE(copiedInside, inside);
            EXPECT_EQ(copiedInside->ClassType(), inside->ClassType());
            EXPECT_EQ(copiedInside->Owner(), copy);
        }
        // Holds in both passes: the copy neither refers to the original outside source nor gets a
        // copy of it.
        EXPECT_EQ(copy->Meshes()[1]->MaterialSource(), nullptr) << "a source outside the tree is not reached";
        // A shared source that goes is let go by the copy too.
        Free(source);
        // Freeing the source frees Inside with it. A copy that shared it must have dropped the
        // pointer, while one with its own material source keeps it.
        EXPECT_EQ(copy->Meshes()[0]->MaterialSource(),
                  c.Flags.Contains(dfIgnoreMaterials) ? nullptr : copiedInside);
        Free(copy);
    }
}

TEST_F(Duplication, ReferencesToLaterCopiesResolveAndHandlersFollowTheirObject) {
    auto* top = Create<TLinkedGroup>(Root.get());
    top->SetName("Top");
    auto* first = Create<TLinkedGroup>(top);
    first->SetName("First");
    first->SetParent(top);
    auto* second = Create<TLinkedGroup>(top);
    second->SetName("Second");
    // Owner and parent differ on purpose: Top owns Second, but its parent is First. The copy has
    // to reproduce both relations.
    second->SetParent(first);
    auto* outsider = Create<TLinkedGroup>(Root.get());
    first->FBuddy = second; // copied after first's fields are walked
    second->FBuddy = top;
    // Root owns the outsider, so it is not part of the tree under Top and has no copy to refer to.
    top->FBuddy = outsider;
    second->OnPing = TNotifyEvent(outsider, &TLinkedGroup::Ping);

    // Kept alive after the copy because the map from source to copy and the list of late
    // references are read below.
    const auto duplicator = CreateOwned<TVantrelDuplicator>();
    auto* copy = dynamic_cast<TLinkedGroup*>(duplicator->Duplicate(top, Holder.get(), {}));
    ASSERT_NE(copy, nullptr);
    auto* firstCopy = dynamic_cast<TLinkedGroup*>(duplicator->FindCopy(first));
    auto* secondCopy = dynamic_cast<TLinkedGroup*>(duplicator->FindCopy(second));
    ASSERT_TRUE(firstCopy && secondCopy);
    EXPECT_EQ(firstCopy->FBuddy, secondCopy) << "a forward reference is resolved late";
    EXPECT_EQ(secondCopy->FBuddy, copy);
    EXPECT_EQ(copy->FBuddy, nullptr) << "a reference outside the tree keeps the constructor's value";
    // First's reference to Second also had to wait, but it has been settled. The one entry left is
    // the reference to the outsider.
    ASSERT_EQ(duplicator->LateResolve().size(), 1u);
    EXPECT_EQ(duplicator->LateResolve()[0].Source, outsider);
    EXPECT_EQ(secondCopy->Parent(), firstCopy);
    EXPECT_EQ(firstCopy->Parent(), copy);

    // The handler is still bound to the outsider, so the call raises the outsider's count and not
    // the copy's.
    secondCopy->OnPing(secondCopy);
    EXPECT_EQ(outsider->Pings, 1) << "a handler of another object is copied";
}

TEST_F(Duplication, AConstructorMadeSubComponentIsFilledNotCopiedAgain) {
    auto* source = Create<TAssembly>(Root.get());
    source->SetName("Assembly");
    // Owned by the part and not by the assembly, so it is copied only if the duplicator goes on
    // into the part that the constructor made.
    auto* inner = Create<TVantrelGroup>(source->FPart);
    inner->SetName("Inner");

    TLogCapture log;
    const auto duplicator = CreateOwned<TVantrelDuplicator>();
    auto* copy = dynamic_cast<TAssembly*>(duplicator->Duplicate(source, Holder.get(), {}));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ComponentCount(), 1) << "no second part";
    // The source's part is mapped to the part the copy already had, so references to it lead
    // there.
    EXPECT_EQ(duplicator->FindCopy(source->FPart), copy->FPart);
    ASSERT_EQ(copy->FPart->ComponentCount(), 1);
    EXPECT_EQ(copy->FPart->Components(0)->Name(), "Inner");
    EXPECT_NE(copy->FPart->Components(0), inner);

    // Copying what is already mapped hands back its copy.
    EXPECT_EQ(TVantrelDuplicator::RawDuplicate(source, Holder.get(), duplicator.get()), copy);
    EXPECT_TRUE(log.Contains("<WARNING> [RawDuplicate] Component already duplicated TAssembly.Assembly"));
}

TEST_F(Duplication, ACopyBesideItsSourceTakesAFreeName) {
    TVantrelMesh* source = Loaded(Triangle(new TMeshDef(nullptr), "Body"));
    const std::string name = source->Name();
    ASSERT_FALSE(name.empty());
    // The copy goes to the source's own owner, where the name is already taken. The other tests
    // copy into Holder and keep the name.
    auto* copy = dynamic_cast<TVantrelMesh*>(source->Duplicate(Root.get(), false));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(source->Name(), name);
    EXPECT_TRUE(std::regex_match(copy->Name(), std::regex("VantrelMesh_[0-9]+"))) << copy->Name();
    // A lookup by the old name still finds the source, so the copy was renamed and not the
    // original.
    EXPECT_EQ(Root->FindComponent(name), source);
}

TEST_F(Duplication, AsProxyDrawsTheSourceAndControlsMissingCopiesAreLogged) {
    TVantrelMesh* source = Loaded(Triangle(new TMeshDef(nullptr), "Body"));
    // The second argument asks for a proxy that refers to the source instead of a deep copy.
    auto* proxy = dynamic_cast<TProxyObject*>(source->Duplicate(Holder.get(), true));
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->SourceObject(), source);

    // A control listed in Controls that lies outside the copied tree.
    auto* stranger = Create<TVantrelGroup>(Root.get());
    // The entry only lists the control; Root owns it and it is not a child of the source, so no
    // copy of it is made.
    source->AddControl("Stranger", stranger);
    TLogCapture log;
    auto* copy = dynamic_cast<TVantrelMesh*>(source->Duplicate(Holder.get(), false));
    ASSERT_NE(copy, nullptr);
    // The entry is left out and logged, not pointed at the original control.
    EXPECT_FALSE(copy->Controls().ContainsKey("Stranger"));
    EXPECT_TRUE(
        log.Contains("<WARNING> TVantrelControl.DoDuplicate - cannot find duplicated control Stranger"));
}

} // namespace
