// Colours from the vertices, lit: the default material with vertex colours and lighting, no textures.
// The unit holds the material and its source, the component form files store.
#pragma once

#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Default.h"

namespace Vantrel {

class TVantrelVertexColorMaterial : public TVantrelDefaultMaterial {
    PLATFORM_CLASS(TVantrelVertexColorMaterial, TVantrelDefaultMaterial)
public:
    explicit TVantrelVertexColorMaterial(Platform::TComponent* ASource = nullptr)
        : TVantrelDefaultMaterial(ASource) {}
    void AfterConstruction() override;

protected:
    // The defines are put back after every generation, so they hold from the next one on.
    void DoSetupVertexShader() override;
    void DoSetupFragmentShader() override;

private:
    void RestoreDefines(TVantrelGLSLNodeBuilder& ABuilder);
};

class TVantrelVertexColorMaterialSource : public TVantrelDefaultMaterialSource {
    PLATFORM_CLASS(TVantrelVertexColorMaterialSource, TVantrelDefaultMaterialSource)
public:
    using TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
};

// The unit's start-up: form files know the source by name; they still do after its shut-down.
void InitializeVertexColorMaterial();
void FinalizeVertexColorMaterial();

} // namespace Vantrel
