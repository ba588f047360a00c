/*
 * Checks the context types against a live driver. A small program is linked so that GL itself
 * reports the std140 offset of record members, and these are compared with the C++ structs. The
 * other tests provoke GL errors on purpose and watch how the error readers, the extension list and
 * the memory queries react. GL's error state is shared by everything on the context, so the order
 * of calls inside a test matters: a read also clears what it finds.
 */
#include "GlFixture.h"
#include "lib/context/Vantrel.Context.Extension.OpenGL.h"
#include "lib/context/Vantrel.Context.Memory.OpenGL.h"
#include "lib/context/Vantrel.Context.Types.OpenGL.h"

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace Vantrel;

namespace {

class ShaderRecords : public VantrelTest::TGlTest {};

// The records declared as GLSL structs in a std140 block, as the generated shaders declare them.
const char* const LAYOUT_SHADER = R"(#version 430
struct TVantrelShaderLight {
  int LightType; vec4 Position; vec4 Direction; vec4 Ambient; vec4 Diffuse; vec4 Specular; vec4 Scattering;
  float SpotCutoff; float SpotCosCutoff; float SpotExponent; float ConstantAttenuation; float LinearAttenuation;
  float QuadraticAttenuation; float Intensity; int Enabled;
};
struct TVantrelShaderTexture { vec4 Feature; vec2 Tiling; };
struct TVantrelShaderMaterial {
  vec4 Emissive; vec4 Ambient; vec4 Diffuse; vec4 Specular; vec4 Clipping; vec2 AlphaCutoff; vec2 Reserve;
  vec4 Displacement; vec4 Features; float Shininess; int Textures; int PoolTexturesOffset; int PoolTextures;
  TVantrelShaderTexture Texture[16];
};
layout(std140) uniform Records { TVantrelShaderMaterial Material; TVantrelShaderLight Lights[2]; int After; };
out vec4 o;
void main() { o = Material.Diffuse + Lights[1].Position * float(After); }
)";

} // namespace

// In std140 a vec4 starts on a multiple of 16 and a struct's size is rounded up to 16. The light's
// Position therefore sits at 16 although the int before it takes 4 bytes, and a texture entry of
// 24 bytes takes 32. The C++ structs must hold the same padding, or a raw copy into a uniform
// buffer shifts every later member.
TEST_F(ShaderRecords, LayoutsMatchTheStd140OffsetsGlReports) {
    const GLuint program =
        VantrelTest::BuildProgram("#version 430\nvoid main() { gl_Position = vec4(0); }\n", LAYOUT_SHADER);
    // The material takes 144 bytes before its textures and 16 * 32 for them, 656 in total. That is
    // a multiple of 16, so the lights follow without a gap: Lights[1] starts at 656 + 144 = 800
    // and After at 944.
    const std::size_t lights = sizeof(TVantrelShaderMaterial);
    const std::pair<const char*, std::size_t> members[] = {
        {"Material.Emissive", offsetof(TVantrelShaderMaterial, Emissive)},
        {"Material.Clipping", offsetof(TVantrelShaderMaterial, Clipping)},
        {"Material.AlphaCutoff", offsetof(TVantrelShaderMaterial, AlphaCutoff)},
        {"Material.Reserve", offsetof(TVantrelShaderMaterial, Reserve)},
        {"Material.Displacement", offsetof(TVantrelShaderMaterial, Displacement)},
        {"Material.Features", offsetof(TVantrelShaderMaterial, Features)},
        {"Material.Shininess", offsetof(TVantrelShaderMaterial, Shininess)},
        {"Material.Textures", offsetof(TVantrelShaderMaterial, Textures)},
        {"Material.PoolTexturesOffset", offsetof(TVantrelShaderMaterial, PoolTexturesOffset)},
        {"Material.PoolTextures", offsetof(TVantrelShaderMaterial, PoolTextures)},
        {"Material.Texture[0].Feature", offsetof(TVantrelShaderMaterial, Texture)},
        {"Material.Texture[1].Tiling", offsetof(TVantrelShaderMaterial, Texture) +
                                           sizeof(TVantrelShaderTexture) +
                                           offsetof(TVantrelShaderTexture, Tiling)},
        {"Material.Texture[15].Feature",
         offsetof(TVantrelShaderMaterial, Texture) + 15 * sizeof(TVantrelShaderTexture)},
        {"Lights[0].LightType", lights + offsetof(TVantrelShaderLight, LightType)},
        {"Lights[0].Position", lights + offsetof(TVantrelShaderLight, Position)},
        {"Lights[0].Scattering", lights + offsetof(TVantrelShaderLight, Scattering)},
        {"Lights[0].SpotCutoff", lights + offsetof(TVantrelShaderLight, SpotCutoff)},
        {"Lights[0].Intensity", lights + offsetof(TVantrelShaderLight, Intensity)},
        {"Lights[0].Enabled", lights + offsetof(TVantrelShaderLight, Enabled)},
        {"Lights[1].LightType", lights + sizeof(TVantrelShaderLight)},
        {"Lights[1].Specular",
         lights + sizeof(TVantrelShaderLight) + offsetof(TVantrelShaderLight, Specular)},
        {"After", lights + 2 * sizeof(TVantrelShaderLight)},
    };
    for (const auto& [name, offset] : members) {
        GLuint index = GL_INVALID_INDEX;
        // Members of a std140 block stay active even when the shader doesn't read them, so names
        // such as Material.Reserve still get an index. A misspelt name leaves GL_INVALID_INDEX and
        // stops the test before the index is used.
        glGetUniformIndices(program, 1, &name, &index);
        ASSERT_NE(index, GL_INVALID_INDEX) << name;
        // Starting from -1 makes a failed query show up, since the cast value equals no real
        // offset.
        GLint glOffset = -1;
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &glOffset);
        EXPECT_EQ(std::size_t(glOffset), offset) << name;
    }
    glDeleteProgram(program);
}

TEST_F(ShaderRecords, ErrorFlagsAreReadOrdAndCleared) {
    // Shows that nothing is pending beforehand, so the next flags can only come from the glEnable
    // below.
    EXPECT_EQ(GetErrorFlags(), 0u);
    glEnable(0xFFFF); // GL_INVALID_ENUM
    EXPECT_EQ(OpenGL_GetErrorFlags(), unsigned(GL_INVALID_ENUM));
    EXPECT_FALSE(OpenGL_HasErrors());
    // With texture 0 bound, the bad filter value is refused on the default texture and no texture
    // object is involved.
    VantrelTest::GlState().BindTexture(GL_TEXTURE_2D, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, 0x1234);
    EXPECT_TRUE(HasErrors());
    // HasErrors consumes what it reports, so the driver has nothing left to return.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

namespace {

// The suite set-up starts the engine, which installs the OpenGL extension and memory classes.
class Extensions : public VantrelTest::TGlTest {};

} // namespace

TEST_F(Extensions, DriverListIsSortedCaseBlindAndHasNoEmptyNames) {
    const auto extensions = TExtensions::Create();
    // Without this the checks below would pass on an empty list.
    ASSERT_GT(extensions->Extensions.size(), 10u);
    EXPECT_TRUE(std::none_of(extensions->Extensions.begin(), extensions->Extensions.end(),
                             [](const std::string& n) { return n.empty(); }));
    // The comparison is strict, so names that differ only in case may stand next to each other in
    // either order.
    EXPECT_TRUE(std::is_sorted(
        extensions->Extensions.begin(), extensions->Extensions.end(),
        [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }));
    for (const auto& name : extensions->Extensions) {
        std::string lower = name;
        // The cast to unsigned char is needed because std::tolower is undefined for negative char
        // values.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        ASSERT_TRUE(extensions->Extension(lower)) << name;
        ASSERT_TRUE(extensions->GetExtension(name)) << name;
    }
    EXPECT_TRUE(extensions->Extension("GL_ARB_uniform_buffer_object"));
    EXPECT_FALSE(extensions->Extension("GL_NOT_AN_EXTENSION"));
    std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::transform(renderer.begin(), renderer.end(), renderer.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    // Renderer() gives the driver's name in upper case, so code that searches it must use
    // upper-case text.
    EXPECT_EQ(extensions->Renderer(), renderer);
}

// An error that is already pending when Create runs leaves the object empty but usable: lookups
// answer false, even for an extension the previous test finds.
TEST_F(Extensions, PendingErrorLeavesTheListEmpty) {
    glEnable(0xFFFF);
    const auto extensions = TExtensions::Create();
    EXPECT_TRUE(extensions->Extensions.empty());
    EXPECT_TRUE(extensions->Renderer().empty());
    EXPECT_FALSE(extensions->Extension("GL_ARB_uniform_buffer_object"));
}

TEST_F(Extensions, MemoryIsZeroWithoutTheNvxInformationAndLeavesNoError) {
    if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info"))
        GTEST_SKIP() << "the driver reports GPU memory";
    // Both queries run before the error check, so an unsupported memory enum that either one left
    // behind would be caught there.
    EXPECT_EQ(TVantrelMemoryManager::GetTotalMemory(), 0);
    EXPECT_EQ(TVantrelMemoryManager::GetCurrentMemory(), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
