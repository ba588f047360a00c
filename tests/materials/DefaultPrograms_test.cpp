// The default vertex and fragment programs: the structure the switches give them, and the lines
// other code and users rely on. Whether every program compiles is the GL matrix's business.
#include "GLSLTestSupport.h"
#include "TestText.h"

#include "lib/materials/Vantrel.Material.Default.GLSL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vantrel;
using VantrelTest::TFakeGLFacts;

namespace {

using VantrelTest::Contains;

// Holds copies of the two texts, so a test can go on using them after the builders that wrote them
// are gone.
struct TPrograms {
    std::string Vertex;
    std::string Fragment;
};

// Both programs with the given switches set on both builders.
TPrograms Generate(const std::vector<std::string>& ADefines) {
    // Declared ahead of the builders so that it is in place when they are made. Locals are
    // destroyed in reverse order, so it also outlasts them.
    TFakeGLFacts facts;
    auto vertex = VantrelTest::MakeVertexBuilder();
    auto fragment = VantrelTest::MakeFragmentBuilder();
    // Each name goes to both builders, whichever stage it matters to. The materials set some
    // switches on one builder only, so a pair made here can carry defines that a material would
    // not give it.
    for (const std::string& name : ADefines) {
        vertex->AddDefine(name);
        fragment->AddDefine(name);
    }
    return {vertex->ToString(), fragment->ToString()};
}

// The positions of the parts in the text, in the order given; fails when one is missing or out
// of order.
::testing::AssertionResult InOrder(const std::string& AText, const std::vector<std::string>& AParts) {
    // The search for each part begins where the previous one ended, so parts may have other text
    // between them but cannot overlap. In the text "ab", the parts "ab" and "b" fail, because
    // nothing is left after the first.
    size_t at = 0;
    for (const std::string& part : AParts) {
        const size_t found = AText.find(part, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << part << "\" missing or out of order";
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

// Cuts the text from the opening of main to its end, so a match cannot come from a struct or a
// function declared earlier. If main is missing, find gives npos and substr throws, which fails
// the test instead of searching the wrong text.
std::string MainOf(const std::string& AProgram) {
    return AProgram.substr(AProgram.find("void main(){"));
}

} // namespace

// Runs once without switches and once with several, since the frame of the text must not depend on
// them.
TEST(DefaultPrograms, TextsStartWithTheVersionLineThenTheStructs) {
    for (const auto& defines :
         {std::vector<std::string>{}, {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "PBR"}}) {
        const TPrograms programs = Generate(defines);
        for (const std::string* text : {&programs.Vertex, &programs.Fragment}) {
            // With a start position of 0, rfind can match only at the very beginning, so this is a
            // test for a prefix. GLSL lets nothing but white space and comments stand before the
            // version line.
            EXPECT_EQ(text->rfind("#version 430\r\n\r\n\r\nstruct Light{\r\n  int _LightType;\r\n", 0), 0u);
            // The order is also one the language needs: a struct must be declared before another
            // struct or the block uses it as the type of a member.
            EXPECT_TRUE(
                InOrder(*text, {"struct Light{", "struct Texture{", "struct Material{", "struct PassData{",
                                "struct TLocals{", "layout (binding=0, std140) uniform ShaderData{",
                                "struct TVaryingStruct{", "void main(){\r\n  TLocals LOCALS;\r\n"}));
            // An empty line written with CR LF reads as LF, CR, LF, so two LF side by side can
            // only come from a line that ends without its CR.
            EXPECT_EQ(text->find("\n\n"), std::string::npos) << "every line ends in CR LF";
        }
        // The attributes and the output struct come before the functions, and the helpers before
        // the user's snippet, so the snippet can call them.
        EXPECT_TRUE(InOrder(programs.Vertex, {"in vec3 a_Position;\r\n", "in mat4 a_ModelMatrix;\r\n\r\n",
                                              "out TVaryingStruct vars;\r\n", "vec4 TransformModel(",
                                              "void VertexShader(inout TLocals DATA){"}));
        // The same order for the fragment stage, with the snippet after the fog function. The
        // outputs follow the snippet, so its body cannot name them and has to work through DATA.
        EXPECT_TRUE(InOrder(programs.Fragment,
                            {"in TVaryingStruct vars;\r\n", "float computeFog(",
                             "void SurfaceShader(inout TLocals DATA){",
                             "layout (location = 0) out vec4 o_Albedo;\r\n\r\n",
                             "layout (location = 4) out vec3 o_Emissive;\r\n\r\n", "void main(){"}));
    }
}

// No switches are set, so these declarations must be there in every feature state a material
// starts from, in the order given.
TEST(DefaultPrograms, TheBlockAndStructsDeclareTheirMembersInOrder) {
    const TPrograms programs = Generate({});
    EXPECT_TRUE(Contains(programs.Fragment, "  Texture _Texture[16];\r\n};\r\n"));
    EXPECT_TRUE(Contains(programs.Fragment, "struct PassData{\r\n  mat4 _ShadowMapMatrix[8];\r\n"));
    // Under std140 the offsets follow from the order and types of the members. Moving a member
    // here would shift those after it, and a program would read the wrong values from a buffer
    // laid out in the former order.
    EXPECT_TRUE(InOrder(programs.Vertex,
                        {"uniform ShaderData{\r\n  mat4 _ModelMatrix;\r\n",
                         "  vec3 _ViewDir;\r\n  int _ShadingModel;\r\n",
                         "  Material _Material[1];\r\n  Light _Lights[32];\r\n  int _LightsCount;\r\n",
                         "  vec4 _ClippingPlane;\r\n  PassData _PassData[1];\r\n};\r\n"}));
}

TEST(DefaultPrograms, DeclarationsNoSwitchOfTheMaterialsWrites) {
    for (const auto& defines :
         {std::vector<std::string>{}, {"LIGHTING", "SHADOW", "SHADOWMAPPING", "REFLECTION"}}) {
        const TPrograms programs = Generate(defines);
        // The last entry is a piece of syntax and not a name: the switches are settled while the
        // text is written, so no conditional preprocessor line may be left in it.
        for (const char* name :
             {"v_ViewDir", "o_Components", "o_Ambient", "o_Specular", "gl_FragColor", "#if"}) {
            EXPECT_FALSE(Contains(programs.Vertex, name)) << name;
            EXPECT_FALSE(Contains(programs.Fragment, name)) << name;
        }
    }
}

TEST(DefaultPrograms, TheShadowSumExistsOnlyWithLightingAndShadows) {
    struct TCase {
        std::vector<std::string> Defines;
        bool Present;
    };
    // Both shadow methods are covered, and so is each half of the condition alone: lighting
    // without shadows and shadows without lighting must both leave the sum out.
    const TCase cases[] = {
        {{"LIGHTING", "SHADOW", "SHADOWMAPPING"}, true},
        {{"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING"}, true},
        {{"LIGHTING"}, false},
        {{"SHADOW", "SHADOWMAPPING"}, false},
    };
    for (const TCase& c : cases) {
        const std::string fragment = Generate(c.Defines).Fragment;
        // The declaration, the initial zero and the multiplication have to come and go together. A
        // use without the declaration would not compile, and a declaration without the zero would
        // start the sum from an undefined value.
        EXPECT_EQ(Contains(fragment, "  float ShadowSum;\r\n"), c.Present);
        EXPECT_EQ(Contains(fragment, "  LOCALS.ShadowSum = 0.0;\r\n"), c.Present);
        EXPECT_EQ(Contains(fragment, "  LOCALS.SumColor *= LOCALS.ShadowSum;\r\n"), c.Present);
    }
}

TEST(DefaultPrograms, UnlitProgramsInitialiseFiveLocalsAndHaveNoLights) {
    const std::string fragment = Generate({}).Fragment;
    // The quoted piece is unbroken from the opening of main to the first computed step, so a sixth
    // initialised local between them would fail the check.
    EXPECT_TRUE(Contains(MainOf(fragment), "void main(){\r\n  TLocals LOCALS;\r\n"
                                           "  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n"
                                           "  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);\r\n"
                                           "  LOCALS.SumColor = vec3(1.00, 1.00, 1.00);\r\n"
                                           "  LOCALS.Alpha = 1.0;\r\n"
                                           "  LOCALS.BumpSum = vec2(1.00, 1.00);\r\n"
                                           "  LOCALS.Emissive = (_Material[0]._Emissive.rgb"));
    // The whole program is searched and not just main, so unused lighting functions and struct
    // members have to be missing as well.
    for (const char* lit : {"for(", "GetLightDir", "LightDir", "getAttenuation", "lightComputeDiffuse",
                            "SpecularColor", "LOCALS.Shading"})
        EXPECT_FALSE(Contains(fragment, lit)) << lit;

    const std::string lit = Generate({"LIGHTING"}).Fragment;
    // The lit program gives its sums a starting value before the loop over the lights, since GLSL
    // locals have no defined initial value, and calls the user's snippet after the loop has
    // closed.
    EXPECT_TRUE(InOrder(MainOf(lit), {"  LOCALS.Attenuation = 1.0;\r\n  LOCALS.SceneAttenuation = 0.0;\r\n"
                                      "  LOCALS.Ambient = vec3(0.00, 0.00, 0.00);\r\n",
                                      "  LOCALS.SpecularColor = vec3(0.00, 0.00, 0.00);\r\n",
                                      "  for(int i = 0; i < _LightsCount; i++){\r\n", "  }\r\n",
                                      "  SurfaceShader(LOCALS);\r\n"}));
}

TEST(DefaultPrograms, TheVertexMainWritesOnlyTheStepsItsSwitchesAsk) {
    struct TCase {
        const char* Define;
        std::vector<std::string> Lines;
    };
    // Each define is tried on its own, with the lines that it and no default step should write.
    // The clipping plane needs two: one to fetch the plane and one to store the signed distance
    // for the fragment stage.
    const TCase cases[] = {
        {"DISPLACEMENT",
         {"  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);\r\n",
          "  LOCALS.Position += LOCALS.Displace;\r\n\r\n"}},
        {"CLIPPINGPLANE",
         {"  LOCALS.ClippingPlane = _ClippingPlane;\r\n",
          "  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);\r\n"}},
        {"REFLECTION",
         {"  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * _ModelMatrix) * "
          "LOCALS.Position;\r\n"}},
    };
    // The program without switches is both the reference for the order of the fixed steps and the
    // text in which none of the optional lines may occur.
    const std::string minimal = MainOf(Generate({}).Vertex);
    // The snippet is called after the locals are filled and gl_Position is written at the very
    // end. Since the snippet takes the locals as inout, a changed WorldViewProjVertPos still
    // reaches the final position.
    EXPECT_TRUE(
        InOrder(minimal, {"  LOCALS.Position = vec4(a_Position, 1.0);\r\n",
                          "  LOCALS.TransfVertexPos = TransformModel(LOCALS.Position);\r\n",
                          "  LOCALS.Color0 = a_Color;\r\n", "  VertexShader(LOCALS);\r\n",
                          "  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);\r\n",
                          "  vars.v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);\r\n\r\n",
                          "  gl_Position = LOCALS.WorldViewProjVertPos;\r\n}\r\n"}));
    for (const TCase& c : cases) {
        const std::string main = MainOf(Generate({c.Define}).Vertex);
        for (const std::string& line : c.Lines) {
            // Without this half the next check would prove little, because a line written in every
            // program would pass it as well.
            EXPECT_FALSE(Contains(minimal, line)) << c.Define;
            EXPECT_TRUE(Contains(main, line)) << c.Define;
        }
    }
}

TEST(DefaultPrograms, TheTwoNormalFrames) {
    // The added 0.0 makes the normal a direction, so the translation in the matrix does not affect
    // it. This form takes the instance's own matrix directly instead of calling the normal
    // function.
    const std::string modelFrame =
        "  LOCALS.Normal = normalize(a_ModelMatrix * vec4(a_Normal, 0.0)).xyz;\r\n";
    const std::string normalFrame = "  LOCALS.Normal = TransformModelNormal(a_Normal).xyz;\r\n";
    // Either define alone must be enough to choose the model frame.
    for (const char* define : {"NORMALMAP", "POM"}) {
        const std::string vertex = Generate({define}).Vertex;
        EXPECT_TRUE(Contains(vertex, modelFrame)) << define;
        EXPECT_FALSE(Contains(vertex, normalFrame)) << define;
    }
    // Bump mapping by itself does not change the frame, although it also works on normals; the
    // define for the normal map or parallax has to be there for that.
    const std::string vertex = Generate({"BUMP"}).Vertex;
    EXPECT_TRUE(Contains(vertex, normalFrame));
    EXPECT_FALSE(Contains(vertex, modelFrame));
}

TEST(DefaultPrograms, TextureFunctionsComeWithEveryStepThatSamplesThroughThem) {
    // GLSL has no built-in called tex2D, so a step that uses the name compiles only if the
    // generator also writes this wrapper around texture().
    const std::string tex2D =
        "vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){\r\n  return texture(p_Texture, "
        "p_TexCoord);\r\n}\r\n\r\n";
    EXPECT_FALSE(Contains(Generate({}).Vertex, "tex2D"));
    // Lighting and PBR without any map sample nothing, so the wrapper must stay away. The PBR rows
    // in the list below bring it in only through a texture define.
    EXPECT_FALSE(Contains(Generate({"LIGHTING", "PBR"}).Fragment, "tex2D"));
    EXPECT_TRUE(Contains(Generate({"DISPLACEMENT"}).Vertex, tex2D))
        << "displacement reads its texture through tex2D";
    // Each of these switches writes a step that calls the functions, with or without texturing.
    for (const std::vector<std::string>& defines :
         std::vector<std::vector<std::string>>{{"USE_TEXTURE"},
                                               {"ENVIRONMENT"},
                                               {"LIGHTING", "SHADOW", "SHADOWMAPPING"},
                                               {"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING"},
                                               {"LIGHTING", "SPECULARMAP"},
                                               {"REFLECTION"},
                                               {"REFRACTION"},
                                               {"BUMP"},
                                               {"POM"},
                                               {"LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_METALLIC"},
                                               {"LIGHTING", "PBR", "SpecularMapTexture"}})
        EXPECT_TRUE(Contains(Generate(defines).Fragment, tex2D)) << defines.back();
}

TEST(DefaultPrograms, StepsWrittenWithoutTexturingReadTheInterpolatedCoordinate) {
    // USE_TEXTURE is left out here, and with it the step that fills LOCALS.TexCoord0. The map
    // steps therefore have to read the varying, or they would sample at an undefined coordinate.
    const std::string untextured = Generate({"LIGHTING", "SPECULARMAP", "NORMALMAP", "BUMP"}).Fragment;
    EXPECT_TRUE(Contains(untextured,
                         "  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, vars.v_TexCoord0).rgb;\r\n"));
    EXPECT_TRUE(
        Contains(untextured, "  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, vars.v_TexCoord0);\r\n"));
    // With texturing the same steps read the local coordinate, which by then carries the tiling,
    // so the maps repeat in step with the base texture.
    const std::string textured =
        Generate({"LIGHTING", "SPECULARMAP", "NORMALMAP", "BUMP", "USE_TEXTURE"}).Fragment;
    EXPECT_TRUE(Contains(textured,
                         "  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, LOCALS.TexCoord0).rgb;\r\n"));
    EXPECT_TRUE(
        Contains(textured, "  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, LOCALS.TexCoord0);\r\n"));
    EXPECT_FALSE(Contains(Generate({"SPECULARMAP"}).Fragment, "_SpecularMapTexture"))
        << "the specular colour exists only in a lit program";
}

// Covers no model define, each of two alone, and both at once. In the last case Phong wins, so
// only one specular function is called whatever the defines say.
TEST(DefaultPrograms, ShadingModelsChooseTheirSpecularFunction) {
    struct TCase {
        std::vector<std::string> Defines;
        // Null stands for a model without a specular function; LoopCall is then null as well.
        const char* Function; // the specular function written, or none
        const char* LoopCall; // its call in the loop
    };
    const TCase cases[] = {
        {{"LIGHTING"}, nullptr, nullptr},
        {{"LIGHTING", "PHONG"},
         "float lightComputeSpecularPhong(",
         "lightComputeSpecularPhong(LOCALS.Normal"},
        {{"LIGHTING", "BLINNPHONG"}, "float lightComputeSpecular(", "lightComputeSpecular(LOCALS.Normal"},
        {{"LIGHTING", "PHONG", "BLINNPHONG"},
         "float lightComputeSpecularPhong(",
         "lightComputeSpecularPhong(LOCALS.Normal"},
    };
    for (const TCase& c : cases) {
        const std::string fragment = Generate(c.Defines).Fragment;
        // Every model first sets the specular part to zero, so a light whose specular function is
        // skipped adds nothing instead of an undefined value.
        EXPECT_TRUE(Contains(fragment, "    LOCALS.Shading.y = 0.0;\r\n"));
        if (!c.Function) {
            EXPECT_FALSE(Contains(fragment, "lightComputeSpecular")) << "Lambert has no specular term";
            // Leaving here is needed: the checks below build a string from LoopCall, and making a
            // std::string from a null pointer is undefined behaviour.
            continue;
        }
        EXPECT_TRUE(Contains(fragment, c.Function));
        // The function is called only for a shininess above 1.0. The default of 32 passes, while
        // exactly 1.0 leaves the specular part at zero.
        EXPECT_TRUE(Contains(fragment, "    if(_Material[0]._Shininess > 1.0){\r\n      LOCALS.Shading.y = " +
                                           std::string(c.LoopCall)));
    }
}

// The last row quotes how an unlit colour ends: the material's colours are added, multiplied by
// the base colour and then by the brightness, and the fog comes after that. With computeFog at 1
// the mix weight is 0 and the colour stays; at 0 it becomes the fog colour.
TEST(DefaultPrograms, QuotedLinesOfTheFragmentSteps) {
    struct TCase {
        std::vector<std::string> Defines;
        // Neighbouring literals join into one string, so line breaks in the table mean nothing;
        // only the written CR LF pairs are line ends in the shader.
        std::string Line;
    };
    // Shadow map numbers start at 1: map 0 is read for number 1 and map 3 for number 4, and a
    // number without a declared map returns 1.0, meaning no shadow. The sum is a weighted mean.
    // Two lights weighing 0.5 each, one fully shadowed and one free, give 0.5 / 1.0 = 0.5. If no
    // light weighs anything the result is 1.0, which also avoids a division by zero.
    const TCase cases[] = {
        // Each light weighs by the light it brings; it reads the map its record names, of the
        // maps the program declares.
        {{"LIGHTING", "SHADOW", "SHADOWMAPPING", "SHADOW_MAP_TEXTURE0", "SHADOW_MAP_TEXTURE3"},
         "    float l_ShadowWeight = dot(_Lights[i]._Diffuse.rgb, vec3(0.299, 0.587, 0.114)) * "
         "_Lights[i]._Intensity * LOCALS.Shading.x;\r\n"
         "    LOCALS.ShadowSum += l_ShadowWeight * LightShadow(_Lights[i]._ShadowMap, LOCALS.LightDir);\r\n"
         "    LOCALS.ShadowWeight += l_ShadowWeight;\r\n  }\r\n"},
        {{"LIGHTING", "SHADOW", "SHADOWMAPPING", "SHADOW_MAP_TEXTURE0", "SHADOW_MAP_TEXTURE3"},
         "float LightShadow(in int p_ShadowMap, in vec4 p_LightDir){\r\n"
         "  if(p_ShadowMap == 1){\r\n"
         "    return ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], _ShadowSplits0, "
         "p_LightDir);\r\n"
         "  }\r\n"
         "  if(p_ShadowMap == 4){\r\n"
         "    return ShadowCalculation(_ShadowMapTexture3, _PassData[0]._ShadowMapMatrix[3], _ShadowSplits3, "
         "p_LightDir);\r\n"
         "  }\r\n  return 1.0;\r\n}\r\n"},
        {{"LIGHTING", "PBR", "SHADOW", "VARIANCESHADOWMAPPING", "SHADOW_MAP_TEXTURE1"},
         "    float l_ShadowWeight = dot(l_Radiance, vec3(0.299, 0.587, 0.114)) * "
         "_Lights[i]._Intensity;\r\n"},
        {{"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING", "SHADOW_MAP_TEXTURE1"},
         "  if(p_ShadowMap == 2){\r\n"
         "    return ShadowCalculation(_ShadowMapTexture1, _PassData[0]._ShadowMapMatrix[1], "
         "_ShadowSplits1);\r\n  "
         "}\r\n"},
        {{"LIGHTING", "SHADOW", "SHADOWMAPPING"},
         "  LOCALS.ShadowSum = (LOCALS.ShadowWeight > 0.0) ? clamp(LOCALS.ShadowSum / LOCALS.ShadowWeight, "
         "0.0, "
         "1.0) : 1.0;\r\n  LOCALS.SumColor *= LOCALS.ShadowSum;\r\n"},
        {{"CLIPPINGPLANE"},
         "void main(){\r\n  TLocals LOCALS;\r\n  const int c_ClipPlaneFlag = 0x01;\r\n"
         "  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){ discard; "
         "}\r\n"},
        {{"LIGHTING", "USE_SPECULAR"}, "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;\r\n"},
        {{},
         "  LOCALS.Emissive = (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a);\r\n"
         "  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;\r\n  LOCALS.FragDepth = gl_FragCoord.z;\r\n"
         "  LOCALS.Normal = vars.v_TBN[2];\r\n"
         "  LOCALS.FragViewDir = normalize(_EyePos.xyz - LOCALS.TransfVertPos.xyz);\r\n"},
        {{"USE_TEXTURE"},
         "  LOCALS.TexCoord0 = vars.v_TexCoord0;\r\n  vec2 l_Tiling0 = _Material[0]._Texture[0]._Tiling;\r\n"
         "  LOCALS.TexCoord0 = fract(LOCALS.TexCoord0 * l_Tiling0);\r\n"},
        {{"USE_ALPHACUTOFF"},
         "  if( (_Material[0]._AlphaCutoff.x > 0.01) && (LOCALS.BaseColor.a < "
         "_Material[0]._AlphaCutoff.y)){\r\n"
         "    discard;\r\n  }\r\n"},
        {{"REFLECTION"},
         "    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);\r\n"},
        {{"REFRACTION"}, "    vec4 l_RefrTex = tex2D(_RefractionTexture, vars.v_TexCoord0);\r\n"},
        {{"LIGHTING", "PBR", "ENVIRONMENT"},
         "  float l_MipMapLevel = l_Roughness * 8.0;  if(_PassData[0]._RefractionPower > 0.0){\r\n"},
        {{"LIGHTING", "USE_TEXTURE", "POM", "POM_DISCARD"},
         "  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_POMTexture, LOCALS.TexCoord0, l_POMViewDir.xyz, "
         "0.0);\r\n"},
        {{},
         "  SurfaceShader(LOCALS);\r\n"
         "  LOCALS.SumColor = (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a) + "
         "_Material[0]._Ambient.rgb + "
         "_Material[0]._Diffuse.rgb + _Material[0]._Specular.rgb;\r\n  LOCALS.SumColor *= "
         "LOCALS.BaseColor.rgb;\r\n"
         "  LOCALS.SumColor *= _Brightness;\r\n"
         "  LOCALS.Alpha *= _Material[0]._Features.x;\r\n  o_Albedo = vec4(LOCALS.SumColor, "
         "LOCALS.Alpha);\r\n"
         "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(LOCALS.TransfVertPos.xyz, _EyePos.xyz));\r\n"
         "  const int c_IsTranslucent = 0x02;\r\n"},
    };
    // Each line must occur as one unbroken piece, so a step inserted between two quoted lines
    // fails the row even if the program would still be valid.
    for (const TCase& c : cases)
        EXPECT_TRUE(Contains(Generate(c.Defines).Fragment, c.Line)) << c.Line;
}

TEST(DefaultPrograms, FogConstantsAreTheOnlyPreprocessorLinesBesideTheVersion) {
    // Several switches are set so that the count below also covers the lighting, PBR and shadow
    // code, none of which may bring a directive of its own.
    const std::string fragment = Generate({"LIGHTING", "PBR", "SHADOW", "SHADOWMAPPING"}).Fragment;
    const std::string defines = "#define GLI_FOG_ENABLED        1\r\n"
                                "#define GLI_FOG_MODE_LINEAR    2\r\n"
                                "#define GLI_FOG_MODE_EXP       4\r\n"
                                "#define GLI_FOG_MODE_EXP2      8\r\n"
                                "float computeFog(vec3 p_VertPos, vec3 p_EyePos){\r\n";
    EXPECT_TRUE(Contains(fragment, defines));
    int directives = 0;
    // The condition both searches and tests. The increment steps past the sign just found, without
    // which the same one would be found for ever.
    for (size_t at = 0; (at = fragment.find('#', at)) != std::string::npos; ++at)
        ++directives;
    // One version line and the four fog constants make five.
    EXPECT_EQ(directives, 5);
}

TEST(DefaultPrograms, TheSnippetCallsSitWhereUsersExpectThem) {
    const TPrograms programs = Generate({"LIGHTING", "REFRACTION"});
    // The snippet runs after the texture steps and before the specular term is multiplied by its
    // colour, so it sees the sampled results and can still change SpecularColor with effect.
    EXPECT_TRUE(
        InOrder(MainOf(programs.Fragment), {"tex2D(_RefractionTexture", "  SurfaceShader(LOCALS);\r\n",
                                            "  LOCALS.Specular *= LOCALS.SpecularColor;\r\n"}));
    // The projected position is worked out before the snippet runs. A snippet that changes only
    // Position therefore alters v_VertPos, which is copied afterwards, but has to change
    // WorldViewProjVertPos too if the vertex is to move on screen.
    EXPECT_TRUE(InOrder(MainOf(programs.Vertex),
                        {"  LOCALS.WorldViewProjVertPos = TransformModelViewProjection(LOCALS.Position);\r\n",
                         "  VertexShader(LOCALS);\r\n", "  vars.v_VertPos = LOCALS.Position;\r\n"}));
}

TEST(DefaultPrograms, SerialisingTwiceGivesOneText) {
    TFakeGLFacts facts;
    auto fragment = VantrelTest::MakeFragmentBuilder();
    fragment->AddDefine("LIGHTING");
    const std::string first = fragment->ToString();
    // Writing the text must leave the builder as it was; anything added to the tree while writing
    // would appear a second time here.
    EXPECT_EQ(fragment->ToString(), first);
    fragment->AddDefine("PBR");
    // The second text could also be equal because an old one was handed back. This shows that a
    // new define does reach the next text.
    EXPECT_NE(fragment->ToString(), first);
    fragment->RemoveDefine("PBR");
    // Removing the define has to restore the first text exactly, so nothing that PBR brought in
    // may stay behind in the builder.
    EXPECT_EQ(fragment->ToString(), first);
}
