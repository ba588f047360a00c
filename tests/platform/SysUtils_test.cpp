/*
 * Checks the runtime's conversions between text and numbers, dates, paths, GUIDs, URLs and
 * encodings, and its file saving, against fixed expected results. Most tests fill a local table,
 * loop over it and compare with EXPECT, so one bad row doesn't hide the others; ASSERT is kept for
 * steps the rest of a test depends on. Parsers are tried in pairs: the Try form must return false
 * and leave its output alone where the plain form raises EConvertError. A few tests change state
 * shared by the process, namely the default format settings, environment variables and errno, or
 * work in a fresh temporary folder that they remove at the end.
 */
#include "FormatSettingsGuard.h"

#include "platform/runtime/Platform.Encoding.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Guid.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;
using VantrelTest::TFormatSettingsGuard;

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
// NaN compares unequal even to itself, so tests that use it compare the printed text, ask
// std::isnan or expect an exception, and don't compare the value.
const double NaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Pins where the general form changes over: 0.0001 and 999999999999999 are still written out,
// while 1e-5 and 1e15 take an exponent. Rounding to fifteen digits comes first, so
// 9999999999999999 turns into 1E16. The exponent has no plus sign and no leading zeros, and
// negative zero loses its sign.
TEST(FloatToStr, GeneralFormWithFifteenDigits) {
    struct TCase {
        double Value;
        const char* Text;
    };
    // Different doubles may share one text: 0.30000000000000004 prints as 0.3 because its
    // difference lies beyond the fifteenth digit.
    const TCase cases[] = {
        {0.1f, "0.100000001490116"}, // a single is widened first
        {0.1, "0.1"},
        {2.0, "2"},
        {-2.5, "-2.5"},
        {100.0, "100"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.30000000000000004, "0.3"},
        {0.0001, "0.0001"},
        {1e-5, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {-1.25e-10, "-1.25E-10"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},
        {9999999999999999.0, "1E16"},
        {1e20, "1E20"},
        {1.7976931348623157e308, "1.79769313486232E308"},
        {5e-324, "4.94065645841247E-324"},
        {0.0, "0"},
        {-0.0, "0"},
        {NaN, "NAN"},
        {Inf, "INF"},
        {-Inf, "-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStr(c.Value, EnUsFormatSettings()), c.Text) << c.Text;
}

TEST(FloatToStr, AgreesWithTheCLibraryOnDigits) {
    // The same digits and range as "%.15g"; only the exponent is spelled "E20"/"E-5".
    const auto reference = [](double AValue) {
        // Forty bytes are ample: the longest "%.15g" result has a sign, fifteen digits, a point
        // and an exponent such as e-308, which makes 22 characters and the terminator.
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.15g", AValue);
        std::string text = buffer;
        // Texts without an exponent need no respelling and are returned as the C library wrote
        // them.
        const size_t e = text.find('e');
        if (e == std::string::npos)
            return text;
        const char sign = text[e + 1];
        // Starts behind the exponent's sign and skips its leading zeros, so "1e-05" gives "1E-5"
        // and "1e+20" gives "1E20". A nonzero digit is always found, because "%.15g" uses an
        // exponent only below -4 or from 15 up.
        const size_t digits = text.find_first_not_of('0', e + 2);
        return text.substr(0, e) + "E" + (sign == '-' ? "-" : "") + text.substr(digits);
    };
    // A fixed seed repeats the same values on each run with the same library, so a failure can be
    // reproduced.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    // Exponents from -30 to 30 reach both sides of the switch between plain and exponent form, and
    // the values stay below 1e31, well inside the range of a float.
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        const double value = mantissa(random) * std::pow(10.0, exponent(random));
        // Rounding to float and widening again keeps the float's exact value in a double, so
        // digits past the float's own precision appear in the text, as with 0.1f above.
        const double single = static_cast<float>(value);
        // ASSERT stops at the first mismatch; EXPECT could report the same fault up to 40000
        // times.
        ASSERT_EQ(FloatToStr(value, EnUsFormatSettings()), reference(value)) << value;
        ASSERT_EQ(FloatToStr(single, EnUsFormatSettings()), reference(single)) << single;
    }
}

TEST(FloatToStr, UsesTheDecimalSeparatorOfTheSettings) {
    const TFormatSettings german = TFormatSettings::Create("de-DE");
    EXPECT_EQ(german.DecimalSeparator, ',');
    EXPECT_EQ(german.ThousandSeparator, '.');
    EXPECT_EQ(TFormatSettings::Create("en-US").DecimalSeparator, '.');
    EXPECT_EQ(FloatToStr(-1.5, german), "-1,5");
    EXPECT_EQ(FloatToStr(1.5e-7, german), "1,5E-7");

    // The default settings belong to the whole process, so the guard is set up before they are
    // overwritten. The assignment goes through the reference that FormatSettings() returns, and
    // calls without a settings argument then both write and read the comma.
    TFormatSettingsGuard guard;
    EXPECT_EQ(FloatToStr(0.5), "0.5");
    FormatSettings() = german;
    EXPECT_EQ(FloatToStr(0.5), "0,5");
    EXPECT_EQ(StrToFloat("0,25"), 0.25);
}

// These doubles have at most fifteen significant digits, so the text loses nothing. A value such
// as 1.0 / 3.0 would not fit here, since its text 0.333333333333333 reads back as a neighbouring
// double.
TEST(FloatToStr, TextReadsBackToTheSameValue) {
    const double values[] = {0.1, -2.5, 1e-5, 1e20, 123.456, 6.02214076e23, 1e-300, 0.000123};
    for (const double value : values)
        EXPECT_EQ(StrToFloat(FloatToStr(value, EnUsFormatSettings()), EnUsFormatSettings()), value) << value;
    // Singles survive the trip through their widened text.
    const float singles[] = {0.1f, 1.0f / 3.0f, 3.4028235e38f, 1e-38f, -7.25f};
    // A float is identified by nine significant digits, so the fifteen of its widened text are
    // enough, but the value read back must be narrowed to float before it is compared.
    for (const float value : singles)
        EXPECT_EQ(
            static_cast<float>(StrToFloat(FloatToStr(value, EnUsFormatSettings()), EnUsFormatSettings())),
            value)
            << value;
}

// The two numbers mean different things by form. Fixed and number take the second as decimals;
// exponent takes the first as significant digits and the second as the least number of exponent
// digits, so 4 and 2 give 1.235E+03. General uses only significant digits here: with 6 the value
// is still written out, but with 3 its four integer digits no longer fit and it becomes 1.23E3.
TEST(FloatToStrF, FixedExponentAndNumberForms) {
    EXPECT_EQ(FloatToStrF(1234.5678, ffFixed, 15, 2), "1234.57");
    EXPECT_EQ(FloatToStrF(1234.5678, ffNumber, 15, 2), "1,234.57");
    EXPECT_EQ(FloatToStrF(1234.5678, ffExponent, 4, 2), "1.235E+03");
    EXPECT_EQ(FloatToStrF(1234.5678, ffGeneral, 6, 0), "1234.57");
    EXPECT_EQ(FloatToStrF(1234.5678, ffGeneral, 3, 0), "1.23E3");
}

// Too small and too large are treated differently: 1e-400 is accepted and becomes zero with the
// text's sign, while 1e400 is among the refused texts below. 0e999 is accepted because a zero
// stays zero whatever its exponent.
TEST(StrToFloat, AcceptedTexts) {
    struct TCase {
        const char* Text;
        double Value;
    };
    const TCase cases[] = {
        {"1.5", 1.5},       {"+1.5", 1.5},
        {"-0.25", -0.25},   {" 2 ", 2.0},
        {"1E5", 1e5},       {"1e-05", 1e-5},
        {"2.5e+3", 2500.0}, {".5", 0.5},
        {"5.", 5.0},        {"007", 7.0},
        {"1e-400", 0.0},    {"-1e-400", -0.0},
        {"0e999", 0.0},     {"INF", Inf},
        {"-inf", -Inf},     {"1.7976931348623157E308", 1.7976931348623157e308},
    };
    for (const auto& c : cases) {
        // Starting from -1, a value no row expects, shows up a call that returns true without
        // storing a result.
        double value = -1;
        EXPECT_TRUE(TryStrToFloat(c.Text, value, EnUsFormatSettings())) << c.Text;
        EXPECT_EQ(value, c.Value) << c.Text;
        // Zero and negative zero compare equal, so the sign bit is needed to tell "-1e-400" from
        // "1e-400".
        EXPECT_EQ(std::signbit(value), std::signbit(c.Value)) << c.Text;
    }
    // NaN needs its own check because the equality test in the loop would fail even for a correct
    // result.
    double nan = 0;
    EXPECT_TRUE(TryStrToFloat("NAN", nan, EnUsFormatSettings()));
    EXPECT_TRUE(std::isnan(nan));
}

// The whole text must be one number: "1.5x", "1 2" and "1e5.0" fail although they begin with one.
// "1,5" fails because en-US has a point as its decimal separator, and the hexadecimal forms that
// StrToInt takes are refused here.
TEST(StrToFloat, RefusedTexts) {
    const char* texts[] = {"",    " ",   "1,5",  "1.2.3", "e5", "1e",  "1e+",   "abc",   "1.5x",
                           "--1", "+-1", "0x10", "1e400", ".",  "1 2", "1e5.0", "1.0e-", "$10"};
    for (const char* text : texts) {
        // The preset 42 proves that a refused text leaves the caller's variable unchanged, which
        // callers may use to keep a default.
        double value = 42;
        EXPECT_FALSE(TryStrToFloat(text, value, EnUsFormatSettings())) << text;
        EXPECT_EQ(value, 42) << text;
        EXPECT_THROW(StrToFloat(text, EnUsFormatSettings()), EConvertError) << text;
    }
    EXPECT_EQ(StrToFloatDef("x", 3.5), 3.5);
}

// Hexadecimal digits describe a bit pattern and may fill the full width, so $FFFFFFFF is -1 as 32
// bits. Decimal texts are held to the signed range, so 2147483648 is refused. The prefix may be
// "$", "0x" or a bare "x", and a minus may stand before it.
TEST(StrToInt, DecimalAndHexadecimalForms) {
    struct TCase {
        const char* Text;
        int32_t Value;
    };
    const TCase cases[] = {
        {"42", 42},
        {"-42", -42},
        {"+7", 7},
        {" 12 ", 12},
        {"$1A", 26},
        {"0x1A", 26},
        {"0X1a", 26},
        {"x1f", 31},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"$7FFFFFFF", INT32_MAX},
        {"000", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrToInt(c.Text), c.Value) << c.Text;
        // Only "$FFFFFFFF" has an F as its second character. In 64 bits the same eight digits
        // leave the sign bit clear, so that row must give 4294967295 instead of -1; the other rows
        // agree in both widths.
        EXPECT_EQ(StrToInt64(c.Text), c.Text[1] == 'F' ? 0xFFFFFFFFll : c.Value) << c.Text;
    }
    // "$1FFFFFFFF" needs 33 bits and is refused, not cut to 32. Blanks are accepted around a
    // number but not inside it.
    const char* bad[] = {"",    " ",   "2147483648", "-2147483649", "$",   "0x", "12a",
                         "1.0", "1e5", "--1",        "$1FFFFFFFF",  "1 2", "-"};
    for (const char* text : bad) {
        int32_t value = 99;
        EXPECT_FALSE(TryStrToInt(text, value)) << text;
        EXPECT_EQ(value, 99) << text;
        EXPECT_THROW(StrToInt(text), EConvertError) << text;
    }
    EXPECT_EQ(StrToIntDef("nope", -1), -1);
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    // Sixteen digits fill the 64 bits and give -1, the same rule as for 32 bits; the seventeenth
    // digit two lines below makes the text fail.
    EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    EXPECT_THROW(StrToInt64("$10000000000000000"), EConvertError);
}

// The words are matched without regard to case, and a number counts as false when it is zero and
// true otherwise, as "-1" shows. Other words raise an error; they are not read as false.
TEST(StrToBool, TrueFalseAndNumbers) {
    EXPECT_EQ(BoolToStr(true), "True");
    EXPECT_EQ(BoolToStr(false), "False");
    EXPECT_TRUE(StrToBool("true"));
    EXPECT_TRUE(StrToBool("TRUE"));
    EXPECT_FALSE(StrToBool("False"));
    EXPECT_FALSE(StrToBool("0"));
    EXPECT_TRUE(StrToBool("-1"));
    EXPECT_THROW(StrToBool("yes"), EConvertError);
}

// Ties go to the even neighbour, so 1.5 and 2.5 both give 2, while Trunc simply drops the fraction
// toward zero.
TEST(Round, HalvesGoToEven) {
    struct TCase {
        double Value;
        int64_t Rounded;
        int64_t Truncated;
    };
    // Two rows catch the shortcut of adding 0.5 and cutting off: 0.49999999999999994 + 0.5 rounds
    // up to 1.0, and at 4503599627370497 the added half is itself rounded and yields the next
    // integer. The last row is -2^63, which a double holds exactly and which still fits.
    const TCase cases[] = {
        {0.5, 0, 0},
        {1.5, 2, 1},
        {2.5, 2, 2},
        {-0.5, 0, 0},
        {-1.5, -2, -1},
        {-2.5, -2, -2},
        {3.7, 4, 3},
        {-3.7, -4, -3},
        {0.49999999999999994, 0, 0},
        {4503599627370497.0, 4503599627370497, 4503599627370497},
        {-9223372036854775808.0, INT64_MIN, INT64_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Round(c.Value), c.Rounded) << c.Value;
        EXPECT_EQ(Trunc(c.Value), c.Truncated) << c.Value;
    }
}

// The range is not symmetric: 9223372036854775808.0 is 2^63, one past the largest int64_t, though
// its negative is accepted above. The check has to come before the conversion, since casting a
// double outside the integer's range is undefined in C++.
TEST(Round, RefusesValuesWithoutAnInteger) {
    for (const double value : {NaN, Inf, -Inf, 9223372036854775808.0, -1e19, 1e300}) {
        EXPECT_THROW(Round(value), EInvalidOp) << value;
        EXPECT_THROW(Trunc(value), EInvalidOp) << value;
    }
}

// Arguments keep their own type and width: -1 as an int prints FFFFFFFF under %x, but as an
// int64_t it prints sixteen F's. %f and %n also take integers. Placeholder letters work in either
// case.
TEST(Format, EachPlaceholder) {
    int marker = 0;
    // The address is made from a number and only printed, never read through, so the expected text
    // can be fixed.
    const void* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(0xABC123));
    struct TCase {
        std::string Text;
        std::string Expected;
    };
    // Precision depends on the letter: for %d it is the least number of digits without the sign
    // (-007), for %s the most characters, for %f and %n the decimals, for %e and %g the
    // significant digits. Width counts characters, not bytes, so a two-byte letter in "%3s" gets
    // two blanks. An index also moves the position for what follows: after %0:s the plain %s takes
    // argument 1. A "*" uses up an argument of its own before the value, so {4, 7} means width 4,
    // value 7.
    const TCase cases[] = {
        {Format("%d", {42}), "42"},
        {Format("%d", {-7}), "-7"},
        {Format("%5d|", {42}), "   42|"},
        {Format("%-5d|", {42}), "42   |"},
        {Format("%.3d", {7}), "007"},
        {Format("%.3d", {-7}), "-007"},
        {Format("%d", {INT64_MIN}), "-9223372036854775808"},
        {Format("%d", {uint64_t(18446744073709551615ull)}), "18446744073709551615"},
        {Format("%u", {-1}), "4294967295"},
        {Format("%x", {255}), "FF"},
        {Format("%.4x", {255}), "00FF"},
        {Format("%x", {-1}), "FFFFFFFF"},
        {Format("%x", {int64_t(-1)}), "FFFFFFFFFFFFFFFF"},
        {Format("%s", {"abc"}), "abc"},
        {Format("%s", {std::string("std")}), "std"},
        {Format("%s", {'c'}), "c"},
        {Format("%.2s", {"abc"}), "ab"},
        {Format("%4s|%-4s|", {"ab", "cd"}), "  ab|cd  |"},
        {Format("%3s", {"\xC3\xA9"}), "  \xC3\xA9"},
        {Format("%f", {1.005}), "1.01"},
        {Format("%f", {2}), "2.00"},
        {Format("%.3f", {2.0}), "2.000"},
        {Format("%.0f", {2.5}), "3"},
        {Format("%f", {-0.001}), "0.00"},
        {Format("%8.2f|", {3.14159}), "    3.14|"},
        {Format("%n", {1234.567}), "1,234.57"},
        {Format("%n", {1.0f}), "1.00"},
        {Format("%n", {-1234567.891}), "-1,234,567.89"},
        {Format("%n", {999.995}), "1,000.00"},
        {Format("%.0n", {12345.0}), "12,345"},
        {Format("%.0n", {8192}), "8,192"},
        {Format("%e", {1234.5}), "1.23450000000000E+003"},
        {Format("%.3e", {-0.00012345}), "-1.23E-004"},
        {Format("%g", {0.1f}), "0.100000001490116"},
        {Format("%g", {1e20}), "1E20"},
        {Format("%.3g", {2.0 / 3.0}), "0.667"},
        {Format("%p", {pointer}), "0000000000ABC123"},
        {Format("%p", {nullptr}), "0000000000000000"},
        {Format("100%%", {}), "100%"},
        {Format("%1:s %0:s %s", {"a", "b"}), "b a b"},
        {Format("%*d|%-*d|", {4, 7, 3, 8}), "   7|8  |"},
        {Format("%.*f", {1, 2.25}), "2.3"},
        {Format("vertex #%d - invalid weight = %n (error = %d)", {12, 0.5f, 2}),
         "vertex #12 - invalid weight = 0.50 (error = 2)"},
        {Format("vec3(%n, %n, %n)", {1.0f, 1.0f, 1.0f}), "vec3(1.00, 1.00, 1.00)"},
        {Format("%D and %S", {3, "x"}), "3 and x"},
    };
    // The Format calls already ran while the table was being built, so an exception from one of
    // them ends the test before this loop starts.
    for (const auto& c : cases)
        EXPECT_EQ(c.Text, c.Expected);
    // The address of a local variable differs between runs, so only the fixed width of sixteen
    // digits can be checked.
    EXPECT_EQ(Format("%p", {&marker}).size(), 16u);
}

TEST(Format, FollowsTheGivenSettings) {
    const TFormatSettings german = TFormatSettings::Create("de-DE");
    EXPECT_EQ(Format("%n", {1234.5}, german), "1.234,50");
    EXPECT_EQ(Format("%f %g", {0.5, 0.25}, german), "0,50 0,25");

    // Without settings Format writes en-US, whatever the process default is.
    TFormatSettingsGuard guard;
    FormatSettings() = german;
    // This differs from FloatToStr and StrToFloat, which follow the changed default when no
    // settings are given, as the test with the German settings shows.
    EXPECT_EQ(Format("%n", {1234.5}), "1,234.50");
}

// Types are not converted silently: %d refuses 1.5 although %f takes an integer, and %s refuses a
// number. Raising is also the rule for too few arguments, an index past the last one, an unknown
// letter, a placeholder cut off by the end of the text, and a "*" whose argument is not a number.
TEST(Format, MismatchesRaiseConvertError) {
    EXPECT_THROW(Format("%d", {"x"}), EConvertError);
    EXPECT_THROW(Format("%d", {1.5}), EConvertError);
    EXPECT_THROW(Format("%x", {1.5}), EConvertError);
    EXPECT_THROW(Format("%s", {1}), EConvertError);
    EXPECT_THROW(Format("%f", {"1.5"}), EConvertError);
    EXPECT_THROW(Format("%p", {1}), EConvertError);
    EXPECT_THROW(Format("%d %d", {1}), EConvertError);
    EXPECT_THROW(Format("%q", {1}), EConvertError);
    EXPECT_THROW(Format("50%", {}), EConvertError);
    EXPECT_THROW(Format("%5", {1}), EConvertError);
    EXPECT_THROW(Format("%3:d", {1}), EConvertError);
    EXPECT_THROW(Format("%*d", {"a", 1}), EConvertError);
    // The message must quote the placeholder that failed, which EXPECT_THROW cannot check, so the
    // exception is caught by hand. FAIL is reached only if nothing was raised.
    try {
        Format("x %d", {"y"});
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_NE(e.Message().find("%d"), std::string::npos) << e.Message();
    }
}

// A "0" in the pattern forces a digit and a "#" shows one only if needed, so 0.5 gives ".5" under
// "#.##" but 2 gives "2.00"-like padding only under "0.00". Text after the digits is copied.
TEST(FormatFloat, Patterns) {
    struct TCase {
        const char* Pattern;
        double Value;
        const char* Text;
    };
    // Halves round away from zero here, unlike Round: 2.5 gives 3 and -0.125 gives -0.13. 2.675
    // must give 2.68 although the stored double is slightly smaller, so rounding can't work on the
    // exact binary value. A negative number that rounds to zero loses its minus sign, as -0.001
    // does.
    const TCase cases[] = {
        {"0.00", 5, "5.00"},
        {"0.00", 2.675, "2.68"},
        {"0.00", 0.125, "0.13"},
        {"0.00", -0.125, "-0.13"},
        {"0.00", -0.001, "0.00"},
        {"0.0", 1, "1.0"},
        {"0.0000000", 0.1f, "0.1000000"},
        {"0.0000000", -1e-8, "0.0000000"},
        {"0.0000000", 12.345678951, "12.3456790"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"0.##", 1.5, "1.5"},
        {"0.##", 2, "2"},
        {"#.##", 0.5, ".5"},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"000", 7, "007"},
        {"0.00 kg", 5, "5.00 kg"},
        {"0.00", 1e20, "100000000000000000000.00"},
        {"0.00", NaN, "NAN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(c.Pattern, c.Value), c.Text) << c.Pattern << " " << c.Value;
    // Only the separator comes from the settings: the pattern is still written with a point.
    EXPECT_EQ(FormatFloat("0.00", 5, TFormatSettings::Create("fr-FR")), "5,00");
    EXPECT_THROW(FormatFloat("0.0E+00", 1), EConvertError);
}

// Trimming removes control characters as well as blanks, such as \x01 and \x1f, yet must leave
// bytes above 0x7F alone or it would damage UTF-8 letters. Case conversion likewise changes ASCII
// letters only.
TEST(Text, TrimCaseAndCompare) {
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim("\x01x\x1f"), "x");
    EXPECT_EQ(Trim("\xC3\xA9 "), "\xC3\xA9");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(UpperCase("Model.y3d \xC3\xA9"), "MODEL.Y3D \xC3\xA9");
    EXPECT_EQ(LowerCase("GL_ARB"), "gl_arb");
    EXPECT_TRUE(SameText("Model.Y3D", "model.y3d"));
    EXPECT_FALSE(SameText("model", "models"));
    EXPECT_LT(CompareText("a", "B"), 0);
    EXPECT_GT(CompareText("b", "A"), 0);
    EXPECT_EQ(CompareText("abc", "ABC"), 0);
    EXPECT_LT(CompareText("ab", "abc"), 0);
    // Letters fold to lower case, so '_' (between the two cases) sorts before them, as strcasecmp.
    EXPECT_LT(CompareText("GL_a", "GLa"), 0);
    EXPECT_LT(CompareText("_", "A"), 0);
    // CompareStr doesn't fold case, so "a" (0x61) sorts after "B" (0x42), the reverse of
    // CompareText above.
    EXPECT_GT(CompareStr("a", "B"), 0);
    EXPECT_EQ(IntToHex(0xBEEF, 8), "0000BEEF");
    EXPECT_EQ(IntToStr(-12), "-12");
}

// Each character of the second argument is a delimiter by itself, and two in a row, or one at
// either end, produce an empty piece. Empty input is the exception: it gives no pieces, not one
// empty piece.
TEST(Text, SplitKeepsEmptyPieces) {
    using TPieces = std::vector<std::string>;
    EXPECT_EQ(SplitString("4.3 Mesa 23.2", " "), (TPieces{"4.3", "Mesa", "23.2"}));
    EXPECT_EQ(SplitString("a  b ", " "), (TPieces{"a", "", "b", ""}));
    EXPECT_EQ(SplitString("(1.5,-2)", ",()"), (TPieces{"", "1.5", "-2", ""}));
    EXPECT_EQ(SplitString("no delimiter", ":"), (TPieces{"no delimiter"}));
    EXPECT_EQ(SplitString("", " "), TPieces{});
}

// The whole part counts days from 1899-12-30 and the fraction is the time of day. For negative
// values the fraction still runs forward from midnight: -1.25 is one day back, the 29th, plus a
// quarter of a day, so 06:00. Midnight is printed without a time.
TEST(DateTime, DaysSince1899) {
    struct TCase {
        TDateTime Value;
        int Year, Month, Day, Hour, Minute, Second;
        const char* Text;
    };
    const TCase cases[] = {
        {0.0, 1899, 12, 30, 0, 0, 0, "1899-12-30"},
        {2.75, 1900, 1, 1, 18, 0, 0, "1900-01-01 18:00:00"},
        {-1.25, 1899, 12, 29, 6, 0, 0, "1899-12-29 06:00:00"},
        {45000.5, 2023, 3, 15, 12, 0, 0, "2023-03-15 12:00:00"},
        {-693593.0, 1, 1, 1, 0, 0, 0, "0001-01-01"},
    };
    for (const auto& c : cases) {
        int y, m, d, h, n, s, ms;
        DecodeDateTime(c.Value, y, m, d, h, n, s, ms);
        // Putting the fields in vectors compares them in one step and prints both sets on failure.
        // Exact comparison works for the encoded value too, because fractions such as 0.75 have
        // exact binary forms.
        EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, ms}),
                  std::vector<int>({c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 0}))
            << c.Text;
        EXPECT_EQ(EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second), c.Value) << c.Text;
        EXPECT_EQ(DateTimeToStr(c.Value), c.Text);
    }
    // 2023 has no 29 February, and hours end at 23. Such values raise; they don't roll over into
    // the next day or month.
    EXPECT_THROW(EncodeDateTime(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDateTime(2023, 1, 1, 24), EConvertError);
    EXPECT_THROW(DateTimeToStr(NaN), EConvertError);
    EXPECT_THROW(DateTimeToStr(1e12), EConvertError);

    // The clock can't be predicted, so Now is only held between two distant dates; a wrong day
    // count or epoch would fall outside them.
    const TDateTime before = EncodeDateTime(2024, 1, 1);
    const TDateTime now = Now();
    EXPECT_GT(now, before);
    EXPECT_LT(now, EncodeDateTime(9999, 12, 31));
}

// Either slash ends a folder, even mixed in one path. The path form keeps the last separator and
// the directory form drops it, except for the root "/", which would otherwise become empty. The
// extension starts at the last dot of the name, so "dir.d/file" has none and ".bashrc" is all
// extension.
TEST(Paths, BothSeparatorsAndDotFiles) {
    struct TCase {
        const char* Path;
        const char* Name;
        const char* Folder;
        const char* Dir;
        const char* Ext;
    };
    const TCase cases[] = {
        {"model.y3d", "model.y3d", "", "", ".y3d"},
        {"/a/b/model.y3d", "model.y3d", "/a/b/", "/a/b", ".y3d"},
        {"C:\\Tex\\brick.png", "brick.png", "C:\\Tex\\", "C:\\Tex", ".png"},
        {"a/b\\c.txt", "c.txt", "a/b\\", "a/b", ".txt"},
        {"dir.d/file", "file", "dir.d/", "dir.d", ""},
        {"dir.d\\file", "file", "dir.d\\", "dir.d", ""},
        {".y3d", ".y3d", "", "", ".y3d"},
        {"home/.bashrc", ".bashrc", "home/", "home", ".bashrc"},
        {"archive.tar.gz", "archive.tar.gz", "", "", ".gz"},
        {"name.", "name.", "", "", "."},
        {"folder/", "", "folder/", "folder", ""},
        {"/model", "model", "/", "/", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFileName(c.Path), c.Name) << c.Path;
        EXPECT_EQ(ExtractFilePath(c.Path), c.Folder) << c.Path;
        EXPECT_EQ(ExtractFileDir(c.Path), c.Dir) << c.Path;
        EXPECT_EQ(ExtractFileExt(c.Path), c.Ext) << c.Path;
    }
    // With no extension to replace, the new one is appended; an empty one removes just the last,
    // so "a.b.c" becomes "a.b".
    EXPECT_EQ(ChangeFileExt("a/b.txt", ".y3d"), "a/b.y3d");
    EXPECT_EQ(ChangeFileExt("dir.d/file", ".x"), "dir.d/file.x");
    EXPECT_EQ(ChangeFileExt("a.b.c", ""), "a.b");
    EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("a/"), "a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("a\\"), "a\\");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("a/"), "a");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
    EXPECT_EQ(ToNativePath("C:\\Tex\\brick.png"), "C:/Tex/brick.png");
    EXPECT_EQ(CombinePath("a", "b"), "a/b");
    EXPECT_EQ(CombinePath("a/", "b"), "a/b");
    // An absolute second part replaces the first instead of being joined to it.
    EXPECT_EQ(CombinePath("a", "/b"), "/b");
    EXPECT_EQ(CombinePath("", "b"), "b");
    // A drive needs a letter, so "1:x" is relative, while "c:" counts as absolute even with
    // nothing after it. The empty path is relative.
    for (const char* relative : {"a/b", "model.y3d", "..\\up", "", "1:x"})
        EXPECT_TRUE(IsRelativePath(relative)) << relative;
    for (const char* absolute : {"/a", "\\share\\x", "C:\\Tex", "c:"})
        EXPECT_FALSE(IsRelativePath(absolute)) << absolute;
}

TEST(Paths, UserFoldersFollowTheXdgFileAndFallBackUnderHome) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "vantrel-home-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, hence the writable buffer, and the
    // folder name may be copied only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string home = pattern;
    // Saves and restores the variables the folders come from.
    struct TEnvironmentGuard {
        // The optional tells a variable that was unset from one that was set but empty, so that
        // each can be put back as it was.
        std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
        void Set(const char* AName, const char* AValue) {
            const char* old = std::getenv(AName);
            // The old value is copied at once because the pointer from getenv may stop being valid
            // when the variable is set.
            Saved.emplace_back(AName, old ? std::optional<std::string>(old) : std::nullopt);
            AValue ? ::setenv(AName, AValue, 1) : ::unsetenv(AName);
        }
        // Restoring goes backwards because HOME is set several times and each call saves the value
        // it replaced; the first saved, the real one, must be written last. As a destructor this
        // also runs when an ASSERT leaves the test early.
        ~TEnvironmentGuard() {
            for (auto it = Saved.rbegin(); it != Saved.rend(); ++it)
                it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1)
                           : ::unsetenv(it->first.c_str());
        }
    } environment;
    // The trailing slash is deliberate: the paths expected below have none. Unsetting the two XDG
    // variables makes the folders depend on HOME alone, whatever the machine has configured.
    environment.Set("HOME", (home + "/").c_str());
    environment.Set("XDG_CONFIG_HOME", nullptr);
    environment.Set("XDG_DATA_HOME", nullptr);

    EXPECT_EQ(TPath::GetHomePath(), home);
    EXPECT_EQ(TPath::GetDocumentsPath(), home + "/Documents");
    EXPECT_EQ(TPath::GetPublicPath(), home + "/Public");
    EXPECT_EQ(TPath::GetLibraryPath(), home + "/.local/share");

    fs::create_directories(home + "/.config");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next lookup. The changed results below also show that the lookups take up a
    // new file within one process.
    std::ofstream(home + "/.config/user-dirs.dirs") << "# written by a test\n"
                                                    << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                                                    << "XDG_DOWNLOAD_DIR=\"/srv/incoming/\"\n"
                                                    << "XDG_PUBLICSHARE_DIR=\"relative\"\n";
    EXPECT_EQ(TPath::GetDocumentsPath(), home + "/Docs");
    EXPECT_EQ(TPath::GetDownloadsPath(), "/srv/incoming");
    EXPECT_EQ(TPath::GetSharedDocumentsPath(), home + "/Public"); // the relative entry is ignored
    environment.Set("XDG_DATA_HOME", "/data/");
    EXPECT_EQ(TPath::GetLibraryPath(), "/data");

    // Doubled and trailing separators go; "$HOMEx" is not "$HOME" followed by x.
    std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME//Docs//\"\n"
                                                    << "XDG_DOWNLOAD_DIR=\"$HOMEWORK/in\"\n"
                                                    << "XDG_PUBLICSHARE_DIR=\"$HOME\"\n";
    // HOME is given two trailing slashes, so both it and the entries that expand it have to be
    // cleaned. The entry with "$HOMEWORK" is not usable and Downloads falls back under home, while
    // a bare "$HOME" gives the home folder itself.
    environment.Set("HOME", (home + "//").c_str());
    EXPECT_EQ(TPath::GetHomePath(), home);
    EXPECT_EQ(TPath::GetDocumentsPath(), home + "/Docs");
    EXPECT_EQ(TPath::GetDownloadsPath(), home + "/Downloads");
    EXPECT_EQ(TPath::GetPublicPath(), home);
    environment.Set("XDG_DATA_HOME", "//data//share/");
    EXPECT_EQ(TPath::GetLibraryPath(), "/data/share");
    fs::remove_all(home);

    // An empty or relative HOME is no home: the account's own folder is used.
    passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    std::string accountHome = account->pw_dir;
    // The account's folder is brought to the form GetHomePath returns, without trailing slashes;
    // the size test keeps a home of "/" from becoming empty.
    while (accountHome.size() > 1 && accountHome.back() == '/')
        accountHome.pop_back();
    for (const char* value : {"", "relative/home"}) {
        environment.Set("HOME", value);
        EXPECT_EQ(TPath::GetHomePath(), accountHome) << "HOME=" << value;
    }

    // The name has eight characters, a dot and three more, twelve in total, from lower-case
    // letters and digits. Two calls in a row must differ.
    const std::string name = TPath::GetRandomFileName();
    ASSERT_EQ(name.size(), 12u);
    EXPECT_EQ(name[8], '.');
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789."), std::string::npos);
    EXPECT_NE(TPath::GetRandomFileName(), name);
}

TEST(Files, ReadFileBytesGivesTheWholeFileOrNamesPathAndReason) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "vantrel-read-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    // More than one read's worth, with zero bytes inside.
    std::vector<uint8_t> content(200'000);
    // Multiplying by 7 and keeping the low byte runs through each of the 256 byte values before
    // repeating, so zeros occur throughout, and a reader that stopped at a zero would return too
    // little.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 7);
    WriteFileAtomically(folder + "/data.bin", content.data(), content.size());
    EXPECT_EQ(ReadFileBytes(folder + "/data.bin"), content);
    // A null pointer is accepted when the size is zero, and the result is a file that exists but
    // is empty.
    WriteFileAtomically(folder + "/empty", nullptr, 0);
    EXPECT_TRUE(ReadFileBytes(folder + "/empty").empty());

    struct TCase {
        std::string Path;
        std::string Reason;
    };
    // On Linux a folder can be opened for reading and fails only when it is read, so the second
    // row needs the read error to be reported in the same way as a failed open.
    const TCase failures[] = {
        {folder + "/missing.bin", SystemErrorReason(ENOENT)},
        {folder, SystemErrorReason(EISDIR)},
    };
    for (const TCase& c : failures) {
        try {
            ReadFileBytes(c.Path);
            // Without this, a read that wrongly succeeds would pass unnoticed, as the check sits
            // in the catch block.
            ADD_FAILURE() << c.Path << " was read";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file \"" + c.Path + "\": " + c.Reason);
        }
    }
    EXPECT_EQ(SystemErrorReason(ENOENT), "No such file or directory");
    fs::remove_all(folder);
}

// Short writes go on where they stopped; a write that takes nothing stops the save with its own
// reason rather than whatever errno held from an earlier call.
TEST(Files, WritingAllBytesReportsItsOwnReason) {
    // The lambda below captures nothing, so what it records must be static. Statics outlive the
    // test body, hence the reset on the next lines in case the test is repeated in one process.
    static std::vector<uint8_t> written;
    static int calls;
    written.clear();
    calls = 0;
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7};
    // Odd calls fail with EINTR and even ones take at most three bytes, so seven bytes arrive as
    // 3, 3 and 1 over six calls. The writer must repeat an interrupted call without moving on, and
    // after a short one advance by just what was taken; otherwise bytes would be lost or doubled.
    const TWriteCall shortWrites = [](int, const void* AData, size_t ACount) -> ssize_t {
        if (++calls % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        const size_t n = std::min<size_t>(ACount, 3);
        written.insert(written.end(), static_cast<const uint8_t*>(AData),
                       static_cast<const uint8_t*>(AData) + n);
        return static_cast<ssize_t>(n);
    };
    EXPECT_EQ(WriteAllBytes(-1, data.data(), data.size(), shortWrites), 0);
    EXPECT_EQ(written, data);
    const TWriteCall takesNothing = [](int, const void*, size_t) -> ssize_t { return 0; };
    // errno is set to something unrelated first. A write that returns 0 doesn't set it, so the
    // expected ENOSPC can't have been taken from errno, and giving up on 0 keeps the writer from
    // looping forever.
    errno = EACCES;
    EXPECT_EQ(WriteAllBytes(-1, data.data(), data.size(), takesNothing), ENOSPC);
    const TWriteCall fails = [](int, const void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(WriteAllBytes(-1, data.data(), data.size(), fails), EIO);
    // A full device: the save names the path and the reason, and leaves no file behind.
    if (::access("/dev/full", W_OK) == 0) {
        // With nothing to write the result is success even for descriptor -1, on which a real
        // write would fail.
        EXPECT_EQ(WriteAllBytes(-1, nullptr, 0), 0);
        const int full = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        EXPECT_EQ(WriteAllBytes(full, data.data(), data.size()), ENOSPC);
        ::close(full);
    }
}

// A clean-up that raises while an error is on its way out is logged, and the first error goes on;
// on a normal exit its error is raised.
TEST(SysUtils, FinallyLetsTheFirstErrorGoOn) {
    TLogCapture log;
    bool cleaned = false;
    try {
        // The lambda runs in the destructor, during unwinding and before the catch block is
        // entered. An exception that left the destructor at that moment would end the program
        // through std::terminate, so the second error has to be caught and logged there.
        TFinally cleanup([&] {
            cleaned = true;
            throw EInvalidOp("clean-up failed");
        });
        throw EConvertError("first error");
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "first error");
    }
    EXPECT_TRUE(cleaned);
    EXPECT_TRUE(log.Contains("A clean-up failed while an error was being handled: clean-up failed"));
    // The inner braces end the object's scope inside the macro, so the exception from its
    // destructor is raised where EXPECT_THROW can catch it.
    EXPECT_THROW({ TFinally cleanup([] { throw EInvalidOp("clean-up failed"); }); }, EInvalidOp);
    // Counts the runs to show that leaving the scope normally calls the clean-up exactly once.
    int runs = 0;
    {
        TFinally cleanup([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
}

TEST(Files, AtomicWriterKeepsLinksAndRoomForLongNames) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "vantrel-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    const std::string text = "saved";

    // A name at the system's limit: the temporary file beside it must not need a longer one.
    const std::string longName = folder + "/" + std::string(255, 'n');
    WriteFileAtomically(longName, text.data(), text.size());
    EXPECT_EQ(ReadFileBytes(longName).size(), text.size());

    // A link whose file does not exist yet: the file is made where it points, the link stays.
    fs::create_symlink("target.txt", folder + "/link.txt");
    WriteFileAtomically(folder + "/link.txt", text.data(), text.size());
    EXPECT_TRUE(fs::is_symlink(folder + "/link.txt"));
    // The text must be found under the target's name, which shows that the link was followed and
    // not replaced by a regular file.
    EXPECT_EQ(ReadFileBytes(folder + "/target.txt").size(), text.size());

    // Mode, owner and group of the file replaced are kept.
    ::chmod((folder + "/target.txt").c_str(), 0640);
    struct stat before {};
    ASSERT_EQ(::stat((folder + "/target.txt").c_str(), &before), 0);
    // Saves again through the link with only two bytes. The size of 2 checked below shows that the
    // longer old content leaves no tail behind.
    WriteFileAtomically(folder + "/link.txt", text.data(), 2);
    struct stat after {};
    ASSERT_EQ(::stat((folder + "/target.txt").c_str(), &after), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_size, 2);

    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
    fs::remove_all(folder);
}

// The first three groups are read as numbers, while D4 holds the last two groups byte by byte in
// the order of the text. Reading accepts either case and writing gives upper case.
TEST(GUID, RoundTripAndLayout) {
    const TGUID guid = TGUID::Create("{09D31EEA-C3FD-483A-9081-DE2DFBC790BC}");
    EXPECT_EQ(guid.D1, 0x09D31EEAu);
    EXPECT_EQ(guid.D2, 0xC3FD);
    EXPECT_EQ(guid.D3, 0x483A);
    const uint8_t d4[8] = {0x90, 0x81, 0xDE, 0x2D, 0xFB, 0xC7, 0x90, 0xBC};
    EXPECT_EQ(std::memcmp(guid.D4, d4, 8), 0);
    EXPECT_EQ(guid.ToString(), "{09D31EEA-C3FD-483A-9081-DE2DFBC790BC}");
    EXPECT_EQ(StringToGUID("{09d31eea-c3fd-483a-9081-de2dfbc790bc}"), guid);

    const auto hasShape = [](const std::string& AText) {
        const std::string shape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
        // The length is compared first so that the loop can index both texts with the same
        // position.
        if (AText.size() != shape.size())
            return false;
        // An X in the shape stands for one upper-case hexadecimal digit; the braces and dashes
        // must match exactly.
        for (size_t i = 0; i < shape.size(); ++i)
            if (shape[i] == 'X'
                    ? std::string_view("0123456789ABCDEF").find(AText[i]) == std::string_view::npos
                    : AText[i] != shape[i])
                return false;
        return true;
    };
    const TGUID a = CreateGUID();
    const TGUID b = CreateGUID();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.IsEmpty());
    EXPECT_TRUE(TGUID::Empty().IsEmpty());
    EXPECT_TRUE(hasShape(GUIDToString(a))) << GUIDToString(a);
    // Tests the helper itself: if it let lower-case digits through, the check on the new GUID
    // would not prove upper case.
    EXPECT_FALSE(hasShape("{09d31eea-C3FD-483A-9081-DE2DFBC790BC}"));
    EXPECT_EQ(StringToGUID(GUIDToString(a)), a);
}

TEST(GUID, BadTextsRaiseConvertError) {
    // Each row breaks one rule: braces missing or of another kind, a digit too few or too many, a
    // dash one place off, a letter that is not hexadecimal, a blank at the end, or blanks for
    // dashes. Nothing is trimmed or repaired.
    const char* texts[] = {
        "",
        "09D31EEA-C3FD-483A-9081-DE2DFBC790BC",
        "{09D31EEA-C3FD-483A-9081-DE2DFBC790B}",
        "{09D31EEA-C3FD-483A-9081-DE2DFBC790BCC}",
        "{09D31EEAC-3FD-483A-9081-DE2DFBC790BC}",
        "{G9D31EEA-C3FD-483A-9081-DE2DFBC790BC}",
        "{09D31EEA-C3FD-483A-9081-DE2DFBC790BC} ",
        "(09D31EEA-C3FD-483A-9081-DE2DFBC790BC)",
        "{09D31EEA C3FD 483A 9081 DE2DFBC790BC}",
    };
    for (const char* text : texts) {
        TGUID guid;
        EXPECT_FALSE(TGUID::TryCreate(text, guid)) << text;
        EXPECT_THROW(StringToGUID(text), EConvertError) << text;
    }
}

// A blank becomes "+", so a real plus must be written as %2B or it would come back as a blank.
// Letters, digits and the marks in the third row stay as they are; other bytes become "%" and two
// upper-case digits, one group per byte of a UTF-8 character. Even "~" is encoded.
TEST(URLCodec, EncodesExactlyTheUnsafeBytes) {
    struct TCase {
        const char* Text;
        const char* Encoded;
    };
    const TCase cases[] = {
        {"C:\\Tex\\my brick.png", "C%3A%5CTex%5Cmy+brick.png"},
        {"\xC3\xA9", "%C3%A9"},
        {"AZaz09!$'()*-.@_", "AZaz09!$'()*-.@_"},
        {"a/b", "a%2Fb"},
        {"1+1=2&x~y%", "1%2B1%3D2%26x%7Ey%25"},
        {"tab\there", "tab%09here"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLEncode(c.Text), c.Encoded) << c.Text;
        EXPECT_EQ(URLDecode(c.Encoded), c.Text) << c.Encoded;
    }
}

// Decoding is more lenient than encoding: "%%" stands for one percent sign and hexadecimal digits
// may be lower case. Decoded bytes must form UTF-8, so a lone %FF becomes U+FFFD. An incomplete or
// non-hexadecimal group raises an error.
TEST(URLCodec, DecodingRulesAndRoundTrips) {
    EXPECT_EQ(URLDecode("a+b"), "a b");
    EXPECT_EQ(URLDecode("100%%"), "100%");
    EXPECT_EQ(URLDecode("%c3%a9"), "\xC3\xA9");
    EXPECT_EQ(URLDecode("%FF"), "\xEF\xBF\xBD");
    for (const char* bad : {"%", "%4", "%G1", "abc%", "%4x"})
        EXPECT_THROW(URLDecode(bad), EConvertError) << bad;

    std::string everyByte;
    // Stops below 0x80 because single bytes above that are not valid UTF-8 and would come back as
    // U+FFFD, not as themselves.
    for (int c = 1; c < 0x80; ++c)
        everyByte.push_back(static_cast<char>(c));
    const char* texts[] = {"x/y\\z \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89 %+", "  ", "%%", "+"};
    for (const char* text : texts)
        EXPECT_EQ(URLDecode(URLEncode(text)), text);
    EXPECT_EQ(URLDecode(URLEncode(everyByte)), everyByte);
}

// The sample has characters of one, two, three and four UTF-8 bytes; the last needs two units in
// UTF-16, so surrogate pairs are covered in both directions.
TEST(Utf, Utf8AndUtf16Conversions) {
    const std::string utf8 = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\x89";
    const std::u16string utf16 = u"a\u00E9\u65E5\U0001F389";
    EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
    EXPECT_EQ(Utf16ToUtf8(utf16), utf8);

    // Invalid input becomes U+FFFD, one per maximal invalid part, and the rest survives.
    const std::string fffd = "\xEF\xBF\xBD";
    struct TCase {
        std::string Bytes;
        std::string Clean;
    };
    // How many replacements appear depends on where the bytes stop being a possible character. E6
    // 97 could begin one, so the pair gives a single U+FFFD. C0 can't begin one, ED can't be
    // followed by A0 (a surrogate), nor F4 by 90 (past U+10FFFF), so there each byte is replaced
    // separately.
    const TCase cases[] = {
        {"x\xC3", "x" + fffd},
        {"\xC0\xAFy", fffd + fffd + "y"},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\xE6\x97z", fffd + "z"},
        {"\xFF", fffd},
        {fffd, fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SanitizeUtf8(c.Bytes), c.Clean);
        // Going through UTF-16 and back must repair the bytes exactly as SanitizeUtf8 does, so the
        // two can't drift apart.
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.Bytes)), c.Clean);
    }
    // A surrogate without its partner has no UTF-8 form and is replaced, whether it is a high one
    // followed by a letter or a low one alone.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x" + fffd + "y");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), fffd);
}

TEST(Utf, DecodingWithAndWithoutByteOrderMark) {
    struct TCase {
        std::vector<uint8_t> Bytes;
        std::string Text;
    };
    // A byte order mark selects the encoding and is dropped from the text; without one the bytes
    // are read as UTF-8. A single FF is only half a mark and so just an invalid byte. A UTF-16
    // text with an odd byte at its end gets U+FFFD for it.
    const TCase cases[] = {
        {{'a', 0xC3, 0xA9}, "a\xC3\xA9"},
        {{0xEF, 0xBB, 0xBF, 'a', 'b'}, "ab"},
        {{0xFF, 0xFE, 'a', 0, 0xE9, 0}, "a\xC3\xA9"},
        {{0xFE, 0xFF, 0, 'a', 0, 0xE9}, "a\xC3\xA9"},
        {{0xFF, 0xFE, 0x3C, 0xD8, 0x89, 0xDF}, "\xF0\x9F\x8E\x89"},
        {{0xFF, 0xFE, 'a', 0, 'b'}, "a\xEF\xBF\xBD"},
        {{0xFF}, "\xEF\xBF\xBD"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeText(c.Bytes), c.Text);

    size_t preamble = 99;
    const uint8_t le[] = {0xFF, 0xFE, 'a', 0};
    // Addresses are compared, since Detect returns a reference to the shared encoding object
    // itself. It also sets the number of mark bytes to skip, and must write 0 when there is no
    // mark, as the variable still holds the 2 from the call before. The optional last argument
    // replaces UTF-8 as the fallback.
    EXPECT_EQ(&TEncoding::Detect(le, sizeof le, preamble), &TEncoding::Unicode());
    EXPECT_EQ(preamble, 2u);
    EXPECT_EQ(&TEncoding::Detect(le + 2, 2, preamble), &TEncoding::UTF8());
    EXPECT_EQ(preamble, 0u);
    EXPECT_EQ(&TEncoding::Detect(le + 2, 2, preamble, TEncoding::BigEndianUnicode()),
              &TEncoding::BigEndianUnicode());
}

TEST(Utf, EncodingBytesPreamblesAndChunkEnds) {
    // GetBytes doesn't put the preamble in front; a caller that wants the mark has to write
    // GetPreamble first. It takes both UTF-8 and UTF-16 strings.
    EXPECT_EQ(TEncoding::Unicode().GetBytes("a\xC3\xA9"), (std::vector<uint8_t>{'a', 0, 0xE9, 0}));
    EXPECT_EQ(TEncoding::BigEndianUnicode().GetBytes(u"a\u00E9"), (std::vector<uint8_t>{0, 'a', 0, 0xE9}));
    EXPECT_EQ(TEncoding::UTF8().GetBytes(u"\u00E9"), (std::vector<uint8_t>{0xC3, 0xA9}));
    EXPECT_EQ(TEncoding::UTF8().GetPreamble(), (std::vector<uint8_t>{0xEF, 0xBB, 0xBF}));
    EXPECT_EQ(TEncoding::Unicode().GetPreamble(), (std::vector<uint8_t>{0xFF, 0xFE}));
    EXPECT_EQ(TEncoding::BigEndianUnicode().GetPreamble(), (std::vector<uint8_t>{0xFE, 0xFF}));
    const std::vector<uint8_t> be = TEncoding::BigEndianUnicode().GetBytes("\xF0\x9F\x8E\x89z");
    EXPECT_EQ(TEncoding::BigEndianUnicode().GetChars(be.data(), be.size()), u"\U0001F389z");

    // ASCII: one "?" per character above U+007F, in both directions.
    EXPECT_EQ(TEncoding::ASCII().GetBytes("a\xC3\xA9\xF0\x9F\x8E\x89z"),
              (std::vector<uint8_t>{'a', '?', '?', 'z'}));
    EXPECT_EQ(TEncoding::ASCII().GetBytes(u"\u00E9x"), (std::vector<uint8_t>{'?', 'x'}));
    EXPECT_EQ(TEncoding::ASCII().GetString({'a', 0xE9}), "a?");
    EXPECT_TRUE(TEncoding::ASCII().GetPreamble().empty());

    // CompleteLength gives how many of the bytes end on a whole character, so a reader working in
    // chunks can hold back the rest for the next one. The characters here take 1, 3 and 4 bytes,
    // so only 1, 4 and 8 are possible ends: with 7 bytes the answer is 4.
    const TEncoding& utf8 = TEncoding::UTF8();
    const uint8_t text[] = {'a', 0xE6, 0x97, 0xA5, 0xF0, 0x9F, 0x8E, 0x89};
    EXPECT_EQ(utf8.CompleteLength(text, 1), 1u);
    EXPECT_EQ(utf8.CompleteLength(text, 2), 1u);
    EXPECT_EQ(utf8.CompleteLength(text, 3), 1u);
    EXPECT_EQ(utf8.CompleteLength(text, 4), 4u);
    EXPECT_EQ(utf8.CompleteLength(text, 7), 4u);
    EXPECT_EQ(utf8.CompleteLength(text, 8), 8u);

    // In UTF-16 two things can be cut: at 3 bytes a unit is halved, and at 4 the high surrogate
    // D83C stands without its partner. Both go back to 2. The big-endian sample below checks that
    // the surrogate is recognised in the other byte order.
    const uint8_t le[] = {'a', 0, 0x3C, 0xD8, 0x89, 0xDF};
    EXPECT_EQ(TEncoding::Unicode().CompleteLength(le, 3), 2u);
    EXPECT_EQ(TEncoding::Unicode().CompleteLength(le, 4), 2u);
    EXPECT_EQ(TEncoding::Unicode().CompleteLength(le, 6), 6u);
    const uint8_t be2[] = {0, 'a', 0xD8, 0x3C, 0xDF, 0x89};
    EXPECT_EQ(TEncoding::BigEndianUnicode().CompleteLength(be2, 4), 2u);
    EXPECT_EQ(TEncoding::BigEndianUnicode().CompleteLength(be2, 6), 6u);
}
