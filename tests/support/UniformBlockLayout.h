// Checks a CPU record against the std140 block a linked program declares: the block's size and
// each member's offset as the driver reports them.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <string>
#include <vector>

namespace VantrelTest {

struct TBlockMember {
    std::string Name; // as GL names it: "_Lights[1]._Diffuse"
    std::size_t Offset;
};

// Fails the current test for a missing block or member, another size or another offset.
void ExpectBlockLayout(GLuint AProgram, const char* ABlock, std::size_t ASize,
                       const std::vector<TBlockMember>& AMembers);

// The members of an array of shader lights ("_Lights[i]._Position", ...) at ABase, ACount of them.
std::vector<TBlockMember> ShaderLightMembers(const std::string& AArray, std::size_t ABase, int ACount);

} // namespace VantrelTest
