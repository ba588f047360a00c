// Three form texts merged by component and property (the scene tool's merge driver): the input is
// BASE, OURS and THEIRS apart by NUL bytes. Any bytes give a merge or an EReadError, never anything
// else; a clean merge is a form text that reads as JSON, and one with conflicts holds their marker
// lines and one line a conflict.
#include "platform/objects/Platform.FormMerge.h"
#include "platform/objects/Platform.Streaming.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    const std::size_t first = text.find('\0');
    const std::size_t second = first == std::string_view::npos ? first : text.find('\0', first + 1);
    if (second == std::string_view::npos)
        return 0;
    Platform::TFormMergeResult merged;
    try {
        merged = Platform::MergeFormTexts(text.substr(0, first), text.substr(first + 1, second - first - 1),
                                          text.substr(second + 1));
    } catch (const Platform::EReadError&) {
        return 0;
    }
    if (merged.Conflicts.empty()) {
        // Raises (and so fails the run) when the clean text is no form text; its lines all begin
        // with a blank or a bracket, never with a marker.
        Platform::ParseFormText(merged.Text);
        if (Platform::ConflictMarkerLine(merged.Text) != 0)
            std::abort();
    } else if (Platform::ConflictMarkerLine(merged.Text) == 0) {
        std::abort();
    }
    return 0;
}
