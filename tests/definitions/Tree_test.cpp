/*
 * Checks the tree of definition nodes and the model at its root: walking, searching by id,
 * ownership, combined transforms, size estimates and the making of unique component names. Most
 * tree tests start from one small fixed tree and compare exact visiting orders, because the rules
 * for stopping a walk also decide which of two equal ids a search returns. The component name
 * tests share process-wide state, a registry and a hook, which has to be put back after use.
 */
#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// Adds a node with the id under AOwner and returns it.
TTransformDef* AddNode(TTransformDef* AOwner, const std::string& AId) {
    auto* node = new TTransformDef(AOwner);
    node->SetId(AId);
    // Hands the node to its owner, which frees it on removal, so the returned pointer is only a
    // handle.
    AOwner->AddChild(node);
    return node;
}

// root: a (a1, a2 (a21)), b (b1)
struct TTree {
    // The order of the members matters: they are initialised from top to bottom, and each node
    // needs its owner to exist.
    std::unique_ptr<TModelDef> Model = std::make_unique<TModelDef>(nullptr, nullptr);
    TTransformDef* A = AddNode(Model.get(), "a");
    TTransformDef* A1 = AddNode(A, "a1");
    TTransformDef* A2 = AddNode(A, "a2");
    TTransformDef* A21 = AddNode(A2, "a21");
    TTransformDef* B = AddNode(Model.get(), "b");
    TTransformDef* B1 = AddNode(B, "b1");
};

// Records the ids in visiting order. The node it stops at is recorded too, since the id is stored
// before the comparison.
std::vector<std::string> Visit(const TTransformDef& ARoot, bool ADeep, const std::string& AStopAt) {
    std::vector<std::string> visited;
    ARoot.Traverse(ADeep, [&](TTransformDef*, int, TTransformDef* AChild) {
        visited.push_back(AChild->GetId());
        return AChild->GetId() != AStopAt;
    });
    return visited;
}

TEST(DefTree, TraverseStopEndsOnlyItsOwnList) {
    TTree tree;
    using V = std::vector<std::string>;
    // Parents come before their children, and the start node itself is not visited.
    EXPECT_EQ(Visit(*tree.Model, true, ""), (V{"a", "a1", "a2", "a21", "b", "b1"}));
    EXPECT_EQ(Visit(*tree.Model, false, ""), (V{"a", "b"}));
    // Stopping at a1 skips a2 and its subtree, and the walk goes on with b.
    EXPECT_EQ(Visit(*tree.Model, true, "a1"), (V{"a", "a1", "b", "b1"}));
    // Stopping at a skips its subtree and every later sibling.
    EXPECT_EQ(Visit(*tree.Model, true, "a"), (V{"a"}));
    EXPECT_EQ(Visit(*tree.A21, true, ""), V{});
}

TEST(DefTree, FindChildById) {
    TTree tree;
    // Case is ignored and one leading "#" is dropped. "##a" therefore searches for "#a" and finds
    // nothing.
    EXPECT_EQ(tree.Model->FindChildById("A21", false), tree.A21);
    EXPECT_EQ(tree.Model->FindChildById("#b1", false), tree.B1);
    EXPECT_EQ(tree.Model->FindChildById("#B", false), tree.B);
    EXPECT_EQ(tree.A->FindChildById("a", false), nullptr) << "the start node is never returned";
    EXPECT_EQ(tree.A->FindChildById("b1", false), nullptr);
    EXPECT_EQ(tree.Model->FindChildById("##a", false), nullptr);
    try {
        tree.Model->FindChildById("nowhere", true);
        // Unlike ADD_FAILURE, this leaves the test at once.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "transform with id \"nowhere\" not found");
    }
    // Two nodes with one id: the one the walk reaches later wins.
    tree.A21->SetId("twin");
    tree.B1->SetId("TWIN");
    // The match at a21 ends only the list it is in. The walk goes on to b, reaches b1 and replaces
    // the first result.
    EXPECT_EQ(tree.Model->FindChildById("twin", false), tree.B1);
    tree.B1->SetId("b1");
    // A match ends the walk of its own list, so a twin below a later sibling is never seen.
    tree.A1->SetId("twin");
    EXPECT_EQ(tree.Model->FindChildById("twin", false), tree.A1);
}

TEST(DefTree, ChildrenOwnershipAndTransforms) {
    TTree tree;
    // A node already in the list is refused with -1 and not entered twice.
    EXPECT_EQ(tree.A->AddChild(tree.A1), -1);
    EXPECT_EQ(tree.A->GetChildren()->Count(), 2);
    // A2 and A21 dangle from here on and must not be used below.
    tree.A->RemoveChild(tree.A2); // frees a2 and a21 (the sanitizer build checks)
    EXPECT_EQ(tree.A->GetChildren()->Count(), 1);
    EXPECT_EQ(tree.A1->GetModel(), tree.Model.get());
    EXPECT_EQ(TTransformDef(nullptr).GetModel(), nullptr);

    tree.Model->SetTransform(TMatrix3D::CreateTranslation({10, 0, 0}));
    tree.A->SetTransform(TMatrix3D::CreateScaling({2, 2, 2}));
    tree.A1->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    // Own matrix first, then the owners': (1,0,0) scaled by 2, then moved by 10.
    const TPoint3D p = TPoint3D{0, 0, 0} * tree.A1->GetAbsoluteTransformation();
    // (0 + 1) * 2 + 10 = 12. Applying the owners first would give (0 + 10) * 2 + 1 = 21.
    EXPECT_FLOAT_EQ(p.X, 12);
    EXPECT_TRUE(tree.Model->GetAbsoluteTransformation() == tree.Model->GetTransform());

    TMaterialDef notANode(nullptr, "m");
    TTransformDef strayNode(&notANode);
    // An owner may be a definition that is not a node. GetOwner casts and throws, while GetOwnerId
    // needs nothing but the id and still works.
    EXPECT_THROW(strayNode.GetOwner(), EInvalidCast);
    EXPECT_EQ(strayNode.GetOwnerId(), "m");
}

TEST(DefTree, FindDefByIdSearchesTheTreeBeforeTheLists) {
    TTree tree;
    TModelDef& model = *tree.Model;
    model.SetId("model");
    auto* light = new TLightDef(&model);
    // Shares its id with node b1 on purpose: the general search returns the node, and only the
    // search for lights finds this one.
    light->SetId("b1");
    auto* camera = new TCameraDef(tree.A);
    camera->SetId("cam");
    TAnimationDef* walk = model.AddEmptyAnimation("walk");
    auto* controller = new TControllerDef(tree.B);
    controller->SetId("skin");
    model.AddController(controller);
    auto* armature = new TArmatureDef(&model);
    model.AddArmature(armature);
    // The second call must leave the list at one entry.
    model.AddArmature(armature);
    auto* root = new TJointDef(armature);
    root->SetId("hip");
    armature->SetRoot(root);
    auto* knee = new TJointDef(armature);
    knee->SetId("knee");
    root->AddJoint(knee);

    EXPECT_EQ(model.FindDefById("model"), &model);
    EXPECT_EQ(model.FindDefById("b1"), tree.B1);
    EXPECT_EQ(model.FindDefById("cam"), camera);
    EXPECT_EQ(model.FindDefById("walk"), walk);
    EXPECT_EQ(model.FindDefById("#SKIN"), controller);
    // The armature was given no id and is found as "default".
    EXPECT_EQ(model.FindDefById("default"), armature);
    EXPECT_EQ(model.FindDefById("knee"), knee);
    // The model's own id is compared exactly, unlike the ids of nodes and controllers.
    EXPECT_EQ(model.FindDefById("Model"), nullptr);
    EXPECT_EQ(model.FindLightById("b1"), light);
    EXPECT_EQ(model.GetArmatures()->Count(), 1);
    EXPECT_EQ(knee->GetArmatureIndex(), 2);
    EXPECT_EQ(knee->GetModel(), &model);
    EXPECT_EQ(model.GetArmatureBySkeleton(root), armature);
    EXPECT_EQ(controller->GetIndex(), 0);
    // A camera made under a node is in the model's list, not among the node's children.
    EXPECT_EQ(model.GetCamera(0), camera);
    EXPECT_EQ(model.GetCamera(1), nullptr);
    EXPECT_EQ(tree.A->GetChildren()->Count(), 2);
}

TEST(DefTree, ControllerLookupMessages) {
    TTree tree;
    TModelDef& model = *tree.Model;
    // Turns an action into the text of its exception, or into a fixed text if nothing was thrown,
    // so that a missing exception fails the comparison too.
    const auto message = [](auto AAction) {
        try {
            AAction();
        } catch (const Exception& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([&] { model.FindControllerByTransform(tree.A, true); }),
              "controller for transform \"a\" not found");
    EXPECT_EQ(model.FindControllerByTransform(tree.A, false), nullptr);
    auto* controller = new TControllerDef(tree.B);
    model.AddController(controller);
    EXPECT_EQ(model.FindControllerByTransform(tree.B, true), controller);
    // The same failed search has two messages: "transform" while the model has no controller at
    // all, "mesh" once there is one but none fits.
    EXPECT_EQ(message([&] { model.FindControllerByTransform(tree.A, true); }),
              "controller for mesh \"a\" not found");
    EXPECT_EQ(message([&] { model.FindControllerById("x", true); }), "controller with id \"x\" not found");
    EXPECT_EQ(message([&] { model.GetAssetsPackage(); }),
              "TODO: override TCustomDef.GetAssetsPackage() in TModelDef");
}

TEST(DefTree, MaterialsAndSizes) {
    TModelDef model(nullptr, nullptr);
    const int64_t empty = model.GetSize();
    EXPECT_GT(empty, 0);
    // The pointer can be dropped because the constructor registers the material with the model,
    // which is also why a second one with this id already throws while being constructed.
    new TMaterialDef(&model, "steel"); // a material with a model and an id enters its map
    EXPECT_THROW(TMaterialDef(&model, "steel"), EDuplicateKey);
    // Without a model the constructor registers nothing, so here it is AddMaterial that finds the
    // duplicate.
    TMaterialDef duplicate(nullptr, "steel");
    EXPECT_THROW(model.AddMaterial("steel", &duplicate), EDuplicateKey);
    EXPECT_EQ(model.GetMaterial("steel")->GetId(), "steel");
    EXPECT_EQ(model.FindMaterialById("wood"), nullptr);
    // The key "steel" counts 5 characters of 2 bytes, in addition to the material itself.
    EXPECT_EQ(model.GetSize(), empty + 10 + model.GetMaterial("steel")->GetSize());

    TCustomDef def;
    def.SetId("abc");
    EXPECT_EQ(def.GetSize(), int64_t(def.InstanceSize()) + 6);
    // Five bytes of UTF-8 but three characters, so 3 * 2 = 6: the size counts UTF-16 units.
    EXPECT_EQ(GetStringSize("\xc3\xa9t\xc3\xa9"), 6);
}

TEST(DefTree, TheClassTableNamesTheRegisteredClasses) {
    // The table holds names as text next to the classes. This comparison catches an entry whose
    // text no longer matches its class.
    for (const TTransformClassEntry& entry : VANTREL_TRANSFORM_CLASSES)
        EXPECT_EQ(entry.ClassType()->QualifiedClassName(), entry.Name);
}

class DefComponentNames : public ::testing::Test {
protected:
    // The hook is global and may refer to locals of the test that set it, so it must be gone
    // before the next test runs.
    void TearDown() override { SetIsUniqueGlobalComponentNameProc(nullptr); }
};

TEST_F(DefComponentNames, QualifiedNames) {
    // A name may not begin with a digit, so an underscore goes in front; the space becomes
    // another.
    EXPECT_EQ(GetQualifiedComponentName("1 abc"), "_1_abc");
    EXPECT_EQ(GetQualifiedComponentName("two words"), "two_words");
    // The accented letter is two bytes but gives one underscore, and the hyphen gives the second.
    EXPECT_EQ(GetQualifiedComponentName("caf\xc3\xa9-x"), "caf__x");
    EXPECT_EQ(GetQualifiedComponentName(""), "");

    TTransformDef node(nullptr);
    node.SetId("1 abc");
    node.IncCopyCount();
    node.IncCopyCount();
    EXPECT_EQ(node.GetQualifiedComponentName(), "_1_abc_Copy2");
}

TEST_F(DefComponentNames, TakenNamesGetSuffixes) {
    TObjectPtr<TComponent> form(Create<TComponent>(nullptr));
    form->SetName("Form1");
    // Makes the form's name count as taken everywhere, even for a search without a component.
    // Names of its children count only for components that reach the form.
    RegisterGlobalComponent(form.get());
    TComponent* button = Create<TComponent>(form.get());
    button->SetName("Button");
    TComponent* button1 = Create<TComponent>(form.get());
    button1->SetName("Button_1");
    TComponent* panel = Create<TComponent>(form.get());

    EXPECT_EQ(GetValidatedQualifiedComponentName(nullptr, "Form1"), "Form1_1");
    EXPECT_EQ(GetValidatedQualifiedComponentName(nullptr, "Button"), "Button");
    // The suffix is added to the last name tried, not counted up: "Button" and "Button_1" are
    // taken, so the next is "Button_1_1".
    EXPECT_EQ(GetValidatedQualifiedComponentName(panel, "Button"), "Button_1_1");

    // An ownerless scene object continues the chain through its parent.
    TObjectPtr<TFmxObject> scene(Create<TFmxObject>(form.get()));
    TFmxObject* orphan = Create<TFmxObject>(nullptr);
    // The orphan's only way to the form is through its parent, whose owner the form is.
    orphan->SetParent(scene.get());
    EXPECT_EQ(GetValidatedQualifiedComponentName(orphan, "Button"), "Button_1_1");

    // The hook alone decides once installed.
    std::vector<std::string> asked;
    SetIsUniqueGlobalComponentNameProc([&](const std::string& AName) {
        asked.push_back(AName);
        // Accepts the third candidate: the lengths are 5, 7 and 9. "Form1_1" was good enough
        // without the hook, so the registry no longer has a say.
        return AName.size() > 8;
    });
    EXPECT_EQ(GetValidatedQualifiedComponentName(panel, "Form1"), "Form1_1_1");
    EXPECT_EQ(asked, (std::vector<std::string>{"Form1", "Form1_1", "Form1_1_1"}));
    // Must happen while the form is alive, or the registry would keep a pointer to a freed
    // component.
    UnregisterGlobalComponent(form.get());
}

} // namespace
