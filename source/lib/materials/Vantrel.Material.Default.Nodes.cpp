/*
 * Keeps a shader program as a tree of nodes and gets its text by walking that tree: a composite
 * joins the text of its emitted children, while operations, statements and references write
 * expressions. The builder holds the root and the defines; the tree is built when something first
 * asks for it, and DropNodes lets it be built again. Lists own their nodes, but the builder and
 * the section nodes also keep plain pointers to some of them. A removal therefore passes through
 * ChildRemoved to NodeRemoved, which clears those pointers before the node dies. Defines come from
 * the builder's own set laid over a shared base that is not changed here.
 */
#include "lib/materials/Vantrel.Material.Default.Nodes.h"

#include <algorithm>
#include <optional>

namespace Vantrel {

using Platform::TValue;

// Class info for the node classes and the builder; Matches below selects nodes by it.
PLATFORM_IMPLEMENT_CLASS(TVantrelNodeEntity, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelCompositeNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelUniformsNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGlobalsNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelEntryPointNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelSurfaceShaderNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelDeclarationNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelTypeNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelStructTypeNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelSurfaceInputNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelSurfaceOutputNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelVariableNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelOperationNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelConstantNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelStatementNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelForLoopNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelReferenceNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelSnippetFuncNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelVertexShaderFuncNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelSurfaceShaderFuncNode, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLVertexShaderExec, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLSurfaceShaderExec, "Vantrel.Material.Default.Nodes") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelNodeBuilder, "Vantrel.Material.Default.Nodes") {}

// True when the builder has all the names in FDefines. An empty list gives true even without a
// builder; with names listed and no builder the answer is false.
bool TVantrelNodeEntity::Defined() const {
    return std::all_of(FDefines.begin(), FDefines.end(),
                       [this](const std::string& name) { return FBuilder && FBuilder->Defined(name); });
}

// True when the builder has none of the names in FNotDefines. Without a builder no name counts as
// defined, so the answer is true, the reverse of Defined.
bool TVantrelNodeEntity::NotDefined() const {
    return std::none_of(FNotDefines.begin(), FNotDefines.end(),
                        [this](const std::string& name) { return FBuilder && FBuilder->Defined(name); });
}

// Fixed en-US settings keep the decimal separator a point on every machine; GLSL would read 0,5 as
// two values.
const Platform::TFormatSettings& TVantrelNodeEntity::FormatSettings() {
    return Platform::EnUsFormatSettings();
}

// Takes ownership and returns the new child's index. Empty nodes are refused because ToString,
// FindNode and IndexOf use each child without a null check.
int TVantrelCompositeNode::Add(TVantrelNodePtr ANode) {
    if (!ANode)
        throw Platform::EArgumentNilException("a node list takes no empty node");
    FNodes.push_back(std::move(ANode));
    return Count() - 1;
}

// Looks among the direct children only and compares addresses. A node that is not in this list is
// ignored without an error.
void TVantrelCompositeNode::Remove(TVantrelNodeEntity* ANode) {
    const auto found = std::find_if(FNodes.begin(), FNodes.end(),
                                    [ANode](const TVantrelNodePtr& node) { return node.get() == ANode; });
    if (found != FNodes.end())
        Delete(static_cast<int>(found - FNodes.begin()));
}

// Raises for an index outside 0 to Count() - 1.
void TVantrelCompositeNode::Delete(int AIndex) {
    if (AIndex < 0 || AIndex >= Count())
        Platform::RaiseListIndexError(AIndex);
    // The node is held here so that it outlives its list entry: ChildRemoved gets a valid pointer
    // while the list no longer contains the node. It is destroyed when this method returns.
    TVantrelNodePtr node = std::move(FNodes[AIndex]);
    FNodes.erase(FNodes.begin() + AIndex);
    ChildRemoved(node.get());
}

// Unlike Delete and Items, this accepts AIndex equal to Count(), which appends.
void TVantrelCompositeNode::Insert(int AIndex, TVantrelNodePtr ANode) {
    if (AIndex < 0 || AIndex > Count())
        Platform::RaiseListIndexError(AIndex);
    if (!ANode)
        throw Platform::EArgumentNilException("a node list takes no empty node");
    FNodes.insert(FNodes.begin() + AIndex, std::move(ANode));
}

// Takes the whole list out first, so the hooks see an empty list and the nodes stay alive until
// every one has been reported. Only direct children are reported, not the nodes below them.
void TVantrelCompositeNode::Clear() {
    std::vector<TVantrelNodePtr> nodes = std::move(FNodes);
    FNodes.clear();
    for (const TVantrelNodePtr& node : nodes)
        ChildRemoved(node.get());
}

// The pointer is borrowed: the list keeps ownership, and the pointer is valid only until the child
// is removed.
TVantrelNodeEntity* TVantrelCompositeNode::Items(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        Platform::RaiseListIndexError(AIndex);
    return FNodes[AIndex].get();
}

namespace {

// An empty AId accepts any Id, and AClass also accepts its descendants.
bool Matches(const TVantrelNodeEntity& ANode, const Platform::TClassInfo* AClass, std::string_view AId) {
    return ANode.InheritsFrom(AClass) && (AId.empty() || ANode.Id() == AId);
}

} // namespace

// Depth first: a child is tested before its own descendants, and those before the next sibling.
// With children A (holding an X) and then X, a recursive search for the Id X returns the one
// inside A. This node itself is not tested, and nodes that are not emitted are found too.
TVantrelNodeEntity* TVantrelCompositeNode::FindNode(const Platform::TClassInfo* AClass, std::string_view AId,
                                                    bool ARecursive) const {
    for (const TVantrelNodePtr& node : FNodes) {
        if (Matches(*node, AClass, AId))
            return node.get();
        if (ARecursive) {
            if (const auto* composite = dynamic_cast<const TVantrelCompositeNode*>(node.get()))
                if (TVantrelNodeEntity* found = composite->FindNode(AClass, AId, true))
                    return found;
        }
    }
    return nullptr;
}

// Covers direct children only, with the same matching as FindNode; -1 means none.
int TVantrelCompositeNode::IndexOf(const Platform::TClassInfo* AClass, std::string_view AId) const {
    for (size_t i = 0; i < FNodes.size(); ++i)
        if (Matches(*FNodes[i], AClass, AId))
            return static_cast<int>(i);
    return -1;
}

// Writes the children in list order, so their position in the list decides their place in the
// program. A child that is not emitted leaves out its whole subtree.
std::string TVantrelCompositeNode::ToString() const {
    std::string text;
    for (const TVantrelNodePtr& node : FNodes)
        if (node->IsEmitted())
            text += node->ToString();
    return text;
}

// Passes the removal on to the builder, which may hold a plain pointer to the node. Overrides
// clear their own pointers and must then call this one.
void TVantrelCompositeNode::ChildRemoved(TVantrelNodeEntity* ANode) {
    if (Builder())
        Builder()->NodeRemoved(ANode);
}

// The textures list is an ordinary child, owned by the node list; FTextures is only a shortcut to
// it.
TVantrelUniformsNode::TVantrelUniformsNode(TVantrelNodeBuilder* ABuilder) : TVantrelCompositeNode(ABuilder) {
    FTextures = AddNew<TVantrelCompositeNode>();
}

void TVantrelUniformsNode::ClearTextures() {
    if (FTextures)
        FTextures->Clear();
}

// Clearing all uniforms also removes the textures list. Without this reset ClearTextures would
// then use a destroyed node; with it, it does nothing.
void TVantrelUniformsNode::ChildRemoved(TVantrelNodeEntity* ANode) {
    if (ANode == FTextures)
        FTextures = nullptr;
    TVantrelCompositeNode::ChildRemoved(ANode);
}

// The order of creation is the order in the text. GLSL needs a name declared before it is used, so
// types come before the uniforms and functions that may use them.
TVantrelGlobalsNode::TVantrelGlobalsNode(TVantrelNodeBuilder* ABuilder) : TVantrelCompositeNode(ABuilder) {
    FConstants = AddNew<TVantrelCompositeNode>();
    FTypes = AddNew<TVantrelCompositeNode>();
    FAttributes = AddNew<TVantrelCompositeNode>();
    FUniforms = AddNew<TVantrelUniformsNode>();
    FVarying = AddNew<TVantrelCompositeNode>();
    FFunctions = AddNew<TVantrelCompositeNode>();
    FVariables = AddNew<TVantrelCompositeNode>();
}

namespace {

// Empties the section but keeps the section node, so it can be filled again. The pointer is null
// once the section itself has been removed, and the call then does nothing.
void ClearSection(TVantrelCompositeNode* ASection) {
    if (ASection)
        ASection->Clear();
}

} // namespace

void TVantrelGlobalsNode::ClearConstants() {
    ClearSection(FConstants);
}
void TVantrelGlobalsNode::ClearTypes() {
    ClearSection(FTypes);
}
void TVantrelGlobalsNode::ClearAttributes() {
    ClearSection(FAttributes);
}
void TVantrelGlobalsNode::ClearUniforms() {
    ClearSection(FUniforms);
}
void TVantrelGlobalsNode::ClearVarying() {
    ClearSection(FVarying);
}
void TVantrelGlobalsNode::ClearFunctions() {
    ClearSection(FFunctions);
}
void TVantrelGlobalsNode::ClearVariables() {
    ClearSection(FVariables);
}

// Resets the shortcut of a section that leaves the list. FUniforms is handled apart because its
// type is TVantrelUniformsNode*, whose address does not fit the loop's list.
void TVantrelGlobalsNode::ChildRemoved(TVantrelNodeEntity* ANode) {
    for (TVantrelCompositeNode** section :
         {&FConstants, &FTypes, &FAttributes, &FVarying, &FFunctions, &FVariables})
        if (*section == ANode)
            *section = nullptr;
    if (ANode == FUniforms)
        FUniforms = nullptr;
    TVantrelCompositeNode::ChildRemoved(ANode);
}

TVantrelEntryPointNode::TVantrelEntryPointNode(TVantrelNodeBuilder* ABuilder)
    : TVantrelCompositeNode(ABuilder) {
    // GLSL starts a shader at the function named main.
    SetId("main");
}

TVantrelVariableNode* TVantrelDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TVantrelShaderNodeVariableType AType) {
    return AddDeclaration(AName, AType, std::string(), false, 0, TValue());
}

TVantrelVariableNode* TVantrelDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TVantrelShaderNodeVariableType AType,
                                                              const std::string& ATypeName) {
    return AddDeclaration(AName, AType, ATypeName, false, 0, TValue());
}

// The other two overloads end here, passing no array, a count of 0 and an empty value. The name
// must be new in this node; a duplicate raises instead of replacing the first.
TVantrelVariableNode* TVantrelDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TVantrelShaderNodeVariableType AType,
                                                              const std::string& ATypeName, bool AIsArray,
                                                              std::int32_t AArrayCount,
                                                              const TValue& AValue) {
    if (IndexOfDeclaration(AName) >= 0)
        throw EVantrelShaderNodeError("attribute " + AName + " already exists");
    auto node = Platform::CreateOwned<TVantrelVariableNode>(Builder());
    node->SetId(AName);
    node->Definition() = {AName, AType, ATypeName, AValue, AIsArray, AArrayCount};
    // Taken before release() empties the owner; the list then owns the node and the caller gets a
    // borrowed pointer.
    TVantrelVariableNode* result = node.get();
    Add(TVantrelNodePtr(node.release()));
    return result;
}

// Raises EInvalidCast for a child that is not a variable. The name searches go through here, so
// children of a declaration node must be variable nodes.
TVantrelVariableNode* TVantrelDeclarationNode::Member(int AIndex) const {
    auto* variable = dynamic_cast<TVantrelVariableNode*>(Items(AIndex));
    if (!variable)
        throw Platform::EInvalidCast("Invalid class typecast: " + Items(AIndex)->ClassName() +
                                     " is no TVantrelVariableNode");
    return variable;
}

// An unknown name is ignored.
void TVantrelDeclarationNode::RemoveDeclaration(const std::string& AName) {
    const int index = IndexOfDeclaration(AName);
    if (index >= 0)
        Delete(index);
}

// Compares the declared name in the definition, not the node's Id, so changing only the Id does
// not affect the search.
int TVantrelDeclarationNode::IndexOfDeclaration(const std::string& AName) const {
    for (int i = 0; i < Count(); ++i)
        if (Member(i)->Definition().Name == AName)
            return i;
    return -1;
}

// Holds one value per define; a second call with the same define replaces the first value.
void TVantrelDeclarationNode::SetConditionalValue(const std::string& ADefine, const TValue& AValue) {
    FConditionalValues.AddOrSetValue(ADefine, AValue);
}

// Returns the value of the first entry whose define is set, so when several are set the iteration
// order of the list decides. An empty value means that no define applies or that there is no
// builder.
TValue TVantrelDeclarationNode::GetConditionalValue() const {
    if (!Builder())
        return {};
    for (const auto& [define, value] : FConditionalValues)
        if (Builder()->Defined(define))
            return value;
    return {};
}

// Descendants hide this with a Build of their own, as TVantrelGLSLVariable does; a call that still
// lands here raises.
Platform::TObjectPtr<TVantrelVariableNode>
TVantrelVariableNode::Build(TVantrelNodeBuilder*, const std::string&, TVantrelShaderNodeVariableType) {
    throw EVantrelShaderNodeError("TVantrelVariableNode.Build needs to be overwritten");
}

Platform::TObjectPtr<TVantrelConstantNode> TVantrelConstantNode::Build(TVantrelNodeBuilder*,
                                                                       const std::string&, const TValue&) {
    throw EVantrelShaderNodeError("TVantrelConstantNode.Build needs to be overwritten");
}

// Empty operands are skipped, so a unary operator takes one node from either side and finds it as
// item 0. The number of operands is checked only in ToString, which leaves room to add more later,
// such as the third one a selection needs.
Platform::TObjectPtr<TVantrelOperationNode> TVantrelOperationNode::Build(TVantrelNodeBuilder* ABuilder,
                                                                         TVantrelShaderNodeOperator AOperator,
                                                                         TVantrelNodePtr ALeft,
                                                                         TVantrelNodePtr ARight) {
    auto node = Platform::CreateOwned<TVantrelOperationNode>(ABuilder);
    node->SetOperator(AOperator);
    if (ALeft)
        node->Add(std::move(ALeft));
    if (ARight)
        node->Add(std::move(ARight));
    return node;
}

namespace {

// How one operator is written. Needed is the least number of children, and Text is used by the
// Infix, Postfix and Prefix shapes only.
struct TOperatorForm {
    enum TShape : std::uint8_t { All, Grouping, Subscript, Call, Infix, Postfix, Prefix, Selection };
    TShape Shape;
    int Needed;
    const char* Text;
};

// Indexed by the operator's value, so the rows must keep the order of the enumeration. Row 9, for
// example, is " + " and turns the children a and b into "a + b".
constexpr TOperatorForm OPERATOR_FORMS[] = {
    {TOperatorForm::All, 1, ""},       {TOperatorForm::Grouping, 1, ""},  {TOperatorForm::Subscript, 2, ""},
    {TOperatorForm::Call, 1, ""},      {TOperatorForm::Infix, 2, "."},    {TOperatorForm::Postfix, 1, "++"},
    {TOperatorForm::Postfix, 1, "--"}, {TOperatorForm::Prefix, 1, "++"},  {TOperatorForm::Prefix, 1, "--"},
    {TOperatorForm::Infix, 2, " + "},  {TOperatorForm::Infix, 2, " - "},  {TOperatorForm::Infix, 2, " * "},
    {TOperatorForm::Infix, 2, " / "},  {TOperatorForm::Prefix, 1, "+"},   {TOperatorForm::Prefix, 1, "-"},
    {TOperatorForm::Prefix, 1, "!"},   {TOperatorForm::Infix, 2, " == "}, {TOperatorForm::Infix, 2, " != "},
    {TOperatorForm::Infix, 2, " > "},  {TOperatorForm::Infix, 2, " >= "}, {TOperatorForm::Infix, 2, " < "},
    {TOperatorForm::Infix, 2, " <= "}, {TOperatorForm::Infix, 2, " && "}, {TOperatorForm::Infix, 2, " || "},
    {TOperatorForm::Infix, 2, " ^^ "}, {TOperatorForm::Selection, 3, ""}, {TOperatorForm::Infix, 2, " = "},
    {TOperatorForm::Infix, 2, " += "}, {TOperatorForm::Infix, 2, " -= "}, {TOperatorForm::Infix, 2, " *= "},
    {TOperatorForm::Infix, 2, " /= "},
};
// The table has 31 rows, so snopDivAssign must be 30. This catches a missing or extra row, but not
// two rows in the wrong order.
static_assert(std::size(OPERATOR_FORMS) == snopDivAssign + 1);

} // namespace

// No parentheses are added for precedence: a sum of a and b placed as the left operand of a
// product with c gives "a + b * c". Wrap the sum in a Grouping operation to get "(a + b) * c".
std::string TVantrelOperationNode::ToString() const {
    if (FOperator >= std::size(OPERATOR_FORMS))
        throw EVantrelShaderNodeError("failed to build source code for operator - invalid operator found");
    const TOperatorForm& form = OPERATOR_FORMS[FOperator];
    // Only too few children raise. Infix, prefix, postfix and selection forms leave surplus
    // children out of the text, while the other shapes write them all.
    if (Count() < form.Needed)
        throw EVantrelShaderNodeError("failed to build source code for operator - invalid nodes list size");
    // Joins the children from AFirst on with commas; none left gives an empty text, so a call with
    // only its name becomes "f()". Operands are written without asking IsEmitted, unlike in the
    // composite's own ToString.
    const auto joined = [this](int AFirst) {
        std::string text;
        for (int i = AFirst; i < Count(); ++i) {
            if (i > AFirst)
                text += ", ";
            text += Items(i)->ToString();
        }
        return text;
    };
    switch (form.Shape) {
    case TOperatorForm::All: {
        std::string text;
        for (int i = 0; i < Count(); ++i)
            text += Items(i)->ToString();
        return text;
    }
    case TOperatorForm::Grouping:
        return "(" + joined(0) + ")";
    case TOperatorForm::Subscript:
        return Items(0)->ToString() + "[" + joined(1) + "]";
    case TOperatorForm::Call:
        return Items(0)->ToString() + "(" + joined(1) + ")";
    case TOperatorForm::Infix:
        return Items(0)->ToString() + form.Text + Items(1)->ToString();
    case TOperatorForm::Postfix:
        return Items(0)->ToString() + form.Text;
    case TOperatorForm::Prefix:
        return form.Text + Items(0)->ToString();
    case TOperatorForm::Selection:
        return Items(0)->ToString() + " ? " + Items(1)->ToString() + " : " + Items(2)->ToString();
    }
    // Every shape returns above; this only gives the function a return value on all paths.
    return {};
}

// Joins all children without asking IsEmitted. A statement without children still writes a lone
// ";" and a line end.
std::string TVantrelStatementNode::ToString() const {
    std::string text;
    for (int i = 0; i < Count(); ++i)
        text += Items(i)->ToString();
    return text + ";\r\n";
}

// The reference does not take ownership: the node belongs to another list and must live as long as
// the reference is used.
void TVantrelReferenceNode::SetOwner(TVantrelNodeEntity* ANode) {
    if (!ANode)
        throw EVantrelShaderNodeError(
            "failed to create reference to different node - owner node not assigned");
    FOwner = ANode;
}

Platform::TObjectPtr<TVantrelReferenceNode> TVantrelReferenceNode::Build(TVantrelNodeBuilder* ABuilder,
                                                                         TVantrelNodeEntity* AOwner) {
    auto node = Platform::CreateOwned<TVantrelReferenceNode>(ABuilder);
    node->SetOwner(AOwner);
    return node;
}

// Reads the Id when the text is written, so a later change of the node's Id appears here. A
// reference that was given no node writes "<undefined>" instead of raising.
std::string TVantrelReferenceNode::ToString() const {
    return FOwner ? FOwner->Id() : "<undefined>";
}

// The default text is only a starting value in FSourceCode.
TVantrelSnippetFuncNode::TVantrelSnippetFuncNode(TVantrelNodeBuilder* ABuilder, std::string_view ADefaultText)
    : TVantrelNodeEntity(ABuilder) {
    FSourceCode.SetText(ADefaultText);
}

TVantrelVertexShaderFuncNode::TVantrelVertexShaderFuncNode(TVantrelNodeBuilder* ABuilder)
    : TVantrelSnippetFuncNode(ABuilder, DefaultText) {}

TVantrelSurfaceShaderFuncNode::TVantrelSurfaceShaderFuncNode(TVantrelNodeBuilder* ABuilder)
    : TVantrelSnippetFuncNode(ABuilder, DefaultText) {}

// The root exists from the start, but it stays empty until the nodes are made.
TVantrelNodeBuilder::TVantrelNodeBuilder(Platform::TCustomMaterial* AMaterial)
    : FMaterial(AMaterial), FSourceCode(Platform::CreateOwned<TVantrelCompositeNode>(this)) {}

// The shortcuts go first, then the tree, while the builder's other members still exist, because
// the nodes hold a pointer back to this builder.
TVantrelNodeBuilder::~TVantrelNodeBuilder() {
    FGlobals = nullptr;
    FEntryPoint = nullptr;
    FSurfaceShader = nullptr;
    FSourceCode.reset();
}

// The defines are set up here and not in the constructor because a virtual call made there would
// not reach a descendant's DoSetupDefaultDefines.
void TVantrelNodeBuilder::AfterConstruction() {
    TObject::AfterConstruction();
    DoSetupDefaultDefines();
}

void TVantrelNodeBuilder::MakeNodesNow() {
    // Set first: the hook itself reaches the tree through SourceCode().
    FNodesMade = true;
    ++FTreesMade;
    DoSetupDefaultNodes();
}

// Empties the tree but keeps the root node and the defines. With the flag reset, the next use
// builds the default nodes again, under the defines set by then; nodes added by hand are lost.
void TVantrelNodeBuilder::DropNodes() {
    if (!FNodesMade)
        return;
    FSourceCode->Clear();
    FGlobals = nullptr;
    FEntryPoint = nullptr;
    FSurfaceShader = nullptr;
    FNodesMade = false;
}

// Replaces the surface shader, placing the new one last in the entry point. With an empty node or
// no entry point nothing changes, and a node passed in is destroyed.
void TVantrelNodeBuilder::SetSurfaceShader(Platform::TObjectPtr<TVantrelSurfaceShaderNode> ANode) {
    MakeNodes();
    if (!ANode || !FEntryPoint)
        return;
    // Remove destroys the old node and, through NodeRemoved, sets FSurfaceShader to null; the new
    // pointer is therefore stored only at the end.
    if (FSurfaceShader)
        FEntryPoint->Remove(FSurfaceShader);
    TVantrelSurfaceShaderNode* node = ANode.get();
    FEntryPoint->Add(TVantrelNodePtr(ANode.release()));
    FSurfaceShader = node;
}

// A define without a value is stored as Boolean true, so a later comparison with an integer
// raises.
void TVantrelNodeBuilder::AddDefine(const std::string& AName) {
    AddDefine(AName, TValue(true));
}

void TVantrelNodeBuilder::AddDefine(const std::string& AName, const TValue& AValue) {
    FDefines.AddOrSetValue(AName, AValue);
}

// The base is shared and must not change, so a name that comes from it is only noted as removed
// for this builder. Adding the name again puts it in FDefines, which counts despite the note.
void TVantrelNodeBuilder::RemoveDefine(const std::string& AName) {
    FDefines.Remove(AName);
    if (FBaseDefines && FBaseDefines->ContainsKey(AName) && !RemovedFromBase(AName))
        FRemovedBase.push_back(AName);
}

bool TVantrelNodeBuilder::RemovedFromBase(const std::string& AName) const {
    return std::find(FRemovedBase.begin(), FRemovedBase.end(), AName) != FRemovedBase.end();
}

bool TVantrelNodeBuilder::Defined(const std::string& AName) const {
    return FDefines.ContainsKey(AName) ||
           (FBaseDefines && FBaseDefines->ContainsKey(AName) && !RemovedFromBase(AName));
}

// Notes about removed names belonged to the old base and are dropped; the builder's own defines
// stay and still override.
void TVantrelNodeBuilder::SetBaseDefines(TVantrelSharedDefines ABase) {
    FBaseDefines = std::move(ABase);
    FRemovedBase.clear();
}

// With a base, the merged list is rebuilt on each call, so an earlier result changes with the next
// call. Base A=1, B=2 and own B=5, C=3 give A=1, B=5, C=3.
const TVantrelDefines& TVantrelNodeBuilder::Defines() const {
    if (!FBaseDefines)
        return FDefines;
    FMergedDefines.Clear();
    for (const auto& [name, value] : *FBaseDefines)
        if (!RemovedFromBase(name)) {
            const TValue* own = FDefines.Find(name);
            FMergedDefines.AddOrSetValue(name, own ? *own : value);
        }
    // Adds what the first loop left out: names unknown to the base, and base names that were
    // removed and then defined again.
    for (const auto& [name, value] : FDefines)
        if (!FBaseDefines->ContainsKey(name) || RemovedFromBase(name))
            FMergedDefines.AddOrSetValue(name, value);
    return FMergedDefines;
}

namespace {

// The given value stands on the left: given 3, stored 2 and doGreater ask 3 > 2, which is true. An
// operator outside the six gives no result, which CompareOrRaise turns into an error.
template <class T> std::optional<bool> Compare(const T& AGiven, const T& AStored, TVantrelDefOp AOp) {
    switch (AOp) {
    case doEqual:
        return AGiven == AStored;
    case doUnequal:
        return AGiven != AStored;
    case doGreater:
        return AGiven > AStored;
    case doGreaterEqual:
        return AGiven >= AStored;
    case doLess:
        return AGiven < AStored;
    case doLessEqual:
        return AGiven <= AStored;
    }
    return std::nullopt;
}

template <class T>
bool CompareOrRaise(const T& AGiven, const T& AStored, TVantrelDefOp AOp, const char* AKindName) {
    const std::optional<bool> result = Compare(AGiven, AStored, AOp);
    if (!result)
        throw EVantrelShaderNodeError(std::string("invalid ") + AKindName + " operator");
    return *result;
}

bool CompareDefine(const TValue& AGiven, const TValue& AStored, TVantrelDefOp AOp) {
    constexpr const char* unsupported =
        "unsupported definition value: only Integer, Int64, Boolean and Float supported";
    // Kinds are not converted, so an Integer checked against a stored Int64 raises even when the
    // numbers are equal.
    if (AGiven.Kind() != AStored.Kind())
        throw EVantrelShaderNodeError(
            "unsupported definition value: definition value type and supplied value type not equal");
    switch (AGiven.Kind()) {
    case Platform::tkInteger:
        return CompareOrRaise(AGiven.AsInteger(), AStored.AsInteger(), AOp, "integer");
    // Booleans have the enumeration kind on this platform; any other enumeration is refused.
    case Platform::tkEnumeration:
        if (!AGiven.IsBoolean())
            throw EVantrelShaderNodeError(unsupported);
        return CompareOrRaise(AGiven.AsOrdinal() != 0, AStored.AsOrdinal() != 0, AOp, "boolean");
    // Compared exactly as doubles, with no tolerance.
    case Platform::tkFloat:
        return CompareOrRaise(AGiven.AsDouble(), AStored.AsDouble(), AOp, "float");
    case Platform::tkInt64:
        return CompareOrRaise(AGiven.AsInt64(), AStored.AsInt64(), AOp, "int64");
    default:
        throw EVantrelShaderNodeError(unsupported);
    }
}

} // namespace

// The builder's own value hides the one in the base. A name that is not defined gives false for
// every operator, doUnequal included.
bool TVantrelNodeBuilder::Defined(const std::string& AName, const TValue& AValue, TVantrelDefOp AOp) const {
    const TValue* stored = FDefines.Find(AName);
    if (!stored && FBaseDefines && !RemovedFromBase(AName))
        stored = FBaseDefines->Find(AName);
    if (!stored)
        return false;
    try {
        return CompareDefine(AValue, *stored, AOp);
    } catch (const Platform::Exception& e) {
        // Raised again with the define's name in front, since the comparison itself does not know
        // it.
        throw EVantrelShaderNodeError("failed to check define " + AName + ": " + e.Message());
    }
}

// Builds the default nodes first if they are not there yet, so the text can be asked for at any
// time after construction.
std::string TVantrelNodeBuilder::ToString() const {
    MakeNodes();
    return FSourceCode ? FSourceCode->ToString() : std::string();
}

void TVantrelNodeBuilder::NodeRemoved(TVantrelNodeEntity* ANode) {
    if (ANode == FGlobals)
        FGlobals = nullptr;
    // The surface shader lives inside the entry point and is not reported separately when that
    // goes, so both pointers are cleared.
    if (ANode == FEntryPoint) {
        FEntryPoint = nullptr;
        FSurfaceShader = nullptr;
    }
    if (ANode == FSurfaceShader)
        FSurfaceShader = nullptr;
}

} // namespace Vantrel
