/*
 * Builds extension lists through a replaceable factory and answers membership questions by binary
 * search, which works only while the list stays sorted by the comparison that SortExtensions uses.
 */
#include "lib/context/Vantrel.Context.Extension.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>

namespace Vantrel {

namespace {

std::unique_ptr<TExtensions> MakeBaseExtensions() {
    return std::make_unique<TExtensions>();
}

} // namespace

// Being constinit, the slot holds the base factory before any dynamic initializer runs.
constinit TBackEndSlot<TExtensions::TFactory> TExtensions::PlatformClass{&MakeBaseExtensions};

std::unique_ptr<TExtensions> TExtensions::Create() {
    auto extensions = PlatformClass();
    // Runs after the constructor because a virtual call made inside the base constructor would not
    // reach the derived FillExtensions.
    extensions->AfterConstruction();
    return extensions;
}

void TExtensions::AfterConstruction() {
    FillExtensions();
}

void TExtensions::FillExtensions() {
    throw Platform::EAbstractError("Abstract Error: TExtensions.FillExtensions has no graphics back end");
}

bool TExtensions::GetExtension(const std::string& AName) const {
    // Finds the first name not less than AName; the check after it tells a match from a mere
    // neighbour.
    const auto at = std::lower_bound(
        Extensions.begin(), Extensions.end(), AName,
        [](const std::string& A, const std::string& B) { return Platform::CompareText(A, B) < 0; });
    return at != Extensions.end() && Platform::SameText(*at, AName);
}

void TExtensions::AddExtensionNames(const std::string& AText) {
    std::size_t start = 0;
    // "A B C" gives "A" and "B" here, and "C" is added after the loop.
    for (std::size_t blank; (blank = AText.find(' ', start)) != std::string::npos; start = blank + 1)
        Extensions.push_back(AText.substr(start, blank - start));
    if (start < AText.size())
        Extensions.push_back(AText.substr(start));
}

void TExtensions::SortExtensions() {
    std::stable_sort(Extensions.begin(), Extensions.end(), [](const std::string& A, const std::string& B) {
        return Platform::CompareText(A, B) < 0;
    });
}

} // namespace Vantrel
