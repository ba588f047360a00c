/*
 * Exercises the engine's rendering context through test contexts that give canned answers and note
 * scene and frame buffer work as text in the shared list Calls. Much of what is checked is
 * process-wide: the registered default class, the scene statistics, the canvas lock and the draw
 * buffer limit. The fixture therefore sets such statics before a test body runs and puts the
 * default class back afterwards. Tests that compare Calls with an exact list clear it after making
 * their targets, because construction is recorded there too. A scene rendering that is begun has
 * to be ended in the same test, or its count and lock carry over to the next.
 */
#include "ContextBackEnd.h"
#include "FrameErrorChecks.h"

#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

using namespace ContextTest;

namespace {

// The draw buffer limit, the blending flag and the canned answers are static members, so they are
// set again before a test instead of being undone by the test that changed them.
class ContextCore : public ::testing::Test {
protected:
    void SetUp() override {
        Calls.clear();
        TContextManager::RegisterContext(ContextClassOf<TTestContext>());
        // Assigns a whole new value, so a PendingErrors code left by an earlier test goes with the
        // old one.
        TTestAnswers<1>::Answers = {"vendor 1"};
        TVantrelContext::FMaxDrawBuffers = 8;
        // Cleared so that a test can meet the first-use path of the blendings, whichever tests ran
        // before it in the process.
        TVantrelContext::FDefaultBlendingDetected = false;
    }
    void TearDown() override {
        // The class query test leaves TOtherTestContext registered as the default; this undoes it
        // even if the test stopped early.
        TContextManager::RegisterContext(ContextClassOf<TTestContext>());
        EXPECT_EQ(TVantrelContext::FrameStatistics().GlobalBeginSceneCount, 0) << "a bracket was left open";
    }
};

// Whether another thread can take the canvas lock now (it is re-entrant for this one).
bool CanvasLockFree() {
    // The async policy is needed: a deferred task would run inside get() on the calling thread,
    // where the re-entrant lock succeeds even while it is held.
    return std::async(std::launch::async,
                      [] {
                          // Only try_lock will do here. The caller waits in get(), so a blocking
                          // lock would never return while the caller holds the canvas.
                          if (!TCanvas::LockObject().try_lock())
                              return false;
                          // Released on the thread that took it, so that asking leaves the lock as
                          // it was found.
                          TCanvas::LockObject().unlock();
                          return true;
                      })
        .get();
}

// Binary mode keeps the "\r\n" line ends that the callers compare. A file that cannot be opened
// gives an empty string, not an exception.
std::string ReadAll(const std::filesystem::path& APath) {
    std::ifstream file(APath, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

} // namespace

TEST_F(ContextCore, ClassQueriesAnswerThroughWhicheverClassIsTheDefault) {
    // The fixture registered TTestContext, whose canned answers are "vendor 1" and a texture size
    // of 1000.
    EXPECT_EQ(TVantrelContext::GetVendorName(), "vendor 1");
    EXPECT_EQ(TVantrelContext::MaxTextureSize(), 1000);
    EXPECT_TRUE(TVantrelContext::TextureCompressionAllowed());
    // The descriptor asked belongs to the class that answers 2000, yet 1000 comes back, because
    // the query is passed to the registered default.
    EXPECT_EQ(ContextClassOf<TOtherTestContext>()->MaxTextureSize(), 1000)
        << "a class's own descriptor also answers through the default class";

    // Registering replaces the default, so the same static queries change their answers from here
    // on, and TTestContext's own descriptor now says 2000.
    TContextManager::RegisterContext(ContextClassOf<TOtherTestContext>());
    EXPECT_EQ(TVantrelContext::GetVendorName(), "vendor 2");
    EXPECT_EQ(TVantrelContext::GetRendererName(), "renderer 2");
    EXPECT_EQ(TVantrelContext::MaxTextureSize(), 2000);
    EXPECT_FALSE(TVantrelContext::TextureCompressionAllowed());
    EXPECT_EQ(ContextClassOf<TTestContext>()->MaxTextureSize(), 2000);

    // Fixed for every engine class, whatever the default answers.
    EXPECT_EQ(TVantrelContext::TextureUnitCount(), 8);
    EXPECT_EQ(TVantrelContext::PixelFormat(), TPixelFormat::BGRA);
    EXPECT_EQ(ContextClassOf<TOtherTestContext>()->TextureUnitCount(), 8);
    EXPECT_EQ(ContextClassOf<TOtherTestContext>()->PixelFormat(), TPixelFormat::BGRA);
    EXPECT_EQ(TVantrelContext::GetIndexBufferSupport(), TIndexBufferSupport::Int32);
}

TEST_F(ContextCore, TextureContextNeedsAValidContextAndGetsARegistry) {
    TTestTarget target(64, 32);
    EXPECT_NE(target->RenderPasses(), nullptr);
    EXPECT_NE(target->ShaderLights(), nullptr);
    EXPECT_EQ(target->PointThreshold(), 5.0f);
    EXPECT_EQ(target->PointSizeMin(), 1.0f);
    EXPECT_EQ(target->PointSizeMax(), 512.0f);
    // The list was empty when the target was made, so this also shows that the getters above
    // record nothing.
    EXPECT_EQ(Calls, std::vector<std::string>{"create buffers"});

    // A context whose class reports no valid GL context is not made at all.
    class TInvalidContext : public TTestContextBase {
    public:
        using TTestContextBase::TTestContextBase;
        // The constructor still succeeds with this answer; the refusal comes in AfterConstruction.
        bool Valid() override { return false; }
    };
    TTexture texture;
    texture.SetSize(4, 4);
    // Made directly rather than through a class descriptor, so AfterConstruction has to be called
    // by hand and the exception can be pinned to that step.
    TInvalidContext context(&texture, TMultisample::None, false);
    try {
        context.AfterConstruction();
        FAIL() << "an invalid context was made";
    } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "TVantrelContext.CreateFromTexture failed - invalid context");
    }
}

TEST_F(ContextCore, WindowContextHasNoRegistryAndRunsNoPasses) {
    // The smart pointer owns the context for the whole test; the reference taken below it is only
    // a typed view.
    TObjectPtr<TContext3D> window =
        ContextClassOf<TTestContext>()->CreateFromWindow(TWindowHandle(1), 10, 10, TMultisample::None, false);
    auto& context = static_cast<TTestContext&>(*window);
    EXPECT_EQ(context.RenderPasses(), nullptr);
    EXPECT_EQ(context.PointSizeMax(), 512.0f);
    TRenderContext frame = TRenderContext::Create(
        &context, nullptr, [](TRenderContext*) { Calls.push_back("drawn"); }, nullptr);
    // With no pass registry both processing steps answer false, even though the frame carries a
    // draw callback.
    EXPECT_FALSE(context.PreProcessing(&frame));
    EXPECT_FALSE(context.PostProcessing(&frame));
}

TEST_F(ContextCore, NestedBracketsBeginAndEndTheSceneOnceAndCountProcessWide) {
    TTestTarget target(64, 32);
    TTestTarget other(8, 8);
    // Drops the two "create buffers" entries so that the counts at the end cover scenes alone.
    Calls.clear();

    ASSERT_TRUE(target->BeginSceneRendering());
    // A nested begin on the same context raises its own count to 2 but must not begin the platform
    // scene again.
    ASSERT_TRUE(target->BeginSceneRendering());
    ASSERT_TRUE(other->BeginSceneRendering());
    EXPECT_EQ(TVantrelContext::FrameStatistics().GlobalBeginSceneCount, 3);
    // The context begun last is the current one, although the two brackets of target are still
    // open beneath it.
    EXPECT_EQ(TVantrelContext::FrameStatistics().CurrentContext, &*other);
    EXPECT_EQ(target->BeginSceneCount(), 2);
    EXPECT_FALSE(CanvasLockFree()) << "the bracket holds the canvas lock";

    // Closed in the reverse order of opening. Two of the three brackets go here, which takes the
    // global count from 3 to 1 while the lock stays held.
    other->EndSceneRendering();
    target->EndSceneRendering();
    EXPECT_FALSE(CanvasLockFree()) << "one bracket is still open";
    EXPECT_EQ(TVantrelContext::FrameStatistics().GlobalBeginSceneCount, 1);
    target->EndSceneRendering();
    EXPECT_TRUE(CanvasLockFree()) << "every lock taken was released";
    EXPECT_EQ(TVantrelContext::FrameStatistics().GlobalBeginSceneCount, 0);
    EXPECT_EQ(TVantrelContext::FrameStatistics().CurrentContext, nullptr);
    EXPECT_EQ(target->BeginSceneCount(), 0);
    // Three brackets on two contexts give two platform scenes: the nested pair on target shares
    // one.
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "begin scene"), 2) << "once per context";
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "end scene"), 2);
}

TEST_F(ContextCore, FailedBeginLeavesEveryCountAsItWas) {
    const VantrelTest::TFrameErrorChecksScope checks; // the "GL error" case reads the flags
    TTestTarget open(8, 8);
    TTestTarget target(64, 32);
    // One scene stays open on another context, so that the values to be kept are a count of 1 and
    // a non-null current context. A failure path that simply reset them to zero and null would be
    // noticed.
    ASSERT_TRUE(open->BeginSceneRendering());
    const auto before = TVantrelContext::FrameStatistics();

    // Break makes the next begin fail; Raises tells whether that shows as an exception or as a
    // false result.
    struct TCase {
        const char* Name;
        std::function<void()> Break;
        bool Raises;
    };
    const TCase cases[] = {
        {"invalid", [&] { target->IsValid = false; }, false},
        {"vetoed", [&] { target->Intermediate = false; }, false},
        {"GL error", [] { TTestAnswers<1>::Answers.PendingErrors = 0x502; }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both switches go back on first, so that a case fails for its own reason only. The error
        // case comes last, so its pending code meets no later begin in the loop.
        target->IsValid = true;
        target->Intermediate = true;
        c.Break();
        if (c.Raises)
            EXPECT_THROW(target->BeginSceneRendering(), EContext3DException);
        else
            EXPECT_FALSE(target->BeginSceneRendering());
        EXPECT_EQ(TVantrelContext::FrameStatistics().GlobalBeginSceneCount, before.GlobalBeginSceneCount);
        // A begin that fails must hand the current context back to the scene that was open before
        // it.
        EXPECT_EQ(TVantrelContext::FrameStatistics().CurrentContext, &*open);
        EXPECT_EQ(target->BeginSceneCount(), 0);
    }
    open->EndSceneRendering();
    // The lock is free only if each failed begin also released whatever it had taken.
    EXPECT_TRUE(CanvasLockFree());
}

TEST_F(ContextCore, EndThatRaisesStillClosesTheBracket) {
    const VantrelTest::TFrameErrorChecksScope checks;
    TTestTarget target;
    ASSERT_TRUE(target->BeginSceneRendering());
    // Set after the begin, because a begin raises on a pending error as well. The code 0x505 is
    // 1285 in decimal, which is how the message prints it.
    TTestAnswers<1>::Answers.PendingErrors = 0x505;
    try {
        target->EndSceneRendering();
        FAIL() << "the pending error was not reported";
    } catch (const EContext3DException& E) {
        EXPECT_STREQ(E.what(), "cannot end rendering scene for TTestContext: 1285");
    }
    // The exception must not skip the bookkeeping: count, statistics and lock are the same as
    // after an end without an error.
    EXPECT_EQ(target->BeginSceneCount(), 0);
    EXPECT_EQ(TVantrelContext::FrameStatistics().GlobalBeginSceneCount, 0);
    EXPECT_TRUE(CanvasLockFree());
}

TEST_F(ContextCore, StatesPushedForAnotherOpenSceneAreRestoredAtTheEnd) {
    TTestTarget first, second, target;
    // These are platform scenes opened by BeginScene, not engine brackets. They are what makes the
    // begin on target save its states.
    ASSERT_TRUE(first->BeginScene());
    ASSERT_TRUE(second->BeginScene());
    ASSERT_TRUE(target->BeginSceneRendering());
    ASSERT_TRUE(target->BeginSceneRendering());
    // The second, nested begin saves nothing more, so the depth is 1 and not 2.
    EXPECT_EQ(target->StateStackDepth(), 1);
    target->EndSceneRendering();
    EXPECT_EQ(target->StateStackDepth(), 1) << "kept until the outermost end";
    target->EndSceneRendering();
    EXPECT_EQ(target->StateStackDepth(), 0);
    // The platform scenes are closed last, in reverse order, after the bracket that was opened
    // inside them.
    second->EndScene();
    first->EndScene();
}

TEST_F(ContextCore, UnpairedEndDoesNothingAndLogs) {
    TTestTarget target;
    // The capture has to exist before the call whose log line it is to see.
    TLogCapture log;
    target->EndSceneRendering();
    EXPECT_TRUE(log.Contains("TTestContext.EndSceneRendering: no scene rendering is open"));
    EXPECT_EQ(TVantrelContext::FrameStatistics().GlobalBeginSceneCount, 0);
    EXPECT_TRUE(CanvasLockFree());

    // The platform's own bracket is not the engine's to close.
    ASSERT_TRUE(target->BeginScene());
    target->EndSceneRendering();
    EXPECT_EQ(target->BeginSceneCount(), 1);
    target->EndScene();
}

TEST_F(ContextCore, SceneDrawsIntoTheDefaultFrameBufferUnlessTheCallerBoundOne) {
    TTestTarget target(64, 32);
    target->MakeDefaultFrameBuffer();
    // Differs from the 64x32 texture in size and has an origin other than zero, so the final
    // comparison shows that all four values are restored.
    target->Viewport = {1, 2, 300, 200};
    Calls.clear();

    ASSERT_TRUE(target->BeginSceneRendering());
    EXPECT_EQ(target->GetCurrentlyBoundBuffer(), target->Default);
    EXPECT_EQ(target->GetCurrentTexture(), &target.Texture);
    target->EndSceneRendering();
    EXPECT_EQ(target->GetCurrentlyBoundBuffer(), nullptr);
    // The order matters here: the viewport is set before the buffer is bound, and put back after
    // the scene ends but before the buffer is unbound.
    EXPECT_EQ(Calls, (std::vector<std::string>{"begin scene", "viewport 64x32", "bind default", "end scene",
                                               "viewport 300x200", "unbind default"}));
    EXPECT_EQ(target->Viewport, (TVantrelContextSize{1, 2, 300, 200})) << "the caller's viewport is back";

    // A frame buffer bound by the caller stays the target, at its texture's size.
    TTexture small;
    small.SetSize(16, 8);
    TTestFrameBuffer callers("callers", &small);
    // Bound before the bracket opens, which makes it the caller's buffer. The bracket takes its
    // 16x8 size from the texture and records neither a bind nor an unbind.
    callers.Bind(&*target);
    Calls.clear();
    ASSERT_TRUE(target->BeginSceneRendering());
    target->EndSceneRendering();
    EXPECT_EQ(Calls,
              (std::vector<std::string>{"begin scene", "viewport 16x8", "end scene", "viewport 300x200"}));
    EXPECT_EQ(target->GetCurrentlyBoundBuffer(), &callers);
    // The local buffer is destroyed before the context, so it is unbound while both still exist.
    callers.Unbind(&*target);
}

TEST_F(ContextCore, BlendSettingsAreBoundedByTheDriversDrawBuffers) {
    TTestTarget target;
    const TBlendSetting custom = TBlendSetting::Create(true, befMax, bfOne, bfOne);
    TBlendSettings all;
    // Fills all slots, so a disabled setting read back later comes from the bounds and not from an
    // empty slot.
    all.fill(custom);
    const TBlendSetting disabled = TBlendSetting::Create(false);
    // Spells out what the short form means: blending off, with these operations and factors as its
    // defaults.
    EXPECT_EQ(disabled,
              TBlendSetting::Create(false, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha));

    struct TCase {
        int DrawBuffers;
        int Index;
        bool Stored;
    };
    // The limit is the smaller of the driver's count and 32. With 8 buffers index 7 is kept and 8
    // is not; with 40 buffers index 31 is kept, while 32 and 39 are not. An index out of range, -1
    // included, gives the disabled setting instead of raising.
    const TCase cases[] = {{0, 0, false},  {8, 7, true},    {8, 8, false},  {8, -1, false},
                           {40, 31, true}, {40, 32, false}, {40, 39, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.DrawBuffers) + " buffers, index " + std::to_string(c.Index));
        // Set before SetBlendings so that both storing and reading work under this limit.
        TVantrelContext::FMaxDrawBuffers = c.DrawBuffers;
        target->SetBlendings(all);
        EXPECT_EQ(target->GetBlendingByIndex(c.Index), c.Stored ? custom : disabled);
    }

    TVantrelContext::FMaxDrawBuffers = 8;
    target->SetGlobalBlending(custom);
    EXPECT_EQ(target->GetGlobalBlending(), TBlendSetting::CreateForFMX()) << "always the default blending";
}

TEST_F(ContextCore, FirstBlendingsOfTheProcessApplyTheDefaultToBufferZero) {
    TTestTarget target;
    // Relies on SetUp having cleared FDefaultBlendingDetected; with the flag already set this
    // would not be the first use.
    const TBlendSettings settings = target->GetBlendings();
    EXPECT_EQ(settings[0], TBlendSetting::CreateForFMX());
    EXPECT_TRUE(TVantrelContext::FDefaultBlendingDetected);
}

TEST_F(ContextCore, ClipPlaneIndicesAreClamped) {
    TTestTarget target;
    const TPlaneF plane = TPlaneF::Create(TPoint3D{0, 1, 0}, 2.0f);
    // The range is 0 to 7: -3 is taken as 0, while 12 and 99 are both taken as 7.
    target->ActivateClipPlane(-3, plane);
    EXPECT_TRUE(target->IsClippingPlaneActive(0));
    EXPECT_EQ(target->GetClippingPlane(0).Plane.Values(), plane.Values());
    target->ActivateClipPlane(12, plane);
    EXPECT_TRUE(target->IsClippingPlaneActive(7));
    EXPECT_FALSE(target->IsClippingPlaneActive(6));
    target->DeactivateClipPlane(99);
    EXPECT_FALSE(target->IsClippingPlaneActive(7));
    // Deactivating also clears the plane's equation, not just its active flag.
    EXPECT_EQ(target->GetClippingPlane(7).Plane.Values(), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST_F(ContextCore, LightsAreKeptInPairsAtOneIndex) {
    TTestTarget target;
    TLightDescription spot;
    spot.LightType = TLightType::Spot;
    spot.SpotCutOff = 30;
    // Starts from a default description and then overwrites two fields, which makes it differ from
    // the other lights in type and intensity.
    TVantrelShaderLight point = TVantrelShaderLight::Create(TLightDescription{});
    point.LightType = int(TLightType::Point);
    point.Intensity = 3;

    EXPECT_EQ(target->AddLight(spot), 0);
    // Adding in the shader's form fills the platform list too, just as adding a description fills
    // the shader list, so one index serves both.
    EXPECT_EQ(target->AddLight(point), 1);
    EXPECT_EQ(target->AddLight(TLightDescription{}), 2);
    // Takes the point light out of both lists, so the directional light moves from index 2 to 1 in
    // each.
    target->RemoveLight(1);
    ASSERT_EQ(target->Lights().size(), 2u);
    ASSERT_EQ(target->ShaderLights()->size(), 2u);
    EXPECT_EQ(target->Lights()[0].LightType, TLightType::Spot);
    EXPECT_EQ(target->Lights()[1].LightType, TLightType::Directional);
    EXPECT_EQ((*target->ShaderLights())[1].LightType, int(TLightType::Directional));
    // Two lights are left, so index 2 is one past the end; it raises rather than being clamped as
    // clip planes are.
    EXPECT_THROW(target->RemoveLight(2), EArgumentOutOfRangeException);
    target->ClearLights();
    EXPECT_TRUE(target->Lights().empty());
    EXPECT_TRUE(target->ShaderLights()->empty());
}

TEST_F(ContextCore, FrameBufferOperationsPreferTheMultisampledBufferAndScale) {
    TTestTarget target(40, 20);
    target->MakeDefaultFrameBuffer();
    target->MakeTranslucentFrameBuffer();
    Calls.clear();
    // Resizes the context and both frame buffers to 50x30. The texture keeps its 40x20, which is
    // the size the depth link below is recorded with.
    target->SetSize(50, 30);
    target->LinkDepthBufferToTranslucentBuffer();
    TTexture depth;
    depth.SetSize(50, 30);
    target->AttachTextureToTranslucentBuffer(&depth, TRenderTarget::Depth);
    EXPECT_EQ(depth.Handle(), 1u) << "initialised before it is attached";
    // A null texture is passed over: the expected list has no entry for it.
    target->AttachTextureToDefaultBuffer(nullptr, TRenderTarget::Color_1);
    EXPECT_EQ(Calls, (std::vector<std::string>{"resize default 50x30", "resize translucent 50x30",
                                               "depth translucent 77 40x20", "attach translucent 1"}))
        << "the depth buffer is shared at the current texture's size";
}

TEST_F(ContextCore, DiagnosticFileGoesToTheUsersStateFolderAndFollowsNoLink) {
    // The process id keeps test runs going on at the same time out of each other's folders.
    const std::filesystem::path state =
        std::filesystem::temp_directory_path() / ("vantrel-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(state);
    const char* saved = std::getenv("XDG_STATE_HOME");
    // Copied because setenv may invalidate the text getenv returned. Afterwards saved is used only
    // to tell an unset variable from a set one.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);

    const std::filesystem::path expected = state / "vantrel3d" / "vantrel3d.context.log";
    EXPECT_EQ(TVantrelContext::DiagnosticFilePath(), expected.string());
    // The folders do not exist yet, so the write has to create them; success is reported by
    // returning the path.
    EXPECT_EQ(TVantrelContext::WriteDiagnosticFile("no storage"), expected.string());
    EXPECT_EQ(ReadAll(expected),
              "Error: no storage\r\nVendor-Name: vendor 1\r\nRenderer-Name: renderer 1\r\n"
              "Version: 4.3\r\nExtensions: GL_A GL_B\r\nMaxTextureSize: 1000\r\n"
              "MaxTexture3DSize: 2048\r\nTextureUnitCount: 32\r\nMaxTextureImageUnits: 16\r\n"
              "MaxVertexShaderUniformBlocks: 14\r\nMaxFragmentShaderUniformBlocks: 15\r\n"
              "MaxUniformBlockSize: 65536\r\nMaxDrawBuffers: 8\r\n");
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat folder {};
    ASSERT_EQ(::stat(expected.parent_path().c_str(), &folder), 0);
    // The mask drops the file type bits, leaving only the permissions.
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << "the folder is the user's alone";

    // A link planted at the file's name is replaced, never written through.
    const std::filesystem::path victim = state / "victim.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // link is made.
    std::ofstream(victim) << "keep me";
    // Creating a link fails on a name already in use, so the first report has to go.
    std::filesystem::remove(expected);
    std::filesystem::create_symlink(victim, expected);
    EXPECT_EQ(TVantrelContext::WriteDiagnosticFile("second"), expected.string());
    EXPECT_EQ(ReadAll(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(expected));
    // "Error: second" is 13 characters and the line end 2, so the sixteenth is the V that opens
    // the next line.
    EXPECT_EQ(ReadAll(expected).substr(0, 16), "Error: second\r\nV");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(expected.parent_path()),
                            std::filesystem::directory_iterator{}),
              1)
        << "no temporary file is left behind";

    // A link planted at the folder's name is refused; the failure is logged, not raised.
    std::filesystem::remove_all(expected.parent_path());
    std::filesystem::create_directory(state / "elsewhere");
    std::filesystem::create_directory_symlink(state / "elsewhere", expected.parent_path());
    TLogCapture log;
    // An empty path is the only sign of failure the caller gets.
    EXPECT_EQ(TVantrelContext::WriteDiagnosticFile("third"), "");
    EXPECT_TRUE(log.Contains("cannot write the diagnostic file"));
    EXPECT_TRUE(std::filesystem::is_empty(state / "elsewhere"));

    // An unset variable is not the same as an empty one, hence the two ways back.
    if (saved)
        ::setenv("XDG_STATE_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(state);
}

TEST_F(ContextCore, SavedBitmapsGoInsideTheGivenFolder) {
    TTestTarget target;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vantrel-frames-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    target->DoSaveBitmap(&bitmap, folder.string());
    // A null bitmap is ignored, which is why only one file is counted below.
    target->DoSaveBitmap(nullptr, folder.string());
    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(folder), {});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".bmp");
    // Twelve characters and the four of ".bmp" make 16.
    EXPECT_EQ(files[0].filename().string().size(), 16u) << "a random 12-character name";
    std::filesystem::remove_all(folder);
}

TEST_F(ContextCore, OutputInfoMarksMissingObjects) {
    TTestTarget target;
    TLogCapture log;
    target->OutputInfo("draw", nullptr, &target.Texture, 3);
    target->OutputInfo("draw", nullptr, nullptr, 4);
    // A texture that is there is shown by its address in decimal, while a null object becomes a
    // question mark.
    EXPECT_TRUE(log.Contains(
        "draw - Program = ?, Texture = " + std::to_string(reinterpret_cast<std::uintptr_t>(&target.Texture)) +
        ", Index = 3"));
    EXPECT_TRUE(log.Contains("draw - Program = ?, Texture = ?, Index = 4"));
}
