/*
 * Checks the text codecs that turn points, colours, vectors, quaternions, matrices, arrays, flag
 * sets and byte lists into strings and back. The early tests pin the readers' leniency (bad or
 * missing parts become zero) and the writers' exact digits. The random test then joins both
 * directions and allows for the rounding of the fixed patterns. The last test swaps the
 * process-wide format settings, which are shared state, and puts them back before it compares.
 */
#include "lib/definitions/Vantrel.DefTypes.Utils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

using namespace Platform;
using namespace Vantrel;

namespace {

// One reader input with the point it must give; Text also labels the failure, because the cases
// share the same assertions.
struct TPointCase {
    const char* Text;
    TPoint3D Expected;
};

// A comma anywhere in the text makes the comma the separator, otherwise blanks split. Parts after
// the third are dropped and absent ones read as 0, so "1.5 -2 3 4 5" gives (1.5, -2, 3) and "  +4"
// gives (4, 0, 0).
TEST(DefCodecs, PointReaderSplitsTrimsAndCountsBadPartsAsZero) {
    const TPointCase cases[] = {
        {"1.5, -2, 3e2", {1.5f, -2, 300}},
        {"1.5 -2 3 4 5", {1.5f, -2, 3}},
        {"a 2 3", {0, 2, 3}},
        {"", {0, 0, 0}},
        {"1  2", {1, 2, 0}},                // empty parts do not count
        {"  +4 \x01", {4, 0, 0}},           // control characters are trimmed
        {"1\t2 3", {0, 3, 0}},              // a tab does not split: "1\t2" is one bad part
        {"1,2 3,4", {1, 0, 4}},             // with a comma, blanks stay inside the parts
        {"1e-99 -0.5 1.5x", {0, -0.5f, 0}}, // a number too small for a Single is 0
        {"3.4028235e38 -3.4028235e38 1e-400", {FLT_MAX, -FLT_MAX, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const TPoint3D p = StringToPoint3D(c.Text);
        EXPECT_FLOAT_EQ(p.X, c.Expected.X);
        EXPECT_FLOAT_EQ(p.Y, c.Expected.Y);
        EXPECT_FLOAT_EQ(p.Z, c.Expected.Z);
    }
}

// A number a Single cannot hold would read as an infinity no writer can give back: every float
// reader refuses it (the definition readers name the key).
TEST(DefCodecs, NumbersBeyondASingleAreRefused) {
    // The limit is where rounding to a Single overflows, near 3.40282357e38. 3.4028236e38 lies
    // above it and is refused, while 3.4028235e38 in the test above lies below it and reads as
    // FLT_MAX.
    for (const char* text : {"1e39", "-1e39", "3.4028236e38", "-3.4028236e38", "1e400", "nan", "NaN", "inf",
                             "-inf", "infinity"}) {
        SCOPED_TRACE(text);
        // The bad number sits second, between two good ones, so even the two-part point reader has
        // to convert it.
        const std::string inside = std::string("1 ") + text + " 2";
        EXPECT_THROW(StringToPoint3D(inside), EConvertError);
        EXPECT_THROW(StringToColorF(inside), EConvertError);
        EXPECT_THROW(StringToVector3D(inside), EConvertError);
        EXPECT_THROW(StringToFloatArray(inside), EConvertError);
        EXPECT_THROW(StringToMatrix3D(inside), EConvertError);
        // A try block instead of EXPECT_THROW, because the message text is checked too.
        try {
            StringToPointF(inside);
            ADD_FAILURE() << "read";
        } catch (const EConvertError& e) {
            EXPECT_NE(e.Message().find("expected a number in the Single range"), std::string::npos);
        }
    }
}

TEST(DefCodecs, WritersUseFixedPatterns) {
    // Points get seven decimals, which hides the Single error: 0.1f is about 0.1000000015 and
    // still prints as 0.1000000.
    EXPECT_EQ(Point3DToString({0.1f, 0, -1}), "0.1000000 0.0000000 -1.0000000");
    EXPECT_EQ(Point3DToString({1, 2, 3}, ','), "1.0000000,2.0000000,3.0000000");
    EXPECT_EQ(ColorFToString({1, 0.5f, 0.25f, 1}, true), "1.0000 0.5000 0.2500 1.0000");
    // The flag decides whether alpha is written; colours get four decimals instead of seven.
    EXPECT_EQ(ColorFToString({1, 0.5f, 0.25f, 1}, false), "1.0000 0.5000 0.2500");
    EXPECT_EQ(Vector3DToString({1234567.5f, -0.25f, 0, 1}), "1234567.5000000 -0.2500000 0.0000000 1.0000000");
    EXPECT_EQ(Quaternion3DToString({{1, 2, 3}, 4}), "1.0000000 2.0000000 3.0000000 4.0000000");
    // Negative zero is written without its sign, like values that round to zero.
    EXPECT_EQ(PointFToString({-0.0f, 2}), "0.0000000 2.0000000");
    EXPECT_EQ(IntegerArrayToString(std::vector<int32_t>{}), "");
    EXPECT_EQ(IntegerArrayToString(std::vector<int32_t>{-1, 0, 2147483647}), "-1 0 2147483647");
    EXPECT_EQ(FloatArrayToString(std::vector<float>{0.5f, -2}), "0.5000000 -2.0000000");
    // The separator goes between the points; the three numbers inside a point stay separated by
    // blanks.
    EXPECT_EQ(Point3DArrayToString(std::vector<TPoint3D>{{1, 2, 3}, {4, 5, 6}}, ','),
              "1.0000000 2.0000000 3.0000000,4.0000000 5.0000000 6.0000000");
    // A value that rounds to zero carries no sign.
    EXPECT_EQ(FloatArrayToString(std::vector<float>{-1e-9f}), "0.0000000");
    // The writer appends to the builder it is given and returns the builder's whole text, so the
    // "M:" already there shows up in the result.
    std::string builder = "M:";
    EXPECT_EQ(Matrix3DToString(TMatrix3D::Identity, &builder),
              "M:1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
              "0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000");
    EXPECT_EQ(builder.substr(0, 11), "M:1.0000000");
}

TEST(DefCodecs, FixedSizeAndMatrixReaders) {
    // A missing alpha reads as 0, not as opaque 1, so three-part colours come back fully
    // transparent.
    const TAlphaColorF red = StringToColorF("1 0 0");
    EXPECT_EQ(red.R, 1);
    EXPECT_EQ(red.A, 0);
    const TVector3D v = StringToVector3D("1,2,3");
    EXPECT_EQ(v.Z, 3);
    EXPECT_EQ(v.W, 0);
    // The first three parts fill the imaginary part and the fourth the real part; the extra 9 is
    // ignored.
    const TQuaternion3D q = StringToQuaternion3D("0.5 0 0 0.25 9");
    EXPECT_EQ(q.ImagPart.X, 0.5f);
    EXPECT_EQ(q.RealPart, 0.25f);
    EXPECT_EQ(StringToPointF("7").X, 7);

    // Empty text means identity, but text that holds something other than numbers does not: " , "
    // is one bad part, so the whole matrix is zero.
    EXPECT_TRUE(StringToMatrix3D("") == TMatrix3D::Identity);
    EXPECT_TRUE(StringToMatrix3D(" , ") ==
                TMatrix3D::Create({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Entries that are not given are 0 rather than taken from the identity, so m22 is 0 here.
    const TMatrix3D two = StringToMatrix3D("2");
    EXPECT_EQ(two.m11, 2);
    EXPECT_EQ(two.m22, 0);
    // The matrix reader splits at blanks only: "1,2" is one part that is not a number.
    const TMatrix3D m = StringToMatrix3D("1,2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18");
    // The bad part still takes its place, which keeps the later parts in position: m12 gets the
    // second part, 3, m44 the sixteenth, 17, and the 18 is dropped.
    EXPECT_EQ(m.m11, 0);
    EXPECT_EQ(m.m12, 3);
    EXPECT_EQ(m.m44, 17);
}

TEST(DefCodecs, ArrayReaders) {
    // Both $10 and 0x1F are read as hexadecimal. A word and a number too big for 32 bits become 0
    // but keep their slots, while the blanks at both ends add no entries.
    EXPECT_EQ(StringToIntegerArray(" 1 -2 $10 0x1F x 99999999999 "),
              (std::vector<int32_t>{1, -2, 16, 31, 0, 0}));
    // This reader splits at blanks only, so "1,5" is one bad part and not one and a half.
    EXPECT_EQ(StringToFloatArray("1,5 2"), (std::vector<float>{0, 2}));
    // Eight numbers make two full points; the leftover 7 and 8 do not start a third.
    const auto points = StringToPoint3DArray("1 2 3 4 5 6 7 8");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].Z, 6);
    EXPECT_TRUE(StringToPoint3DArray("").empty());
    // Larger than the first block, so the array has to grow.
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += std::to_string(i) + " ";
    const auto values = StringToIntegerArray(text);
    ASSERT_EQ(values.size(), 1000u);
    EXPECT_EQ(values[999], 999);
}

TEST(DefCodecs, FlagSets) {
    // The names come out in a fixed order, whatever order the set was built in: the flippings
    // below are given Horizontal first but written Vertical first.
    EXPECT_EQ(
        VertexFormatsToString({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                               TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent}),
        "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");
    EXPECT_TRUE(StringToVertexFormats("Vertex,Normal,TexCoord0") ==
                TVertexFormats({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}));
    // Names are not trimmed, so the blank in front of "Normal" makes it unknown and it is skipped.
    EXPECT_TRUE(StringToVertexFormats("Vertex, Normal") == TVertexFormats({TVertexFormat::Vertex}));
    // Case does not matter when names are matched.
    EXPECT_TRUE(StringToVertexFormats("vertex,TANGENT") ==
                TVertexFormats({TVertexFormat::Vertex, TVertexFormat::Tangent}));
    EXPECT_EQ(TextureFlippingsToString({}), "");
    EXPECT_EQ(TextureFlippingsToString({TTextureFlipping::Horizontal, TTextureFlipping::Vertical}),
              "Vertical,Horizontal");
    // Empty and unknown names are skipped without an error.
    EXPECT_TRUE(StringToTextureFlippings("horizontal,,bogus") ==
                TTextureFlippings({TTextureFlipping::Horizontal}));
}

TEST(DefCodecs, ByteLists) {
    const uint8_t bytes[] = {7, 200};
    // A blank follows every byte, the last one included, and the reader accepts that trailing
    // blank.
    EXPECT_EQ(TBytesHelper::ToString(bytes, 2), "7 200 ");
    // A null pointer gives empty text even though the length says 2.
    EXPECT_EQ(TBytesHelper::ToString(nullptr, 2), "");
    EXPECT_EQ(TBytesHelper::ToString(bytes, 0), "");
    std::vector<uint8_t> read;
    TBytesHelper::FromString("7 200 ", read);
    EXPECT_EQ(read, (std::vector<uint8_t>{7, 200}));
    // Numbers outside a byte keep their low eight bits: 256 becomes 0 and -1 becomes 255. The list
    // is replaced, not extended, since it still held 7 and 200 before this call.
    TBytesHelper::FromString("256 -1 abc", read);
    EXPECT_EQ(read, (std::vector<uint8_t>{0, 255, 0}));
}

TEST(DefCodecs, RandomValuesRoundTripWithinThePatternsRounding) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> big(-1e4f, 1e4f);
    std::uniform_real_distribution<float> unit(0, 1);
    // Allows half a unit of the last written decimal plus the relative error of a Single, about
    // 2^-23. For 10000 with a step of 1e-7 that is 0.00000005 + 0.0012, so the Single error
    // dominates for large values.
    const auto near = [](float AExpected, float AActual, double AStep) {
        return std::abs(double(AExpected) - double(AActual)) <= AStep / 2 + std::abs(AExpected) * 1.2e-7;
    };
    for (int round = 0; round < 500; ++round) {
        const TPoint3D p{big(random), big(random), big(random)};
        const TPoint3D pr = StringToPoint3D(Point3DToString(p));
        ASSERT_TRUE(near(p.X, pr.X, 1e-7) && near(p.Y, pr.Y, 1e-7) && near(p.Z, pr.Z, 1e-7))
            << Point3DToString(p);

        // Colours are written with four decimals, hence the step of 1e-4; the comma also takes the
        // reader through its other separator.
        const TAlphaColorF c{unit(random), unit(random), unit(random), unit(random)};
        const TAlphaColorF cr = StringToColorF(ColorFToString(c, true, ','));
        ASSERT_TRUE(near(c.R, cr.R, 1e-4) && near(c.G, cr.G, 1e-4) && near(c.B, cr.B, 1e-4) &&
                    near(c.A, cr.A, 1e-4));

        std::array<float, 16> entries;
        for (float& e : entries)
            e = big(random);
        const auto back = StringToMatrix3D(Matrix3DToString(TMatrix3D::FromArray(entries))).ToArray();
        for (size_t i = 0; i < 16; ++i)
            ASSERT_TRUE(near(entries[i], back[i], 1e-7)) << i;
    }
}

TEST(DefCodecs, TextsIgnoreTheProcessDefaultFormat) {
    TFormatSettings& settings = FormatSettings();
    const TFormatSettings saved = settings;
    settings = TFormatSettings::Create("de-DE");
    // Makes sure the German format is really in force; with a decimal point as default the test
    // would prove nothing.
    ASSERT_EQ(settings.DecimalSeparator, ',');
    // Written and read while the default format is German; the results are compared after the
    // saved settings are back.
    const std::string text = Point3DToString({1.5f, -0.25f, 2});
    const TPoint3D read = StringToPoint3D("1.5 -0.25 2");
    const std::string colour = ColorFToString({0.5f, 0, 0, 1}, true);
    settings = saved;
    EXPECT_EQ(text, "1.5000000 -0.2500000 2.0000000");
    EXPECT_EQ(read.X, 1.5f);
    EXPECT_EQ(colour, "0.5000 0.0000 0.0000 1.0000");
}

} // namespace
