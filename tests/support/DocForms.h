#pragma once
// The forms docs/forms.md shows: every ```json block in it at the time the test runs, each with the
// line its text starts on.
#include <string>
#include <vector>

namespace VantrelTest {

struct TDocForm {
    int Line;
    std::string Text;
};

// Empty when docs/forms.md is not there.
std::vector<TDocForm> DocForms();

} // namespace VantrelTest
