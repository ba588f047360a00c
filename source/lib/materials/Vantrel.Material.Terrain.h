// The terrain material: a Lambert material whose base colour is the sum of height-banded texture
// layers, each fading in and out over transition zones at its band's edges. The layers are the
// entries of the texture pool declared as one sampler array; each layer's band reaches the
// program in the Feature vector of its element of the material record.
#pragma once

#include "lib/materials/Vantrel.Material.Default.Source.h"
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

// One layer of the source: a bitmap with its height band. Every change is reported like any other
// setting of the entry, so the material's layers are rebuilt.
class TVantrelTerrainBitmap : public TVantrelBitmapPoolEntry {
    PLATFORM_CLASS(TVantrelTerrainBitmap, TVantrelBitmapPoolEntry)
public:
    explicit TVantrelTerrainBitmap(Platform::TCollection* ACollection)
        : TVantrelBitmapPoolEntry(ACollection) {}

    float GetMinHeight() const { return FMinHeight; }
    void SetMinHeight(float AValue) { SetHeight(FMinHeight, AValue); }
    float GetMaxHeight() const { return FMaxHeight; }
    void SetMaxHeight(float AValue) { SetHeight(FMaxHeight, AValue); }
    float GetLowTransition() const { return FLowTransition; }
    void SetLowTransition(float AValue) { SetHeight(FLowTransition, AValue); }
    float GetHighTransition() const { return FHighTransition; }
    void SetHighTransition(float AValue) { SetHeight(FHighTransition, AValue); }

    // The entry's settings, and the band into a terrain texture.
    void AssignTo(TVantrelTexturePoolEntry& ADest) const override;

protected:
    // Into another terrain bitmap the band goes along with the settings and pixels.
    void AssignTo(Platform::TPersistent* ADest) const override;

private:
    void SetHeight(float& AField, float AValue);

    float FMinHeight = 0;
    float FMaxHeight = 0;
    float FLowTransition = 0;
    float FHighTransition = 0;
};

// Always declared as one sampler array.
class TVantrelTerrainBitmapPool : public TVantrelBitmapPool {
    PLATFORM_CLASS(TVantrelTerrainBitmapPool, TVantrelBitmapPool)
public:
    explicit TVantrelTerrainBitmapPool(Platform::TPersistent* AOwner)
        : TVantrelBitmapPool(AOwner, TVantrelTerrainBitmap::StaticClass()) {
        SetDeclareAsArray(true);
    }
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

// The terrain's source: its pool holds the layers. The record's PoolTexturesOffset is set once, when
// the source is made, to the entries before the layers (none for a new source).
class TVantrelTerrainMaterialSource : public TVantrelDefaultMaterialSource {
    PLATFORM_CLASS(TVantrelTerrainMaterialSource, TVantrelDefaultMaterialSource)
public:
    using TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource;
    void AfterConstruction() override;

    // The layer at AIndex of the pool (nullptr for an entry of another kind).
    TVantrelTerrainBitmap* Layer(int AIndex) const {
        return dynamic_cast<TVantrelTerrainBitmap*>(FBitmaps->Items(AIndex));
    }

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    void DoCreateBitmapPool() override;
};

// The unit's start-up: form files know the source by name; they still do after its shut-down.
void InitializeTerrainMaterial();
void FinalizeTerrainMaterial();

} // namespace Vantrel
