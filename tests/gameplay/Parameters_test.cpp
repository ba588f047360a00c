/*
 * Checks what happens to parameter values of many kinds when they pass through JSON and through
 * the inventory's XML. ReadBack sends one value through JSON text, which shows the kinds that
 * survive and those that come back changed or empty. Handwritten JSON then covers input the writer
 * would not produce. The XML form keeps just the text of a value, so its kind is worked out again
 * on reading and depends on the decimal separator.
 */
#include "FormatSettingsGuard.h"

#include "lib/gameplay/Vantrel.Utils.Inventory.h"
#include "lib/gameplay/Vantrel.Utils.Parameters.h"

#include "XmlTestSupport.h"
#include "platform/runtime/Platform.Types3D.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::TFormatSettingsGuard;

namespace {

std::unique_ptr<TJSONValue> Json(std::string_view AText) {
    return TJSONValue::Parse(AText);
}

// Goes through JSON text and not merely the value tree, so number formatting and string escapes
// are covered too. The count check reports a value that was dropped on the way.
TValue ReadBack(const TValue& AValue) {
    TVantrelParametersMap map;
    map.AddOrSetValue("v", AValue);
    TVantrelParametersMap copy;
    copy.FromJSON(Json(map.ToJSON()->ToJSON()).get());
    EXPECT_EQ(copy.Count(), 1);
    return copy["v"];
}

} // namespace

TEST(Parameters, JsonKeepsEveryValueKind) {
    TMatrix3D matrix;
    // Fills the matrix through a pointer to its first field, so the 16 floats must lie one after
    // another from m11. The values run from -3.0 to 4.5 and all differ, which exposes swapped
    // cells.
    for (int i = 0; i < 16; ++i)
        (&matrix.m11)[i] = 0.5f * float(i) - 3.0f;
    // These values come back with the same kind. The int64_t lies outside the 32-bit range and the
    // double has a fraction on purpose, because smaller or whole numbers return as int.
    const TValue same[] = {
        TValue(42),
        TValue(int64_t(-9000000000000)),
        TValue(2.5),
        TValue(true),
        TValue(false),
        TValue(std::string("quote \" backslash \\ slash / line\nbreak \xE2\x98\x83")),
        TValue(),
        ToValue(TPoint{3, -4}),
        ToValue(TPointF{0.1f, -2.5f}),
        ToValue(TPoint3D{1, 2, 3}),
        ToValue(TVector3D{1, 2, 3, 4}),
        ToValue(TQuaternion3D::Create(0.25f, 0.5f, 0.75f, 1)),
        ToValue(TMatrix{1, 2, 3, 4, 5, 6, 7, 8, 9}),
        ToValue(matrix),
        ToValue(TAlphaColorF::Create(0.2f, 0.4f, 0.6f, 0.8f)),
    };
    for (const TValue& value : same)
        EXPECT_EQ(ReadBack(value), value) << value.TypeName() << " " << value.ToString();

    // What changes kind on the way, as the JSON form says.
    EXPECT_EQ(ReadBack(TValue(2.0)), TValue(2));
    // JSON does not record the width, so a number that fits 32 bits comes back as int.
    EXPECT_EQ(ReadBack(TValue(int64_t(7))), TValue(7));
    EXPECT_EQ(ReadBack(TValue('c')), TValue(std::string("c")));
    // Just the ordinal is written; the type name and "shFlat" are lost.
    EXPECT_EQ(ReadBack(TValue::FromEnum("TShade", 3, "shFlat")), TValue(3));
    // A whole number too, but far beyond 64 bits, so it stays a double.
    EXPECT_EQ(ReadBack(TValue(1e300)), TValue(1e300));
    // JSON has no form for NaN, so the value comes back empty.
    EXPECT_TRUE(ReadBack(TValue(std::nan(""))).IsEmpty());
    // The record name decides, not the content: a TPoint under an unknown name is not restored.
    EXPECT_TRUE(ReadBack(TValue::FromRecord("TOther", TPoint{1, 2})).IsEmpty());
    EXPECT_TRUE(ReadBack(TValue::FromOther(tkClass, "TObject")).IsEmpty());

    TVantrelParametersMap map;
    map.AddOrSetValue("p", ToValue(TPoint{3, -4}));
    map.AddOrSetValue("e", TValue());
    // Fixes the exact text. Integer coordinates also go under FloatArrayValue, and an empty value
    // is written as null, which keeps its key.
    EXPECT_EQ(
        map.ToJSON()->ToJSON(),
        R"({"Values":[{"Key":"p","Value":{"Class":"TPoint","FloatArrayValue":[3,-4]}},{"Key":"e","Value":null}]})");
}

TEST(Parameters, JsonReadingRules) {
    TVantrelParametersMap map;
    map.AddOrSetValue("old", TValue(1));
    map.FromJSON(Json(R"({"Values":[
        {"Key":"int","Value":12},
        {"Key":"wide","Value":12345678901},
        {"Key":"huge","Value":123456789012345678901},
        {"Key":"exp","Value":1E20},
        {"Key":"real","Value":1.5},
        {"Key":"round","Value":{"Class":"TPoint","FloatArrayValue":[2.5,3.5]}},
        {"Key":"short","Value":{"Class":"TVector3D","FloatArrayValue":[1,2]}},
        {"Key":"long","Value":{"Class":"TPointF","FloatArrayValue":[1,2,3]}},
        {"Key":"unknown","Value":{"Class":"TNothing","FloatArrayValue":[1]}},
        {"Key":"noclass","Value":{"FloatArrayValue":[1]}},
        {"Key":"noarray","Value":{"Class":"TPoint"}},
        {"Key":"far","Value":{"Class":"TPoint","FloatArrayValue":[1e20,0]}},
        {"Key":"list","Value":[1]},
        {"Key":"null","Value":null},
        7, {"Key":5,"Value":1}, {"Key":"novalue"},
        {"Key":"int","Value":"replaced"}
    ]})")
                     .get());
    EXPECT_FALSE(map.ContainsKey("old"));
    EXPECT_FALSE(map.ContainsKey("novalue"));
    // A repeated key replaces the earlier value, even with one of another kind.
    EXPECT_EQ(map["int"], TValue(std::string("replaced")));
    EXPECT_EQ(map["wide"], TValue(int64_t(12345678901)));
    // Too large for 64 bits, so it is read as a double.
    EXPECT_EQ(map["huge"], TValue(123456789012345678901.0));
    EXPECT_EQ(map["exp"], TValue(1e20));
    EXPECT_EQ(map["real"], TValue(1.5));
    // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(map["round"], ToValue(TPoint{2, 4}));
    // Surplus numbers are ignored, whereas too few, as in "short", make the value empty.
    EXPECT_EQ(map["long"], ToValue(TPointF{1, 2}));
    // Unusable values keep their key with an empty value; 1e20 in "far" does not fit an integer
    // coordinate.
    for (const char* empty : {"short", "unknown", "noclass", "noarray", "far", "list", "null"})
        EXPECT_TRUE(map[empty].IsEmpty()) << empty;
    // The 14 distinct keys; the bare 7, the numeric key and "novalue" add nothing, and the second
    // "int" reuses its entry.
    EXPECT_EQ(map.Count(), 14);

    EXPECT_THROW(
        map.FromJSON(
            Json(
                R"({"Values":[{"Key":"a","Value":1},{"Key":"b","Value":{"Class":"TPoint","FloatArrayValue":["x",1]}}]})")
                .get()),
        EInvalidCast);
    // Reading is not undone by the exception: "a" was stored before "b" failed, and it stays.
    EXPECT_EQ(map.Count(), 1);
    // An object in place of the array counts as no entries, and the map is still cleared.
    map.FromJSON(Json(R"({"Values":{}})").get());
    EXPECT_TRUE(map.IsEmpty());
}

TEST(Parameters, AssignCopiesEntries) {
    TVantrelParametersMap map;
    map.AddOrSetValue("a", TValue(1));
    TVantrelParametersMap copy;
    copy.AddOrSetValue("b", TValue(2));
    copy.Assign(&map);
    // The entry "b" is gone, so Assign replaces the content and does not merge.
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy["a"], TValue(1));
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.IsEmpty());
}

TEST(Parameters, InventoryXmlKeepsWhatTheTextSays) {
    // FormatSettings() is shared state that is changed further down. A local guard is destroyed
    // even when an ASSERT leaves the test early.
    TFormatSettingsGuard restore;
    TVantrelInventoryParameters params;
    params.AddOrSetValue("count", TValue(3));
    params.AddOrSetValue("wide", TValue(int64_t(-12345678901)));
    params.AddOrSetValue("real", TValue(0.25));
    params.AddOrSetValue("flag", TValue(true));
    params.AddOrSetValue("name", TValue(std::string("a & <b>")));
    params.AddOrSetValue("none", TValue());
    params.AddOrSetValue("pos", ToValue(TPoint3D{1, 2, 3}));

    // Captures by reference and writes anew on each call, so the second call sees the changed
    // separator. The pairs are copied out in order because the map ends with the lambda.
    const auto roundTrip = [&] {
        TKw_XmlDocument doc;
        auto* root = Create<TKw_XmlElement>(&doc, nullptr, "", "xml");
        root->setKind(kwDocument);
        doc.setRoot(root);
        params.ToXml(Create<TKw_XmlElement>(&doc, root, "", "params"));
        TKw_XmlDocument again;
        again.loadFromString(doc.saveToString());
        TVantrelInventoryParameters copy;
        copy.FromXml(static_cast<TKw_XmlElement*>(again.root())->find("params"));
        return std::vector<std::pair<std::string, TValue>>(copy.begin(), copy.end());
    };
    auto read = roundTrip();
    ASSERT_EQ(read.size(), 7u);
    EXPECT_EQ(read[0].second, TValue(3));
    EXPECT_EQ(read[1].second, TValue(int64_t(-12345678901)));
    EXPECT_EQ(read[2].second, TValue(0.25));
    EXPECT_EQ(read[3].second, TValue(true));
    EXPECT_EQ(read[4].second, TValue(std::string("a & <b>")));
    // An empty value and a record are written as placeholder text and come back as plain strings.
    EXPECT_EQ(read[5].second, TValue(std::string("(empty)")));
    EXPECT_EQ(read[6].second, TValue(std::string("(record)")));

    FormatSettings().DecimalSeparator = ',';
    read = roundTrip();
    // The writer follows the separator, but "0,25" is not recognised as a number on reading and
    // stays a string.
    EXPECT_EQ(read[2].second, TValue(std::string("0,25")));

    TKw_XmlDocument doc;
    doc.loadFromString("<?xml?><p><param id=\"a\">1</param><param>x</param><other id=\"b\"/>"
                       "<param id=\"42\">2</param><param id=\"c\">3</param></p>");
    TVantrelInventoryParameters strict;
    EXPECT_THROW(strict.FromXml(static_cast<TKw_XmlElement*>(doc.root())->find("p")), EInvalidCast);
    // "a" was read before the exception and remains, while "c" at the end is not reached.
    ASSERT_EQ(strict.Count(), 1);
    EXPECT_EQ(strict["a"], TValue(1));
    strict.FromXml(nullptr);
    EXPECT_TRUE(strict.IsEmpty());
}
