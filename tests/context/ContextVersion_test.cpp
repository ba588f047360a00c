// The pure parts of making the shared context: the settings, the pixel-format descriptor and the
// attribute list of the versioned context.
#include "lib/context/Vantrel.Context.Version.h"

#include <gtest/gtest.h>

using namespace Vantrel;
using namespace Platform::Gl;

// The list holds key and value pairs and ends with a 0 in key position. The values after 0x2091
// and 0x2092 are the major and minor version, 4 and 3 by default and 3 and 1 for es. Forward
// compatibility replaces the 0x9126 pair with 0x2094, whereas OpenGL ES sends both; the 0 after
// its 0x2094 is a value and doesn't end the list.
TEST(ContextVersion, AttributeListsFollowTheSettings) {
    TVantrelContextGraphicsSettings forward = VANTREL_CONTEXT_GRAPHICS_SETTINGS;
    forward.ForwardCompatible = true;
    TVantrelContextGraphicsSettings es = VANTREL_CONTEXT_GRAPHICS_SETTINGS;
    es.Driver = gdOpenGLES;
    es.MajorVersion = 3;
    es.MinorVersion = 1;
    const std::pair<TVantrelContextGraphicsSettings, std::vector<std::int32_t>> cases[] = {
        {VANTREL_CONTEXT_GRAPHICS_SETTINGS, {0x2091, 4, 0x2092, 3, 0x9126, 2, 0}},
        {forward, {0x2091, 4, 0x2092, 3, 0x2094, 2, 0}},
        {es, {0x2091, 3, 0x2092, 1, 0x2094, 0, 0x9126, 4, 0}}};
    for (const auto& [settings, expected] : cases)
        EXPECT_EQ(BuildContextAttributes(settings), expected);
}

TEST(ContextVersion, DescriptorAsksForTheSettingsOnTheDeviceContextsKind) {
    const PIXELFORMATDESCRIPTOR window = BuildPixelFormatDescriptor(
        OBJ_DC, {TPixelFormatOption::opDoubleBuffered}, VANTREL_CONTEXT_GRAPHICS_SETTINGS);
    EXPECT_EQ(window.Size, 40);
    EXPECT_EQ(window.Version, 1);
    // Flags are compared as a whole, so a flag nobody asked for fails too. The device context's
    // kind chooses between drawing to a window and to a bitmap.
    EXPECT_EQ(window.Flags, PFD_SUPPORT_OPENGL | PFD_DRAW_TO_WINDOW | PFD_DOUBLEBUFFER);
    EXPECT_EQ(window.PixelType, PFD_TYPE_RGBA);
    EXPECT_EQ(window.ColorBits, 24);
    EXPECT_EQ(window.DepthBits, 16);
    EXPECT_EQ(window.StencilBits, 0);
    EXPECT_EQ(window.LayerType, PFD_MAIN_PLANE);

    TVantrelContextGraphicsSettings overlay = VANTREL_CONTEXT_GRAPHICS_SETTINGS;
    // Only the sign of Layer counts: 0 gives the main plane, 2 the overlay and -1 the underlay.
    overlay.Layer = 2;
    const PIXELFORMATDESCRIPTOR memory = BuildPixelFormatDescriptor(
        OBJ_MEMDC, {TPixelFormatOption::opGDI, TPixelFormatOption::opStereo}, overlay);
    EXPECT_EQ(memory.Flags, PFD_SUPPORT_OPENGL | PFD_DRAW_TO_BITMAP | PFD_SUPPORT_GDI | PFD_STEREO);
    EXPECT_EQ(memory.LayerType, PFD_OVERLAY_PLANE);
    overlay.Layer = -1;
    EXPECT_EQ(BuildPixelFormatDescriptor(OBJ_ENHMETADC, {}, overlay).LayerType, PFD_UNDERLAY_PLANE);
}
