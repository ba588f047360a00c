// The switch sets of the materials for the program tests and the benchmark: the variants' sets
// after their constructors, and the samplers their default bitmaps declare.
#pragma once

#include "lib/materials/Vantrel.Material.Default.GLSL.h"

#include <algorithm>
#include <string>
#include <vector>

namespace VantrelTest {

using TDefineSet = std::vector<std::string>;

// Vertex colour, Lambert, Phong, Blinn-Phong, normal map, bump map, parallax, PBR, and the
// terrain's switches (its own nodes aside).
inline const std::vector<TDefineSet>& VariantDefineSets() {
    static const std::vector<TDefineSet> sets = {
        {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "BLINNPHONG", "USE_VERTEXCOLOR"},
        {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"},
        {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "PHONG"},
        {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "BLINNPHONG"},
        {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "BLINNPHONG",
         "DISPLACEMENT", "NORMALMAP", "BUMP"},
        {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "BLINNPHONG",
         "DISPLACEMENT", "NORMALMAP", "BUMP", "SPECULARMAP"},
        {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "BLINNPHONG",
         "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"},
        {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT",
         "NORMALMAP", "BUMP", "PBR", "POM", "POM_DISCARD", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC",
         "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"},
        {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "TERRAINMAP"},
    };
    return sets;
}

inline bool HasDefine(const TDefineSet& ADefines, const std::string& AName) {
    return std::find(ADefines.begin(), ADefines.end(), AName) != ADefines.end();
}

// The samplers the default bitmaps of a material with these switches would declare: the
// displacement map in the vertex program, every other entry in the fragment program.
inline void DeclareDefaultSamplers(Vantrel::TVantrelGLSLNodeBuilder& AVertex,
                                   Vantrel::TVantrelGLSLNodeBuilder& AFragment, const TDefineSet& ADefines) {
    using Vantrel::TVantrelTextureKind;
    const auto add = [](Vantrel::TVantrelGLSLNodeBuilder& ABuilder, const std::string& AName,
                        TVantrelTextureKind AKind = TVantrelTextureKind::Texture2D) {
        auto* node =
            ABuilder.Globals()->Uniforms()->Textures()->AddNew<Vantrel::TVantrelGLSLTextureUniformNode>();
        node->SetId(AName);
        node->TextureKind = AKind;
    };
    if (HasDefine(ADefines, "DISPLACEMENT"))
        add(AVertex, "DisplacementMapTexture");
    if (HasDefine(ADefines, "USE_TEXTURE0"))
        add(AFragment, "Texture0");
    if (HasDefine(ADefines, "NORMALMAP"))
        add(AFragment, "NormalMapTexture");
    if (HasDefine(ADefines, "REFLECTION"))
        add(AFragment, "ReflectionTexture");
    if (HasDefine(ADefines, "REFRACTION"))
        add(AFragment, "RefractionTexture");
    if (HasDefine(ADefines, "ENVIRONMENT"))
        add(AFragment, "EnvironmentTexture", TVantrelTextureKind::CubeMap);
    if (HasDefine(ADefines, "SHADOW"))
        for (int i = 0; i < 8; ++i)
            add(AFragment, "ShadowMapTexture" + std::to_string(i));
    if (HasDefine(ADefines, "SPECULARMAP") || HasDefine(ADefines, "SpecularMapTexture"))
        add(AFragment, "SpecularMapTexture");
    if (HasDefine(ADefines, "POM"))
        add(AFragment, "POMTexture");
    if (HasDefine(ADefines, "PBR"))
        for (const char* name :
             {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture"})
            add(AFragment, name);
}

struct TGeneratedPrograms {
    std::string Vertex;
    std::string Fragment;
};

// Both builders made as a material makes them, the switches set on both, the samplers declared.
struct TProgramBuilders {
    Platform::TObjectPtr<Vantrel::TVantrelGLSLVertexShader> Vertex;
    Platform::TObjectPtr<Vantrel::TVantrelGLSLFragmentShader> Fragment;

    explicit TProgramBuilders(const TDefineSet& ADefines)
        : Vertex(Platform::CreateOwned<Vantrel::TVantrelGLSLVertexShader>(nullptr)),
          Fragment(Platform::CreateOwned<Vantrel::TVantrelGLSLFragmentShader>(nullptr)) {
        // "!NAME" takes away a switch the builders set themselves.
        for (const std::string& name : ADefines) {
            if (name.starts_with('!')) {
                Vertex->RemoveDefine(name.substr(1));
                Fragment->RemoveDefine(name.substr(1));
                continue;
            }
            Vertex->AddDefine(name);
            Fragment->AddDefine(name);
        }
        DeclareDefaultSamplers(*Vertex, *Fragment, ADefines);
    }

    TGeneratedPrograms Generate() const { return {Vertex->ToString(), Fragment->ToString()}; }
};

} // namespace VantrelTest
