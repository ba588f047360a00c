/*
 * Checks the TValue variant type against one shared table of sample values. Sample() hands out
 * entries of that table by TSample index, so the kind, strict-cast and cast-result tests all look
 * at the same values. The first test compares kind, type name and text form; the second runs the
 * listed casts on each sample and expects either success or EInvalidCast. The remaining tests
 * check what permitted casts return, how equality treats kind, type name and content, and how the
 * process format settings affect text.
 */
#include "platform/objects/Platform.Rtti.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Platform;

namespace {

struct TSamplePoint {
    float X;
    float Y;
};

// The table is built on the first call and lives until the process ends, so the returned reference
// stays valid. Its order must match TSample; an index outside it makes at() throw
// std::out_of_range.
const TValue& Sample(int AIndex) {
    static const std::vector<TValue> samples = {
        TValue(),
        TValue(int32_t(-3)),
        TValue(int64_t(1) << 40),
        TValue(0.1f),
        TValue(2.0),
        TValue(true),
        TValue::FromLongBool(false),
        TValue::FromEnum("TShadingModel", 2, "smPhong"),
        TValue("text"),
        TValue('c'),
        TValue::FromRecord("TPointF", TSamplePoint{1.5f, -2}),
        TValue::FromDateTime(45000.5),
        TValue::FromOther(tkClass, "TObject"),
    };
    return samples.at(static_cast<size_t>(AIndex));
}

// Each enumerator is the position of its value in Sample()'s table, from 0 for sEmpty to 12 for
// sObject. Insert new entries at the same place in both, or later names point at the wrong values.
enum TSample {
    sEmpty,
    sInt32,
    sInt64,
    sSingle,
    sDouble,
    sBool,
    sLongBool,
    sEnum,
    sString,
    sChar,
    sRecord,
    sDate,
    sObject
};

} // namespace

TEST(TValue, KindsTypeNamesAndTextForms) {
    struct TCase {
        TSample Sample;
        TTypeKind Kind;
        const char* TypeName;
        const char* Text;
    };
    // The Single text shows 0.1f widened to double, hence 0.100000001490116 and not 0.1. 45000.5
    // is 45000 days after 1899-12-30 plus half a day, which gives noon on 2023-03-15.
    const TCase cases[] = {
        {sEmpty, tkUnknown, "", "(empty)"},
        {sInt32, tkInteger, "Integer", "-3"},
        {sInt64, tkInt64, "Int64", "1099511627776"},
        {sSingle, tkFloat, "Single", "0.100000001490116"},
        {sDouble, tkFloat, "Double", "2"},
        {sBool, tkEnumeration, "Boolean", "True"},
        {sLongBool, tkEnumeration, "LongBool", "False"},
        {sEnum, tkEnumeration, "TShadingModel", "smPhong"},
        {sString, tkString, "string", "text"},
        {sChar, tkChar, "Char", "c"},
        {sRecord, tkRecord, "TPointF", "(record)"},
        {sDate, tkFloat, "TDateTime", "2023-03-15 12:00:00"},
        {sObject, tkClass, "TObject", "(tkClass)"},
    };
    for (const auto& c : cases) {
        const TValue& value = Sample(c.Sample);
        EXPECT_EQ(value.Kind(), c.Kind) << c.Text;
        EXPECT_EQ(value.TypeName(), c.TypeName) << c.Text;
        EXPECT_EQ(value.ToString(), c.Text) << c.Text;
    }
    // An enumeration value made without a name falls back to its ordinal as text.
    EXPECT_EQ(TValue::FromEnum("TKind", 4).ToString(), "4");
    EXPECT_TRUE(Sample(sLongBool).IsBoolean());
    // Both samples have kind tkEnumeration, so the kind alone does not make a value boolean.
    EXPECT_FALSE(Sample(sEnum).IsBoolean());
    EXPECT_TRUE(Sample(sDate).IsDateTime());
    EXPECT_THROW(TValue::FromEnum("Boolean", 1), EArgumentException);
}

TEST(TValue, StrictCastsRaiseInvalidCast) {
    using TCast = std::function<void(const TValue&)>;
    const std::pair<const char*, TCast> casts[] = {
        {"AsInteger", [](const TValue& v) { v.AsInteger(); }},
        {"AsInt64", [](const TValue& v) { v.AsInt64(); }},
        {"AsBoolean", [](const TValue& v) { v.AsBoolean(); }},
        {"AsDouble", [](const TValue& v) { v.AsDouble(); }},
        {"AsString", [](const TValue& v) { v.AsString(); }},
        {"AsOrdinal", [](const TValue& v) { v.AsOrdinal(); }},
        {"RecordData", [](const TValue& v) { v.RecordData(); }},
    };
    // Which casts each sample allows, in the order of `casts`.
    const std::pair<TSample, const char*> allowed[] = {
        {sEmpty, "-------"},  {sInt32, "II-I-I-"}, {sInt64, "-I-I-I-"},    {sSingle, "---I---"},
        {sDouble, "---I---"}, {sBool, "--I--I-"},  {sLongBool, "--I--I-"}, {sEnum, "-----I-"},
        {sString, "----I--"}, {sChar, "----II-"},  {sRecord, "------I"},   {sDate, "---I---"},
        {sObject, "-------"},
    };
    // Position i of a mask belongs to casts[i]: 'I' must succeed, '-' must raise EInvalidCast. For
    // sInt32, "II-I-I-" permits AsInteger, AsInt64, AsDouble and AsOrdinal. sInt64 is refused by
    // AsInteger because 2^40 does not fit in 32 bits.
    for (const auto& [sample, mask] : allowed) {
        const std::string expected = mask;
        for (size_t i = 0; i < std::size(casts); ++i) {
            const TValue& value = Sample(sample);
            if (expected[i] == 'I')
                EXPECT_NO_THROW(casts[i].second(value)) << casts[i].first << " of " << value.ToString();
            else
                EXPECT_THROW(casts[i].second(value), EInvalidCast)
                    << casts[i].first << " of " << value.ToString();
        }
    }
}

TEST(TValue, CastResults) {
    EXPECT_EQ(Sample(sInt32).AsInteger(), -3);
    EXPECT_EQ(Sample(sInt32).AsDouble(), -3.0);
    EXPECT_EQ(TValue(int64_t(-5)).AsInteger(), -5); // a 64-bit value that fits
    EXPECT_EQ(Sample(sInt64).AsInt64(), int64_t(1) << 40);
    EXPECT_EQ(Sample(sSingle).AsSingle(), 0.1f);
    // Widening keeps the rounding error of the float, so the expected value is 0.1f converted, not
    // the double 0.1.
    EXPECT_EQ(Sample(sSingle).AsDouble(), static_cast<double>(0.1f));
    EXPECT_TRUE(Sample(sBool).AsBoolean());
    EXPECT_EQ(Sample(sBool).AsOrdinal(), 1);
    EXPECT_EQ(Sample(sEnum).AsOrdinal(), 2);
    EXPECT_EQ(Sample(sString).AsString(), "text");
    EXPECT_EQ(Sample(sChar).AsOrdinal(), 'c');

    const auto point = Sample(sRecord).AsRecord<TSamplePoint>("TPointF");
    EXPECT_EQ(point.X, 1.5f);
    EXPECT_EQ(point.Y, -2.0f);
    EXPECT_EQ(Sample(sRecord).RecordData().size(), sizeof(TSamplePoint));
    // Both the type name and the size have to match: here the name differs, and in the next line
    // the name is right but int32_t has 4 bytes against the record's 8.
    EXPECT_THROW(Sample(sRecord).AsRecord<TSamplePoint>("TPoint"), EInvalidCast);
    EXPECT_THROW(Sample(sRecord).AsRecord<int32_t>("TPointF"), EInvalidCast);
}

TEST(TValue, EqualityAndDefaultFloatText) {
    EXPECT_EQ(TValue(1), TValue(1));
    EXPECT_NE(TValue(1), TValue(int64_t(1))); // kinds differ
    EXPECT_NE(TValue(1.0f), TValue(1.0));     // type names differ
    EXPECT_NE(TValue(true), TValue::FromLongBool(true));
    EXPECT_EQ(TValue::FromRecord("TPointF", TSamplePoint{1, 2}),
              TValue::FromRecord("TPointF", TSamplePoint{1, 2}));
    // Same type name and same X; the differing Y alone makes the records unequal.
    EXPECT_NE(TValue::FromRecord("TPointF", TSamplePoint{1, 2}),
              TValue::FromRecord("TPointF", TSamplePoint{1, 3}));
    EXPECT_EQ(TValue(), TValue());

    // The text form follows the process default settings.
    const TFormatSettings saved = FormatSettings();
    // FormatSettings() gives access to state shared by the whole process, so the German decimal
    // comma applies to every later conversion until the saved copy is put back.
    FormatSettings() = TFormatSettings::Create("de-DE");
    const std::string text = TValue(1.5).ToString();
    // Restored before the check, so a failed expectation does not leave German settings to other
    // tests.
    FormatSettings() = saved;
    EXPECT_EQ(text, "1,5");
}
