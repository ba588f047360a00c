#include "lib/materials/Vantrel.Material.Types.h"

#include "platform/Platform.Collections.h"

namespace Vantrel {

TVantrelTexturePoolEntry& TVantrelTexturePool::Items(int AIndex) {
    if (AIndex < 0 || AIndex >= Count())
        Platform::RaiseListIndexError(AIndex);
    return *FItems[static_cast<size_t>(AIndex)];
}

const TVantrelTexturePoolEntry& TVantrelTexturePool::Items(int AIndex) const {
    return const_cast<TVantrelTexturePool*>(this)->Items(AIndex);
}

TVantrelTexturePoolEntry& TVantrelTexturePool::Add() {
    FItems.push_back(std::make_unique<TVantrelTexturePoolEntry>());
    return *FItems.back();
}

void TVantrelTexturePool::Delete(int AIndex) {
    Items(AIndex);
    FItems.erase(FItems.begin() + AIndex);
}

TVantrelTexturePoolEntry* TVantrelTexturePool::FindByName(const std::string& AName) const {
    for (const auto& item : FItems)
        if (item->DisplayName == AName)
            return item.get();
    return nullptr;
}

} // namespace Vantrel
