// The model component: the scene's root of a model, built from a model definition. This is the
// side the loaders see (IVantrelModel): an empty model made for an owner, and a definition loaded
// into it and kept. Building the scene objects from the definition (cameras, lights, the mesh
// hierarchy, armatures, animations) is BuildFromDefinition, which the scene's model fills in.
#pragma once

#include "lib/definitions/Vantrel.ModelComponent.h"
#include "platform/Platform.Classes.h"

#include <memory>

namespace Vantrel {

class TModelDef;

class TVantrelModel : public Platform::TComponent, public IVantrelModel {
    PLATFORM_CLASS(TVantrelModel, Platform::TComponent)
public:
    // An empty model owned by AOwner (may be null): wireframe and hit test off, no definition.
    explicit TVantrelModel(Platform::TComponent* AOwner);
    ~TVantrelModel() override;

    // Nothing for null; otherwise the definition becomes Def (shared with whoever else holds it, such
    // as a package's model asset) and the model is built from it.
    void LoadFromDefinition(std::shared_ptr<TModelDef> ADef) override;
    std::shared_ptr<TModelDef> GetDef() const override { return FDef; }

    bool GetWireframe() const { return FWireframe; }
    void SetWireframe(bool AValue) { FWireframe = AValue; }
    bool GetHitTest() const { return FHitTest; }
    void SetHitTest(bool AValue) { FHitTest = AValue; }

    // The animation frame cache's side of IVantrelModel (GetRootMesh, GetAnimation, GetArmatures)
    // answers "none" until BuildFromDefinition makes meshes, animations and armatures here; the
    // scene's mesh, animation and armature components implement IVantrelMesh, IVantrelAnimation
    // (with IVantrelSkeletonAnimation and IVantrelKeyAnimation) and IVantrelArmature.

protected:
    // Makes the scene objects of Def; the base makes none.
    virtual void BuildFromDefinition() {}

private:
    std::shared_ptr<TModelDef> FDef;
    bool FWireframe = false;
    bool FHitTest = false;
};

// Installs the factory through which the loaders make model components (a TVantrelModel for the
// owner), and puts back the factory it replaced. Vantrel::Initialize() runs them.
void InitializeModelComponent();
void FinalizeModelComponent();

} // namespace Vantrel
