// Scene nodes: vector text fields, names, the named-children dictionary and its searches,
// transforms and their decomposition, bounding boxes, the hierarchy dump, segments built from
// definitions.
#include "lib/definitions/Vantrel.DefTypes.Material.h"
#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.Group.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "lib/scene/Vantrel.Segment.h"
#include "lib/scene/Vantrel.Transform.h"
#include "lib/scene/Vantrel.Utils.Duplication.h"
#include "lib/utils/Vantrel.Utils.Math.h"
#include "platform/objects/Platform.Streaming.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <functional>
#include <regex>
#include <string_view>

namespace {

using namespace Platform;
using namespace Vantrel;

// A component keeping a point, a size and a quaternion in its form data as vector text.
class TVectorHolder : public TComponent {
    PLATFORM_CLASS(TVectorHolder, TComponent)
public:
    explicit TVectorHolder(TComponent* AOwner) : TComponent(AOwner) {}
    // The reader lambdas below write straight into these fields, so a component that a text leaves
    // out or garbles keeps whatever the holder had before, not a default.
    TPoint3D Point{0, 0, 0};
    TSize3D Size;
    TQuaternion3D Rotation;

    // The inherited properties are defined first, then the three own ones. The lambdas hold this
    // object by pointer and fetch the fields when they run, so the same definition serves reading
    // and writing.
    void DefineProperties(TFiler* AFiler) override {
        TComponent::DefineProperties(AFiler);
        AFiler->DefineProperty(
            "Point", [this](TReader& R) { TComponentHelper::ReadPoint3DField(R, Point); },
            [this](TWriter& W) { TComponentHelper::WritePoint3DField(W, Point); }, true);
        AFiler->DefineProperty(
            "Size", [this](TReader& R) { TComponentHelper::ReadSize3DField(R, Size); },
            [this](TWriter& W) { TComponentHelper::WriteSize3DField(W, Size); }, true);
        AFiler->DefineProperty(
            "Rotation", [this](TReader& R) { TComponentHelper::ReadQuaternionField(R, Rotation); },
            [this](TWriter& W) { TComponentHelper::WriteQuaternionField(W, Rotation); }, true);
    }
};

PLATFORM_IMPLEMENT_CLASS(TVectorHolder, "SceneControlTest") {}

class SceneControl : public ::testing::Test {
protected:
    // The scene controls are initialised before any object exists. The holder class is declared
    // only in this test, so it is registered here by hand, and Root comes last because the tests
    // hang their objects on it.
    void SetUp() override {
        InitializeSceneControls();
        RegisterClass(TVectorHolder::StaticClass());
        Root = CreateOwned<TComponent>(nullptr);
    }
    // Root goes first and takes the nodes it owns with it while the scene setup still stands.
    // Finalising before that would leave live nodes to be destroyed afterwards.
    void TearDown() override {
        Root.reset();
        FinalizeSceneControls();
    }
    // Root is the owner in every case and AParent only the scene parent, so a test need not free
    // what it makes. Since they share one owner, all nodes made here also compete for the same
    // names, whatever their parents.
    template <class T> T* Make(TFmxObject* AParent = nullptr) {
        T* control = Create<T>(Root.get());
        if (AParent)
            control->SetParent(AParent);
        return control;
    }
    TObjectPtr<TComponent> Root;
};

TEST(VectorText, WritesTheShortestFormAndReadsPartsSilently) {
    EXPECT_EQ(TComponentHelper::FloatsText({1, 0.5f, -2}), "(1,0.5,-2)");
    // A Single is written by its exact value at fifteen significant digits: 0.1f is really
    // 0.10000000149011612, while 0.5 and -2 above are exact and stay short.
    EXPECT_EQ(TComponentHelper::FloatsText({0.1f}), "(0.100000001490116)");
    EXPECT_EQ(TComponentHelper::PointText({3, -4}), "(3,-4)");

    struct TCase {
        const char* Text;
        TPoint3D Expected; // read into (9, 9, 9)
    };
    // Reading stops for good at the first component that is no number. In the last case 1.5e1
    // gives X = 15, the empty second component ends the read, and the 2 after it never reaches Z.
    const TCase cases[] = {
        {"(1,0.5,-2)", {1, 0.5f, -2}},
        {"(1,x,3)", {1, 9, 9}},         // the failing component and those after keep their values
        {"(4,5,6", {4, 5, 6}},          // no closing parenthesis
        {"(7,8,9)and more", {7, 8, 9}}, // text after the last component
        {"", {9, 9, 9}},
        {"garbage", {9, 9, 9}},
        {"(1.5e1,,2)", {15, 9, 9}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // A fresh point for each case: a 9 left over shows a component that was not written, which
        // a point carried over from the last case could not.
        TPoint3D point{9, 9, 9};
        TComponentHelper::ParsePoint3D(c.Text, point);
        EXPECT_FLOAT_EQ(point.X, c.Expected.X);
        EXPECT_FLOAT_EQ(point.Y, c.Expected.Y);
        EXPECT_FLOAT_EQ(point.Z, c.Expected.Z);
    }

    TSize3D size(7, 7, 7);
    TComponentHelper::ParseSize3D("(2.5,3.5,1)", size);
    EXPECT_EQ(size, TSize3D(2, 4, 1)) << "halves round to even";
    // The failure comes at the first component, so the two valid fives after it are not taken
    // either and the size from the read before stays whole.
    TComponentHelper::ParseSize3D("(1e30,5,5)", size);
    EXPECT_EQ(size, TSize3D(2, 4, 1)) << "a value beyond an integer ends the read";

    TPoint point{1, 1};
    // Unlike a size, which rounds 2.5 to 2, an integer point refuses 4.5 outright: X becomes 3 and
    // Y keeps its 1.
    TComponentHelper::ParsePoint("(3,4.5)", point);
    EXPECT_EQ(point.X, 3);
    EXPECT_EQ(point.Y, 1) << "integers take no fraction";

    TQuaternion3D rotation;
    TComponentHelper::ParseQuaternion("(0.1,0.2,0.3,0.9)", rotation);
    EXPECT_FLOAT_EQ(rotation.ImagPart.Z, 0.3f);
    EXPECT_FLOAT_EQ(rotation.RealPart, 0.9f) << "the real part comes last";
    TPlaneF plane;
    // The first three numbers are the normal and the fourth is D, so (0,1,0,-5) gives NY = 1 and D
    // = -5.
    TComponentHelper::ParsePlaneF("(0,1,0,-5)", plane);
    EXPECT_FLOAT_EQ(plane.NY, 1);
    EXPECT_FLOAT_EQ(plane.D, -5);
    TAlphaColorF color;
    TComponentHelper::ParseAlphaColorF("(1,0.5,0.25,1)", color);
    EXPECT_FLOAT_EQ(color.B, 0.25f);
}

TEST_F(SceneControl, VectorFieldsGoThroughFormFiles) {
    auto* holder = Create<TVectorHolder>(Root.get());
    holder->SetName("Holder");
    holder->Point = {1, 0.5f, -2};
    holder->Size = TSize3D(3, 4, 5);
    // The parts are given imaginary first, real last. 0.6 and 0.8 make a unit quaternion (0.36 +
    // 0.64 = 1), so normalising it would not change the numbers.
    holder->Rotation = TQuaternion3D::Create(0, 0, 0.6f, 0.8f);
    const std::string text = WriteComponentText(holder);
    EXPECT_NE(text.find("\"(1,0.5,-2)\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"(3,4,5)\""), std::string::npos) << text;

    // The copy has no owner, so a second component called Holder does not stand beside the first
    // one in Root.
    TObjectPtr<TVectorHolder> copy = CreateOwned<TVectorHolder>(nullptr);
    ReadComponentText(text, copy.get());
    EXPECT_FLOAT_EQ(copy->Point.Z, -2);
    EXPECT_EQ(copy->Size, TSize3D(3, 4, 5));
    EXPECT_FLOAT_EQ(copy->Rotation.RealPart, 0.8f);

    // This reads over the values of the first read: X becomes 4, the x ends the vector, and Y
    // keeps 0.5. The raw string needs its js delimiter because the text itself contains a closing
    // parenthesis followed by a quote, which would end a plain one.
    ReadComponentText(R"js({"Class":"TVectorHolder","Name":"Holder","Point":"(4,x)","Size":"7"})js",
                      copy.get());
    EXPECT_FLOAT_EQ(copy->Point.X, 4);
    EXPECT_FLOAT_EQ(copy->Point.Y, 0.5f);
    // A component a Single cannot hold is refused, naming the field; the largest Single reads.
    const struct {
        const char* Text;
        float X; // 0: refused
    } singles[] = {{"(1e39,0,0)", 0},
                   {"(-1e39,0,0)", 0},
                   {"(3.4028236e38,0,0)", 0},
                   {"(-3.4028236e38,0,0)", 0},
                   {"(NaN,0,0)", 0},
                   {"(INF,0,0)", 0},
                   {"(-inf,0,0)", 0},
                   {"(1e999,0,0)", 0},
                   {"(3.4028235e38,0,0)", FLT_MAX},
                   {"(-3.4028235e38,0,0)", -FLT_MAX}};
    // The limit lies where rounding to a Single overflows, about 3.40282357e38. 3.4028235e38 is
    // slightly above the largest Single but rounds down to it and is read; 3.4028236e38 would
    // round to infinity and is refused. 1e999 is too large even for a double.
    for (const auto& c : singles) {
        SCOPED_TRACE(c.Text);
        const std::string form =
            std::string(R"({"Class":"TVectorHolder","Name":"Holder","Point":")") + c.Text + R"("})";
        // Zero can mark a refusal because none of the accepted texts has an X of 0.
        if (c.X == 0) {
            // The exception is caught by hand because its message is checked too. ADD_FAILURE,
            // unlike FAIL, does not leave the test, so the remaining texts are still tried after a
            // failure.
            try {
                ReadComponentText(form, copy.get());
                ADD_FAILURE() << "read";
            } catch (const EReadError& e) {
                // The message has to give the component's name and the property, so that a bad
                // value can be located in a large form.
                EXPECT_NE(e.Message().find("Holder.Point"), std::string::npos) << e.Message();
                EXPECT_NE(e.Message().find("expected a number in the Single range"), std::string::npos)
                    << e.Message();
            }
            continue;
        }
        ReadComponentText(form, copy.get());
        // Compared exactly, since the limit itself must come through and not merely something near
        // it.
        EXPECT_EQ(copy->Point.X, c.X);
        // What reads is written back and reads again.
        TObjectPtr<TVectorHolder> again = CreateOwned<TVectorHolder>(nullptr);
        // At fifteen digits the largest Single reads 3.40282346638529e38, a little more than its
        // true value, so the range check has to accept any text that rounds to a finite Single and
        // not only those at or below the limit.
        ReadComponentText(WriteComponentText(copy.get()), again.get());
        EXPECT_EQ(again->Point.X, c.X);
    }
    // Every vector text takes the same check.
    TVector3D vector;
    TQuaternion3D quaternion;
    TAlphaColorF colour;
    TPlaneF plane;
    TPointF point;
    // The bad component stands in a different place in several of these texts, behind valid ones,
    // so each component has to be checked. Called directly the parsers throw EPropertyError;
    // through a form the same refusal arrives as EReadError with the field's name.
    EXPECT_THROW(TComponentHelper::ParseVector3D("(0,0,0,1e39)", vector), EPropertyError);
    EXPECT_THROW(TComponentHelper::ParseQuaternion("(0,0,NaN,1)", quaternion), EPropertyError);
    EXPECT_THROW(TComponentHelper::ParseAlphaColorF("(1,-1e39,0,1)", colour), EPropertyError);
    EXPECT_THROW(TComponentHelper::ParsePlaneF("(0,1,0,inf)", plane), EPropertyError);
    EXPECT_THROW(TComponentHelper::ParsePointF("(3.4028236e38,0)", point), EPropertyError);
}

TEST_F(SceneControl, FormsOfFreshNodesHoldOnlyWhatDiffers) {
    // A fresh node of each class writes its class, name and the values stored always; a
    // changed value adds exactly its own key, and the text reads back into the same values.
    const std::vector<const TClassInfo*> classes{TVantrelGroup::StaticClass(), TVantrelSegment::StaticClass(),
                                                 TVantrelMesh::StaticClass(),
                                                 TVantrelTransform::StaticClass()};
    for (const TClassInfo* info : classes) {
        SCOPED_TRACE(info->Name);
        // The cast is unchecked and holds because each class in the list descends from
        // TVantrelControl. A class added to the list must do so too.
        auto* node = static_cast<TVantrelControl*>(CreateInstance(info, Root.get()));
        node->SetName("Node");
        const std::string fresh = WriteComponentText(node);
        for (const char* key : {"\"HitTest\"", "\"QualifiedName\"", "\"Rotation\"", "\"Angles\"",
                                "\"TransformMatrix\"", "\"Opacity\""})
            EXPECT_EQ(fresh.find(key), std::string::npos) << key << " in " << fresh;
        // Opaque is the value written even when unchanged; the keys in the loop above must appear
        // only once they differ.
        EXPECT_NE(fresh.find("\"Opaque\":true"), std::string::npos) << fresh;

        node->SetWidth(2);
        node->SetHeight(0); // a size of nothing is a value like any other
        node->Position()->SetPoint({1, 2, 3});
        const std::string changed = WriteComponentText(node);
        EXPECT_NE(changed.find("\"Width\":2"), std::string::npos) << changed;
        EXPECT_NE(changed.find("\"Height\":0"), std::string::npos) << changed;
        EXPECT_EQ(changed.find("\"Depth\""), std::string::npos) << "the size a new node has: " << changed;
        EXPECT_NE(changed.find("(1,2,3)"), std::string::npos) << changed;

        // The copy gets an owner of its own because the original still holds the name Node in
        // Root. Under the same owner the copy would be given a generated name, and the texts
        // compared below would differ.
        TObjectPtr<TComponent> owner = CreateOwned<TComponent>(nullptr);
        // With no instance passed in, the reader creates one from the class named in the text,
        // which the ClassType check then confirms.
        auto* copy = static_cast<TVantrelControl*>(ReadComponentText(changed, nullptr, owner.get()));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->ClassType(), info);
        EXPECT_FLOAT_EQ(copy->Width(), 2);
        EXPECT_FLOAT_EQ(copy->Height(), 0);
        EXPECT_FLOAT_EQ(copy->Position()->Point().Y, 2);
        EXPECT_EQ(WriteComponentText(copy), changed);
        // Freed within the round so that the name Node is available in Root again for the next
        // class; otherwise SetName would generate another one.
        Free(node);
    }
}

TEST_F(SceneControl, APlainTransformHasNoHierarchyOfItsOwnToLoad) {
    auto* transform = Create<TVantrelTransform>(Root.get());
    TTransformDef def(nullptr);
    EXPECT_THROW(transform->DoLoadHierarchyFromDef(&def), EAbstractError);
}

TEST_F(SceneControl, NamesAreKeptWhenFreeAndGeneratedOnAClash) {
    auto* first = Make<TVantrelControl>();
    first->SetName("Box");
    EXPECT_EQ(first->Name(), "Box");

    // A generated name is the class name without its leading T, an underscore and a number. The
    // number is left open, as the test relies on no particular count.
    const std::regex control("VantrelControl_[0-9]+");
    auto* second = Make<TVantrelControl>();
    second->SetName("Box");
    EXPECT_TRUE(std::regex_match(second->Name(), control)) << second->Name();

    // Setting the name a control already has counts as a clash, because the lookup in the owner
    // does not leave out the control itself. Box is lost here, so code that wants to keep a name
    // must not write it again.
    first->SetName("Box");
    EXPECT_TRUE(std::regex_match(first->Name(), control))
        << "the owner finds the control itself: " << first->Name();

    // The prefix comes from the class of the node being named, not from the one that holds the
    // name: the clash is with a VantrelControl name, yet the result starts with VantrelMesh.
    auto* mesh = Make<TVantrelMesh>();
    mesh->SetName(second->Name());
    EXPECT_TRUE(std::regex_match(mesh->Name(), std::regex("VantrelMesh_[0-9]+"))) << mesh->Name();
}

TEST_F(SceneControl, QualifiedNamesRegisterInTheParentOnce) {
    auto* parent = Make<TVantrelControl>();
    parent->SetQualifiedName("root");
    auto* a = Make<TVantrelControl>(parent);
    // Setting the qualified name is enough to enter the control in its parent's dictionary; no
    // AddControl call is needed. It relies on the parent being set already, as Make has done here.
    a->SetQualifiedName("wheel");
    EXPECT_EQ(parent->Controls().Count(), 1);
    EXPECT_EQ(parent->GetControlName(a), "wheel");

    auto* b = Make<TVantrelControl>(parent);
    try {
        b->SetQualifiedName("wheel");
        FAIL() << "a second control under one key";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "control \"wheel\" already exists in root");
    }
    // The refused call must leave both sides as they were: the key still leads to the first
    // control, and the second has no key, which GetControlName reports as an empty string.
    EXPECT_EQ(parent->Controls()[std::string("wheel")], a);
    EXPECT_EQ(parent->GetControlName(b), "");
}

TEST_F(SceneControl, DeepSearchesFollowListingOrder) {
    // root: "a" -> A (A: "x" -> AX), "b" -> B (B: "x" -> BX, "y" -> BY), "" -> E
    auto* root = Make<TVantrelControl>();
    auto* a = Make<TVantrelControl>(root);
    auto* b = Make<TVantrelMesh>(root);
    auto* ax = Make<TVantrelControl>(a);
    auto* bx = Make<TVantrelMesh>(b);
    auto* by = Make<TVantrelMesh>(b);
    auto* e = Make<TVantrelControl>(root);
    root->AddControl("a", a);
    root->AddControl("b", b);
    root->AddControl("", e);
    a->AddControl("x", ax);
    b->AddControl("x", bx);
    b->AddControl("y", by);
    by->SetReferencedName("x");

    EXPECT_EQ(root->FindControlByDeepSearch("b"), b) << "a direct key first";
    // Root has no key x itself, so its entries are searched in the order they were added. A comes
    // before B and yields AX; BX is never reached.
    EXPECT_EQ(root->FindControlByDeepSearch("x"), ax) << "then the listed controls in order";
    EXPECT_EQ(root->FindControlByDeepSearch("y"), by);
    EXPECT_EQ(root->FindControlByDeepSearch(""), nullptr) << "even with a control under the empty key";
    EXPECT_EQ(root->FindControlByDeepSearch("zz"), nullptr);

    // The definition lives on the stack while the nodes live until TearDown, so the node is given
    // a null definition again below before this one goes out of scope.
    TMeshDef def(nullptr);
    by->SetDef(&def);
    EXPECT_EQ(root->FindControlByDefDeepSearch(&def), by);
    EXPECT_EQ(root->FindControlByDefDeepSearch(nullptr), nullptr);
    by->SetDef(nullptr);

    // The map's value tells how a control was found: false for a match by its key, true for one by
    // its referenced name. BY is listed under y and matches x only through the latter.
    TVantrelControlMatches matches;
    root->FindControlsByDeepSearch("x", &matches);
    ASSERT_EQ(matches.Count(), 3);
    EXPECT_FALSE(matches[ax]);
    EXPECT_FALSE(matches[bx]);
    EXPECT_TRUE(matches[by]) << "found by its referenced name";
    try {
        root->FindControlsByDeepSearch("x", nullptr);
        FAIL();
    } catch (const Exception& ex) {
        EXPECT_STREQ(ex.what(), "result list not assigned");
    }
    // An empty name returns before the list is looked at, so the null list that threw just above
    // passes without an exception here.
    root->FindControlsByDeepSearch("", nullptr);
}

TEST_F(SceneControl, AFreedChildLeavesEveryKeyOfItsParent) {
    auto* parent = Make<TVantrelControl>();
    auto* child = Make<TVantrelControl>(parent);
    auto* other = Make<TVantrelControl>(parent);
    parent->AddControl("one", child);
    parent->AddControl("two", child);
    parent->AddControl("keep", other);
    // The child stands under two keys, so the parent must drop every entry that leads to it and
    // not stop at the first. A key left behind would point to a destroyed control.
    Free(child);
    EXPECT_EQ(parent->Controls().Keys(), std::vector<std::string>{"keep"});
    EXPECT_EQ(parent->FindControlByDeepSearch("one"), nullptr);
    EXPECT_EQ(parent->GetControlName(other), "keep");

    parent->RemoveControl(other);
    EXPECT_TRUE(parent->Controls().IsEmpty());
    // Removing a key that is not there does nothing and throws nothing, so callers need not look
    // first.
    parent->RemoveControl("unknown");
}

TEST_F(SceneControl, MovingAControlTakesItsKeyOwnerAndParent) {
    auto* from = Make<TVantrelControl>();
    auto* to = Make<TVantrelControl>();
    auto* child = Make<TVantrelControl>(from);
    from->AddControl("arm", child);
    // Make gave the child Root as its owner, so the owner check below shows that the move changes
    // ownership as well as the key and the parent. From now on the child is destroyed with its new
    // home.
    from->MoveControlTo(child, to);
    EXPECT_TRUE(from->Controls().IsEmpty());
    EXPECT_EQ(to->Controls()[std::string("arm")], child);
    EXPECT_EQ(child->Owner(), to);
    EXPECT_EQ(child->Parent(), to);

    auto* clash = Make<TVantrelControl>(from);
    from->AddControl("arm", clash);
    // The target already has an arm from the first move. The clash has to be noticed before the
    // key leaves the source, or the control would end up registered in neither.
    EXPECT_THROW(from->MoveControlTo(clash, to), Exception);
    EXPECT_EQ(from->Controls()[std::string("arm")], clash) << "nothing moved";
}

TEST_F(SceneControl, OnlyTheKeptClassesSurviveAClearOut) {
    // The children are created with the node as owner rather than through Make, because the
    // clear-out goes by ownership. Mesh, group and segment descend from TVantrelTransform and
    // stay; the plain component goes, which leaves three of four.
    auto* node = Make<TVantrelControl>();
    Create<TVantrelMesh>(node);
    Create<TVantrelGroup>(node);
    Create<TVantrelSegment>(node);
    Create<TComponent>(node);
    node->DestroyComponentsButIgnoreClass({TVantrelTransform::StaticClass()});
    ASSERT_EQ(node->ComponentCount(), 3);
    for (int i = 0; i < node->ComponentCount(); ++i)
        EXPECT_TRUE(node->Components(i)->InheritsFrom(TVantrelTransform::StaticClass()));
}

// Each glm call multiplies from the right, so the result is move * turn * scale: a point is scaled
// first, then turned, then moved. A zero angle skips the turn, and the axis is normalised because
// callers pass ones like (1, 1, 0).
glm::mat4 GlmTransform(const glm::vec3& AScale, const glm::vec3& AAxis, float ADegrees,
                       const glm::vec3& AMove) {
    glm::mat4 m(1.0f);
    m = glm::translate(m, AMove);
    if (ADegrees != 0)
        m = glm::rotate(m, glm::radians(ADegrees), glm::normalize(AAxis));
    return glm::scale(m, AScale);
}

TEST_F(SceneControl, LocalMatricesSplitIntoScaleRotationAndPosition) {
    struct TCase {
        glm::vec3 Scale, Axis;
        float Degrees;
        glm::vec3 Move;
    };
    const TCase cases[] = {
        {{1, 1, 1}, {0, 1, 0}, 0, {0, 0, 0}},       {{2, 3, 4}, {0, 1, 0}, 0, {5, -6, 7}},
        {{1, 1, 1}, {0, 1, 0}, 90, {0, 0, 0}},      {{2, 2, 2}, {1, 0, 0}, 30, {1, 2, 3}},
        {{0.5f, 1, 3}, {1, 1, 0}, 135, {-4, 0, 2}}, {{1, 1, 1}, {0, 0, 1}, -60, {0, 10, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Degrees);
        const glm::mat4 expected = GlmTransform(c.Scale, c.Axis, c.Degrees, c.Move);
        std::array<float, 16> entries{};
        // The sixteen floats are copied without a transpose. glm stores columns and keeps the
        // translation in entries 12 to 14, exactly where TMatrix3D, which multiplies row vectors,
        // has m41 to m43.
        std::copy_n(glm::value_ptr(expected), 16, entries.begin());
        const TMatrix3D matrix = TMatrix3D::FromArray(entries);

        auto* node = Make<TVantrelGroup>();
        node->SetTransformMatrix(matrix);
        EXPECT_NEAR(node->Position()->X(), c.Move.x, 1e-4f);
        EXPECT_NEAR(node->Position()->Z(), c.Move.z, 1e-4f);
        EXPECT_NEAR(node->Scale()->Y(), c.Scale.y, 1e-4f);
        EXPECT_NEAR(node->Scale()->Z(), c.Scale.z, 1e-4f);

        // The values read out rebuild the same matrix, through the angles as through the quaternion.
        const TVector3D rotation = node->GetRotation();
        // This replaces the stored matrix by one built from position, scale and quaternion, so the
        // comparison tests the split parts and not the matrix that was written.
        TControl3DHelper::MatrixChangedByQuaternion(node);
        // The matrix is read as a flat array from here on, which needs m11 to m44 to lie in memory
        // one after another without gaps.
        const float* rebuilt = &node->LocalMatrix().m11;
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(rebuilt[i], glm::value_ptr(expected)[i], 1e-4f) << "entry " << i;
        node->SetRotation(rotation);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR((&node->LocalMatrix().m11)[i], glm::value_ptr(expected)[i], 1e-4f) << "entry " << i;
        // The angles mean what a 3D control makes of them: writing them anew gives the same matrix.
        const TPoint3D angles = node->GetAngles();
        // X is first moved by one degree so that the second write is a real change, even if a
        // setter ignores a value it already holds. The node has no parent, so its absolute matrix
        // equals the local one.
        node->SetAngles({angles.X + 1, angles.Y, angles.Z});
        node->SetAngles(angles);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR((&node->AbsoluteMatrix().m11)[i], glm::value_ptr(expected)[i], 1e-4f)
                << "entry " << i;
    }
}

// A matrix written to a node is split into Position, Scale and the rotation only when one of them
// is next looked at. Whatever looks first (a getter, a pointer to the position kept from before,
// a write of one axis, a quaternion, an update bracket, a copy), the node ends as it would had
// the parts been read at once after each write.
TEST_F(SceneControl, WrittenMatricesAreSplitForWhateverLooksFirst) {
    const auto matrixOf = [](const glm::mat4& AMatrix) {
        std::array<float, 16> entries{};
        std::copy_n(glm::value_ptr(AMatrix), 16, entries.begin());
        return TMatrix3D::FromArray(entries);
    };
    // The two matrices differ in scale, turn and position, so any part left over from the first
    // shows up after the second is written.
    const TMatrix3D first = matrixOf(GlmTransform({2, 3, 4}, {1, 1, 0}, 30, {5, -6, 7}));
    const TMatrix3D second = matrixOf(GlmTransform({0.5f, 1, 3}, {0, 1, 1}, 135, {-4, 0, 2}));

    // The parts of the second matrix, worked out directly.
    const TPoint3D scaling = TTransformationMatrixUtils::GetScalingFromTransformationMatrix(second);
    // The scaling has to be known before the rotation, because the quaternion can only be taken
    // from axes whose lengths have been divided out.
    const TQuaternion3D rotation =
        TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(second, scaling);
    const TPoint3D angles = TControl3DHelper::RotationAngleOf(rotation);
    // These comparisons are exact on purpose: splitting late must run the same arithmetic on the
    // same input as splitting at once, so no tolerance is needed.
    const auto samePoint = [](const TPoint3D& A, const TPoint3D& B) {
        return A.X == B.X && A.Y == B.Y && A.Z == B.Z;
    };
    const auto sameMatrix = [](const TMatrix3D& A, const TMatrix3D& B) {
        return std::equal(&A.m11, &A.m11 + 16, &B.m11);
    };
    const auto sameQuaternion = [&](const TQuaternion3D& A, const TQuaternion3D& B) {
        return samePoint(A.ImagPart, B.ImagPart) && A.RealPart == B.RealPart;
    };

    struct TCase {
        const char* Name;
        std::function<void(TVantrelGroup*, TPosition3D*)> Act;
    };
    // Writing one axis shows why the split must come first. The second matrix moves by (-4, 0, 2),
    // so SetX(9) must end at (9, 0, 2); done on the unsplit node it would keep Y and Z from before
    // the matrix.
    const TCase cases[] = {
        {"nothing", [](TVantrelGroup*, TPosition3D*) {}},
        {"one axis of the position", [](TVantrelGroup* ANode, TPosition3D*) { ANode->Position()->SetX(9); }},
        {"one axis through a kept pointer", [](TVantrelGroup*, TPosition3D* AKept) { AKept->SetZ(-1); }},
        {"the scale",
         [](TVantrelGroup* ANode, TPosition3D*) {
             ANode->Scale()->SetPoint({1, 2, 3});
         }},
        {"one angle", [](TVantrelGroup* ANode, TPosition3D*) { ANode->RotationAngle()->SetY(45); }},
        {"the quaternion",
         [](TVantrelGroup* ANode, TPosition3D*) {
             ANode->SetQuaternion(TQuaternion3D::Create(TPoint3D{0, 0, 1}, 0.5f));
         }},
        {"the quaternion alone, then a rebuild",
         [](TVantrelGroup* ANode, TPosition3D*) {
             ANode->SetQuaternionNoChange(TQuaternion3D::Identity);
             ANode->MatrixChanged(ANode);
         }},
        {"the local matrix directly",
         [](TVantrelGroup* ANode, TPosition3D*) { ANode->SetLocalMatrix(TMatrix3D::Identity); }},
        {"the saved angle",
         [](TVantrelGroup* ANode, TPosition3D*) {
             ANode->SetSavedRotationAngle({7, 8, 9});
         }},
        {"an update bracket",
         [](TVantrelGroup* ANode, TPosition3D*) {
             ANode->BeginUpdate();
             ANode->Position()->SetY(4);
             ANode->EndUpdate();
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* parent = Make<TVantrelGroup>();
        auto* atOnce = Make<TVantrelGroup>(parent);
        auto* later = Make<TVantrelGroup>(parent);
        // Fetched before any matrix is written, so a later look through this pointer does not pass
        // through the node's getter and must still bring about the split.
        TPosition3D* kept = later->Position();
        for (TVantrelGroup* node : {atOnce, later}) {
            // Turned by angle first: a matrix write puts the saved angle back to zero.
            node->RotationAngle()->SetPoint({0, 30, 0});
            ASSERT_TRUE(samePoint(node->SavedRotationAngle(), {0, 30, 0}));
            node->SetTransformMatrix(first);
            if (node == atOnce)
                (void)node->Position()->Point();
            // The second matrix arrives while the later node has not been asked for the parts of
            // the first, so the pending split must be replaced. The other node is read after each
            // write and serves as the reference.
            node->SetTransformMatrix(second);
            if (node == atOnce)
                (void)node->Position()->Point();
        }
        // A copy made now carries the parts of the second matrix.
        auto* copy = static_cast<TVantrelGroup*>(
            TVantrelDuplicator().Duplicate(later, Root.get(), {dfIgnoreMaterials}));
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(samePoint(copy->Position()->Point(), {second.m41, second.m42, second.m43}));
        EXPECT_TRUE(samePoint(copy->Scale()->Point(), scaling));
        EXPECT_TRUE(samePoint(copy->SavedRotationAngle(), {0, 0, 0}));

        c.Act(atOnce, atOnce->Position());
        c.Act(later, kept);
        // Only this case leaves the second matrix untouched, so only here can the parts be held
        // against the values worked out above; the other cases compare the two nodes. The
        // string_view makes this a comparison of text and not of pointers.
        if (std::string_view(c.Name) == "nothing") {
            EXPECT_TRUE(samePoint(kept->Point(), {second.m41, second.m42, second.m43}));
            EXPECT_TRUE(samePoint(later->Scale()->Point(), scaling));
            EXPECT_TRUE(samePoint(later->RotationAngle()->Point(), angles));
            EXPECT_TRUE(sameQuaternion(later->Quaternion(), rotation));
            EXPECT_TRUE(sameMatrix(later->LocalMatrix(), second));
            EXPECT_TRUE(samePoint(later->SavedRotationAngle(), {0, 0, 0}));
        }
        EXPECT_TRUE(sameMatrix(later->LocalMatrix(), atOnce->LocalMatrix()));
        EXPECT_TRUE(sameMatrix(later->AbsoluteMatrix(), atOnce->AbsoluteMatrix()));
        EXPECT_TRUE(samePoint(later->Position()->Point(), atOnce->Position()->Point()));
        EXPECT_TRUE(samePoint(later->Scale()->Point(), atOnce->Scale()->Point()));
        EXPECT_TRUE(samePoint(later->RotationAngle()->Point(), atOnce->RotationAngle()->Point()));
        EXPECT_TRUE(sameQuaternion(later->Quaternion(), atOnce->Quaternion()));
        EXPECT_TRUE(samePoint(later->SavedRotationAngle(), atOnce->SavedRotationAngle()));
    }
}

TEST_F(SceneControl, AbsoluteTransformationWithoutRotationKeepsTheMatrix) {
    auto* node = Make<TVantrelGroup>();
    const TMatrix3D matrix = TMatrix3D::CreateRotationY(0.5f) * TMatrix3D::CreateTranslation({1, 2, 3});
    // The matrix is taken over whole, turn included, while quaternion and angles stay at rest.
    // With these flags the node's rotation values therefore do not describe its matrix, and
    // rebuilding from them would lose the turn.
    TControl3DHelper::SetAbsoluteTransformation(node, matrix, true, true, false, false);
    EXPECT_EQ(node->LocalMatrix(), matrix);
    EXPECT_EQ(node->Quaternion(), TQuaternion3D::Identity);
    EXPECT_EQ(node->RotationAngle()->Point(), (TPoint3D{0, 0, 0}));
    EXPECT_EQ(node->Position()->Point(), (TPoint3D{1, 2, 3}));

    TControl3DHelper::SetAbsoluteTransformation(node, matrix, false, false, true, false);
    const TPoint3D angles = node->RotationAngle()->Point();
    // Half a radian is 0.5 * 180 / pi, about 28.648 degrees. The translation in the matrix must
    // not affect this, and the quaternion below has to equal that of the bare rotation.
    EXPECT_NEAR(angles.Y, 0.5f * 180 / 3.14159265f, 1e-3f) << angles.X << " " << angles.Y << " " << angles.Z;
    EXPECT_EQ(node->Quaternion(), TQuaternion3D::Create(TMatrix3D::CreateRotationY(0.5f)));
}

TEST_F(SceneControl, AbsoluteBoxesFollowThePlace) {
    auto* node = Make<TVantrelGroup>();
    node->SetWidth(2);
    node->SetHeight(2);
    node->SetDepth(2);
    node->Position()->SetPoint({10, 0, 0});
    const TBoundingBox box = node->GetAbsoluteBoundingBox();
    // The box is centred on the node: a width of 2 around x = 10 runs from 9 to 11, and the other
    // axes from -1 to 1.
    EXPECT_EQ(box, TBoundingBox::Create(TPoint3D{9, -1, -1}, TPoint3D{11, 1, 1}));

    auto* child = Make<TVantrelGroup>(node);
    child->SetWidth(1);
    child->SetHeight(1);
    child->SetDepth(1);
    child->Position()->SetPoint({0, 5, 0});
    // The child's place adds to its parent's: the centre is (10, 5, 0), and a half size of 0.5
    // gives 9.5 to 10.5, 4.5 to 5.5 and -0.5 to 0.5.
    EXPECT_EQ(child->GetAbsoluteBoundingBox(),
              TBoundingBox::Create(TPoint3D{9.5f, 4.5f, -0.5f}, TPoint3D{10.5f, 5.5f, 0.5f}));
}

TEST_F(SceneControl, HierarchyDumpDoublesTheIndent) {
    auto* top = Make<TVantrelGroup>();
    top->SetName("Top");
    // The dump follows owners, so each node is created with the one above as its owner and no
    // scene parent is set.
    auto* child = Create<TVantrelMesh>(top);
    child->SetName("Child");
    Create<TVantrelSegment>(child)->SetName("Grand");
    // Each level doubles the indent instead of adding to it: 2, 4, then 8 spaces. Lines end in CR
    // LF, the last one too.
    EXPECT_EQ(TComponentHelper::LogComponentHierarchy(top, "  "),
              "  Top (TVantrelGroup)\r\n    Child (TVantrelMesh)\r\n        Grand (TVantrelSegment)\r\n");

    EXPECT_EQ(TComponentHelper::FindComponentDeepSearch(Root.get(), "Grand")->ClassName(), "TVantrelSegment");
    EXPECT_EQ(TComponentHelper::FindComponentDeepSearchByClass(Root.get(), TVantrelMesh::StaticClass()),
              child);
    EXPECT_EQ(TComponentHelper::FindComponentDeepSearchByFilter(Root.get(), nullptr), nullptr);
    std::vector<TComponent*> found;
    // The search takes in descendants of the class: group, mesh and segment all count, while Root,
    // a plain component, does not. An owner is listed before what it owns, so the group comes
    // first.
    TComponentHelper::FindAllComponentsByClass(Root.get(), TVantrelTransform::StaticClass(), found);
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(found.front(), top) << "pre-order";
}

TEST_F(SceneControl, SegmentsBuildTheirChildrenFromTheDefinition) {
    // The test never deletes the child definitions it creates with new below; they are left to
    // this parent definition.
    std::unique_ptr<TSegmentDef> def = std::make_unique<TSegmentDef>(nullptr);
    def->SetId("hip");
    auto* mesh = new TMeshDef(def.get());
    mesh->SetId("thigh");
    def->AddChild(mesh);
    auto* segment = new TSegmentDef(def.get());
    segment->SetId("knee");
    def->AddChild(segment);

    auto* parent = Make<TVantrelGroup>();
    auto* node = Make<TVantrelSegment>(parent);
    // One call sets the definition, takes its id as the qualified name, which enters the node in
    // its parent, and creates a child node for each child definition in order.
    node->LoadFromDefinition(def.get());
    EXPECT_EQ(node->Def(), def.get());
    EXPECT_EQ(node->GetQualifiedName(), "hip");
    EXPECT_EQ(parent->Controls()[std::string("hip")], node) << "registered in its parent under its id";
    ASSERT_EQ(node->ChildrenCount(), 2);
    EXPECT_EQ(node->Children(0)->ClassName(), "TVantrelMesh");
    EXPECT_EQ(node->Children(1)->ClassName(), "TVantrelSegment");
    // Children built from a definition are marked as not stored, so they stay out of the form data
    // and come from the definition again.
    EXPECT_FALSE(node->Children(0)->Stored());
    EXPECT_EQ(node->FindControlByDeepSearch("knee"), node->Children(1));

    auto* light = new TTransformDef(def.get());
    def->AddChild(light);
    // This node has no parent, so taking the id hip a second time does not clash with the node
    // already registered under it.
    auto* again = Make<TVantrelSegment>();
    try {
        again->LoadFromDefinition(def.get());
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "todo: TTransformDef type not supported yet in hierarchy");
    }
    // The children are built one by one: mesh and segment exist by the time the third definition
    // is refused, and the failure does not undo them. A caller that catches the exception holds a
    // partly built node.
    EXPECT_EQ(again->ChildrenCount(), 2) << "children made before stay";

    TMaterialRefDef notATransform;
    try {
        Make<TVantrelGroup>()->LoadFromDefinition(&notATransform);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "unexpected definition - no transformdef submitted");
    }
    EXPECT_THROW(Make<TVantrelControl>()->LoadFromDefinition(def.get()), EAbstractError);
    // The definition is a local and dies at the end of this body, before TearDown would release
    // the nodes that still point to it. TearDown's own reset then finds Root empty and does
    // nothing.
    Root.reset(); // the nodes before the definitions they were built from
}

} // namespace
