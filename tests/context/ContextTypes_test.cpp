/*
 * Checks the value types and error helpers without a GL context. Lights, materials, blend settings
 * and planes are built and compared field by field, while the error-flag test swaps the driver's
 * glGetError for a queue. The compile listing is tested alone first and then as part of the raised
 * message. The raising tests share a list of reports, filled through the class-wide OnError hook,
 * which the fixture installs and removes around each test.
 */
#include "lib/context/Vantrel.Context.Types.OpenGL.h"
#include "platform/runtime/Platform.Log.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace Vantrel;
using Platform::TLightDescription;
using Platform::TLightType;

// Converts a description to the shader record and back. The fields are chosen to differ from the
// defaults, so a field that is dropped on the way shows up in the second half.
TEST(ShaderLight, MadeFromADescriptionWithTheFixedDefaults) {
    TLightDescription spot;
    spot.Enabled = false;
    spot.LightType = TLightType::Spot;
    spot.Color = 0xFF336699;
    spot.SpotCutOff = 180;
    spot.SpotExponent = 2;
    spot.Position = {1, 2, 3};
    spot.Direction = {0, -1, 0};
    const auto light = TVantrelShaderLight::Create(spot);
    EXPECT_EQ(light.LightType, 2);
    EXPECT_EQ(light.Enabled, 0);
    EXPECT_FALSE(light.IsEnabled());
    // The cosine is taken of the whole cut-off angle in degrees: cos(180) is -1, where half the
    // angle would give 0.
    EXPECT_FLOAT_EQ(light.SpotCosCutoff, -1.0f);
    EXPECT_EQ(light.Position.W, 1.0f);
    EXPECT_EQ(light.Direction.Y, -1.0f);
    EXPECT_EQ(light.Direction.W, 1.0f);
    // The colour is packed as ARGB, so 0xFF336699 gives red 0x33 / 255 = 0.2 and blue 0x99 / 255 =
    // 0.6.
    EXPECT_FLOAT_EQ(light.Diffuse.R, 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(light.Diffuse.B, 0x99 / 255.0f);
    EXPECT_EQ(light.Ambient.A, 1.0f);
    EXPECT_EQ(light.Specular.R, 1.0f);
    EXPECT_FLOAT_EQ(light.Scattering.Y, 0.0034f);
    EXPECT_FLOAT_EQ(light.Scattering.W, 0.84f);
    EXPECT_EQ(light.ConstantAttenuation, 1.0f);
    EXPECT_EQ(light.Intensity, 1.0f);
    EXPECT_EQ(light.ShadowMap, 0) << "no shadow map of its own";
    const std::uint8_t zeros[8] = {};
    // Compares raw bytes, because the record must not carry indeterminate padding into a buffer.
    EXPECT_EQ(std::memcmp(light.Reserved1, zeros, sizeof zeros), 0);

    const auto back = light.ToLightDescription();
    EXPECT_EQ(back.LightType, TLightType::Spot);
    // The colour must survive the trip through floats exactly, which needs rounding on the way
    // back and not truncation.
    EXPECT_EQ(back.Color, 0xFF336699u);
    EXPECT_EQ(back.SpotCutOff, 180.0f);
    EXPECT_EQ(back.SpotExponent, 2.0f);
    EXPECT_EQ(back.Position.Z, 3.0f);
    EXPECT_FALSE(back.Enabled);
}

TEST(ShaderLight, OnlyPositiveEnabledValuesCountAsEnabled) {
    auto light = TVantrelShaderLight::Create(TLightDescription{});
    EXPECT_EQ(light.Enabled, 1);
    EXPECT_TRUE(light.ToLightDescription().Enabled);
    // A plain conversion of -1 to bool would give true; the record treats it as switched off.
    light.Enabled = -1;
    EXPECT_FALSE(light.ToLightDescription().Enabled);
    light.LightType = 0x101; // only the low byte is the light type
    EXPECT_EQ(light.ToLightDescription().LightType, TLightType::Point);
}

TEST(ShaderMaterial, DefaultsOverZeroBytes) {
    const auto m = TVantrelShaderMaterial::Create();
    EXPECT_EQ(m.Emissive.A, 1.0f);
    EXPECT_EQ(m.Ambient.R, 0.5f);
    EXPECT_EQ(m.Diffuse.G, 1.0f);
    EXPECT_EQ(m.Specular.B, 0.75f);
    EXPECT_EQ(m.Clipping.A, 0.0f);
    EXPECT_FLOAT_EQ(m.Displacement.X, 0.1f);
    EXPECT_EQ(m.Displacement.W, 1.0f);
    EXPECT_EQ(m.Features.X, 1.0f);
    EXPECT_EQ(m.Features.W, 0.0f);
    EXPECT_EQ(m.Shininess, 32.0f);
    EXPECT_EQ(m.Textures, 1);
    EXPECT_EQ(m.PoolTextures, 0);
    // Each entry of the array gets a tiling of 1, not just the one that Textures counts. A zero
    // tiling would collapse the coordinates of a texture added later.
    for (const auto& t : m.Texture) {
        EXPECT_EQ(t.Tiling.X, 1.0f);
        EXPECT_EQ(t.Tiling.Y, 1.0f);
        EXPECT_EQ(t.Feature.W, 0.0f);
    }
}

TEST(BlendSetting, ConstructorsAndGlValues) {
    EXPECT_EQ(TBlendSetting::Create(),
              (TBlendSetting{true, befAdd, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha}));
    EXPECT_FALSE(TBlendSetting::Create(false).Enabled);
    EXPECT_EQ(TBlendSetting::CreateForFMX().ColorDest, bfOneMinusSrcAlpha);
    // The long form takes one equation for colour and alpha, then the colour factors, then the
    // alpha factors. The short form below reuses its colour factors for alpha.
    const auto six = TBlendSetting::Create(true, befMax, bfSrcAlpha, bfDstColor, bfZero, bfOne);
    EXPECT_EQ(six.AlphaFunc, befMax);
    EXPECT_EQ(six.Source(), bfSrcAlpha);
    EXPECT_EQ(six.Dest(), bfDstColor);
    EXPECT_EQ(six.AlphaSource, bfZero);
    const auto four = TBlendSetting::Create(false, befSubtract, bfSrcAlpha, bfOneMinusSrcAlpha);
    EXPECT_EQ(four.AlphaSource, bfSrcAlpha);
    EXPECT_EQ(four.AlphaDest, bfOneMinusSrcAlpha);

    EXPECT_EQ(TBlendEquationFuncHelper::ToValue(befReverseSubtract), 0x800Bu);
    EXPECT_EQ(TBlendEquationFuncHelper::ToValue(befMin), 0x8007u);
    // Values outside the enumeration don't fail: an unknown equation becomes GL_FUNC_ADD and an
    // unknown factor becomes 1, as the cast of 200 shows below.
    EXPECT_EQ(TBlendEquationFuncHelper::ToValue(static_cast<TBlendEquationFunc>(9)), unsigned(GL_FUNC_ADD));
    EXPECT_EQ(TBlendFactorHelper::ToValue(bfZero), 0u);
    EXPECT_EQ(TBlendFactorHelper::ToValue(bfSrcAlphaSaturate), 0x0308u);
    EXPECT_EQ(TBlendFactorHelper::ToValue(static_cast<TBlendFactor>(200)), 1u);
}

TEST(ContextValues, PlanesSetsAndEnumerations) {
    const auto plane = TPlaneF::Create(1.0, 2.0, 3.0, 0.1);
    EXPECT_EQ(plane.Normal().Y, 2.0f);
    // The arguments are doubles but the plane stores floats, so the result equals 0.1f exactly and
    // would not equal 0.1.
    EXPECT_EQ(plane.Distance(), 0.1f);
    EXPECT_EQ(plane.GetPointer()[3], 0.1f);
    EXPECT_EQ(plane.AsVector3D().W, 0.1f);
    EXPECT_EQ(TPlaneF::Create({0, 1, 0}, 5).Values(), (std::array<float, 4>{0, 1, 0, 5}));
    EXPECT_EQ(std::popcount(ALL_BARRIER_BITS.Bits()), 13);
    EXPECT_TRUE(TSmoothSetting::Create().Targets.Contains(stPolygons));
    // The ordinals have to agree for a cast between the two enumerations to keep its meaning.
    EXPECT_EQ(int(TVantrelPrimitivesKind::Triangles), int(Platform::TPrimitivesKind::Triangles));
    EXPECT_EQ(int(TVantrelPrimitivesKind::TriangleFan), 6);
}

namespace {

// Error codes a stand-in for the driver's glGetError hands out, first to last.
std::vector<GLenum> PendingErrors;

// Behaves like glGetError: each call removes one code, and an empty queue yields GL_NO_ERROR,
// which ends a reading loop.
GLenum NextPendingError() {
    if (PendingErrors.empty())
        return GL_NO_ERROR;
    const GLenum code = PendingErrors.front();
    PendingErrors.erase(PendingErrors.begin());
    return code;
}

} // namespace

// The limit makes a read end even if the driver never answers GL_NO_ERROR.
TEST(ErrorFlags, AtMostSixteenCodesAreReadAndTheRestStayPending) {
    PendingErrors.clear();
    GLenum first16 = 0;
    for (GLenum i = 0; i < 20; ++i) {
        // The first sixteen codes run through 0x500 to 0x507 twice, so their OR is 0x507. The last
        // four carry the extra bit 0x1000, which would appear in the flags if a seventeenth code
        // were read.
        PendingErrors.push_back(0x500 + (i % 8) + (i >= 16 ? 0x1000 : 0));
        if (i < 16)
            first16 |= PendingErrors.back();
    }
    // epoxy_glGetError is a global function pointer, so it is saved here and put back before the
    // expectations; otherwise later GL calls in the process would read the queue.
    const auto driver = epoxy_glGetError;
    epoxy_glGetError = NextPendingError;
    const std::uint32_t flags = GetErrorFlags();
    const std::size_t left = PendingErrors.size();
    // The order counts: this call empties the queue of its four codes, so the one after it must
    // find nothing.
    const bool more = HasErrors();
    const bool none = OpenGL_HasErrors();
    epoxy_glGetError = driver;
    EXPECT_EQ(flags, first16);
    EXPECT_EQ(left, 4u);
    EXPECT_TRUE(more) << "the four left are read by the next check";
    EXPECT_FALSE(none);
}

TEST(CompileErrorListing, NamesTheSourceLineOfEachLogLine) {
    std::string source;
    // Odd lines end in CR LF and even ones in LF, so the listing has to strip both endings from
    // the source line it quotes.
    for (int i = 1; i <= 20; ++i)
        source += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    struct TCase {
        const char* Name;
        std::string Log;
        std::string Listing;
    };
    const TCase cases[] = {
        {"numbered", "ERROR:0:12:bad thing", "\r\nERROR:0:12:bad thing\r\n\r\n\tline 12\r\n\r\n"},
        {"last line", "ERROR:0:20:x\n", "\r\nERROR:0:20:x\r\n\r\n\tline 20\r\n\r\n"},
        {"beyond the source", "ERROR:0:21:x", "\r\nERROR:0:21:x\r\n\r\n"},
        {"not a number", "error (3): a:b:c", "\r\nerror (3): a:b:c\r\n\r\n"},
        {"zero names the first line", "E:0:0:x", "\r\nE:0:0:x\r\n\r\n\tline 1\r\n\r\n"},
        {"mesa form", "0:7(12): error: syntax error",
         "\r\n0:7(12): error: syntax error\r\n\r\n\tline 7\r\n\r\n"},
        {"two lines, empty skipped", "a\n\nE:0:3:y\r\n",
         "\r\na\r\n\r\n\r\nE:0:3:y\r\r\n\r\n\tline 3\r\n\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildCompileErrorListing(c.Log, source), c.Listing) << c.Name;
    EXPECT_EQ(BuildCompileErrorListing("E:0:1:x", ""), "\r\nE:0:1:x\r\n\r\n");
}

namespace {

struct TErrorRecord {
    TVantrelContext* Context;
    TVantrelContextErrorKind Kind;
    std::string Text;
};
std::vector<TErrorRecord> Reported;

void RecordError(TVantrelContext* AContext, TVantrelContextErrorKind AKind, const std::string& AText) {
    Reported.push_back({AContext, AKind, AText});
}

// The hook and the raise switch are class-wide, so TearDown resets both; a test that ends early
// would otherwise pass its settings on to the next one.
class ContextErrors : public ::testing::Test {
protected:
    void SetUp() override {
        Reported.clear();
        TVantrelContextClassValues::OnError = RecordError;
    }
    void TearDown() override {
        TVantrelContextClassValues::OnError = nullptr;
        TVantrelContextClassValues::RaiseShaderCompileException = false;
    }
};

} // namespace

TEST_F(ContextErrors, ContextAndInitializationErrorsAreLoggedReportedThenRaised) {
    // The pointer serves only as an identity to find again in the report. It doesn't point to a
    // context, so nothing may read through it.
    auto* context = reinterpret_cast<TVantrelContext*>(this);
    {
        Platform::TLogCapture capture;
        try {
            RaiseContextExceptionFmt(context, "error: cannot create render buffers %s",
                                     {"TContextOpenGLWindows"});
            FAIL() << "must raise";
        } catch (const Platform::EContext3DException& e) {
            // The exception carries the bare message, while the log and the report put the kind in
            // brackets before it.
            EXPECT_STREQ(e.what(), "error: cannot create render buffers TContextOpenGLWindows");
            // The report happened before the raise.
            EXPECT_EQ(capture.Lines(),
                      std::vector<std::string>{
                          "[Context Exception]: error: cannot create render buffers TContextOpenGLWindows"});
        }
    }
    ASSERT_EQ(Reported.size(), 1u);
    EXPECT_EQ(Reported[0].Context, context);
    EXPECT_EQ(Reported[0].Kind, TVantrelContextErrorKind::ContextError);
    EXPECT_EQ(Reported[0].Text,
              "[Context Exception]: error: cannot create render buffers TContextOpenGLWindows");

    Platform::TLogCapture capture;
    try {
        RaiseInitializationExceptionFmt(nullptr, "Failed to initialize context: %s", {"no display"});
        FAIL() << "must raise";
    } catch (const Platform::EContext3DException&) {
        // The narrower type is caught first, so a context exception fails the test and can't pass
        // as the plain one expected below.
        FAIL() << "an initialization error is a plain exception";
    } catch (const Platform::Exception& e) {
        EXPECT_STREQ(e.what(), "Failed to initialize context: no display");
    }
    EXPECT_TRUE(capture.Contains("[Initialization Exception]: Failed to initialize context: no display"));
    EXPECT_EQ(Reported.back().Kind, TVantrelContextErrorKind::InitializationError);
}

// Raising needs both the caller's argument and the class-wide switch. Logging and reporting happen
// in each of the three cases, whether or not an exception follows.
TEST_F(ContextErrors, CompileErrorsRaiseOnlyWhenAskedAndAllowed) {
    const char* message = "Cannot create Fragment-Shader for '%s':\r\n%s";
    const std::string source = "void main()\n{\n  x = 1;\n}\n";
    const std::string expected =
        "Cannot create Fragment-Shader for 'TMat':\r\n\r\nERROR:0:3:x undeclared\r\n\r\n\t  x = 1;\r\n\r\n";
    struct TCase {
        bool Raise, Allowed, Raises;
    };
    for (const TCase c : {TCase{true, true, true}, TCase{true, false, false}, TCase{false, true, false}}) {
        TVantrelContextClassValues::RaiseShaderCompileException = c.Allowed;
        Reported.clear();
        Platform::TLogCapture capture;
        bool raised = false;
        try {
            RaiseCompileExceptionFmt(nullptr, c.Raise, message, {"TMat", "ERROR:0:3:x undeclared", source});
        } catch (const Platform::EContext3DException& e) {
            raised = true;
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(raised, c.Raises);
        // The log takes a final line feed as its own line end.
        EXPECT_EQ(capture.Lines(), std::vector<std::string>{"[Shader Compile Exception]: " +
                                                            expected.substr(0, expected.size() - 1)});
        ASSERT_EQ(Reported.size(), 1u);
        EXPECT_EQ(Reported[0].Kind, TVantrelContextErrorKind::CompileError);
    }
    // Without the third argument there is no source to build the listing from, and the call fails
    // with a range error instead of a compile error.
    EXPECT_THROW(RaiseCompileExceptionFmt(nullptr, true, message, {"TMat", "log"}), Platform::ERangeError);
}
