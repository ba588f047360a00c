// A list of handler names as the scene tool takes it (--handlers, or a file of names): any bytes
// give the names or an EConvertError, never anything else; every name given is a method's name,
// each once, and the names written back as a list read to the same list.
#include "platform/objects/Platform.FormEvents.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    std::vector<std::string> names;
    try {
        names = Platform::ParseHandlerNames(text);
    } catch (const Platform::EConvertError&) {
        return 0;
    }
    std::string again;
    for (const std::string& name : names) {
        if (name.empty() || (name[0] >= '0' && name[0] <= '9') ||
            !std::all_of(name.begin(), name.end(),
                         [](char AChar) {
                             return AChar == '_' || (AChar >= '0' && AChar <= '9') ||
                                    (AChar >= 'A' && AChar <= 'Z') || (AChar >= 'a' && AChar <= 'z');
                         }) ||
            std::count(names.begin(), names.end(), name) != 1)
            std::abort();
        again += name + ", ";
    }
    if (Platform::ParseHandlerNames(again) != names)
        std::abort();
    return 0;
}
