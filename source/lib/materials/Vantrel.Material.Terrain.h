// The terrain material: a Lambert material whose base colour is the sum of height-banded texture
// layers, each fading in and out over transition zones at its band's edges. The layers are the
// entries of the texture pool declared as one sampler array; each layer's band reaches the
// program in the Feature vector of its element of the material record.
#pragma once

#include "lib/materials/Vantrel.Material.Default.h"

namespace Vantrel {

// One layer in the material's texture pool.
class TVantrelTerrainTexture : public TVantrelTexturePoolEntry {
public:
    float MinHeight = 0;
    float MaxHeight = 0;
    float LowTransition = 0;
    float HighTransition = 0;
};

class TVantrelTerrainTexturePool : public TVantrelTexturePool {
public:
    TVantrelTerrainTexturePool() { DeclareAsArray = true; }

protected:
    std::unique_ptr<TVantrelTexturePoolEntry> NewEntry() const override {
        return std::make_unique<TVantrelTerrainTexture>();
    }
};

// Writes the function TerrainSurf when TERRAINMAP is defined.
class TVantrelGLSLTerrainMapFuncNode : public TVantrelDeclarationNode {
    PLATFORM_CLASS(TVantrelGLSLTerrainMapFuncNode, TVantrelDeclarationNode)
public:
    using TVantrelDeclarationNode::TVantrelDeclarationNode;
    std::string ToString() const override;
};

// The base colour from TerrainSurf when TERRAINMAP is defined, the default step otherwise.
class TVantrelGLSLTerrainMapBaseColorNode : public TVantrelGLSLGetBaseColorNode {
    PLATFORM_CLASS(TVantrelGLSLTerrainMapBaseColorNode, TVantrelGLSLGetBaseColorNode)
public:
    using TVantrelGLSLGetBaseColorNode::TVantrelGLSLGetBaseColorNode;
    std::string ToString() const override;
};

class TVantrelTerrainMaterial : public TVantrelDefaultMaterial {
    PLATFORM_CLASS(TVantrelTerrainMaterial, TVantrelDefaultMaterial)
public:
    explicit TVantrelTerrainMaterial(Platform::TComponent* ASource = nullptr)
        : TVantrelDefaultMaterial(ASource) {}
    void AfterConstruction() override;

    // The default step, then each layer's band and tiling into record element PoolTexturesOffset
    // + its index in the sampler array: the element TerrainSurf reads for the sampler it samples,
    // whatever dynamic or separately declared entries stand between the layers in the pool.
    void DoApplyMaterial(TVantrelContext* AContext) override;

protected:
    void DoCreateTexturePool() override;
    void DoCreateVertexShader() override;
    void DoCreateFragmentShader() override;
};

} // namespace Vantrel
