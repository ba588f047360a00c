/*
 * Translates between language codes and numeric ids by scanning a fixed table, and carries a map
 * of texts by language code to and from XML and JSON. ToXml writes "lang" elements in the shape
 * FromXml reads back, and the JSON pair does the same with key/value entries. Loading does not
 * check codes against the table, so an unlisted code is stored as it stands.
 */
#include "lib/gameplay/Vantrel.Utils.Language.h"
#include "lib/gameplay/Vantrel.Utils.Parameters.h"

#include <mutex>

using namespace Platform;

namespace Vantrel {

int32_t GetLanguageId(std::string_view ACode) {
    for (const TVantrelLanguageCode& row : VANTREL_LANG_MAP)
        if (row.Code == ACode)
            return row.Id;
    // An unlisted code does not survive a round trip: "fr-fr" gives 0, which GetLanguageName turns
    // into "en-us".
    return 0;
}

std::string GetLanguageName(int32_t AId) {
    for (const TVantrelLanguageCode& row : VANTREL_LANG_MAP)
        if (row.Id == AId)
            return std::string(row.Code);
    return "en-us";
}

void TVantrelLanguageMap::FromXml(TKw_XmlElement* ANode) {
    if (!ANode)
        return;
    std::scoped_lock lock(Monitor());
    if (!ANode->nodes() || ANode->nodes()->Count() == 0) {
        if (ANode->findAttribute("id"))
            AddOrSetValue(ANode->getAttributeRaw("id"), std::string(ANode->getRawValue()));
        else if (ANode->findAttribute("lang"))
            AddOrSetValue(ANode->getAttributeRaw("lang"), std::string(ANode->getRawValue()));
        return;
    }
    // Runs only past the leaf case, so leaf elements read one after another add up, while an
    // element with children replaces everything, even if none of them is a usable "lang".
    Clear();
    for (const TKw_XmlElement* child : *ANode->nodes()) {
        if (child->name() != "lang" || !child->findAttribute("id"))
            continue;
        std::string text;
        if (const TKw_XmlNodes* parts = child->nodes(); parts && parts->Count() > 0) {
            // A text holding "]]>" is written as several CDATA sections.
            bool found = false;
            for (const TKw_XmlElement* part : *parts)
                if (part->kind() == kwData) {
                    // Sections holding "a]]" and ">b" join to "a]]>b".
                    text += part->getRawValue();
                    found = true;
                }
            if (!found)
                continue;
        } else {
            text = child->getRawValue();
        }
        AddOrSetValue(child->getAttributeRaw("id"), std::move(text));
    }
}

TKw_XmlElement* TVantrelLanguageMap::ToXml(const std::string& ATagName, bool ACreateTag,
                                           TKw_XmlElement* AParent) {
    std::scoped_lock lock(Monitor());
    TKw_XmlElement* holder = AParent;
    if (ACreateTag) {
        holder = Create<TKw_XmlElement>(AParent ? AParent->document() : nullptr, AParent, "", ATagName);
        holder->setAttribute("type", "multilingual");
    }
    // Reached with null only when no tag is created and AParent is null.
    if (!holder)
        return nullptr;
    for (const auto& [code, text] : *this) {
        auto* lang = Create<TKw_XmlElement>(holder->document(), holder, "", "lang");
        lang->setAttributeRaw("id", code);
        auto* data = Create<TKw_XmlElement>(holder->document(), lang, "", "");
        data->setKind(kwData);
        data->setRawValue(text);
    }
    return holder;
}

std::unique_ptr<TJSONObject> TVantrelLanguageMap::ToJSON() const {
    return KeyValueListToJSON(*this,
                              [](const std::string& AText) { return std::make_unique<TJSONString>(AText); });
}

void TVantrelLanguageMap::FromJSON(const TJSONValue* AData) {
    Clear();
    ForEachKeyValue(AData, [this](const std::string& ACode, const TJSONValue& AValue) {
        // Entries whose value is not a JSON string are passed over.
        if (const auto* text = dynamic_cast<const TJSONString*>(&AValue))
            AddOrSetValue(ACode, text->Text());
    });
}

} // namespace Vantrel
