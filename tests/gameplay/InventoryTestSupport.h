// Helpers of the inventory tests: a sample inventory built in code and a text dump of a whole
// inventory, so two inventories compare object by object.
#pragma once

#include "lib/gameplay/Vantrel.Utils.Inventory.h"
#include "platform/runtime/Platform.Streams.h"

#include <string>
#include <vector>

namespace VantrelTest {

// The pairs follow the map's own iteration order, so two maps with equal pairs in a different
// order give different strings. An empty map gives "{}", and a single en-us name "Tools" gives
// "{en-us=Tools;}".
inline std::string DumpNames(const Vantrel::TVantrelLanguageMap& AMap) {
    std::string out = "{";
    for (const auto& [code, text] : AMap)
        out += code + "=" + text + ";";
    return out + "}";
}

// An entry for template wood with quantity 2 prints as "wood*2;". An entry without a template
// prints "-" in place of the id, so it still takes up a place in the list.
inline std::string DumpEntries(const Vantrel::TVantrelInventoryCustomIngredientList& AList) {
    std::string out = "[";
    for (const Vantrel::TVantrelInventoryIngredient* entry : AList)
        out += (entry->Template() ? entry->Template()->Id() : std::string("-")) + "*" +
               std::to_string(entry->Quantity()) + ";";
    return out + "]";
}

// Builds the common start of the line for groups, templates, manufacturers and collected items. It
// adds no newline, because DumpInventory appends the fields of the concrete class after it.
inline std::string DumpItem(const Vantrel::TVantrelInventoryCustomItem& AItem) {
    std::string out = AItem.ClassName() + " id=" + AItem.Id() + " enabled=" + (AItem.Enabled() ? "1" : "0") +
                      " name=" + DumpNames(AItem.Name());
    // The cast decides at run time whether the object has parameters. Other classes get no
    // "params=" part at all, which differs from the "params=[]" of an item whose parameters are
    // empty.
    if (const auto* item = dynamic_cast<const Vantrel::TVantrelInventoryItem*>(&AItem)) {
        out += " params=[";
        // The type name stands beside the value, so an integer 3 and a string "3" do not pass for
        // equal.
        for (const auto& [name, value] : item->Parameters())
            out += name + ":" + value.TypeName() + "=" + value.ToString() + ";";
        out += "]";
    }
    return out;
}

// References are written as ids and not followed. Pointers differ between two inventories, and
// plank and beam point at each other, so following them would not end. Null gives "-".
inline std::string RefId(const Vantrel::TVantrelInventoryCustomItem* AItem) {
    return AItem ? AItem->Id() : std::string("-");
}

// Writes the file name and then one line per object, collection by collection. Position counts:
// the same objects in another order give another dump, and so does a different file name.
inline std::string DumpInventory(Vantrel::TVantrelInventory& AInventory) {
    using namespace Vantrel;
    std::string out = "file=" + AInventory.FileName() + "\n";
    TVantrelInventoryVisualItemCollection* views = AInventory.VisualItems();
    // The bars keep empty fields visible: a view with just ImageLOD0 set to "nail.png" ends in
    // "nail.png|||".
    for (int i = 0; i < views->Count(); ++i)
        out += "view " + views->Items(i)->DisplayName() + " " + views->Items(i)->ImageLOD0() + "|" +
               views->Items(i)->ImageLOD1() + "|" + views->Items(i)->ImageLOD2() + "|" +
               views->Items(i)->ModelFile() + "\n";
    for (int i = 0; i < AInventory.Groups()->Count(); ++i) {
        TVantrelInventoryGroup* group = AInventory.Groups()->Items(i);
        out += DumpItem(*group) + " max=" + std::to_string(group->MaxQuantity()) +
               " maxw=" + Platform::FloatToStr(group->MaxWeight()) + "\n";
    }
    for (int i = 0; i < AInventory.ItemTemplates()->Count(); ++i) {
        TVantrelInventoryItemTemplate* item = AInventory.ItemTemplates()->Items(i);
        out += DumpItem(*item) + " group=" + RefId(item->Group()) +
               " max=" + std::to_string(item->MaxQuantity()) + " w=" + Platform::FloatToStr(item->Weight()) +
               " maxw=" + Platform::FloatToStr(item->MaxWeight()) +
               " pooled=" + (item->IsPooled() ? "1" : "0") + " up=" + RefId(item->UpgradeItem()) +
               " down=" + RefId(item->DowngradeItem()) + " image=" + std::to_string(item->ImageIndex()) +
               " deps=" + DumpEntries(item->Dependency()) + "\n";
    }
    for (int i = 0; i < AInventory.Manufacturers()->Count(); ++i) {
        TVantrelInventoryManufacturer* man = AInventory.Manufacturers()->Items(i);
        out += DumpItem(*man) + " time=" + std::to_string(man->TimeNeeded()) +
               " in=" + DumpEntries(man->Ingredients()) + " deps=" + DumpEntries(man->Dependency()) +
               " out=" + DumpEntries(man->ResultItems()) + "\n";
    }
    for (int i = 0; i < AInventory.CollectedItems()->Count(); ++i) {
        TVantrelInventoryCollectable* item = AInventory.CollectedItems()->Items(i);
        out += DumpItem(*item) + " template=" + RefId(item->Template()) +
               " q=" + std::to_string(item->Quantity()) + " w=" + Platform::FloatToStr(item->Weight()) + "\n";
    }
    return out;
}

// Groups, templates with parameters and names in two languages, dependencies, an upgrade chain
// whose target stands later, manufacturers, collected and visual items.
inline void BuildSampleInventory(Vantrel::TVantrelInventory& AInventory) {
    using namespace Vantrel;
    AInventory.AddVisualItem(-1, "Wood", "wood24.png", "wood64.png", "wood128.png", "wood.y3d");
    AInventory.AddVisualItem(0, "Nail", "nail.png", "", "", "");

    TVantrelInventoryGroup* tools = AInventory.AddGroup("tools");
    tools->SetMaxQuantity(5);
    // 12.345 has no exact binary form, nor has the 0.1 used for nail, unlike the 1.5 of wood. Such
    // weights show what rounding does when a value passes through text.
    tools->SetMaxWeight(12.345f);
    tools->Name().AddOrSetValue("en-us", "Tools");
    tools->Name().AddOrSetValue("de-de", "Werkzeuge");
    // Limits and names stay unset here, so the defaults of a group get into the dump as well.
    TVantrelInventoryGroup* food = AInventory.AddGroup("food");
    food->SetEnabled(false);

    TVantrelInventoryItemTemplate* wood = AInventory.AddItemTemplate("wood");
    wood->SetMaxQuantity(50);
    wood->SetWeight(1.5f);
    wood->SetImageIndex(0);
    wood->Name().AddOrSetValue("en-us", "Wood");
    wood->Name().AddOrSetValue("de-de", "Holz");
    // One text and one integer parameter on the same template, so a change of kind shows up in the
    // dump.
    wood->Parameters().AddOrSetValue("Color", Platform::TValue(std::string("brown")));
    wood->Parameters().AddOrSetValue("Burn", Platform::TValue(int32_t(3)));
    TVantrelInventoryItemTemplate* nail = AInventory.AddItemTemplate("nail");
    nail->SetIsPooled(false);
    nail->SetMaxQuantity(0);
    nail->SetWeight(0.1f);
    TVantrelInventoryItemTemplate* plank = AInventory.AddItemTemplate("plank");
    plank->SetGroup(tools);
    plank->Name().AddOrSetValue("en-us", "Plank");
    plank->AddDependency(wood, 2);
    TVantrelInventoryItemTemplate* beam = AInventory.AddItemTemplate("beam");
    beam->SetGroup(tools);
    beam->SetDowngradeItem(plank);
    // Set from here because beam has to exist first. The two links now form a cycle, plank to beam
    // and back.
    plank->SetUpgradeItem(beam);
    // An id made of digits has to stay text, even where a reader turns number-like text into
    // numbers.
    TVantrelInventoryItemTemplate* answer = AInventory.AddItemTemplate("42");
    answer->SetEnabled(false);

    // Uses the same string as the template plank, so the two must be kept apart by their
    // collections.
    TVantrelInventoryManufacturer* sawmill = AInventory.AddManufacturer("plank");
    sawmill->SetTimeNeeded(250);
    sawmill->Name().AddOrSetValue("en-us", "Sawmill");
    sawmill->AddIngredient(wood, 2);
    sawmill->AddIngredient(nail, 4);
    sawmill->AddResultItem(plank, 1);
    sawmill->AddDependency(answer, 1);

    // Add() takes no arguments, so id, template and weight are set by hand; the weight repeats the
    // 1.5 of the template.
    Vantrel::TVantrelInventoryCollectable* woods = AInventory.CollectedItems()->Add();
    woods->SetId("wood");
    woods->SetTemplate(wood);
    woods->SetQuantity(5);
    woods->SetWeight(1.5f);
    // Two entries share id and template and must stay two objects. Wood above is a single entry
    // with quantity 5 instead.
    for (int i = 0; i < 2; ++i) {
        Vantrel::TVantrelInventoryCollectable* item = AInventory.CollectedItems()->Add();
        item->SetId("nail");
        item->SetTemplate(nail);
        item->SetWeight(0.1f);
    }
    Vantrel::TVantrelInventoryCollectable* special = AInventory.CollectedItems()->Add();
    // The id differs from the "42" of its template, so both have to be kept separately. Read as a
    // number, "007" would lose its zeros.
    special->SetId("007");
    special->SetTemplate(answer);
    special->Name().AddOrSetValue("de-de", "Antwort");
    special->Parameters().AddOrSetValue("Luck", Platform::TValue(0.25));
}

// Copies the bytes one to one, without converting the encoding. Both iterators must come from the
// same buffer, so Bytes() has to refer to one container in both calls.
inline std::string SaveInventoryText(Vantrel::TVantrelInventory& AInventory) {
    Platform::TBytesStream stream;
    AInventory.SaveToStream(stream);
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// Takes the bytes of AText unchanged, so output of SaveInventoryText can be passed straight in.
// The stream ends with this call.
inline void LoadInventoryText(Vantrel::TVantrelInventory& AInventory, const std::string& AText) {
    Platform::TBytesStream stream(std::vector<uint8_t>(AText.begin(), AText.end()));
    AInventory.LoadFromStream(stream);
}

} // namespace VantrelTest
