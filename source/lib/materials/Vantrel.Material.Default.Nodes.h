// The shader node model: a program is a tree of nodes owned by a node builder, and named
// switches (the builder's defines) decide which nodes are written. Serialising the builder
// resolves every switch, so the generated text holds no conditional preprocessor directive.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Rtti.h"
#include "platform/objects/Platform.StringList.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
class TCustomMaterial;
}

namespace Vantrel {

// Every failure of the node model and the GLSL writer; the message is the whole report.
class EVantrelShaderNodeError : public Platform::Exception {
public:
    using Exception::Exception;
};

class TVantrelNodeBuilder;
class TVantrelNodeEntity;

using TVantrelNodePtr = Platform::TObjectPtr<TVantrelNodeEntity>;

enum TVantrelShaderNodeVariableType : std::uint8_t {
    stCustom = 0,
    stInt = 1,
    stFloat = 2,
    stBool = 3,
    stBVec2 = 4,
    stBVec3 = 5,
    stBVec4 = 6,
    stIVec2 = 7,
    stIVec3 = 8,
    stIVec4 = 9,
    stUVec2 = 10,
    stUVec3 = 11,
    stUVec4 = 12,
    stVec2 = 13,
    stVec3 = 14,
    stVec4 = 15,
    stMat33 = 16,
    stMat44 = 17,
    stSampler2D = 18,
    stSamplerCube = 19,
    stSampler3D = 20,
    stStruct = 21,
};

enum TVantrelShaderNodeOperator : std::uint8_t {
    snopUndefined = 0,
    snopGrouping = 1,
    snopArraySubscript = 2,
    snopFuncCall = 3,
    snopFieldSel = 4,
    snopPostInc = 5,
    snopPostDec = 6,
    snopPreInc = 7,
    snopPreDec = 8,
    snopADD = 9,
    snopSUB = 10,
    snopMUL = 11,
    snopDIV = 12,
    snopSignPos = 13,
    snopSignNeg = 14,
    snopNOT = 15,
    snopEQ = 16,
    snopUNEQ = 17,
    snopGT = 18,
    snopGEQ = 19,
    snopLT = 20,
    snopLEQ = 21,
    snopLogAND = 22,
    snopLogOR = 23,
    snopLogXOR = 24,
    snopSelection = 25,
    snopAssign = 26,
    snopAddAssign = 27,
    snopSubAssign = 28,
    snopMulAssign = 29,
    snopDivAssign = 30,
};

enum TVantrelDefOp : std::uint8_t {
    doEqual = 0,
    doUnequal = 1,
    doGreater = 2,
    doGreaterEqual = 3,
    doLess = 4,
    doLessEqual = 5,
};

// One declared variable. An empty Value means no initial value.
struct TVantrelShaderNodeVariable {
    std::string Name;
    TVantrelShaderNodeVariableType Type = stCustom;
    std::string TypeName; // the GLSL type when Type is stCustom (a struct name)
    Platform::TValue Value;
    bool IsArray = false;
    std::int32_t ArrayCount = 0;
};

// Define name to value; names are case-sensitive and pairs keep the order they were added in.
using TVantrelDefines = Platform::TDictionary<std::string, Platform::TValue>;

class TVantrelNodeEntity : public Platform::TObject {
    PLATFORM_CLASS(TVantrelNodeEntity, Platform::TObject)
public:
    explicit TVantrelNodeEntity(TVantrelNodeBuilder* ABuilder) : FBuilder(ABuilder) {}

    TVantrelNodeBuilder* Builder() const { return FBuilder; }
    const std::string& Id() const { return FId; }
    void SetId(std::string AValue) { FId = std::move(AValue); }
    const std::vector<std::string>& Defines() const { return FDefines; }
    const std::vector<std::string>& NotDefines() const { return FNotDefines; }
    // A name already listed is listed again.
    void AddDefine(std::string AName) { FDefines.push_back(std::move(AName)); }
    void AddNotDefine(std::string AName) { FNotDefines.push_back(std::move(AName)); }

    // Every name of Defines is defined in the builder (an empty list passes).
    bool Defined() const;
    // No name of NotDefines is defined in the builder (an empty list passes).
    bool NotDefined() const;
    // What a parent asks before it writes the node.
    bool IsEmitted() const { return Defined() && NotDefined(); }

    // The en-US number settings the literal writer uses.
    static const Platform::TFormatSettings& FormatSettings();

    std::string ToString() const override { return {}; }

private:
    TVantrelNodeBuilder* FBuilder;
    std::string FId;
    std::vector<std::string> FDefines;
    std::vector<std::string> FNotDefines;
};

// Owns its children in order; writes the children that pass the emission rule, one after the
// other with nothing between them.
class TVantrelCompositeNode : public TVantrelNodeEntity {
    PLATFORM_CLASS(TVantrelCompositeNode, TVantrelNodeEntity)
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;

    // Appends and returns the index. A null node is refused (EArgumentNilException).
    virtual int Add(TVantrelNodePtr ANode);
    // Removes and destroys the node when it is a direct child.
    virtual void Remove(TVantrelNodeEntity* ANode);
    virtual void Delete(int AIndex);
    virtual void Insert(int AIndex, TVantrelNodePtr ANode);
    virtual int Count() const { return static_cast<int>(FNodes.size()); }
    virtual void Clear();
    TVantrelNodeEntity* Items(int AIndex) const;

    // The first node, depth-first in pre-order, of the class or a descendant whose Id is AId (an
    // empty id matches any). With ARecursive a composite child is searched right after it was
    // tested, before its next sibling.
    virtual TVantrelNodeEntity* FindNode(const Platform::TClassInfo* AClass, std::string_view AId,
                                         bool ARecursive) const;
    // The index of the first direct child that matches by the same rule, or -1.
    virtual int IndexOf(const Platform::TClassInfo* AClass, std::string_view AId) const;

    template <class T> T* FindNode(std::string_view AId, bool ARecursive) const {
        return static_cast<T*>(FindNode(T::StaticClass(), AId, ARecursive));
    }
    template <class T> int IndexOf(std::string_view AId = {}) const { return IndexOf(T::StaticClass(), AId); }
    // Makes a node of class T for this node's builder and appends it.
    template <class T, class... TArgs> T* AddNew(TArgs&&... AArgs) {
        auto node = Platform::CreateOwned<T>(Builder(), std::forward<TArgs>(AArgs)...);
        T* result = node.get();
        Add(TVantrelNodePtr(node.release()));
        return result;
    }

    std::string ToString() const override;

protected:
    // Called before a removed child is destroyed, so holders of section pointers let go.
    virtual void ChildRemoved(TVantrelNodeEntity* ANode);
    const std::vector<TVantrelNodePtr>& Nodes() const { return FNodes; }

private:
    std::vector<TVantrelNodePtr> FNodes;
};

// The uniforms: the texture samplers first (a section of their own), then the blocks.
class TVantrelUniformsNode : public TVantrelCompositeNode {
    PLATFORM_CLASS(TVantrelUniformsNode, TVantrelCompositeNode)
public:
    explicit TVantrelUniformsNode(TVantrelNodeBuilder* ABuilder);
    TVantrelCompositeNode* Textures() const { return FTextures; }
    void ClearTextures();

protected:
    void ChildRemoved(TVantrelNodeEntity* ANode) override;

private:
    TVantrelCompositeNode* FTextures = nullptr;
};

// The global part of a program, always written as constants, types, attributes, uniforms,
// varyings, functions, variables, then whatever was added after the seven sections.
class TVantrelGlobalsNode : public TVantrelCompositeNode {
    PLATFORM_CLASS(TVantrelGlobalsNode, TVantrelCompositeNode)
public:
    explicit TVantrelGlobalsNode(TVantrelNodeBuilder* ABuilder);

    TVantrelCompositeNode* Constants() const { return FConstants; }
    TVantrelCompositeNode* Types() const { return FTypes; }
    TVantrelCompositeNode* Attributes() const { return FAttributes; }
    TVantrelUniformsNode* Uniforms() const { return FUniforms; }
    TVantrelCompositeNode* Varying() const { return FVarying; }
    TVantrelCompositeNode* Functions() const { return FFunctions; }
    TVantrelCompositeNode* Variables() const { return FVariables; }

    // Each clears one section; a section no longer in the tree is skipped.
    void ClearConstants();
    void ClearTypes();
    void ClearAttributes();
    void ClearUniforms();
    void ClearVarying();
    void ClearFunctions();
    void ClearVariables();

protected:
    void ChildRemoved(TVantrelNodeEntity* ANode) override;

private:
    TVantrelCompositeNode* FConstants = nullptr;
    TVantrelCompositeNode* FTypes = nullptr;
    TVantrelCompositeNode* FAttributes = nullptr;
    TVantrelUniformsNode* FUniforms = nullptr;
    TVantrelCompositeNode* FVarying = nullptr;
    TVantrelCompositeNode* FFunctions = nullptr;
    TVantrelCompositeNode* FVariables = nullptr;
};

// The program's main function.
class TVantrelEntryPointNode : public TVantrelCompositeNode {
    PLATFORM_CLASS(TVantrelEntryPointNode, TVantrelCompositeNode)
public:
    explicit TVantrelEntryPointNode(TVantrelNodeBuilder* ABuilder);
};

// The part of the main function that computes the surface and calls the user's snippet.
class TVantrelSurfaceInputNode;
class TVantrelSurfaceOutputNode;

class TVantrelSurfaceShaderNode : public TVantrelCompositeNode {
    PLATFORM_CLASS(TVantrelSurfaceShaderNode, TVantrelCompositeNode)
public:
    using TVantrelCompositeNode::TVantrelCompositeNode;

    // The records the surface steps read and write, when a builder names them (not owned; the
    // default programs work on the main function's locals instead and leave both unset).
    TVantrelSurfaceInputNode* Input() const { return FInput; }
    void SetInput(TVantrelSurfaceInputNode* AValue) { FInput = AValue; }
    TVantrelSurfaceOutputNode* Output() const { return FOutput; }
    void SetOutput(TVantrelSurfaceOutputNode* AValue) { FOutput = AValue; }

private:
    TVantrelSurfaceInputNode* FInput = nullptr;
    TVantrelSurfaceOutputNode* FOutput = nullptr;
};

class TVantrelVariableNode;

// A composite whose children are variable declarations.
class TVantrelDeclarationNode : public TVantrelCompositeNode {
    PLATFORM_CLASS(TVantrelDeclarationNode, TVantrelCompositeNode)
public:
    using TVantrelCompositeNode::TVantrelCompositeNode;

    // Raises "attribute %s already exists" when the name is declared here; otherwise appends a
    // variable node named after it and returns it (callers add defines to it).
    virtual TVantrelVariableNode* AddDeclaration(const std::string& AName,
                                                 TVantrelShaderNodeVariableType AType);
    virtual TVantrelVariableNode* AddDeclaration(const std::string& AName,
                                                 TVantrelShaderNodeVariableType AType,
                                                 const std::string& ATypeName);
    virtual TVantrelVariableNode* AddDeclaration(const std::string& AName,
                                                 TVantrelShaderNodeVariableType AType,
                                                 const std::string& ATypeName, bool AIsArray,
                                                 std::int32_t AArrayCount, const Platform::TValue& AValue);
    virtual void RemoveDeclaration(const std::string& AName);
    // The first child declaring the name, or -1. A child that is no variable raises EInvalidCast.
    virtual int IndexOfDeclaration(const std::string& AName) const;

    const TVantrelDefines& ConditionalValues() const { return FConditionalValues; }
    virtual void SetConditionalValue(const std::string& ADefine, const Platform::TValue& AValue);
    // The value of the first pair, in the order they were set, whose define is set; empty when
    // none is.
    virtual Platform::TValue GetConditionalValue() const;

    // The child as a variable; EInvalidCast when it is another node.
    TVantrelVariableNode* Member(int AIndex) const;

private:
    TVantrelDefines FConditionalValues;
};

class TVantrelTypeNode : public TVantrelDeclarationNode {
    PLATFORM_CLASS(TVantrelTypeNode, TVantrelDeclarationNode)
public:
    using TVantrelDeclarationNode::TVantrelDeclarationNode;
};

class TVantrelStructTypeNode : public TVantrelTypeNode {
    PLATFORM_CLASS(TVantrelStructTypeNode, TVantrelTypeNode)
public:
    using TVantrelTypeNode::TVantrelTypeNode;
};

// The surface steps' input and output records.
class TVantrelSurfaceInputNode : public TVantrelStructTypeNode {
    PLATFORM_CLASS(TVantrelSurfaceInputNode, TVantrelStructTypeNode)
public:
    using TVantrelStructTypeNode::TVantrelStructTypeNode;
};

class TVantrelSurfaceOutputNode : public TVantrelStructTypeNode {
    PLATFORM_CLASS(TVantrelSurfaceOutputNode, TVantrelStructTypeNode)
public:
    using TVantrelStructTypeNode::TVantrelStructTypeNode;
};

class TVantrelVariableNode : public TVantrelDeclarationNode {
    PLATFORM_CLASS(TVantrelVariableNode, TVantrelDeclarationNode)
public:
    using TVantrelDeclarationNode::TVantrelDeclarationNode;

    TVantrelShaderNodeVariable& Definition() { return FDefinition; }
    const TVantrelShaderNodeVariable& Definition() const { return FDefinition; }

    // Each language's variable class makes its own; this one only raises.
    static Platform::TObjectPtr<TVantrelVariableNode>
    Build(TVantrelNodeBuilder* ABuilder, const std::string& AName, TVantrelShaderNodeVariableType AType);

private:
    TVantrelShaderNodeVariable FDefinition;
};

// An expression over its children; they are written without the emission rule.
class TVantrelOperationNode : public TVantrelCompositeNode {
    PLATFORM_CLASS(TVantrelOperationNode, TVantrelCompositeNode)
public:
    using TVantrelCompositeNode::TVantrelCompositeNode;

    TVantrelShaderNodeOperator _Operator() const { return FOperator; }
    void SetOperator(TVantrelShaderNodeOperator AValue) { FOperator = AValue; }

    // A node of the operator over the operands that are given (left first).
    static Platform::TObjectPtr<TVantrelOperationNode> Build(TVantrelNodeBuilder* ABuilder,
                                                             TVantrelShaderNodeOperator AOperator,
                                                             TVantrelNodePtr ALeft, TVantrelNodePtr ARight);

    std::string ToString() const override;

private:
    TVantrelShaderNodeOperator FOperator = snopADD;
};

class TVantrelConstantNode : public TVantrelNodeEntity {
    PLATFORM_CLASS(TVantrelConstantNode, TVantrelNodeEntity)
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;

    const Platform::TValue& Value() const { return FValue; }
    void SetValue(Platform::TValue AValue) { FValue = std::move(AValue); }

    // Each language's constant class makes its own; this one only raises.
    static Platform::TObjectPtr<TVantrelConstantNode>
    Build(TVantrelNodeBuilder* ABuilder, const std::string& AName, const Platform::TValue& AValue);

private:
    Platform::TValue FValue;
};

// One statement: its children written one after the other, then ";".
class TVantrelStatementNode : public TVantrelCompositeNode {
    PLATFORM_CLASS(TVantrelStatementNode, TVantrelCompositeNode)
public:
    using TVantrelCompositeNode::TVantrelCompositeNode;
    std::string ToString() const override;
};

// A loop; its children are the body, the three header parts are owned operation nodes.
class TVantrelForLoopNode : public TVantrelStatementNode {
    PLATFORM_CLASS(TVantrelForLoopNode, TVantrelStatementNode)
public:
    using TVantrelStatementNode::TVantrelStatementNode;

    TVantrelOperationNode* LoopVariable() const { return FLoopVariable.get(); }
    TVantrelOperationNode* Condition() const { return FCondition.get(); }
    TVantrelOperationNode* LoopOp() const { return FLoopOp.get(); }
    void SetLoopVariable(Platform::TObjectPtr<TVantrelOperationNode> ANode) {
        FLoopVariable = std::move(ANode);
    }
    void SetCondition(Platform::TObjectPtr<TVantrelOperationNode> ANode) { FCondition = std::move(ANode); }
    void SetLoopOp(Platform::TObjectPtr<TVantrelOperationNode> ANode) { FLoopOp = std::move(ANode); }

private:
    Platform::TObjectPtr<TVantrelOperationNode> FLoopVariable;
    Platform::TObjectPtr<TVantrelOperationNode> FCondition;
    Platform::TObjectPtr<TVantrelOperationNode> FLoopOp;
};

// Names another node (not owned) by its Id.
class TVantrelReferenceNode : public TVantrelNodeEntity {
    PLATFORM_CLASS(TVantrelReferenceNode, TVantrelNodeEntity)
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;

    TVantrelNodeEntity* Owner() const { return FOwner; }
    // A null node raises "failed to create reference to different node - owner node not assigned".
    void SetOwner(TVantrelNodeEntity* ANode);

    static Platform::TObjectPtr<TVantrelReferenceNode> Build(TVantrelNodeBuilder* ABuilder,
                                                             TVantrelNodeEntity* AOwner);

    std::string ToString() const override;

private:
    TVantrelNodeEntity* FOwner = nullptr;
};

// A user's snippet: the text is written as it stands, a line break after every line.
class TVantrelSnippetFuncNode : public TVantrelNodeEntity {
    PLATFORM_CLASS(TVantrelSnippetFuncNode, TVantrelNodeEntity)
public:
    TVantrelSnippetFuncNode(TVantrelNodeBuilder* ABuilder, std::string_view ADefaultText);
    Platform::TStringList& SourceCode() { return FSourceCode; }
    const Platform::TStringList& SourceCode() const { return FSourceCode; }
    std::string ToString() const override { return FSourceCode.Text(); }

private:
    Platform::TStringList FSourceCode;
};

// "void VertexShader(inout TLocals DATA)" with an empty body until the user gives one.
class TVantrelVertexShaderFuncNode : public TVantrelSnippetFuncNode {
    PLATFORM_CLASS(TVantrelVertexShaderFuncNode, TVantrelSnippetFuncNode)
public:
    explicit TVantrelVertexShaderFuncNode(TVantrelNodeBuilder* ABuilder);
    static constexpr std::string_view DefaultText = "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n";
};

// "void SurfaceShader(inout TLocals DATA)" with an empty body until the user gives one.
class TVantrelSurfaceShaderFuncNode : public TVantrelSnippetFuncNode {
    PLATFORM_CLASS(TVantrelSurfaceShaderFuncNode, TVantrelSnippetFuncNode)
public:
    explicit TVantrelSurfaceShaderFuncNode(TVantrelNodeBuilder* ABuilder);
    static constexpr std::string_view DefaultText = "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n";
};

// The calls of the two snippets from the main function.
class TVantrelGLSLVertexShaderExec : public TVantrelNodeEntity {
    PLATFORM_CLASS(TVantrelGLSLVertexShaderExec, TVantrelNodeEntity)
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;
    std::string ToString() const override { return "  VertexShader(LOCALS);\r\n"; }
};

class TVantrelGLSLSurfaceShaderExec : public TVantrelNodeEntity {
    PLATFORM_CLASS(TVantrelGLSLSurfaceShaderExec, TVantrelNodeEntity)
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;
    std::string ToString() const override { return "  SurfaceShader(LOCALS);\r\n"; }
};

// Owns one program's node tree and its defines. Subclasses set the defines and build the tree in
// their two hooks: the defines from AfterConstruction (so make builders through Platform::Create),
// the tree when it is first asked for (its root, a section, the text). A builder whose text is
// never written makes no tree: the nodes read the defines only as the text is written, so a tree
// made after the defines changed writes what one made at once would.
class TVantrelNodeBuilder : public Platform::TObject {
    PLATFORM_CLASS(TVantrelNodeBuilder, Platform::TObject)
public:
    explicit TVantrelNodeBuilder(Platform::TCustomMaterial* AMaterial);
    // The tree goes first (its nodes may still ask for defines), then the defines.
    ~TVantrelNodeBuilder() override;

    void AfterConstruction() override;

    Platform::TCustomMaterial* Material() const { return FMaterial; }
    // Every define in the order it came: the shared base's (SetBaseDefines) first, each with
    // the value this builder gave it, then this builder's own.
    const TVantrelDefines& Defines() const;
    // Defines many builders start from (the GL facts), shared read-only by all of them.
    using TVantrelSharedDefines = std::shared_ptr<const TVantrelDefines>;
    TVantrelCompositeNode* SourceCode() const {
        MakeNodes();
        return FSourceCode.get();
    }
    TVantrelGlobalsNode* Globals() const {
        MakeNodes();
        return FGlobals;
    }
    TVantrelEntryPointNode* EntryPoint() const {
        MakeNodes();
        return FEntryPoint;
    }
    TVantrelSurfaceShaderNode* SurfaceShader() const {
        MakeNodes();
        return FSurfaceShader;
    }
    // Whether the tree has been made (see the class comment).
    bool NodesMade() const { return FNodesMade; }
    // Frees the tree (the defines stay); the next request makes it afresh. Pointers into the old
    // tree are left dangling: only an owner that handed none out may drop it.
    void DropNodes();
    // The trees made in this process so far, by every builder (work counted by tests).
    static std::uint64_t TreesMade() { return FTreesMade; }

    // Replaces the entry point's surface-shader node by ANode, appended as its last child. A null
    // node, or no entry point, changes nothing.
    virtual void SetSurfaceShader(Platform::TObjectPtr<TVantrelSurfaceShaderNode> ANode);

    // The Boolean true.
    virtual void AddDefine(const std::string& AName);
    // Adds the name or replaces its value.
    virtual void AddDefine(const std::string& AName, const Platform::TValue& AValue);
    // An absent name is no error.
    virtual void RemoveDefine(const std::string& AName);
    // Whatever the value.
    virtual bool Defined(const std::string& AName) const;
    // AValue compared with the define's value (AValue on the left); false when the name is not
    // defined. Both must be of one kind: 32-bit or 64-bit integers, Booleans or floats.
    virtual bool Defined(const std::string& AName, const Platform::TValue& AValue, TVantrelDefOp AOp) const;

    // The program text (the root itself is always written).
    std::string ToString() const override;

    // A node of the tree is about to be destroyed; pointers to it are dropped.
    void NodeRemoved(TVantrelNodeEntity* ANode);

protected:
    virtual void DoSetupDefaultDefines() = 0;
    virtual void DoSetupDefaultNodes() = 0;
    // The builder starts from these defines as if it had added them first, one by one: adding,
    // replacing and removing any of them changes this builder alone.
    void SetBaseDefines(TVantrelSharedDefines ABase);

    TVantrelGlobalsNode* FGlobals = nullptr;
    TVantrelEntryPointNode* FEntryPoint = nullptr;
    TVantrelSurfaceShaderNode* FSurfaceShader = nullptr;

private:
    bool RemovedFromBase(const std::string& AName) const;
    // Runs DoSetupDefaultNodes once, on the first request for the tree.
    void MakeNodes() const {
        if (!FNodesMade)
            const_cast<TVantrelNodeBuilder*>(this)->MakeNodesNow();
    }
    void MakeNodesNow();

    Platform::TCustomMaterial* FMaterial;
    bool FNodesMade = false;
    static inline std::uint64_t FTreesMade = 0;
    // This builder's own defines: names the base has not, values replacing a base value, and
    // base names added again after their removal.
    TVantrelDefines FDefines;
    TVantrelSharedDefines FBaseDefines;
    // Base names this builder removed (few: a builder seldom removes a GL fact).
    std::vector<std::string> FRemovedBase;
    mutable TVantrelDefines FMergedDefines;
    Platform::TObjectPtr<TVantrelCompositeNode> FSourceCode;
};

} // namespace Vantrel
