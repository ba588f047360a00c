/*
 * Keeps an ordered list of layers, each a display name and a reference to another material source,
 * and a material that answers lookups into that list by index. The source owns the collection, and
 * its material reads the layers through it at each call, so later edits are seen at once. Applying
 * the material draws none of the layers: its own shaders write a position and zeros, and the
 * context is told which layered material is current. When a referenced source goes away, the
 * notice passes from the layered source through the collection to each item, which drops its
 * pointer.
 */
#include "lib/materials/Vantrel.Material.Layered.h"

#include "lib/pipeline/Vantrel.Controller.Passes.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <atomic>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelLayeredMaterialItem, "Vantrel.Material.Layered") {
    c.Property("DisplayName", &TVantrelLayeredMaterialItem::DisplayName,
               &TVantrelLayeredMaterialItem::SetDisplayName);
    c.Property("Material", &TVantrelLayeredMaterialItem::GetMaterial,
               &TVantrelLayeredMaterialItem::SetMaterial);
}
PLATFORM_IMPLEMENT_CLASS(TVantrelLayeredMaterialCollection, "Vantrel.Material.Layered") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelLayeredMaterial, "Vantrel.Material.Layered") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelLayeredMaterialSource, "Vantrel.Material.Layered") {
    c.Property("Materials", &TVantrelLayeredMaterialSource::GetMaterials,
               &TVantrelLayeredMaterialSource::SetMaterials);
}

// Each component of the clip position is the dot product of one _MVPMatrix vector with the
// position. The four-vector array matches the size of 4 declared in DoInitialize, so change both
// together.
const char* const TVantrelLayeredMaterial::BaseVertexText =
    "#version 430\r\n\r\n\r\n"
    "uniform vec4 _MVPMatrix[4];\r\n"
    "in vec3 a_Position;\r\n"
    "out vec4 v_WorldProjViewVertPos;\r\n"
    "void main(){\r\n"
    "  vec4 position = vec4(a_Position, 1.0);\r\n"
    "  v_WorldProjViewVertPos = vec4(dot(_MVPMatrix[0], position), dot(_MVPMatrix[1], position),\r\n"
    "                                dot(_MVPMatrix[2], position), dot(_MVPMatrix[3], position));\r\n"
    "  gl_Position = v_WorldProjViewVertPos;\r\n"
    "}\r\n";

// Only o_Position carries data: the clip-space xyz before the divide by w, with the window depth
// in its fourth component. The input name must stay the same as the vertex text's output.
const char* const TVantrelLayeredMaterial::BaseFragmentText =
    "#version 430\r\n\r\n\r\n"
    "in vec4 v_WorldProjViewVertPos;\r\n"
    "layout(location = 0) out vec4 o_Albedo;\r\n"
    "layout(location = 1) out float o_Alpha;\r\n"
    "layout(location = 2) out vec4 o_Position;\r\n"
    "layout(location = 3) out vec3 o_Normals;\r\n"
    "layout(location = 4) out vec3 o_Emissive;\r\n"
    "void main(){\r\n"
    "  o_Albedo = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
    "  o_Alpha = 0.0;\r\n"
    "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);\r\n"
    "  o_Normals = vec3(0.0, 0.0, 0.0);\r\n"
    "  o_Emissive = vec3(0.0, 0.0, 0.0);\r\n"
    "}\r\n";

namespace {

// Going through a string leaves the terminating zero out of the bytes.
std::vector<std::uint8_t> Ascii(const char* AText) {
    const std::string text(AText);
    return {text.begin(), text.end()};
}

} // namespace

// Copies the name and shares the material reference; using SetMaterial also registers this item's
// own layered source for the notice. A null or foreign source goes to the base class.
void TVantrelLayeredMaterialItem::Assign(const TPersistent* ASource) {
    if (const auto* item = dynamic_cast<const TVantrelLayeredMaterialItem*>(ASource)) {
        FName = item->FName;
        SetMaterial(item->FMaterial);
        return;
    }
    inherited::Assign(ASource);
}

void TVantrelLayeredMaterialItem::SetDisplayName(const std::string& AValue) {
    FName = AValue;
}

void TVantrelLayeredMaterialItem::SetMaterial(TMaterialSource* AValue) {
    FMaterial = AValue;
    // The layered source hears of the layer source's end, whoever owns either.
    if (AValue && Collection())
        if (auto* owner = dynamic_cast<TVantrelLayeredMaterialSource*>(Collection()->GetOwner()))
            owner->FreeNotification(AValue);
}

// The item stays in the collection with a null material, so the indexes of the other layers do not
// shift.
void TVantrelLayeredMaterialItem::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opRemove && AComponent == FMaterial)
        FMaterial = nullptr;
}

// No early exit, as several layers may refer to the same component.
void TVantrelLayeredMaterialCollection::Notification(TComponent* AComponent, TOperation AOperation) {
    for (int i = 0; i < Count(); ++i)
        Items(i)->Notification(AComponent, AOperation);
}

// Programs go first, while the shaders' handles can still be read; only then are the shaders
// released. Both pointers are null if the material was never initialised.
TVantrelLayeredMaterial::~TVantrelLayeredMaterial() {
    for (TContextShader* shader : {FVertexShader, FPixelShader})
        if (shader)
            RemoveProgramsUsingShader(shader->Handle());
    for (TContextShader* shader : {FVertexShader, FPixelShader})
        if (shader)
            TShaderManager::ReleaseShader(shader);
}

void TVantrelLayeredMaterial::DoInitialize() {
    // One serial names both shaders: 7 gives Layered-7.fvs and Layered-7.fps.
    const std::uint64_t serial = NextPassMaterialIdentity();
    FVertexShader = TShaderManager::RegisterShaderFromData(
        Format("Layered-%d.fvs", {serial}), TContextShaderKind::VertexShader, "",
        {TContextShaderSource::Create(
            TContextShaderArch::GLSL, Ascii(BaseVertexText),
            {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
    FPixelShader = TShaderManager::RegisterShaderFromData(
        Format("Layered-%d.fps", {serial}), TContextShaderKind::PixelShader, "",
        {TContextShaderSource::Create(TContextShaderArch::GLSL, Ascii(BaseFragmentText), {})});
}

void TVantrelLayeredMaterial::DoApply(TContext3D* AContext) {
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    if (!context)
        RaiseInvalidCast();
    inherited::DoApply(AContext);
    context->SetCurrentLayeredMaterial(this);
}

int TVantrelLayeredMaterial::GetMaterialsCount() const {
    return FSource && FSource->GetMaterials() ? FSource->GetMaterials()->Count() : 0;
}

// A missing source counts as zero layers, so even index 0 is turned away before FSource is
// dereferenced.
TVantrelLayeredMaterialItem* TVantrelLayeredMaterial::GetLayerItem(int AIndex) const {
    if (AIndex < 0 || AIndex >= GetMaterialsCount())
        return nullptr;
    return FSource->GetMaterials()->Items(AIndex);
}

// Null means either an index out of range or a layer without a material; callers have to expect
// both.
TMaterialSource* TVantrelLayeredMaterial::GetMaterialItem(TVantrelContext*, int AIndex) {
    const TVantrelLayeredMaterialItem* item = GetLayerItem(AIndex);
    return item ? item->GetMaterial() : nullptr;
}

TVantrelLayeredMaterialSource::TVantrelLayeredMaterialSource(TComponent* AOwner)
    : TMaterialSource(AOwner), FMaterials(CreateOwned<TVantrelLayeredMaterialCollection>(this)) {}

// Copies into the existing collection, which keeps its identity and its owner.
void TVantrelLayeredMaterialSource::SetMaterials(TVantrelLayeredMaterialCollection* AValue) {
    FMaterials->Assign(AValue);
}

TVantrelLayeredMaterialItem* TVantrelLayeredMaterialSource::AddLayer(const std::string& AName,
                                                                     TMaterialSource* AMaterial) {
    // The item has to be in the collection before SetMaterial runs, which finds the source to
    // notify through it.
    auto* item = FMaterials->Add<TVantrelLayeredMaterialItem>();
    item->SetDisplayName(AName);
    item->SetMaterial(AMaterial);
    return item;
}

TObjectPtr<TMaterial> TVantrelLayeredMaterialSource::CreateMaterial() {
    return CreateOwned<TVantrelLayeredMaterial>(this);
}

void TVantrelLayeredMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
    inherited::Notification(AComponent, AOperation);
    // A notice can arrive while there is no collection.
    if (FMaterials)
        FMaterials->Notification(AComponent, AOperation);
}

} // namespace Vantrel
