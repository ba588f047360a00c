// Form text of a scene tree: groups, segments, meshes with their instances, terrains (their grid is
// built when the form has loaded) and 2D layers, and the vector text fields, from outside text. The vector
// readers take the whole input; a tree that reads is written, must read back to the same text (from
// the compact and the indented layout), and its meshes' instance caches and boxes are walked.
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.Layers.h"
#include "lib/scene/Vantrel.Mesh.h"
#include "platform/objects/Platform.Streaming.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Platform;
using namespace Vantrel;

namespace {

// The float readers refuse a number a Single cannot hold (and NaN and infinities); what they
// read writes again in the form it reads back.
template <class F> void Refusing(F&& ARead) {
    try {
        ARead();
    } catch (const EPropertyError&) {
    }
}

void ReadVectorTexts(std::string_view AText) {
    TPoint point;
    TComponentHelper::ParsePoint(AText, point);
    TPointF pointF;
    Refusing([&] { TComponentHelper::ParsePointF(AText, pointF); });
    TPoint3D point3D;
    Refusing([&] { TComponentHelper::ParsePoint3D(AText, point3D); });
    TSize3D size;
    TComponentHelper::ParseSize3D(AText, size);
    TVector3D vector;
    Refusing([&] { TComponentHelper::ParseVector3D(AText, vector); });
    TQuaternion3D quaternion;
    Refusing([&] { TComponentHelper::ParseQuaternion(AText, quaternion); });
    TAlphaColorF color;
    Refusing([&] { TComponentHelper::ParseAlphaColorF(AText, color); });
    TPlaneF plane;
    Refusing([&] { TComponentHelper::ParsePlaneF(AText, plane); });
    TPoint3D again{};
    TComponentHelper::ParsePoint3D(TComponentHelper::FloatsText({point3D.X, point3D.Y, point3D.Z}), again);
}

void Walk(TComponent* AComponent) {
    if (auto* mesh = dynamic_cast<TVantrelMesh*>(AComponent)) {
        (void)mesh->Instances()->ToArray();
        (void)mesh->GetBoundingBox();
        (void)mesh->GetMeshMatrix();
    }
    if (auto* control = dynamic_cast<TVantrelControl*>(AComponent))
        (void)control->GetAbsoluteBoundingBox();
    for (int i = 0; i < AComponent->ComponentCount(); ++i)
        Walk(AComponent->Components(i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool registered =
        (InitializeSceneControls(), RegisterClass(TVantrelLayer3D::StaticClass()), true);
    (void)registered;
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    ReadVectorTexts(text);
    std::string written;
    try {
        auto owner = CreateOwned<TComponent>(nullptr);
        TComponent* root = ReadComponentText(text, nullptr, owner.get());
        Walk(owner.get());
        written = WriteComponentText(root);
    } catch (const Exception&) {
        return 0;
    }
    auto owner = CreateOwned<TComponent>(nullptr);
    TComponent* back = ReadComponentText(written, nullptr, owner.get());
    if (WriteComponentText(back) != written)
        std::abort();
    // The saved layout holds the same tree.
    auto indentedOwner = CreateOwned<TComponent>(nullptr);
    TComponent* indented =
        ReadComponentText(WriteComponentText(back, TFormTextLayout::Indented), nullptr, indentedOwner.get());
    if (WriteComponentText(indented) != written)
        std::abort();
    return 0;
}
