// The inventory's XML reading and writing helpers shared by the files of its unit: attribute
// reading with defaults, quantities checked on the way in, references looked up as written and in
// their typed text form.
#pragma once

#include "lib/gameplay/Vantrel.Utils.Inventory.h"
#include "lib/gameplay/Vantrel.Xml.Document.h"

#include <array>
#include <mutex>
#include <string>
#include <string_view>

namespace Vantrel::InventoryXml {

inline int32_t ReadInteger(const TKw_XmlElement* ANode, const std::string& AName, int32_t ADefault) {
    int32_t value = ADefault;
    if (ANode->findAttribute(AName))
        ANode->getAttribute(AName, value);
    return value;
}

// A quantity read from a file: a negative one cannot be held and fails the read.
inline int32_t ReadQuantity(const TKw_XmlElement* ANode) {
    const int32_t value = ReadInteger(ANode, "quantity", 1);
    if (value < 0)
        throw Platform::EReadError("negative quantity " + std::to_string(value) + " in element \"" +
                                   std::string(ANode->name()) + "\"");
    return value;
}

// Quantities given to the operations are counts of items; a negative one is the caller's fault.
inline void CheckQuantity(int32_t AQuantity, const char* AOperation) {
    if (AQuantity < 0)
        throw Platform::EArgumentOutOfRangeException(std::string(AOperation) + ": negative quantity " +
                                                     std::to_string(AQuantity));
}

inline float ReadFloat(const TKw_XmlElement* ANode, const std::string& AName, float ADefault) {
    float value = ADefault;
    if (ANode->findAttribute(AName))
        ANode->getAttribute(AName, value);
    return value;
}

inline bool ReadBoolean(const TKw_XmlElement* ANode, const std::string& AName, bool ADefault) {
    bool value = ADefault;
    if (ANode->findAttribute(AName))
        ANode->getAttribute(AName, value);
    return value;
}

// Reference attributes are read as written: an id such as 42 or true, which the typed form
// would refuse, must still name its template.
inline bool ReadReference(const TKw_XmlElement* ANode, const std::string& AName, std::string& AId) {
    if (!ANode->findAttribute(AName))
        return false;
    AId = ANode->getAttributeRaw(AName);
    return true;
}

// The first element child of that name, or null.
inline TKw_XmlElement* FindChild(const TKw_XmlElement* ANode, std::string_view AName) {
    return ANode ? ANode->find(AName) : nullptr;
}

// The raw text of the element (its own value, else its first text-bearing child's).
inline std::string ElementText(const TKw_XmlElement* ANode) {
    if (!ANode->getRawValue().empty() || !ANode->nodes())
        return std::string(ANode->getRawValue());
    for (const TKw_XmlElement* child : *ANode->nodes())
        if (child->kind() == kwData)
            return std::string(child->getRawValue());
    return std::string(ANode->getRawValue());
}

inline std::string EntriesText(const TVantrelInventoryCustomIngredientList& AList) {
    std::string text;
    for (const TVantrelInventoryIngredient* entry : AList) {
        if (!text.empty())
            text += " + ";
        text += entry->Template() ? entry->Template()->Id() : std::string(VANTREL_INVENTORY_UNKNOWN_TEMPLATE);
        text += "(" + std::to_string(entry->Quantity()) + ")";
    }
    return text;
}

// Ids are read in their typed text form (007 becomes 7) while references are read as written, so
// a reference that names nothing as written is tried in that text form too.
template <class TLookup> auto FindByReference(const std::string& AId, TLookup ALookup) {
    if (auto* found = ALookup(AId))
        return found;
    const Platform::TValue typed = TKw_XmlDocument::StringToValue(AId, gVantrelInventoryFormat());
    const std::string text = typed.IsEmpty() ? std::string() : typed.ToString();
    return text != AId ? ALookup(text) : nullptr;
}

// The XML of a collection whose items (of TItem) write and read their own elements, under the
// collection's monitor: every item's element under AParent, in order.
template <class TItem>
void ItemsToXml(const Platform::TCollection& AItems, Platform::TMonitor& AMonitor, TKw_XmlElement* AParent) {
    std::scoped_lock lock(AMonitor);
    for (int i = 0; i < AItems.Count(); ++i)
        static_cast<TItem*>(AItems.Items(i))->ToXml(AParent);
}

// Empties the collection, then adds an item for every element child of ANode and lets it read
// that child.
template <class TItem>
void ItemsFromXml(Platform::TCollection& AItems, Platform::TMonitor& AMonitor, TKw_XmlElement* ANode,
                  TVantrelInventoryLoadingCache* ACache) {
    std::scoped_lock lock(AMonitor);
    AItems.Clear();
    if (!ANode || !ANode->nodes())
        return;
    for (TKw_XmlElement* child : *ANode->nodes())
        if (child->kind() == kwDefault)
            AItems.Add<TItem>()->FromXml(child, ACache);
}

inline constexpr std::array<const char*, 4> VisualResourceTags = {"image_lod_0", "image_lod_1", "image_lod_2",
                                                                  "model_file"};

} // namespace Vantrel::InventoryXml
