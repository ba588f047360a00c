// What the loaders and the animation frame cache need of a model component: it takes a model
// definition and answers with the one it holds; the frame cache plays its animations, lets its
// armatures skin its meshes and reads the skinned vertices back. The scene's components implement
// these interfaces, and its model installs the factory through which the loaders make new
// components for an owner.
#pragma once

#include "platform/objects/Platform.Collections.h"

#include <functional>
#include <memory>
#include <vector>

namespace Platform {
class TComponent;
class TMeshData;
class TVertexBuffer;
} // namespace Platform

namespace Vantrel {

class TAnimationDef;
class TMeshDef;
class TModelDef;

// The working vertex buffers of a bake, per mesh definition: the armatures skin into these instead
// of the meshes' own data.
using TMeshVertexBuffers = Platform::TDictionary<TMeshDef*, std::unique_ptr<Platform::TVertexBuffer>>;

// A mesh component: the definition it was built from, its platform mesh data and its sub-meshes.
class IVantrelMesh {
public:
    virtual ~IVantrelMesh() = default;
    virtual TMeshDef* GetMeshDef() const = 0;
    // Null when the mesh has no data.
    virtual Platform::TMeshData* GetMeshData() = 0;
    virtual int GetMeshCount() const = 0;
    virtual IVantrelMesh* GetMesh(int AIndex) const = 0;
};

// One property animation of a model animation.
class IVantrelKeyAnimation {
public:
    virtual ~IVantrelKeyAnimation() = default;
    // Back to time 0, with its first frame applied.
    virtual void ResetCaching() = 0;
};

// The key animations of a model animation, stepped off-line.
class IVantrelSkeletonAnimation {
public:
    virtual ~IVantrelSkeletonAnimation() = default;
    virtual int GetInterpolatorCount() const = 0;
    virtual IVantrelKeyAnimation* GetInterpolator(int AIndex) const = 0;
    // Moves every key animation ADeltaTime seconds on from where it stands; ATime is the time
    // played so far.
    virtual void ProcessAnimationRemote(double ATime, double ADeltaTime) = 0;
};

// One animation of a model, as its animation manager holds it.
class IVantrelAnimation {
public:
    virtual ~IVantrelAnimation() = default;
    // Starts the skeleton animation and makes this the model's current animation.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual IVantrelSkeletonAnimation* GetSkeleton() const = 0;
};

// A skeleton of a model: skins its meshes on the CPU.
class IVantrelArmature {
public:
    virtual ~IVantrelArmature() = default;
    // Skins each of its meshes into the buffer ABuffers holds for the mesh's definition (when
    // given and present), else into the mesh's own vertex data.
    virtual void AnimateSkin(TMeshVertexBuffers* ABuffers) = 0;
};

class IVantrelModel {
public:
    using TFactory = std::function<IVantrelModel*(Platform::TComponent* AOwner)>;

    virtual ~IVantrelModel() = default;
    // Builds the component from ADef and keeps it as its definition; nothing for null. The
    // definition is shared: a package's model asset may hold it too, and it lives while either
    // does, so reloading the package never frees a definition a component still draws.
    virtual void LoadFromDefinition(std::shared_ptr<TModelDef> ADef) = 0;
    virtual std::shared_ptr<TModelDef> GetDef() const = 0;

    // The frame cache's side, which the scene fills in: the model as the root of its mesh tree,
    // the animation its animation manager holds for a definition, and the armatures it owns.
    virtual IVantrelMesh* GetRootMesh() { return nullptr; }
    virtual IVantrelAnimation* GetAnimation(const TAnimationDef*) { return nullptr; }
    virtual std::vector<IVantrelArmature*> GetArmatures() { return {}; }

    // A new, empty model component owned by AOwner (which may be null). Raises
    // EVantrelLoaderException while no factory is installed.
    static IVantrelModel* Create(Platform::TComponent* AOwner);
    // Installs the factory; returns the one it replaces. An empty factory uninstalls.
    static TFactory SetFactory(TFactory AFactory);
};

} // namespace Vantrel
