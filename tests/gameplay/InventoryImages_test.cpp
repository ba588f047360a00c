/*
 * Checks how an inventory turns the picture names of its visual items into one image list per
 * level of detail. Small pictures are written to a temporary folder, items refer to them by
 * absolute, relative or unknown names, and GetImageList is asked for a level. A list is built on
 * that request and kept until it is marked modified, so the tests watch both the pictures and the
 * log: a warning that comes again shows a rebuild. The last test puts a handler in place of the
 * files and looks at the list's cache of drawn pictures.
 */
#include "InventoryTestSupport.h"

#include "ToolRunner.h"
#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Log.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Vantrel;

namespace {

// A picture of one colour, written by the test in the format its extension names.
void WritePicture(const std::string& APath, int AWidth, int AHeight, uint32_t AColor) {
    TBitmap picture(AWidth, AHeight);
    picture.Clear(AColor);
    picture.SaveToFile(APath);
}

// Rows are Pitch bytes apart and a pixel takes 4 bytes, so pixel (2, 1) starts at Pitch + 8. The
// copy avoids reading the bytes through a pointer of another type. Coordinates are not checked and
// must lie inside the bitmap.
uint32_t PixelOf(const TBitmap& ABitmap, int AX, int AY) {
    uint32_t value;
    std::memcpy(&value, ABitmap.Bits().data() + static_cast<size_t>(AY) * ABitmap.Pitch() + AX * 4, 4);
    return value;
}

// Compares the four bytes of a pixel one by one and lets each differ by up to 2, as JPEG does not
// keep colours exactly: 0xFF0000FD passes for 0xFF0000FF, 0xFF0000FC does not.
bool NearColor(uint32_t A, uint32_t B) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(static_cast<int>((A >> shift) & 0xFF) - static_cast<int>((B >> shift) & 0xFF)) > 2)
            return false;
    return true;
}

class InventoryImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        WritePicture(FFolder / "red.png", 10, 10, 0xFFFF0000);
        WritePicture(FFolder / "blue.jpg", 40, 20, 0xFF0000FF);
        FInventory.reset(Create<TVantrelInventory>(nullptr));
    }

    VantrelTest::TTempFolder FFolder;
    TObjectPtr<TVantrelInventory> FInventory;
};

TEST_F(InventoryImagesTest, EachLevelHasItsSizeAndNamesResolveBesideTheFile) {
    // One name of each kind: absolute for level 0, relative for level 1, and for level 2 a file
    // that does not exist.
    FInventory->AddVisualItem(-1, "Gem", FFolder / "red.png", "blue.jpg", "missing.png", "gem.y3d");
    // Read from disk, the inventory knows its folder: relative names are found beside it.
    FInventory->SaveToFile(FFolder / "inventory.xml");
    FInventory->LoadFromFile(FFolder / "inventory.xml");

    // The last case expects a transparent bitmap of 128 by 128: a picture that is not found still
    // fills its place in the list, so indexes stay in step with the visual items.
    const struct {
        int Level;
        int Size;
        uint32_t Color;
        const char* Warning;
    } cases[] = {
        {0, 24, 0xFFFF0000, nullptr},
        {1, 64, 0xFF0000FF, nullptr},
        {2, 128, 0x00000000, "<WARNING> [LOD #2] visual item #0 - image not found: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Level);
        // Must exist before the list is requested, since the warnings are logged while the list is
        // built. A new capture for each level keeps the lines apart.
        TLogCapture log;
        TImageList* list = FInventory->GetImageList(c.Level);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->SourceCount(), 1);
        TImageListSource* source = list->Sources(0);
        EXPECT_EQ(source->Name(), "Gem");
        ASSERT_EQ(source->BitmapCount(), 1);
        const TBitmap* bitmap = source->Bitmaps(0);
        EXPECT_EQ(bitmap->Width(), c.Size);
        EXPECT_EQ(bitmap->Height(), c.Size);
        EXPECT_TRUE(NearColor(PixelOf(*bitmap, c.Size / 2, c.Size / 2), c.Color));
        ASSERT_EQ(list->Count(), 1);
        ASSERT_EQ(list->Destinations(0).size(), 1u);
        EXPECT_EQ(list->Destinations(0)[0].Name, "Gem");
        EXPECT_EQ(list->Destinations(0)[0].SourceRect, TRect::Create(0, 0, c.Size, c.Size));
        const TBitmap* drawn = list->Bitmap(0);
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->Bits(), bitmap->Bits());
        if (c.Warning)
            EXPECT_EQ(log.Lines(), std::vector<std::string>{c.Warning + FFolder.Path() + "/missing.png"});
        else
            EXPECT_TRUE(log.Lines().empty());
    }
    // Kept until something marks the lists modified; moving items does not.
    TImageList* kept = FInventory->GetImageList(0);
    EXPECT_EQ(FInventory->GetImageList(0), kept);
    EXPECT_EQ(FInventory->ImageListLOD0(), kept);
    FInventory->AddVisualItem(0, "Rock", "", "", "", "");
    // Rock was inserted in front at index 0, and the exchange puts Gem first again. The rebuilt
    // list follows the order at the time of the request.
    FInventory->VisualItems()->Exchange(0, 1);
    TImageList* rebuilt = FInventory->GetImageList(0);
    ASSERT_EQ(rebuilt->SourceCount(), 2);
    EXPECT_EQ(rebuilt->Sources(0)->Name(), "Gem");
    // The levels run from 0 to 2; a level beyond them gives null, not an error.
    EXPECT_EQ(FInventory->GetImageList(3), nullptr);
}

TEST_F(InventoryImagesTest, WithoutAFileNameTheNameIsUsedAsGiven) {
    FInventory->AddVisualItem(-1, "Gem", "", "blue.jpg", "", "");
    FInventory->AddVisualItem(-1, "Rock", "", FFolder / "blue.jpg", "", "");
    TLogCapture log;
    TImageList* list = FInventory->GetImageList(1);
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"<WARNING> [LOD #1] visual item #0 - image not found: blue.jpg"});
    EXPECT_EQ(list->Sources(0)->Bitmaps(0)->Width(), 64);
    EXPECT_EQ(PixelOf(*list->Sources(0)->Bitmaps(0), 5, 5), 0u);
    // The source is 40 by 20. Fitted by its width into 64 by 64 it would cover only rows 16 to 47,
    // so blue at (5, 5) shows that the picture fills the whole square.
    EXPECT_TRUE(NearColor(PixelOf(*list->Sources(1)->Bitmaps(0), 5, 5), 0xFF0000FF));
    // Calling again without a change logs nothing: the list is kept.
    FInventory->GetImageList(1);
    EXPECT_EQ(log.Lines().size(), 1u);
    // Marking the level by hand forces a rebuild, which looks for the file again and logs a second
    // warning.
    FInventory->SetImageListModified(1);
    FInventory->GetImageList(1);
    EXPECT_EQ(log.Lines().size(), 2u);
}

TEST_F(InventoryImagesTest, LoadResourceHandlerFillsThePictures) {
    FInventory->AddVisualItem(-1, "Gem", "gem-small", "gem-big", "", "");
    std::vector<std::string> calls;
    FInventory->OnLoadResource = [&](TVantrelInventory*, int ALevel, const std::string& AResource,
                                     TVantrelInventoryVisualItem* AItem, TBitmap* ABitmap) {
        // The bitmap arrives with the level's size, 24 for level 0, and the resource name arrives
        // as it was given, without a folder in front.
        calls.push_back(std::to_string(ALevel) + " " + AResource + " " + AItem->DisplayName() + " " +
                        std::to_string(ABitmap->Width()));
        // The handler may change the size; the list then takes the picture as 3 by 2 and does not
        // scale it back.
        ABitmap->SetSize(3, 2);
        ABitmap->Clear(0xFF00FF00);
    };
    TLogCapture log;
    TImageList* list = FInventory->GetImageList(0);
    EXPECT_EQ(calls, std::vector<std::string>{"0 gem-small Gem 24"});
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(list->Sources(0)->Bitmaps(0)->Width(), 3);
    // The layer still names the level's size; the drawn picture is what the source has.
    const TBitmap* drawn = list->Bitmap(0);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->Width(), 3);
    // The last pixel of the 3 by 2 picture, so the drawn copy is complete up to its corner.
    EXPECT_EQ(PixelOf(*drawn, 2, 1), 0xFF00FF00u);
    EXPECT_EQ(list->CachedCount(), 1);
    // Clearing drops the drawn pictures only; index 1 gives null because the list holds a single
    // image.
    list->ClearCache();
    EXPECT_EQ(list->CachedCount(), 0);
    EXPECT_EQ(list->Bitmap(1), nullptr);
}

} // namespace
