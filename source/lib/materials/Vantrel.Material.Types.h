// The two pools of a default material. The bitmap pool belongs to the material source and its
// entries own texture bitmaps with their texture settings; the texture pool belongs to the
// material and holds, per bitmap entry in the same order and under the same name, the texture the
// material binds. The source rebuilds the texture pool from the bitmap pool on every change.
#pragma once

#include "lib/context/Vantrel.Context.Texturing.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <array>

#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

class TVantrelTexturePoolEntry {
public:
    virtual ~TVantrelTexturePoolEntry() = default;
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
    TPixelFormatEx InternalFormat = TPixelFormatEx::None;
    TPixelFormatEx Format = TPixelFormatEx::None;
    TVantrelTextureDataType DataType = dtByte;
    TVantrelSamplerDesc Sampler = TVantrelSamplerDesc::Wrapped(TVantrelTextureWrap::Clamp);

    Platform::TAlphaColor GetBorderColor() const { return Sampler.BorderColor.ToAlphaColor(); }
    void SetBorderColor(Platform::TAlphaColor AValue) {
        Sampler.BorderColor = Platform::TAlphaColorF::Create(AValue);
    }
    void SetPixelFormat(TVantrelTextureKind AKind, TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat,
                        TVantrelTextureDataType ADataType);
};

class TVantrelTexturePool {
public:
    virtual ~TVantrelTexturePool() = default;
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
    // The index of the first entry that refers to the texture, or -1.
    int IndexOfTexture(const Platform::TTexture* ATexture) const;

protected:
    // The entry Add appends; a pool of a material variant makes its own kind.
    virtual std::unique_ptr<TVantrelTexturePoolEntry> NewEntry() const {
        return std::make_unique<TVantrelTexturePoolEntry>();
    }

private:
    std::vector<std::unique_ptr<TVantrelTexturePoolEntry>> FItems;
};

// The material record has room for this many textures; a bitmap pool holds no more.
inline constexpr int VANTREL_BITMAP_POOL_MAX = 16;

class TVantrelBitmapPool;

// One named bitmap of a material source with the texture settings it is drawn with. Every
// change of a setting, of the name or of the pixels is reported through the pool's OnUpdate,
// on which the source rebuilds its material's textures and programs.
class TVantrelBitmapPoolEntry : public Platform::TCollectionItem {
    PLATFORM_CLASS(TVantrelBitmapPoolEntry, Platform::TCollectionItem)
public:
    explicit TVantrelBitmapPoolEntry(Platform::TCollection* ACollection);
    ~TVantrelBitmapPoolEntry() override;

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override;

    const Platform::TPointF& Tiling() const { return FTiling; }
    virtual void SetTiling(const Platform::TPointF& AValue);
    // 0 is x, any other index y.
    float GetTilingPart(int AIndex) const { return AIndex == 0 ? FTiling.X : FTiling.Y; }
    virtual void SetTilingPart(int AIndex, float AValue);
    float TilingX() const { return FTiling.X; }
    void SetTilingX(float AValue) { SetTilingPart(0, AValue); }
    float TilingY() const { return FTiling.Y; }
    void SetTilingY(float AValue) { SetTilingPart(1, AValue); }

    // Owned; it stays the entry's own: setting one copies the given bitmap into it.
    TVantrelTextureBitmap* Bitmap() const { return FBitmap; }
    virtual void SetBitmap(TVantrelTextureBitmap* AValue);

    bool IsDynamic() const { return FIsDynamic; }
    void SetIsDynamic(bool AValue) { FIsDynamic = AValue; }
    bool IgnoreInArray() const { return FIgnoreInArray; }
    void SetIgnoreInArray(bool AValue) { FIgnoreInArray = AValue; }
    Platform::TContextShaderKind ShaderKind() const { return FShaderKind; }
    void SetShaderKind(Platform::TContextShaderKind AValue) { FShaderKind = AValue; }
    TVantrelTextureKind GetTextureKind() const { return FTextureKind; }
    virtual void SetTextureKind(TVantrelTextureKind AValue);
    TPixelFormatEx GetFormat() const { return FFormat; }
    virtual void SetFormat(TPixelFormatEx AValue);
    TPixelFormatEx GetInternalFormat() const { return FInternalFormat; }
    // The format becomes the transfer format compatible with the new internal format.
    virtual void SetInternalFormat(TPixelFormatEx AValue);
    TVantrelTextureDataType GetDataType() const { return FDataType; }
    virtual void SetDataType(TVantrelTextureDataType AValue);
    const TVantrelSamplerDesc& Sampler() const { return FSampler; }
    TVantrelTextureWrap GetWrapS() const { return FSampler.Wrap[0]; }
    virtual void SetWrapS(TVantrelTextureWrap AValue);
    TVantrelTextureWrap GetWrapT() const { return FSampler.Wrap[1]; }
    virtual void SetWrapT(TVantrelTextureWrap AValue);
    TVantrelTextureWrap GetWrapR() const { return FSampler.Wrap[2]; }
    virtual void SetWrapR(TVantrelTextureWrap AValue);
    Platform::TTextureFilter GetMinFilter() const { return FSampler.MinFilter; }
    virtual void SetMinFilter(Platform::TTextureFilter AValue);
    Platform::TTextureFilter GetMagFilter() const { return FSampler.MagFilter; }
    virtual void SetMagFilter(Platform::TTextureFilter AValue);
    Platform::TAlphaColor GetBorderColor() const { return FSampler.BorderColor.ToAlphaColor(); }
    virtual void SetBorderColor(Platform::TAlphaColor AValue);
    const Platform::TAlphaColorF& BorderColorF() const { return FSampler.BorderColor; }
    bool ProtectFormatSettings() const { return FProtectFormatSettings; }
    void SetProtectFormatSettings(bool AValue);

    // Reports the entry as changed to the pool's OnUpdate.
    virtual void DoOnBitmapChanged(Platform::TObject* ASender);
    void GetPixelFormat(TPixelFormatEx& AInternalFormat, TPixelFormatEx& AFormat,
                        TVantrelTextureDataType& ADataType) const;
    // Nothing when the bitmap has pixels in these very formats; otherwise stores the values,
    // pushes them into the bitmap and reports the change.
    virtual void SetPixelFormat(TVantrelTextureKind AKind, TPixelFormatEx AInternalFormat,
                                TPixelFormatEx AFormat, TVantrelTextureDataType ADataType, bool AProtect);
    // The same condition and values, but the bitmap is not touched and nothing is reported.
    virtual void SetPixelFormatNoUpdate(TVantrelTextureKind AKind, TPixelFormatEx AInternalFormat,
                                        TPixelFormatEx AFormat, TVantrelTextureDataType ADataType,
                                        bool AProtect);
    // These write into the bitmap without reporting a change.
    void SetTextureWrapping(TVantrelTextureWrap AWrap);
    void SetTextureWrapping(TVantrelTextureWrap AWrapS, TVantrelTextureWrap AWrapT,
                            TVantrelTextureWrap AWrapR);
    void SetTextureMinMagFilter(Platform::TTextureFilter AMin, Platform::TTextureFilter AMag);
    void SetExtendedProperties(TVantrelTextureWrap AWrapS, TVantrelTextureWrap AWrapT,
                               TVantrelTextureWrap AWrapR, Platform::TTextureFilter AMin,
                               Platform::TTextureFilter AMag, const Platform::TAlphaColorF& ABorderColor,
                               Platform::TTextureStyles AStyles);
    // The whole sampler and the styles; R reaches the bitmap only for a volume.
    void SetSampler(const TVantrelSamplerDesc& ASampler, Platform::TTextureStyles AStyles);

    // The settings and the bitmap's texture (made when it has none) into a texture pool entry.
    virtual void AssignTo(TVantrelTexturePoolEntry& ADest) const;

protected:
    // Into another bitmap entry: the settings, the pixels into its bitmap, the protect flag.
    void AssignTo(Platform::TPersistent* ADest) const override;

private:
    TVantrelBitmapPool* Pool() const;
    void PushFormats();
    void BitmapChanged(Platform::TBitmap* ASender) { DoOnBitmapChanged(ASender); }

    std::string FName;
    Platform::TPointF FTiling{1, 1};
    TVantrelTextureBitmap* FBitmap = nullptr;
    bool FIsDynamic = false;
    bool FIgnoreInArray = false;
    Platform::TContextShaderKind FShaderKind = Platform::TContextShaderKind::PixelShader;
    TVantrelTextureKind FTextureKind = TVantrelTextureKind::Texture2D;
    TPixelFormatEx FInternalFormat = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TVantrelTextureDataType FDataType = dtUnsignedByte;
    TVantrelSamplerDesc FSampler = TVantrelSamplerDesc::Wrapped(TVantrelTextureWrap::Clamp);
    bool FProtectFormatSettings = false;
};

// A material source's named bitmaps. OnUpdate (the collection's) hears of every entry that
// changes (with the entry) and of entries added or removed (with nullptr); inside
// BeginUpdate/EndUpdate once, at the end.
class TVantrelBitmapPool : public Platform::TOwnedCollection {
    PLATFORM_CLASS(TVantrelBitmapPool, Platform::TOwnedCollection)
public:
    explicit TVantrelBitmapPool(Platform::TPersistent* AOwner, const Platform::TClassInfo* AItemClass =
                                                                   TVantrelBitmapPoolEntry::StaticClass());

    // Whether the entries that are neither dynamic nor kept apart are declared as one sampler
    // array "PoolTexture" in the programs.
    bool DeclareAsArray() const { return FDeclareAsArray; }
    void SetDeclareAsArray(bool AValue) { FDeclareAsArray = AValue; }

    TVantrelBitmapPoolEntry* Items(int AIndex) const;
    // A new entry; nullptr when the pool was full and the entry was dropped.
    TVantrelBitmapPoolEntry* Add();
    // The first entry of that name (case matters), or nullptr.
    TVantrelBitmapPoolEntry* FindByName(const std::string& AName) const;

    // A pool never keeps more than VANTREL_BITMAP_POOL_MAX entries past an update: the last ones
    // are dropped, with a log line naming the pool's owner.
    void EndUpdate() override;

private:
    void CutToLimit();

    bool FDeclareAsArray = false;
};

} // namespace Vantrel
