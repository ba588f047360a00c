// The GLSL 4.30 writer of the node model: the builders (which turn the driver's facts into
// defines), the declaration and literal writer, and every declaration node of the default
// programs. Every text uses CR LF line ends and two-space indentation.
#pragma once

#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/materials/Vantrel.Material.Default.GLSL.Helpers.h"
#include "lib/materials/Vantrel.Material.Default.Nodes.h"

#include <functional>
#include <memory>

namespace Vantrel {

// What the running OpenGL implementation says of itself.
struct TVantrelGLFacts {
    std::string Vendor;
    std::string Renderer;
    std::string Version;
    std::string Extensions; // names separated by spaces
};

using TVantrelGLFactsProvider = std::function<TVantrelGLFacts()>;

// The facts with their defines, shared by the builders that read the same facts.
struct TVantrelFactsDefines;

class TVantrelGLSLNodeBuilder : public TVantrelNodeBuilder {
    PLATFORM_CLASS(TVantrelGLSLNodeBuilder, TVantrelNodeBuilder)
public:
    using TVantrelNodeBuilder::TVantrelNodeBuilder;

    const std::string& Vendor() const { return FVendor; }
    const std::string& Renderer() const { return FRenderer; }
    const std::string& Version() const { return FVersion; }
    // The extension string split at each space (nothing else separates).
    const Platform::TStringList& Extensions() const;

    // Where builders read the GL facts. The default asks the rendering context's class (empty
    // facts while no engine context class is the default); tests put their own. Returns the
    // provider it replaced; an empty one restores the default.
    static TVantrelGLFactsProvider SetGLFactsProvider(TVantrelGLFactsProvider AProvider);
    static TVantrelGLFacts ReadGLFacts();

    // The program's text. Without "VARYING_STRUCTS" the varyings are plain names: the feature
    // nodes' "vars." goes.
    std::string ToString() const override;

protected:
    // "MSWINDOWS", then the upper-cased vendor, renderer, first word of the version and every
    // extension (the extension string split at each space, nothing else separates).
    void DoSetupDefaultDefines() override;

private:
    std::string FVendor;
    std::string FRenderer;
    std::string FVersion;
    // The names as read, shared with every builder of the same facts; listed on request.
    std::shared_ptr<const TVantrelFactsDefines> FExtensionNames;
    mutable Platform::TStringList FExtensions;
    mutable bool FExtensionsListed = false;
};

class TVantrelGLSLVertexShader : public TVantrelGLSLNodeBuilder {
    PLATFORM_CLASS(TVantrelGLSLVertexShader, TVantrelGLSLNodeBuilder)
public:
    using TVantrelGLSLNodeBuilder::TVantrelGLSLNodeBuilder;

protected:
    void DoSetupDefaultDefines() override;
    void DoSetupDefaultNodes() override;
};

class TVantrelGLSLFragmentShader : public TVantrelGLSLNodeBuilder {
    PLATFORM_CLASS(TVantrelGLSLFragmentShader, TVantrelGLSLNodeBuilder)
public:
    using TVantrelGLSLNodeBuilder::TVantrelGLSLNodeBuilder;

protected:
    void DoSetupDefaultDefines() override;
    void DoSetupDefaultNodes() override;
};

// The declaration and literal writer.
struct TVantrelGLSLShaderNodeHelper {
    // One declaration without its ";": type (with AIncludeType), name, "[count]" or "{}" for a
    // struct, and " = " + the literal of AOverride or else of the variable's own value (with
    // AIncludeValue).
    static std::string VariableToString(const TVantrelShaderNodeVariable& AVariable,
                                        const Platform::TValue& AOverride, bool AIncludeType,
                                        bool AIncludeValue);
    // The GLSL literal of a value: integers, Booleans, finite floats and the platform's point,
    // vector, colour and matrix records. Anything else raises "failed to serialize constant
    // value: ...".
    static std::string ConstantValueToString(const Platform::TValue& AValue);
    // The GLSL name of a variable type; stCustom gives ATypeName.
    static std::string TypeToString(TVantrelShaderNodeVariableType AType, const std::string& ATypeName);
};

class TVantrelGLSLVariable : public TVantrelVariableNode {
    PLATFORM_CLASS(TVantrelGLSLVariable, TVantrelVariableNode)
public:
    explicit TVantrelGLSLVariable(TVantrelNodeBuilder* ABuilder);
    // Named AName (Id and declared name), of type AType, no value.
    static Platform::TObjectPtr<TVantrelGLSLVariable>
    Build(TVantrelNodeBuilder* ABuilder, const std::string& AName, TVantrelShaderNodeVariableType AType);
    std::string ToString() const override;
};

class TVantrelGLSLConstantValue : public TVantrelConstantNode {
    PLATFORM_CLASS(TVantrelGLSLConstantValue, TVantrelConstantNode)
public:
    using TVantrelConstantNode::TVantrelConstantNode;
    static Platform::TObjectPtr<TVantrelGLSLConstantValue>
    Build(TVantrelNodeBuilder* ABuilder, const std::string& AName, const Platform::TValue& AValue);
    std::string ToString() const override;
};

// The version line.
class TVantrelGLSLPragma : public TVantrelNodeEntity {
    PLATFORM_CLASS(TVantrelGLSLPragma, TVantrelNodeEntity)
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;
    // The compatibility profile for the legacy forms (DEPRECATED, or no "INOUTVARS").
    std::string ToString() const override;
};

enum class TVantrelGLSLLayoutKind : std::uint8_t { LayoutInput = 0, LayoutOutput = 1 };

class TVantrelGLSLLayoutLocation : public TVantrelNodeEntity {
    PLATFORM_CLASS(TVantrelGLSLLayoutLocation, TVantrelNodeEntity)
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;

    TVantrelGLSLLayoutKind Kind = TVantrelGLSLLayoutKind::LayoutInput;
    bool IsLayout = true;
    std::int32_t Index = 0;

    TVantrelGLSLVariable* Variable() const { return FVariable.get(); }
    void SetVariable(Platform::TObjectPtr<TVantrelGLSLVariable> AVariable) {
        FVariable = std::move(AVariable);
    }

    std::string ToString() const override;

private:
    Platform::TObjectPtr<TVantrelGLSLVariable> FVariable;
};

// A struct named by the node's Id with its variable children as members.
class TVantrelGLSLStructType : public TVantrelStructTypeNode {
    PLATFORM_CLASS(TVantrelGLSLStructType, TVantrelStructTypeNode)
public:
    using TVantrelStructTypeNode::TVantrelStructTypeNode;
    std::string ToString() const override;
};

class TVantrelGLSLLightType : public TVantrelGLSLStructType {
    PLATFORM_CLASS(TVantrelGLSLLightType, TVantrelGLSLStructType)
public:
    explicit TVantrelGLSLLightType(TVantrelNodeBuilder* ABuilder);
};

class TVantrelGLSLTextureType : public TVantrelGLSLStructType {
    PLATFORM_CLASS(TVantrelGLSLTextureType, TVantrelGLSLStructType)
public:
    explicit TVantrelGLSLTextureType(TVantrelNodeBuilder* ABuilder);
};

class TVantrelGLSLMaterialType : public TVantrelGLSLStructType {
    PLATFORM_CLASS(TVantrelGLSLMaterialType, TVantrelGLSLStructType)
public:
    explicit TVantrelGLSLMaterialType(TVantrelNodeBuilder* ABuilder);
};

class TVantrelGLSLPassDataType : public TVantrelGLSLStructType {
    PLATFORM_CLASS(TVantrelGLSLPassDataType, TVantrelGLSLStructType)
public:
    explicit TVantrelGLSLPassDataType(TVantrelNodeBuilder* ABuilder);
};

// The per-invocation record TLocals of a main function.
class TVantrelGLSLLocalsStructNode : public TVantrelGLSLStructType {
    PLATFORM_CLASS(TVantrelGLSLLocalsStructNode, TVantrelGLSLStructType)
public:
    explicit TVantrelGLSLLocalsStructNode(TVantrelNodeBuilder* ABuilder);
};

class TVantrelGLSLVertexShaderLocalsStructNode : public TVantrelGLSLLocalsStructNode {
    PLATFORM_CLASS(TVantrelGLSLVertexShaderLocalsStructNode, TVantrelGLSLLocalsStructNode)
public:
    explicit TVantrelGLSLVertexShaderLocalsStructNode(TVantrelNodeBuilder* ABuilder);
};

class TVantrelGLSLFragmentShaderLocalsStructNode : public TVantrelGLSLLocalsStructNode {
    PLATFORM_CLASS(TVantrelGLSLFragmentShaderLocalsStructNode, TVantrelGLSLLocalsStructNode)
public:
    explicit TVantrelGLSLFragmentShaderLocalsStructNode(TVantrelNodeBuilder* ABuilder);
};

enum class TVantrelGLSLInOutMode : std::uint8_t { VaryingIn = 0, VaryingOut = 1 };

// The varyings, as members of TVaryingStruct and its instance "vars".
class TVantrelGLSLInOutNode : public TVantrelGLSLStructType {
    PLATFORM_CLASS(TVantrelGLSLInOutNode, TVantrelGLSLStructType)
public:
    explicit TVantrelGLSLInOutNode(TVantrelNodeBuilder* ABuilder,
                                   TVantrelGLSLInOutMode AMode = TVantrelGLSLInOutMode::VaryingIn);
    TVantrelGLSLInOutMode Mode;
    std::string ToString() const override;
};

// A std140 uniform block named by the node's Id.
class TVantrelGLSLUBO : public TVantrelDeclarationNode {
    PLATFORM_CLASS(TVantrelGLSLUBO, TVantrelDeclarationNode)
public:
    using TVantrelDeclarationNode::TVantrelDeclarationNode;
    std::int32_t Binding() const { return FBinding; }
    std::string ToString() const override;

private:
    std::int32_t FBinding = 0;
};

// The block "ShaderData" every default program reads.
class TVantrelGLSLUBOShaderData : public TVantrelGLSLUBO {
    PLATFORM_CLASS(TVantrelGLSLUBOShaderData, TVantrelGLSLUBO)
public:
    explicit TVantrelGLSLUBOShaderData(TVantrelNodeBuilder* ABuilder);
};

// With a Struct: the initialisers of the struct's members that carry a value; without: its own
// members as local declarations.
class TVantrelGLSLLocalsNode : public TVantrelDeclarationNode {
    PLATFORM_CLASS(TVantrelGLSLLocalsNode, TVantrelDeclarationNode)
public:
    explicit TVantrelGLSLLocalsNode(TVantrelNodeBuilder* ABuilder,
                                    TVantrelGLSLLocalsStructNode* AStruct = nullptr)
        : TVantrelDeclarationNode(ABuilder), Struct(AStruct) {}
    TVantrelGLSLLocalsStructNode* Struct; // not owned: it lives in the types section
    std::string ToString() const override;
};

class TVantrelGLSLVertexShaderLocalsNode : public TVantrelGLSLLocalsNode {
    PLATFORM_CLASS(TVantrelGLSLVertexShaderLocalsNode, TVantrelGLSLLocalsNode)
public:
    using TVantrelGLSLLocalsNode::TVantrelGLSLLocalsNode;
};

class TVantrelGLSLLightingLocalsNode : public TVantrelGLSLLocalsNode {
    PLATFORM_CLASS(TVantrelGLSLLightingLocalsNode, TVantrelGLSLLocalsNode)
public:
    using TVantrelGLSLLocalsNode::TVantrelGLSLLocalsNode;
};

// The vertex attributes ("in" declarations; locations are bound by name at link time).
class TVantrelGLSLAttributesNode : public TVantrelDeclarationNode {
    PLATFORM_CLASS(TVantrelGLSLAttributesNode, TVantrelDeclarationNode)
public:
    explicit TVantrelGLSLAttributesNode(TVantrelNodeBuilder* ABuilder);
    std::string ToString() const override;
};

class TVantrelGLSLMainNode : public TVantrelEntryPointNode {
    PLATFORM_CLASS(TVantrelGLSLMainNode, TVantrelEntryPointNode)
public:
    using TVantrelEntryPointNode::TVantrelEntryPointNode;
    std::string ToString() const override;
};

// A step of both main functions that only writes blank lines.
class TVantrelGLSLMatricesOutNode : public TVantrelNodeEntity {
    PLATFORM_CLASS(TVantrelGLSLMatricesOutNode, TVantrelNodeEntity)
public:
    using TVantrelNodeEntity::TVantrelNodeEntity;
    std::string ToString() const override;
};

// One sampler (or image) uniform, named "_" + Id.
class TVantrelGLSLTextureUniformNode : public TVantrelNodeEntity {
    PLATFORM_CLASS(TVantrelGLSLTextureUniformNode, TVantrelNodeEntity)
public:
    explicit TVantrelGLSLTextureUniformNode(TVantrelNodeBuilder* ABuilder);
    TVantrelTextureKind TextureKind = TVantrelTextureKind::Texture2D;
    bool IsUnsigned = false;
    std::string ToString() const override;
};

class TVantrelGLSLForLoopNode : public TVantrelForLoopNode {
    PLATFORM_CLASS(TVantrelGLSLForLoopNode, TVantrelForLoopNode)
public:
    using TVantrelForLoopNode::TVantrelForLoopNode;
    std::string ToString() const override;
};

// for(int i = 0; i < _LightsCount; i++): needs the "ShaderData" block in the builder's globals.
class TVantrelGLSLLightsLoopNode : public TVantrelGLSLForLoopNode {
    PLATFORM_CLASS(TVantrelGLSLLightsLoopNode, TVantrelGLSLForLoopNode)
public:
    explicit TVantrelGLSLLightsLoopNode(TVantrelNodeBuilder* ABuilder);
    // Written under LIGHTING unless DEFERRED.
    std::string ToString() const override;
};

} // namespace Vantrel
