// The default material source without a GL context: which default bitmaps its switches make, the
// pool limit, the accessors, the registered defaults, the inputs and what form files keep.
#include "FakePasses.h"

#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Lambert.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;

namespace VantrelTest {
VANTREL_IMPLEMENT_FAKE_PASSES
}

namespace {

using TSource = TVantrelDefaultMaterialSource;

// Exposes the source's protected steps.
class TTestSource : public TVantrelDefaultMaterialSource {
    // Pairs with the PLATFORM_IMPLEMENT_CLASS below the unnamed namespace. The using declarations
    // only lift access: the inherited step becomes callable from a test and the constructors let
    // CreateOwned make this class like its base, so what runs is the source's own code.
    PLATFORM_CLASS(TTestSource, TVantrelDefaultMaterialSource)
public:
    using TVantrelDefaultMaterialSource::DoAddOrUpdateBitmapToPool;
    using TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource;
};

// Returns the names in pool order, so one vector comparison checks the count, the names and their
// order together. An empty pool gives an empty vector.
std::vector<std::string> EntryNames(const TVantrelBitmapPool& APool) {
    std::vector<std::string> names;
    for (int i = 0; i < APool.Count(); ++i)
        names.push_back(APool.Items(i)->DisplayName());
    return names;
}

// The same view of the material's side, so that both lists can be compared with one expected
// value.
std::vector<std::string> TextureNames(const TVantrelTexturePool& APool) {
    std::vector<std::string> names;
    for (int i = 0; i < APool.Count(); ++i)
        names.push_back(APool.Items(i).DisplayName);
    return names;
}

// Gives ShadowMapTexture0 to ShadowMapTexture7 in index order, one for each index LinkShadowMaps
// uses by default.
std::vector<std::string> ShadowMaps() {
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i)
        names.push_back("ShadowMapTexture" + std::to_string(i));
    return names;
}

// Links a shadow-map pass, owned by the source, to each of the shadow-map inputs AIndices.
void LinkShadowMaps(TSource& ASource, std::initializer_list<int> AIndices = {0, 1, 2, 3, 4, 5, 6, 7}) {
    // Links in the order given, not sorted, which lets a case pass {5, 0} and tell link order from
    // table order.
    for (int i : AIndices)
        ASource.SetShadowMapPass(i, Create<VantrelTest::TFakeShadowMapPass>(&ASource));
}

} // namespace

PLATFORM_IMPLEMENT_CLASS(TTestSource, "Tests.MaterialSource") {}

// Each case works its switches on a fresh source, then compares the complete pool with the
// expected list, so an entry too many fails just as a missing one does.
TEST(MaterialSource, SwitchesMakeTheDefaultBitmapsInTableOrder) {
    struct TCase {
        const char* Name;
        std::function<void(TSource&)> Switch;
        std::vector<std::string> Expected;
    };
    // Two lists of the same nine names: this one starts with Texture0, the other ends with it.
    // They differ only in order, which is what the two cases using them tell apart.
    auto texture0AndShadows = std::vector<std::string>{"Texture0"};
    for (const auto& name : ShadowMaps())
        texture0AndShadows.push_back(name);
    auto shadowsAndTexture0 = ShadowMaps();
    shadowsAndTexture0.push_back("Texture0");
    const TCase cases[] = {
        {"a plain source", [](TSource&) {}, {}},
        {"Texture0 on", [](TSource& S) { S.SetUseTexture0(true); }, {"Texture0"}},
        {"Texture0 on and off",
         [](TSource& S) {
             S.SetUseTexture0(true);
             S.SetUseTexture0(false);
         },
         {}},
        {"shadows with every map linked",
         [](TSource& S) {
             // Shadows alone make no entries, as the next case shows; here the eight appear as the
             // maps are linked.
             S.SetShadows(true);
             LinkShadowMaps(S);
         },
         ShadowMaps()},
        {"shadows without a linked map", [](TSource& S) { S.SetShadows(true); }, {}},
        {"only the linked maps, linked before shadows are on, in table order",
         [](TSource& S) {
             // Map 5 is linked before map 0 and while shadows are still off, so nothing is due
             // until the switch. The expected order 0, 5 can then come only from the table.
             LinkShadowMaps(S, {5, 0});
             S.SetShadows(true);
         },
         {"ShadowMapTexture0", "ShadowMapTexture5"}},
        {"an unlinked map gives its entry back",
         [](TSource& S) {
             S.SetShadows(true);
             LinkShadowMaps(S, {0, 1});
             // A null pass unlinks the input: of the two entries made, 0 goes and 1 stays, though
             // shadows remain on.
             S.SetShadowMapPass(0, nullptr);
         },
         {"ShadowMapTexture1"}},
        {"shadows on and off",
         [](TSource& S) {
             S.SetShadows(true);
             LinkShadowMaps(S);
             S.SetShadows(false);
         },
         {}},
        {"switched on one by one: entries keep the order they came in",
         [](TSource& S) {
             // Texture0 stands before the shadow maps in the table, but the eight entries are
             // already in the pool when it is switched on, so it lands behind them as the ninth.
             S.SetShadows(true);
             LinkShadowMaps(S);
             S.SetUseTexture0(true);
         },
         shadowsAndTexture0},
        {"one walk over switches made on the material: table order",
         [](TSource& S) {
             // Set on the material rather than on the source, so both switches are already on when
             // the first link updates the pool. Texture0 therefore comes in ahead of map 0, and
             // the later links add 1 to 7.
             S.DefaultMaterial()->SetShadows(true);
             S.DefaultMaterial()->SetUseTexture0(true);
             LinkShadowMaps(S);
         },
         texture0AndShadows},
        {"reflections", [](TSource& S) { S.SetReflections(true); }, {"ReflectionTexture"}},
        {"environment replaces reflections",
         [](TSource& S) {
             // Both switches stay on, yet only one entry is expected: turning the environment on
             // must also take out the reflection entry already made.
             S.SetReflections(true);
             S.SetEnvironment(true);
         },
         {"EnvironmentTexture"}},
        {"reflections and refractions in one walk",
         [](TSource& S) {
             // Refractions are switched on first but expected second. Had the material's switch
             // added its entry at once, the order would be reversed; instead SetReflections brings
             // in both in one walk.
             S.DefaultMaterial()->SetRefractions(true);
             S.SetReflections(true);
         },
         {"ReflectionTexture", "RefractionTexture"}},
    };
    for (const TCase& c : cases) {
        auto source = CreateOwned<TSource>(nullptr);
        c.Switch(*source);
        EXPECT_EQ(EntryNames(*source->Bitmaps()), c.Expected) << c.Name;
        // The material's textures follow the bitmaps entry for entry.
        EXPECT_EQ(TextureNames(*source->DefaultMaterial()->Textures()), c.Expected) << c.Name;
    }
}

TEST(MaterialSource, DefaultBitmapsCarryTheirTableSettings) {
    auto source = CreateOwned<TSource>(nullptr);
    source->SetUseTexture0(true);
    source->SetShadows(true);
    LinkShadowMaps(*source);
    source->SetEnvironment(true);
    // Holds only the settings that differ from row to row. The internal format, data type and
    // shader kind are the same for all three rows and are written out in the loop.
    struct TCase {
        const char* Name;
        TPixelFormatEx Format;
        bool Dynamic, IgnoreInArray, Protect;
        TVantrelTextureKind Kind;
    };
    const TCase cases[] = {
        {"Texture0", TPixelFormatEx::BGRA, false, true, false, TVantrelTextureKind::Texture2D},
        {"EnvironmentTexture", TPixelFormatEx::RGBA, true, false, true, TVantrelTextureKind::CubeMap},
        {"ShadowMapTexture7", TPixelFormatEx::RGBA, true, false, true, TVantrelTextureKind::Texture2D},
    };
    for (const TCase& c : cases) {
        const TVantrelBitmapPoolEntry* entry = source->FindBitmapEntryByName(c.Name);
        // ASSERT, not EXPECT: the lines after it dereference the entry, so a missing one has to
        // end the test here.
        ASSERT_NE(entry, nullptr) << c.Name;
        EXPECT_EQ(entry->GetInternalFormat(), TPixelFormatEx::RGBA8) << c.Name;
        EXPECT_EQ(entry->GetFormat(), c.Format) << c.Name;
        EXPECT_EQ(entry->GetDataType(), dtUnsignedByte) << c.Name;
        EXPECT_EQ(entry->IsDynamic(), c.Dynamic) << c.Name;
        EXPECT_EQ(entry->IgnoreInArray(), c.IgnoreInArray) << c.Name;
        EXPECT_EQ(entry->ProtectFormatSettings(), c.Protect) << c.Name;
        EXPECT_EQ(entry->ShaderKind(), TContextShaderKind::PixelShader) << c.Name;
        EXPECT_EQ(entry->GetTextureKind(), c.Kind) << c.Name;
        // The bitmap keeps its own kind and format, so it is checked apart from the entry that
        // describes it.
        EXPECT_EQ(entry->Bitmap()->Kind(), c.Kind) << c.Name;
        EXPECT_EQ(entry->Bitmap()->Format(), c.Format) << c.Name;
    }
    // The fragment program declares a sampler per entry, named after it.
    const auto& code = source->DefaultMaterial()->FragmentShaderSource().Code;
    const std::string text(code.begin(), code.end());
    EXPECT_NE(text.find("_EnvironmentTexture"), std::string::npos);
    EXPECT_NE(text.find("_ShadowMapTexture7"), std::string::npos);
}

TEST(MaterialSource, AnEntryOfAnotherKindIsMadeAgain) {
    auto source = CreateOwned<TSource>(nullptr);
    source->SetUseTexture0(true);
    TVantrelBitmapPoolEntry* cube = source->FindBitmapEntryByName("Texture0");
    // Puts the entry at odds with its table row, which asks for a Texture2D, so that the next
    // update finds a kind that does not match.
    cube->SetTextureKind(TVantrelTextureKind::CubeMap);
    // The id is copied before the update because the entry is replaced there and cube must not be
    // read afterwards. Ids are compared rather than pointers, as a new entry could be given the
    // old one's address.
    const int cubeId = cube->ID();
    source->UpdateDefaultBitmaps();
    const TVantrelBitmapPoolEntry* entry = source->FindBitmapEntryByName("Texture0");
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->ID(), cubeId);
    EXPECT_EQ(entry->GetTextureKind(), TVantrelTextureKind::Texture2D);
    // Still one entry: the old one was replaced, not left beside the new one.
    EXPECT_EQ(source->Bitmaps()->Count(), 1);
}

TEST(MaterialSource, SixteenEntriesRefuseEveryFurtherAddOrUpdate) {
    auto source = CreateOwned<TTestSource>(nullptr);
    source->SetUseTexture0(true);
    source->SetShadows(true);
    LinkShadowMaps(*source);
    // Texture0 and eight shadow maps make 9 entries; seven more fill the pool to exactly 16, still
    // within the limit.
    for (int i = 0; i < 7; ++i)
        source->Bitmaps()->Add()->SetDisplayName("Layer" + std::to_string(i));
    ASSERT_EQ(source->Bitmaps()->Count(), 16);
    const std::string full = "failed to add bitmap to pool - maximum number of textures in pool reached = 16";
    // Even the names the pool holds: the count is checked before the lookup.
    for (const char* name : {"Texture0", "NewOne"}) {
        try {
            source->DoAddOrUpdateBitmapToPool(
                name, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte, false, false, false,
                TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
            ADD_FAILURE() << name << " was accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), full) << name;
        }
    }
    // An update of the defaults is refused too, although every default the switches ask for is
    // already in the pool.
    EXPECT_THROW(source->UpdateDefaultBitmaps(), Exception);
    // The refused calls left the pool as it was: nothing added and nothing dropped.
    EXPECT_EQ(source->Bitmaps()->Count(), 16);

    // An empty pool, so that the limit cannot be what raises and the message must come from the
    // check on the name.
    auto roomy = CreateOwned<TTestSource>(nullptr);
    try {
        roomy->DoAddOrUpdateBitmapToPool("", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte,
                                         false, false, false, TContextShaderKind::PixelShader,
                                         TVantrelTextureKind::Texture2D);
        ADD_FAILURE() << "an empty name was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "failed to add bitmap to pool - no entry name supplied!");
    }
}

// These routes do not raise as DoAddOrUpdateBitmapToPool does: the pool is cut back to 16 and the
// log tells how many entries it held. Each case brings 17, one past the limit.
TEST(MaterialSource, PoolsPastSixteenByOtherRoutesAreCutWithALogLine) {
    struct TCase {
        const char* Name;
        std::function<void(TSource&)> Fill;
    };
    const TCase cases[] = {
        {"the collection's own add",
         [](TSource& S) {
             for (int i = 0; i < 17; ++i)
                 S.Bitmaps()->Add();
         }},
        {"SetBitmaps",
         [](TSource& S) {
             // Adds through the plain collection are not checked one by one.
             TVantrelBitmapPool other(nullptr);
             // Through the base reference the call is the plain collection's Add, which lets this
             // pool reach 17 before it is handed over.
             TCollection& plain = other;
             for (int i = 0; i < 17; ++i)
                 plain.Add();
             // A failed ASSERT here leaves only the lambda, so the checks in the loop below still
             // run. The pool named other is destroyed when the lambda ends, before those checks,
             // so the source has to hold entries of its own by then.
             ASSERT_EQ(other.Count(), 17);
             S.SetBitmaps(&other);
         }},
        {"reading a form",
         [](TSource& S) {
             std::string items;
             // Builds {"Name":"E0"} to {"Name":"E16"}, with a comma before every item but the
             // first.
             for (int i = 0; i < 17; ++i)
                 items += std::string(i ? "," : "") + R"({"Name":"E)" + std::to_string(i) + R"("})";
             ReadComponentText(
                 R"({"Class":"TVantrelDefaultMaterialSource","Name":"Stone","Bitmaps":[)" + items + "]}", &S);
             // Index 15 is the last one kept. Finding E15 there shows that the cut takes the
             // surplus from the end, here E16, and leaves the order alone.
             EXPECT_EQ(S.Bitmaps()->Items(15)->DisplayName(), "E15");
         }},
    };
    for (const TCase& c : cases) {
        auto source = CreateOwned<TSource>(nullptr);
        source->SetName("Stone");
        // Made after the name is set and before the pool is filled: the expected line starts with
        // the name, and the capture must be in place when the cut is logged.
        TLogCapture log;
        c.Fill(*source);
        EXPECT_EQ(source->Bitmaps()->Count(), 16) << c.Name;
        EXPECT_EQ(source->DefaultMaterial()->Textures()->Count(), 16) << c.Name;
        EXPECT_TRUE(log.Contains("Stone: the bitmap pool holds 17 entries")) << c.Name;
    }
}

TEST(MaterialSource, NamedBitmapsRaiseAtRunTimeAndAreNilAtDesignTime) {
    struct TCase {
        const char* Name;
        std::function<TVantrelTextureBitmap*(TSource&)> Get;
        std::function<void(TSource&, TVantrelTextureBitmap*)> Set;
    };
    const TCase cases[] = {
        {"Texture0", [](TSource& S) { return S.GetTexture0(); },
         [](TSource& S, TVantrelTextureBitmap* B) { S.SetTexture0(B); }},
        {"NormalMapTexture", [](TSource& S) { return S.GetNormalMap(); },
         [](TSource& S, TVantrelTextureBitmap* B) { S.SetNormalMap(B); }},
        {"DisplacementMapTexture", [](TSource& S) { return S.GetDisplacementMap(); },
         [](TSource& S, TVantrelTextureBitmap* B) { S.SetDisplacementMap(B); }},
    };
    for (const TCase& c : cases) {
        auto source = CreateOwned<TSource>(nullptr);
        const std::string message = std::string(c.Name) + " not activated in material";
        try {
            // Reaching the line after this call means that no exception came, which is the
            // failure.
            c.Get(*source);
            ADD_FAILURE() << c.Name;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
        TVantrelTextureBitmap bitmap;
        // The setter does not make a missing entry; it refuses the bitmap.
        EXPECT_THROW(c.Set(*source, &bitmap), Exception) << c.Name;
        // The same source is switched over, with its pool still empty, so the change from raising
        // to null comes from the design state alone.
        source->SetDesigning(true);
        EXPECT_EQ(c.Get(*source), nullptr) << c.Name;
    }
    // With the entry there the bitmap is the entry's own.
    auto source = CreateOwned<TSource>(nullptr);
    source->SetUseTexture0(true);
    EXPECT_EQ(source->GetTexture0(), source->FindBitmapByName("Texture0"));
    // The pool holds one entry, so 0 is the only valid index and 1 is the first one out of range.
    EXPECT_THROW(source->GetTextureTiling(1), EListError);
}

TEST(MaterialSource, ANewSourceHoldsEveryRegisteredDefaultAndWritesOnlyItsName) {
    auto source = CreateOwned<TSource>(nullptr);
    source->SetName("Plain");
    for (const TPropertyInfo* property : TSource::StaticClass()->GetProperties()) {
        // Object properties are passed over here. The exact text compared below covers them, since
        // one that wrote anything would show up in it.
        if (property->Kind() != TPropertyKind::Object) {
            EXPECT_TRUE(property->IsDefault(source.get())) << property->Name();
        }
    }
    EXPECT_EQ(WriteComponentText(source.get()),
              R"({"Class":"TVantrelDefaultMaterialSource","Name":"Plain"})");
}

// Two sources share one shadow pass, and the first has it on two inputs, so a single Free must
// clear every place that refers to it.
TEST(MaterialSource, InputsKeepTheirKeysAndClearWhenTheirControllerGoes) {
    auto source = CreateOwned<TSource>(nullptr);
    // Owned elsewhere: only the free notification the setter asks for reaches the source.
    auto owner = CreateOwned<TComponent>(nullptr);
    auto* depth = Create<VantrelTest::TFakeCustomDepthPass>(owner.get());
    auto* shadow = Create<VantrelTest::TFakeShadowMapPass>(owner.get());
    source->SetDepthPass(depth);
    // Linking a depth pass also turns on the material's depth mapping; the check after Free(depth)
    // shows it going off again.
    EXPECT_TRUE(source->DefaultMaterial()->GetDepthMapping());
    source->SetShadowMapPass(5, shadow);
    // The same pass on a second input: its notification must clear both and not stop at the first
    // match.
    source->SetReflectionPass(shadow);
    EXPECT_EQ(source->GetShadowMapPass(5), shadow);
    EXPECT_EQ(source->GetShadowMapPass(4), nullptr);
    EXPECT_TRUE(source->Inputs().ContainsKey("ShadowMapTexture5"));

    // A source with shadows holds the linked map's entry until its pass goes.
    auto shadowed = CreateOwned<TSource>(nullptr);
    shadowed->SetShadows(true);
    shadowed->SetShadowMapPass(5, shadow);
    EXPECT_NE(shadowed->FindBitmapEntryByName("ShadowMapTexture5"), nullptr);
    // The pointer dangles from here on, so the checks that follow compare the inputs with null and
    // never with shadow.
    Free(shadow);
    EXPECT_EQ(shadowed->FindBitmapEntryByName("ShadowMapTexture5"), nullptr) << "its entry goes with it";
    EXPECT_EQ(source->GetShadowMapPass(5), nullptr);
    EXPECT_EQ(source->GetReflectionPass(), nullptr);
    EXPECT_TRUE(source->Inputs().ContainsKey("ShadowMapTexture5")); // the key stays
    // Only inputs holding the freed pass are cleared; the depth pass, of the same owner, stays
    // linked.
    EXPECT_EQ(source->GetDepthPass(), depth);

    Free(depth);
    EXPECT_EQ(source->GetDepthPass(), nullptr);
    EXPECT_FALSE(source->DefaultMaterial()->GetDepthMapping());
    // The depth switch changes the material, not the pool, until the defaults are updated.
    source->SetDepthPass(nullptr);
    // Shadow and reflection passes were linked to this source as well, but their switches were
    // never turned on, so no entry was made for them.
    EXPECT_EQ(source->Bitmaps()->Count(), 0);
}

TEST(MaterialSource, SnippetsRegenerateBothPrograms) {
    auto source = CreateOwned<TSource>(nullptr);
    ASSERT_NE(source->VertexShader(), nullptr);
    TStringList lines;
    lines.SetText("void SurfaceShader(inout TLocals DATA){\n  DATA.Alpha = 0.5;\n}");
    source->SetSurfaceShader(lines);
    // Fetched after the snippet is set, so the text searched is the regenerated program. The
    // statement inside the snippet is looked for, not the whole snippet.
    const auto& code = source->DefaultMaterial()->FragmentShaderSource().Code;
    EXPECT_NE(std::string(code.begin(), code.end()).find("DATA.Alpha = 0.5;"), std::string::npos);
    // Dereferenced to compare the text by value, as the source need not hand back the same list
    // object.
    EXPECT_EQ(*source->SurfaceShader(), lines);
}

// "Color" is "Diffuse" under a second name. A form written holds "Diffuse" alone; a file that
// gives "Color" alone, or both with one value (as files written before did), reads; a file that
// gives both with different values is refused naming both, whichever comes first, since the one
// read last would otherwise win without a word. The variants inherit the rule.
TEST(MaterialSource, ColorIsDiffuseWrittenOnceAndBothDifferingIsRefused) {
    // Diffuse doubles as the marker for refusal. That works because the accepted colour is never
    // 0: 4292894752 in a form is 0xFFE06020, and the differing 4278190335 is 0xFF0000FF.
    struct TCase {
        const char* Class;
        const char* Members;
        TAlphaColor Diffuse; // 0: refused
    };
    const TCase cases[] = {
        {"TVantrelDefaultMaterialSource", R"("Color": 4292894752)", 0xFFE06020},
        {"TVantrelDefaultMaterialSource", R"("Diffuse": 4292894752)", 0xFFE06020},
        {"TVantrelDefaultMaterialSource", R"("Color": 4292894752, "Diffuse": 4292894752)", 0xFFE06020},
        {"TVantrelDefaultMaterialSource", R"("Color": 4278190335, "Diffuse": 4292894752)", 0},
        {"TVantrelDefaultMaterialSource", R"("Diffuse": 4292894752, "Color": 4278190335)", 0},
        {"TVantrelLambertMaterialSource", R"("Color": 4278190335, "Diffuse": 4292894752)", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Class) + " " + c.Members);
        const std::string form =
            std::string(R"({"Class": ")") + c.Class + R"(", "Name": "CrateMaterial", )" + c.Members + "}";
        // Makes the component of the class the form names. Both are handled through the base type,
        // so the variant goes through the same checks.
        TObjectPtr<TVantrelDefaultMaterialSource> source(
            std::string(c.Class) == "TVantrelLambertMaterialSource"
                ? static_cast<TVantrelDefaultMaterialSource*>(Create<TVantrelLambertMaterialSource>(nullptr))
                : Create<TSource>(nullptr));
        if (!c.Diffuse) {
            try {
                ReadComponentText(form, source.get());
                ADD_FAILURE() << "read";
            } catch (const Exception& e) {
                // The message is the same for both orders of the members and names Color as the
                // property in error, even when Diffuse was read last.
                EXPECT_EQ(e.Message(),
                          "Error reading CrateMaterial.Color: Color and Diffuse are the same colour "
                          "and differ; keep one");
            }
            continue;
        }
        ReadComponentText(form, source.get());
        EXPECT_EQ(source->GetDiffuse(), c.Diffuse);
        const std::string text = WriteComponentText(source.get());
        // Written forms have no space after the colon, unlike the members read in, and hold the
        // colour as a decimal number.
        EXPECT_NE(text.find(R"("Diffuse":4292894752)"), std::string::npos) << text;
        // The quotes are part of the search, so a longer property name that merely contains Color
        // does not count as a match.
        EXPECT_EQ(text.find(R"("Color")"), std::string::npos) << text;
    }
}
