// The layered material through the engine's draw loop: the base draw's outputs, layers blended
// over it as the CPU computes, empty and freed layers, and the base program's lifetime.
#include "GlFixture.h"
#include "GlesContext.h"
#include "QuadTarget.h"

#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Layered.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace {

using VantrelTest::BLENDED_TOLERANCE;
using VantrelTest::TColor;
using VantrelTest::TQuadTarget;

// A one-colour layer that counts the draws it was applied to. Its program follows the engine's
// naming of shader variables ("_" before the name), as the layered base program does.
class TCountingColorMaterial : public TCustomMaterial {
    PLATFORM_CLASS(TCountingColorMaterial, TCustomMaterial)
public:
    // Read again at each DoApply, so a test may set it after the material exists. The default 0 is
    // transparent black, which adds nothing when blended.
    TAlphaColor Color = 0;
    // Goes up by one per DoApply. The tests compare it with the number of times the layer should
    // have been drawn.
    int Applies = 0;

protected:
    // Registers both shaders. The vertex text is the layered material's own BaseVertexText, so a
    // layer covers the same pixels as the base draw beneath it. The fragment shader writes one
    // uniform colour.
    void DoInitialize() override {
        const std::string vertex = TVantrelLayeredMaterial::BaseVertexText;
        // The uniform is "_Color" here, while the variable is registered below and set in DoApply
        // as "Color". The names have to stay in step, differing just by the underscore.
        const std::string fragment = "#version 430\nuniform vec4 _Color;\nout vec4 o_Color;\n"
                                     "void main(){ o_Color = _Color; }\n";
        FVertexShader = TShaderManager::RegisterShaderFromData(
            "LayerColor.fvs", TContextShaderKind::VertexShader, "",
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, {vertex.begin(), vertex.end()},
                {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
        // Size 1 stands for one vec4, matching the single-element vector that DoApply passes.
        FPixelShader = TShaderManager::RegisterShaderFromData(
            "LayerColor.fps", TContextShaderKind::PixelShader, "",
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, {fragment.begin(), fragment.end()},
                {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)})});
    }
    void DoApply(TContext3D* AContext) override {
        ++Applies;
        inherited::DoApply(AContext);
        // Bytes become fractions of 255: 0xFF663300 gives (0.4, 0.2, 0, 1). Alpha is passed along
        // but not multiplied into the colour, which is what Rgba below also assumes.
        const TAlphaColorF c = TAlphaColorF::Create(Color);
        AContext->SetShaderVariable("Color", std::vector<TVector3D>{TVector3D{c.R, c.G, c.B, c.A}});
    }
};

class TCountingColorSource : public TMaterialSource {
    PLATFORM_CLASS(TCountingColorSource, TMaterialSource)
public:
    explicit TCountingColorSource(TComponent* AOwner) : TMaterialSource(AOwner) {}
    // The cast is unchecked and holds because CreateMaterial below makes a TCountingColorMaterial.
    TCountingColorMaterial* Layer() const { return static_cast<TCountingColorMaterial*>(Material()); }
    int Applies() const { return Layer()->Applies; }

protected:
    TObjectPtr<TMaterial> CreateMaterial() override { return CreateOwned<TCountingColorMaterial>(); }
};

} // namespace

PLATFORM_IMPLEMENT_CLASS(TCountingColorMaterial, "LayeredMaterialTest") {}
PLATFORM_IMPLEMENT_CLASS(TCountingColorSource, "LayeredMaterialTest") {}

namespace {

// Uses the same conversion as the layer's DoApply, so the expected colour and the uniform start
// from equal floats.
TColor Rgba(TAlphaColor AColor) {
    const TAlphaColorF c = TAlphaColorF::Create(AColor);
    return {c.R, c.G, c.B, c.A};
}

// A layer over the target: colour one / one-minus-source-colour, alpha one / one-minus-source-alpha.
TColor Over(const TColor& ALayer, const TColor& ADest) {
    TColor result{};
    // Each channel is weighted by the layer's own value in that channel, not by its alpha. An
    // opaque layer with 0 in red therefore leaves the red beneath it unchanged.
    for (int c = 0; c < 3; ++c)
        result[c] = ALayer[c] + ADest[c] * (1 - ALayer[c]);
    result[3] = ALayer[3] + ADest[3] * (1 - ALayer[3]);
    return result;
}

// Red 0.2, green 0.4, blue 0.6 and alpha 1: no channel is 0, so a target that reads all zeros
// after a draw must have been written by that draw.
constexpr TAlphaColor CLEARED = 0xFF336699;

class LayeredMaterialGl : public VantrelTest::TGlesContextTest {
protected:
    // Clears to CLEARED with blending off, so the base draw's own colour output shows.
    static void Prepare(TQuadTarget& ATarget) {
        ATarget.Context()->Clear({TClearTarget::Color}, CLEARED, 1, 0);
        ATarget.Context()->SetContextState(TContextState::csAlphaBlendOff);
    }

    // AOwner frees the source. With nullptr the caller has to hold it, as the tests that free a
    // layer early do with a TObjectPtr.
    TCountingColorSource* Layer(TComponent* AOwner, TAlphaColor AColor) {
        auto* source = Create<TCountingColorSource>(AOwner);
        source->Layer()->Color = AColor;
        return source;
    }
};

TEST_F(LayeredMaterialGl, BaseDrawClearsColourAndLayersBlendOverIt) {
    TComponent owner(nullptr);
    auto* layered = Create<TVantrelLayeredMaterialSource>(&owner);
    TQuadTarget target(8);

    // The source has no layers yet, so this draw shows the base program alone.
    Prepare(target);
    target.Draw(layered->Material());
    EXPECT_TRUE(target.Matches(
        [](const auto&) {
            return TColor{0, 0, 0, 0};
        },
        BLENDED_TOLERANCE))
        << "the base program writes no colour of its own";
    EXPECT_EQ(target.Context()->CurrentLayeredMaterial(), nullptr) << "cleared after the draw";

    const TAlphaColor first = 0xFF663300, second = 0xFF004D80;
    TCountingColorSource* a = Layer(&owner, first);
    TCountingColorSource* b = Layer(&owner, second);
    layered->AddLayer("first", a);
    layered->AddLayer("second", b);
    // Blending is switched off again before the layers are drawn, so the expected mix appears only
    // if the layered draw turns blending on by itself.
    Prepare(target);
    target.Draw(layered->Material());
    // Layers go on in the order they were added. First gives (0.4, 0.2, 0, 1) over zero. Second is
    // about (0, 0.302, 0.502, 1), so red stays 0.4, green becomes 0.302 + 0.2 * 0.698 = 0.442 and
    // blue 0.502. CLEARED has no part in it, as the base draw has replaced it with zeros.
    const TColor expected = Over(Rgba(second), Over(Rgba(first), {0, 0, 0, 0}));
    EXPECT_TRUE(target.Matches([&](const auto&) { return expected; }, BLENDED_TOLERANCE));
    // Once each, though the target was drawn twice: the first draw came before the layers were
    // added.
    EXPECT_EQ(a->Applies(), 1);
    EXPECT_EQ(b->Applies(), 1);
}

TEST_F(LayeredMaterialGl, EmptyAndFreedLayersAreSkipped) {
    TComponent owner(nullptr);
    auto* layered = Create<TVantrelLayeredMaterialSource>(&owner);
    // One layer has only red and the other only green, while the layer freed between them is
    // white. White blended by Over gives 1 in every channel, so drawing it by mistake could not go
    // unnoticed.
    const TAlphaColor first = 0xFF400000, third = 0xFF002000;
    TCountingColorSource* a = Layer(&owner, first);
    // Owned elsewhere: only the free notification the item asked for clears it.
    auto freed = TObjectPtr<TCountingColorSource>(Layer(nullptr, 0xFFFFFFFF));
    TCountingColorSource* c = Layer(&owner, third);
    layered->AddLayer("first", a);
    // The item is kept apart from its source, because it outlives the source and is asked for its
    // material afterwards.
    TVantrelLayeredMaterialItem* middle = layered->AddLayer("middle", freed.get());
    layered->AddLayer("third", c);
    auto* material = static_cast<TVantrelLayeredMaterial*>(layered->Material());
    // The count is of layers; the base draw is not included.
    ASSERT_EQ(material->GetMaterialsCount(), 3);
    EXPECT_EQ(material->GetMaterialItem(nullptr, 1), freed.get());

    // No component owns this source, so the reset destroys it. Its item stays in the collection
    // with a null material, and the layers around it keep their indexes.
    freed.reset();
    EXPECT_EQ(middle->GetMaterial(), nullptr);
    EXPECT_EQ(material->GetMaterialItem(nullptr, 1), nullptr);
    // With three items the valid indexes are 0 to 2. One past the end and one before the start
    // both give null instead of raising an error.
    EXPECT_EQ(material->GetMaterialItem(nullptr, 3), nullptr);
    EXPECT_EQ(material->GetMaterialItem(nullptr, -1), nullptr);

    TQuadTarget target(4);
    Prepare(target);
    target.Draw(material);
    // The two colours share no channel, so the result is simply both: red 64/255 = 0.251, green
    // 32/255 = 0.125, blue 0, alpha 1.
    const TColor expected = Over(Rgba(third), Over(Rgba(first), {0, 0, 0, 0}));
    EXPECT_TRUE(target.Matches([&](const auto&) { return expected; }, BLENDED_TOLERANCE));
    EXPECT_EQ(a->Applies() + c->Applies(), 2) << "base, first and third: three draws";
}

TEST_F(LayeredMaterialGl, BaseProgramsAreNamedApartAndLeaveWithTheirMaterial) {
    // Taken as a starting point, since other materials may have shaders registered already; the
    // checks below use differences from it.
    const int before = TShaderManager::ShaderCount();
    {
        // The owner lives in this block, so leaving it frees both sources and their materials
        // before the final count. The target is declared later and is therefore destroyed first.
        TComponent owner(nullptr);
        auto* one = Create<TVantrelLayeredMaterialSource>(&owner);
        auto* two = Create<TVantrelLayeredMaterialSource>(&owner);
        auto* first = static_cast<TVantrelLayeredMaterial*>(one->Material());
        auto* second = static_cast<TVantrelLayeredMaterial*>(two->Material());
        EXPECT_NE(first->VertexShader(), second->VertexShader());
        EXPECT_NE(first->PixelShader(), second->PixelShader());
        // Two materials with a vertex and a pixel shader each. Sharing a shader between them would
        // give a smaller number.
        EXPECT_EQ(TShaderManager::ShaderCount(), before + 4);
        ASSERT_NE(first->VertexShader(), nullptr);
        const auto& variables = first->VertexShader()->Sources().at(0).Variables;
        ASSERT_EQ(variables.size(), 1u);
        EXPECT_EQ(variables[0].Name, "MVPMatrix");
        EXPECT_EQ(variables[0].Size, 4);

        TQuadTarget target(4);
        target.Draw(first); // links a program from the two shaders
        const std::string vertex(first->VertexShader()->Sources().at(0).Code.begin(),
                                 first->VertexShader()->Sources().at(0).Code.end());
        // Searching backwards from position 0 can match only at the start, so this is a "begins
        // with" test: the version line, then two empty lines, all ending in CR LF.
        EXPECT_EQ(vertex.rfind("#version 430\r\n\r\n\r\n", 0), 0u);
    }
    EXPECT_EQ(TShaderManager::ShaderCount(), before) << "the base shaders go with their material";
}

// A layered source is a class of the form files: written with its layers and read back by name,
// its layers naming the sources they draw with.
TEST_F(LayeredMaterialGl, AFormKeepsTheLayersAndTheSourcesTheyName) {
    // The engine's start-up leaves the layered source to the programs whose forms name it.
    RegisterClass(TVantrelLayeredMaterialSource::StaticClass());
    TObjectPtr<TVantrelLayeredMaterialSource> coat(Create<TVantrelLayeredMaterialSource>(nullptr));
    coat->SetName("Coat");
    // The coat owns both sources, so they are written inside its form and the layers' references
    // can be resolved by name when it is read.
    auto* red = Create<TVantrelDefaultMaterialSource>(coat.get());
    red->SetName("Red");
    auto* blue = Create<TVantrelDefaultMaterialSource>(coat.get());
    blue->SetName("Blue");
    coat->AddLayer("Under", red);
    coat->AddLayer("Over", blue);
    // A layer without a source still has to be written and read back as an item, which is why
    // three are expected below.
    coat->AddLayer("Empty", nullptr);
    const std::string text = WriteComponentText(coat.get());
    EXPECT_NE(text.find(R"("Class":"TVantrelLayeredMaterialSource")"), std::string::npos) << text;

    std::unique_ptr<TComponent, TFreeObject> copy(ReadComponentText(text, nullptr));
    auto* read = dynamic_cast<TVantrelLayeredMaterialSource*>(copy.get());
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetMaterials()->Count(), 3);
    EXPECT_EQ(read->GetMaterials()->Items(1)->DisplayName(), "Over");
    // Compared with the copy's own components: a reference that still led to the original's Red
    // would fail.
    EXPECT_EQ(read->GetMaterials()->Items(0)->GetMaterial(), read->FindComponent("Red"));
    EXPECT_EQ(read->GetMaterials()->Items(1)->GetMaterial(), read->FindComponent("Blue"));
    // The comparison above would also hold if the layer and FindComponent both gave null; this
    // rules that out.
    EXPECT_NE(read->GetMaterials()->Items(1)->GetMaterial(), nullptr);
    EXPECT_EQ(read->GetMaterials()->Items(2)->GetMaterial(), nullptr);
    EXPECT_EQ(WriteComponentText(read), text);
}

TEST_F(LayeredMaterialGl, LayersCopyAndFollowTheirCollection) {
    TComponent owner(nullptr);
    auto* one = Create<TVantrelLayeredMaterialSource>(&owner);
    auto* two = Create<TVantrelLayeredMaterialSource>(&owner);
    auto freed = TObjectPtr<TCountingColorSource>(Layer(nullptr, 0xFF000000));
    TCountingColorSource* kept = Layer(&owner, 0xFF000000);
    one->AddLayer("gone", freed.get());
    one->AddLayer("kept", kept);
    // The items are copied, but they go on naming the same sources: the second item's material is
    // the very pointer "kept".
    two->SetMaterials(one->GetMaterials());
    ASSERT_EQ(two->GetMaterials()->Count(), 2);
    EXPECT_EQ(two->GetMaterials()->Items(0)->DisplayName(), "gone");
    EXPECT_EQ(two->GetMaterials()->Items(1)->GetMaterial(), kept);

    // One source is now named by items of two collections, and its destruction has to clear both.
    // The other layer must be left alone.
    freed.reset();
    EXPECT_EQ(one->GetMaterials()->Items(0)->GetMaterial(), nullptr);
    EXPECT_EQ(two->GetMaterials()->Items(0)->GetMaterial(), nullptr) << "the copy asked to be told too";
    EXPECT_EQ(two->GetMaterials()->Items(1)->GetMaterial(), kept);
}

} // namespace
