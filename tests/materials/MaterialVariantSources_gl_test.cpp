// The eight preset material sources in form files with pixels in their pools: settings written
// and read back, each bitmap accessor reaching its own entry, none of them written; and each
// source's programs linked and drawn by the driver as made, with shadows and with an environment.
#include "FakePasses.h"
#include "GlFixture.h"
#include "GlesContext.h"
#include "QuadTarget.h"
#include "TestText.h"
#include "VariantSourceCases.h"

#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;
using namespace VantrelTest;

namespace {

class MaterialVariantSourcesGl : public VantrelTest::TGlesContextTest {};

// The round trip is judged from the outside: the source is written as text, read into a second
// source, and the two are compared by text, entries, pixels and generated shader. The first source
// and its pictures stay alive throughout, so the pixel comparison still has its originals.
TEST_F(MaterialVariantSourcesGl, FormsKeepSettingsAndPoolPixelsButNoBitmapAccessor) {
    for (const TSourceCase& c : SourceCases()) {
        SCOPED_TRACE(c.Class->Name);
        TSourcePtr component = MakeSource(c.Class->Name);
        TVantrelDefaultMaterialSource* source = AsSource(component);
        source->SetName("Stone");
        source->SetShininess(7);
        source->SetBrightness(0.5f);
        source->SetDiffuse(0xFF102030);
        // A colour of its own through every accessor, so each must reach its own entry.
        std::vector<TObjectPtr<TVantrelTextureBitmap>> pictures;
        for (size_t i = 0; i < c.BitmapProperties.size(); ++i) {
            // The factor 0x11 gives each picture its own low colour byte: the first gets
            // 0xFF000011, the second 0xFF000022. The values stay within that byte for up to
            // fifteen accessors.
            pictures.push_back(OnePixel(0xFF000000u | TAlphaColor(0x11 * (i + 1))));
            // The picture goes in through the published property, found by name, so the
            // registration of the accessor is exercised along with its setter.
            source->ClassType()
                ->FindProperty(c.BitmapProperties[i])
                ->SetObject(source, pictures.back().get());
        }

        const std::string text = WriteComponentText(source);
        // The closing quote and colon limit the search to keys. An entry can bear the same name as
        // its accessor, as MetalnessTexture does, and may then rightly appear as a value.
        for (const std::string& name : c.BitmapProperties)
            EXPECT_EQ(text.find("\"" + name + "\":"), std::string::npos) << name;
        // Colours are written as unsigned decimals: 0xFF102030 is 4278190080 + 1056816 =
        // 4279246896.
        for (const char* pair : {R"("Shininess":7)", R"("Brightness":0.5)", R"("Diffuse":4279246896)"})
            EXPECT_NE(text.find(pair), std::string::npos) << pair;

        TSourcePtr copy(ReadComponentText(text, nullptr));
        TVantrelDefaultMaterialSource* restored = AsSource(copy);
        ASSERT_NE(restored, nullptr);
        EXPECT_EQ(restored->ClassName(), c.Class->Name);
        // Writing the copy again must give the same text, which covers every stored property
        // without naming them one by one.
        EXPECT_EQ(WriteComponentText(restored), text);
        EXPECT_EQ(EntryNames(*restored->Bitmaps()), c.Entries);
        for (size_t i = 0; i < c.BitmapProperties.size(); ++i) {
            const std::string& name = c.BitmapProperties[i];
            auto* bitmap = dynamic_cast<TVantrelTextureBitmap*>(
                restored->ClassType()->FindProperty(name)->GetObject(restored));
            ASSERT_NE(bitmap, nullptr) << name;
            EXPECT_EQ(bitmap->Bits(), pictures[i]->Bits()) << name;
        }
        EXPECT_EQ(ShaderText(restored->DefaultMaterial()->FragmentShaderSource()),
                  ShaderText(source->DefaultMaterial()->FragmentShaderSource()));
    }
}

TEST_F(MaterialVariantSourcesGl, TheDriverLinksAndDrawsEverySourcesPrograms) {
    const std::pair<const char*, std::function<void(TVantrelDefaultMaterialSource&)>> changes[] = {
        {"as made", [](TVantrelDefaultMaterialSource&) {}},
        {"shadows",
         [](TVantrelDefaultMaterialSource& S) {
             S.SetShadows(true);
             S.SetMainShadowMapPass(Create<VantrelTest::TFakeShadowMapPass>(&S));
         }},
        {"environment", [](TVantrelDefaultMaterialSource& S) { S.SetEnvironment(true); }},
    };
    for (const TSourceCase& c : SourceCases())
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(c.Class->Name + ", " + name);
            TSourcePtr component = MakeSource(c.Class->Name);
            TVantrelDefaultMaterialSource* source = AsSource(component);
            // The change comes first and the plain white, unlit settings after it, so every
            // combination is drawn with the same colours. Lighting is therefore off in the shadows
            // case as well.
            change(*source);
            source->SetUseLighting(false);
            source->SetEmissive(0xFF000000);
            source->SetAmbient(0xFF000000);
            source->SetSpecular(0xFF000000);
            source->SetDiffuse(0xFFFFFFFF);
            VantrelTest::TQuadTarget target(4);
            // With blending off the alpha of the fragment lands in the target as it is, so the
            // check below does not depend on a mix with the cleared colour.
            target.Context()->SetContextState(TContextState::csAlphaBlendOff);
            EXPECT_NO_THROW(target.Draw(source->Material()));
            // The quad was drawn: no pixel keeps the cleared transparent black.
            EXPECT_NE(target.Pixel(1, 1)[3], 0.0);
        }
}

} // namespace
