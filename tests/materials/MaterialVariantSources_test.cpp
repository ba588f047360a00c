// The eight preset material sources without a GL context: the default bitmaps each makes in
// order, the defaults a new one holds, the accessors' messages, the registration for form files,
// and the physically based source with shadows, up to and past the pool's limit.
#include "FakePasses.h"
#include "GLSLTestSupport.h"
#include "TestText.h"
#include "VariantSourceCases.h"

#include "lib/Vantrel.Engine.h"
#include "lib/materials/Vantrel.Material.Layered.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;
using namespace VantrelTest;

namespace {

TEST(MaterialVariantSources, NewSourcesMakeTheirBitmapsInOrderAndHoldTheirDefaults) {
    // There is no GL context here, and the shader builders take some of their defines from the GL
    // facts. The fake ones are therefore set up before the first source is made and last until the
    // test ends.
    VantrelTest::TFakeGLFacts facts;
    for (const TSourceCase& c : SourceCases()) {
        const std::string className = c.Class->Name;
        SCOPED_TRACE(className);
        TSourcePtr component = MakeSource(className);
        ASSERT_NE(component, nullptr);
        TVantrelDefaultMaterialSource* source = AsSource(component);
        ASSERT_NE(source, nullptr);
        // Cutting the six letters of "Source" from the class name leaves the material's class:
        // TVantrelPBRMaterialSource must hold a TVantrelPBRMaterial.
        EXPECT_EQ(source->Material()->ClassName(), className.substr(0, className.size() - 6));
        EXPECT_EQ(EntryNames(*source->Bitmaps()), c.Entries);
        // Every published value a new source holds is the declared default.
        source->SetName("Plain");
        for (const TPropertyInfo* property : source->ClassType()->GetProperties()) {
            if (property->Kind() != TPropertyKind::Object) {
                EXPECT_TRUE(property->IsDefault(source)) << property->Name();
            }
        }
        // So a form holds nothing but the class, the name and the default bitmaps.
        const std::unique_ptr<TJSONValue> form = TJSONValue::Parse(WriteComponentText(source));
        // The cast is to a reference, so a form whose root is not an object raises std::bad_cast
        // and fails the test instead of yielding a null pointer.
        const auto& object = dynamic_cast<const TJSONObject&>(*form);
        // All default bitmaps sit under the one key Bitmaps, so the count is 3 for a source with
        // entries, however many it has, and 2 for one without.
        EXPECT_EQ(object.Count(), c.Entries.empty() ? 2 : 3);
        EXPECT_NE(object.GetValue("Name"), nullptr);
        EXPECT_EQ(object.GetValue("Bitmaps") != nullptr, !c.Entries.empty());
        // The accessors are published (scripts and paths find them) and never stored.
        for (const std::string& name : c.BitmapProperties) {
            const TPropertyInfo* property = source->ClassType()->FindProperty(name);
            ASSERT_NE(property, nullptr) << name;
            EXPECT_FALSE(property->IsStored(source)) << name;
        }
    }
}

// The class is looked up by the name a form file would carry, and the result must be the very
// class record the case holds. The checks are EXPECT and not ASSERT, so a mismatch does not skip
// the call to Finalize that pairs with Initialize.
TEST(MaterialVariantSources, TheEnginesStartUpMakesFormFilesKnowEachSourceButTheLayeredOne) {
    Vantrel::Initialize();
    for (const TSourceCase& c : SourceCases())
        EXPECT_EQ(GetClass(c.Class->Name), c.Class) << c.Class->Name;
    EXPECT_EQ(GetClass("TVantrelLayeredMaterialSource"), nullptr) << "left to the programs that use it";
    Vantrel::Finalize();
}

// Each case takes one accessor through three states on the same source: entry present, entry
// deleted at run time, and entry deleted while designing. Only the middle state may raise.
TEST(MaterialVariantSources, MissingEntriesRaiseTheirMessagesAtRunTimeOnly) {
    VantrelTest::TFakeGLFacts facts;
    // Property is the published accessor and Entry the name in the pool. They can differ:
    // SpecularMap reads the entry SpecularMapTexture, and ParallaxOcclusionMap reads POMTexture.
    struct TCase {
        const char* ClassName;
        const char* Property;
        const char* Entry;
        const char* Message;
    };
    // The messages are compared whole, so their wording is part of what is kept: the two for
    // SpecularMap name the getter, GetSpecularMap, while the others name the property.
    const TCase cases[] = {
        {"TVantrelBumpMapMaterialSource", "SpecularMap", "SpecularMapTexture",
         "TVantrelBumpMapMaterialSource.GetSpecularMap not activated in material"},
        {"TVantrelPOMMaterialSource", "ParallaxOcclusionMap", "POMTexture",
         "TVantrelPOMMaterialSource.ParallaxOcclusionMap not activated in material"},
        {"TVantrelPBRMaterialSource", "MetalnessTexture", "MetalnessTexture",
         "TVantrelPBRMaterialSource.MetalnessTexture not activated in material"},
        {"TVantrelPBRMaterialSource", "RoughnessTexture", "RoughnessTexture",
         "TVantrelPBRMaterialSource.RoughnessTexture not activated in material"},
        {"TVantrelPBRMaterialSource", "AmbientOcclusionTexture", "AmbientOcclusionTexture",
         "TVantrelPBRMaterialSource.AmbientOcclusionTexture not activated in material"},
        {"TVantrelPBRMaterialSource", "EmissiveTexture", "EmissiveTexture",
         "TVantrelPBRMaterialSource.EmissiveTexture not activated in material"},
        {"TVantrelPBRMaterialSource", "SpecularMap", "SpecularMapTexture",
         "TVantrelPBRMaterialSource.GetSpecularMap not activated in material"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.ClassName) + "." + c.Property);
        TSourcePtr component = MakeSource(c.ClassName);
        TVantrelDefaultMaterialSource* source = AsSource(component);
        const TPropertyInfo* property = source->ClassType()->FindProperty(c.Property);
        // This shows that the accessor and the lookup by name agree while the entry exists, so the
        // error after the deletion can be put down to the missing entry.
        EXPECT_EQ(property->GetObject(source), source->FindBitmapByName(c.Entry));
        source->Bitmaps()->Delete(source->FindBitmapEntryByName(c.Entry)->Index());
        try {
            property->GetObject(source);
            // Reached only when the getter did not raise. It records a failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        TObjectPtr<TVantrelTextureBitmap> red = OnePixel(0xFFFF0000);
        EXPECT_THROW(property->SetObject(source, red.get()), Exception);
        // Nothing else changes between the raising calls above and the quiet ones below, so the
        // designing flag alone decides: the getter then returns null and the setter returns
        // without an error.
        source->SetDesigning(true);
        EXPECT_EQ(property->GetObject(source), nullptr);
        property->SetObject(source, red.get()); // nothing to write into
    }
}

// The values go in through the source's published properties and are read from the material
// itself, so a setter that kept its value only in the source would be caught.
TEST(MaterialVariantSources, DisplacementPartsAndParallaxSwitchesReachTheMaterial) {
    VantrelTest::TFakeGLFacts facts;
    for (const char* className : {"TVantrelNormalMapMaterialSource", "TVantrelPOMMaterialSource"}) {
        SCOPED_TRACE(className);
        TSourcePtr component = MakeSource(className);
        TVantrelDefaultMaterialSource* source = AsSource(component);
        const char* names[] = {"DisplacementX", "DisplacementY", "DisplacementZ", "DisplacementDir"};
        // The four parts get the values 2, 3, 4 and 5. As they all differ, two swapped components
        // would show up below.
        for (int i = 0; i < 4; ++i)
            source->ClassType()->FindProperty(names[i])->SetAs<float>(source, 2.0f + float(i));
        // Taken from the record that the material fills for its shader, not from the source's
        // getters.
        const TVector3D displacement = source->DefaultMaterial()->ShaderData().Material[0].Displacement;
        EXPECT_EQ(displacement.X, 2.0f);
        EXPECT_EQ(displacement.Y, 3.0f);
        EXPECT_EQ(displacement.Z, 4.0f);
        EXPECT_EQ(displacement.W, 5.0f) << "the direction is the fourth component";
        EXPECT_EQ(source->ClassType()->FindProperty("DisplacementDir")->GetAs<float>(source), 5.0f);
    }

    TSourcePtr component = MakeSource("TVantrelPBRMaterialSource");
    auto* pbr = dynamic_cast<TVantrelPBRMaterialSource*>(component.get());
    auto* material = dynamic_cast<TVantrelPBRMaterial*>(pbr->Material());
    pbr->SetParallaxDiscardEdges(false);
    EXPECT_FALSE(material->GetParallaxDiscardEdges());
    pbr->SetUseParallaxOcclusion(false);
    EXPECT_FALSE(material->VertexShaderNode()->Defined("POM"));
    EXPECT_FALSE(pbr->GetUseParallaxOcclusion());
    // A new source's form leaves out values at their default, so finding both switches here shows
    // that false differs from the default and is worth storing.
    const std::string text = WriteComponentText(pbr);
    EXPECT_NE(text.find(R"("ParallaxDiscardEdges":false)"), std::string::npos);
    EXPECT_NE(text.find(R"("UseParallaxOcclusion":false)"), std::string::npos);
}

// A physically based source with shadows holds its nine entries and one per linked shadow map;
// its program reads the linked map. Past the pool's limit, a link or switch that does not fit is
// refused with the material, what it needs and what to drop named, and leaves the source as it was.
TEST(MaterialVariantSources, PhysicallyBasedShadowsTakeAnEntryPerLinkedMapAndSayWhatToDropPastTheLimit) {
    VantrelTest::TFakeGLFacts facts;
    auto source = CreateOwned<TVantrelPBRMaterialSource>(nullptr);
    source->SetName("Ground");
    // The switch alone takes no place in the pool. The count stays at nine until a pass is linked.
    source->SetShadows(true);
    EXPECT_EQ(source->Bitmaps()->Count(), 9);
    const auto link = [&](int AIndex) {
        source->SetShadowMapPass(AIndex, Create<VantrelTest::TFakeShadowMapPass>(source.get()));
    };
    link(0);
    EXPECT_EQ(source->Bitmaps()->Count(), 10);
    EXPECT_NE(source->FindBitmapEntryByName("ShadowMapTexture0"), nullptr);
    const std::string fragment = ShaderText(source->DefaultMaterial()->FragmentShaderSource());
    // The search ends before the closing bracket, so the call is found whatever arguments follow.
    // The sampler is the entry's name with an underscore in front.
    EXPECT_NE(fragment.find("ShadowCalculation(_ShadowMapTexture0"), std::string::npos);
    // Both stages go to the compiler together, so the lit and shadowed program is checked as a
    // pair and not just searched for words.
    const VantrelTest::TGlslangResult result = VantrelTest::RunGlslang(
        {{ShaderText(source->DefaultMaterial()->VertexShaderSource()), "vert"}, {fragment, "frag"}});
    EXPECT_TRUE(result.Accepted) << result.Log.substr(0, 3000);

    // Three maps of the user's own and two more shadow maps take the pool to 15 entries: the
    // next one would take it to 16, and its own updates after the shadow maps would fail there.
    for (int i = 0; i < 3; ++i)
        source->Bitmaps()->Add()->SetDisplayName("Detail" + std::to_string(i));
    link(1);
    link(2);
    // An ASSERT, because each refusal below depends on the pool standing just under its limit: 10
    // entries, plus 3 of the user's own, plus 2 more shadow maps.
    ASSERT_EQ(source->Bitmaps()->Count(), 15);
    const std::string head =
        "failed to add bitmap to pool - maximum number of textures in pool reached = 16: "
        "Ground (TVantrelPBRMaterialSource) needs 16 textures (";
    // Runs a change that has to fail, then checks the message in parts and the pool after it.
    // AAdded is the entry that the change would have brought in. The callers check afterwards that
    // their own link or switch did not stick.
    const auto expectRefused = [&](const std::string& AWhat, const std::function<void()>& AChange,
                                   const std::string& AAdded) {
        try {
            AChange();
            ADD_FAILURE() << AWhat << ": no error";
        } catch (const Exception& e) {
            const std::string& m = e.Message();
            EXPECT_EQ(m.substr(0, head.size()), head) << AWhat;
            // The bracket straight after the name means that the refused entry stands last in the
            // list of what the material needs.
            EXPECT_NE(m.find(AAdded + ")"), std::string::npos) << m;
            // One more than the 15 entries held is wanted, so a single entry has to go. The
            // message offers the linked shadow maps first and the user's own entries after them.
            EXPECT_NE(m.find("drop 1 of them: the shadow maps ShadowMapTexture0, ShadowMapTexture1, "
                             "ShadowMapTexture2"),
                      std::string::npos)
                << m;
            EXPECT_NE(m.find(" or its own entries Detail0, Detail1, Detail2 (remove them from Bitmaps)"),
                      std::string::npos)
                << m;
        }
        // Outside the try block, so the count is checked whether or not the change raised.
        EXPECT_EQ(source->Bitmaps()->Count(), 15) << AWhat << ": the pool stays as it was";
    };
    expectRefused(
        "a fourth shadow map", [&] { link(3); }, "ShadowMapTexture3");
    EXPECT_EQ(source->GetShadowMapPass(3), nullptr) << "the link is refused";
    expectRefused(
        "reflections", [&] { source->SetReflections(true); }, "ReflectionTexture");
    EXPECT_FALSE(source->GetReflections()) << "the switch is put back";
    // The define must be gone from the builder too. If it stayed, the next program generated would
    // use reflections while the pool has no entry for them.
    EXPECT_FALSE(source->DefaultMaterial()->FragmentShaderNode()->Defined("REFLECTION"));

    // Unlinking always stands and gives the entry back.
    source->SetShadowMapPass(2, nullptr);
    // Passing null unlinks the map and takes the pool from 15 to 14, so there is room for another
    // entry again.
    EXPECT_EQ(source->Bitmaps()->Count(), 14);
    EXPECT_EQ(source->FindBitmapEntryByName("ShadowMapTexture2"), nullptr);
}

// The programs of the real sources, whose pools declare the samplers, under every other switch.
TEST(MaterialVariantSources, EverySourceCompilesUnderEachOtherSwitch) {
    VantrelTest::TFakeGLFacts facts;
    using TSource = TVantrelDefaultMaterialSource;
    // A named step applied to a source fresh from MakeSource. The name is used only to tell the
    // user which combination failed.
    struct TChange {
        const char* Name;
        std::function<void(TSource&)> Apply;
    };
    const std::vector<TChange> changes = {
        {"as made", [](TSource&) {}},
        {"shadow maps",
         [](TSource& S) {
             S.SetShadows(true);
             S.SetMainShadowMapPass(Create<VantrelTest::TFakeShadowMapPass>(&S));
             // Map 7 is linked while others before it are not, so a program whose shadow maps do
             // not follow one another by index is compiled as well.
             S.SetShadowMapPass(7, Create<VantrelTest::TFakeShadowMapPass>(&S));
         }},
        {"variance shadow maps",
         [](TSource& S) {
             // The method is set before shadows go on, and the pass linked below is of the
             // variance kind to suit it.
             S.SetShadowMethod(TVantrelShadowMethod::VarianceShadowMapping);
             S.SetShadows(true);
             S.SetMainShadowMapPass(Create<VantrelTest::TFakeVSMDepthPass>(&S));
         }},
        {"reflections", [](TSource& S) { S.SetReflections(true); }},
        {"refractions", [](TSource& S) { S.SetRefractions(true); }},
        {"environment", [](TSource& S) { S.SetEnvironment(true); }},
        {"texturing off", [](TSource& S) { S.SetUseTexturing(false); }},
        {"lighting off", [](TSource& S) { S.SetUseLighting(false); }},
        {"alpha cut-off", [](TSource& S) { S.SetUseAlphaCutoff(true); }},
        {"colour clip", [](TSource& S) { S.SetUseColorClipping(true); }},
    };
    // Two lists run side by side: each combination adds two texts, vertex then fragment, and one
    // name. Text i therefore belongs to names[i / 2], so texts 4 and 5 both belong to names[2].
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::string> names;
    for (const TSourceCase& c : SourceCases())
        for (const TChange& change : changes) {
            // A new source for every pair, so that no switch carries over from the change before.
            TSourcePtr component = MakeSource(c.Class->Name);
            TVantrelDefaultMaterialSource* source = AsSource(component);
            change.Apply(*source);
            texts.emplace_back(ShaderText(source->DefaultMaterial()->VertexShaderSource()), "vert");
            texts.emplace_back(ShaderText(source->DefaultMaterial()->FragmentShaderSource()), "frag");
            names.push_back(c.Class->Name + ", " + change.Name);
        }
    // All texts are compiled in one run after the loops, and the log tells them apart by their
    // position in the list.
    const VantrelTest::TGlslangResult result = VantrelTest::RunGlslang(texts);
    std::string failed;
    // The dot after the number matters: "ERROR: 1." does not match a line for text 12. A
    // combination is named twice when both of its stages fail.
    for (size_t i = 0; i < texts.size(); ++i)
        if (result.Log.find("ERROR: " + std::to_string(i) + ".") != std::string::npos)
            failed += names[i / 2] + "; ";
    // The verdict comes from the compiler's result. The collected names and the first 4000
    // characters of the log only explain a failure.
    EXPECT_TRUE(result.Accepted) << failed << "\n" << result.Log.substr(0, 4000);
}

} // namespace
