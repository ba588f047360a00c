// The texture pool of a default material: one entry per sampler the material binds, in the order
// its source's bitmap pool holds them (the bitmap pool comes with the material source).
#pragma once

#include "lib/context/Vantrel.Context.Texturing.h"
#include "platform/Platform.Context3D.h"

#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

class TVantrelTexturePoolEntry {
public:
    std::string DisplayName;
    // Not owned: the source's bitmap owns the texture.
    Platform::TTexture* Texture = nullptr;
    Platform::TPointF Tiling{1, 1};
    Platform::TContextShaderKind ShaderKind = Platform::TContextShaderKind::PixelShader;
    TVantrelTextureKind TextureKind = TVantrelTextureKind::Texture2D;
    // Bound by a pass step under its own name, not by the material step.
    bool IsDynamic = false;
    // Declared on its own even when the pool is declared as an array.
    bool IgnoreInArray = false;
};

class TVantrelTexturePool {
public:
    // Whether the entries that may share one declare the sampler array "PoolTexture".
    bool DeclareAsArray = false;

    int Count() const { return static_cast<int>(FItems.size()); }
    TVantrelTexturePoolEntry& Items(int AIndex);
    const TVantrelTexturePoolEntry& Items(int AIndex) const;
    TVantrelTexturePoolEntry& Add();
    void Delete(int AIndex);
    void Clear() { FItems.clear(); }
    // The first entry of that display name (case matters), or nullptr.
    TVantrelTexturePoolEntry* FindByName(const std::string& AName) const;

private:
    std::vector<std::unique_ptr<TVantrelTexturePoolEntry>> FItems;
};

} // namespace Vantrel
