// What the loaders need of a model component: it takes a model definition and answers with the one
// it holds. The scene's model component implements it and installs the factory through which the
// loaders make new components for an owner.
#pragma once

#include <functional>
#include <memory>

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
    // definition is shared: a package's model asset may hold it too, and it lives while either
    // does, so reloading the package never frees a definition a component still draws.
    virtual void LoadFromDefinition(std::shared_ptr<TModelDef> ADef) = 0;
    virtual std::shared_ptr<TModelDef> GetDef() const = 0;

    // A new, empty model component owned by AOwner (which may be null). Raises
    // EVantrelLoaderException while no factory is installed.
    static IVantrelModel* Create(Platform::TComponent* AOwner);
    // Installs the factory; returns the one it replaces. An empty factory uninstalls.
    static TFactory SetFactory(TFactory AFactory);
};

} // namespace Vantrel
