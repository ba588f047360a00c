/*
 * Registers a small GLSL vertex and pixel pair, and on each apply hands the pixel stage its
 * colour. DoInitialize() declares the variable names and sizes, and DoApply() later sets "Color"
 * by that same name.
 */
#include "lib/materials/Vantrel.Material.Lines.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace Vantrel {

using namespace Platform;

namespace {

// Each dot product with one row yields one component of the clip position, so the four array
// entries must arrive as rows in x, y, z, w order.
constexpr std::string_view VertexShader = R"(#version 430
uniform vec4 _MVPMatrix[4];
in vec3 a_Position;
void main() {
    vec4 p = vec4(a_Position, 1.0);
    gl_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), dot(_MVPMatrix[3], p));
}
)";

constexpr std::string_view PixelShader = R"(#version 430
uniform vec4 _Color;
layout(location = 0) out vec4 o_Color;
void main() { o_Color = _Color; }
)";

std::vector<std::uint8_t> Bytes(std::string_view AText) {
    return {AText.begin(), AText.end()};
}

} // namespace

void TVantrelLineMaterial::DoInitialize() {
    FVertexShader = TShaderManager::RegisterShaderFromData(
        "VantrelLines.fvs", TContextShaderKind::VertexShader, "",
        {TContextShaderSource::Create(
            TContextShaderArch::GLSL, Bytes(VertexShader),
            {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
    FPixelShader = TShaderManager::RegisterShaderFromData(
        "VantrelLines.fps", TContextShaderKind::PixelShader, "",
        {TContextShaderSource::Create(
            TContextShaderArch::GLSL, Bytes(PixelShader),
            {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)})});
}

void TVantrelLineMaterial::DoApply(TContext3D* AContext) {
    TCustomMaterial::DoApply(AContext);
    TAlphaColorF color = TAlphaColorF::Create(Color);
    // The opacity goes into a local copy, so repeated draws do not compound it: alpha 0.8 at
    // opacity 0.5 sends 0.4 each time.
    color.A *= AContext->CurrentOpacity();
    AContext->SetShaderVariable("Color",
                                std::vector<TVector3D>{TVector3D{color.R, color.G, color.B, color.A}});
}

} // namespace Vantrel
