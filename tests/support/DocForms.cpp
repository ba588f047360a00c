/*
 * Scans the Markdown document line by line and collects the text between each json fence and the
 * closing fence after it.
 */
#include "DocForms.h"

#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cstdint>

namespace VantrelTest {

std::vector<TDocForm> DocForms() {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = Platform::ReadFileBytes(std::string(VANTREL_TEST_DATA_DIR) + "/../../docs/forms.md");
    } catch (const Platform::Exception&) {
        return {};
    }
    const std::string doc(bytes.begin(), bytes.end());
    std::vector<TDocForm> forms;
    TDocForm* open = nullptr;
    int line = 0;
    for (size_t from = 0; from < doc.size();) {
        // On a last line without a line break find gives npos, which min turns into the document's
        // end.
        const size_t end = std::min(doc.find('\n', from), doc.size());
        const std::string text = doc.substr(from, end - from);
        ++line;
        if (!open && text == "```json") {
            open = &forms.emplace_back(TDocForm{line + 1, {}});
        } else if (open && text == "```") {
            open = nullptr;
        } else if (open) {
            open->Text += text + "\n";
        }
        from = end + 1;
    }
    return forms;
}

} // namespace VantrelTest
