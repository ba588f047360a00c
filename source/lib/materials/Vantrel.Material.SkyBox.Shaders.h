// The GLSL texts of the sky material's five shaders, each put together from fixed pieces (the
// version, the fog defines, the texture helpers, the "SkyBoxShaderData" block, the inputs and
// mains). Kept apart from the material so tests and tools can read the same texts.
#pragma once

#include <string>

namespace Vantrel::SkyBoxShaders {

// The cube-map sky: vertex and pixel shader.
const std::string& CubeMapVertex();
const std::string& CubeMapPixel();
// The vertex shader the procedural and the blank sky share.
const std::string& ProceduralVertex();
const std::string& ProceduralPixel();
const std::string& BlankPixel();

} // namespace Vantrel::SkyBoxShaders
