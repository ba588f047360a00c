// Parallax occlusion mapping over a normal map, with edge discard.
// The unit holds the material and its source, the component form files store.
#pragma once

#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Default.h"

namespace Vantrel {

class TVantrelPOMMaterial : public TVantrelDefaultMaterial {
    PLATFORM_CLASS(TVantrelPOMMaterial, TVantrelDefaultMaterial)
public:
    explicit TVantrelPOMMaterial(Platform::TComponent* ASource = nullptr)
        : TVantrelDefaultMaterial(ASource) {}
    void AfterConstruction() override;

    // POM_DISCARD in the fragment builder: fragments whose parallax offset leaves the texture
    // are dropped.
    bool GetParallaxDiscardEdges() const;
    virtual void SetParallaxDiscardEdges(bool AValue);

protected:
    void DoCreateVertexShader() override;
    void DoCreateFragmentShader() override;
};

class TVantrelPOMMaterialSource : public TVantrelDefaultMaterialSource {
    PLATFORM_CLASS(TVantrelPOMMaterialSource, TVantrelDefaultMaterialSource)
public:
    using TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource;

    // The bitmap "POMTexture".
    TVantrelTextureBitmap* GetParallaxOcclusionMap() const;
    void SetParallaxOcclusionMap(TVantrelTextureBitmap* AValue);
    bool GetParallaxDiscardEdges() const;
    void SetParallaxDiscardEdges(bool AValue);

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    // POMTexture comes after the default bitmaps.
    void DoCreateDefaultBitmaps() override;

private:
    TVantrelPOMMaterial* POMMaterial() const;
};

// The unit's start-up: form files know the source by name; they still do after its shut-down.
void InitializePOMMaterial();
void FinalizePOMMaterial();

} // namespace Vantrel
