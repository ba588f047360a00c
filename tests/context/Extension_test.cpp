/*
 * Checks how an extension list is split, sorted and searched, and how often the index support
 * query builds one, with the names taken from a string instead of a GL context. The back end comes
 * from the process-wide PlatformClass, so a test that replaces it keeps the previous value and
 * puts it back at its end. The last test counts on that, as it needs no back end to be installed.
 */
#include "lib/context/Vantrel.Context.Extension.OpenGL.h"
#include "lib/context/Vantrel.Context.Memory.h"
#include "lib/context/Vantrel.Context.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <gtest/gtest.h>

using namespace Vantrel;

namespace {

// Fills from a given string, as the driver's back end does from GL_EXTENSIONS.
class TFixedExtensions : public TExtensions {
public:
    static inline std::string Text;
    // Static, because the lists are made inside the code under test and the count has to outlive
    // them.
    static inline int Fills = 0;

protected:
    void FillExtensions() override {
        ++Fills;
        AddExtensionNames(Text);
        SortExtensions();
    }
};

} // namespace

TEST(ExtensionList, SplitsAtEveryBlankAndLooksUpWithoutCase) {
    const auto saved = TExtensions::PlatformClass.Get();
    TExtensions::PlatformClass = []() -> std::unique_ptr<TExtensions> {
        return std::make_unique<TFixedExtensions>();
    };
    struct TCase {
        std::string Text;
        std::vector<std::string> Names;
    };
    // Blanks separate names, so two in a row leave an empty name, which sorts first, while a
    // trailing blank adds none.
    const TCase cases[] = {
        {"GL_b GL_A ", {"GL_A", "GL_b"}},
        {"GL_X  GL_Y", {"", "GL_X", "GL_Y"}},
        {"", {}},
        {"ONE", {"ONE"}},
    };
    for (const auto& c : cases) {
        TFixedExtensions::Text = c.Text;
        const auto list = TExtensions::Create();
        EXPECT_EQ(list->Extensions, c.Names) << "'" << c.Text << "'";
    }
    TFixedExtensions::Text = "GL_ARB_TEXTURE_COMPRESSION GL_EXT_x";
    const auto list = TExtensions::Create();
    EXPECT_TRUE(list->Extension("gl_arb_texture_compression"));
    // A mere prefix of a listed name does not count as a match.
    EXPECT_FALSE(list->Extension("GL_ARB_texture"));
    TExtensions::PlatformClass = saved;
}

// The index support is asked of the driver's extensions once; indices go to the driver as given,
// so the answer is 32-bit support whatever the list holds.
TEST(ExtensionList, IndexSupportAsksTheListOnce) {
    const auto saved = TExtensions::PlatformClass.Get();
    TExtensions::PlatformClass = []() -> std::unique_ptr<TExtensions> {
        return std::make_unique<TFixedExtensions>();
    };
    // Drops an answer kept from earlier, which would leave Fills at 0.
    TVantrelContext::FreeClassValues();
    TFixedExtensions::Text = "GL_EXT_other";
    TFixedExtensions::Fills = 0;
    EXPECT_EQ(TVantrelContext::GetIndexBufferSupport(), Platform::TIndexBufferSupport::Int32);
    EXPECT_EQ(TVantrelContext::GetIndexBufferSupport(), Platform::TIndexBufferSupport::Int32);
    EXPECT_EQ(TFixedExtensions::Fills, 1);
    TVantrelContext::FreeClassValues();
    TExtensions::PlatformClass = saved;
}

TEST(ExtensionList, BackEndsAreNeededBeforeUse) {
    EXPECT_THROW(TExtensions::Create(), Platform::EAbstractError);
    EXPECT_THROW(TVantrelMemoryManager::GetTotalMemory(), Platform::EAbstractError);
    EXPECT_THROW(TVantrelMemoryManager::GetCurrentMemory(), Platform::EAbstractError);
}
