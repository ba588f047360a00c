// The shader node model: which nodes are written, searching and editing the tree, declarations,
// the expression operators, define comparisons and the builder's life cycle.
#include "GLSLTestSupport.h"

#include "lib/materials/Vantrel.Material.Default.Nodes.h"
#include "platform/runtime/Platform.Types3D.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Vantrel;
using Platform::TValue;
using VantrelTest::ErrorOf;

namespace {

// A node whose text is its Id, so the written tree shows which nodes were emitted.
class TTextNode : public TVantrelNodeEntity {
    PLATFORM_CLASS(TTextNode, TVantrelNodeEntity)
public:
    // The text is stored as the Id, so a test can find a node by the same string it writes. It
    // defaults to empty so that the node can also be made from a builder alone.
    TTextNode(TVantrelNodeBuilder* ABuilder, std::string AText = {}) : TVantrelNodeEntity(ABuilder) {
        SetId(std::move(AText));
    }
    std::string ToString() const override { return Id(); }
};

// A builder with an empty tree whose hooks record that they ran.
class TTestBuilder : public TVantrelNodeBuilder {
    PLATFORM_CLASS(TTestBuilder, TVantrelNodeBuilder)
public:
    using TVantrelNodeBuilder::TVantrelNodeBuilder;
    // The hooks in the order they ran; a second run of either would show up as a further entry.
    std::vector<std::string> Calls;
    bool WithEntryPoint = true;

protected:
    void DoSetupDefaultDefines() override {
        Calls.push_back("defines");
        // A marker define that the next hook looks for, to record which of the two ran first.
        AddDefine("BUILT_IN");
    }
    void DoSetupDefaultNodes() override {
        // The defines are already there when the nodes are made.
        Calls.push_back(Defined("BUILT_IN") ? "nodes after defines" : "nodes first");
        // The surface shader hangs below the entry point, which hangs below the root. FEntryPoint
        // and FSurfaceShader only point at nodes that the tree holds. Nodes that a test adds to
        // the root come after these, which is why many expected texts begin with "old surface".
        FEntryPoint = SourceCode()->AddNew<TVantrelEntryPointNode>();
        FSurfaceShader = FEntryPoint->AddNew<TVantrelSurfaceShaderNode>();
        FSurfaceShader->AddNew<TTextNode>("old surface");
    }
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TTextNode, "ShaderNodes_test") {}
PLATFORM_IMPLEMENT_CLASS(TTestBuilder, "ShaderNodes_test") {}

namespace {

// Each test takes a builder of its own, so defines and trees do not carry over. The returned
// pointer owns it and frees it when the test ends.
Platform::TObjectPtr<TTestBuilder> MakeBuilder() {
    return Platform::CreateOwned<TTestBuilder>(nullptr);
}

} // namespace

// The defines come from AfterConstruction, the tree when first asked for, once.
TEST(ShaderNodes, TheBuilderSetsItsDefinesAtOnceAndMakesItsTreeWhenAskedFor) {
    auto builder = MakeBuilder();
    // Nothing has asked for a node yet, so only the defines hook may have run.
    EXPECT_EQ(builder->Calls, (std::vector<std::string>{"defines"}));
    EXPECT_FALSE(builder->NodesMade());
    // The counter belongs to the class and also counts trees made by other tests, so only its
    // growth from here is compared.
    const std::uint64_t trees = TVantrelNodeBuilder::TreesMade();
    EXPECT_EQ(builder->ToString(), "old surface");
    // The second call has to reuse the tree; the hook list and the counter below would show a tree
    // made twice.
    EXPECT_EQ(builder->ToString(), "old surface");
    EXPECT_EQ(builder->Calls, (std::vector<std::string>{"defines", "nodes after defines"}));
    EXPECT_EQ(TVantrelNodeBuilder::TreesMade(), trees + 1);
    // Dropped, the tree is made afresh: the old surface back, whatever was set on the old one.
    builder->SetSurfaceShader(Platform::CreateOwned<TVantrelSurfaceShaderNode>(builder.get()));
    // The replacement has no children, so the text becomes empty and shows that the default
    // surface is really gone.
    EXPECT_EQ(builder->ToString(), "");
    builder->DropNodes();
    // Asking for the entry point is enough to make the tree again. The ToString after it finds
    // that tree, so the counter has risen by 2 in all and not by 3.
    EXPECT_NE(builder->EntryPoint(), nullptr);
    EXPECT_EQ(builder->ToString(), "old surface");
    EXPECT_EQ(TVantrelNodeBuilder::TreesMade(), trees + 2);
}

TEST(ShaderNodes, EmissionRuleDecidesPerChildAndDropsWholeSubtrees) {
    struct TCase {
        const char* Name;
        // A node is written when each name listed here is defined and no name in NotDefines is.
        // The list may repeat a name, and a name in both lists can never satisfy the rule.
        std::vector<std::string> Defines;
        std::vector<std::string> NotDefines;
        bool Emitted;
    };
    // The builder defines A and B (and BUILT_IN).
    const TCase cases[] = {
        {"empty lists", {}, {}, true},
        {"all defines set", {"A", "B"}, {}, true},
        {"a define missing", {"A", "C"}, {}, false},
        {"a set not-define", {}, {"B"}, false},
        {"unset not-defines", {}, {"C", "D"}, true},
        {"a name in both lists", {"A"}, {"A"}, false},
        {"a repeated define", {"A", "A"}, {}, true},
    };
    for (const TCase& c : cases) {
        auto builder = MakeBuilder();
        builder->AddDefine("A");
        builder->AddDefine("B", TValue(false)); // defined whatever its value
        // The lists go on the parent alone, while its child and grandchild have none. When their
        // text disappears, it is the parent's rule that removed it.
        auto* parent = builder->SourceCode()->AddNew<TVantrelCompositeNode>();
        for (const std::string& name : c.Defines)
            parent->AddDefine(name);
        for (const std::string& name : c.NotDefines)
            parent->AddNotDefine(name);
        parent->AddNew<TTextNode>("child;");
        parent->AddNew<TVantrelCompositeNode>()->AddNew<TTextNode>("grandchild;");
        // A neighbour outside the parent, expected in each case, to show that the rule stops at
        // the subtree it belongs to.
        builder->SourceCode()->AddNew<TTextNode>("sibling;");
        const std::string expected = c.Emitted ? "child;grandchild;sibling;" : "sibling;";
        EXPECT_EQ(builder->ToString(), "old surface" + expected) << c.Name;
        // The node's own answer has to agree with what the builder wrote.
        EXPECT_EQ(parent->IsEmitted(), c.Emitted) << c.Name;
    }
}

TEST(ShaderNodes, StatementsAndOperationsWriteEveryChildWithoutTheRule) {
    auto builder = MakeBuilder();
    auto* statement = builder->SourceCode()->AddNew<TVantrelStatementNode>();
    statement->AddNew<TTextNode>("x = 1");
    // Under a composite node this unset define would suppress the child. The statement writes it
    // all the same, since leaving out a part would produce broken code.
    statement->Items(0)->AddDefine("UNSET");
    // The statement closes its children with a semicolon and a CR LF line end.
    EXPECT_EQ(statement->ToString(), "x = 1;\r\n");
}

TEST(ShaderNodes, FindNodeSearchesDepthFirstInPreOrder) {
    auto builder = MakeBuilder();
    TVantrelCompositeNode& root = *builder->SourceCode();
    // Drops the default entry point, so the positions below count from 0 and the searches meet
    // only the nodes made here.
    root.Clear();
    auto* first = root.AddNew<TVantrelCompositeNode>();
    first->SetId("first");
    // This node sits two levels below first, with the same id as a direct child of the root, so
    // the deep and the shallow search have different right answers.
    auto* nested = first->AddNew<TVantrelCompositeNode>()->AddNew<TTextNode>("x");
    auto* direct = root.AddNew<TTextNode>("x");
    auto* other = root.AddNew<TTextNode>("y");

    EXPECT_EQ(root.FindNode<TTextNode>("x", true), nested) << "the earlier sibling's subtree comes first";
    // With false only the root's own children are tested, so the nested node is passed over.
    EXPECT_EQ(root.FindNode<TTextNode>("x", false), direct);
    EXPECT_EQ(root.FindNode<TTextNode>("", false), direct) << "an empty id matches any node of the class";
    EXPECT_EQ(root.FindNode<TTextNode>("y", true), other);
    EXPECT_EQ(root.FindNode<TTextNode>("z", true), nullptr);
    // A descendant class counts; the composite itself is tested before its children.
    EXPECT_EQ(root.FindNode<TVantrelNodeEntity>("", true), first);
    EXPECT_EQ(root.FindNode<TVantrelCompositeNode>("first", false), first);

    // The index is the place among all children, whatever their class: the composite holds 0, so
    // the first text node is at 1.
    EXPECT_EQ(root.IndexOf<TTextNode>("x"), 1);
    EXPECT_EQ(root.IndexOf<TTextNode>(), 1);
    EXPECT_EQ(root.IndexOf<TTextNode>("y"), 2);
    // A missing id gives -1, which callers have to check before they pass the index to Delete or
    // Insert.
    EXPECT_EQ(root.IndexOf<TTextNode>("z"), -1);
    EXPECT_EQ(root.IndexOf<TVantrelCompositeNode>("first"), 0);
}

TEST(ShaderNodes, EditingTheTreeReplacesAStepInPlace) {
    auto builder = MakeBuilder();
    // Asking for the surface shader makes the default tree, so the node already holds "old
    // surface" at index 0.
    TVantrelSurfaceShaderNode* surface = builder->SurfaceShader();
    surface->AddNew<TTextNode>("b;");
    const int index = surface->IndexOf<TTextNode>("old surface");
    // ASSERT stops the test here, because the index is passed to Delete and Insert next and -1
    // would fail there less clearly.
    ASSERT_EQ(index, 0);
    surface->Delete(index);
    // Inserting at the index just freed puts the new step where the old one was, ahead of "b;".
    // Adding it at the end would give "b;a;" and change the order of the shader's steps.
    surface->Insert(index, Platform::CreateOwned<TTextNode>(builder.get(), "a;"));
    EXPECT_EQ(builder->ToString(), "a;b;");
    // Remove takes the node itself, where Delete takes its index.
    surface->Remove(surface->Items(1));
    EXPECT_EQ(builder->ToString(), "a;");
    // One child is left, so the only valid index to delete is 0. For an insert, index 2 would
    // leave a gap after that child.
    EXPECT_THROW(surface->Delete(1), Platform::EListError);
    EXPECT_THROW(surface->Insert(2, Platform::CreateOwned<TTextNode>(builder.get(), "c")),
                 Platform::EListError);
    EXPECT_EQ(surface->Count(), 1) << "a refused insert adds nothing";
}

TEST(ShaderNodes, SetSurfaceShaderReplacesTheNodeOfTheEntryPoint) {
    auto builder = MakeBuilder();
    builder->EntryPoint()->AddNew<TTextNode>("tail;");
    auto replacement = Platform::CreateOwned<TVantrelSurfaceShaderNode>(builder.get());
    replacement->AddNew<TTextNode>("new surface;");
    // The plain pointer is taken before the move below, which empties replacement, so that the
    // installed node can still be compared.
    TVantrelSurfaceShaderNode* node = replacement.get();
    builder->SetSurfaceShader(std::move(replacement));
    EXPECT_EQ(builder->SurfaceShader(), node);
    EXPECT_EQ(builder->ToString(), "tail;new surface;") << "appended as the entry point's last child";
    builder->SetSurfaceShader(nullptr);
    EXPECT_EQ(builder->SurfaceShader(), node) << "a null node is ignored";
    // Its input and output records are named, not owned, and write nothing of their own.
    EXPECT_EQ(node->Input(), nullptr);
    EXPECT_EQ(node->Output(), nullptr);
    // These records belong to the test, and the surface node only keeps pointers to them.
    auto input = Platform::CreateOwned<TVantrelSurfaceInputNode>(builder.get());
    auto output = Platform::CreateOwned<TVantrelSurfaceOutputNode>(builder.get());
    node->SetInput(input.get());
    node->SetOutput(output.get());
    EXPECT_EQ(node->Input(), input.get());
    EXPECT_EQ(node->Output(), output.get());
    // The output record is also a struct type node, so code that handles struct types can take it.
    EXPECT_NE(dynamic_cast<TVantrelStructTypeNode*>(output.get()), nullptr);
    EXPECT_EQ(builder->ToString(), "tail;new surface;");
    // The pointers are withdrawn while the records are alive and while the node is still in the
    // tree, which is cleared below. The records are freed at the end of the test, before the
    // builder.
    node->SetInput(nullptr);
    node->SetOutput(nullptr);

    // Without an entry point nothing changes.
    builder->SourceCode()->Clear();
    // Clearing the root is not the same as DropNodes: the tree counts as made, so asking for the
    // entry point gives null and does not bring the default nodes back.
    EXPECT_EQ(builder->EntryPoint(), nullptr);
    EXPECT_EQ(builder->SurfaceShader(), nullptr);
    // There is no entry point to hang the node on, so the call has no effect and does not throw.
    builder->SetSurfaceShader(Platform::CreateOwned<TVantrelSurfaceShaderNode>(builder.get()));
    EXPECT_EQ(builder->SurfaceShader(), nullptr);
    EXPECT_EQ(builder->ToString(), "");
}

TEST(ShaderNodes, GlobalsWriteTheirSevenSectionsInOrderAndClearOneAtATime) {
    auto builder = MakeBuilder();
    builder->SourceCode()->Clear();
    auto* globals = builder->SourceCode()->AddNew<TVantrelGlobalsNode>();
    // The sections exist from construction, so the accessors used below can be followed without a
    // null check.
    ASSERT_EQ(globals->Count(), 7);
    // An eighth child, added behind the fixed sections and therefore written after them.
    globals->AddNew<TTextNode>("after;");
    // The sections are filled in the reverse of the order in which they are written, so the
    // expected text can only come from their fixed places.
    globals->Variables()->AddNew<TTextNode>("variables;");
    globals->Functions()->AddNew<TTextNode>("functions;");
    globals->Varying()->AddNew<TTextNode>("varying;");
    globals->Uniforms()->AddNew<TTextNode>("block;");
    // The samplers have a section of their own inside the uniforms, written ahead of the block's
    // members although it is filled after them here.
    globals->Uniforms()->Textures()->AddNew<TTextNode>("sampler;");
    globals->Attributes()->AddNew<TTextNode>("attributes;");
    globals->Types()->AddNew<TTextNode>("types;");
    globals->Constants()->AddNew<TTextNode>("constants;");
    EXPECT_EQ(builder->ToString(),
              "constants;types;attributes;sampler;block;varying;functions;variables;after;");

    // Each clear empties one section and leaves the text of the others as it was.
    globals->Uniforms()->ClearTextures();
    globals->ClearFunctions();
    EXPECT_EQ(builder->ToString(), "constants;types;attributes;block;varying;variables;after;");
    // The uniforms node itself stays and can still be asked for, but it is emptied together with
    // the sampler section inside it.
    globals->ClearUniforms();
    EXPECT_EQ(globals->Uniforms()->Textures(), nullptr) << "clearing the uniforms takes the sampler section";
    // With the sampler section already gone this does nothing, so clearing twice is allowed.
    globals->Uniforms()->ClearTextures();
    // Delete removes the constants section itself, which stands first, so its accessor gives null
    // from then on. ClearConstants must accept that as well.
    globals->Delete(0);
    EXPECT_EQ(globals->Constants(), nullptr);
    globals->ClearConstants();
    EXPECT_EQ(builder->ToString(), "types;attributes;varying;variables;after;");
}

TEST(ShaderNodes, DeclarationsAreUniquePerNodeAndAFailedAddChangesNothing) {
    auto builder = MakeBuilder();
    auto* first = builder->SourceCode()->AddNew<TVantrelDeclarationNode>();
    auto* second = builder->SourceCode()->AddNew<TVantrelDeclarationNode>();
    // Returns the new variable node, whose Id and definition both carry the declared name; the Id
    // is what searches go by.
    TVantrelVariableNode* a = first->AddDeclaration("a", stVec3);
    EXPECT_EQ(a->Id(), "a");
    EXPECT_EQ(a->Definition().Name, "a");
    EXPECT_EQ(a->Definition().Type, stVec3);
    // A custom type is named by its text, here an array of 32 Light entries. The definition has to
    // keep each argument, the initial value included.
    first->AddDeclaration("list", stCustom, "Light", true, 32, TValue(1));
    EXPECT_EQ(first->Member(1)->Definition().TypeName, "Light");
    EXPECT_TRUE(first->Member(1)->Definition().IsArray);
    EXPECT_EQ(first->Member(1)->Definition().ArrayCount, 32);
    EXPECT_EQ(first->Member(1)->Definition().Value, TValue(1));

    // The name alone decides: a second "a" is refused although its type differs from the first.
    EXPECT_EQ(ErrorOf([&] { first->AddDeclaration("a", stFloat); }), "attribute a already exists");
    // The refused variable was not left behind as a third child.
    EXPECT_EQ(first->Count(), 2);
    EXPECT_NO_THROW(second->AddDeclaration("a", stFloat)) << "another node may declare the name";

    EXPECT_EQ(first->IndexOfDeclaration("list"), 1);
    // Removing "a" moves "list" from index 1 to 0, so an index taken before a removal is out of
    // date after it. A name that is not declared is passed over without an error.
    first->RemoveDeclaration("a");
    first->RemoveDeclaration("missing");
    EXPECT_EQ(first->IndexOfDeclaration("list"), 0);
    EXPECT_EQ(first->IndexOfDeclaration("a"), -1);

    first->AddNew<TTextNode>("not a variable");
    // The search casts each child it reaches to a variable. Since "x" is not declared it goes past
    // "list" to the text node and throws there, where a list of variables only would give -1.
    EXPECT_THROW(first->IndexOfDeclaration("x"), Platform::EInvalidCast);
}

TEST(ShaderNodes, ConditionalValuesTakeTheFirstSetDefineInInsertionOrder) {
    auto builder = MakeBuilder();
    auto* node = builder->SourceCode()->AddNew<TVantrelDeclarationNode>();
    // With no entries the result is an empty value and not an error.
    EXPECT_TRUE(node->GetConditionalValue().IsEmpty());
    // Z goes in before A, so insertion order and alphabetical order would give different answers
    // once both are defined.
    node->SetConditionalValue("Z", TValue(1));
    node->SetConditionalValue("A", TValue(2));
    EXPECT_TRUE(node->GetConditionalValue().IsEmpty()) << "no key defined";
    builder->AddDefine("A");
    // Z comes first but is not defined yet, so the lookup passes on to A.
    EXPECT_EQ(node->GetConditionalValue(), TValue(2));
    builder->AddDefine("Z");
    EXPECT_EQ(node->GetConditionalValue(), TValue(1)) << "Z was set first";
    // If replacing moved Z behind A, the result would now be 2.
    node->SetConditionalValue("Z", TValue(3));
    EXPECT_EQ(node->GetConditionalValue(), TValue(3)) << "replacing keeps the place";
}

TEST(ShaderNodes, OperatorsWriteTheirFormsAndRefuseTooFewChildren) {
    struct TCase {
        TVantrelShaderNodeOperator Operator;
        // How many of the nodes a, b and c the operation gets. The smallest count listed for an
        // operator is also taken as the fewest it accepts.
        int Children;
        const char* Text;
    };
    // The three-child cases show what happens to extra children: grouping, subscript and call list
    // them with commas, the undefined operator joins them without a separator, and a + b ignores
    // the third.
    const TCase cases[] = {
        {snopUndefined, 1, "a"},
        {snopUndefined, 3, "abc"},
        {snopGrouping, 1, "(a)"},
        {snopGrouping, 3, "(a, b, c)"},
        {snopArraySubscript, 2, "a[b]"},
        {snopArraySubscript, 3, "a[b, c]"},
        {snopFuncCall, 1, "a()"},
        {snopFuncCall, 3, "a(b, c)"},
        {snopFieldSel, 2, "a.b"},
        {snopPostInc, 1, "a++"},
        {snopPostDec, 1, "a--"},
        {snopPreInc, 1, "++a"},
        {snopPreDec, 1, "--a"},
        {snopADD, 2, "a + b"},
        {snopADD, 3, "a + b"},
        {snopSUB, 2, "a - b"},
        {snopMUL, 2, "a * b"},
        {snopDIV, 2, "a / b"},
        {snopSignPos, 1, "+a"},
        {snopSignNeg, 1, "-a"},
        {snopNOT, 1, "!a"},
        {snopEQ, 2, "a == b"},
        {snopUNEQ, 2, "a != b"},
        {snopGT, 2, "a > b"},
        {snopGEQ, 2, "a >= b"},
        {snopLT, 2, "a < b"},
        {snopLEQ, 2, "a <= b"},
        {snopLogAND, 2, "a && b"},
        {snopLogOR, 2, "a || b"},
        {snopLogXOR, 2, "a ^^ b"},
        {snopSelection, 3, "a ? b : c"},
        {snopAssign, 2, "a = b"},
        {snopAddAssign, 2, "a += b"},
        {snopSubAssign, 2, "a -= b"},
        {snopMulAssign, 2, "a *= b"},
        {snopDivAssign, 2, "a /= b"},
    };
    auto builder = MakeBuilder();
    const char* names[] = {"a", "b", "c"};
    // The fewest children seen for each operator, with 0 meaning no case yet. The array is indexed
    // by the operator's number, so its size relies on snopDivAssign being the last one.
    int minimum[snopDivAssign + 1] = {};
    for (const TCase& c : cases) {
        // Null operands add nothing, so the node starts empty and gets exactly the children of the
        // case.
        auto node = TVantrelOperationNode::Build(builder.get(), c.Operator, nullptr, nullptr);
        for (int i = 0; i < c.Children; ++i)
            node->AddNew<TTextNode>(names[i]);
        EXPECT_EQ(node->ToString(), c.Text) << int(c.Operator);
        if (minimum[c.Operator] == 0 || c.Children < minimum[c.Operator])
            minimum[c.Operator] = c.Children;
    }
    for (int op = snopUndefined; op <= snopDivAssign; ++op) {
        // Makes sure that each operator up to snopDivAssign has a case above, so one added to that
        // range without a case fails here. It also keeps the count below from becoming negative.
        ASSERT_GT(minimum[op], 0) << "operator " << op << " has a case";
        auto node =
            TVantrelOperationNode::Build(builder.get(), TVantrelShaderNodeOperator(op), nullptr, nullptr);
        // One child fewer than the smallest working case: a selection gets two, a function call
        // none. Each has to be refused with the same message.
        for (int i = 0; i < minimum[op] - 1; ++i)
            node->AddNew<TTextNode>(names[i]);
        EXPECT_EQ(ErrorOf([&] { (void)node->ToString(); }),
                  "failed to build source code for operator - invalid nodes list size")
            << op;
    }
    // Both operands are given, so the error is about the operator's number and not about the
    // number of children.
    auto unknown = TVantrelOperationNode::Build(builder.get(), TVantrelShaderNodeOperator(31),
                                                Platform::CreateOwned<TTextNode>(builder.get(), "a"),
                                                Platform::CreateOwned<TTextNode>(builder.get(), "b"));
    EXPECT_EQ(ErrorOf([&] { (void)unknown->ToString(); }),
              "failed to build source code for operator - invalid operator found");
    EXPECT_EQ(unknown->Count(), 2) << "Build appends both operands";
    EXPECT_EQ(TVantrelOperationNode::Build(builder.get(), snopPostInc,
                                           Platform::CreateOwned<TTextNode>(builder.get(), "i"), nullptr)
                  ->ToString(),
              "i++");
}

TEST(ShaderNodes, DefineComparisonsByKind) {
    // Both 2^53 and 2^53 + 1 become 2^53 as a double, so a comparison made through floating point
    // would call them equal and fail the int64 cases below.
    constexpr int64_t beyondDouble = (int64_t(1) << 53) + 1; // a double cannot tell it from 2^53
    struct TCase {
        const char* Name;
        // The stored value is the right-hand side and the given one the left: the case named 3 > 2
        // stores 2 and asks with 3.
        TValue Stored;
        TValue Given;
        TVantrelDefOp Op;
        bool Result;
    };
    // Booleans are ordered with false below true. A single and a double compare as equal here
    // because 0.5 is exact in both.
    const TCase cases[] = {
        {"3 > 2", TValue(2), TValue(3), doGreater, true},
        {"3 > 3", TValue(3), TValue(3), doGreater, false},
        {"3 >= 3", TValue(3), TValue(3), doGreaterEqual, true},
        {"2 < 3", TValue(3), TValue(2), doLess, true},
        {"3 <= 2", TValue(2), TValue(3), doLessEqual, false},
        {"3 = 3", TValue(3), TValue(3), doEqual, true},
        {"3 <> 3", TValue(3), TValue(3), doUnequal, false},
        {"int64 beyond 2^53, equal", TValue(beyondDouble), TValue(beyondDouble - 1), doEqual, false},
        {"int64 beyond 2^53, less", TValue(beyondDouble), TValue(beyondDouble - 1), doLess, true},
        {"int64 beyond 2^53, unequal", TValue(beyondDouble), TValue(beyondDouble - 1), doUnequal, true},
        {"int64 beyond 2^53, greater", TValue(beyondDouble - 1), TValue(beyondDouble), doGreater, true},
        {"int64 >= itself", TValue(beyondDouble), TValue(beyondDouble), doGreaterEqual, true},
        {"true > false", TValue(false), TValue(true), doGreater, true},
        {"false < true", TValue(true), TValue(false), doLess, true},
        {"true = true", TValue(true), TValue(true), doEqual, true},
        {"long bools", TValue::FromLongBool(false), TValue::FromLongBool(true), doUnequal, true},
        {"0.5 > 0.25", TValue(0.25), TValue(0.5), doGreater, true},
        {"single and double floats", TValue(0.5f), TValue(0.5), doEqual, true},
        {"0.5 <= 0.25", TValue(0.25), TValue(0.5), doLessEqual, false},
    };
    for (const TCase& c : cases) {
        auto builder = MakeBuilder();
        builder->AddDefine("X", c.Stored);
        EXPECT_EQ(builder->Defined("X", c.Given, c.Op), c.Result) << c.Name;
    }
}

TEST(ShaderNodes, DefineComparisonFailuresAreWrappedWithTheName) {
    // The value errors carry two prefixes, the define's name and then the general reason. The
    // operator errors further down carry only the name.
    const std::string notEqual = "failed to check define X: unsupported definition value: definition value "
                                 "type and supplied value type not "
                                 "equal";
    const std::string unsupported = "failed to check define X: unsupported definition value: only Integer, "
                                    "Int64, Boolean and Float supported";
    struct TCase {
        const char* Name;
        TValue Stored;
        TValue Given;
        TVantrelDefOp Op;
        std::string Message;
    };
    // A difference in kind is reported first: 32-bit and 64-bit integers are not widened to match,
    // and a define added as true cannot be compared with a number. Two values of the same kind can
    // still be refused because that kind is not supported.
    const TCase cases[] = {
        {"a plain switch against an integer", TValue(true), TValue(3), doGreater, notEqual},
        {"32-bit against 64-bit", TValue(3), TValue(int64_t(3)), doEqual, notEqual},
        {"texts", TValue("a"), TValue("a"), doEqual, unsupported},
        {"another enumeration", TValue::FromEnum("TKind", 1), TValue::FromEnum("TKind", 1), doEqual,
         unsupported},
        {"records", TValue::FromRecord("TPoint", Platform::TPoint{}),
         TValue::FromRecord("TPoint", Platform::TPoint{}), doEqual, unsupported},
        {"integer operator", TValue(1), TValue(1), TVantrelDefOp(6),
         "failed to check define X: invalid integer operator"},
        {"Boolean operator", TValue(true), TValue(true), TVantrelDefOp(7),
         "failed to check define X: invalid boolean operator"},
        {"float operator", TValue(1.0), TValue(1.0), TVantrelDefOp(8),
         "failed to check define X: invalid float operator"},
        {"int64 operator", TValue(int64_t(1)), TValue(int64_t(1)), TVantrelDefOp(9),
         "failed to check define X: invalid int64 operator"},
    };
    for (const TCase& c : cases) {
        auto builder = MakeBuilder();
        builder->AddDefine("X", c.Stored);
        EXPECT_EQ(ErrorOf([&] { builder->Defined("X", c.Given, c.Op); }), c.Message) << c.Name;
    }
    auto builder = MakeBuilder();
    // A missing name answers false before any values are compared, so a caller need not test for
    // the name first.
    EXPECT_FALSE(builder->Defined("MISSING", TValue(true), doEqual)) << "an absent name is no error";
}

TEST(ShaderNodes, DefinesAreCaseSensitiveAndKeepTheirLatestValue) {
    auto builder = MakeBuilder();
    // A value of false still counts as defined; only the comparing form of Defined looks at the
    // value.
    builder->AddDefine("Flag", TValue(false));
    EXPECT_TRUE(builder->Defined("Flag")) << "defined whatever its value";
    EXPECT_FALSE(builder->Defined("FLAG"));
    // Adding the name again replaces the value and its kind. Had the Boolean stayed, the
    // comparison with 7 would raise the error for unequal types.
    builder->AddDefine("Flag", TValue(7));
    EXPECT_TRUE(builder->Defined("Flag", TValue(7), doEqual));
    builder->RemoveDefine("Flag");
    // The second removal finds nothing and has to pass quietly.
    builder->RemoveDefine("Flag");
    EXPECT_FALSE(builder->Defined("Flag"));
}

TEST(ShaderNodes, ReferencesSnippetsAndBaseClassOperations) {
    auto builder = MakeBuilder();
    // The node lives on the stack and the reference merely points to it, so it has to outlive the
    // reference.
    TTextNode owner(builder.get(), "target");
    EXPECT_EQ(TVantrelReferenceNode::Build(builder.get(), &owner)->ToString(), "target");
    // Made without Build, a reference has no target and writes a placeholder. Build is stricter
    // and throws on a null owner.
    EXPECT_EQ(Platform::CreateOwned<TVantrelReferenceNode>(builder.get())->ToString(), "<undefined>");
    EXPECT_EQ(ErrorOf([&] { TVantrelReferenceNode::Build(builder.get(), nullptr); }),
              "failed to create reference to different node - owner node not assigned");
    // The base classes cannot build these nodes themselves: a derived class has to supply its own
    // Build, and calling the base one gives an error with the class's name.
    EXPECT_EQ(ErrorOf([&] { TVantrelVariableNode::Build(builder.get(), "v", stInt); }),
              "TVantrelVariableNode.Build needs to be overwritten");
    EXPECT_EQ(ErrorOf([&] { TVantrelConstantNode::Build(builder.get(), "c", TValue(1)); }),
              "TVantrelConstantNode.Build needs to be overwritten");
    EXPECT_EQ(Platform::CreateOwned<TVantrelConstantNode>(builder.get())->ToString(), "");

    auto vertex = Platform::CreateOwned<TVantrelVertexShaderFuncNode>(builder.get());
    // With no source set the node writes an empty function, so the call written by the exec node
    // below still has something to call.
    EXPECT_EQ(vertex->ToString(), "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n");
    // The text set here replaces the whole function, signature included, so it has to declare the
    // same name and parameter itself. The node adds only the line end.
    vertex->SourceCode().SetText("void VertexShader(inout TLocals DATA){ DATA.Color0 = vec4(1.0); }");
    EXPECT_EQ(vertex->ToString(), "void VertexShader(inout TLocals DATA){ DATA.Color0 = vec4(1.0); }\r\n");
    EXPECT_EQ(Platform::CreateOwned<TVantrelSurfaceShaderFuncNode>(builder.get())->ToString(),
              "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n");
    // The exec nodes write the calls that go with these two functions, passing LOCALS for the
    // parameter named DATA.
    EXPECT_EQ(TVantrelGLSLVertexShaderExec(builder.get()).ToString(), "  VertexShader(LOCALS);\r\n");
    EXPECT_EQ(TVantrelGLSLSurfaceShaderExec(builder.get()).ToString(), "  SurfaceShader(LOCALS);\r\n");
}

TEST(ShaderNodes, AFailedSerialisationLeavesTheTreeAsItWas) {
    auto builder = MakeBuilder();
    auto* statement = builder->SourceCode()->AddNew<TVantrelStatementNode>();
    auto* operation = statement->AddNew<TVantrelOperationNode>();
    operation->SetOperator(snopAssign);
    // An assignment needs two operands, so with one the error comes from deep inside the tree
    // while the builder is writing.
    operation->AddNew<TTextNode>("x");
    EXPECT_THROW((void)builder->ToString(), EVantrelShaderNodeError);
    // The failed run neither removed the operand nor added one, so supplying the second operand is
    // all it takes to make the tree valid.
    EXPECT_EQ(operation->Count(), 1);
    operation->AddNew<TTextNode>("1");
    const std::string text = builder->ToString();
    // Nodes are joined without a separator, so "old surface" runs straight into the statement.
    EXPECT_EQ(text, "old surfacex = 1;\r\n");
    EXPECT_EQ(builder->ToString(), text) << "serialising again gives the same text";
}
