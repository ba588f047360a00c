// The eight preset material sources as their tests see them: the class, the default bitmaps a new
// one makes, in order, and the published bitmap accessors (never stored).
#pragma once

#include "lib/materials/Vantrel.Material.Blinn.h"
#include "lib/materials/Vantrel.Material.BumpMap.h"
#include "lib/materials/Vantrel.Material.Lambert.h"
#include "lib/materials/Vantrel.Material.NormalMap.h"
#include "lib/materials/Vantrel.Material.PBR.h"
#include "lib/materials/Vantrel.Material.Phong.h"
#include "lib/materials/Vantrel.Material.VertexColor.h"

#include <memory>
#include <string>
#include <vector>

namespace VantrelTest {

using namespace ::Platform;
using namespace ::Vantrel;

using TSourcePtr = std::unique_ptr<TComponent, TFreeObject>;

// Gives nullptr both for an empty pointer and for a component of another class; ownership stays
// with the pointer passed in.
inline TVantrelDefaultMaterialSource* AsSource(const TSourcePtr& AComponent) {
    return dynamic_cast<TVantrelDefaultMaterialSource*>(AComponent.get());
}

// The pixel is written between Map and Unmap, while the bitmap's memory is open for writing, and
// the caller owns the result.
inline TObjectPtr<TVantrelTextureBitmap> OnePixel(TAlphaColor AColor) {
    TObjectPtr<TVantrelTextureBitmap> bitmap(TVantrelTextureBitmap::Create(1, 1));
    TBitmapData data;
    bitmap->Map(TMapAccess::Write, data);
    data.SetPixel(0, 0, AColor);
    bitmap->Unmap(data);
    return bitmap;
}

// Names come in pool order, so the result can be compared directly with a case's Entries, where
// order counts.
inline std::vector<std::string> EntryNames(const TVantrelBitmapPool& APool) {
    std::vector<std::string> names;
    for (int i = 0; i < APool.Count(); ++i)
        names.push_back(APool.Items(i)->DisplayName());
    return names;
}

struct TSourceCase {
    // Points at the class's static info, which the case does not own.
    const TClassInfo* Class;
    std::vector<std::string> Entries;
    // The published bitmap accessors, none of which a form may hold.
    std::vector<std::string> BitmapProperties;
};

// The table is built on the first call and lives to the end of the program, so references to its
// cases stay valid. An entry's display name and its published accessor can differ: the entry
// Texture0 goes with Texture, NormalMapTexture with NormalMap. The bump map's specular entry comes
// first in its pool, while PBR has it last.
inline const std::vector<TSourceCase>& SourceCases() {
    const std::vector<std::string> textured = {"Texture"};
    const std::vector<std::string> normal = {"Texture", "NormalMap", "DisplacementMap"};
    const std::vector<std::string> pom = {"Texture", "NormalMap", "DisplacementMap", "ParallaxOcclusionMap"};
    static const std::vector<TSourceCase> cases = {
        {TVantrelVertexColorMaterialSource::StaticClass(), {}, {}},
        {TVantrelLambertMaterialSource::StaticClass(), {"Texture0"}, textured},
        {TVantrelPhongMaterialSource::StaticClass(), {"Texture0"}, textured},
        {TVantrelBlinnMaterialSource::StaticClass(), {"Texture0"}, textured},
        {TVantrelNormalMapMaterialSource::StaticClass(),
         {"Texture0", "NormalMapTexture", "DisplacementMapTexture"},
         normal},
        {TVantrelBumpMapMaterialSource::StaticClass(),
         {"SpecularMapTexture", "Texture0", "NormalMapTexture", "DisplacementMapTexture"},
         {"Texture", "NormalMap", "DisplacementMap", "SpecularMap"}},
        {TVantrelPOMMaterialSource::StaticClass(),
         {"Texture0", "NormalMapTexture", "DisplacementMapTexture", "POMTexture"},
         pom},
        {TVantrelPBRMaterialSource::StaticClass(),
         {"Texture0", "NormalMapTexture", "DisplacementMapTexture", "POMTexture", "MetalnessTexture",
          "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMapTexture"},
         {"Texture", "NormalMap", "DisplacementMap", "ParallaxOcclusionMap", "MetalnessTexture",
          "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMap"}},
    };
    return cases;
}

// A new source of the named variant class, made the way a form makes it (through its class).
inline TSourcePtr MakeSource(const std::string& AClassName) {
    // The name is matched exactly against the class info. The instance gets no owner, so the
    // returned pointer is the one that frees it.
    for (const TSourceCase& c : SourceCases())
        if (c.Class->Name == AClassName)
            return TSourcePtr(static_cast<TComponent*>(CreateInstance(c.Class, nullptr)));
    // An unknown name gives an empty pointer, so a caller checks it before use.
    return nullptr;
}

} // namespace VantrelTest
