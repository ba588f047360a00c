// The GLSL writer: literals (checked by an independent GLSL compiler), declarations, the exact
// texts of the declaration nodes, and the defines the builders take from the driver's facts.
#include "GLSLTestSupport.h"
#include "ToolRunner.h"

#include "lib/materials/Vantrel.Material.Default.GLSL.h"
#include "platform/runtime/Platform.Types3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Vantrel;
using Platform::TValue;
using VantrelTest::ErrorOf;
using VantrelTest::TFakeGLFacts;

namespace {

// Pins down the exact text the GLSL writer produces, from single constants up to whole declaration
// nodes. The helpers here build typed values and variables, and one shared table of literals feeds
// two tests: the first compares the text, the second hands it to a real compiler. The later tests
// put nodes on a builder, change its defines or the node's fields, and compare ToString after each
// step. Each of them creates its fake GL facts before the first builder, because a builder takes
// its vendor, version and extension defines from the facts in force when it is made.
TValue Record(const char* AName, const auto& ARecord) {
    return TValue::FromRecord(AName, ARecord);
}

using Helper = TVantrelGLSLShaderNodeHelper;

// Shortens the tables below. The defaults give a variable with no custom type name, no value and
// no array size.
TVantrelShaderNodeVariable Var(const char* AName, TVantrelShaderNodeVariableType AType,
                               const char* ATypeName = "", TValue AValue = {}, int32_t AArrayCount = 0) {
    // The array flag is derived from the count, so the two cannot disagree: 16 gives an array
    // written with "[16]", and 0 gives a plain variable.
    return {AName, AType, ATypeName, std::move(AValue), AArrayCount > 0, AArrayCount};
}

// One constant with its expected text. The type is used only by the compiler test, which declares
// a constant of it.
struct TLiteralCase {
    TValue Value;
    const char* Literal;
    const char* GlslType; // the type a GLSL constant of the literal has
};

// Both literal tests read this table, so a row added here is checked for its exact text and also
// compiled.
const std::vector<TLiteralCase>& LiteralCases() {
    // Scalars and record components follow different formats. A scalar keeps its digits or an
    // exponent, while a component always gets two decimals, so 0.125 becomes 0.13 and 1234.5
    // becomes 1234.50 without a thousands separator. The component 1E20f is written without an
    // exponent: 17 significant digits, then zeros up to the decimal point.
    static const std::vector<TLiteralCase> cases = {
        {TValue(0), "0", "int"},
        {TValue(-3), "-3", "int"},
        {TValue(int64_t(-7)), "-7", "int"},
        {TValue(true), "true", "bool"},
        {TValue(false), "false", "bool"},
        {TValue::FromLongBool(true), "true", "bool"},
        {TValue(1.0f), "1.0", "float"},
        {TValue(0.25), "0.25", "float"},
        {TValue(-2.0), "-2.0", "float"},
        {TValue(0.0f), "0.0", "float"},
        {TValue(0.1f), "0.100000001490116", "float"}, // a single is widened first
        {TValue(1000.0), "1000.0", "float"},
        {TValue(1E-5), "1E-5", "float"}, // the exponent keeps the literal a float, ".0" would break it
        {TValue(1E20), "1E20", "float"},
        {TValue(-2.5E-7), "-2.5E-7", "float"},
        {Record("TPoint", Platform::TPoint{1, -2}), "ivec2(1, -2)", "ivec2"},
        {Record("TPointF", Platform::TPointF{1, 1}), "vec2(1.00, 1.00)", "vec2"},
        {Record("TPoint3D", Platform::TPoint3D{0, 0, 0}), "vec3(0.00, 0.00, 0.00)", "vec3"},
        {Record("TPoint3D", Platform::TPoint3D{1000, 1234.5f, -1}), "vec3(1000.00, 1234.50, -1.00)", "vec3"},
        {Record("TPoint3D", Platform::TPoint3D{1E20f, 0.125f, 2.5f}),
         "vec3(100000002004087730000.00, 0.13, 2.50)", "vec3"},
        {Record("TVector3D", Platform::TVector3D{1, 2, 3, 4}), "vec4(1.00, 2.00, 3.00, 4.00)", "vec4"},
        {Record("TAlphaColorF", Platform::TAlphaColorF{1, 1, 1, 1}), "vec4(1.00, 1.00, 1.00, 1.00)", "vec4"},
        {Record("TMatrix", Platform::TMatrix{1, 2, 3, 4, 5, 6, 7, 8, 9}),
         "mat3(1.00, 2.00, 3.00, 4.00, 5.00, 6.00, 7.00, 8.00, 9.00)", "mat3"},
        {Record("TMatrix3D",
                Platform::TMatrix3D::Create({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})),
         "mat4(1.00, 2.00, 3.00, 4.00, 5.00, 6.00, 7.00, 8.00, 9.00, 10.00, 11.00, 12.00, 13.00, 14.00, "
         "15.00, "
         "16.00)",
         "mat4"},
    };
    return cases;
}

} // namespace

TEST(GLSLWriter, LiteralsAreTheSpecifiedTexts) {
    // The expected literal doubles as the failure message, which identifies the row.
    for (const TLiteralCase& c : LiteralCases())
        EXPECT_EQ(Helper::ConstantValueToString(c.Value), c.Literal) << c.Literal;
}

TEST(GLSLWriter, EveryLiteralIsAcceptedByAnIndependentCompiler) {
    // The version directive has to come before any other statement, so the program text starts
    // with it.
    std::string program = "#version 430\n";
    int index = 0;
    // Every row becomes one global constant with a running number, so the first row gives "const
    // int c0 = 0;" and the seventh "const float c6 = 1.0;". The number keeps the names unique
    // within the single program.
    for (const TLiteralCase& c : LiteralCases())
        program +=
            std::string("const ") + c.GlslType + " c" + std::to_string(index++) + " = " + c.Literal + ";\n";
    // An output and an entry point complete the fragment shader around the constants.
    program += "out vec4 o_Color;\nvoid main(){ o_Color = vec4(1.0); }\n";
    const VantrelTest::TGlslangResult result = VantrelTest::RunGlslang(program, "frag");
    // One rejected literal fails the whole program, so the source is printed along with the log.
    // Constant number n stands on line n + 2, after the version line.
    EXPECT_TRUE(result.Accepted) << program << result.Log;
}

TEST(GLSLWriter, ValuesGLSLHasNoLiteralForRaiseTheWrappedError) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The text shared by all rows. The last two rows expect a quoted name and a bracketed number
    // after it.
    const std::string invalid = "failed to serialize constant value: invalid constant value type";
    struct TCase {
        const char* Name;
        TValue Value;
        std::string Message;
    };
    // The non-finite values come as float and as double, and also hidden inside a record or in the
    // middle of a matrix, so checking only the first element would not be enough. TSize is refused
    // although TPoint, also built from two integers, has a literal: having two integer fields is
    // not what makes a record acceptable.
    const TCase cases[] = {
        {"NaN", TValue(double(nan)), invalid},
        {"infinity", TValue(inf), invalid},
        {"negative infinity", TValue(-double(inf)), invalid},
        {"a NaN component", Record("TPoint3D", Platform::TPoint3D{1, nan, 0}), invalid},
        {"an infinite matrix element", Record("TMatrix", Platform::TMatrix{1, 0, 0, 0, inf, 0, 0, 0, 1}),
         invalid},
        {"another enumeration", TValue::FromEnum("TVantrelShadingModel", 2), invalid},
        {"another record", Record("TSize", Platform::TSize{1, 2}), invalid},
        {"a text", TValue("text"), invalid + " \"string\" [5]"},
        {"the empty value", TValue(), invalid + " \"\" [0]"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ErrorOf([&] { Helper::ConstantValueToString(c.Value); }), c.Message) << c.Name;
}

TEST(GLSLWriter, VariableDeclarations) {
    // Type and Value switch the two halves of a declaration on and off: the type in front of the
    // name, and the " = value" after it.
    struct TCase {
        TVantrelShaderNodeVariable Variable;
        TValue Override;
        bool Type;
        bool Value;
        const char* Text;
    };
    // Asking for the value adds nothing when neither the variable nor the override has one, as in
    // "mat3 m". An override wins over the variable's own value, and its text follows its own type:
    // the integer 2 on a vec3 gives "Ambient = 2", not a vector.
    const TCase cases[] = {
        {Var("o_Albedo", stVec4), {}, true, true, "vec4 o_Albedo"},
        {Var("_Texture", stCustom, "Texture", {}, 16), {}, true, false, "Texture _Texture[16]"},
        {Var("s", stStruct), {}, true, true, "struct s{}"},
        {Var("m", stMat33), {}, true, true, "mat3 m"},
        {Var("f", stSamplerCube), {}, true, true, "samplerCube f"},
        {Var("Attenuation", stFloat, "", TValue(1.0f)), {}, false, true, "Attenuation = 1.0"},
        {Var("Attenuation", stFloat, "", TValue(1.0f)), {}, true, false, "float Attenuation"},
        {Var("Ambient", stVec3, "", TValue(1.0f)), TValue(2), false, true, "Ambient = 2"},
        {Var("i", stInt), TValue(0), true, true, "int i = 0"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Helper::VariableToString(c.Variable, c.Override, c.Type, c.Value), c.Text) << c.Text;
    // 22 serves as a type the writer does not know. It raises only when the type is to be written.
    EXPECT_EQ(ErrorOf([] {
                  Helper::VariableToString(Var("x", TVantrelShaderNodeVariableType(22)), {}, true, true);
              }),
              "failed to serialize variable type - invalid variable type");
    // The same unknown type passes here, because with the type switched off only the name is
    // written.
    EXPECT_EQ(Helper::VariableToString(Var("x", TVantrelShaderNodeVariableType(22)), {}, false, false), "x");
}

TEST(GLSLWriter, StructsBlocksAttributesAndVaryingsWriteTheirEmittedMembers) {
    TFakeGLFacts facts;
    auto builder = VantrelTest::MakeFragmentBuilder();
    // The nodes in this test are declared after the builder they point to, so they are destroyed
    // before it.
    TVantrelGLSLStructType structure(builder.get());
    structure.SetId("S");
    structure.AddDeclaration("_Texture", stCustom, "Texture", true, 16, TValue());
    // The builder has no define named UNSET, so this member is missing from the expected struct.
    structure.AddDeclaration("_Hidden", stFloat)->AddDefine("UNSET");
    EXPECT_EQ(structure.ToString(), "struct S{\r\n  Texture _Texture[16];\r\n};\r\n\r\n");

    TVantrelGLSLUBO block(builder.get());
    block.SetId("B");
    block.AddDeclaration("_M", stMat44);
    block.AddDeclaration("_L", stCustom, "Light", true, 32, TValue());
    EXPECT_EQ(block.ToString(),
              "layout (binding=0, std140) uniform B{\r\n  mat4 _M;\r\n  Light _L[32];\r\n};\r\n\r\n");

    TVantrelGLSLAttributesNode attributes(builder.get());
    attributes.AddDeclaration("a_Position", stVec3);
    // The opposite condition: a fragment builder defines FRAGMENTSHADER itself, so a member that
    // requires its absence is left out.
    attributes.AddDeclaration("a_Extra", stVec2)->AddNotDefine(Defines::FRAGMENTSHADER);
    EXPECT_EQ(attributes.ToString(), "in vec3 a_Position;\r\n\r\n");

    TVantrelGLSLInOutNode varyings(builder.get(), TVantrelGLSLInOutMode::VaryingOut);
    varyings.AddDeclaration("v_TBN", stMat33);
    EXPECT_EQ(varyings.ToString(),
              "struct TVaryingStruct{\r\n  mat3 v_TBN;\r\n};\r\nout TVaryingStruct vars;\r\n");
    // Mode is read on each ToString, so the same node can be switched. The struct stays the same
    // and only the keyword before the variable changes from out to in, which keeps both stages'
    // declarations alike.
    varyings.Mode = TVantrelGLSLInOutMode::VaryingIn;
    EXPECT_EQ(varyings.ToString(),
              "struct TVaryingStruct{\r\n  mat3 v_TBN;\r\n};\r\nin TVaryingStruct vars;\r\n");
    // Neither of the two modes above, so ToString raises instead of picking a direction.
    varyings.Mode = TVantrelGLSLInOutMode(2);
    EXPECT_EQ(ErrorOf([&] { (void)varyings.ToString(); }), "invalid output/input indicator");
}

TEST(GLSLWriter, LocalsInitialiseTheMembersThatCarryAValue) {
    TFakeGLFacts facts;
    auto builder = VantrelTest::MakeFragmentBuilder();
    TVantrelGLSLLocalsStructNode locals(builder.get());
    // Has no value, so it never gets an assignment line in the texts below.
    locals.AddDeclaration("LightDir", stVec4);
    // The initialiser refers to the struct node instead of copying its members. That is why
    // members added after this line appear in its next ToString.
    TVantrelGLSLLocalsNode initialiser(builder.get(), &locals);
    EXPECT_EQ(initialiser.ToString(), "") << "no member has a value";

    locals.AddDeclaration("Attenuation", stFloat, "", false, 0, TValue(1.0f));
    TVantrelVariableNode* ambient = locals.AddDeclaration(
        "Ambient", stVec3, "", false, 0, TValue::FromRecord("TPoint3D", Platform::TPoint3D{0, 0, 0}));
    // The second value replaces the first only while DEFERRED is defined. Before AddDefine below
    // the text has zeros, afterwards ones, with no change to the nodes.
    ambient->SetConditionalValue("DEFERRED", TValue::FromRecord("TPoint3D", Platform::TPoint3D{1, 1, 1}));
    // Carries a value, but its condition is not met, so the assignment is dropped along with the
    // declaration.
    locals.AddDeclaration("Hidden", stFloat, "", false, 0, TValue(2.0f))->AddDefine("UNSET");
    EXPECT_EQ(initialiser.ToString(),
              "  LOCALS.Attenuation = 1.0;\r\n  LOCALS.Ambient = vec3(0.00, 0.00, 0.00);\r\n");
    builder->AddDefine("DEFERRED");
    EXPECT_EQ(initialiser.ToString(),
              "  LOCALS.Attenuation = 1.0;\r\n  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);\r\n");

    // Without a struct node to refer to, the node writes its own members as full declarations.
    // Here a member without a value still gets its line, since the variable has to be declared.
    TVantrelGLSLLocalsNode own(builder.get());
    own.AddDeclaration("l_X", stFloat, "", false, 0, TValue(0.5));
    own.AddDeclaration("l_Y", stVec2);
    EXPECT_EQ(own.ToString(), "  float l_X = 0.5;\r\n  vec2 l_Y;\r\n");
}

TEST(GLSLWriter, LayoutLocationsAndTheirFailures) {
    TFakeGLFacts facts;
    auto builder = VantrelTest::MakeFragmentBuilder();
    TVantrelGLSLLayoutLocation location(builder.get());
    EXPECT_EQ(location.Kind, TVantrelGLSLLayoutKind::LayoutInput);
    EXPECT_TRUE(location.IsLayout);
    // A variable must be set before the first ToString; the node has none of its own to fall back
    // on.
    EXPECT_EQ(ErrorOf([&] { (void)location.ToString(); }), "layout location, missing variable declaration");
    location.SetVariable(TVantrelGLSLVariable::Build(builder.get(), "o_Alpha", stFloat));
    location.Index = 1;
    EXPECT_EQ(location.ToString(), "layout (location = 1) in float o_Alpha;\r\n\r\n");
    location.Kind = TVantrelGLSLLayoutKind::LayoutOutput;
    EXPECT_EQ(location.ToString(), "layout (location = 1) out float o_Alpha;\r\n\r\n");
    // Drops the whole layout qualifier. Index is still 1 but no longer appears in the text.
    location.IsLayout = false;
    EXPECT_EQ(location.ToString(), "out float o_Alpha;\r\n\r\n");
    // An unknown kind raises, since there is no default direction to write.
    location.Kind = TVantrelGLSLLayoutKind(5);
    EXPECT_EQ(ErrorOf([&] { (void)location.ToString(); }), "invalid kind of layout location");
}

TEST(GLSLWriter, SamplerUniformsByKind) {
    TFakeGLFacts facts;
    auto builder = VantrelTest::MakeFragmentBuilder();
    struct TCase {
        TVantrelTextureKind Kind;
        bool Unsigned;
        const char* Text;
    };
    // The unsigned flag changes only the 3D kinds: a 2D texture stays sampler2D with it, while
    // sampler3D becomes usampler3D and image3D becomes uimage3D. The image rows end without a line
    // break, unlike the sampler rows. The unknown kind 9 raises nothing and is written as
    // sampler2D.
    const TCase cases[] = {
        {TVantrelTextureKind::Texture2D, false, "uniform sampler2D _Texture0;\r\n"},
        {TVantrelTextureKind::Texture2D, true, "uniform sampler2D _Texture0;\r\n"},
        {TVantrelTextureKind::Texture3D, false, "uniform sampler3D _Texture0;\r\n"},
        {TVantrelTextureKind::Texture3D, true, "uniform usampler3D _Texture0;\r\n"},
        {TVantrelTextureKind::CubeMap, false, "uniform samplerCube _Texture0;\r\n"},
        {TVantrelTextureKind::ImageTexture3D, false, "layout(rgba8) uniform image3D _Texture0;"},
        {TVantrelTextureKind::ImageTexture3D, true, "layout(rgba8) uniform uimage3D _Texture0;"},
        {TVantrelTextureKind::Array2D, false, "uniform sampler2DArray _Texture0;\r\n"},
        {TVantrelTextureKind(9), false, "uniform sampler2D _Texture0;\r\n"},
    };
    for (const TCase& c : cases) {
        // A new node per row, so no kind or flag carries over from the row before.
        TVantrelGLSLTextureUniformNode node(builder.get());
        node.TextureKind = c.Kind;
        node.IsUnsigned = c.Unsigned;
        EXPECT_EQ(node.ToString(), c.Text);
    }
    TVantrelGLSLTextureUniformNode pool(builder.get());
    // The node puts an underscore before its id, and an array size can be part of the id:
    // "PoolTexture[1]" becomes "_PoolTexture[1]". With no kind set, the sampler is 2D.
    pool.SetId("PoolTexture[1]");
    EXPECT_EQ(pool.ToString(), "uniform sampler2D _PoolTexture[1];\r\n");
}

TEST(GLSLWriter, TheLightsLoopHeaderAndItsSwitches) {
    TFakeGLFacts facts;
    auto builder = VantrelTest::MakeFragmentBuilder();
    // The fragment builder already contains a lights loop in its entry point, so the test looks it
    // up instead of making one.
    auto* loop = builder->EntryPoint()->FindNode<TVantrelGLSLLightsLoopNode>("", false);
    // Has to stop the test when the loop is missing, because the pointer is used right after.
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->ToString(), "") << "unlit";
    builder->AddDefine(Defines::LIGHTING);
    const std::string text = loop->ToString();
    // Cuts the text after the first line feed, so only the header is compared and the loop body
    // can change freely.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "  for(int i = 0; i < _LightsCount; i++){\r\n");
    // The closing line has five characters: two spaces, the brace, a carriage return and a line
    // feed.
    EXPECT_EQ(text.substr(text.size() - 5), "  }\r\n");
    // DEFERRED wins over LIGHTING, which is still defined at this point.
    builder->AddDefine(Defines::DEFERRED);
    EXPECT_EQ(loop->ToString(), "");

    // Without the block there is nothing to count the lights by.
    TVantrelGLSLUBOShaderData* block = builder->Globals()->FindNode<TVantrelGLSLUBOShaderData>("", true);
    builder->Globals()->Uniforms()->Remove(block);
    // The loop looks for the block while it is being created, so the error comes from the creation
    // and not from a later ToString.
    EXPECT_EQ(ErrorOf([&] { Platform::CreateOwned<TVantrelGLSLLightsLoopNode>(builder.get()); }),
              "failed to create reference to different node - owner node not assigned");
}

TEST(GLSLWriter, FixedNodeTexts) {
    TFakeGLFacts facts;
    auto vertex = VantrelTest::MakeVertexBuilder();
    auto fragment = VantrelTest::MakeFragmentBuilder();
    EXPECT_EQ(TVantrelGLSLPragma(fragment.get()).ToString(), "#version 430\r\n\r\n\r\n");
    // This node writes nothing in a fragment builder. In a vertex builder it writes one line
    // break, and a second once SHADOW is defined.
    EXPECT_EQ(TVantrelGLSLMatricesOutNode(fragment.get()).ToString(), "");
    EXPECT_EQ(TVantrelGLSLMatricesOutNode(vertex.get()).ToString(), "\r\n");
    vertex->AddDefine(Defines::SHADOW);
    EXPECT_EQ(TVantrelGLSLMatricesOutNode(vertex.get()).ToString(), "\r\n\r\n");

    auto constant = TVantrelGLSLConstantValue::Build(fragment.get(), "c", TValue(0.5f));
    EXPECT_EQ(constant->Id(), "c");
    EXPECT_EQ(constant->ToString(), "0.5");
    auto variable = TVantrelGLSLVariable::Build(fragment.get(), "v", stVec2);
    EXPECT_EQ(variable->ToString(), "vec2 v");
    // A variable made without a declaration starts out as an int.
    EXPECT_EQ(TVantrelGLSLVariable(fragment.get()).Definition().Type, stInt);
    EXPECT_EQ(TVantrelGLSLTextureUniformNode(fragment.get()).Id(), "Texture0");

    TVantrelGLSLMainNode main(fragment.get());
    EXPECT_EQ(main.Id(), "main");
    // The main node writes the LOCALS declaration itself, ahead of its children, so the call added
    // here can pass it on.
    main.AddNew<TVantrelGLSLSurfaceShaderExec>();
    EXPECT_EQ(main.ToString(), "void main(){\r\n  TLocals LOCALS;\r\n  SurfaceShader(LOCALS);\r\n}\r\n");

    // With no header parts set, the loop still writes both semicolons. Its child keeps the usual
    // two spaces and is not indented further.
    TVantrelGLSLForLoopNode loop(fragment.get());
    loop.AddNew<TVantrelGLSLVertexShaderExec>();
    EXPECT_EQ(loop.ToString(), "  for(; ; ){\r\n  VertexShader(LOCALS);\r\n  }\r\n");
}

TEST(GLSLWriter, BuildersTurnTheGLFactsIntoDefines) {
    // Vendor and renderer become defines in upper case, spaces included, and the version define
    // keeps only "4.5". The accessors checked first return the facts unchanged.
    TFakeGLFacts facts({"Vendor Inc.", "Soft Rasterizer 9", "4.5 (Compatibility Profile) Mesa 23.2", "A B"});
    auto vertex = VantrelTest::MakeVertexBuilder();
    EXPECT_EQ(vertex->Vendor(), "Vendor Inc.");
    EXPECT_EQ(vertex->Renderer(), "Soft Rasterizer 9");
    EXPECT_EQ(vertex->Version(), "4.5 (Compatibility Profile) Mesa 23.2");
    // Stops the test on a wrong count, before the list is indexed.
    ASSERT_EQ(vertex->Extensions().Count(), 2);
    EXPECT_EQ(vertex->Extensions()[0], "A");
    EXPECT_EQ(vertex->Extensions()[1], "B");
    std::vector<std::string> keys;
    for (const auto& [name, value] : vertex->Defines())
        keys.push_back(name);
    // Comparing whole vectors also checks the order: the platform, then the facts with the
    // extensions last, then what the builder adds for its own stage.
    EXPECT_EQ(keys, (std::vector<std::string>{"MSWINDOWS", "VENDOR INC.", "SOFT RASTERIZER 9", "4.5", "A",
                                              "B", "VERTEXSHADER", "VARYING_STRUCTS", "INOUTVARS"}));

    auto fragment = VantrelTest::MakeFragmentBuilder();
    keys.clear();
    for (const auto& [name, value] : fragment->Defines())
        keys.push_back(name);
    // Differs from the vertex list only in the stage name and in the extra USE_EMISSIVE at the
    // end.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"MSWINDOWS", "VENDOR INC.", "SOFT RASTERIZER 9", "4.5", "A", "B",
                                        "FRAGMENTSHADER", "VARYING_STRUCTS", "INOUTVARS", "USE_EMISSIVE"}));
}

// Builders of the same facts start from one shared set of their defines: what one removes,
// replaces or adds again stays its own, and a builder made under other facts has theirs.
TEST(GLSLWriter, BuildersOfTheSameFactsChangeTheFactsDefinesAlone) {
    TFakeGLFacts facts({"V", "R", "4.5", "A B"});
    auto first = VantrelTest::MakeFragmentBuilder();
    auto second = VantrelTest::MakeFragmentBuilder();
    first->RemoveDefine("A");
    // Giving a new value to an existing define keeps its place, so B still stands before
    // FRAGMENTSHADER in the list below.
    first->AddDefine("B", TValue(2));
    first->AddDefine("A"); // again: now after the builder's own
    // Runs after the changes to the first builder. If the two wrote to one shared set, each list
    // would show the other's edits.
    second->RemoveDefine("B");
    // Collects only the names, in the builder's order; the values are compared separately through
    // Defined.
    const auto listed = [](const TVantrelNodeBuilder& ABuilder) {
        std::vector<std::string> keys;
        for (const auto& [name, value] : ABuilder.Defines())
            keys.push_back(name);
        return keys;
    };
    EXPECT_EQ(listed(*first),
              (std::vector<std::string>{"MSWINDOWS", "V", "R", "4.5", "B", "FRAGMENTSHADER",
                                        "VARYING_STRUCTS", "INOUTVARS", "USE_EMISSIVE", "A"}));
    EXPECT_EQ(listed(*second), (std::vector<std::string>{"MSWINDOWS", "V", "R", "4.5", "A", "FRAGMENTSHADER",
                                                         "VARYING_STRUCTS", "INOUTVARS", "USE_EMISSIVE"}));
    EXPECT_TRUE(first->Defined("B", TValue(2), doEqual));
    EXPECT_TRUE(first->Defined("A"));
    EXPECT_FALSE(second->Defined("B"));
    // A define taken from an extension has the value true, and the first builder's removal and
    // re-adding of A did not reach this one.
    EXPECT_TRUE(second->Defined("A", TValue(true), doEqual));
    EXPECT_TRUE(VantrelTest::MakeFragmentBuilder()->Defined("B")) << "a new builder has every fact";

    // The earlier facts are still alive here, so this object covers them. At the end of the test
    // it is destroyed first and puts their provider back, then the earlier object restores the one
    // before.
    TFakeGLFacts other({"V", "R", "4.5", "C"});
    auto third = VantrelTest::MakeFragmentBuilder();
    EXPECT_TRUE(third->Defined("C"));
    EXPECT_FALSE(third->Defined("A"));
    ASSERT_EQ(third->Extensions().Count(), 1);
    EXPECT_EQ(third->Extensions()[0], "C");
}

TEST(GLSLWriter, ExtensionsSplitAtEverySpaceOnly) {
    // The tab does not separate, so the first item holds two names. The double space gives an
    // empty second item and the trailing space an empty fourth one, which makes four in all.
    TFakeGLFacts facts({"v", "r", "", "GL_A\tGL_B  GL_C "});
    auto builder = VantrelTest::MakeFragmentBuilder();
    ASSERT_EQ(builder->Extensions().Count(), 4);
    EXPECT_EQ(builder->Extensions()[0], "GL_A\tGL_B");
    EXPECT_EQ(builder->Extensions()[1], "");
    EXPECT_EQ(builder->Extensions()[2], "GL_C");
    EXPECT_EQ(builder->Extensions()[3], "");
    // The define is named after the whole item, with the tab kept inside it.
    EXPECT_TRUE(builder->Defined("GL_A\tGL_B"));
    EXPECT_TRUE(builder->Defined("GL_C"));
    EXPECT_FALSE(builder->Defined("4.5")) << "an empty version adds no version define";
}
