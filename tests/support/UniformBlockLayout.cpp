/*
 * Compares the layout a linked GL program reports for a uniform block with the offsets a C++
 * record has. ShaderLightMembers builds the expected names and offsets from the record with
 * offsetof, and ExpectBlockLayout asks the driver for each of them. A current GL context is needed
 * for the second step, not for the first.
 */
#include "UniformBlockLayout.h"

#include <gtest/gtest.h>

#include "GlFixture.h"
#include "lib/context/Vantrel.Context.Types.h"

namespace VantrelTest {

void ExpectBlockLayout(GLuint AProgram, const char* ABlock, std::size_t ASize,
                       const std::vector<TBlockMember>& AMembers) {
    const GLuint block = glGetUniformBlockIndex(AProgram, ABlock);
    // ASSERT returns from this function alone, so the calling test runs on after a missing block
    // or member.
    ASSERT_NE(block, GL_INVALID_INDEX) << ABlock;
    GLint size = 0;
    glGetActiveUniformBlockiv(AProgram, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_EQ(size, GLint(ASize)) << ABlock;
    for (const TBlockMember& member : AMembers) {
        const char* name = member.Name.c_str();
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(AProgram, 1, &name, &index);
        ASSERT_NE(index, GL_INVALID_INDEX) << member.Name;
        // No member can lie at -1, so a query that writes nothing cannot pass for offset 0.
        GLint offset = -1;
        glGetActiveUniformsiv(AProgram, 1, &index, GL_UNIFORM_OFFSET, &offset);
        EXPECT_EQ(offset, GLint(member.Offset)) << member.Name;
    }
}

std::vector<TBlockMember> ShaderLightMembers(const std::string& AArray, std::size_t ABase, int ACount) {
    using Vantrel::TVantrelShaderLight;
    // The strings are the shader's spelling, which differs from the C++ one in places, such as
    // _SpotCutOff for SpotCutoff.
    const std::pair<const char*, std::size_t> fields[] = {
        {"_LightType", offsetof(TVantrelShaderLight, LightType)},
        {"_ShadowMap", offsetof(TVantrelShaderLight, ShadowMap)},
        {"_Position", offsetof(TVantrelShaderLight, Position)},
        {"_Direction", offsetof(TVantrelShaderLight, Direction)},
        {"_Ambient", offsetof(TVantrelShaderLight, Ambient)},
        {"_Diffuse", offsetof(TVantrelShaderLight, Diffuse)},
        {"_Specular", offsetof(TVantrelShaderLight, Specular)},
        {"_Scattering", offsetof(TVantrelShaderLight, Scattering)},
        {"_SpotCutOff", offsetof(TVantrelShaderLight, SpotCutoff)},
        {"_SpotCosCutoff", offsetof(TVantrelShaderLight, SpotCosCutoff)},
        {"_SpotExponent", offsetof(TVantrelShaderLight, SpotExponent)},
        {"_ConstantAttenuation", offsetof(TVantrelShaderLight, ConstantAttenuation)},
        {"_LinearAttenuation", offsetof(TVantrelShaderLight, LinearAttenuation)},
        {"_QuadraticAttenuation", offsetof(TVantrelShaderLight, QuadraticAttenuation)},
        {"_Intensity", offsetof(TVantrelShaderLight, Intensity)},
        {"_Enabled", offsetof(TVantrelShaderLight, Enabled)},
    };
    // Elements lie sizeof(TVantrelShaderLight) apart, so the record's size, trailing padding
    // included, must equal the array stride in the block.
    std::vector<TBlockMember> members;
    for (int i = 0; i < ACount; ++i)
        for (const auto& [name, offset] : fields)
            members.push_back({AArray + "[" + std::to_string(i) + "]." + name,
                               ABase + std::size_t(i) * sizeof(TVantrelShaderLight) + offset});
    return members;
}

} // namespace VantrelTest
