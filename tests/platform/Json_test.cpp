#include "platform/objects/Platform.Json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace Platform;

TEST(Json, DuplicateNamesKeptInOrderAndLookupFindsTheFirst) {
    auto value = TJSONValue::Parse(R"({"b":1,"a":"x","b":2,"c":[true,false,null]})");
    auto* object = dynamic_cast<TJSONObject*>(value.get());
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->Count(), 4);
    EXPECT_EQ(object->Pairs(0).Name(), "b");
    EXPECT_EQ(object->Pairs(2).Name(), "b");
    EXPECT_EQ(object->Pairs(2).JsonValue()->Value(), "2");
    EXPECT_EQ(object->GetValue("b")->Value(), "1");
    EXPECT_EQ(object->GetValue<TJSONString>("a")->Text(), "x");
    EXPECT_EQ(object->GetValue<TJSONNumber>("a"), nullptr);
    EXPECT_EQ(object->GetValue("missing"), nullptr);
    EXPECT_EQ(object->ToJSON(), R"({"b":1,"a":"x","b":2,"c":[true,false,null]})");

    auto removed = object->RemovePair("b");
    EXPECT_EQ(removed->Value(), "1");
    EXPECT_EQ(object->GetValue("b")->Value(), "2");
    EXPECT_THROW(object->Pairs(3), EListError);
}

TEST(Json, NumbersKeepTheirTextAndKind) {
    struct Case {
        const char* Text;
        bool Integer;
        double Value;
    };
    const Case cases[] = {{"1.50", false, 1.5},  {"1e3", false, 1000},
                          {"-0", true, 0},       {"42", true, 42},
                          {"2E-2", false, 0.02}, {"123456789012345678901234", true, 1.2345678901234568e23}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        auto value = TJSONValue::Parse(std::string("[") + c.Text + "]");
        auto* number = dynamic_cast<TJSONNumber*>(static_cast<TJSONArray*>(value.get())->Items(0));
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->Text(), c.Text);
        EXPECT_EQ(number->IsInteger(), c.Integer);
        EXPECT_DOUBLE_EQ(number->AsDouble(), c.Value);
        EXPECT_EQ(value->ToJSON(), std::string("[") + c.Text + "]");
    }
    EXPECT_EQ(TJSONNumber::FromText("7")->AsInt(), 7);
    EXPECT_THROW(TJSONNumber::FromText("1e3")->AsInt(), EJSONException);
    EXPECT_THROW(TJSONNumber::FromText("3000000000")->AsInt(), EJSONException);
    EXPECT_EQ(TJSONNumber::FromText("3000000000")->AsInt64(), 3000000000LL);
    EXPECT_THROW(TJSONNumber::FromText("1.2.3"), EJSONException);
    EXPECT_THROW(TJSONNumber(std::nan("")), EJSONException);
    // A number too large for a double is refused rather than read as 0; a tiny one is 0.
    EXPECT_THROW(TJSONNumber::FromText("1e400")->AsDouble(), EJSONException);
    EXPECT_EQ(TJSONNumber::FromText("-1e-400")->AsDouble(), 0.0);
}

TEST(Json, NumbersFromFloatsUseTheGeneralFloatText) {
    struct Case {
        double Value;
        const char* Text;
    };
    const Case cases[] = {{2.0, "2"},     {0.1, "0.1"},       {0.1f, "0.100000001490116"},   {-2.5, "-2.5"},
                          {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {1.0 / 3, "0.333333333333333"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TJSONArray array;
        array.Add(c.Value);
        EXPECT_EQ(array.ToJSON(), std::string("[") + c.Text + "]");
        // Every such text is a JSON number the parser takes back.
        auto back = TJSONValue::Parse(array.ToJSON());
        EXPECT_EQ(static_cast<TJSONArray&>(*back).Items(0)->Kind(), TJSONKind::Number);
    }
}

TEST(Json, EscapingIsPureAsciiAndRoundTrips) {
    struct Case {
        std::string Text;
        std::string Escaped;
    };
    const Case cases[] = {
        {"a\"b\\c/d", R"("a\"b\\c\/d")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x01\x1F", 2) + std::string(1, '\0'), R"("\u0001\u001F\u0000")"},
        {"\x7F", "\"\x7F\""},
        {"\xC3\xA9", R"("\u00E9")"},               // é
        {"\xC2\xB4", R"("\u00B4")"},               // acute accent
        {"\xE2\x82\xAC", R"("\u20AC")"},           // euro sign
        {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"}, // outside the BMP: a surrogate pair
        {"{x}", R"("{x}")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Escaped);
        EXPECT_EQ(TJSONString(c.Text).ToJSON(), c.Escaped);
        auto back = TJSONValue::Parse(c.Escaped);
        EXPECT_EQ(back->Value(), c.Text);
    }
    // Bytes that are not UTF-8 cannot come from the parser; the writer still emits valid JSON.
    EXPECT_EQ(TJSONString("a\xFF").ToJSON(), R"("a\uFFFD")");
    TJSONObject object;
    object.AddPair("k\xC3\xA9y", "v").AddPair("n", 3).AddPair("f", 2.5).AddPair("t", true);
    EXPECT_EQ(object.ToJSON(), R"({"k\u00E9y":"v","n":3,"f":2.5,"t":true})");
}

TEST(Json, MalformedInputFailsCleanly) {
    const std::string cases[] = {
        "",
        "{",
        "[1,]",
        R"({"a" 1})",
        "tru",
        "01",
        "1 2",
        "\"\xFF\"",              // not UTF-8
        "\"\xC0\xAF\"",          // overlong
        R"("\uD800")",           // lone surrogate
        std::string("{}\0[", 4), // NUL byte
        "\"abc",
        "[\"a\nb\"]", // raw control character in a string
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TJSONValue::ParseJSONValue(text), nullptr);
        EXPECT_THROW(TJSONValue::Parse(text), EJSONParseException);
    }
    try {
        TJSONValue::Parse("[1, x]");
        FAIL();
    } catch (const EJSONParseException& e) {
        EXPECT_NE(e.Message().find("offset 4"), std::string::npos) << e.Message();
    }
    auto withBom = TJSONValue::Parse("\xEF\xBB\xBF[1]");
    EXPECT_EQ(withBom->ToJSON(), "[1]");
}

TEST(Json, ErrorsNameTheOffsetOfTheFault) {
    struct Case {
        std::string Text;
        size_t Offset;
    };
    const Case cases[] = {
        // A trailing comma is said where it stands.
        {"[1,]", 2},
        {R"({"a" 1})", 5},
        {R"({"a":1,})", 6},
        {"01", 1},
        {"1.e3", 2},
        {"[1 2]", 3},
        {" ", 1},
        {"\"a\xFF\"", 2},
        {std::string("[1,\0]", 5), 3},
        {R"(["x\q"])", 3},
        {R"(["\u12G4"])", 2},
        // Half a surrogate pair, either half, is no character.
        {R"(["\uDC00"])", 2},
        {R"("ab\uD800\u0041")", 3},
        // A number beyond a double's range; a tiny one is read as 0 later.
        {"[1e309]", 1},
        {"[-2e308]", 1},
        {"[0.1e310]", 1},
        {std::string("[1") + std::string(309, '0') + "]", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            TJSONValue::Parse(c.Text);
            ADD_FAILURE() << "parsed";
        } catch (const EJSONParseException& e) {
            EXPECT_NE(e.Message().find("(offset " + std::to_string(c.Offset) + "):"), std::string::npos)
                << e.Message();
        }
    }
    for (const char* text : {"[1e308]", "[1.7976931348623157e308]", "[0.000001e312]", "[1e-400]", "[0e999]",
                             R"(["\uD83D\uDE00\u00e9\/"])"}) {
        SCOPED_TRACE(text);
        EXPECT_NE(TJSONValue::ParseJSONValue(text), nullptr);
    }
}

// The fault's line and column as an editor shows them, beside its byte offset: lines and columns
// from 1, CR LF one line end, columns in characters however many bytes each takes.
TEST(Json, ErrorsNameTheLineAndColumnOfTheFault) {
    struct Case {
        const char* Name;
        std::string Text;
        std::string Message;
    };
    const Case cases[] = {
        {"on the first line", "[1, x]", "Invalid JSON at line 1, column 5 (offset 4): a value was expected"},
        {"at the very start", "]", "Invalid JSON at line 1, column 1 (offset 0): a value was expected"},
        {"on a later line", "{\n  \"a\": 1,\n  \"b\": ?\n}",
         "Invalid JSON at line 3, column 8 (offset 19): a value was expected"},
        {"after CR LF line ends", "[\r\n1,\r\n\r\n  x]",
         "Invalid JSON at line 4, column 3 (offset 11): a value was expected"},
        {"after a lone CR", "[1,\rx]", "Invalid JSON at line 2, column 1 (offset 4): a value was expected"},
        {"a trailing comma in an array", "[\r\n1,\r\n\r\n  ]",
         "Invalid JSON at line 2, column 2 (offset 4): a trailing comma: no element follows it before ']'"},
        {"a trailing comma in an object", "{\n \"a\": 1,\n \"b\": 2,\n}",
         "Invalid JSON at line 3, column 8 (offset 18): a trailing comma: no member follows it before '}'"},
        {"after two- and four-byte characters", "[\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\", x]",
         "Invalid JSON at line 1, column 11 (offset 15): a value was expected"},
        {"after a tab", "[\t?]", "Invalid JSON at line 1, column 3 (offset 2): a value was expected"},
        {"at the end of the text", "{\"a\":\n",
         "Invalid JSON at line 2, column 1 (offset 6): a value was expected"},
        {"at the end of the text without a line end", "[1,\n2",
         "Invalid JSON at line 2, column 2 (offset 5): ',' or ']' expected after an array element"},
        {"after a byte-order mark, which is no column", "\xEF\xBB\xBF[x]",
         "Invalid JSON at line 1, column 2 (offset 1): a value was expected"},
    };
    for (const Case& c : cases) {
        try {
            TJSONValue::Parse(c.Text);
            ADD_FAILURE() << c.Name << ": parsed";
        } catch (const EJSONParseException& e) {
            EXPECT_EQ(e.Message(), c.Message) << c.Name;
        }
    }
}

TEST(Json, DeepNestingFailsCleanlyAndModerateNestingWorks) {
    const int deep = 100000;
    for (const std::string& text :
         {std::string(deep, '[') + std::string(deep, ']'), std::string(deep, '['), [&] {
              std::string s;
              for (int i = 0; i < deep; ++i)
                  s += "{\"a\":";
              return s + "1" + std::string(deep, '}');
          }()}) {
        EXPECT_EQ(TJSONValue::ParseJSONValue(text), nullptr);
    }
    const int fine = TJSONValue::MaxDepth;
    auto value = TJSONValue::Parse(std::string(fine, '[') + std::string(fine, ']'));
    EXPECT_EQ(value->ToJSON().size(), size_t(2 * fine));
    EXPECT_EQ(value->Clone()->ToJSON(), value->ToJSON());
}

TEST(Json, Utf8CompactFormKeepsCharactersAboveAscii) {
    TJSONObject object;
    object.AddPair("n\xC3\xA9", "caf\xC3\xA9 \xF0\x9F\x98\x80 a/b \"q\"\t\x01").AddPair("bad", "a\xFF");
    EXPECT_EQ(object.ToString(), "{\"n\xC3\xA9\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 a\\/b "
                                 "\\\"q\\\"\\t\\u0001\",\"bad\":\"a\xEF\xBF\xBD\"}");
    auto back = TJSONValue::Parse(object.ToString());
    EXPECT_EQ(back->ToJSON(), object.ToJSON());
}

TEST(Json, IndentedFormLaysOutOnePairOrElementPerLine) {
    auto value = TJSONValue::Parse(
        R"({"a":1.50,"b":[1,-0,{"c":"x/y\u2028\u0085\u00E9\n"}],"e":[],"o":{},"big":1e3,"s":2E-2,"t":true,"z":null})");
    const std::string expected = "{\r\n"
                                 "    \"a\": 1.5,\r\n"
                                 "    \"b\": [\r\n"
                                 "        1,\r\n"
                                 "        0,\r\n"
                                 "        {\r\n"
                                 "            \"c\": \"x/y\\u2028\\u0085\xC3\xA9\\n\"\r\n"
                                 "        }\r\n"
                                 "    ],\r\n"
                                 "    \"e\": [],\r\n"
                                 "    \"o\": {},\r\n"
                                 "    \"big\": 1000,\r\n"
                                 "    \"s\": 0.02,\r\n"
                                 "    \"t\": true,\r\n"
                                 "    \"z\": null\r\n"
                                 "}";
    EXPECT_EQ(value->ToIndentedJSON(), expected);
    // The indented text reads back to the same document, numbers apart.
    EXPECT_EQ(TJSONValue::Parse(expected)->ToIndentedJSON(), expected);
    EXPECT_EQ(TJSONArray().ToIndentedJSON(), "[]");
    EXPECT_EQ(TJSONString("a").ToIndentedJSON(), "\"a\"");
    // Numbers whose 15-digit form would pass the largest double keep their exact text, so the
    // indented text still reads back.
    for (const char* extreme : {"-1.7976931348623157e308", "1.7976931348623157e308"}) {
        const std::string indented = TJSONValue::Parse(extreme)->ToIndentedJSON();
        auto back = TJSONValue::ParseJSONValue(indented);
        ASSERT_TRUE(back) << indented;
        EXPECT_EQ(back->ToJSON(), TJSONValue::Parse(extreme)->ToJSON());
    }
    EXPECT_EQ(TJSONValue::Parse("1.7976931348623e308")->ToIndentedJSON(), "1.7976931348623E308");
}

// Parsed values share their document's storage; each must stay whole for as long as it lives,
// wherever it is moved and whichever thread frees it.
TEST(Json, ParsedValuesOutliveTheirDocumentWhereverTheyGo) {
    auto document = TJSONValue::Parse(R"({"keep":{"a":[1,2.50,"three"]},"drop":[true,null],"n":7})");
    auto* root = static_cast<TJSONObject*>(document.get());
    auto kept = root->RemovePair("keep");
    ASSERT_NE(kept, nullptr);
    // Moved into a container built by hand, then the document goes.
    TJSONArray holder;
    holder.Add(std::move(kept));
    holder.Add(std::make_unique<TJSONString>("made here"));
    auto seven = root->RemovePair("n");
    document.reset();
    EXPECT_EQ(holder.ToJSON(), R"([{"a":[1,2.50,"three"]},"made here"])");
    // The last value of the document is freed on another thread.
    std::thread([value = std::move(seven)]() mutable {
        EXPECT_EQ(value->Value(), "7");
        value.reset();
    }).join();
    EXPECT_EQ(holder.Items(0)->ToJSON(), R"({"a":[1,2.50,"three"]})");
    // A failed parse leaves nothing behind, and a later parse is whole.
    EXPECT_EQ(TJSONValue::ParseJSONValue(R"({"a":[1,2,{"b":)"), nullptr);
    EXPECT_EQ(TJSONValue::Parse(R"({"x":{"y":[{"z":1}]},"w":2})")->ToJSON(),
              R"({"x":{"y":[{"z":1}]},"w":2})");
}

// A parsed container keeps its values in its document's storage, sized for what was read; it must
// still grow, shrink and hand its values on like one built by hand.
TEST(Json, ParsedContainersGrowAndShrinkLikeBuiltOnes) {
    auto document = TJSONValue::Parse(R"({"list":[1,"two",[3]],"empty":[],"map":{"a":1,"b":2}})");
    auto& root = static_cast<TJSONObject&>(*document);
    auto& list = static_cast<TJSONArray&>(*root.GetValue("list"));
    for (int i = 0; i < 40; ++i)
        list.Add(i);
    EXPECT_EQ(list.Count(), 43);
    EXPECT_EQ(list.Remove(1)->Value(), "two");
    EXPECT_EQ(list.Items(1)->ToJSON(), "[3]");
    static_cast<TJSONArray&>(*root.GetValue("empty")).Add("x");
    auto& map = static_cast<TJSONObject&>(*root.GetValue("map"));
    map.AddPair("c", 3).AddPair("a", 4);
    EXPECT_EQ(map.RemovePair("a")->Value(), "1");
    EXPECT_EQ(map.ToJSON(), R"({"b":2,"c":3,"a":4})");
    auto moved = root.RemovePair("list");
    document.reset();
    ASSERT_EQ(static_cast<TJSONArray&>(*moved).Count(), 42);
    EXPECT_EQ(static_cast<TJSONArray&>(*moved).Items(41)->Value(), "39");
    EXPECT_EQ(moved->Clone()->ToJSON(), moved->ToJSON());
    // Many documents one after another, some kept: each keeps its own text.
    std::vector<std::unique_ptr<TJSONValue>> kept;
    for (int i = 0; i < 200; ++i) {
        auto value = TJSONValue::Parse("[" + std::to_string(i) + ".5,\"s" + std::to_string(i) + "\"]");
        if (i % 3 == 0)
            kept.push_back(std::move(value));
    }
    for (size_t k = 0; k < kept.size(); ++k)
        EXPECT_EQ(kept[k]->ToJSON(), "[" + std::to_string(k * 3) + ".5,\"s" + std::to_string(k * 3) + "\"]");
}

// A number kept binary (as a binary document's reader keeps it) answers exactly as the number made
// from the same double; its fast readings agree with reading its text.
TEST(Json, NumbersKeptBinaryAnswerAsTheirText) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -3.0,
                                  2.5,
                                  0.1f,
                                  1e20,
                                  1e15,
                                  1e15 - 1,
                                  999999999999999.4,
                                  123456789012345.6,
                                  -1e-300,
                                  double(16777217),
                                  4.9406564584124654e-324,
                                  3.4028234663852886e38};
    uint64_t seed = 42;
    const auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 11;
    };
    for (int i = 0; i < 2000; ++i) {
        const float single = std::ldexp(float(next() % 1000000) - 500000.0f, int(next() % 60) - 40);
        values.push_back(single);
        // What a writer of floats stores (the double its 15-digit text reads as), and values about
        // the midpoint to the next float, where the text may read as either neighbour.
        values.push_back(TJSONNumber(double(single)).AsDouble());
        const double midpoint = (double(single) + double(std::nextafter(single, INFINITY))) / 2;
        for (const int ulps : {0, 1, 7, 30, 200, 5000, 1 << 20})
            for (const int side : {-1, 1})
                values.push_back(std::bit_cast<double>(std::bit_cast<int64_t>(midpoint) + side * ulps));
        values.push_back(std::ldexp(double(next()) - double(1ULL << 52), int(next() % 80) - 60));
        values.push_back(double(int64_t(next() % 2000000) - 1000000));
    }
    for (const double value : values) {
        const TJSONNumber text(value);
        const auto binary = TJSONNumber::FromDouble(value);
        ASSERT_EQ(binary->Text(), text.Text()) << value;
        EXPECT_EQ(binary->IsInteger(), text.IsInteger());
        EXPECT_EQ(binary->Clone()->ToJSON(), text.ToJSON());
        EXPECT_EQ(binary->ToIndentedJSON(), text.ToIndentedJSON());
        const std::string_view digits = text.Text();
        float single = 0;
        if (TJSONNumber::FromDouble(value)->TryFastSingle(single)) {
            float read = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), read);
            EXPECT_EQ(std::bit_cast<uint32_t>(single), std::bit_cast<uint32_t>(read)) << digits;
        } else {
            EXPECT_NE(double(float(value)), value) << digits;
        }
        int64_t integer = 0;
        if (TJSONNumber::FromDouble(value)->TryFastInt64(integer)) {
            int64_t read = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), read);
            EXPECT_TRUE(error == std::errc() && end == digits.data() + digits.size()) << digits;
            EXPECT_EQ(integer, read) << digits;
        }
    }
    EXPECT_THROW(TJSONNumber::FromDouble(std::nan("")), EJSONException);
    // Beyond the float's range (no cast is made: it would be undefined) the text decides.
    for (const double beyond : {1e39, -1e39, 1e300}) {
        float single = 0;
        EXPECT_FALSE(TJSONNumber::FromDouble(beyond)->TryFastSingle(single)) << beyond;
    }
    // A number made from text is never read the fast way.
    float single = 0;
    int64_t integer = 0;
    EXPECT_FALSE(TJSONNumber(2.5).TryFastSingle(single));
    EXPECT_FALSE(TJSONNumber(int64_t(3)).TryFastInt64(integer));
}

TEST(Json, ABinaryNumbersTextIsMadeOnceForReadersOnManyThreads) {
    const auto number = TJSONNumber::FromDouble(0.1f);
    std::vector<std::thread> readers;
    std::vector<const char*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&, i] { seen[i] = number->Text().data(); });
    for (auto& reader : readers)
        reader.join();
    for (const char* text : seen)
        EXPECT_EQ(text, seen[0]);
    EXPECT_EQ(number->Text(), "0.100000001490116");
}

// Documents name their arena by a 16-bit slot, 0 being the heap. With every slot taken a parse
// makes its values on the heap, and the slots that free up later are real ones: a document must
// never live in an arena under slot 0, or freeing it hands arena memory to the heap.
TEST(Json, DocumentsStayWholeWhenEveryArenaSlotIsTaken) {
    // Open scopes each hold a slot (and no memory yet); more scopes than slots, so several find
    // none. They are nested, so they close last first.
    std::vector<std::unique_ptr<TJSONArenaScope>> scopes;
    for (int i = 0; i < 65536 + 8; ++i)
        scopes.push_back(std::make_unique<TJSONArenaScope>(0));
    std::vector<std::unique_ptr<TJSONValue>> documents;
    for (int i = 0; i < 4; ++i)
        documents.push_back(TJSONValue::Parse(R"({"full":[)" + std::to_string(i) + R"(,"text"]})"));
    while (!scopes.empty())
        scopes.pop_back();
    for (int i = 0; i < 4; ++i)
        documents.push_back(TJSONValue::Parse(R"({"free":[)" + std::to_string(i) + R"(,"text"]})"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(documents[size_t(i)]->ToJSON(), R"({"full":[)" + std::to_string(i) + R"(,"text"]})");
        EXPECT_EQ(documents[size_t(i) + 4]->ToJSON(), R"({"free":[)" + std::to_string(i) + R"(,"text"]})");
    }
    // Freed one by one, in and out of arenas, with nothing handed to the wrong allocator.
    documents.clear();
    EXPECT_EQ(TJSONValue::Parse(R"([1,2,3])")->ToJSON(), "[1,2,3]");
}

// Arrays of numbers read as views of the text: read in place by a cursor, made into values on first
// access, and the same as the ordinary reading either way; every other array is read as usual.
TEST(Json, NumberArraysReadAsViewsMatchTheOrdinaryReading) {
    const std::string text = "{\"a\": [1, -2.50, 3e2, 0.100000001490116, -0, 6, 7, 8.25E-1],\r\n"
                             " \"short\": [1, 2], \"mixed\": [1, 2, 3, 4, 5, 6, 7, \"8\"],"
                             " \"nested\": [[1, 2, 3, 4, 5, 6, 7, 8, 9]], \"empty\": []}";
    const auto ordinary = TJSONValue::Parse(text);
    const auto viewed = TJSONValue::ParseJSONValueWithViews(text);
    ASSERT_TRUE(viewed);
    const auto& object = static_cast<const TJSONObject&>(*viewed);
    const auto* a = object.GetValue<TJSONArray>("a");
    const auto* inner = object.GetValue<TJSONArray>("nested")->Items(0);
    EXPECT_TRUE(a->IsView());
    EXPECT_TRUE(static_cast<const TJSONArray*>(inner)->IsView());
    EXPECT_FALSE(object.GetValue<TJSONArray>("short")->IsView());
    EXPECT_FALSE(object.GetValue<TJSONArray>("mixed")->IsView());
    EXPECT_EQ(a->Count(), 8);
    TJSONNumberCursor cursor(*a);
    const char* texts[] = {"1", "-2.50", "3e2", "0.100000001490116", "-0", "6", "7", "8.25E-1"};
    std::string scratch;
    for (const char* expected : texts) {
        const TJSONNumberRef number = cursor.Next();
        EXPECT_EQ(number.Form, TJSONNumberRef::TForm::Text);
        EXPECT_EQ(number.Text(scratch), expected);
    }
    // Values made on demand: the document reads and writes as the ordinary one.
    EXPECT_EQ(viewed->ToJSON(), ordinary->ToJSON());
    EXPECT_FALSE(a->IsView());
    EXPECT_EQ(a->Items(1)->Value(), "-2.50");
    EXPECT_EQ(viewed->Clone()->ToIndentedJSON(), ordinary->ToIndentedJSON());

    // Faults inside a number array are found as by the ordinary reading.
    for (const char* bad : {"[1,2,3,4,5,6,7,8,1.]", "[1,2,3,4,5,6,7,8,9", "[1,2,3,4,5,6,7,8,9,]",
                            "[1,2,3,4,5,6,7,8 9]", "[1,2,3,4,5,6,7,8,1e999]", "[01,2,3,4,5,6,7,8]"}) {
        EXPECT_FALSE(TJSONValue::ParseJSONValueWithViews(bad)) << bad;
        EXPECT_FALSE(TJSONValue::ParseJSONValue(bad)) << bad;
    }
}
