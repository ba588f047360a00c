/*
 * Checks how an inventory is written and read back, both as XML and as component text, and what
 * its objects keep to afterwards. Most tests fill an inventory from BuildSampleInventory or from a
 * short literal document, pass it through a save or a load, and compare the saved text, a dump of
 * the objects or single values. The failure tests compare whole error messages, so a change of
 * wording in the reader shows up here. Later tests cover defaults, removal of catalogue objects,
 * assignment between inventories and names by language. Each test makes its own inventories, and
 * the tests that write files do so in a temporary folder, so the order of the tests does not
 * matter.
 */
#include "InventoryTestSupport.h"

#include "ToolRunner.h"
#include "platform/objects/Platform.Streaming.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Streams.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::BuildSampleInventory;
using VantrelTest::DumpInventory;
using VantrelTest::LoadInventoryText;
using VantrelTest::SaveInventoryText;

namespace {

// Written by the inventory from BuildSampleInventory; see the README beside it.
const std::string InventorySamplePath = std::string(VANTREL_TEST_DATA_DIR) + "/gameplay/inventory/sample.xml";

// The owning pointer frees the inventory at the end of the test's scope, also when an ASSERT
// leaves the test early.
TObjectPtr<TVantrelInventory> NewInventory() {
    return TObjectPtr<TVantrelInventory>(Create<TVantrelInventory>(nullptr));
}

// The sections go in as they are, without escaping, so the caller must pass well-formed XML. The
// empty path attribute stands for an inventory that was not read from disk.
std::string InventoryXml(const std::string& ASections) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><inventory path=\"\">" + ASections + "</inventory>";
}

// Reads the text into a fresh inventory and turns the outcome into one string, so that a table can
// hold the expected failure. The exception's class is put in front of its message, because callers
// catch by class: EInvalidCast and EReadError are tried first, and another Exception gets the
// general prefix. Something that does not derive from Exception passes through and fails the test.
std::string ReadError(const std::string& AText) {
    auto inventory = NewInventory();
    try {
        LoadInventoryText(*inventory, AText);
    } catch (const Exception& error) {
        const char* kind = dynamic_cast<const EInvalidCast*>(&error) ? "EInvalidCast: "
                           : dynamic_cast<const EReadError*>(&error) ? "EReadError: "
                                                                     : "Exception: ";
        return kind + std::string(error.what());
    }
    // A read that succeeds where a failure was expected then shows as a plain mismatch of two
    // strings.
    return "no error";
}

TEST(InventoryFile, SampleMatchesTheGoldenText) {
    auto inventory = NewInventory();
    BuildSampleInventory(*inventory);
    // Read as bytes, so that line ends and the encoding of the names are compared exactly as they
    // are on disk.
    const std::vector<uint8_t> golden = ReadFileBytes(InventorySamplePath);
    EXPECT_EQ(SaveInventoryText(*inventory), std::string(golden.begin(), golden.end()));
}

TEST(InventoryFile, WritingThenReadingKeepsEveryObject) {
    auto source = NewInventory();
    BuildSampleInventory(*source);
    // Saved before the source is adjusted below, so the second inventory holds just what the file
    // form carries.
    const std::string text = SaveInventoryText(*source);
    auto read = NewInventory();
    LoadInventoryText(*read, text);

    // The group's maximum weight is stored with two decimals; the special item's id 007 comes
    // back in its typed text form.
    source->Groups()->Items(0)->SetMaxWeight(12.35f);
    source->CollectedItems()->Items(3)->SetId("7");
    EXPECT_EQ(DumpInventory(*read), DumpInventory(*source));
    EXPECT_EQ(SaveInventoryText(*read), SaveInventoryText(*source));
    // References are stored as ids. Comparing pointers within the loaded inventory shows that each
    // id was resolved to the loaded object and not left as text.
    EXPECT_EQ(read->FindItemTemplate("plank")->UpgradeItem(), read->FindItemTemplate("beam"));
    EXPECT_EQ(read->FindItemTemplate("beam")->Group(), read->FindGroup("tools"));
    EXPECT_EQ(read->CollectedItems()->Items(3)->Template(), read->FindItemTemplate("42"));
    // The parameter comes back as a 32-bit integer value, not as the text "3": its type survives
    // the file as well.
    EXPECT_EQ(read->FindItemTemplate("wood")->Parameters()["Burn"], TValue(int32_t(3)));
}

TEST(InventoryFile, CloneCopiesThroughTheFileForm) {
    auto source = NewInventory();
    BuildSampleInventory(*source);
    // Clone goes through the file form, where the id 007 turns into 7, so the source gets that id
    // first. The maximum weight needs no such step here, because both sides are compared as saved
    // text, in which it has two decimals already.
    source->CollectedItems()->Items(3)->SetId("7");
    TObjectPtr<TVantrelInventory> copy(source->Clone());
    EXPECT_EQ(SaveInventoryText(*copy), SaveInventoryText(*source));
    // The copy has templates of its own; sharing them with the source would tie the lifetimes of
    // the two inventories together.
    EXPECT_NE(copy->FindItemTemplate("wood"), source->FindItemTemplate("wood"));
}

// Needs xmllint and python3 on the machine that runs the tests. They stand in for readers that
// know nothing of this code's own parser, so a mistake made alike in writing and in reading cannot
// hide.
TEST(InventoryFile, OutsideReadersAcceptTheSavedFileAndPathReplacesTheFileName) {
    VantrelTest::TTempFolder folder;
    const std::string path = folder / "inventory.xml";
    auto inventory = NewInventory();
    BuildSampleInventory(*inventory);
    inventory->SaveToFile(path);

    const auto lint = VantrelTest::RunTool("xmllint --noout " + VantrelTest::ShellQuote(path));
    EXPECT_EQ(lint.ExitCode, 0) << lint.Output;
    // The script sits in single quotes for the shell and so must not contain one itself. Its inner
    // double quotes are escaped twice: once for C++ and once for the Python string that holds the
    // path expression. The file name is passed as an argument and not pasted into the script.
    const auto python = VantrelTest::RunTool(
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "print([s.tag for s in r])\n"
        "print(r.find(\"templates/template[@id=\\\"plank\\\"]\").get(\"upgrade-item\"))\n"
        "print(r.find(\"groups/group\").get(\"max-weight\"))\n"
        "print(r.find(\"templates/template[@id=\\\"wood\\\"]/name/"
        "lang[@id=\\\"de-de\\\"]\").text.strip())' " +
        VantrelTest::ShellQuote(path));
    // Stops here if the script failed, since its output would then be an error text and the
    // comparison below would only add noise.
    ASSERT_EQ(python.ExitCode, 0) << python.Output;
    // The first line fixes the order in which the sections are written. The weight appears as
    // 12.35, the value with two decimals that the round trip test also relies on.
    EXPECT_EQ(python.Output,
              "['visual_items', 'groups', 'templates', 'manufacturers', 'items']\nbeam\n12.35\nHolz\n");

    // A file read from disk writes its folder as "path"; reading that text gives the folder as
    // the file name.
    auto read = NewInventory();
    read->LoadFromFile(path);
    EXPECT_EQ(read->FileName(), path);
    const std::string saved = SaveInventoryText(*read);
    EXPECT_NE(saved.find("<inventory path=\"" + folder.Path() + "/\">"), std::string::npos);
    auto again = NewInventory();
    LoadInventoryText(*again, saved);
    EXPECT_EQ(again->FileName(), folder.Path() + "/");
}

TEST(InventoryFile, SavingReplacesTheWholeFileOrNothing) {
    VantrelTest::TTempFolder folder;
    const std::string path = folder / "inventory.xml";
    // The old content is 100000 bytes long. If saving wrote over its start without cutting off the
    // rest, the x bytes after the end of the new document would break the comparison below.
    VantrelTest::WriteBinaryFile(path, std::vector<uint8_t>(100000, 'x'));
    auto inventory = NewInventory();
    BuildSampleInventory(*inventory);
    inventory->SaveToFile(path);
    // The sample was saved from an inventory without a file name. Equal bytes here mean that
    // SaveToFile does not write its own target folder into the path attribute.
    EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(InventorySamplePath));
    // The folder does not exist. The save must throw instead of creating it, and must leave no
    // file behind.
    EXPECT_THROW(inventory->SaveToFile(folder / "missing/inventory.xml"), Exception);
    EXPECT_FALSE(FileExists(folder / "missing/inventory.xml"));
}

// Each case is a document and a check of the inventory read from it. The checks are lambdas
// without a result, so an ASSERT inside one ends that check alone and the loop goes on to the next
// case.
TEST(InventoryFile, ReadingCases) {
    struct TCase {
        const char* Name;
        std::string Text;
        std::function<void(TVantrelInventory&)> Check;
    };
    const TCase cases[] = {
        {"sections in another order read the same",
         InventoryXml(
             "<items><collectable id=\"a\" template=\"t\"/></items>"
             "<templates><template id=\"t\" group=\"g\" upgrade-item=\"u\"/><template id=\"u\"/></templates>"
             "<groups><group id=\"g\" enabled=\"True\"/></groups>"),
         [](TVantrelInventory& I) {
             // In this document the items stand before the templates, the templates before the
             // groups, and "t" before its upgrade item "u". The pointers can only be right if the
             // ids are resolved after the objects they name have been read.
             EXPECT_EQ(I.FindItemTemplate("t")->Group(), I.FindGroup("g"));
             EXPECT_EQ(I.FindItemTemplate("t")->UpgradeItem(), I.FindItemTemplate("u"));
             EXPECT_EQ(I.CollectedItems()->Items(0)->Template(), I.FindItemTemplate("t"));
         }},
        {"missing attributes take the file's defaults",
         InventoryXml("<templates><template/></templates><manufacturers><manufacturer/></manufacturers>"
                      "<items><collectable/></items><groups><group/></groups>"),
         [](TVantrelInventory& I) {
             // These defaults belong to the file and differ from those of a template added in
             // code: there the maximum quantity is 10, the weight 0.5, the maximum weight 5 and
             // the template enabled; here they are 0, 0, 0 and disabled. Giving the reader the
             // defaults of the code would change the meaning of files that leave an attribute out.
             const TVantrelInventoryItemTemplate* t = I.ItemTemplates()->Items(0);
             EXPECT_EQ(t->Id(), "");
             EXPECT_FALSE(t->Enabled());
             EXPECT_EQ(t->MaxQuantity(), 0);
             EXPECT_TRUE(t->IsPooled());
             EXPECT_EQ(t->Weight(), 0.0f);
             EXPECT_EQ(t->MaxWeight(), 0.0f);
             EXPECT_EQ(t->ImageIndex(), -1);
             EXPECT_EQ(t->Group(), nullptr);
             // A manufacturer without a time gets 3000, the same as one added in code, and a
             // collected item without a quantity counts as one.
             EXPECT_EQ(I.Manufacturers()->Items(0)->TimeNeeded(), 3000);
             EXPECT_EQ(I.CollectedItems()->Items(0)->Quantity(), 1);
             EXPECT_EQ(I.CollectedItems()->Items(0)->Template(), nullptr);
             EXPECT_EQ(I.Groups()->Items(0)->MaxQuantity(), 0);
         }},
        {"an element of another name in a section is still an item",
         InventoryXml("<templates><thing id=\"x\" enabled=\"True\"/><!-- note --></templates>"),
         [](TVantrelInventory& I) {
             // The count is 1, so the XML comment beside the element did not become an item.
             ASSERT_EQ(I.ItemTemplates()->Count(), 1);
             EXPECT_TRUE(I.FindItemTemplate("x")->Enabled());
         }},
        {"the older single result and appended lists",
         InventoryXml(
             "<templates><template id=\"a\"/><template id=\"b\"/></templates><manufacturers>"
             "<manufacturer id=\"m\" time-needed=\"0\"><result><in template=\"a\" quantity=\"2\"/></result>"
             "<results><in template=\"b\"/></results><ingredients><in template=\"b\" quantity=\"3\"/>"
             "<in template=\"gone\"/></ingredients></manufacturer></manufacturers>"),
         [](TVantrelInventory& I) {
             const TVantrelInventoryManufacturer* m = I.FindManufacturer("m");
             // The single result element is read first and the results list is appended to it: a
             // with its quantity 2, then b with the default 1.
             EXPECT_EQ(VantrelTest::DumpEntries(m->ResultItems()), "[a*2;b*1;]");
             // The template "gone" does not exist. Its entry stays in the list without a template,
             // dumped as a dash, and keeps its place and its quantity of 1.
             EXPECT_EQ(VantrelTest::DumpEntries(m->Ingredients()), "[b*3;-*1;]");
             // A time of 0 that is written in the file is kept; 3000 applies only when the
             // attribute is absent.
             EXPECT_EQ(m->TimeNeeded(), 0);
         }},
        {"numeric and Boolean ids name their templates", // as written by the engine itself
         InventoryXml(
             "<templates><template id=\"42\" group=\"007\" upgrade-item=\"true\"/><template id=\"true\"/>"
             "<template id=\"007\"/></templates><groups><group id=\"7\"/></groups>"
             "<items><collectable template=\"42\"/><collectable template=\"007\"/></items>"),
         [](TVantrelInventory& I) {
             // Ids pass through typed values on reading: 007 becomes the number 7 and true becomes
             // the Boolean True, so the objects are found under "7" and "True". References take
             // the same path, which is why a group given as 007 finds the group with id 7.
             TVantrelInventoryItemTemplate* t = I.FindItemTemplate("42");
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t->Group(), I.FindGroup("7"));
             EXPECT_EQ(t->UpgradeItem(), I.FindItemTemplate("True"));
             EXPECT_EQ(I.CollectedItems()->Items(0)->Template(), t);
             EXPECT_EQ(I.CollectedItems()->Items(1)->Template(), I.FindItemTemplate("7"));
         }},
        {"visual items and their sizes",
         InventoryXml("<visual_items><view id=\"Wood\"><image_lod_0>a.png</image_lod_0>"
                      "<model_file><![CDATA[w.y3d]]></model_file></view></visual_items>"),
         [](TVantrelInventory& I) {
             TVantrelInventoryVisualItem* view = I.GetVisualItemByName("Wood");
             ASSERT_NE(view, nullptr);
             EXPECT_EQ(view->ImageLOD0(), "a.png");
             EXPECT_EQ(view->ImageLOD1(), "");
             EXPECT_EQ(view->ModelFile(), "w.y3d");
             // Reading marks the image lists as modified, so that pictures are built anew for the
             // items just read.
             EXPECT_TRUE(I.ImageListModified(2));
             EXPECT_EQ(I.VisualItems()->GetImageLODSize(2), (TPoint{128, 128}));
         }},
    };
    for (const TCase& c : cases) {
        // Names the case in the failure messages, as the expectations inside the lambdas do not
        // say which document they belong to.
        SCOPED_TRACE(c.Name);
        auto inventory = NewInventory();
        LoadInventoryText(*inventory, c.Text);
        c.Check(*inventory);
    }
}

TEST(InventoryFile, ReadingFailures) {
    // A root of another name and a lone, empty inventory element without a declaration give the
    // same message. Attribute values fail in two ways: a value of the wrong type is a cast error,
    // as with 7 for a Boolean, while a number out of range, as with quantity -5, is a read error
    // that names the element and the value.
    const struct {
        std::string Text;
        std::string Error;
    } cases[] = {
        {"<?xml version=\"1.0\"?><dialogues/>", "Exception: missing \"inventory\" tag in xml"},
        {"<inventory/>", "Exception: missing \"inventory\" tag in xml"},
        {InventoryXml("<items><collectable quantity=\"lots\"/></items>"),
         "EInvalidCast: Invalid class typecast: a value of type string (tkString) read as Integer"},
        {InventoryXml("<templates><template weight=\"heavy\"/></templates>"),
         "EInvalidCast: Invalid class typecast: a value of type string (tkString) read as a floating-point "
         "number"},
        {InventoryXml("<templates><template id=\"a\" is-pooled=\"7\"/></templates>"),
         "EInvalidCast: Invalid class typecast: a value of type Integer (tkInteger) read as Boolean"},
        {InventoryXml("<items><collectable id=\"c\" quantity=\"-5\"/></items>"),
         "EReadError: negative quantity -5 in element \"collectable\""},
        {InventoryXml(
             "<templates><template id=\"a\"><dependencies><in quantity=\"-1\"/></dependencies></template>"
             "</templates>"),
         "EReadError: negative quantity -1 in element \"in\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ReadError(c.Text), c.Error);
    }
    // A broken document loses the former content and names the parser's fault.
    auto inventory = NewInventory();
    BuildSampleInventory(*inventory);
    EXPECT_THROW(LoadInventoryText(*inventory, "<?xml version=\"1.0\"?><inventory><groups>"), Exception);
    EXPECT_EQ(inventory->ItemTemplates()->Count(), 0);
    EXPECT_EQ(inventory->CollectedItems()->Count(), 0);
    // What was read before a bad attribute stays.
    EXPECT_THROW(
        LoadInventoryText(*inventory, InventoryXml("<groups><group id=\"g\"/></groups><templates>"
                                                   "<template id=\"a\"/><template max-quantity=\"x\"/>"
                                                   "</templates>")),
        EInvalidCast);
    // Objects are added in document order, and a failed read does not take them back. A caller who
    // catches the error therefore holds a partly filled inventory and has to clear or reload it.
    EXPECT_NE(inventory->FindGroup("g"), nullptr);
    EXPECT_NE(inventory->FindItemTemplate("a"), nullptr);
}

TEST(InventoryFile, NewObjectsCarryTheirDefaults) {
    auto inventory = NewInventory();
    // The defaults for objects made in code; the case of missing attributes in ReadingCases holds
    // the other set, used for files.
    TVantrelInventoryItemTemplate* item = inventory->AddItemTemplate("t");
    EXPECT_EQ(item->MaxQuantity(), 10);
    EXPECT_TRUE(item->IsPooled());
    EXPECT_TRUE(item->Enabled());
    EXPECT_EQ(item->Weight(), 0.5f);
    EXPECT_EQ(item->MaxWeight(), 5.0f);
    EXPECT_EQ(inventory->AddManufacturer("m")->TimeNeeded(), 3000);
    // A first size of (0, 0) brings the defaults back; a size set after that is kept, not undone
    // by the next read.
    TVantrelInventoryVisualItemCollection* visuals = inventory->VisualItems();
    visuals->SetImageLODSize(2, TPoint{9, 9});
    // The zero size is given for level 0, yet it also takes back the 9 by 9 set for level 2 just
    // before.
    visuals->SetImageLODSize(0, TPoint{0, 0});
    EXPECT_EQ(visuals->GetImageLODSize(2), (TPoint{128, 128}));
    // All sizes are at their defaults already. The 7 by 7 set next must survive the reads that
    // follow, so the reset has to be done at once and not put off until a size is asked for.
    visuals->SetImageLODSize(0, TPoint{0, 0});
    visuals->SetImageLODSize(1, TPoint{7, 7});
    EXPECT_EQ(visuals->GetImageLODSize(1), (TPoint{7, 7}));
    EXPECT_EQ(visuals->GetImageLODSize(0), (TPoint{24, 24}));
    EXPECT_EQ(visuals->GetImageLODSize(2), (TPoint{128, 128}));
}

TEST(InventoryFile, RemovingCatalogueObjectsLeavesNoReference) {
    auto inventory = NewInventory();
    BuildSampleInventory(*inventory);
    std::vector<std::string> dropped;
    inventory->OnItemNotify = [&](TVantrelInventory*, TVantrelInventoryCollectable* AItem,
                                  TCollectionNotification AAction) {
        dropped.push_back(AItem->Id() + (AAction == cnRemoved ? " removed" : " other"));
    };
    const std::string before = SaveInventoryText(*inventory);
    inventory->RemoveItemTemplate("nothing");
    // Removing an id that no template has is no error and leaves the saved text as it was.
    EXPECT_EQ(SaveInventoryText(*inventory), before);

    // The pointer is fetched first, because after the removal the inventory no longer finds the
    // template.
    TVantrelInventoryItemTemplate* wood = inventory->FindItemTemplate("wood");
    inventory->RemoveItemTemplate(wood);
    // The collected wood goes along with its template, and the handler hears of it once.
    EXPECT_EQ(dropped, std::vector<std::string>{"wood removed"});
    EXPECT_EQ(wood->Collection(), nullptr);
    EXPECT_EQ(VantrelTest::DumpEntries(inventory->FindItemTemplate("plank")->Dependency()), "[]");
    // Just the entry for wood left the ingredients; the nails keep their quantity of 4.
    EXPECT_EQ(VantrelTest::DumpEntries(inventory->FindManufacturer("plank")->Ingredients()), "[nail*4;]");
    // Removing detaches the template but does not destroy it. With no collection left to own it,
    // the caller has to free it.
    Free(wood);

    // The upgrade chain lets go of a removed template, so freeing it leaves nothing dangling.
    TVantrelInventoryItemTemplate* beam = inventory->FindItemTemplate("beam");
    inventory->RemoveItemTemplate(beam);
    EXPECT_EQ(inventory->FindItemTemplate("plank")->UpgradeItem(), nullptr);
    Free(beam);

    // A template freed straight away is let go of too; a freed group leaves its templates.
    Free(inventory->FindItemTemplate("plank"));
    // Here Free was called without a removal first, so the template's own destruction has to clear
    // the references to it.
    EXPECT_EQ(VantrelTest::DumpEntries(inventory->FindManufacturer("plank")->ResultItems()), "[]");
    TVantrelInventoryGroup* food = inventory->FindGroup("food");
    inventory->RemoveGroup("food");
    EXPECT_EQ(food->Collection(), nullptr);
    Free(food);
    Free(inventory->FindGroup("tools"));
    // Both groups are gone by now, one by removal and one by Free, and no remaining template may
    // still point to either.
    for (int i = 0; i < inventory->ItemTemplates()->Count(); ++i)
        EXPECT_EQ(inventory->ItemTemplates()->Items(i)->Group(), nullptr);
    EXPECT_EQ(inventory->Groups()->Count(), 0);
    // No value is expected here. Saving walks the remaining objects once more and would follow a
    // pointer left behind by the removals.
    SaveInventoryText(*inventory);
}

// Component text is a second way of storing an inventory, apart from the XML. The names by
// language and the parameters travel in it as NameMap and ParameterMap.
TEST(InventoryFile, FormFileKeepsNamesParametersAndValues) {
    auto source = NewInventory();
    BuildSampleInventory(*source);
    const std::string text = WriteComponentText(source.get());
    EXPECT_NE(text.find("\"NameMap\""), std::string::npos);
    EXPECT_NE(text.find("\"ParameterMap\""), std::string::npos);
    auto read = NewInventory();
    ReadComponentText(text, read.get());
    // The loop below takes items from both inventories by the same index, so unequal counts must
    // end the test first.
    ASSERT_EQ(read->ItemTemplates()->Count(), source->ItemTemplates()->Count());
    for (int i = 0; i < source->ItemTemplates()->Count(); ++i) {
        const TVantrelInventoryItemTemplate* want = source->ItemTemplates()->Items(i);
        const TVantrelInventoryItemTemplate* got = read->ItemTemplates()->Items(i);
        EXPECT_EQ(VantrelTest::DumpItem(*got), VantrelTest::DumpItem(*want));
        EXPECT_EQ(got->MaxQuantity(), want->MaxQuantity());
        EXPECT_EQ(got->IsPooled(), want->IsPooled());
    }
    EXPECT_EQ(read->VisualItems()->Items(1)->ImageLOD2(), "wood128.png");
    // Compared without changing the source's id beforehand, as the XML tests have to do for this
    // item.
    EXPECT_EQ(VantrelTest::DumpItem(*read->CollectedItems()->Items(3)),
              VantrelTest::DumpItem(*source->CollectedItems()->Items(3)));
}

TEST(InventoryFile, AssignAndCurrentNames) {
    auto inventory = NewInventory();
    BuildSampleInventory(*inventory);
    TVantrelInventoryItemTemplate* plank = inventory->FindItemTemplate("plank");
    auto copy = NewInventory();
    TVantrelInventoryItemTemplate* target = copy->AddItemTemplate("x");
    // Assign copies references as pointers and does not look them up by name in the target's
    // inventory, so the target now refers to templates of the other one. That holds here because
    // copy is declared after inventory and is destroyed before it.
    target->Assign(plank);
    EXPECT_EQ(VantrelTest::DumpItem(*target), VantrelTest::DumpItem(*plank));
    EXPECT_EQ(target->UpgradeItem(), plank->UpgradeItem());
    EXPECT_EQ(VantrelTest::DumpEntries(target->Dependency()), "[wood*2;]");
    TVantrelInventoryGroup* group = copy->AddGroup("g");
    // A group cannot take its values from an object of another class; this raises an error and is
    // not passed over silently.
    EXPECT_THROW(group->Assign(copy->AddVisualItem(-1, "v", "", "", "", "")), EConvertError);

    TVantrelInventoryItemTemplate* wood = inventory->FindItemTemplate("wood");
    EXPECT_EQ(wood->GetCurrentName(), "Wood");
    inventory->SetLanguage(2);
    EXPECT_EQ(inventory->GetCurrentLanguageName(), "de-de");
    EXPECT_EQ(wood->GetCurrentName(), "Holz");
    // The plank has no German name. The result is empty and does not fall back to another
    // language.
    EXPECT_EQ(inventory->FindItemTemplate("plank")->GetCurrentName(), "");
    // A collected item without a name of its own takes its template's.
    EXPECT_EQ(inventory->FindFirstCollectedItem(wood)->GetCurrentName(), "Holz");
    EXPECT_EQ(inventory->FindFirstCollectedItem("007")->GetCurrentName(), "Antwort");
}

} // namespace
