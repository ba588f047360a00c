/*
 * Builds the GLSL text of the default vertex and fragment programs from a tree of nodes. A builder
 * first fills its defines from the GL driver's strings and its own stage, then DoSetupDefaultNodes
 * hangs the globals, functions and main steps in the tree. The nodes test the builder's defines
 * when ToString asks for their text, so one tree can give different programs. Values and types
 * pass through TVantrelGLSLShaderNodeHelper, which turns them into GLSL literals and names or
 * throws EVantrelShaderNodeError. The order in which nodes are added matters, because GLSL wants
 * declarations before use and the main steps hand values on through LOCALS.
 */
#include "lib/materials/Vantrel.Material.Default.GLSL.h"

#include "lib/context/Vantrel.Context.h"
#include "lib/materials/Vantrel.Material.Default.GLSL.Helpers.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {

using Platform::TValue;

PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLNodeBuilder, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLVertexShader, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLFragmentShader, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLVariable, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLConstantValue, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLPragma, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLLayoutLocation, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLStructType, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLLightType, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLTextureType, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLMaterialType, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLPassDataType, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLLocalsStructNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLVertexShaderLocalsStructNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLFragmentShaderLocalsStructNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLInOutNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLUBO, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLUBOShaderData, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLLocalsNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLVertexShaderLocalsNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLLightingLocalsNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLAttributesNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLMainNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLMatricesOutNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLTextureUniformNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLForLoopNode, "Vantrel.Material.Default.GLSL") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGLSLLightsLoopNode, "Vantrel.Material.Default.GLSL") {}

namespace {

// Asks the context class for its four driver strings. Just EContext3DException counts as "no
// context yet" and gives four empty strings; other exceptions pass on to the builder's setup.
// Because the strings are read again at each setup, a builder made after the context exists gets
// the real ones.
TVantrelGLFacts ContextGLFacts() {
    try {
        return {TVantrelContext::GetVendorName(), TVantrelContext::GetRendererName(),
                TVantrelContext::GetVersion(), TVantrelContext::GetExtensionString()};
    } catch (const Platform::EContext3DException&) {
        // No engine context class is the default yet: the builder gets no driver defines.
        return {};
    }
}

// The provider lives in a function-local static, so it is constructed at the first call and can be
// set from another unit's static initialisation. It starts empty, which ReadGLFacts takes as "ask
// the context".
TVantrelGLFactsProvider& GLFactsProvider() {
    static TVantrelGLFactsProvider provider;
    return provider;
}

} // namespace

// Returns the provider it replaces, so a caller can put the old one back afterwards. Setting an
// empty provider brings back the strings of the context.
TVantrelGLFactsProvider TVantrelGLSLNodeBuilder::SetGLFactsProvider(TVantrelGLFactsProvider AProvider) {
    return std::exchange(GLFactsProvider(), std::move(AProvider));
}

TVantrelGLFacts TVantrelGLSLNodeBuilder::ReadGLFacts() {
    const TVantrelGLFactsProvider& provider = GLFactsProvider();
    return provider ? provider() : ContextGLFacts();
}

// The defines of one set of GL facts, made once for every builder that reads the same facts (a
// driver lists hundreds of extensions, and every material makes two builders).
struct TVantrelFactsDefines {
    // The key of the cache in DefinesOfFacts: an entry is used again just when all four strings
    // are equal.
    TVantrelGLFacts Facts;
    // The extension names in the driver's order and spelling, while Defines holds them in upper
    // case. Extensions() copies its list from here.
    std::vector<std::string> Extensions;
    // One set shared by the builders that were set up from these facts, so changing it in place
    // would change the programs of all of them.
    TVantrelNodeBuilder::TVantrelSharedDefines Defines;
};

namespace {

using TFactsDefines = TVantrelFactsDefines;

// A cache with one entry, the last facts seen. The lock is held while comparing and while
// building, so two threads arriving with the same new facts build the set once. Other facts
// replace the entry, but builders that still hold the old one keep it alive through their shared
// pointer. Switching back and forth between two sets of facts builds anew at each switch.
std::shared_ptr<const TFactsDefines> DefinesOfFacts(const TVantrelGLFacts& AFacts) {
    static std::mutex lock;
    static std::shared_ptr<const TFactsDefines> last;
    std::scoped_lock guard(lock);
    if (last && last->Facts.Vendor == AFacts.Vendor && last->Facts.Renderer == AFacts.Renderer &&
        last->Facts.Version == AFacts.Version && last->Facts.Extensions == AFacts.Extensions)
        return last;
    auto made = std::make_shared<TFactsDefines>();
    made->Facts = AFacts;
    made->Extensions = Platform::SplitString(AFacts.Extensions, " ");
    // AddOrSetValue is used throughout, so a name that turns up twice, such as an extension listed
    // twice, just sets the same value again.
    auto defines = std::make_shared<TVantrelDefines>();
    defines->AddOrSetValue("MSWINDOWS", TValue(true));
    // The whole string becomes one define name, spaces included: "Some Vendor Inc." gives "SOME
    // VENDOR INC.". A node that tests for a driver must use the full upper-case text.
    defines->AddOrSetValue(Platform::UpperCase(AFacts.Vendor), TValue(true));
    defines->AddOrSetValue(Platform::UpperCase(AFacts.Renderer), TValue(true));
    // Of the version just the first word becomes a define: "4.6.0 Build 9" gives "4.6.0". An empty
    // version string yields no words, and the test below keeps front() off an empty vector.
    const std::vector<std::string> versionWords = Platform::SplitString(AFacts.Version, " ");
    if (!versionWords.empty())
        defines->AddOrSetValue(Platform::UpperCase(versionWords.front()), TValue(true));
    for (const std::string& name : made->Extensions)
        defines->AddOrSetValue(Platform::UpperCase(name), TValue(true));
    made->Defines = std::move(defines);
    last = std::move(made);
    return last;
}

} // namespace

// The stage builders call this first and then add their own defines on top of the shared base set.
// FExtensionNames keeps the whole cache entry alive, so the names can still be listed after
// another set of facts has taken its place in the cache.
void TVantrelGLSLNodeBuilder::DoSetupDefaultDefines() {
    const std::shared_ptr<const TFactsDefines> facts = DefinesOfFacts(ReadGLFacts());
    FVendor = facts->Facts.Vendor;
    FRenderer = facts->Facts.Renderer;
    FVersion = facts->Facts.Version;
    FExtensionNames = facts;
    // Marks the string list as stale, so the next Extensions() call fills it from the facts just
    // read.
    FExtensionsListed = false;
    SetBaseDefines(facts->Defines);
}

// Copies the names into the string list on the first call after a setup, since most programs may
// be written without it and a driver lists hundreds. Although const, the method writes members, so
// one builder must not be asked from two threads at once. The returned reference is to the
// builder's own list, whose content changes when the builder is set up again.
const Platform::TStringList& TVantrelGLSLNodeBuilder::Extensions() const {
    if (!FExtensionsListed) {
        FExtensions.Clear();
        if (FExtensionNames)
            for (const std::string& name : FExtensionNames->Extensions)
                FExtensions.Add(name);
        FExtensionsListed = true;
    }
    return FExtensions;
}

// The nodes write varyings as "vars.v_TexCoord0". Without VARYING_STRUCTS, TVantrelGLSLInOutNode
// declares them as separate globals and no "vars" exists, so the prefix is cut out of the finished
// text, leaving "v_TexCoord0". The search is plain text: no other identifier in the program may
// end in "vars" before a dot, or it would be cut as well.
std::string TVantrelGLSLNodeBuilder::ToString() const {
    std::string text = TVantrelNodeBuilder::ToString();
    if (Defined(Defines::VARYING_STRUCTS))
        return text;
    static constexpr std::string_view PREFIX = "vars.";
    // After an erase the search goes on from the same position, because the text that followed has
    // moved there. The loop ends because each pass makes the text shorter.
    for (std::size_t at = text.find(PREFIX); at != std::string::npos; at = text.find(PREFIX, at))
        text.erase(at, PREFIX.size());
    return text;
}

// VERTEXSHADER is what the vertex locals are declared with, so without it their struct would lose
// its members. VARYING_STRUCTS and INOUTVARS must match the fragment builder's, or the two stages
// declare their varyings in different forms and do not link.
void TVantrelGLSLVertexShader::DoSetupDefaultDefines() {
    TVantrelGLSLNodeBuilder::DoSetupDefaultDefines();
    AddDefine(Defines::VERTEXSHADER);
    AddDefine(Defines::VARYING_STRUCTS);
    AddDefine(Defines::INOUTVARS);
}

// Sets the same varying form as the vertex builder, and switches USE_EMISSIVE on from the start.
// VERTEXSHADER stays unset here, which silences nodes that are meant for the vertex stage.
void TVantrelGLSLFragmentShader::DoSetupDefaultDefines() {
    TVantrelGLSLNodeBuilder::DoSetupDefaultDefines();
    AddDefine(Defines::FRAGMENTSHADER);
    AddDefine(Defines::VARYING_STRUCTS);
    AddDefine(Defines::INOUTVARS);
    AddDefine(Defines::USE_EMISSIVE);
}

namespace {

constexpr const char* INVALID_CONSTANT = "invalid constant value type";

std::string FloatLiteral(double AValue) {
    // GLSL has no literal for NaN or the infinities.
    if (!std::isfinite(AValue))
        throw EVantrelShaderNodeError(INVALID_CONSTANT);
    // The format settings must give a point as decimal separator, since the test below looks for
    // one and GLSL accepts no other. So 0.5 stays "0.5", while 1 comes out as "1" and becomes
    // "1.0".
    std::string text = Platform::FloatToStr(AValue, TVantrelNodeEntity::FormatSettings());
    // "1" needs a point to be a float; "1E-5" already is one, and "1E-5.0" would be no literal.
    if (text.find_first_of(".E") == std::string::npos)
        text += ".0";
    return text;
}

// A vector or matrix component: two decimals and no grouping, which GLSL would read as more
// arguments.
std::string Component(float AValue) {
    if (!std::isfinite(AValue))
        throw EVantrelShaderNodeError(INVALID_CONSTANT);
    // A component is rounded to two decimals, so 0.001 is written as "0.00". A scalar constant
    // goes through FloatLiteral instead and is not cut to two decimals.
    return Platform::FloatToStrF(AValue, Platform::ffFixed, 15, 2, TVantrelNodeEntity::FormatSettings());
}

// Writes a record made of N floats as a GLSL constructor call: a TPointF of 0.5 and 2 gives
// "vec2(0.50, 2.00)". The components come in memory order. For a matrix GLSL fills columns first,
// so the first three floats of a TMatrix become the first column of the mat3.
template <class TRecord, size_t N> std::string Constructor(const char* AName, const TValue& AValue) {
    // Refuses a record with padding or other fields at compile time; the memcpy below would
    // otherwise read past its end or leave components out.
    static_assert(sizeof(TRecord) == N * sizeof(float));
    // The value's own type name is passed back to it, so nothing here compares it with TRecord.
    // RecordLiteral has to pair each name with the right record type.
    const TRecord record = AValue.AsRecord<TRecord>(AValue.TypeName());
    float components[N];
    std::memcpy(components, &record, sizeof(record));
    std::string text = std::string(AName) + "(";
    for (size_t i = 0; i < N; ++i) {
        if (i > 0)
            text += ", ";
        text += Component(components[i]);
    }
    return text + ")";
}

// Picks the constructor by the type name the value carries, compared exactly. The Vec2, Vec3 and
// Vec4 helpers further down use these same names, so a name changed in one place must change in
// the other. TVector3D and TAlphaColorF both hold four floats and both become a vec4.
std::string RecordLiteral(const TValue& AValue) {
    const std::string& type = AValue.TypeName();
    if (type == "TPoint") {
        // TPoint holds integers, so it is written as an ivec2 without decimals and does not go
        // through Constructor, which copies floats.
        const auto point = AValue.AsRecord<Platform::TPoint>(type);
        return "ivec2(" + std::to_string(point.X) + ", " + std::to_string(point.Y) + ")";
    }
    if (type == "TPointF")
        return Constructor<Platform::TPointF, 2>("vec2", AValue);
    if (type == "TPoint3D")
        return Constructor<Platform::TPoint3D, 3>("vec3", AValue);
    if (type == "TVector3D")
        return Constructor<Platform::TVector3D, 4>("vec4", AValue);
    if (type == "TAlphaColorF")
        return Constructor<Platform::TAlphaColorF, 4>("vec4", AValue);
    if (type == "TMatrix")
        return Constructor<Platform::TMatrix, 9>("mat3", AValue);
    if (type == "TMatrix3D")
        return Constructor<Platform::TMatrix3D, 16>("mat4", AValue);
    throw EVantrelShaderNodeError(INVALID_CONSTANT);
}

// Turns a value into literal text according to its kind. Boolean is the one enumeration GLSL has a
// literal for, so others throw. VariableToString tests for an empty value before coming here,
// because an empty value means "no initialiser" there.
std::string Literal(const TValue& AValue) {
    switch (AValue.Kind()) {
    case Platform::tkInteger:
    case Platform::tkInt64:
        return std::to_string(AValue.AsInt64());
    case Platform::tkEnumeration:
        if (!AValue.IsBoolean())
            throw EVantrelShaderNodeError(INVALID_CONSTANT);
        return AValue.AsOrdinal() != 0 ? "true" : "false";
    case Platform::tkFloat:
        return FloatLiteral(AValue.AsDouble());
    case Platform::tkRecord:
        return RecordLiteral(AValue);
    default:
        // The message names the type and the number of its kind, since this is where a value of an
        // unforeseen type ends up.
        throw EVantrelShaderNodeError(std::string(INVALID_CONSTANT) + " \"" + AValue.TypeName() + "\" [" +
                                      std::to_string(int(AValue.Kind())) + "]");
    }
}

// Indexed by TVantrelShaderNodeVariableType, so the entries must keep the order of that
// enumeration. The assertion below notices an added or removed entry, but not two that are
// swapped.
constexpr const char* TYPE_NAMES[] = {
    "",      "int",   "float",     "bool",        "bvec2",     "bvec3",  "bvec4", "ivec2",
    "ivec3", "ivec4", "uvec2",     "uvec3",       "uvec4",     "vec2",   "vec3",  "vec4",
    "mat3",  "mat4",  "sampler2D", "samplerCube", "sampler3D", "struct",
};
static_assert(std::size(TYPE_NAMES) == stStruct + 1);

} // namespace

// Rethrows a failure under a common prefix with the original message at its end, so a caller has
// one exception type to handle for a constant that GLSL cannot express.
std::string TVantrelGLSLShaderNodeHelper::ConstantValueToString(const TValue& AValue) {
    try {
        return Literal(AValue);
    } catch (const Platform::Exception& e) {
        throw EVantrelShaderNodeError("failed to serialize constant value: " + e.Message());
    }
}

std::string TVantrelGLSLShaderNodeHelper::TypeToString(TVantrelShaderNodeVariableType AType,
                                                       const std::string& ATypeName) {
    // Guards the table lookup below, which would read past the end of TYPE_NAMES for a greater
    // value.
    if (AType > stStruct)
        throw EVantrelShaderNodeError("failed to serialize variable type - invalid variable type");
    // A custom type has no entry of its own in the table; its name comes from the declaration,
    // such as "Material" for _Material.
    return AType == stCustom ? ATypeName : std::string(TYPE_NAMES[AType]);
}

// Writes a declaration or, without the type, the left side of an assignment. A float named Alpha
// with the value 1 gives "float Alpha = 1.0", and _Texture with 16 elements gives "Texture
// _Texture[16]". The caller adds the semicolon.
std::string TVantrelGLSLShaderNodeHelper::VariableToString(const TVantrelShaderNodeVariable& AVariable,
                                                           const TValue& AOverride, bool AIncludeType,
                                                           bool AIncludeValue) {
    std::string text;
    if (AIncludeType)
        text = TypeToString(AVariable.Type, AVariable.TypeName) + " ";
    text += AVariable.Name;
    // The array test comes first, so an array of structs gets its count and not the braces.
    if (AVariable.IsArray)
        text += "[" + std::to_string(AVariable.ArrayCount) + "]";
    else if (AVariable.Type == stStruct)
        text += "{}";
    if (AIncludeValue) {
        // The override wins over the variable's own value. When both are empty there is no
        // initialiser at all, so the variable stays undefined in GLSL until something assigns it.
        if (!AOverride.IsEmpty())
            text += " = " + ConstantValueToString(AOverride);
        else if (!AVariable.Value.IsEmpty())
            text += " = " + ConstantValueToString(AVariable.Value);
    }
    return text;
}

TVantrelGLSLVariable::TVantrelGLSLVariable(TVantrelNodeBuilder* ABuilder) : TVantrelVariableNode(ABuilder) {
    // A node made by the constructor alone is an int; Build sets the type it is given.
    Definition().Type = stInt;
}

// Sets the node's id and the name written in the program to the same text, and hands the new node
// over to the caller.
Platform::TObjectPtr<TVantrelGLSLVariable> TVantrelGLSLVariable::Build(TVantrelNodeBuilder* ABuilder,
                                                                       const std::string& AName,
                                                                       TVantrelShaderNodeVariableType AType) {
    auto node = Platform::CreateOwned<TVantrelGLSLVariable>(ABuilder);
    node->SetId(AName);
    node->Definition().Name = AName;
    node->Definition().Type = AType;
    return node;
}

// A value set for a define takes the place of the plain one here, through GetConditionalValue.
std::string TVantrelGLSLVariable::ToString() const {
    return TVantrelGLSLShaderNodeHelper::VariableToString(Definition(), GetConditionalValue(), true, true);
}

Platform::TObjectPtr<TVantrelGLSLConstantValue>
TVantrelGLSLConstantValue::Build(TVantrelNodeBuilder* ABuilder, const std::string& AName,
                                 const TValue& AValue) {
    auto node = Platform::CreateOwned<TVantrelGLSLConstantValue>(ABuilder);
    node->SetId(AName);
    node->SetValue(AValue);
    return node;
}

std::string TVantrelGLSLConstantValue::ToString() const {
    return TVantrelGLSLShaderNodeHelper::ConstantValueToString(Value());
}

// Gives, for example, "layout (location = 0) out vec4 o_Albedo;" and two line breaks. Without
// IsLayout the location part is dropped and Index has no effect. A variable must be set before the
// text is asked for, otherwise this throws, as it does for a kind that is neither input nor
// output.
std::string TVantrelGLSLLayoutLocation::ToString() const {
    if (!FVariable)
        throw EVantrelShaderNodeError("layout location, missing variable declaration");
    const char* direction;
    switch (Kind) {
    case TVantrelGLSLLayoutKind::LayoutInput:
        direction = "in";
        break;
    case TVantrelGLSLLayoutKind::LayoutOutput:
        direction = "out";
        break;
    default:
        throw EVantrelShaderNodeError("invalid kind of layout location");
    }
    const std::string declaration = std::string(direction) + " " + FVariable->ToString() + ";\r\n\r\n";
    return IsLayout ? "layout (location = " + std::to_string(Index) + ") " + declaration : declaration;
}

namespace {

using Helper = TVantrelGLSLShaderNodeHelper;

// "  " + each emitted member's declaration + ";".
std::string MemberLines(const TVantrelDeclarationNode& ANode, const char* APrefix, bool AWithValues) {
    // The common writer for structs, blocks, varyings and attributes. Members whose conditions are
    // not met leave no text, so a step that names such a member must depend on the same defines,
    // or the program will not compile.
    std::string text;
    for (int i = 0; i < ANode.Count(); ++i) {
        const TVantrelVariableNode* member = ANode.Member(i);
        if (!member->IsEmitted())
            continue;
        text += APrefix;
        text += AWithValues ? Helper::VariableToString(member->Definition(), member->GetConditionalValue(),
                                                       true, true)
                            : Helper::VariableToString(member->Definition(), TValue(), true, false);
        text += ";\r\n";
    }
    return text;
}

} // namespace

// Values are left out because GLSL allows no initialisers inside a struct. The starting values of
// the locals are therefore assigned in main, by TVantrelGLSLLocalsNode.
std::string TVantrelGLSLStructType::ToString() const {
    return "struct " + Id() + "{\r\n" + MemberLines(*this, "  ", false) + "};\r\n\r\n";
}

TVantrelGLSLInOutNode::TVantrelGLSLInOutNode(TVantrelNodeBuilder* ABuilder, TVantrelGLSLInOutMode AMode)
    : TVantrelGLSLStructType(ABuilder), Mode(AMode) {}

// The keywords "attribute" and "varying", written when INOUTVARS is off, do not exist in the core
// profile, hence the compatibility profile in that case. A node without a builder gets the core
// line. GLSL wants #version ahead of all other code, so both programs add this node first.
std::string TVantrelGLSLPragma::ToString() const {
    const bool legacy =
        Builder() && (Builder()->Defined(Defines::DEPRECATED) || !Builder()->Defined(Defines::INOUTVARS));
    return legacy ? "#version 430 compatibility\r\n\r\n\r\n" : "#version 430\r\n\r\n\r\n";
}

// Declares the varyings as one struct instance named vars, or one by one when a builder is there
// and VARYING_STRUCTS is off. In the second form TVantrelGLSLNodeBuilder::ToString removes the
// "vars." prefix from the places that use them, so the two must test the same define.
std::string TVantrelGLSLInOutNode::ToString() const {
    if (Builder() && !Builder()->Defined(Defines::VARYING_STRUCTS)) {
        // One declaration per varying: "in"/"out", or "varying" without INOUTVARS.
        const char* qualifier = !Builder()->Defined(Defines::INOUTVARS)    ? "varying "
                                : Mode == TVantrelGLSLInOutMode::VaryingIn ? "in "
                                                                           : "out ";
        return MemberLines(*this, qualifier, true) + "\r\n";
    }
    const char* instance;
    // Both stages use the same struct name and instance name, as the linker matches an output with
    // an input by name and type. The feature defines that add members must therefore be equal in
    // both builders.
    switch (Mode) {
    case TVantrelGLSLInOutMode::VaryingIn:
        instance = "in TVaryingStruct vars;\r\n";
        break;
    case TVantrelGLSLInOutMode::VaryingOut:
        instance = "out TVaryingStruct vars;\r\n";
        break;
    default:
        throw EVantrelShaderNodeError("invalid output/input indicator");
    }
    return "struct TVaryingStruct{\r\n" + MemberLines(*this, "  ", true) + "};\r\n" + instance;
}

// The block has no instance name, so its members are used as plain globals, such as _LightsCount.
// Under std140 the offsets follow from the order and types of the members, so the code that fills
// the buffer must use the same order and padding.
std::string TVantrelGLSLUBO::ToString() const {
    return "layout (binding=" + std::to_string(FBinding) + ", std140) uniform " + Id() + "{\r\n" +
           MemberLines(*this, "  ", true) + "};\r\n\r\n";
}

// Without Struct the node declares its own members as local variables. With it, the node writes
// assignments for the struct's members, such as "  LOCALS.Alpha = 1.0;". The vertex locals carry
// no values, so for them this writes nothing.
std::string TVantrelGLSLLocalsNode::ToString() const {
    if (!Struct)
        return MemberLines(*this, "  ", true);
    std::string text;
    for (int i = 0; i < Struct->Count(); ++i) {
        const TVantrelVariableNode* member = Struct->Member(i);
        if (!member->IsEmitted())
            continue;
        const TValue conditional = member->GetConditionalValue();
        // With neither value there is nothing to assign: the member stays undefined until a later
        // step sets it.
        if (conditional.IsEmpty() && member->Definition().Value.IsEmpty())
            continue;
        text +=
            "  LOCALS." + Helper::VariableToString(member->Definition(), conditional, false, true) + ";\r\n";
    }
    return text;
}

std::string TVantrelGLSLAttributesNode::ToString() const {
    const bool inOut = !Builder() || Builder()->Defined(Defines::INOUTVARS);
    return MemberLines(*this, inOut ? "in " : "attribute ", true) + "\r\n";
}

// LOCALS is declared ahead of the steps because they refer to it by that name. Its type TLocals
// must be among the global types, where the locals struct node of the stage puts it.
std::string TVantrelGLSLMainNode::ToString() const {
    return "void main(){\r\n  TLocals LOCALS;\r\n" + TVantrelEntryPointNode::ToString() + "}\r\n";
}

std::string TVantrelGLSLMatricesOutNode::ToString() const {
    if (!Builder()->Defined(Defines::VERTEXSHADER))
        return {};
    return Builder()->Defined(Defines::SHADOW) ? "\r\n\r\n" : "\r\n";
}

TVantrelGLSLTextureUniformNode::TVantrelGLSLTextureUniformNode(TVantrelNodeBuilder* ABuilder)
    : TVantrelNodeEntity(ABuilder) {
    // The uniform's name is the id with an underscore in front, so this default gives "_Texture0".
    SetId("Texture0");
}

std::string TVantrelGLSLTextureUniformNode::ToString() const {
    // IsUnsigned matters for the two 3D kinds alone. Kinds without a case of their own are
    // declared as sampler2D.
    switch (TextureKind) {
    case TVantrelTextureKind::Texture3D:
        return (IsUnsigned ? "uniform usampler3D _" : "uniform sampler3D _") + Id() + ";\r\n";
    case TVantrelTextureKind::CubeMap:
        return "uniform samplerCube _" + Id() + ";\r\n";
    case TVantrelTextureKind::ImageTexture3D:
        // No line break: the next declaration follows on the same line.
        return (IsUnsigned ? "layout(rgba8) uniform uimage3D _" : "layout(rgba8) uniform image3D _") + Id() +
               ";";
    case TVantrelTextureKind::Array2D:
        return "uniform sampler2DArray _" + Id() + ";\r\n";
    default:
        return "uniform sampler2D _" + Id() + ";\r\n";
    }
}

// A part that is not set leaves its place in the header empty; GLSL reads an empty condition as
// true, so such a loop ends only by a break, return or discard in its body.
std::string TVantrelGLSLForLoopNode::ToString() const {
    const auto part = [](const TVantrelOperationNode* ANode) {
        return ANode ? ANode->ToString() : std::string();
    };
    return "  for(" + part(LoopVariable()) + "; " + part(Condition()) + "; " + part(LoopOp()) + "){\r\n" +
           TVantrelCompositeNode::ToString() + "  }\r\n";
}

TVantrelGLSLLightsLoopNode::TVantrelGLSLLightsLoopNode(TVantrelNodeBuilder* ABuilder)
    : TVantrelGLSLForLoopNode(ABuilder) {
    auto variable = TVantrelGLSLVariable::Build(ABuilder, "i", stInt);
    // The plain pointer is taken before the assignment node becomes the owner of the variable.
    // Condition and increment refer to that same node, so they must not outlive the assignment.
    TVantrelGLSLVariable* loopVariable = variable.get();
    auto assignment = TVantrelOperationNode::Build(ABuilder, snopAssign, TVantrelNodePtr(variable.release()),
                                                   TVantrelGLSLConstantValue::Build(ABuilder, "", TValue(0)));

    // The search runs once, here in the constructor, and not when the text is written. The uniform
    // block must therefore already be in the tree, and a later change of the globals does not
    // reach this loop.
    TVantrelNodeEntity* count = nullptr;
    if (TVantrelGlobalsNode* globals = ABuilder ? ABuilder->Globals() : nullptr)
        count = globals->FindNode<TVantrelVariableNode>("_LightsCount", true);
    auto condition =
        TVantrelOperationNode::Build(ABuilder, snopLT, TVantrelReferenceNode::Build(ABuilder, loopVariable),
                                     TVantrelReferenceNode::Build(ABuilder, count));
    // The increment has one operand, so the second is null.
    auto increment = TVantrelOperationNode::Build(
        ABuilder, snopPostInc, TVantrelReferenceNode::Build(ABuilder, loopVariable), nullptr);

    SetLoopVariable(std::move(assignment));
    SetCondition(std::move(condition));
    SetLoopOp(std::move(increment));
}

// Under DEFERRED the loop is left out and no light is summed. Ambient, Diffuse and Specular then
// keep their deferred starting value of 1 instead of the 0 that the sums start from.
std::string TVantrelGLSLLightsLoopNode::ToString() const {
    if (!Builder()->Defined(Defines::LIGHTING) || Builder()->Defined(Defines::DEFERRED))
        return {};
    return TVantrelGLSLForLoopNode::ToString();
}

namespace {

TValue Float(float AValue) {
    return TValue(AValue);
}
// The type names given to FromRecord in these helpers are the ones RecordLiteral looks for;
// another name would make the constant fail when the text is written.
TValue Vec2(float AX, float AY) {
    return TValue::FromRecord("TPointF", Platform::TPointF{AX, AY});
}
TValue Vec3(float AX, float AY, float AZ) {
    return TValue::FromRecord("TPoint3D", Platform::TPoint3D{AX, AY, AZ});
}
TValue Vec4(float AR, float AG, float AB, float AA) {
    return TValue::FromRecord("TAlphaColorF", Platform::TAlphaColorF{AR, AG, AB, AA});
}

struct TMemberRow {
    const char* Name;
    TVantrelShaderNodeVariableType Type;
    const char* TypeName = "";
    std::int32_t ArrayCount = 0; // an array when positive
};

// A count of 1 still makes an array: _Material is written as "Material _Material[1]", so shader
// code has to index it with [0]. Only a count of 0 declares a plain member.
void Declare(TVantrelDeclarationNode& ANode, std::initializer_list<TMemberRow> ARows) {
    for (const TMemberRow& row : ARows)
        ANode.AddDeclaration(row.Name, row.Type, row.TypeName, row.ArrayCount > 0, row.ArrayCount, TValue());
}

} // namespace

// The members and their order come from SHADER_LIGHT_MEMBERS, so the GLSL struct follows a change
// of that table by itself. A member that is neither Int nor Float becomes a vec4.
TVantrelGLSLLightType::TVantrelGLSLLightType(TVantrelNodeBuilder* ABuilder)
    : TVantrelGLSLStructType(ABuilder) {
    SetId("Light");
    for (const TShaderLightMember& member : SHADER_LIGHT_MEMBERS) {
        const TVantrelShaderNodeVariableType type = member.Type == TShaderLightMemberType::Int     ? stInt
                                                    : member.Type == TShaderLightMemberType::Float ? stFloat
                                                                                                   : stVec4;
        AddDeclaration(member.Name, type, "", false, 0, TValue());
    }
}

TVantrelGLSLTextureType::TVantrelGLSLTextureType(TVantrelNodeBuilder* ABuilder)
    : TVantrelGLSLStructType(ABuilder) {
    SetId("Texture");
    // Under std140 the vec4 and the vec2 take 24 bytes, and a struct's size is rounded up to a
    // multiple of 16, so an array of these has a stride of 32 bytes.
    Declare(*this, {{"_Feature", stVec4}, {"_Tiling", stVec2}});
}

TVantrelGLSLMaterialType::TVantrelGLSLMaterialType(TVantrelNodeBuilder* ABuilder)
    : TVantrelGLSLStructType(ABuilder) {
    SetId("Material");
    // Order and types fix the std140 offsets. _AlphaCutoff lies at 80 and takes 8 bytes, but the
    // next vec4 must start at a multiple of 16, so _Displacement lies at 96. The four scalars fill
    // 128 to 143, _Texture starts at 144, and its 16 elements of 32 bytes bring the struct to 656
    // bytes.
    Declare(*this, {{"_Emissive", stVec4},
                    {"_Ambient", stVec4},
                    {"_Diffuse", stVec4},
                    {"_Specular", stVec4},
                    {"_Clipping", stVec4},
                    {"_AlphaCutoff", stVec2},
                    {"_Displacement", stVec4},
                    {"_Features", stVec4},
                    {"_Shininess", stFloat},
                    {"_Textures", stInt},
                    {"_PoolTexturesOffset", stInt},
                    {"_PoolTextures", stInt},
                    {"_Texture", stCustom, "Texture", 16}});
}

TVantrelGLSLPassDataType::TVantrelGLSLPassDataType(TVantrelNodeBuilder* ABuilder)
    : TVantrelGLSLStructType(ABuilder) {
    SetId("PassData");
    // The 8 matrices must stay equal in number to VANTREL_GLSL_SHADOW_MAPS. Under std140 they take
    // 512 bytes, the two texture matrices another 128, and the eight scalars 32, which makes 672
    // bytes without padding.
    Declare(*this, {{"_ShadowMapMatrix", stMat44, "", 8},
                    {"_ReflectTextureMatrix", stMat44},
                    {"_RefractTextureMatrix", stMat44},
                    {"_ReflectionPower", stFloat},
                    {"_RefractionPower", stFloat},
                    {"_TranslucentDistance", stFloat},
                    {"_NormalIntensity", stFloat},
                    {"_ParallaxLevels", stInt},
                    {"_PBRMetallic", stFloat},
                    {"_PBRRoughness", stFloat},
                    {"_PBRAO", stFloat}});
}

TVantrelGLSLLocalsStructNode::TVantrelGLSLLocalsStructNode(TVantrelNodeBuilder* ABuilder)
    : TVantrelGLSLStructType(ABuilder) {
    // TVantrelGLSLMainNode writes "TLocals LOCALS;", so this id must stay the same as the name
    // there. Both stages use it, each with its own members.
    SetId("TLocals");
}

namespace {

struct TLocalsRow {
    const char* Name;
    TVantrelShaderNodeVariableType Type;
    // Pointers to the strings in Defines, which live as long as the program. An empty list puts no
    // condition on the member.
    std::vector<const std::string*> Defines;
    // Left empty, the member gets no starting value.
    TValue Value = {};
    // Left empty, Value also holds under DEFERRED.
    TValue Deferred = {}; // the value under DEFERRED
};

// Also used for the varyings, which need conditions on their members but no values.
void DeclareLocals(TVantrelDeclarationNode& ANode, std::initializer_list<TLocalsRow> ARows) {
    for (const TLocalsRow& row : ARows) {
        TVantrelVariableNode* member = ANode.AddDeclaration(row.Name, row.Type, "", false, 0, row.Value);
        for (const std::string* define : row.Defines)
            member->AddDefine(*define);
        if (!row.Deferred.IsEmpty())
            member->SetConditionalValue(Defines::DEFERRED, row.Deferred);
    }
}

} // namespace

TVantrelGLSLVertexShaderLocalsStructNode::TVantrelGLSLVertexShaderLocalsStructNode(
    TVantrelNodeBuilder* ABuilder)
    : TVantrelGLSLLocalsStructNode(ABuilder) {
    using namespace Defines;
    // None of these has a starting value, so a step of main must set a member before another reads
    // it. The coordinates 1 to 3, Displace and ClippingPlane carry a feature's define besides the
    // stage's.
    DeclareLocals(*this, {{"Position", stVec4, {&VERTEXSHADER}},
                          {"TransfVertexPos", stVec4, {&VERTEXSHADER}},
                          {"WorldViewProjVertPos", stVec4, {&VERTEXSHADER}},
                          {"TexCoord0", stVec2, {&VERTEXSHADER}},
                          {"TexCoord1", stVec2, {&VERTEXSHADER, &USE_TEXCOORD1}},
                          {"TexCoord2", stVec2, {&VERTEXSHADER, &USE_TEXCOORD2}},
                          {"TexCoord3", stVec2, {&VERTEXSHADER, &USE_TEXCOORD3}},
                          {"Color0", stVec4, {&VERTEXSHADER}},
                          {"Normal", stVec3, {&VERTEXSHADER}},
                          {"Tangent", stVec3, {&VERTEXSHADER}},
                          {"Binormal", stVec3, {&VERTEXSHADER}},
                          {"Displace", stVec4, {&VERTEXSHADER, &DISPLACEMENT}},
                          {"ClippingPlane", stVec4, {&VERTEXSHADER, &CLIPPINGPLANE}}});
}

TVantrelGLSLFragmentShaderLocalsStructNode::TVantrelGLSLFragmentShaderLocalsStructNode(
    TVantrelNodeBuilder* ABuilder)
    : TVantrelGLSLLocalsStructNode(ABuilder) {
    using namespace Defines;
    // What the lights add up starts at 0, and what is a factor or a plain colour, such as
    // Attenuation and BaseColor, starts at 1. Rows without a value, such as Normal and
    // FragViewDir, are undefined until their step has run. The third value is for DEFERRED, where
    // no lights loop is written: Diffuse then starts as vec3(1.00, 1.00, 1.00).
    DeclareLocals(*this, {{"LightDir", stVec4, {&LIGHTING}},
                          {"LightVec", stVec3, {&LIGHTING}},
                          {"LightType", stInt, {&LIGHTING}},
                          {"LightDist", stFloat, {&LIGHTING}},
                          {"Attenuation", stFloat, {&LIGHTING}, Float(1.0f)},
                          {"SceneAttenuation", stFloat, {&LIGHTING}, Float(0.0f)},
                          {"Ambient", stVec3, {&LIGHTING}, Vec3(0, 0, 0), Vec3(1, 1, 1)},
                          {"Diffuse", stVec3, {&LIGHTING}, Vec3(0, 0, 0), Vec3(1, 1, 1)},
                          {"Specular", stVec3, {&LIGHTING}, Vec3(0, 0, 0), Vec3(1, 1, 1)},
                          {"Emissive", stVec3, {}, Vec3(0, 0, 0), Vec3(0, 0, 0)},
                          {"TexCoord0", stVec2, {&USE_TEXTURE}},
                          {"TexCoord1", stVec2, {&USE_TEXCOORD1, &USE_TEXTURE}},
                          {"TexCoord2", stVec2, {&USE_TEXCOORD2, &USE_TEXTURE}},
                          {"TexCoord3", stVec2, {&USE_TEXCOORD3, &USE_TEXTURE}},
                          {"TransfVertPos", stVec3, {}},
                          {"FragDepth", stFloat, {}},
                          {"Normal", stVec3, {}},
                          {"FragViewDir", stVec3, {}},
                          {"SpecularColor", stVec3, {&LIGHTING}, Vec3(0, 0, 0)},
                          {"BaseColor", stVec4, {}, Vec4(1, 1, 1, 1)},
                          {"SumColor", stVec3, {}, Vec3(1, 1, 1)},
                          {"Alpha", stFloat, {}, Float(1.0f)},
                          {"Shading", stVec2, {&LIGHTING}},
                          {"ShadowSum", stFloat, {&LIGHTING, &SHADOW}, Float(0.0f)},
                          {"ShadowWeight", stFloat, {&LIGHTING, &SHADOW}, Float(0.0f)},
                          {"BumpSum", stVec2, {}, Vec2(1, 1)}});
}

TVantrelGLSLUBOShaderData::TVantrelGLSLUBOShaderData(TVantrelNodeBuilder* ABuilder)
    : TVantrelGLSLUBO(ABuilder) {
    SetId("ShaderData");
    // The order is the std140 layout of the buffer. The five matrices take 320 bytes, _ViewDir
    // lies at 352 and _ShadingModel at 364, in the fourth slot of that vec3. _Material follows at
    // 368 and, with its 656 bytes, ends where _Lights begins, at 1024. An inserted or moved member
    // shifts all that come after it. _Lights has room for 32 elements, so _LightsCount must not go
    // beyond that.
    Declare(*this, {{"_ModelMatrix", stMat44},
                    {"_ModelViewProjectionMatrix", stMat44},
                    {"_ModelNormalMatrix", stMat44},
                    {"_ViewMatrix", stMat44},
                    {"_ProjectionMatrix", stMat44},
                    {"_TimeInfo", stVec4},
                    {"_EyePos", stVec4},
                    {"_ViewDir", stVec3},
                    {"_ShadingModel", stInt},
                    {"_Material", stCustom, "Material", 1},
                    {"_Lights", stCustom, "Light", 32},
                    {"_LightsCount", stInt},
                    {"_Options", stInt},
                    {"_ShadingIntensity", stFloat},
                    {"_Brightness", stFloat},
                    {"_FogMode", stInt},
                    {"_FogDensity", stFloat},
                    {"_FogStart", stFloat},
                    {"_FogEnd", stFloat},
                    {"_FogColor", stVec4},
                    {"_FrustumMin", stVec4},
                    {"_FrustumMax", stVec4},
                    {"_SceneMin", stVec4},
                    {"_SceneMax", stVec4},
                    {"_BoundaryMin", stVec4},
                    {"_BoundaryMax", stVec4},
                    {"_ViewSize", stVec4},
                    {"_ClippingPlane", stVec4},
                    {"_PassData", stCustom, "PassData", 1}});
}

TVantrelGLSLAttributesNode::TVantrelGLSLAttributesNode(TVantrelNodeBuilder* ABuilder)
    : TVantrelDeclarationNode(ABuilder) {}

namespace {

// The four struct types both programs declare first.
void AddStructTypes(TVantrelCompositeNode& ATypes) {
    // Texture must come before Material, whose _Texture array is made of it, since GLSL knows a
    // type only after its declaration. Light, Material and PassData are then used by the
    // ShaderData block.
    ATypes.AddNew<TVantrelGLSLLightType>();
    ATypes.AddNew<TVantrelGLSLTextureType>();
    ATypes.AddNew<TVantrelGLSLMaterialType>();
    ATypes.AddNew<TVantrelGLSLPassDataType>();
}

void AddVaryings(TVantrelCompositeNode& AVarying, TVantrelGLSLInOutMode AMode) {
    using namespace Defines;
    auto* varyings = AVarying.AddNew<TVantrelGLSLInOutNode>(AMode);
    // Both stages take their varyings from this one list, which keeps their members alike as long
    // as the two builders have the same feature defines. The rows have no values, because GLSL
    // allows no initialiser on an input or output.
    DeclareLocals(*varyings, {{"v_VertPos", stVec4, {}},
                              {"v_TransfVertPos", stVec3, {}},
                              {"v_WorldViewProjVertPos", stVec4, {}},
                              {"v_TexCoord0", stVec2, {}},
                              {"v_TexCoord1", stVec2, {&USE_TEXCOORD1}},
                              {"v_TexCoord2", stVec2, {&USE_TEXCOORD2}},
                              {"v_TexCoord3", stVec2, {&USE_TEXCOORD3}},
                              {"v_Color0", stVec4, {}},
                              {"v_TBN", stMat33, {}},
                              {"v_TBN_UT", stMat33, {}},
                              {"v_ReflProjTextureCoords", stVec4, {&REFLECTION}},
                              {"v_ClipDistance", stFloat, {&CLIPPINGPLANE}}});
    // Exists just in the form with separate varyings; with VARYING_STRUCTS the struct leaves it
    // out.
    varyings->AddDeclaration("v_ViewDir", stVec3)->AddNotDefine(VARYING_STRUCTS);
}

} // namespace

// The tree follows the order of a GLSL source: version line, types, attributes, uniforms,
// varyings, functions, then main. FGlobals, FEntryPoint and FSurfaceShader keep the places where
// further nodes can be hung in.
void TVantrelGLSLVertexShader::DoSetupDefaultNodes() {
    SourceCode()->AddNew<TVantrelGLSLPragma>();
    FGlobals = SourceCode()->AddNew<TVantrelGlobalsNode>();
    AddStructTypes(*FGlobals->Types());
    // The pointer is kept to give this same struct to the locals node of main below, so the
    // assignments there match the members declared here.
    auto* locals = FGlobals->Types()->AddNew<TVantrelGLSLVertexShaderLocalsStructNode>();

    auto* attributes = FGlobals->Attributes()->AddNew<TVantrelGLSLAttributesNode>();
    // No locations are written for these, so the vertex data has to be matched to them by name. A
    // mat4 attribute such as a_ModelMatrix takes four locations in a row, one for each column.
    Declare(*attributes, {{"a_Position", stVec3},
                          {"a_Normal", stVec3},
                          {"a_Color", stVec4},
                          {"a_Color1", stVec4},
                          {"a_Color2", stVec4},
                          {"a_Color3", stVec4},
                          {"a_TexCoord0", stVec2},
                          {"a_TexCoord1", stVec2},
                          {"a_TexCoord2", stVec2},
                          {"a_TexCoord3", stVec2},
                          {"a_Binormal", stVec3},
                          {"a_Tangent", stVec3},
                          {"a_ModelMatrix", stMat44}});
    FGlobals->Uniforms()->AddNew<TVantrelGLSLUBOShaderData>();
    AddVaryings(*FGlobals->Varying(), TVantrelGLSLInOutMode::VaryingOut);
    FGlobals->Functions()->AddNew<TVantrelGLSLTransformFuncsNode>();
    FGlobals->Functions()->AddNew<TVantrelGLSLGetTextureFuncsNode>();
    FGlobals->Functions()->AddNew<TVantrelVertexShaderFuncNode>();

    FEntryPoint = SourceCode()->AddNew<TVantrelGLSLMainNode>();
    FEntryPoint->AddNew<TVantrelGLSLVertexShaderLocalsNode>(locals);
    FEntryPoint->AddNew<TVantrelGLSLMatricesOutNode>();
    FEntryPoint->AddNew<TVantrelGLSLGetVertexPositionNode>();
    FEntryPoint->AddNew<TVantrelGLSLDisplacementMappingGetNode>();
    FEntryPoint->AddNew<TVantrelGLSLDisplacementMappingApplyNode>();
    FEntryPoint->AddNew<TVantrelGLSLClippingPlaneGetNode>();
    FEntryPoint->AddNew<TVantrelGLSLVertexShaderOutputNode>();
    FEntryPoint->AddNew<TVantrelGLSLAdjustPointSizeNode>();
    // The Exec node stands ahead of the position output, so changes it makes to the locals can
    // still reach the position that is written.
    FSurfaceShader = FEntryPoint->AddNew<TVantrelSurfaceShaderNode>();
    FSurfaceShader->AddNew<TVantrelGLSLVertexShaderExec>();
    FSurfaceShader->AddNew<TVantrelGLSLVertexPositionOutputNode>();
}

void TVantrelGLSLFragmentShader::DoSetupDefaultNodes() {
    SourceCode()->AddNew<TVantrelGLSLPragma>();
    FGlobals = SourceCode()->AddNew<TVantrelGlobalsNode>();
    AddStructTypes(*FGlobals->Types());
    auto* locals = FGlobals->Types()->AddNew<TVantrelGLSLFragmentShaderLocalsStructNode>();
    FGlobals->Uniforms()->AddNew<TVantrelGLSLUBOShaderData>();
    AddVaryings(*FGlobals->Varying(), TVantrelGLSLInOutMode::VaryingIn);

    // A GLSL function must be declared before the first call to it, so functions that others call
    // have to stand above their callers. Keep that in mind when adding or moving one.
    TVantrelCompositeNode& functions = *FGlobals->Functions();
    functions.AddNew<TVantrelGLSLPackingFuncsNode>();
    functions.AddNew<TVantrelGLSLGetDirLightDirectionFuncNode>();
    functions.AddNew<TVantrelGLSLGetPointLightDirectionFuncNode>();
    functions.AddNew<TVantrelGLSLGetSpotLightDirectionFuncNode>();
    functions.AddNew<TVantrelGLSLGetLightDirectionFuncNode>();
    functions.AddNew<TVantrelGLSLGetSpotFalloffFuncNode>();
    functions.AddNew<TVantrelGLSLGetLightAttenuationFuncNode>();
    functions.AddNew<TVantrelGLSLGetShadingFuncsNode>();
    functions.AddNew<TVantrelGLSLGetTextureFuncsNode>();
    functions.AddNew<TVantrelGLSLGetTextureAtlasFuncNode>();
    functions.AddNew<TVantrelGLSLBasicShadowFuncsNode>();
    functions.AddNew<TVantrelGLSLBumpFuncsNode>();
    functions.AddNew<TVantrelGLSLPOMFuncsNode>();
    functions.AddNew<TVantrelGLSLPBRFuncsNode>();
    functions.AddNew<TVantrelGLSLFogFuncNode>();
    functions.AddNew<TVantrelSurfaceShaderFuncNode>();

    struct TOutputRow {
        const char* Name;
        TVantrelShaderNodeVariableType Type;
        bool Deferred;
    };
    // The place in this table is the output's location, so o_Normals has location 3. A row
    // inserted in the middle would move the later outputs to other colour attachments. The three
    // rows for DEFERRED stand last, so the first five keep their locations with or without it.
    constexpr TOutputRow outputs[] = {{"o_Albedo", stVec4, false},   {"o_Alpha", stFloat, false},
                                      {"o_Position", stVec4, false}, {"o_Normals", stVec3, false},
                                      {"o_Emissive", stVec3, false}, {"o_Components", stVec4, true},
                                      {"o_Ambient", stVec3, true},   {"o_Specular", stVec3, true}};
    for (std::int32_t location = 0; location < std::int32_t(std::size(outputs)); ++location) {
        const TOutputRow& row = outputs[location];
        auto* output = FGlobals->AddNew<TVantrelGLSLLayoutLocation>();
        output->Kind = TVantrelGLSLLayoutKind::LayoutOutput;
        output->Index = location;
        output->SetVariable(TVantrelGLSLVariable::Build(this, row.Name, row.Type));
        if (row.Deferred)
            output->AddDefine(Defines::DEFERRED);
        // With DEPRECATED none of these outputs is declared. The version line then asks for the
        // compatibility profile, where the built-in gl_FragColor and gl_FragData are available.
        output->AddNotDefine(Defines::DEPRECATED);
    }

    FEntryPoint = SourceCode()->AddNew<TVantrelGLSLMainNode>();
    // Stands ahead of the locals node, so its text cannot count on the starting values of LOCALS.
    FEntryPoint->AddNew<TVantrelGLSLClippingPlaneNode>();
    FEntryPoint->AddNew<TVantrelGLSLMatricesOutNode>();
    // Must come before the steps that add to or multiply the locals, as it assigns their starting
    // values; placed later it would overwrite their results.
    FEntryPoint->AddNew<TVantrelGLSLLightingLocalsNode>(locals);
    FEntryPoint->AddNew<TVantrelGLSLSpecularColorNode>();
    FEntryPoint->AddNew<TVantrelGLSLEmissiveColorNode>();
    // Locals such as TransfVertPos, Normal, FragViewDir and TexCoord0 have no starting value, so
    // the steps that fill them must stay ahead of those that read them, the lights loop included.
    FEntryPoint->AddNew<TVantrelGLSLGetTransfVertPosNode>();
    FEntryPoint->AddNew<TVantrelGLSLGetNormalNode>();
    FEntryPoint->AddNew<TVantrelGLSLGetFragViewDirNode>();
    FEntryPoint->AddNew<TVantrelGLSLTextureCoordsNode>();
    FEntryPoint->AddNew<TVantrelGLSLPOMApplyNode>();
    FEntryPoint->AddNew<TVantrelGLSLGetBumpNormalNode>();
    FEntryPoint->AddNew<TVantrelGLSLPBRPrepareNode>();
    // The loop finds _LightsCount in the block, which is in the tree by now.
    auto* lights = FEntryPoint->AddNew<TVantrelGLSLLightsLoopNode>();
    // These become the body of the loop, so their text is written inside its braces and can use
    // the loop variable i. When the loop node returns nothing, they are not written either.
    lights->AddNew<TVantrelGLSLGetLightShadingNode>();
    lights->AddNew<TVantrelGLSLLightingSumNode>();
    lights->AddNew<TVantrelGLSLAddShadowNode>();

    // Placed after the loop, so the steps in this group find the finished light sums in LOCALS.
    FSurfaceShader = FEntryPoint->AddNew<TVantrelSurfaceShaderNode>();
    FSurfaceShader->AddNew<TVantrelGLSLGetBaseColorNode>();
    FSurfaceShader->AddNew<TVantrelGLSLAlphaCutoffNode>();
    FSurfaceShader->AddNew<TVantrelGLSLSpecularMapNode>();
    FSurfaceShader->AddNew<TVantrelGLSLAddEnvironmentNode>();
    FSurfaceShader->AddNew<TVantrelGLSLAddReflectionNode>();
    FSurfaceShader->AddNew<TVantrelGLSLAddRefractionNode>();
    // Stands between the steps that prepare the surface colour and the ones that merge and write
    // it, so what it changes in the locals can still affect the final colour.
    FSurfaceShader->AddNew<TVantrelGLSLSurfaceShaderExec>();
    FSurfaceShader->AddNew<TVantrelGLSLMergedColorOutputNode>();
    FSurfaceShader->AddNew<TVantrelGLSLBrightnessColorNode>();
    FSurfaceShader->AddNew<TVantrelGLSLFragColorOutputNode>();
    // Clip, fog and blending come after the colour output step, so they can work on the colour
    // that has been written. Moved above it, their results could be overwritten.
    FSurfaceShader->AddNew<TVantrelGLSLColorClipNode>();
    FSurfaceShader->AddNew<TVantrelGLSLFogApplyNode>();
    FSurfaceShader->AddNew<TVantrelGLSLWeightedBlendedOITNode>();
}

} // namespace Vantrel
