/*
 * Runs the context class against the real driver, using a class whose answers come from the
 * current GL state. The fixture registers that class and takes over the driver's draw buffer
 * count, then restores the values the other context tests expect. Two tests create a context on an
 * 8 by 8 texture, to check the blend limit and the handling of a pending error; the last reads
 * back a diagnostic file.
 */
#include "ContextBackEnd.h"
#include "FrameErrorChecks.h"
#include "GlFixture.h"

#include "platform/gl/Platform.Gl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ContextTest;

namespace {

// The class side answered by the real driver, as the OpenGL class answers it.
struct TGlAnswers : TTestAnswers<3> {
    using TTestAnswers<3>::PlatformHasAnyErrors;
    // Fetched anew at each call, so the answers follow whichever GL state is current, and one must
    // exist before the class is asked.
    static const Gl::TGlCapabilities& Caps() { return Gl::CurrentState().Capabilities(); }
    std::string PlatformGetVendorName() const override { return Caps().Vendor; }
    std::string PlatformGetRendererName() const override { return Caps().Renderer; }
    std::string PlatformGetVersion() const override { return Caps().Version; }
    std::string PlatformGetExtensionString() const override { return Caps().ExtensionsText; }
    bool PlatformHasAnyErrors(std::uint64_t& AError) const override {
        // Draining clears the driver's errors, so a second call reports none unless something new
        // has failed.
        AError = Gl::DrainErrors();
        return AError != 0;
    }
    int PlatformMaxTextureSize() const override { return Caps().Limits.MaxTextureSize; }
    int PlatformMaxDrawBuffers() const override { return Caps().Limits.MaxDrawBuffers; }
};

class TGlContext : public TTestContextBase {
    PLATFORM_CLASS(TGlContext, TTestContextBase)
public:
    using TClassDescriptor = TContextClassOf<TGlContext, TGlAnswers>;
    using TTestContextBase::TTestContextBase;
};

} // namespace

const TClassInfo* TGlContext::StaticClass() {
    // Built once on the first call and kept, so the returned pointer stays valid and identical for
    // the whole run.
    static const TClassInfo info =
        TClassBuilder<TGlContext>::Build("TGlContext", "ContextTest", [](auto&) {});
    return &info;
}

namespace {

class ContextGl : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        TGlTest::SetUp();
        // The base set-up comes first because the answers need a GL state, and the class is
        // registered before its draw buffer count is read.
        TContextManager::RegisterContext(ContextClassOf<TGlContext>());
        TVantrelContext::FMaxDrawBuffers = TVantrelContext::MaxDrawBuffers();
    }
    void TearDown() override {
        // Both the count and the registration outlive the fixture, so they are put back before the
        // base tears down.
        TVantrelContext::FMaxDrawBuffers = 8;
        TContextManager::RegisterContext(ContextClassOf<TTestContext>());
        TGlTest::TearDown();
    }
};

} // namespace

TEST_F(ContextGl, BlendSettingsStopAtTheDriversDrawBufferCount) {
    TTexture texture;
    texture.SetSize(8, 8);
    TObjectPtr<TContext3D> made =
        ContextClassOf<TGlContext>()->CreateFromTexture(&texture, TMultisample::None, true);
    auto& context = static_cast<TGlContext&>(*made);
    const int count = TVantrelContext::FMaxDrawBuffers;
    ASSERT_GE(count, 1);
    ASSERT_EQ(count, VantrelTest::GlState().Capabilities().Limits.MaxDrawBuffers);

    const TBlendSetting custom = TBlendSetting::Create(true, befSubtract, bfSrcAlpha, bfOne);
    TBlendSettings all;
    // Fills every slot, including those past the driver's count. With a count of 8, index 7 must
    // take the custom setting and index 8 must stay disabled.
    all.fill(custom);
    context.SetBlendings(all);
    EXPECT_EQ(context.GetBlendingByIndex(count - 1), custom);
    EXPECT_EQ(context.GetBlendingByIndex(count), TBlendSetting::Create(false));
}

TEST_F(ContextGl, PendingDriverErrorStopsTheSceneAndIsReportedWithItsFlags) {
    const VantrelTest::TFrameErrorChecksScope checks;
    TTexture texture;
    texture.SetSize(8, 8);
    TObjectPtr<TContext3D> made =
        ContextClassOf<TGlContext>()->CreateFromTexture(&texture, TMultisample::None, true);
    auto& context = static_cast<TGlContext&>(*made);
    glEnable(0xFFFF); // not a capability: GL_INVALID_ENUM
    try {
        context.BeginSceneRendering();
        FAIL() << "the pending error was not reported";
    } catch (const EContext3DException& E) {
        // The flags are printed in decimal: GL_INVALID_ENUM is 0x500, which is 1280.
        EXPECT_STREQ(E.what(), "cannot begin rendering scene for TGlContext: 1280");
    }
    // A scene that fails to begin must not be counted.
    EXPECT_EQ(TVantrelContext::FrameStatistics().GlobalBeginSceneCount, 0);
    ASSERT_TRUE(context.BeginSceneRendering()) << "the error was read and cleared";
    context.EndSceneRendering();
}

TEST_F(ContextGl, DiagnosticFileReportsTheDriver) {
    // The process id keeps test runs at the same time out of each other's directory, which is
    // removed at the end.
    const std::filesystem::path state =
        std::filesystem::temp_directory_path() / ("vantrel-gl-state-" + std::to_string(::getpid()));
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const std::string path = TVantrelContext::WriteDiagnosticFile("texture storage failed");
    ::unsetenv("XDG_STATE_HOME");
    ASSERT_FALSE(path.empty());
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const auto& caps = VantrelTest::GlState().Capabilities();
    const std::string text = content.str();
    // The line breaks on both sides force a match of the whole line, so a count of 8 can't be
    // found inside 80.
    EXPECT_NE(text.find("\r\nRenderer-Name: " + caps.Renderer + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nMaxDrawBuffers: " + std::to_string(caps.Limits.MaxDrawBuffers) + "\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nMaxTextureSize: " + std::to_string(caps.Limits.MaxTextureSize) + "\r\n"),
              std::string::npos);
    std::filesystem::remove_all(state);
}
