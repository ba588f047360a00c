// A 2D layer inside the 3D scene (menus, heads-up displays): the platform's 3D layer lays out and
// paints its 2D children, here straight into the "Texture0" bitmap of a material source the
// layer owns, and the layer draws its rectangle itself through the engine's context with that
// material, unlit or lit as Shading says.
//
// The platform's own buffer bitmap is kept aside and handed back whenever the material source
// goes (a shading change, the layer's destruction), so the substrate never paints into a texture
// that was freed. Neither bitmap is sized before the layer paints: a layer read from a form holds
// no pixels until it is first drawn, and the form's read counts its buffer among its pictures.
#pragma once

#include "platform/objects/Platform.Rtti.h"
#include "platform/ui/Platform.Layers3D.h"

#include <cstdint>

namespace Vantrel {

class TVantrelDefaultMaterialSource;

enum TVantrelLayerShading : uint8_t { lsFlat = 0, lsLambert = 1, lsPhong = 2, lsBlinnPhong = 3 };
PLATFORM_ENUM_NAMES(TVantrelLayerShading, "lsFlat", "lsLambert", "lsPhong", "lsBlinnPhong")

class TVantrelCustomLayer3D : public Platform::TCustomLayer3D {
    PLATFORM_CLASS(TVantrelCustomLayer3D, Platform::TCustomLayer3D)
public:
    explicit TVantrelCustomLayer3D(Platform::TComponent* AOwner);
    // Gives the substrate its own buffer back before the material source (owned) goes: freed with
    // the layer, from BeforeDestruction, or after a plain delete from the base destructor.
    ~TVantrelCustomLayer3D() override;
    void BeforeDestruction() override;
    // Makes the material source; the layer is transparent and not opaque.
    void AfterConstruction() override;

    TVantrelLayerShading Shading() const { return FShading; }
    // Replaces the material source by one of the new shading; the substrate paints into the new
    // texture from then on.
    virtual void SetShading(TVantrelLayerShading AValue);
    TVantrelDefaultMaterialSource* MaterialSource() const { return FDefMat; }

    // The rectangle (0, 0, 0)-(Width, Height, 0) with the painted texture, one instance at the
    // context's current matrix (the platform's layer matrix: the rectangle centred on the layer);
    // depth writes off when the layer is not opaque; both faces drawn when TwoSide is set, the
    // front face (towards the layer's -Z) only otherwise.
    void Render() override;

protected:
    void LayerResized() override;
    virtual void DoCreateDefaultMaterial();
    // Remembers the substrate's own buffer (once).
    void StoreBuffer();

private:
    Platform::TBitmap* FPrevBuffer = nullptr;
    TVantrelDefaultMaterialSource* FDefMat = nullptr;
    TVantrelLayerShading FShading = lsFlat;
};

// The layer as forms store it. It shows from both sides unless TwoSide is cleared, and starts
// without a size (0 by 0: no pixels until Width and Height are given).
class TVantrelLayer3D : public TVantrelCustomLayer3D {
    PLATFORM_CLASS(TVantrelLayer3D, TVantrelCustomLayer3D)
public:
    explicit TVantrelLayer3D(Platform::TComponent* AOwner) : TVantrelCustomLayer3D(AOwner) {
        SetTwoSide(true);
        SetWidth(0);
        SetHeight(0);
    }
};

} // namespace Vantrel
