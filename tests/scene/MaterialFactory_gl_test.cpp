// Material sources made from material definitions with pictures: each texture reaches its own
// pool entry, the emissive picture makes the emissive colour white, and the bump and normal maps
// without a diffuse picture.
#include "GlFixture.h"
#include "GlesContext.h"
#include "MaterialFactoryFixture.h"

#include "lib/materials/Vantrel.Material.PBR.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;
using namespace Vantrel;
using namespace VantrelTest;

class MaterialFactoryGl : public TMaterialFactoryTest<TGlTest> {
protected:
    void SetUp() override {
        TMaterialFactoryTest::SetUp();
        RegisterTestGlesContext();
    }
    void TearDown() override {
        TMaterialFactoryTest::TearDown();
        TShaderManager::UnInitialize();
    }
};

// The definition's wraps reach the pool entry and the GPU texture it makes.
TEST_F(MaterialFactoryGl, TheTexturesWrapsReachTheMaterial) {
    TMaterialDef plain(nullptr, "plain");
    AddTexture(plain, TColorChannelDef::Diffuse, OneColour(0xFF00FF00));
    TTextureDef* texture = plain.GetTexture(TColorChannelDef::Diffuse);
    texture->SetWrapS(TVantrelTextureWrap::MirroredRepeat);
    texture->SetWrapT(TVantrelTextureWrap::ClampToEdge);
    TVantrelDefaultMaterialSource* source = Make(plain);
    const TVantrelBitmapPoolEntry* entry = source->FindBitmapEntryByName("Texture0");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetWrapS(), TVantrelTextureWrap::MirroredRepeat);
    EXPECT_EQ(entry->GetWrapT(), TVantrelTextureWrap::ClampToEdge);
    TVantrelTexture* made = source->GetTexture0()->VantrelTexture();
    ASSERT_NE(made, nullptr);
    made->Initialize();
    GLint wrapS = 0, wrapT = 0;
    glBindTexture(GL_TEXTURE_2D, GLuint(made->Handle()));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    glBindTexture(GL_TEXTURE_2D, 0);
    GlState().Reset();
    EXPECT_EQ(wrapS, GL_MIRRORED_REPEAT);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
}

TEST_F(MaterialFactoryGl, TexturesReachTheirPoolEntries) {
    // A plain material with a picture: a lit, textured Lambert source without vertex colours.
    TMaterialDef plain(nullptr, "plain");
    plain.SetUseVertexColor(true);
    AddTexture(plain, TColorChannelDef::Diffuse, OneColour(0xFF00FF00));
    TVantrelDefaultMaterialSource* lambert = Make(plain);
    EXPECT_EQ(lambert->ClassName(), "TVantrelLambertMaterialSource");
    EXPECT_TRUE(lambert->GetUseLighting());
    EXPECT_TRUE(lambert->GetUseTexture0());
    EXPECT_FALSE(lambert->GetUseVertexColor());
    EXPECT_EQ(TopLeft(*lambert->GetTexture0()), 0xFF00FF00u);

    // The emissive picture makes the emissive colour white, whatever the definition says.
    for (bool withPicture : {true, false}) {
        TMaterialDef pbr(nullptr, "pbr");
        pbr.SetKind(mkPBR);
        pbr.SetEmissive({0.25f, 0, 0, 1});
        AddTexture(pbr, TColorChannelDef::Metalness, OneColour(0xFF808080));
        if (withPicture)
            AddTexture(pbr, TColorChannelDef::Emissive, OneColour(0xFFFF0000));
        auto* source = dynamic_cast<TVantrelPBRMaterialSource*>(Make(pbr));
        EXPECT_FLOAT_EQ(source->GetEmissiveF().G, withPicture ? 1.0f : 0.0f);
        EXPECT_EQ(source->GetUsePBREmissiveTexture(), withPicture);
        EXPECT_TRUE(source->GetUsePBRMetallicTexture());
        EXPECT_FALSE(source->GetUsePBRAlbedoTexture());
        EXPECT_EQ(TopLeft(*source->GetMetalnessTexture()), 0xFF808080u);
        if (withPicture) {
            EXPECT_EQ(TopLeft(*source->GetEmissiveTexture()), 0xFFFF0000u);
        }
    }

    // Without a diffuse picture the bump map switches texturing off, the normal map only texture 0.
    for (TMaterialDefKind kind : {mkBumpMap, mkNormalMap}) {
        TMaterialDef material(nullptr, "m");
        material.SetKind(kind);
        AddTexture(material, TColorChannelDef::Normal, OneColour(0xFF8080FF));
        TVantrelDefaultMaterialSource* source = Make(material);
        const TVantrelGLSLNodeBuilder* fragment = source->DefaultMaterial()->FragmentShaderNode();
        EXPECT_EQ(fragment->Defined("USE_TEXTURE"), kind == mkNormalMap) << int(kind);
        EXPECT_FALSE(fragment->Defined("USE_TEXTURE0")) << int(kind);
        EXPECT_EQ(TopLeft(*source->GetNormalMap()), 0xFF8080FFu) << int(kind);
    }
}

} // namespace
