// A material that draws a mesh once with a fixed base program (position and depth only) and then
// once per layer with the material of another source, blended over the first result. The draw
// path repeats the draw while the context's current layered material is set.
#pragma once

#include "lib/context/Vantrel.Context.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <string>

namespace Vantrel {

class TVantrelLayeredMaterialSource;

// One layer: a name and a material source it does not own. The layered source is told when that
// source goes away, and the item forgets it.
class TVantrelLayeredMaterialItem : public Platform::TCollectionItem {
    PLATFORM_CLASS(TVantrelLayeredMaterialItem, Platform::TCollectionItem)
public:
    explicit TVantrelLayeredMaterialItem(Platform::TCollection* ACollection)
        : Platform::TCollectionItem(ACollection) {}
    void Assign(const Platform::TPersistent* ASource) override;
    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override;
    Platform::TMaterialSource* GetMaterial() const { return FMaterial; }
    void SetMaterial(Platform::TMaterialSource* AValue);
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation);

private:
    std::string FName;
    Platform::TMaterialSource* FMaterial = nullptr;
};

class TVantrelLayeredMaterialCollection : public Platform::TOwnedCollection {
    PLATFORM_CLASS(TVantrelLayeredMaterialCollection, Platform::TOwnedCollection)
public:
    explicit TVantrelLayeredMaterialCollection(Platform::TPersistent* AOwner)
        : Platform::TOwnedCollection(AOwner, TVantrelLayeredMaterialItem::StaticClass()) {}
    TVantrelLayeredMaterialItem* Items(int AIndex) const {
        return static_cast<TVantrelLayeredMaterialItem*>(TOwnedCollection::Items(AIndex));
    }
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation);
};

class TVantrelLayeredMaterial : public Platform::TCustomMaterial, public IVantrelLayeredMaterial {
    PLATFORM_CLASS(TVantrelLayeredMaterial, Platform::TCustomMaterial)
public:
    explicit TVantrelLayeredMaterial(TVantrelLayeredMaterialSource* ASource) : FSource(ASource) {}
    // Gives the base program back: its shaders and every linked program that uses them.
    ~TVantrelLayeredMaterial() override;

    TVantrelLayeredMaterialSource* Source() const { return FSource; }
    int GetMaterialsCount() const override;
    // The layer's source; nullptr for an index out of range or a layer without one.
    Platform::TMaterialSource* GetMaterialItem(TVantrelContext* AContext, int AIndex) override;
    // The layer at AIndex, or nullptr out of range.
    TVantrelLayeredMaterialItem* GetLayerItem(int AIndex) const;
    // The layers are blended over what the base left: a draw with them keeps its place.
    bool DependsOnDrawOrder() const override { return true; }
    Platform::TContextShader* VertexShader() const { return FVertexShader; }
    Platform::TContextShader* PixelShader() const { return FPixelShader; }

    static const char* const BaseVertexText;
    static const char* const BaseFragmentText;

protected:
    void DoInitialize() override;
    // Binds the base program and the matrix, then marks the context's draws as layered.
    void DoApply(Platform::TContext3D* AContext) override;

private:
    TVantrelLayeredMaterialSource* FSource;
};

class TVantrelLayeredMaterialSource : public Platform::TMaterialSource {
    PLATFORM_CLASS(TVantrelLayeredMaterialSource, Platform::TMaterialSource)
public:
    explicit TVantrelLayeredMaterialSource(Platform::TComponent* AOwner);

    TVantrelLayeredMaterialCollection* GetMaterials() const { return FMaterials.get(); }
    void SetMaterials(TVantrelLayeredMaterialCollection* AValue);
    TVantrelLayeredMaterialItem* AddLayer(const std::string& AName, Platform::TMaterialSource* AMaterial);

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

private:
    friend class TVantrelLayeredMaterialItem;
    Platform::TObjectPtr<TVantrelLayeredMaterialCollection> FMaterials;
};

} // namespace Vantrel
