/*
 * Holds the two pools behind a material's textures: entries that own bitmaps with their settings,
 * and plain records of the textures to bind. A setter on a bitmap entry stores the value in the
 * entry, writes it into the owned bitmap inside a setup bracket and, in most cases, reports the
 * change to the pool. AssignTo then copies an entry's settings and texture pointer into a texture
 * pool entry. The entry's fields are what getters and copies read, so they must be written along
 * with the bitmap. The bitmap pool trims itself to its limit when its outermost update ends.
 */
#include "lib/materials/Vantrel.Material.Types.h"

#include "platform/objects/Platform.Collections.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

namespace Vantrel {

// Both ends of the range are checked, so -1 and Count() raise the list index error instead of
// reaching the vector. The const overload comes through here too.
TVantrelTexturePoolEntry& TVantrelTexturePool::Items(int AIndex) {
    if (AIndex < 0 || AIndex >= Count())
        Platform::RaiseListIndexError(AIndex);
    return *FItems[static_cast<size_t>(AIndex)];
}

// Casting const away is harmless because the other overload changes nothing; it keeps the range
// check in one place.
const TVantrelTexturePoolEntry& TVantrelTexturePool::Items(int AIndex) const {
    return const_cast<TVantrelTexturePool*>(this)->Items(AIndex);
}

// Entries live behind unique_ptr, so a returned reference stays valid when the vector grows and
// ends only with Delete, Clear or the pool itself. NewEntry decides the type, which lets a derived
// pool append its own kind.
TVantrelTexturePoolEntry& TVantrelTexturePool::Add() {
    FItems.push_back(NewEntry());
    return *FItems.back();
}

void TVantrelTexturePool::Delete(int AIndex) {
    // Called only for its range check: a bad index raises here, before erase would be handed an
    // iterator outside the vector.
    Items(AIndex);
    FItems.erase(FItems.begin() + AIndex);
}

TVantrelTexturePoolEntry* TVantrelTexturePool::FindByName(const std::string& AName) const {
    for (const auto& item : FItems)
        if (item->DisplayName == AName)
            return item.get();
    return nullptr;
}

// Compares pointers, not contents. Passing nullptr finds the first entry that has no texture yet.
int TVantrelTexturePool::IndexOfTexture(const Platform::TTexture* ATexture) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->Texture == ATexture)
            return static_cast<int>(i);
    return -1;
}

void TVantrelTexturePoolEntry::SetPixelFormat(TVantrelTextureKind AKind, TPixelFormatEx AInternalFormat,
                                              TPixelFormatEx AFormat, TVantrelTextureDataType ADataType) {
    TextureKind = AKind;
    InternalFormat = AInternalFormat;
    Format = AFormat;
    DataType = ADataType;
}

// TVantrelBitmapPoolEntry

using namespace Platform;

// The last argument repeats the initial value of the field. For tiling, flags, kinds, formats and
// data type these values also stand as initialisers in the class, so change both places together.
PLATFORM_IMPLEMENT_CLASS(TVantrelBitmapPoolEntry, "Vantrel.Material.Types") {
    using E = TVantrelBitmapPoolEntry;
    c.Property("Name", &E::DisplayName, &E::SetDisplayName);
    c.Property("TilingX", &E::TilingX, &E::SetTilingX, 1.0f);
    c.Property("TilingY", &E::TilingY, &E::SetTilingY, 1.0f);
    c.Property("IsDynamic", &E::IsDynamic, &E::SetIsDynamic, false);
    c.Property("IgnoreInArray", &E::IgnoreInArray, &E::SetIgnoreInArray, false);
    c.Property("ShaderKind", &E::ShaderKind, &E::SetShaderKind, TContextShaderKind::PixelShader);
    c.Property("TextureKind", &E::GetTextureKind, &E::SetTextureKind, TVantrelTextureKind::Texture2D);
    c.Property("Format", &E::GetFormat, &E::SetFormat, TPixelFormatEx::BGRA);
    c.Property("InternalFormat", &E::GetInternalFormat, &E::SetInternalFormat, TPixelFormatEx::RGBA8);
    c.Property("DataType", &E::GetDataType, &E::SetDataType, dtUnsignedByte);
    c.Property("WrapS", &E::GetWrapS, &E::SetWrapS, TVantrelTextureWrap::Clamp);
    c.Property("WrapT", &E::GetWrapT, &E::SetWrapT, TVantrelTextureWrap::Clamp);
    c.Property("WrapR", &E::GetWrapR, &E::SetWrapR, TVantrelTextureWrap::Clamp);
    c.Property("MinFilter", &E::GetMinFilter, &E::SetMinFilter, TTextureFilter::Linear);
    c.Property("MagFilter", &E::GetMagFilter, &E::SetMagFilter, TTextureFilter::Linear);
    c.Property("BorderColor", &E::GetBorderColor, &E::SetBorderColor, TAlphaColor(0));
    c.Property("ProtectFormatSettings", &E::ProtectFormatSettings, &E::SetProtectFormatSettings, false);
    c.Property("Bitmap", &E::Bitmap, &E::SetBitmap);
}

TVantrelBitmapPoolEntry::TVantrelBitmapPoolEntry(TCollection* ACollection) : TCollectionItem(ACollection) {
    FBitmap = TVantrelTextureBitmap::Create();
    // Runs before OnChange is attached, so bringing the new bitmap in line with the field defaults
    // is not reported from an entry still under construction.
    PushFormats();
    FBitmap->OnChange = TBitmap::TChangeEvent(this, &TVantrelBitmapPoolEntry::BitmapChanged);
}

TVantrelBitmapPoolEntry::~TVantrelBitmapPoolEntry() {
    if (FBitmap) {
        // The handler is detached first; otherwise a change raised while the bitmap is being freed
        // would call back into an entry that is already being destroyed.
        FBitmap->OnChange = nullptr;
        Free(FBitmap);
    }
}

TVantrelBitmapPool* TVantrelBitmapPoolEntry::Pool() const {
    return dynamic_cast<TVantrelBitmapPool*>(Collection());
}

// The argument false means that one item changed and not the whole collection, so the listener
// receives this entry and not nullptr. The setters and the bitmap's own change event both end
// here.
void TVantrelBitmapPoolEntry::DoOnBitmapChanged(TObject*) {
    Changed(false);
}

void TVantrelBitmapPoolEntry::SetDisplayName(const std::string& AValue) {
    // Stored before the inherited call, because that call reports the change and a listener
    // reading DisplayName() must already get the new name.
    FName = AValue;
    TCollectionItem::SetDisplayName(AValue); // reports the change
}

void TVantrelBitmapPoolEntry::SetTiling(const TPointF& AValue) {
    FTiling = AValue;
    DoOnBitmapChanged(this);
}

// The conditional yields the component itself, so the assignment lands in FTiling: index 1 with
// value 2 turns {1, 1} into {1, 2}.
void TVantrelBitmapPoolEntry::SetTilingPart(int AIndex, float AValue) {
    (AIndex == 0 ? FTiling.X : FTiling.Y) = AValue;
    DoOnBitmapChanged(this);
}

// Copies into the existing bitmap, so pointers obtained from Bitmap() and the attached OnChange
// handler stay valid. There is no report here, since Assign raises the bitmap's change event,
// which leads to DoOnBitmapChanged. Handing the entry its own bitmap does nothing.
void TVantrelBitmapPoolEntry::SetBitmap(TVantrelTextureBitmap* AValue) {
    if (AValue != FBitmap)
        FBitmap->Assign(AValue);
}

// Pushes all five stored format values, whichever of them changed, so the bitmap matches the
// fields again after one call. The setters therefore store first and push second.
void TVantrelBitmapPoolEntry::PushFormats() {
    FBitmap->BeginSetup();
    try {
        FBitmap->SetKind(FTextureKind);
        FBitmap->SetProtectFormatSettings(FProtectFormatSettings);
        FBitmap->SetComponents(FInternalFormat);
        FBitmap->SetFormat(FFormat);
        FBitmap->SetDataType(FDataType);
    } catch (...) {
        // The bracket has to be closed on failure as well, or the bitmap would stay in setup; the
        // exception then goes on to the caller.
        FBitmap->EndSetup();
        throw;
    }
    FBitmap->EndSetup();
}

void TVantrelBitmapPoolEntry::SetTextureKind(TVantrelTextureKind AValue) {
    FTextureKind = AValue;
    PushFormats();
    DoOnBitmapChanged(this);
}

void TVantrelBitmapPoolEntry::SetDataType(TVantrelTextureDataType AValue) {
    FDataType = AValue;
    PushFormats();
    DoOnBitmapChanged(this);
}

void TVantrelBitmapPoolEntry::SetInternalFormat(TPixelFormatEx AValue) {
    FInternalFormat = AValue;
    // The transfer format is derived from the new internal format and the current one, so it may
    // change as a side effect. To choose a particular format, call SetFormat after this, or pass
    // both to SetPixelFormat.
    FFormat = TPixelFormatExHelper::CompatibleFormat(AValue, FFormat);
    PushFormats();
    DoOnBitmapChanged(this);
}

// Takes the format as given, without the compatibility step of SetInternalFormat.
void TVantrelBitmapPoolEntry::SetFormat(TPixelFormatEx AValue) {
    FFormat = AValue;
    PushFormats();
    DoOnBitmapChanged(this);
}

void TVantrelBitmapPoolEntry::SetProtectFormatSettings(bool AValue) {
    FProtectFormatSettings = AValue;
    // Only the flag is written: the formats are not pushed again and no change is reported.
    FBitmap->SetProtectFormatSettings(AValue);
}

namespace {

// One write into the bitmap between BeginSetup and EndSetup.
template <class F> void Setup(TVantrelTextureBitmap& ABitmap, F AWrite) {
    // Gives a sampler write the same guarantee as PushFormats: EndSetup runs exactly once, whether
    // the write returns or throws.
    ABitmap.BeginSetup();
    try {
        AWrite();
    } catch (...) {
        ABitmap.EndSetup();
        throw;
    }
    ABitmap.EndSetup();
}

// Tells whether the third wrap direction is passed on to the bitmap. With AArrays, a 2D array
// counts as well: SetTextureWrapping with one value passes true and writes R for Array2D, while
// the three-value overload and SetSampler pass false and leave it alone.
bool WrapsR(TVantrelTextureKind AKind, bool AArrays) {
    return AKind == TVantrelTextureKind::Texture3D || AKind == TVantrelTextureKind::ImageTexture3D ||
           (AArrays && AKind == TVantrelTextureKind::Array2D);
}

} // namespace

// The single sampler setters share one order: the field, then the bitmap, then the report. A
// listener that copies the entry during the report thus finds both already up to date.
void TVantrelBitmapPoolEntry::SetWrapS(TVantrelTextureWrap AValue) {
    FSampler.Wrap[0] = AValue;
    Setup(*FBitmap, [&] { FBitmap->SetWrapS(AValue); });
    DoOnBitmapChanged(this);
}

void TVantrelBitmapPoolEntry::SetWrapT(TVantrelTextureWrap AValue) {
    FSampler.Wrap[1] = AValue;
    Setup(*FBitmap, [&] { FBitmap->SetWrapT(AValue); });
    DoOnBitmapChanged(this);
}

// Writes R into the bitmap whatever the texture kind, unlike SetTextureWrapping and SetSampler,
// which ask WrapsR first.
void TVantrelBitmapPoolEntry::SetWrapR(TVantrelTextureWrap AValue) {
    FSampler.Wrap[2] = AValue;
    Setup(*FBitmap, [&] { FBitmap->SetWrapR(AValue); });
    DoOnBitmapChanged(this);
}

void TVantrelBitmapPoolEntry::SetMinFilter(TTextureFilter AValue) {
    FSampler.MinFilter = AValue;
    Setup(*FBitmap, [&] { FBitmap->SetMinFilter(AValue); });
    DoOnBitmapChanged(this);
}

void TVantrelBitmapPoolEntry::SetMagFilter(TTextureFilter AValue) {
    FSampler.MagFilter = AValue;
    Setup(*FBitmap, [&] { FBitmap->SetMagFilter(AValue); });
    DoOnBitmapChanged(this);
}

void TVantrelBitmapPoolEntry::SetBorderColor(TAlphaColor AValue) {
    // Kept in floating-point form, which is also what the bitmap receives; GetBorderColor converts
    // it back on reading.
    FSampler.BorderColor = TAlphaColorF::Create(AValue);
    Setup(*FBitmap, [&] { FBitmap->SetBorderColor(FSampler.BorderColor); });
    DoOnBitmapChanged(this);
}

void TVantrelBitmapPoolEntry::GetPixelFormat(TPixelFormatEx& AInternalFormat, TPixelFormatEx& AFormat,
                                             TVantrelTextureDataType& ADataType) const {
    AInternalFormat = FInternalFormat;
    AFormat = FFormat;
    ADataType = FDataType;
}

void TVantrelBitmapPoolEntry::SetPixelFormat(TVantrelTextureKind AKind, TPixelFormatEx AInternalFormat,
                                             TPixelFormatEx AFormat, TVantrelTextureDataType ADataType,
                                             bool AProtect) {
    // Only the two formats and the data type are compared. With pixels present, a call that
    // differs just in AKind or AProtect returns here and stores neither; use SetTextureKind or
    // SetProtectFormatSettings for those. An empty bitmap never takes this exit.
    if (FBitmap && !FBitmap->IsEmpty() && AInternalFormat == FInternalFormat && AFormat == FFormat &&
        ADataType == FDataType)
        return;
    FTextureKind = AKind;
    FInternalFormat = AInternalFormat;
    FFormat = AFormat;
    FDataType = ADataType;
    FProtectFormatSettings = AProtect;
    PushFormats();
    DoOnBitmapChanged(this);
}

void TVantrelBitmapPoolEntry::SetPixelFormatNoUpdate(TVantrelTextureKind AKind,
                                                     TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat,
                                                     TVantrelTextureDataType ADataType, bool AProtect) {
    if (FBitmap && !FBitmap->IsEmpty() && AInternalFormat == FInternalFormat && AFormat == FFormat &&
        ADataType == FDataType)
        return;
    // From here the fields may differ from the bitmap until something calls PushFormats, for
    // example SetFormat, SetDataType or a later SetPixelFormat that passes its test.
    FTextureKind = AKind;
    FInternalFormat = AInternalFormat;
    FFormat = AFormat;
    FDataType = ADataType;
    FProtectFormatSettings = AProtect;
}

void TVantrelBitmapPoolEntry::SetTextureWrapping(TVantrelTextureWrap AWrap) {
    FSampler.Wrap = {AWrap, AWrap, AWrap};
    Setup(*FBitmap, [&] {
        FBitmap->SetWrapS(AWrap);
        FBitmap->SetWrapT(AWrap);
        if (WrapsR(FTextureKind, true))
            FBitmap->SetWrapR(AWrap);
    });
}

void TVantrelBitmapPoolEntry::SetTextureWrapping(TVantrelTextureWrap AWrapS, TVantrelTextureWrap AWrapT,
                                                 TVantrelTextureWrap AWrapR) {
    // All three values are remembered even when R is not written below, so getters and AssignTo
    // return the requested R for a flat texture too.
    FSampler.Wrap = {AWrapS, AWrapT, AWrapR};
    Setup(*FBitmap, [&] {
        FBitmap->SetWrapS(AWrapS);
        FBitmap->SetWrapT(AWrapT);
        if (WrapsR(FTextureKind, false))
            FBitmap->SetWrapR(AWrapR);
    });
}

void TVantrelBitmapPoolEntry::SetTextureMinMagFilter(TTextureFilter AMin, TTextureFilter AMag) {
    FSampler.MinFilter = AMin;
    FSampler.MagFilter = AMag;
    Setup(*FBitmap, [&] {
        FBitmap->SetMinFilter(AMin);
        FBitmap->SetMagFilter(AMag);
    });
}

void TVantrelBitmapPoolEntry::SetExtendedProperties(TVantrelTextureWrap AWrapS, TVantrelTextureWrap AWrapT,
                                                    TVantrelTextureWrap AWrapR, TTextureFilter AMin,
                                                    TTextureFilter AMag, const TAlphaColorF& ABorderColor,
                                                    TTextureStyles AStyles) {
    // The braces fill the descriptor by position, so they depend on its fields being declared as
    // wraps, min filter, mag filter and border colour.
    SetSampler({{AWrapS, AWrapT, AWrapR}, AMin, AMag, ABorderColor}, AStyles);
}

void TVantrelBitmapPoolEntry::SetSampler(const TVantrelSamplerDesc& ASampler, TTextureStyles AStyles) {
    FSampler = ASampler;
    Setup(*FBitmap, [&] {
        TVantrelSamplerDesc pushed = ASampler;
        // SetSampler on the bitmap takes a whole descriptor, so R cannot simply be left out. For a
        // kind that is not a volume the bitmap's present R is put in its place, which leaves it
        // unchanged, while FSampler keeps the R that was asked for.
        if (!WrapsR(FTextureKind, false))
            pushed.Wrap[2] = FBitmap->WrapR();
        FBitmap->SetSampler(pushed);
        FBitmap->SetStyle(AStyles);
    });
}

// Only the texture pointer is handed over, so the destination must be refilled or dropped before
// this entry's bitmap lets go of the texture.
void TVantrelBitmapPoolEntry::AssignTo(TVantrelTexturePoolEntry& ADest) const {
    ADest.DisplayName = FName;
    ADest.Tiling = FTiling;
    ADest.Texture = FBitmap->Texture();
    ADest.IsDynamic = FIsDynamic;
    ADest.IgnoreInArray = FIgnoreInArray;
    ADest.ShaderKind = FShaderKind;
    ADest.SetPixelFormat(FTextureKind, FInternalFormat, FFormat, FDataType);
    ADest.Sampler = FSampler;
}

void TVantrelBitmapPoolEntry::AssignTo(TPersistent* ADest) const {
    auto* dest = dynamic_cast<TVantrelBitmapPoolEntry*>(ADest);
    if (!dest) {
        // Any target other than a bitmap entry is left to the base class.
        TCollectionItem::AssignTo(ADest);
        return;
    }
    // The fields are written directly and not through setters, so nothing is reported while the
    // target holds a mix of old and new values.
    dest->FName = FName;
    dest->FTiling = FTiling;
    dest->FIsDynamic = FIsDynamic;
    dest->FIgnoreInArray = FIgnoreInArray;
    dest->FShaderKind = FShaderKind;
    dest->FTextureKind = FTextureKind;
    dest->FInternalFormat = FInternalFormat;
    dest->FFormat = FFormat;
    dest->FDataType = FDataType;
    dest->FSampler = FSampler;
    dest->FProtectFormatSettings = FProtectFormatSettings;
    // The order matters: SetSampler consults the target's texture kind, which is copied above, and
    // the pixels come last so that they arrive in a bitmap whose formats and sampler are already
    // set.
    dest->PushFormats();
    dest->SetSampler(FSampler, FBitmap->Style());
    dest->FBitmap->Assign(FBitmap); // reports the change
    dest->DoOnBitmapChanged(dest);
}

// TVantrelBitmapPool

PLATFORM_IMPLEMENT_CLASS(TVantrelBitmapPool, "Vantrel.Material.Types") {
    c.Property("DeclareAsArray", &TVantrelBitmapPool::DeclareAsArray, &TVantrelBitmapPool::SetDeclareAsArray,
               false);
}

TVantrelBitmapPool::TVantrelBitmapPool(TPersistent* AOwner, const TClassInfo* AItemClass)
    : TOwnedCollection(AOwner, AItemClass) {}

TVantrelBitmapPoolEntry* TVantrelBitmapPool::Items(int AIndex) const {
    // The unchecked cast relies on the item class given to the constructor being
    // TVantrelBitmapPoolEntry or a descendant.
    return static_cast<TVantrelBitmapPoolEntry*>(TOwnedCollection::Items(AIndex));
}

// The update bracket makes the limit apply before Add returns. With 16 entries present, the new
// one is the 17th, EndUpdate cuts it off again and the search below finds nothing, hence nullptr.
// Inside a caller's own BeginUpdate the cut waits for the outer EndUpdate, so a pointer returned
// there may stop being valid at that point.
TVantrelBitmapPoolEntry* TVantrelBitmapPool::Add() {
    BeginUpdate();
    TCollectionItem* item = nullptr;
    try {
        item = TOwnedCollection::Add();
    } catch (...) {
        // Keeps the update count balanced on failure; an unmatched BeginUpdate would hold back
        // later reports.
        EndUpdate();
        throw;
    }
    EndUpdate();
    // The pointer is only compared: the entry may have been dropped.
    for (TCollectionItem* kept : *this)
        if (kept == item)
            return static_cast<TVantrelBitmapPoolEntry*>(item);
    return nullptr;
}

TVantrelBitmapPoolEntry* TVantrelBitmapPool::FindByName(const std::string& AName) const {
    for (TCollectionItem* item : *this)
        if (auto* entry = static_cast<TVantrelBitmapPoolEntry*>(item); entry->DisplayName() == AName)
            return entry;
    return nullptr;
}

void TVantrelBitmapPool::EndUpdate() {
    // A count of 1 marks the outermost bracket. Cutting before the inherited call keeps the
    // deletions inside the update, so listeners hear once and see the pool already trimmed; nested
    // brackets leave it alone.
    if (UpdateCount() == 1)
        CutToLimit();
    TOwnedCollection::EndUpdate();
}

void TVantrelBitmapPool::CutToLimit() {
    const int count = Count();
    if (count <= VANTREL_BITMAP_POOL_MAX)
        return;
    // A pool without an owner is named by its class in the log line.
    const TPersistent* owner = GetOwner();
    Log::d(Format("%s: the bitmap pool holds %d entries, more than the %d a material can bind; the last %d "
                  "are dropped",
                  {owner ? owner->GetNamePath() : ClassName(), count, VANTREL_BITMAP_POOL_MAX,
                   count - VANTREL_BITMAP_POOL_MAX}));
    // Removes from the end, so the entries that stay keep their indexes: 19 entries lose 18, 17
    // and 16.
    while (Count() > VANTREL_BITMAP_POOL_MAX)
        Delete(Count() - 1);
}

} // namespace Vantrel
