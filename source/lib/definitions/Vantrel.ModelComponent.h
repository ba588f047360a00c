// What the loaders need of a model component: it takes a model definition and answers with the one
// it holds. The scene's model component implements it and installs the factory through which the
// loaders make new components for an owner.
#pragma once

#include <functional>

namespace Platform {
class TComponent;
}

namespace Vantrel {

class TModelDef;

class IVantrelModel {
public:
    using TFactory = std::function<IVantrelModel*(Platform::TComponent* AOwner)>;

    virtual ~IVantrelModel() = default;
    // Builds the component from ADef and keeps it as its definition; nothing for null. The
    // component frees the definition later unless a package's asset holds it.
    virtual void LoadFromDefinition(TModelDef* ADef) = 0;
    virtual TModelDef* GetDef() const = 0;

    // A new, empty model component owned by AOwner (which may be null). Raises
    // EVantrelLoaderException while no factory is installed.
    static IVantrelModel* Create(Platform::TComponent* AOwner);
    // Installs the factory; returns the one it replaces. An empty factory uninstalls.
    static TFactory SetFactory(TFactory AFactory);
};

} // namespace Vantrel
