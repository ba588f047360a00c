// The I/O sets, the buffered stream, options and the common load and save steps of the file formats.
#include "ExternalTools.h"
#include "FileBuilder.h"
#include "ImagingHelpers.h"

#include "lib/formats/Vantrel.Imaging.DDS.h"
#include "lib/formats/Vantrel.Imaging.IO.h"
#include "lib/formats/Vantrel.Imaging.TGA.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

namespace {

using namespace ImagingTest;
using namespace Vantrel::Imaging;

// A memory stream that counts the calls made on it.
class TCountingStream : public Platform::TMemoryStream {
public:
    // Public, so a test can zero a counter after its set-up and count only the calls that follow.
    int Reads = 0, Writes = 0, Seeks = 0;
    int64_t Read(void* ABuffer, int64_t ACount) override {
        ++Reads;
        return TMemoryStream::Read(ABuffer, ACount);
    }
    int64_t Write(const void* ABuffer, int64_t ACount) override {
        ++Writes;
        return TMemoryStream::Write(ABuffer, ACount);
    }
    int64_t Seek(int64_t AOffset, Platform::TSeekOrigin AOrigin) override {
        ++Seeks;
        return TMemoryStream::Seek(AOffset, AOrigin);
    }
};

// Takes the whole block from its start to the stream's size, whatever the position, and leaves the
// position alone.
std::vector<uint8_t> StreamBytes(Platform::TMemoryStream& AStream) {
    return {AStream.Memory(), AStream.Memory() + AStream.GetSize()};
}

// The output of mt19937 is fixed by the C++ standard, so a seed names the same bytes on every run
// and a failure can be repeated.
std::vector<uint8_t> Sequence(size_t ACount, uint32_t ASeed) {
    std::mt19937 rng(ASeed);
    std::vector<uint8_t> out(ACount);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// 20000 bytes are one buffer of 16384 and a rest of 3616. The first part must reach the stream
// during the write, while the rest waits in memory until Commit.
TEST(BufferedStream, AWriteOfMoreThanABufferWritesWholeBuffersAndKeepsTheRestUntilCommit) {
    Platform::TMemoryStream stream;
    const std::vector<uint8_t> data = Sequence(20000, 1);
    {
        TBufferedStream buffered(&stream);
        EXPECT_EQ(buffered.Write(data.data(), 20000), 20000);
        EXPECT_EQ(stream.GetSize(), 16384);
        // Size has to count the 3616 pending bytes that the stream beneath does not hold yet.
        EXPECT_EQ(buffered.Size(), 20000);
        buffered.Commit();
        EXPECT_EQ(StreamBytes(stream), data);
    }
    // A second writer's pending bytes reach the stream when it goes.
    {
        TBufferedStream buffered(&stream);
        // The marks go to offsets 100 to 102, so 101 holds the middle one, 99 keeps its old byte,
        // and the position ends at 103.
        buffered.Seek(100, 0);
        const uint8_t marks[3] = {7, 8, 9};
        buffered.Write(marks, 3);
    }
    // Destruction also leaves the stream at the logical position, not at a buffer edge, so a
    // caller can carry on from there.
    EXPECT_EQ(stream.GetPosition(), 103);
    EXPECT_EQ(stream.Memory()[101], 8);
    EXPECT_EQ(stream.Memory()[99], data[99]);
}

// From 16380, four of the ten bytes lie before the edge at 16384 and six after it, so two reads of
// the stream must be enough.
TEST(BufferedStream, AReadAcrossTheBufferEdgeMovesTheBufferOn) {
    TCountingStream stream;
    const std::vector<uint8_t> data = Sequence(20000, 2);
    stream.WriteBuffer(data.data(), 20000);
    TBufferedStream buffered(&stream);
    buffered.Seek(16380, 0);
    uint8_t got[10];
    // Zeroed after the set-up, so only the reads made for this one request count.
    stream.Reads = 0;
    ASSERT_EQ(buffered.Read(got, 10), 10);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 10),
              std::vector<uint8_t>(data.begin() + 16380, data.begin() + 16390));
    EXPECT_EQ(stream.Reads, 2);
    EXPECT_EQ(buffered.Position(), 16390);
    // Reads at the end are cut.
    buffered.Seek(-4, 2);
    // The seek to four bytes before the end leaves four to read. The next call returns 0 and does
    // not throw.
    EXPECT_EQ(buffered.Read(got, 10), 4);
    EXPECT_EQ(buffered.Read(got, 10), 0);
}

TEST(BufferedStream, RefusesBadSeeks) {
    Platform::TMemoryStream stream;
    TBufferedStream buffered(&stream);
    EXPECT_THROW(buffered.Seek(-1, 0), Platform::Exception);
    EXPECT_THROW(buffered.Seek(-1, 1), Platform::Exception);
    try {
        // Origins 0, 1 and 2 are the valid ones. The offset of 0 is harmless in itself, so the
        // origin must be what is refused.
        buffered.Seek(0, 3);
        // Without this the test would pass if Seek did not throw at all.
        FAIL();
    } catch (const Platform::Exception& e) {
        EXPECT_STREQ(e.what(), "TBufferedStream.Seek: invalid origin");
    }
    // A refused seek must leave the position where it was.
    EXPECT_EQ(buffered.Position(), 0);
}

// Random seeks, reads and writes across buffer edges against a byte vector, checked at every
// step, after commits and after the buffered stream is gone.
TEST(BufferedStream, BehavesAsAPlainByteVector) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        // Start sizes run from 0 to 49999 bytes, so some seeds begin with less than one buffer and
        // others with several.
        std::vector<uint8_t> model = Sequence(rng() % 50000, seed + 100);
        Platform::TMemoryStream stream;
        stream.WriteBuffer(model.data(), static_cast<int64_t>(model.size()));
        int64_t position = 0;
        {
            TBufferedStream buffered(&stream);
            for (int step = 0; step < 200; ++step) {
                const uint32_t op = rng() % 10;
                // About one count in four may span several buffers; the others stay below 40 and
                // mostly fall inside one. Zero is possible in both.
                const int64_t count = (rng() % 4 == 0) ? rng() % 40000 : rng() % 40;
                if (op < 3) {
                    // The target may lie up to 19999 bytes past the end, which is allowed. The
                    // added 20000 also keeps the divisor above zero when the model is empty.
                    const int64_t target = rng() % (model.size() + 20000);
                    const int origin = static_cast<int>(rng() % 3);
                    // The offset is worked back from the target, so the three origins must all
                    // arrive at the same place. With a size of 1000 and a target of 1200, origin 2
                    // gets the offset 200.
                    const int64_t offset = origin == 0   ? target
                                           : origin == 1 ? target - position
                                                         : target - static_cast<int64_t>(model.size());
                    ASSERT_EQ(buffered.Seek(offset, origin), target);
                    position = target;
                } else if (op < 6) {
                    // The spare byte gives the vector a valid address even when count is 0.
                    std::vector<uint8_t> got(static_cast<size_t>(count) + 1, 0xEE);
                    // Past the end the difference is negative, and the outer max turns it into 0
                    // bytes.
                    const int64_t expected = std::max<int64_t>(
                        0, std::min<int64_t>(count, static_cast<int64_t>(model.size()) - position));
                    ASSERT_EQ(buffered.Read(got.data(), count), expected)
                        << "seed " << seed << " step " << step;
                    ASSERT_TRUE(std::equal(got.begin(), got.begin() + expected, model.begin() + position));
                    position += expected;
                } else if (op < 9) {
                    // There are fewer than 1000 steps, so each seed and step pair has its own data
                    // and stale bytes from an earlier write show up.
                    const std::vector<uint8_t> data =
                        Sequence(static_cast<size_t>(count), seed * 1000 + step);
                    ASSERT_EQ(buffered.Write(data.data(), count), count);
                    // A write past the end fills the gap with zeros: size 100, position 150 and
                    // count 10 give size 160 with zeros from 100 to 149. A write of no bytes must
                    // not grow the stream, hence the test of count.
                    if (count > 0 && model.size() < static_cast<size_t>(position + count))
                        model.resize(static_cast<size_t>(position + count), 0);
                    std::copy(data.begin(), data.end(), model.begin() + position);
                    position += count;
                } else {
                    buffered.Commit();
                    ASSERT_EQ(StreamBytes(stream), model) << "seed " << seed << " step " << step;
                }
                // Compared after every kind of step, so a drift is reported at the step that
                // caused it.
                ASSERT_EQ(buffered.Position(), position);
                ASSERT_EQ(buffered.Size(), static_cast<int64_t>(model.size()));
            }
        }
        // The inner scope has ended, so this also covers the bytes that destruction had to write.
        ASSERT_EQ(StreamBytes(stream), model) << "seed " << seed;
        EXPECT_EQ(stream.GetPosition(), position);
    }
}

TEST(MemoryIO, ReadsAndWritesStayInsideTheBlock) {
    std::vector<uint8_t> block = Sequence(100, 3);
    TMemoryIORec rec = PrepareMemIO(block.data(), 100);
    // The record's address is passed where a file name is expected; the memory set takes the block
    // and its size from there.
    TImagingHandle h = MemoryIO.OpenRead(reinterpret_cast<const char*>(&rec));
    uint8_t got[10];
    // Five bytes remain from 95, so the read of ten is cut short and ends exactly at 100.
    MemorySeek(h, 95, smFromBeginning);
    EXPECT_EQ(MemoryRead(h, got, 10), 5);
    EXPECT_EQ(MemoryTell(h), 100);
    EXPECT_TRUE(MemoryEof(h));

    struct TCase {
        int64_t Offset;
        TSeekMode Mode;
        int64_t Expected;
    };
    // Results are clamped to the range 0 to 100. The order matters: the step of -1000 starts from
    // the 100 left by the case before it, and the last case leaves the position at 90 for the
    // write below.
    for (const TCase& c :
         {TCase{-5, smFromBeginning, 0}, TCase{500, smFromBeginning, 100}, TCase{-1000, smFromCurrent, 0},
          TCase{10, smFromEnd, 100}, TCase{-10, smFromEnd, 90}})
        EXPECT_EQ(MemorySeek(h, c.Offset, c.Mode), c.Expected) << c.Offset;
    const uint8_t ones[20] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Only ten bytes fit between 90 and the end, so ten of the twenty are written and the count
    // says so.
    EXPECT_EQ(MemoryWrite(h, ones, 20), 10);
    EXPECT_EQ(block[99], 1);
    // A negative count reads nothing and is not an error.
    EXPECT_EQ(MemoryRead(h, got, -3), 0);
}

// Runs each test inside its own level of the option stack, so the options it changes and the ids
// it registers are undone afterwards. A test must leave the stack as deep as it found it, or
// TearDown pops the wrong level.
class Options : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OptionStack.Push()); }
    void TearDown() override { ASSERT_TRUE(OptionStack.Pop()); }
};

TEST_F(Options, UnknownIdsAndGrowingTheTable) {
    EXPECT_EQ(GetOption(999), -2147483647);
    EXPECT_EQ(GetOption(-1), InvalidOption);
    EXPECT_EQ(GetOption(ImagingColorReductionMask), 255);
    EXPECT_EQ(OptionTableLength(), 256);
    int32_t value = 42;
    EXPECT_FALSE(RegisterOption(-3, &value));
    // An id beyond the table makes it grow to the id plus 256, here 300 + 256 = 556.
    EXPECT_TRUE(RegisterOption(300, &value));
    EXPECT_EQ(OptionTableLength(), 556);
    EXPECT_EQ(GetOption(300), 42);
    // The table keeps the variable's address, not its value, so a change shows without registering
    // again.
    value = 43;
    EXPECT_EQ(GetOption(300), 43);
}

TEST_F(Options, PushAndPopRestoreValuesAndDropLaterSlots) {
    ColorReductionMask = 0xF0;
    ASSERT_TRUE(OptionStack.Push());
    ColorReductionMask = 0x0F;
    int32_t late = 5;
    // Registered above the inner Push, so the Pop must drop the slot and shrink the table to 256
    // as well as restore the mask.
    RegisterOption(400, &late);
    ASSERT_TRUE(OptionStack.Pop());
    EXPECT_EQ(ColorReductionMask, 0xF0);
    EXPECT_EQ(GetOption(400), InvalidOption);
    EXPECT_EQ(OptionTableLength(), 256);

    // Starts at 1 because SetUp has already pushed once.
    int pushed = 1; // the fixture's level
    while (OptionStack.Push())
        ++pushed;
    EXPECT_EQ(pushed, TOptionStack::MaxLevels);
    // Starts at 1 too, which leaves the fixture's own level for TearDown to pop.
    for (int i = 1; i < pushed; ++i)
        ASSERT_TRUE(OptionStack.Pop());
}

// Does without the Options fixture, whose Push in SetUp would leave a level to pop.
TEST(OptionStackEmpty, PopOnAnEmptyStackIsFalse) {
    EXPECT_FALSE(OptionStack.Pop());
}

// The ids of a format object fall back to the registered object's when it goes, so nothing
// reads or writes the fields of an object that no longer exists.
TEST_F(Options, IdsOfADestroyedFormatObjectFallBackToThePreviousOwner) {
    auto dds = std::make_unique<TDDSFileFormat>();
    dds->SetSaveDepth(5);
    EXPECT_EQ(GetOption(ImagingDDSSaveDepth), 5);
    // Pushed while the object still owns its ids and popped after it is gone, so restoring must
    // cope with an owner that has vanished in between.
    ASSERT_TRUE(OptionStack.Push());
    dds.reset();
    EXPECT_EQ(GetOption(ImagingDDSSaveDepth), 1);
    EXPECT_EQ(GetOption(ImagingDDSLoadedCubeMap), 0);
    ASSERT_TRUE(OptionStack.Pop());
    // A second pair shows that the stack still works after that Pop.
    ASSERT_TRUE(OptionStack.Push());
    ASSERT_TRUE(OptionStack.Pop());
    {
        TTargaFileFormat tga;
        tga.SetUseRLE(true);
        // A boolean option reads as -1 when true and 0 when false.
        EXPECT_EQ(GetOption(ImagingTargaRLE), -1);
    }
    EXPECT_EQ(GetOption(ImagingTargaRLE), 0);
}

TEST(FileFormatRegistry, HoldsDdsThenTgaOnce) {
    const std::vector<TImageFileFormat*> formats = ImageFileFormats();
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0]->Name(), "DirectDraw Surface");
    EXPECT_EQ(formats[1]->Name(), "Truevision Targa Image");
    // Registering the same creator again must not add a third format.
    RegisterImageFileFormat(&CreateImageFileFormat<TTargaFileFormat>);
    EXPECT_EQ(ImageFileFormats().size(), 2u);
    EXPECT_EQ(formats[0]->Extensions()[0], "dds");
    EXPECT_EQ(formats[1]->Masks()[0], "*.tga");
}

// The last shut-down releases options and formats; the next start-up brings both back.
TEST(FileFormatRegistry, ShutDownAndStartAgain) {
    // Start-ups are counted. Imaging is already running, so this is one more, the first
    // FinalizeImaging only takes it back, and the second is the one that releases everything.
    InitializeImaging();
    FinalizeImaging();
    EXPECT_EQ(ImageFileFormats().size(), 2u);
    FinalizeImaging();
    EXPECT_TRUE(ImageFileFormats().empty());
    EXPECT_EQ(GetOption(ImagingColorReductionMask), InvalidOption);
    EXPECT_EQ(GetOption(ImagingDDSSaveDepth), InvalidOption);
    // Needed beyond this test as well: the others expect the formats and options to be there. The
    // values after it are the defaults again.
    InitializeImaging();
    EXPECT_EQ(ImageFileFormats().size(), 2u);
    EXPECT_EQ(GetOption(ImagingColorReductionMask), 255);
    EXPECT_EQ(GetOption(ImagingDDSSaveDepth), 1);
    EXPECT_EQ(GetOption(ImagingTargaRLE), 0);
}

TEST(FileFormat, TestFileNameIgnoresCaseAndFolder) {
    TTargaFileFormat tga;
    TDDSFileFormat dds;
    // The folder carries the other format's extension, so only the end of the last path part may
    // decide.
    EXPECT_TRUE(tga.TestFileName("/some/where.dds/Photo.TGA"));
    EXPECT_FALSE(tga.TestFileName("/some/where.tga/Photo.dds"));
    EXPECT_TRUE(dds.TestFileName("x.Dds"));
}

TEST(FileFormat, TheBaseFormatNeitherLoadsNorSaves) {
    // The using declaration makes LoadData callable from the test, past the public loaders.
    struct TBare : TImageFileFormat {
        using TImageFileFormat::LoadData;
        void AllowLoad() { FCanLoad = true; }
    } bare;
    EXPECT_EQ(bare.Name(), "Unknown and unsupported format");
    TDynImageDataArray images;
    const std::vector<uint8_t> bytes(64, 0);
    // The public loader answers false for a format that cannot load, whereas LoadData called
    // directly throws.
    EXPECT_FALSE(bare.LoadFromMemory(bytes.data(), 64, images));
    TIOHandle h{MemoryIO, nullptr};
    try {
        bare.LoadData(&h, images, false);
        FAIL();
    } catch (const EImagingError& e) {
        EXPECT_STREQ(e.what(),
                     "Image Format \"Unknown and unsupported format\" does not support loading images.");
    }
}

TEST(FileFormat, AFailedStreamLoadNamesTheStreamAndKeepsItsPosition) {
    TDDSFileFormat dds;
    Platform::TMemoryStream stream;
    const std::vector<uint8_t> junk = Sequence(300, 4);
    stream.WriteBuffer(junk.data(), 300);
    // An odd position other than 0 shows that the failed load restores the caller's place and does
    // not just rewind.
    stream.SetPosition(7);
    TDynImageDataArray images;
    try {
        dds.LoadFromStream(stream, images);
        FAIL();
    } catch (const EImagingError& e) {
        const void* address = &stream;
        // The message is nested: the outer part names the operation and the stream, the inner part
        // gives the reason. The address goes through the same Format call, so its spelling
        // matches.
        const std::string expected =
            Platform::Format("Error while loading images from stream %p (file format: dds).", {address}) +
            " Exception Message: " +
            Platform::Format("Stream %p does not contain valid image in \"DirectDraw Surface\" format.",
                             {address});
        EXPECT_EQ(e.what(), expected);
    }
    EXPECT_EQ(stream.GetPosition(), 7);
    EXPECT_TRUE(images.empty());
}

TEST(FileFormat, AMissingFileIsALoadError) {
    TTargaFileFormat tga;
    TDynImageDataArray images;
    try {
        tga.LoadFromFile("/nonexistent/folder/x.tga", images);
        FAIL();
    } catch (const EImagingError& e) {
        // rfind with position 0 finds the text only at the very start. What follows the prefix is
        // left open, as the reason is not fixed here.
        EXPECT_EQ(
            std::string(e.what()).rfind(
                "Error while loading images from file \"/nonexistent/folder/x.tga\" (file format: tga). "
                "Exception Message: ",
                0),
            0u)
            << e.what();
    }
}

TEST(FileFormat, SingleImageFormatsWriteOneFilePerImage) {
    TTempFolder dir;
    TTargaFileFormat tga;
    TDynImageDataArray images(3);
    for (int i = 0; i < 3; ++i) {
        // The widths 2, 3 and 4 tell the images apart when the files are read back.
        NewImage(2 + i, 2, ifR8G8B8, images[static_cast<size_t>(i)]);
        FillRandom(images[static_cast<size_t>(i)], 10 + i);
    }
    // The index goes in before the extension, giving a000.tga to a002.tga, and a.tga itself is not
    // made.
    ASSERT_TRUE(tga.SaveToFile(dir / "a.tga", images));
    for (int i = 0; i < 3; ++i) {
        TDynImageDataArray loaded;
        ASSERT_TRUE(tga.LoadFromFile(dir / ("a00" + std::to_string(i) + ".tga"), loaded));
        EXPECT_EQ(loaded[0].Width, 2 + i);
        FreeImagesInArray(loaded);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "a.tga"));
    // With the last argument true the given name is used as it is, and the file holds the first
    // image.
    ASSERT_TRUE(tga.SaveToFile(dir / "a.tga", images, true));
    TDynImageDataArray loaded;
    ASSERT_TRUE(tga.LoadFromFile(dir / "a.tga", loaded));
    EXPECT_EQ(loaded[0].Width, 2);
    // 2 x 2 pixels of 3 bytes make 12.
    EXPECT_EQ(std::memcmp(loaded[0].Bits, images[0].Bits, 12), 0);
    FreeImagesInArray(loaded);
    FreeImagesInArray(images);
}

TEST(FileFormat, MakeCompatibleSharesWhatTheFormatWrites) {
    TTargaFileFormat tga;
    TImage rgb(3, 3, ifR8G8B8), packed(3, 3, ifR5G6B5);
    TImageData compatible;
    // Starts as true so that the check shows the call itself clears it.
    bool mustBeFreed = true;
    ASSERT_TRUE(tga.MakeCompatible(rgb.D, compatible, mustBeFreed));
    EXPECT_FALSE(mustBeFreed);
    // The same address means no copy was made: the result borrows the pixels of rgb and must not
    // be freed.
    EXPECT_EQ(compatible.Bits, rgb.D.Bits);
    ASSERT_TRUE(tga.MakeCompatible(packed.D, compatible, mustBeFreed));
    EXPECT_TRUE(mustBeFreed);
    EXPECT_EQ(compatible.Format, ifA1R5G5B5);
    // The converted pixels belong to the caller, as mustBeFreed said.
    FreeImage(compatible);
}

TEST_F(Options, OverrideFormatsApplyToLoadsAndSaves) {
    TTargaFileFormat tga;
    TImage rgb(2, 2, ifR8G8B8);
    FillRandom(rgb.D, 5);
    SaveOverrideFormat = ifGray8;
    std::vector<uint8_t> block(1000);
    int32_t size = 1000;
    ASSERT_TRUE(tga.SaveToMemory(block.data(), size, {rgb.D}));
    // size goes in as the room in the block and comes out as the bytes written: an 18-byte header
    // and 2 x 2 gray bytes.
    EXPECT_EQ(size, 18 + 4);
    EXPECT_EQ(block[2], 3); // a gray file
    // Cleared so that only the load override is in force from here on.
    SaveOverrideFormat = ifUnknown;
    LoadOverrideFormat = ifA16B16G16R16;
    TDynImageDataArray loaded;
    ASSERT_TRUE(tga.LoadFromMemory(block.data(), size, loaded));
    EXPECT_EQ(loaded[0].Format, ifA16B16G16R16);
    FreeImagesInArray(loaded);
}

TEST(FileFormat, ASaveIntoATooSmallBlockIsAFailure) {
    TTargaFileFormat tga;
    TImage rgb(4, 4, ifR8G8B8);
    std::vector<uint8_t> block(30);
    int32_t size = 30;
    // The file needs 18 + 4 x 4 x 3 = 66 bytes. On failure size keeps its value and does not
    // report a partial length.
    EXPECT_FALSE(tga.SaveToMemory(block.data(), size, {rgb.D}));
    EXPECT_EQ(size, 30);
    // An exact fit must succeed, which catches a bound that is off by one.
    size = 18 + 48;
    block.resize(static_cast<size_t>(size));
    EXPECT_TRUE(tga.SaveToMemory(block.data(), size, {rgb.D}));
    EXPECT_EQ(size, 18 + 48);
}

TEST(FileFormat, InvalidImagesAreNotSaved) {
    TTargaFileFormat tga;
    TImageData empty;
    int32_t size = 100;
    std::vector<uint8_t> block(100);
    // An image without pixels and an empty list both give false and do not throw.
    EXPECT_FALSE(tga.SaveToMemory(block.data(), size, {empty}));
    EXPECT_FALSE(tga.SaveToMemory(block.data(), size, {}));
}

// Loading threads each with their own format objects get their own images, while others
// make and drop format objects and push and pop options.
TEST(FileFormat, LoadsOnEightThreadsGetTheirOwnImages) {
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::vector<uint8_t>> pixels;
    for (int t = 0; t < 8; ++t) {
        // Each image has its own width, 16 to 23, so one thread's result cannot pass for
        // another's.
        TImage image(16 + t, 9, ifA8R8G8B8);
        FillRandom(image.D, 100 + t);
        pixels.emplace_back(image.D.Bits, image.D.Bits + image.D.Size);
        std::vector<uint8_t> block(5000);
        int32_t size = 5000;
        // Odd numbers save as TGA and even ones as DDS. Of the odd ones, 1 and 5 are run-length
        // encoded, 3 and 7 are not.
        if (t % 2) {
            TTargaFileFormat tga;
            tga.SetUseRLE(t % 4 == 1);
            ASSERT_TRUE(tga.SaveToMemory(block.data(), size, {image.D}));
        } else {
            TDDSFileFormat dds;
            ASSERT_TRUE(dds.SaveToMemory(block.data(), size, {image.D}));
        }
        block.resize(static_cast<size_t>(size));
        files.push_back(block);
    }
    // The loading threads only count failures; the verdict is given on the main thread once they
    // have all ended.
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            TDDSFileFormat dds;
            TTargaFileFormat tga;
            GetOption(ImagingDDSSaveDepth);
            // Pops only what it has pushed, so the stack is as deep at the end as at the start.
            if (OptionStack.Push())
                OptionStack.Pop();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                std::unique_ptr<TImageFileFormat> format;
                if (t % 2)
                    format = std::make_unique<TTargaFileFormat>();
                else
                    format = std::make_unique<TDDSFileFormat>();
                Platform::TBytesStream stream(files[static_cast<size_t>(t)]);
                TDynImageDataArray images;
                // The order of the tests matters: images[0] may be touched only once the size is
                // known to be 1.
                if (!format->LoadFromStream(stream, images) || images.size() != 1 ||
                    images[0].Width != 16 + t ||
                    !std::equal(pixels[static_cast<size_t>(t)].begin(), pixels[static_cast<size_t>(t)].end(),
                                images[0].Bits))
                    ++failures;
                FreeImagesInArray(images);
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Set after the loaders have joined, so the churn runs beside them to the end. It must be
    // joined before its std::thread is destroyed.
    stop = true;
    churn.join();
    EXPECT_EQ(failures, 0);
}

} // namespace
