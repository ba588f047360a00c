/*
 * Keeps the one process-wide factory that builds model components, with a mutex guarding each read
 * and replacement of it.
 */
#include "lib/definitions/Vantrel.ModelComponent.h"

#include "lib/definitions/Vantrel.Loader.h"

#include <mutex>

namespace Vantrel {

namespace {
std::mutex GModelFactoryLock;
IVantrelModel::TFactory& Factory() {
    static IVantrelModel::TFactory factory;
    return factory;
}
} // namespace

IVantrelModel* IVantrelModel::Create(Platform::TComponent* AOwner) {
    TFactory factory;
    {
        // The factory is copied under the lock but called after it, so a factory that calls
        // SetFactory or Create does not deadlock.
        std::lock_guard lock(GModelFactoryLock);
        factory = Factory();
    }
    if (!factory)
        throw EVantrelLoaderException("no model component class installed");
    return factory(AOwner);
}

IVantrelModel::TFactory IVantrelModel::SetFactory(TFactory AFactory) {
    std::lock_guard lock(GModelFactoryLock);
    return std::exchange(Factory(), std::move(AFactory));
}

} // namespace Vantrel
