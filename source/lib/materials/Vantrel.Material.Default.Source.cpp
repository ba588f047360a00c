/*
 * Turns the settings of a default material into the pictures and textures its shader programs use.
 * Property setters forward values to the material; the switches that decide which default bitmaps
 * exist then run DoUpdateDefaultBitmaps, which first rehearses the changes against the pool's
 * limit and then makes them. A changed bitmap pool is copied into the material's texture pool by
 * DoOnBitmapPoolChanged. Render passes are linked by key in FInputs, and a shadow map link also
 * decides whether that map has a pool entry. The default bitmaps are held back while a form is
 * being read and made once in Loaded.
 */
#include "lib/materials/Vantrel.Material.Default.Source.h"

#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/materials/Vantrel.Material.Default.Nodes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace Vantrel {

using namespace Platform;

namespace {

using TSource = TVantrelDefaultMaterialSource;

// Splits a snippet's default text into lines, because the snippet properties are string lists and
// their defaults must be of the same type.
TStringList LinesOf(std::string_view AText) {
    TStringList result;
    result.SetText(AText);
    return result;
}

// Short names that keep each row of the table in DoCreateDefaultBitmaps readable.
constexpr auto PIXEL = TContextShaderKind::PixelShader;
constexpr auto VERTEX = TContextShaderKind::VertexShader;
constexpr auto TEX2D = TVantrelTextureKind::Texture2D;

} // namespace

// Each property names its getter, its setter and, where one is given, its default. The pass links
// and Bitmaps are registered without a default. UseTexture0 is not registered here, which is the
// case Loaded tests for with FindProperty.
PLATFORM_IMPLEMENT_CLASS(TVantrelDefaultMaterialSource, "Vantrel.Material.Default") {
    c.Property("ShadingModel", &TSource::GetShadingModel, &TSource::SetShadingModel, smBlinnPhong);
    c.Property("ShadingIntensity", &TSource::GetShadingIntensity, &TSource::SetShadingIntensity, 1.0f);
    c.Property("Brightness", &TSource::GetBrightness, &TSource::SetBrightness, 1.0f);
    c.Property("MeasureTime", &TSource::GetMeasureTime, &TSource::SetMeasureTime, false);
    // Another name of Diffuse: read, never written.
    c.Property("Color", &TSource::GetDiffuse, &TSource::SetDiffuse, TAlphaColor(0xFFFFFFFF))
        .SameAs("Diffuse", "colour");
    c.Property("Diffuse", &TSource::GetDiffuse, &TSource::SetDiffuse, TAlphaColor(0xFFFFFFFF));
    c.Property("Emissive", &TSource::GetEmissive, &TSource::SetEmissive,
               TAlphaColorF{0, 0, 0, 1}.ToAlphaColor());
    // Half intensity falls between two byte values (0.5 * 255 = 127.5), so the default goes
    // through ToAlphaColor, which settles the rounding, instead of being written as a hex literal.
    c.Property("Ambient", &TSource::GetAmbient, &TSource::SetAmbient,
               TAlphaColorF{0.5f, 0.5f, 0.5f, 1}.ToAlphaColor());
    c.Property("Specular", &TSource::GetSpecular, &TSource::SetSpecular,
               TAlphaColorF{0.75f, 0.75f, 0.75f, 1}.ToAlphaColor());
    c.Property("Shininess", &TSource::GetShininess, &TSource::SetShininess, 32.0f);
    c.Property("ClippingColor", &TSource::GetClippingColor, &TSource::SetClippingColor, TAlphaColor(0));
    c.Property("NormalIntensity", &TSource::GetNormalIntensity, &TSource::SetNormalIntensity, 1.0f);
    c.Property("InverseNormalMapping", &TSource::GetInverseNormalMapping, &TSource::SetInverseNormalMapping,
               false);
    c.Property("ParallaxLevels", &TSource::GetParallaxLevels, &TSource::SetParallaxLevels, 16);
    c.Property("MetallicBias", &TSource::GetMetallicBias, &TSource::SetMetallicBias, 0.25f);
    c.Property("RoughnessBias", &TSource::GetRoughnessBias, &TSource::SetRoughnessBias, 0.75f);
    c.Property("AOBias", &TSource::GetAOBias, &TSource::SetAOBias, 1.0f);
    c.Property("NearLimit", &TSource::GetNearLimit, &TSource::SetNearLimit, 1.0f);
    c.Property("FarLimit", &TSource::GetFarLimit, &TSource::SetFarLimit, 1000.0f);
    c.Property("Shadows", &TSource::GetShadows, &TSource::SetShadows, false);
    c.Property("ShadowMethod", &TSource::GetShadowMethod, &TSource::SetShadowMethod,
               TVantrelShadowMethod::ShadowMapping);
    c.Property("MainShadowMapPass", &TSource::GetMainShadowMapPass, &TSource::SetMainShadowMapPass);
    c.Property("DepthPass", &TSource::GetDepthPass, &TSource::SetDepthPass);
    c.Property("Reflections", &TSource::GetReflections, &TSource::SetReflections, false);
    c.Property("ReflectionPass", &TSource::GetReflectionPass, &TSource::SetReflectionPass);
    c.Property("ReflectionPower", &TSource::GetReflectionPower, &TSource::SetReflectionPower, 0.0f);
    c.Property("Refractions", &TSource::GetRefractions, &TSource::SetRefractions, false);
    c.Property("RefractionPass", &TSource::GetRefractionPass, &TSource::SetRefractionPass);
    c.Property("RefractionPower", &TSource::GetRefractionPower, &TSource::SetRefractionPower, 0.0f);
    c.Property("Environment", &TSource::GetEnvironment, &TSource::SetEnvironment, false);
    c.Property("EnvironmentPass", &TSource::GetEnvironmentPass, &TSource::SetEnvironmentPass);
    // The default comes from the same DefaultText constant the snippet node declares, so the text
    // is kept in one place.
    c.Property("VertexShader", &TSource::GetVertexShaderText, &TSource::SetVertexShader,
               LinesOf(TVantrelVertexShaderFuncNode::DefaultText));
    c.Property("SurfaceShader", &TSource::GetSurfaceShaderText, &TSource::SetSurfaceShader,
               LinesOf(TVantrelSurfaceShaderFuncNode::DefaultText));
    c.Property("Bitmaps", &TSource::Bitmaps, &TSource::SetBitmaps);
}

TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

// The material has to exist before the default bitmaps are made, since DoUpdateDefaultBitmaps does
// nothing without one; the inherited call therefore comes first.
void TVantrelDefaultMaterialSource::AfterConstruction() {
    TMaterialSource::AfterConstruction(); // the material, through CreateMaterial
    DoCreateBitmapPool();
    // While a form is being read the switches and stored entries are not all known yet, so the
    // default bitmaps wait for Loaded.
    if (!ComponentState().Contains(csLoading))
        DoUpdateDefaultBitmaps();
    // The handler captures this, so the id is kept for the destructor to unsubscribe with.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](const TObject* ASender, const TMessageBase& AMessage) {
            ContextResetHandlerOverride(ASender, AMessage);
        });
}

TVantrelDefaultMaterialSource::~TVantrelDefaultMaterialSource() {
    // Unsubscribing comes first, so a context reset can no longer reach an object whose pool is
    // being taken down.
    TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
    // The handler is detached before the pool is destroyed, so nothing the pool reports while it
    // goes can call back into this object.
    if (FBitmaps)
        FBitmaps->OnUpdate = nullptr;
    FBitmaps.reset();
    // Undoes the FreeNotification made in SetInput. A key can stay in the table with a null pass
    // after an unlink, hence the test.
    for (auto& [key, pass] : FInputs)
        if (pass)
            pass->RemoveFreeNotification(this);
}

TObjectPtr<TMaterial> TVantrelDefaultMaterialSource::CreateMaterial() {
    return CreateOwned<TVantrelDefaultMaterial>(this);
}

// Gives null while there is no material or when it is of another class. The pool and snippet
// methods test for that; the forwarded settings further down use the result directly and need the
// material to exist.
TVantrelDefaultMaterial* TVantrelDefaultMaterialSource::DefaultMaterial() const {
    return dynamic_cast<TVantrelDefaultMaterial*>(Material());
}

void TVantrelDefaultMaterialSource::Loaded() {
    TMaterialSource::Loaded();
    // A class that does not store the texture switch (the plain source: its switches are public,
    // not published) still keeps the picture a program gave it, in "Bitmaps": an entry "Texture0"
    // there means the switch was on when the form was written, and it is switched on again before
    // the default bitmaps are made, which would otherwise drop the entry and its picture.
    if (!GetUseTexture0() && FindBitmapEntryByName("Texture0") && !ClassType()->FindProperty("UseTexture0"))
        SetUseTexture0(true);
    // The stored entries with the ones the settings make may not fit: the reader's line names
    // the pool.
    try {
        // At this point the switches, the links and the stored entries have all been read, so one
        // pass over the default bitmaps is enough.
        DoUpdateDefaultBitmaps();
    } catch (const EReadError&) {
        // A read error already carries the reader's wording and passes through as it is; other
        // platform exceptions are wrapped below.
        throw;
    } catch (const Exception& error) {
        // An unnamed component is reported by its class name, so the message still says which
        // object failed to load.
        throw EReadError("Error reading " + (Name().empty() ? ClassName() : Name()) +
                         ".Bitmaps: " + error.Message());
    }
}

// Lets go of a render pass that is being destroyed. The same pass may be linked to several inputs,
// so each check below runs on its own and none ends the search.
void TVantrelDefaultMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
    TMaterialSource::Notification(AComponent, AOperation);
    if (AOperation != opRemove || !AComponent)
        return;
    // Most removals it hears are of what it does not name (the controls of a scene that goes):
    // a look at its few inputs settles those.
    bool named = false;
    // The loop just collects the answer and changes nothing, because the setters called further
    // down write to FInputs themselves.
    for (const auto& [key, pass] : FInputs)
        named = named || pass == AComponent;
    if (!named)
        return;
    // The setter is used instead of clearing the input directly because it also switches depth
    // mapping off in the material.
    if (GetDepthPass() == AComponent)
        SetDepthPass(nullptr);
    if (GetReflectionPass() == AComponent)
        SetReflectionPass(nullptr);
    if (GetRefractionPass() == AComponent)
        SetRefractionPass(nullptr);
    if (GetEnvironmentPass() == AComponent)
        SetEnvironmentPass(nullptr);
    // Going through SetShadowMapPass lets SetInput give back the map's pool entry while Shadows is
    // on. An unlink that the full pool refuses is logged there and not raised, so the removal of
    // the pass always completes.
    for (int i = 0; i < VANTREL_SHADOW_MAP_INPUTS; ++i)
        if (GetShadowMapPass(i) == AComponent)
            SetShadowMapPass(i, nullptr);
    // Any other key that still names it (an index past the eight) is cleared too.
    for (auto& [key, pass] : FInputs)
        if (pass == AComponent)
            pass = nullptr;
}

// After a context reset the material's texture pool is rebuilt from the bitmap entries; neither
// the sender nor the message is needed for that.
void TVantrelDefaultMaterialSource::ContextResetHandlerOverride(const TObject*, const TMessageBase&) {
    DoOnBitmapPoolChanged(this);
}

// Can be called again at any time: an existing pool keeps its entries and merely has its handler
// set once more. Other methods rely on this to make the pool on first use.
void TVantrelDefaultMaterialSource::DoCreateBitmapPool() {
    if (!FBitmaps)
        FBitmaps = CreateOwned<TVantrelBitmapPool>(this);
    FBitmaps->OnUpdate = TEvent<void(TCollectionItem*)>(this, &TVantrelDefaultMaterialSource::PoolUpdated);
}

void TVantrelDefaultMaterialSource::UpdateDefaultBitmaps() {
    DoUpdateDefaultBitmaps();
}

// The order matters: the fit check raises before DoCreateDefaultBitmaps touches an entry, so a set
// of bitmaps that does not fit leaves the pool as it was.
void TVantrelDefaultMaterialSource::DoUpdateDefaultBitmaps() {
    if (auto* material = DefaultMaterial()) {
        material->DoCheckDefaultTextureFlags();
        CheckDefaultBitmapsFit();
        DoCreateDefaultBitmaps();
    }
}

// Works out whether the default bitmaps fit without changing the pool, and raises the detailed
// message of PoolLimitMessage when they do not.
void TVantrelDefaultMaterialSource::CheckDefaultBitmapsFit() {
    // A dry run of the default bitmaps: the adds and deletes they would make, in their order.
    std::vector<TPlannedStep> steps;
    // While this pointer is set, DoAddOrUpdateBitmapToPool and DoDeleteBitmapInPool record the
    // name and return at once. It points to a local list, so it must be cleared on both ways out,
    // or later pool changes would write to a list that no longer exists.
    FPlannedSteps = &steps;
    try {
        DoCreateDefaultBitmaps();
    } catch (...) {
        FPlannedSteps = nullptr;
        throw;
    }
    FPlannedSteps = nullptr;
    // Replayed on the pool's names: what the material needs, in the pool's order. An add or
    // update made while the pool holds the limit raises.
    std::vector<std::string> needed, defaults;
    // The replay starts from what the pool holds now, including entries that no switch makes,
    // since those take up room too.
    if (FBitmaps)
        for (int i = 0; i < FBitmaps->Count(); ++i)
            needed.push_back(FBitmaps->Items(i)->DisplayName());
    bool fits = true;
    for (const TPlannedStep& step : steps) {
        // Deleted names are collected as well as added ones: PoolLimitMessage needs every name the
        // switches control in order to tell which entries are the user's own.
        defaults.push_back(step.Name);
        const auto at = std::find(needed.begin(), needed.end(), step.Name);
        // Deleting a name the pool does not hold changes nothing, just as in DoDeleteBitmapInPool.
        if (!step.Add) {
            if (at != needed.end())
                needed.erase(at);
            continue;
        }
        // Tested before looking at whether the name is already there, because the real add refuses
        // a full pool even for an update. The loop goes on after a failure so that the message can
        // list everything that is needed.
        fits = fits && int(needed.size()) < VANTREL_BITMAP_POOL_MAX;
        if (at == needed.end())
            needed.push_back(step.Name);
    }
    if (fits)
        return;
    throw Exception(PoolLimitMessage(needed, defaults));
}

// Builds the message for a pool that is too small, with the entries needed, how many to drop and
// which ones can go. The number to drop brings the pool to one below the limit: were the limit 16
// and 18 entries needed, it would be 18 - 15 = 3.
std::string TVantrelDefaultMaterialSource::PoolLimitMessage(const std::vector<std::string>& ANeeded,
                                                            const std::vector<std::string>& ADefaults) const {
    // Joins with ", " between items; an empty list gives an empty text.
    const auto join = [](const std::vector<std::string>& AList) {
        std::string text;
        for (const std::string& item : AList)
            text += (text.empty() ? "" : ", ") + item;
        return text;
    };
    // What the user may drop: the shadow maps (by unlinking their passes) and the entries of
    // their own, which no switch of the material makes.
    std::vector<std::string> shadows, own;
    // The shadow map test comes first because those names are in ADefaults too; the remaining
    // names count as the user's own when the defaults do not list them.
    for (const std::string& name : ANeeded)
        if (std::string_view(name).starts_with(ShadowMapTextureKey))
            shadows.push_back(name);
        else if (std::find(ADefaults.begin(), ADefaults.end(), name) == ADefaults.end())
            own.push_back(name);
    // Holding the limit, the pool takes no further add or update: a material that keeps working
    // stays one below it.
    const int drop = int(ANeeded.size()) - (VANTREL_BITMAP_POOL_MAX - 1);
    std::string choices;
    if (!shadows.empty())
        choices += "the shadow maps " + join(shadows) + " (unlink their passes)";
    if (!own.empty())
        choices += (choices.empty() ? "" : " or ") + std::string("its own entries ") + join(own) +
                   " (remove them from Bitmaps)";
    // With neither shadow maps nor entries of the user's own, every needed entry comes from a
    // switch, so the switches are what is left to offer.
    if (choices.empty())
        choices = "its switches (UseTexture0, Reflections, Refractions, Environment, DepthPass)";
    // A named component is shown as "Name (Class)", an unnamed one by its class alone.
    const std::string name = Name().empty() ? ClassName() : Name() + " (" + ClassName() + ")";
    return Format("failed to add bitmap to pool - maximum number of textures in pool reached = %d: %s needs "
                  "%d textures (%s), and a pool that holds %d takes no change; drop %d of them: %s",
                  {VANTREL_BITMAP_POOL_MAX, name, static_cast<int>(ANeeded.size()), join(ANeeded),
                   VANTREL_BITMAP_POOL_MAX, drop, choices});
}

// Brings the pool in line with the material's settings: each row is a bitmap the material may
// need, with the test that decides whether it exists. It also serves as the dry run of
// CheckDefaultBitmapsFit, so every change to the pool has to go through the two methods that
// honour FPlannedSteps.
void TVantrelDefaultMaterialSource::DoCreateDefaultBitmaps() {
    auto* material = DefaultMaterial();
    if (!material)
        return;
    using TAllowed = bool (TVantrelDefaultMaterial::*)() const;
    // One possible bitmap. Allowed is a pointer to the material's test, so it is asked when the
    // row is evaluated and not when the table is built.
    struct TRow {
        std::string Name;
        TAllowed Allowed;
        TPixelFormatEx Format;
        bool Dynamic, IgnoreInArray, Protect;
        TContextShaderKind ShaderKind;
        TVantrelTextureKind Kind;
    };
    using M = TVantrelDefaultMaterial;
    // The order of the rows is the order in which new entries are added. The first three hold
    // pictures and are static and left out of the texture array; the four after them, like the
    // shadow maps, are dynamic and can be part of it.
    std::vector<TRow> rows = {
        {"Texture0", &M::AllowTexture0, TPixelFormatEx::BGRA, false, true, false, PIXEL, TEX2D},
        {"NormalMapTexture", &M::AllowNormalMapTexture, TPixelFormatEx::RGBA, false, true, true, PIXEL,
         TEX2D},
        {"DisplacementMapTexture", &M::AllowDisplacementMapTexture, TPixelFormatEx::RGBA, false, true, true,
         VERTEX, TEX2D},
        {"DepthTexture", &M::AllowDepthTexture, TPixelFormatEx::BGRA, true, false, true, PIXEL, TEX2D},
        {"ReflectionTexture", &M::AllowReflectionTexture, TPixelFormatEx::RGBA, true, false, true, PIXEL,
         TEX2D},
        {"RefractionTexture", &M::AllowRefractionTexture, TPixelFormatEx::RGBA, true, false, true, PIXEL,
         TEX2D},
        {"EnvironmentTexture", &M::AllowEnvironmentTexture, TPixelFormatEx::RGBA, true, false, true, PIXEL,
         TVantrelTextureKind::CubeMap},
    };
    // A shadow map holds an entry (and a sampler of the program) only while a pass is linked
    // to it: the programs read no other.
    std::vector<bool> linked;
    // The names are built exactly like the keys of ShadowMapKey, so the pool entry and the input
    // of one shadow map share a name. The list of links grows in step with the rows.
    for (int i = 0; i < VANTREL_SHADOW_MAP_INPUTS; ++i) {
        rows.push_back({Format("%s%d", {ShadowMapTextureKey, i}), &M::AllowShadowMapTexture,
                        TPixelFormatEx::RGBA, true, false, true, PIXEL, TEX2D});
        linked.push_back(GetShadowMapPass(i) != nullptr);
    }
    // The shadow maps are the last rows, so their link is found by subtracting the rows before
    // them. With 7 fixed rows and 8 shadow maps there are 15 rows: row 9 is ShadowMapTexture2 and
    // looks at linked[2].
    const auto wanted = [&](std::size_t ARow) {
        const std::size_t shadows = rows.size() - linked.size();
        return (material->*rows[ARow].Allowed)() && (ARow < shadows || linked[ARow - shadows]);
    };
    // The pool reports once, at the end: that is the one rebuild of the textures and programs.
    // What goes, goes first, so that the room it leaves serves what comes; the order of what
    // stays is the same.
    InPoolUpdate([&] {
        // Names the pool does not hold are ignored by the delete, so every unwanted row can be
        // passed to it.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!wanted(i))
                DoDeleteBitmapInPool(rows[i].Name);
        // Wanted rows that already exist are updated in place, which keeps their position in the
        // pool.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TRow& row = rows[i];
            if (wanted(i))
                DoAddOrUpdateBitmapToPool(row.Name, TPixelFormatEx::RGBA8, row.Format, dtUnsignedByte,
                                          row.Dynamic, row.IgnoreInArray, row.Protect, row.ShaderKind,
                                          row.Kind);
        }
    });
}

// Finds the entry by name or makes it, then applies the settings to it either way. Returns null
// during a dry run, so a caller must not count on getting an entry.
TVantrelBitmapPoolEntry* TVantrelDefaultMaterialSource::DoAddOrUpdateBitmapToPool(
    const std::string& AName, TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat,
    TVantrelTextureDataType ADataType, bool ADynamic, bool AIgnoreInArray, bool AProtect,
    TContextShaderKind AShaderKind, TVantrelTextureKind ATextureKind) {
    if (FPlannedSteps) {
        FPlannedSteps->push_back({AName, true});
        return nullptr;
    }
    if (!FBitmaps)
        DoCreateBitmapPool();
    // Comes before the lookup, so a pool at its limit refuses an update of an existing entry as
    // well. CheckDefaultBitmapsFit counts by the same rule, and the two must stay alike.
    if (FBitmaps->Count() >= VANTREL_BITMAP_POOL_MAX)
        throw Exception(
            Format("failed to add bitmap to pool - maximum number of textures in pool reached = %d",
                   {VANTREL_BITMAP_POOL_MAX}));
    if (AName.empty())
        throw Exception("failed to add bitmap to pool - no entry name supplied!");
    TVantrelBitmapPoolEntry* entry = FBitmaps->FindByName(AName);
    // An entry of another texture kind, such as a cube map where a 2D texture is asked for, is not
    // converted: it is deleted with what it held, and a new one is made.
    if (entry && entry->GetTextureKind() != ATextureKind) {
        DoDeleteBitmapInPool(AName);
        entry = nullptr;
    }
    if (!entry) {
        entry = FBitmaps->Add();
        entry->SetDisplayName(AName);
    }
    // Applied to new and found entries alike, so a repeated call brings an existing entry up to
    // date without renaming it.
    entry->SetIsDynamic(ADynamic);
    entry->SetIgnoreInArray(AIgnoreInArray);
    entry->SetShaderKind(AShaderKind);
    entry->SetPixelFormat(ATextureKind, AInternalFormat, AFormat, ADataType, AProtect);
    return entry;
}

// Adds a static 2D texture for the pixel shader, left out of the texture array. The default
// bitmaps leave such an entry alone unless its name is that of a default row: one called
// "DepthTexture" would be deleted at the next update while the material does not allow a depth
// texture.
void TVantrelDefaultMaterialSource::AddExtraBitmapToPool(const std::string& AName, TPixelFormatEx AFormat,
                                                         bool AProtect) {
    DoAddOrUpdateBitmapToPool(AName, TPixelFormatEx::RGBA8, AFormat, dtUnsignedByte, false, true, AProtect,
                              PIXEL, TEX2D);
}

// Removes one entry together with its texture; an unknown name or an absent pool is no error.
void TVantrelDefaultMaterialSource::DoDeleteBitmapInPool(const std::string& AName) {
    if (FPlannedSteps) {
        FPlannedSteps->push_back({AName, false});
        return;
    }
    if (!FBitmaps)
        return;
    TVantrelBitmapPoolEntry* entry = FBitmaps->FindByName(AName);
    if (!entry)
        return;
    // The material's texture is found through the entry's bitmap, so it has to be removed before
    // the entry is freed. A texture that is not in the material's pool gives a negative index and
    // is left alone.
    if (auto* material = DefaultMaterial(); material && material->Textures())
        if (TTexture* texture = entry->Bitmap()->CurrentTexture()) {
            const int index = material->Textures()->IndexOfTexture(texture);
            if (index >= 0)
                material->Textures()->Delete(index);
        }
    Free(entry);
}

// Rebuilds the material's textures from the bitmap entries and tells the material that it changed.
// It serves pool updates, context resets and new tilings alike.
void TVantrelDefaultMaterialSource::DoOnBitmapPoolChanged(TObject*) {
    auto* material = DefaultMaterial();
    if (!material)
        return;
    if (TVantrelTexturePool* textures = material->Textures()) {
        // Starting from an empty pool keeps the two in step: the texture at index i belongs to the
        // entry at index i.
        textures->Clear();
        if (!FBitmaps)
            DoCreateBitmapPool();
        textures->DeclareAsArray = FBitmaps->DeclareAsArray();
        for (int i = 0; i < FBitmaps->Count(); ++i) {
            TVantrelBitmapPoolEntry* entry = FBitmaps->Items(i);
            // The bitmap lets go of its former texture, which the Clear above took out of the
            // pool, before the entry is assigned to the new one.
            entry->Bitmap()->UnsetTextureReference();
            entry->AssignTo(textures->Add());
        }
    }
    // Reported even when the material has no texture pool, since its programs may still depend on
    // the change.
    material->DoChange();
}

TVantrelBitmapPoolEntry*
TVantrelDefaultMaterialSource::FindBitmapEntryByName(const std::string& AName) const {
    return FBitmaps ? FBitmaps->FindByName(AName) : nullptr;
}

TVantrelTextureBitmap* TVantrelDefaultMaterialSource::FindBitmapByName(const std::string& AName) const {
    const TVantrelBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
    return entry ? entry->Bitmap() : nullptr;
}

// The source keeps its own pool object and passes AValue to Assign. Assigning the pool to itself
// is skipped.
void TVantrelDefaultMaterialSource::SetBitmaps(TVantrelBitmapPool* AValue) {
    if (!FBitmaps)
        DoCreateBitmapPool();
    if (AValue != FBitmaps.get())
        FBitmaps->Assign(AValue);
}

// Looks up a default bitmap with three outcomes: the bitmap when its entry exists, null in the
// designer, and otherwise an exception naming the texture that is not activated.
TVantrelTextureBitmap* TVantrelDefaultMaterialSource::PoolBitmap(const std::string& AEntry,
                                                                 const std::string& AWhat) const {
    if (TVantrelTextureBitmap* bitmap = FindBitmapByName(AEntry))
        return bitmap;
    if (ComponentState().Contains(csDesigning))
        return nullptr;
    throw Exception(Format("%s not activated in material", {AWhat}));
}

// In the designer an absent entry makes this do nothing; elsewhere PoolBitmap raises before the
// assignment.
void TVantrelDefaultMaterialSource::AssignPoolBitmap(const std::string& AEntry, const std::string& AWhat,
                                                     TVantrelTextureBitmap* AValue) {
    if (TVantrelTextureBitmap* bitmap = PoolBitmap(AEntry, AWhat))
        bitmap->Assign(AValue);
}

TVantrelTextureBitmap* TVantrelDefaultMaterialSource::GetTexture0() const {
    return PoolBitmap("Texture0", "Texture0");
}

TVantrelTextureBitmap* TVantrelDefaultMaterialSource::GetNormalMap() const {
    return PoolBitmap("NormalMapTexture", "NormalMapTexture");
}

TVantrelTextureBitmap* TVantrelDefaultMaterialSource::GetDisplacementMap() const {
    return PoolBitmap("DisplacementMapTexture", "DisplacementMapTexture");
}

// The part after the first lookup is reached just in the designer, because elsewhere an absent
// entry has already raised.
void TVantrelDefaultMaterialSource::SetTexture0(TVantrelTextureBitmap* AValue) {
    if (TVantrelTextureBitmap* bitmap = GetTexture0()) {
        bitmap->Assign(AValue);
        return;
    }
    if (!AValue || !DefaultMaterial())
        return;
    // Gives the entry a chance to appear if the material's settings call for it. If they do not,
    // the second lookup finds nothing either and the picture is not taken.
    DoUpdateDefaultBitmaps();
    if (TVantrelTextureBitmap* bitmap = GetTexture0())
        bitmap->Assign(AValue);
}

void TVantrelDefaultMaterialSource::SetNormalMap(TVantrelTextureBitmap* AValue) {
    AssignPoolBitmap("NormalMapTexture", "NormalMapTexture", AValue);
}

void TVantrelDefaultMaterialSource::SetDisplacementMap(TVantrelTextureBitmap* AValue) {
    AssignPoolBitmap("DisplacementMapTexture", "DisplacementMapTexture", AValue);
}

// AIndex is a position in the bitmap pool, not a fixed texture. When a switch adds or removes an
// earlier entry, the same index refers to another bitmap.
TPointF TVantrelDefaultMaterialSource::GetTextureTiling(int AIndex) const {
    if (!FBitmaps)
        return {0, 0};
    return FBitmaps->Items(AIndex)->Tiling();
}

void TVantrelDefaultMaterialSource::SetTextureTiling(int AIndex, const TPointF& AValue) {
    if (!FBitmaps)
        return;
    FBitmaps->Items(AIndex)->SetTiling(AValue);
    // Rebuilds the textures from the entries and notifies the material, so the new tiling is not
    // left in the bitmap pool alone.
    DoOnBitmapPoolChanged(this);
}

// Inputs.

TVantrelRenderPassController* TVantrelDefaultMaterialSource::GetInput(const std::string& AKey) const {
    // A key that was never set and a key whose pass was unlinked both give null; SetInput has to
    // tell them apart by itself.
    const auto* pass = FInputs.Find(AKey);
    return pass ? *pass : nullptr;
}

// Links a render pass to a key, or unlinks it with null. The steps are: store the link, let the
// pool follow if it is a shadow map, and then adjust the free notifications. A refused link leaves
// before the notifications are touched.
void TVantrelDefaultMaterialSource::SetInput(const std::string& AKey, TVantrelRenderPassController* AValue) {
    TVantrelRenderPassController* old = GetInput(AKey);
    // Remembered separately because GetInput cannot show whether the key was there, and the
    // rollback below must restore exactly that.
    const bool hadKey = FInputs.Find(AKey) != nullptr;
    // Stored before the pool is updated, since DoCreateDefaultBitmaps reads the links to decide
    // which shadow maps need an entry.
    FInputs.AddOrSetValue(AKey, AValue);
    // A shadow map linked or unlinked takes or gives back its pool entry while Shadows is on (a
    // form being read makes its entries once, in Loaded). A link that does not fit is refused and the input
    // stays as it was; an unlink (also a pass going away) always stands, its entry left in a pool that takes
    // no change.
    const auto quiet = [](const TComponent* AComponent) {
        // A null owner counts as not quiet, so a source without an owner still updates its pool.
        return AComponent && (AComponent->ComponentState().Contains(csDestroying) ||
                              AComponent->ComponentState().Contains(csLoading));
    };
    // The comparison of the two null tests is true just when a link appears or disappears.
    // Replacing one pass by another keeps the same entry, so the pool needs no update.
    if (std::string_view(AKey).starts_with(ShadowMapTextureKey) && (old == nullptr) != (AValue == nullptr) &&
        DefaultMaterial() && DefaultMaterial()->GetShadows() && !quiet(this) && !quiet(Owner())) {
        try {
            UpdateDefaultBitmaps();
        } catch (const Exception& error) {
            // An unlink is logged and not raised because it can come from Notification while the
            // pass is being destroyed, where the link must go whatever the pool says.
            if (!AValue) {
                Log::d(error.Message());
            } else {
                // Puts the table back as it was: the former value when the key existed, no key at
                // all when it did not.
                if (hadKey)
                    FInputs.AddOrSetValue(AKey, old);
                else
                    FInputs.Remove(AKey);
                throw;
            }
        }
    }
    // A controller owned anywhere clears its inputs when it goes.
    if (AValue)
        AValue->FreeNotification(this);
    // One pass may serve several keys. If it is linked as the depth pass and as shadow map 0,
    // unlinking the shadow map keeps the notification, because the depth input would otherwise be
    // left pointing to a destroyed pass.
    if (old && old != AValue) {
        bool stillUsed = false;
        for (const auto& [key, pass] : FInputs)
            stillUsed = stillUsed || pass == old;
        if (!stillUsed)
            old->RemoveFreeNotification(this);
    }
}

// Depth mapping follows the link: a pass turns it on and null turns it off, so there is no
// separate switch to keep in step.
void TVantrelDefaultMaterialSource::SetDepthPass(TVantrelRenderPassController* AValue) {
    SetInput(DepthTextureKey, AValue);
    if (auto* material = DefaultMaterial())
        material->SetDepthMapping(AValue != nullptr);
}

// Stores the link and nothing more. SetInput updates the pool for shadow map keys alone, and the
// bitmap for reflections depends on the Reflections switch; refraction and environment passes work
// the same way.
void TVantrelDefaultMaterialSource::SetReflectionPass(TVantrelRenderPassController* AValue) {
    SetInput(ReflectionTextureKey, AValue);
}

void TVantrelDefaultMaterialSource::SetRefractionPass(TVantrelRenderPassController* AValue) {
    SetInput(RefractionTextureKey, AValue);
}

void TVantrelDefaultMaterialSource::SetEnvironmentPass(TVantrelRenderPassController* AValue) {
    SetInput(EnvironmentTextureKey, AValue);
}

namespace {

// "ShadowMapTexture0" to "ShadowMapTexture7", made once; another index is formatted.
std::string ShadowMapKey(int AIndex) {
    // A static local is initialised once, on the first call, even when several threads arrive
    // together. Later calls return a copy of the finished key without formatting it.
    static const std::array<std::string, VANTREL_SHADOW_MAP_INPUTS> keys = [] {
        std::array<std::string, VANTREL_SHADOW_MAP_INPUTS> made;
        for (int i = 0; i < VANTREL_SHADOW_MAP_INPUTS; ++i)
            made[std::size_t(i)] = TVantrelDefaultMaterialSource::ShadowMapTextureKey + std::to_string(i);
        return made;
    }();
    if (AIndex >= 0 && AIndex < VANTREL_SHADOW_MAP_INPUTS)
        return keys[std::size_t(AIndex)];
    // An index outside the range still gives a usable key, such as "ShadowMapTexture8". No default
    // bitmap goes with it, and the last loop of Notification clears it.
    return Format("%s%d", {TVantrelDefaultMaterialSource::ShadowMapTextureKey, AIndex});
}

} // namespace

TVantrelRenderPassController* TVantrelDefaultMaterialSource::GetShadowMapPass(int AIndex) const {
    return GetInput(ShadowMapKey(AIndex));
}

void TVantrelDefaultMaterialSource::SetShadowMapPass(int AIndex, TVantrelRenderPassController* AValue) {
    SetInput(ShadowMapKey(AIndex), AValue);
}

// Snippets.

namespace {

// Finds the source lines of a snippet node in a builder's tree, or null when the builder, a
// section or the node is not there. Asking for Globals makes the tree if it has not been made yet.
// The pointer leads into that tree and is valid no longer than the tree itself.
template <class TNode> TStringList* SnippetLines(TVantrelGLSLNodeBuilder* ABuilder) {
    if (!ABuilder || !ABuilder->Globals() || !ABuilder->Globals()->Functions())
        return nullptr;
    // The empty id matches any node of the class, and the search stays among the direct children
    // of the functions section.
    auto* node = ABuilder->Globals()->Functions()->template FindNode<TNode>("", false);
    return node ? &node->SourceCode() : nullptr;
}

} // namespace

// Gives the node's own lines, not a copy, so an edit through the pointer changes the program's
// tree directly.
TStringList* TVantrelDefaultMaterialSource::VertexShader() const {
    auto* material = DefaultMaterial();
    return material ? SnippetLines<TVantrelVertexShaderFuncNode>(material->VertexShaderNode()) : nullptr;
}

TStringList* TVantrelDefaultMaterialSource::SurfaceShader() const {
    auto* material = DefaultMaterial();
    return material ? SnippetLines<TVantrelSurfaceShaderFuncNode>(material->FragmentShaderNode()) : nullptr;
}

void TVantrelDefaultMaterialSource::SetVertexShader(const TStringList& AValue) {
    // Without a snippet node the text is dropped quietly. Otherwise the material is told of the
    // change after the new lines are in place.
    if (TStringList* lines = VertexShader()) {
        lines->Assign(AValue);
        DefaultMaterial()->DoChange();
    }
}

void TVantrelDefaultMaterialSource::SetSurfaceShader(const TStringList& AValue) {
    if (TStringList* lines = SurfaceShader()) {
        lines->Assign(AValue);
        DefaultMaterial()->DoChange();
    }
}

// Returns a copy for the property system, and an empty list when there is no snippet node, so
// reading the property never fails on a null pointer.
TStringList TVantrelDefaultMaterialSource::GetVertexShaderText() const {
    const TStringList* lines = VertexShader();
    return lines ? *lines : TStringList();
}

TStringList TVantrelDefaultMaterialSource::GetSurfaceShaderText() const {
    const TStringList* lines = SurfaceShader();
    return lines ? *lines : TStringList();
}

// Settings forwarded to the material.

#define VANTREL_FORWARD(AType, AProperty)                                                                    \
    AType TVantrelDefaultMaterialSource::Get##AProperty() const {                                            \
        return DefaultMaterial()->Get##AProperty();                                                          \
    }                                                                                                        \
    void TVantrelDefaultMaterialSource::Set##AProperty(AType AValue) {                                       \
        DefaultMaterial()->Set##AProperty(AValue);                                                           \
    }
// The accessors for floating-point colours carry the suffix F, as in SetDiffuseF. The names
// without it are those the property table uses with TAlphaColor values.
#define VANTREL_FORWARD_COLOR(AProperty)                                                                     \
    TAlphaColorF TVantrelDefaultMaterialSource::Get##AProperty##F() const {                                  \
        return DefaultMaterial()->Get##AProperty();                                                          \
    }                                                                                                        \
    void TVantrelDefaultMaterialSource::Set##AProperty##F(const TAlphaColorF& AValue) {                      \
        DefaultMaterial()->Set##AProperty(AValue);                                                           \
    }
// Switches that decide which default bitmaps exist.
// A switch whose bitmaps do not fit is put back as it was.
#define VANTREL_FORWARD_BITMAPS(AType, AProperty)                                                            \
    AType TVantrelDefaultMaterialSource::Get##AProperty() const {                                            \
        return DefaultMaterial()->Get##AProperty();                                                          \
    }                                                                                                        \
    void TVantrelDefaultMaterialSource::Set##AProperty(AType AValue) {                                       \
        const AType old = DefaultMaterial()->Get##AProperty();                                               \
        DefaultMaterial()->Set##AProperty(AValue);                                                           \
        try {                                                                                                \
            UpdateDefaultBitmaps();                                                                          \
        } catch (...) {                                                                                      \
            DefaultMaterial()->Set##AProperty(old);                                                          \
            throw;                                                                                           \
        }                                                                                                    \
    }

// The plain forwards pass a value on and leave the pool alone. The six BITMAPS ones also update
// it: SetShadows(true) with passes linked to maps 0 and 2 sets the flag and then adds
// ShadowMapTexture0 and ShadowMapTexture2. If they do not fit, the check raises before the pool is
// changed, so restoring the old flag is enough to undo the call.
VANTREL_FORWARD(TVantrelShadingModel, ShadingModel)
VANTREL_FORWARD(float, ShadingIntensity)
VANTREL_FORWARD(float, Brightness)
VANTREL_FORWARD(bool, MeasureTime)
VANTREL_FORWARD_COLOR(Diffuse)
VANTREL_FORWARD_COLOR(Emissive)
VANTREL_FORWARD_COLOR(Ambient)
VANTREL_FORWARD_COLOR(Specular)
VANTREL_FORWARD_COLOR(ClippingColor)
VANTREL_FORWARD(float, Shininess)
VANTREL_FORWARD(float, NormalIntensity)
VANTREL_FORWARD(bool, InverseNormalMapping)
VANTREL_FORWARD(int, ParallaxLevels)
VANTREL_FORWARD(float, MetallicBias)
VANTREL_FORWARD(float, RoughnessBias)
VANTREL_FORWARD(float, AOBias)
VANTREL_FORWARD(float, NearLimit)
VANTREL_FORWARD(float, FarLimit)
VANTREL_FORWARD(float, AlphaCutoff)
VANTREL_FORWARD(float, ReflectionPower)
VANTREL_FORWARD(float, RefractionPower)
VANTREL_FORWARD(bool, UseLighting)
VANTREL_FORWARD(bool, UseSpecular)
VANTREL_FORWARD(bool, UseTexturing)
VANTREL_FORWARD_BITMAPS(bool, UseTexture0)
VANTREL_FORWARD(bool, UsePBRAlbedoTexture)
VANTREL_FORWARD(bool, UsePBRMetallicTexture)
VANTREL_FORWARD(bool, UsePBRRoughnessTexture)
VANTREL_FORWARD(bool, UsePBRAOTexture)
VANTREL_FORWARD(bool, UsePBREmissiveTexture)
VANTREL_FORWARD(bool, UsePBRSpecularTexture)
VANTREL_FORWARD(bool, UseVertexColor)
VANTREL_FORWARD(bool, UseColorClipping)
VANTREL_FORWARD(bool, UseAlphaCutoff)
VANTREL_FORWARD_BITMAPS(bool, Shadows)
VANTREL_FORWARD_BITMAPS(TVantrelShadowMethod, ShadowMethod)
VANTREL_FORWARD_BITMAPS(bool, Reflections)
VANTREL_FORWARD_BITMAPS(bool, Refractions)
VANTREL_FORWARD_BITMAPS(bool, Environment)

#undef VANTREL_FORWARD
#undef VANTREL_FORWARD_COLOR
#undef VANTREL_FORWARD_BITMAPS

TVector3D TVantrelDefaultMaterialSource::GetDisplacement() const {
    // The displacement has no accessor pair on the material here: it is read from and written to
    // the first material record of the shader data.
    return DefaultMaterial()->ShaderData().Material[0].Displacement;
}

void TVantrelDefaultMaterialSource::SetDisplacement(const TVector3D& AValue) {
    DefaultMaterial()->ShaderData().Material[0].Displacement = AValue;
}

float TVantrelDefaultMaterialSource::GetDisplacementPart(int AIndex) const {
    // Indexes 0, 1 and 2 select X, Y and Z; every other index, negative ones included, selects W.
    // SetDisplacementPart uses the same mapping.
    const TVector3D value = GetDisplacement();
    switch (AIndex) {
    case 0:
        return value.X;
    case 1:
        return value.Y;
    case 2:
        return value.Z;
    default:
        return value.W;
    }
}

void TVantrelDefaultMaterialSource::SetDisplacementPart(int AIndex, float AValue) {
    // Reads the whole vector, changes one part and writes it back, so the other three keep their
    // values: part 1 set to 0.5 turns (1, 2, 3, 0) into (1, 0.5, 3, 0).
    TVector3D value = GetDisplacement();
    (AIndex == 0 ? value.X : AIndex == 1 ? value.Y : AIndex == 2 ? value.Z : value.W) = AValue;
    SetDisplacement(value);
}

namespace {
// Passed to both the start and the stop call below, which must share this one counter and name the
// same class.
int GDefaultMaterialSourceUsers = 0;
}

void InitializeDefaultMaterialSource() {
    StartUnitClasses(GDefaultMaterialSourceUsers, {TVantrelDefaultMaterialSource::StaticClass()});
}

void FinalizeDefaultMaterialSource() {
    StopUnitClasses(GDefaultMaterialSourceUsers, {TVantrelDefaultMaterialSource::StaticClass()});
}

} // namespace Vantrel
