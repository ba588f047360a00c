// JSON parsing (and the position a failure names), and the three writers' round trip: what ToJSON
// and ToString write parses back to the same document, and what ToIndentedJSON writes parses.
#include "platform/objects/Platform.Json.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    using Platform::TJSONValue;
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    const auto value = TJSONValue::ParseJSONValue(text);
    if (!value) {
        // The raising parse names where the fault lies: the same text fails there too.
        try {
            TJSONValue::Parse(text);
            std::abort();
        } catch (const Platform::EJSONParseException&) {
        }
        return 0;
    }
    const std::string json = value->ToJSON();
    const auto fromJson = TJSONValue::ParseJSONValue(json);
    const auto fromString = TJSONValue::ParseJSONValue(value->ToString());
    const auto fromIndented = TJSONValue::ParseJSONValue(value->ToIndentedJSON());
    if (!fromJson || !fromString || !fromIndented || fromJson->ToJSON() != json ||
        fromString->ToJSON() != json || value->Clone()->ToJSON() != json)
        std::abort();
    return 0;
}
