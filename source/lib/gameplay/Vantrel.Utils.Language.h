// Languages of the gameplay systems: the table of language codes with their ids, and the map
// that holds one text per language code, with its XML and JSON forms.
#pragma once

#include "lib/gameplay/Vantrel.Utils.Parameters.h"
#include "lib/gameplay/Vantrel.Xml.Node.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Threading.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Vantrel {

struct TVantrelLanguageCode {
    std::string_view Code;
    int32_t Id;
};

// The language codes and their ids, in table order. Codes compare exactly.
inline constexpr std::array<TVantrelLanguageCode, 5> VANTREL_LANG_MAP = {{
    {"en-us", 0},
    {"en-uk", 1},
    {"de-de", 2},
    {"de-at", 3},
    {"de-ch", 4},
}};

// The id of a code; 0 (also the id of "en-us") for a code not in the table.
int32_t GetLanguageId(std::string_view ACode);
// The first code with the id; "en-us" when none has it.
std::string GetLanguageName(int32_t AId);

// Texts by language code: a code of the table, or "*" for a text that serves every language.
// The map's own monitor guards the XML reading and writing and the copying loop of Assign.
class TVantrelLanguageMap : public TVantrelGameplayMap<std::string> {
public:
    // A leaf element sets one entry from its "id" (else "lang") attribute and its text, keeping
    // the others. An element with children empties the map and reads each "lang" child: its
    // CDATA sections joined, or its own text when it has no children. Ids are read as written.
    virtual void FromXml(TKw_XmlElement* ANode);
    // Appends a "lang" element with an "id" attribute and a CDATA section per entry, to a new
    // element ATagName (type="multilingual") under AParent when ACreateTag is set, else to
    // AParent itself; returns the element that holds them.
    virtual TKw_XmlElement* ToXml(const std::string& ATagName, bool ACreateTag, TKw_XmlElement* AParent);

    // {"Values":[{"Key":code,"Value":text},...]}.
    std::unique_ptr<Platform::TJSONObject> ToJSON() const;
    // Empties the map and reads that form; malformed elements are skipped.
    void FromJSON(const Platform::TJSONValue* AData);
};

} // namespace Vantrel
