/*
 * Converts between numbers, dates, truth values and text, and supplies the string helpers,
 * formatting and random numbers built around them. Numbers are written from a decimal digit string
 * (TDecimal) that is rounded and laid out here, and read by checking the text before from_chars
 * sees it, so the C locale plays no part. The Try functions report a refused text by their result;
 * their StrTo partners raise EConvertError or return a default. Calls without settings use the
 * changeable FormatSettings, except Format, which stays with en-US. Random numbers come from one
 * locked generator or an installed source.
 */
#include "platform/runtime/Platform.SysUtils.h"

#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.RandomSource.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <random>

namespace Platform {

void RaiseListIndexError(int AIndex) {
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

void RaiseInvalidCast() {
    throw EInvalidCast("Invalid class typecast");
}

std::string SystemErrorReason(int AError) {
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    return ::strerror_r(AError, buffer, sizeof buffer);
}

TFormatSettings TFormatSettings::Create(std::string_view ALocaleName) {
    // Languages whose usual number form is "1.234,5". Grouping with a point is the common
    // choice among them; the few that group with a blank read fine with a point as well.
    static constexpr std::array<std::string_view, 24> commaLanguages = {
        "de", "fr", "it", "es", "pt", "nl", "ru", "pl", "cs", "sk", "sv", "da",
        "nb", "no", "fi", "tr", "el", "hu", "ro", "bg", "uk", "hr", "sl", "id"};
    TFormatSettings result;
    // The language is what stands before the first hyphen or underscore: "de-DE", "de_DE" and "de"
    // all give "de". A language outside the list keeps the separators a new TFormatSettings has.
    const std::string_view language = ALocaleName.substr(0, ALocaleName.find_first_of("-_"));
    for (const auto& name : commaLanguages)
        if (SameText(language, name)) {
            result.DecimalSeparator = ',';
            result.ThousandSeparator = '.';
        }
    return result;
}

// Constant, so text made with these settings, such as that of Format and of several error
// messages, does not change when a program alters FormatSettings.
const TFormatSettings& EnUsFormatSettings() {
    static const TFormatSettings settings = TFormatSettings::Create("en-US");
    return settings;
}

// Returned for writing: a change here reaches each call that names no settings. It starts as en-US
// whatever the system's language. There is no lock, so change it before other threads convert
// numbers.
TFormatSettings& FormatSettings() {
    static TFormatSettings settings = TFormatSettings::Create("en-US");
    return settings;
}

namespace {

// The decimal digits of a magnitude: D1.D2 D3 ... × 10^Exponent, without trailing zeros.
// Zero has no digits.
struct TDecimal {
    // 1234.5 is "12345" with Exponent 3: the digit at index i has the place 10^(Exponent - i).
    std::string Digits;
    int Exponent = 0;
};

// Takes apart what to_chars writes in scientific form: "1.2500e+02" becomes the digits "125" with
// exponent 2.
TDecimal ParseScientific(const char* AFirst, const char* ALast) {
    TDecimal result;
    const char* p = AFirst;
    for (; p != ALast && *p != 'e'; ++p)
        if (*p != '.')
            result.Digits.push_back(*p);
    if (p != ALast) {
        ++p;
        // from_chars reads a minus but refuses a plus, so the plus is stepped over.
        std::from_chars(p + (*p == '+' ? 1 : 0), ALast, result.Exponent);
    }
    while (!result.Digits.empty() && result.Digits.back() == '0')
        result.Digits.pop_back();
    // Zero has lost its last digit to the loop above; a fixed exponent gives it a single form.
    if (result.Digits.empty())
        result.Exponent = 0;
    return result;
}

// The shortest digits that read back as the same double.
TDecimal ShortestDigits(double AMagnitude) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, AMagnitude, std::chars_format::scientific);
    return ParseScientific(buffer, r.ptr);
}

// The value correctly rounded to APrecision significant digits (trailing zeros removed).
TDecimal PrecisionDigits(double AMagnitude, int APrecision) {
    char buffer[64];
    // to_chars counts the digits after the point, one less than the significant ones. 17 are
    // enough to tell any two doubles apart.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, AMagnitude, std::chars_format::scientific,
                                 std::clamp(APrecision, 1, 17) - 1);
    return ParseScientific(buffer, r.ptr);
}

// Rounds half away from zero so that the last kept digit has the place 10^-ADecimals.
void RoundToDecimals(TDecimal& ADecimal, int ADecimals) {
    // The number of leading digits that stay. 12.345 ("12345", exponent 1) to two decimals keeps
    // 4; the next digit, 5, rounds "1234" up to "1235", that is 12.35.
    const long keep = static_cast<long>(ADecimal.Exponent) + ADecimals + 1;
    if (keep >= static_cast<long>(ADecimal.Digits.size()))
        return;
    // The first digit lies at least two places below the last kept one, so the value is less than
    // half a unit and becomes zero. With keep at 0 the first digit still decides: 0.006 to two
    // decimals gives 0.01.
    if (keep < 0) {
        ADecimal = {};
        return;
    }
    const bool up = ADecimal.Digits[static_cast<size_t>(keep)] >= '5';
    ADecimal.Digits.resize(static_cast<size_t>(keep));
    if (up) {
        size_t i = ADecimal.Digits.size();
        // Carries through nines: 9.99 to one decimal keeps "99", which turns to "00", gets a 1 in
        // front and a higher exponent, and so reads 10.
        while (i > 0 && ADecimal.Digits[i - 1] == '9')
            ADecimal.Digits[--i] = '0';
        if (i == 0) {
            ADecimal.Digits.insert(ADecimal.Digits.begin(), '1');
            ++ADecimal.Exponent;
        } else {
            ++ADecimal.Digits[i - 1];
        }
    }
    while (!ADecimal.Digits.empty() && ADecimal.Digits.back() == '0')
        ADecimal.Digits.pop_back();
    if (ADecimal.Digits.empty())
        ADecimal.Exponent = 0;
}

// The digit at the place 10^APlace, with '0' on either side of the stored digits. For 12.5 place 1
// gives '1', place -1 gives '5' and place -2 gives '0'.
char DigitAt(const TDecimal& ADecimal, long APlace) {
    const long index = ADecimal.Exponent - APlace;
    if (index < 0 || index >= static_cast<long>(ADecimal.Digits.size()))
        return '0';
    return ADecimal.Digits[static_cast<size_t>(index)];
}

void AppendGrouped(std::string& AOut, std::string_view AIntegerDigits, char ASeparator) {
    for (size_t i = 0; i < AIntegerDigits.size(); ++i) {
        // A separator goes where the digits still to come are a multiple of three: in "1234567"
        // before the 2 and before the 5. A null separator turns grouping off.
        if (ASeparator && i > 0 && (AIntegerDigits.size() - i) % 3 == 0)
            AOut.push_back(ASeparator);
        AOut.push_back(AIntegerDigits[i]);
    }
}

std::string NonFiniteText(double AValue) {
    if (std::isnan(AValue))
        return "NAN";
    return AValue < 0 ? "-INF" : "INF";
}

// Fixed notation with at least AMinInteger integer digits and between AMinDecimals and
// AMaxDecimals decimals; no minus sign when every written digit is zero.
std::string FixedText(double AValue, int AMinInteger, int AMinDecimals, int AMaxDecimals, char ADecimal,
                      char AGrouping) {
    if (!std::isfinite(AValue))
        return NonFiniteText(AValue);
    // Rounding starts from the shortest digits, not the exact binary value: 1.005 is stored
    // slightly below that, yet gives 1.01 at two decimals, as a reader of the number expects.
    TDecimal decimal = ShortestDigits(std::fabs(AValue));
    RoundToDecimals(decimal, AMaxDecimals);

    std::string integerDigits;
    // Starts at the leading digit or at the least integer width, whichever is higher. 0.5 with a
    // width of 1 gives "0"; with a width of 0 the loop does not run and the text becomes ".5".
    for (long place = std::max<long>(decimal.Digits.empty() ? 0 : decimal.Exponent, AMinInteger - 1);
         place >= 0; --place)
        integerDigits.push_back(DigitAt(decimal, place));
    if (AMinInteger == 0 && integerDigits == "0")
        integerDigits.clear();
    std::string fraction;
    for (long place = -1; place >= -AMaxDecimals; --place)
        fraction.push_back(DigitAt(decimal, place));
    // Optional decimals go while they are zero: 1.5 with one to three decimals is first "500",
    // then "5".
    while (static_cast<int>(fraction.size()) > AMinDecimals && fraction.back() == '0')
        fraction.pop_back();

    std::string result;
    // Looks at the digits after rounding, so -0.001 at two decimals is "0.00" without a sign.
    if (std::signbit(AValue) && !decimal.Digits.empty())
        result.push_back('-');
    AppendGrouped(result, integerDigits, AGrouping);
    if (!fraction.empty()) {
        result.push_back(ADecimal);
        result += fraction;
    }
    // A pattern without required digits leaves nothing of a zero; "0" stands in for the empty
    // text.
    if (result.empty() || result == "-")
        result = "0";
    return result;
}

std::string GeneralText(double AValue, int APrecision, char ADecimal) {
    if (!std::isfinite(AValue))
        return NonFiniteText(AValue);
    // Zero has no digits in a TDecimal, so the code below could not take its first one. Negative
    // zero loses its sign here.
    if (AValue == 0)
        return "0";
    APrecision = std::clamp(APrecision, 1, 15);
    const TDecimal decimal = PrecisionDigits(std::fabs(AValue), APrecision);
    std::string result = AValue < 0 ? "-" : "";
    const int exponent = decimal.Exponent;
    // The exponent is taken after rounding: 999.6 at 3 digits is 1.00e+03 and so "1E3". With 15
    // digits 0.0001 is written out, while 0.00001 becomes "1E-5".
    if (exponent >= APrecision || exponent < -4) {
        result.push_back(decimal.Digits[0]);
        if (decimal.Digits.size() > 1) {
            result.push_back(ADecimal);
            result.append(decimal.Digits, 1);
        }
        result.push_back('E');
        result += std::to_string(exponent);
        return result;
    }
    if (exponent < 0) {
        result.push_back('0');
        result.push_back(ADecimal);
        // The zeros between the point and the first digit: 0.0012 has exponent -3 and gets two.
        result.append(static_cast<size_t>(-exponent - 1), '0');
        result += decimal.Digits;
        return result;
    }
    const size_t integerCount = static_cast<size_t>(exponent) + 1;
    result.append(decimal.Digits, 0, integerCount);
    // The stored digits have no trailing zeros, so a round number gets them back: 1200 is "12"
    // with exponent 3 and needs two more.
    if (decimal.Digits.size() < integerCount)
        result.append(integerCount - decimal.Digits.size(), '0');
    else if (decimal.Digits.size() > integerCount) {
        result.push_back(ADecimal);
        result.append(decimal.Digits, integerCount);
    }
    return result;
}

std::string ExponentText(double AValue, int APrecision, int AExponentDigits, char ADecimal) {
    if (!std::isfinite(AValue))
        return NonFiniteText(AValue);
    APrecision = std::clamp(APrecision, 1, 17);
    TDecimal decimal = PrecisionDigits(std::fabs(AValue), APrecision);
    // Puts back the trailing zeros that PrecisionDigits removed, so the width is fixed. It also
    // gives zero its digits, without which the first one below would not exist.
    decimal.Digits.resize(static_cast<size_t>(APrecision), '0');
    std::string result = AValue < 0 ? "-" : "";
    result.push_back(decimal.Digits[0]);
    if (APrecision > 1) {
        result.push_back(ADecimal);
        result.append(decimal.Digits, 1);
    }
    result.push_back('E');
    result.push_back(decimal.Exponent < 0 ? '-' : '+');
    std::string digits = std::to_string(std::abs(decimal.Exponent));
    // Pads the exponent without cutting it: 1234.5 with 5 digits and an exponent width of 3 gives
    // "1.2345E+003".
    if (static_cast<int>(digits.size()) < AExponentDigits)
        digits.insert(0, static_cast<size_t>(AExponentDigits) - digits.size(), '0');
    return result + digits;
}

} // namespace

std::string FloatToStr(double AValue) {
    return FloatToStr(AValue, FormatSettings());
}

std::string FloatToStr(double AValue, const TFormatSettings& ASettings) {
    return GeneralText(AValue, 15, ASettings.DecimalSeparator);
}

std::string FloatToStrF(double AValue, TFloatFormat AFormat, int APrecision, int ADigits,
                        const TFormatSettings& ASettings) {
    // ADigits means decimals for ffFixed and ffNumber, but the least number of exponent digits for
    // ffExponent. APrecision matters to ffGeneral and ffExponent alone.
    ADigits = std::clamp(ADigits, 0, 18);
    switch (AFormat) {
    case ffGeneral:
        return GeneralText(AValue, APrecision, ASettings.DecimalSeparator);
    case ffExponent:
        return ExponentText(AValue, APrecision, ADigits, ASettings.DecimalSeparator);
    case ffFixed:
        return FixedText(AValue, 1, ADigits, ADigits, ASettings.DecimalSeparator, 0);
    case ffNumber:
        return FixedText(AValue, 1, ADigits, ADigits, ASettings.DecimalSeparator,
                         ASettings.ThousandSeparator);
    }
    throw EArgumentOutOfRangeException("FloatToStrF: unknown float format");
}

std::string FormatFloat(std::string_view APattern, double AValue, const TFormatSettings& ASettings) {
    // The number pattern runs from the first to the last of these marks; the text around it is
    // copied. "~0.0 ms" writes 1234.56 as "~1234.6 ms". A pattern with no mark is returned as it
    // stands, without the value.
    const size_t first = APattern.find_first_of("0#.,");
    if (first == std::string_view::npos)
        return std::string(APattern);
    const size_t last = APattern.find_last_of("0#.,");
    const std::string_view number = APattern.substr(first, last - first + 1);
    const size_t point = number.find('.');
    const std::string_view integerPart = number.substr(0, point);
    const std::string_view fractionPart =
        point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
    // Between the outer marks nothing else may stand, and after the point neither a second point
    // nor a comma: "0.0 (0)" is refused, since its last 0 stretches the number over the blank and
    // the bracket.
    if (number.find_first_not_of("0#.,") != std::string_view::npos ||
        fractionPart.find_first_of(".,") != std::string_view::npos)
        throw EConvertError("Unsupported number pattern \"" + std::string(APattern) + "\"");

    // Each 0 asks for a digit, each # allows one. "#,##0.00" means at least one integer digit,
    // exactly two decimals and grouping: 1234.5 gives "1,234.50" with en-US settings.
    const int minInteger = static_cast<int>(std::count(integerPart.begin(), integerPart.end(), '0'));
    const int minDecimals = static_cast<int>(std::count(fractionPart.begin(), fractionPart.end(), '0'));
    const int maxDecimals = static_cast<int>(fractionPart.size());
    const bool grouping = integerPart.find(',') != std::string_view::npos;
    std::string text = FixedText(AValue, minInteger, minDecimals, maxDecimals, ASettings.DecimalSeparator,
                                 grouping ? ASettings.ThousandSeparator : '\0');
    std::string result;
    // The sign goes in front of the copied text: "$0.00" writes -5 as "-$5.00".
    if (!text.empty() && text[0] == '-') {
        result.push_back('-');
        text.erase(0, 1);
    }
    result.append(APattern.substr(0, first));
    result += text;
    result.append(APattern.substr(last + 1));
    return result;
}

namespace {

bool IsDigit(char AChar) {
    return AChar >= '0' && AChar <= '9';
}

// Parses an optionally signed decimal or hexadecimal integer into its sign and magnitude. The
// magnitude may reach AMaxPositive or AMaxNegative (decimal, by sign) or AMaxHex (hexadecimal).
bool ParseInteger(std::string_view AText, uint64_t AMaxPositive, uint64_t AMaxNegative, uint64_t AMaxHex,
                  bool& ANegative, uint64_t& AMagnitude) {
    // The view below points into this copy, so it has to live until the function ends.
    const std::string trimmed = Trim(AText);
    std::string_view s = trimmed;
    ANegative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        ANegative = s[0] == '-';
        s.remove_prefix(1);
    }
    bool hex = false;
    // The prefix comes after the sign, so "-$10" is -16. A sign or a prefix with nothing behind it
    // is refused further down.
    if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X')) {
        hex = true;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        hex = true;
        s.remove_prefix(2);
    }
    if (s.empty())
        return false;
    uint64_t value = 0;
    const uint64_t limit = hex ? AMaxHex : (ANegative ? AMaxNegative : AMaxPositive);
    const uint64_t base = hex ? 16 : 10;
    for (const char c : s) {
        const int digit = hex ? HexDigitValue(c) : (IsDigit(c) ? c - '0' : -1);
        if (digit < 0)
            return false;
        // Tests before multiplying, so nothing overflows. For the limit 2147483647 and the value
        // 214748364, a digit 7 passes, as (limit - 7) / 10 is 214748364, but an 8 lowers that to
        // 214748363 and is refused.
        if (value > (limit - static_cast<uint64_t>(digit)) / base)
            return false;
        value = value * base + static_cast<uint64_t>(digit);
    }
    AMagnitude = value;
    return true;
}

} // namespace

bool TryStrToInt64(std::string_view AText, int64_t& AValue) {
    bool negative = false;
    uint64_t magnitude = 0;
    constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative side reaches one further, to -2^63. Hexadecimal may use the full 64 bits, so
    // "$FFFFFFFFFFFFFFFF" reads as -1.
    if (!ParseInteger(AText, maxPositive, maxPositive + 1, std::numeric_limits<uint64_t>::max(), negative,
                      magnitude))
        return false;
    // Two's complement on unsigned values is defined; the cast back is modular since C++20.
    AValue = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

bool TryStrToInt(std::string_view AText, int32_t& AValue) {
    bool negative = false;
    uint64_t magnitude = 0;
    constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    // The same limits in 32 bits: "$FFFFFFFF" is -1 here but 4294967295 in TryStrToInt64.
    if (!ParseInteger(AText, maxPositive, maxPositive + 1, std::numeric_limits<uint32_t>::max(), negative,
                      magnitude))
        return false;
    const uint32_t bits = static_cast<uint32_t>(magnitude);
    AValue = static_cast<int32_t>(negative ? 0u - bits : bits);
    return true;
}

int32_t StrToInt(std::string_view AText) {
    int32_t value = 0;
    if (!TryStrToInt(AText, value))
        throw EConvertError("\"" + std::string(AText) + "\" is not a valid integer");
    return value;
}

int64_t StrToInt64(std::string_view AText) {
    int64_t value = 0;
    if (!TryStrToInt64(AText, value))
        throw EConvertError("\"" + std::string(AText) + "\" is not a valid 64-bit integer");
    return value;
}

int32_t StrToIntDef(std::string_view AText, int32_t ADefault) {
    int32_t value = 0;
    return TryStrToInt(AText, value) ? value : ADefault;
}

bool TryDoubleToSingle(double AValue, float& AResult) {
    // Halfway between the largest Single and 2^128: from there on, rounding gives infinity.
    constexpr double OVERFLOW_FROM = 0x1.ffffffp127;
    if (std::isfinite(AValue) && std::fabs(AValue) >= OVERFLOW_FROM)
        return false;
    if (std::fabs(AValue) > double(std::numeric_limits<float>::max()))
        AValue = std::copysign(double(std::numeric_limits<float>::max()), AValue);
    AResult = static_cast<float>(AValue);
    return true;
}

bool TryStrToFloat(std::string_view AText, double& AValue) {
    return TryStrToFloat(AText, AValue, FormatSettings());
}

bool TryStrToFloat(std::string_view AText, double& AValue, const TFormatSettings& ASettings) {
    const std::string trimmed = Trim(AText);
    std::string_view s = trimmed;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // The words NonFiniteText writes, so such values can be read back. They are accepted in either
    // case; a sign before NAN has no effect.
    if (SameText(s, "INF")) {
        AValue =
            negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (SameText(s, "NAN")) {
        AValue = std::numeric_limits<double>::quiet_NaN();
        return true;
    }

    // Validate and copy in the form from_chars reads: digits, '.', 'e', exponent.
    std::string ascii;
    ascii.reserve(s.size());
    size_t i = 0;
    size_t integerDigits = 0; // significant integer digits (leading zeros skipped)
    size_t fractionZeros = 0; // zeros after the point before the first non-zero digit
    bool nonZero = false;
    bool point = false;
    int mantissaDigits = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (IsDigit(c)) {
            ++mantissaDigits;
            nonZero = nonZero || c != '0';
            // These two counts place the first non-zero digit, which decides between overflow and
            // underflow further down. "0012.5" has 2 integer digits, "0.003" has 2 zeros after the
            // point.
            if (!point && nonZero)
                ++integerDigits;
            else if (point && !nonZero)
                ++fractionZeros;
            ascii.push_back(c);
        } else if (c == ASettings.DecimalSeparator && !point) {
            // The settings' separator becomes the point from_chars expects. A second one ends the
            // mantissa and is refused below, as a thousand separator is.
            point = true;
            ascii.push_back('.');
        } else {
            break;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, a lone point does not.
    if (mantissaDigits == 0)
        return false;
    long exponent = 0;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E')
            return false;
        ascii.push_back('e');
        ++i;
        const bool negativeExponent = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ascii.push_back(s[i++]);
        if (i == s.size())
            return false;
        for (; i < s.size(); ++i) {
            if (!IsDigit(s[i]))
                return false;
            ascii.push_back(s[i]);
            // Capped so that a very long exponent cannot overflow; the cap lies far beyond the
            // range of a double, and from_chars still reads the full digits.
            exponent = std::min(exponent * 10 + (s[i] - '0'), 1000000L);
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    double value = 0;
    const auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        // The value lies in [10^(m-1), 10^m) with m = magnitude + exponent: too small rounds to
        // zero, too large is refused.
        const long magnitude =
            integerDigits > 0 ? static_cast<long>(integerDigits) : -static_cast<long>(fractionZeros);
        // from_chars reports too large and too small alike. "1e999" has magnitude 1, and 1 + 999
        // is above 0: refused. "0.001e-400" has -2, and -2 - 400 is below 0: the value becomes
        // zero.
        if (nonZero && magnitude + exponent > 0)
            return false;
        value = 0;
    } else if (r.ec != std::errc() || r.ptr != ascii.data() + ascii.size()) {
        return false;
    }
    // The sign is applied last, so "-0" and a negative value too small to hold give negative zero.
    AValue = negative ? -value : value;
    return true;
}

double StrToFloat(std::string_view AText) {
    return StrToFloat(AText, FormatSettings());
}

double StrToFloat(std::string_view AText, const TFormatSettings& ASettings) {
    double value = 0;
    if (!TryStrToFloat(AText, value, ASettings))
        throw EConvertError("\"" + std::string(AText) + "\" is not a valid floating-point number");
    return value;
}

double StrToFloatDef(std::string_view AText, double ADefault, const TFormatSettings& ASettings) {
    double value = 0;
    return TryStrToFloat(AText, value, ASettings) ? value : ADefault;
}

// The -1 for other characters is what ParseInteger and the GUID parser test for.
int HexDigitValue(char AChar) {
    if (AChar >= '0' && AChar <= '9')
        return AChar - '0';
    if (AChar >= 'a' && AChar <= 'f')
        return AChar - 'a' + 10;
    if (AChar >= 'A' && AChar <= 'F')
        return AChar - 'A' + 10;
    return -1;
}

std::string IntToStr(int64_t AValue) {
    return std::to_string(AValue);
}

// ADigits is a least width: 0x1F with 4 gives "001F", while 0x12345 with 4 keeps its five digits.
// to_chars writes lower case, hence the UpperCase at the end.
std::string IntToHex(uint64_t AValue, int ADigits) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, AValue, 16);
    std::string digits(buffer, r.ptr);
    if (static_cast<int>(digits.size()) < ADigits)
        digits.insert(0, static_cast<size_t>(ADigits) - digits.size(), '0');
    return UpperCase(digits);
}

std::string BoolToStr(bool AValue) {
    return AValue ? "True" : "False";
}

// Tries the words in either case, then any integer TryStrToInt64 takes, hexadecimal included: "0"
// is false, "-1" and "$10" are true. AValue is left alone when the text is refused.
bool TryStrToBool(std::string_view AText, bool& AValue) {
    const std::string text = Trim(AText);
    if (SameText(text, "True")) {
        AValue = true;
        return true;
    }
    if (SameText(text, "False")) {
        AValue = false;
        return true;
    }
    int64_t number = 0;
    if (TryStrToInt64(text, number)) {
        AValue = number != 0;
        return true;
    }
    return false;
}

bool StrToBool(std::string_view AText) {
    bool value = false;
    if (!TryStrToBool(AText, value))
        throw EConvertError("\"" + std::string(AText) + "\" is not a valid Boolean value");
    return value;
}

namespace {

// 2^63: the first double outside the int64 range in either direction (except -2^63 itself).
constexpr double TwoPow63 = 9223372036854775808.0;

int64_t CheckedInteger(double AValue, double AOriginal) {
    // Written as a negated range test so that a NaN, which fails both comparisons, raises too. The
    // upper bound is excluded because 2^63 does not fit an int64, whereas -2^63 does. AOriginal
    // serves the message alone.
    if (!(AValue >= -TwoPow63 && AValue < TwoPow63))
        throw EInvalidOp("Invalid floating-point operation: " + FloatToStr(AOriginal, EnUsFormatSettings()) +
                         " has no integer value");
    return static_cast<int64_t>(AValue);
}

} // namespace

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4. A NaN, an infinity or a result
// outside int64 raises EInvalidOp.
int64_t Round(double AValue) {
    // nearbyint follows the rounding mode, which is round-to-nearest-even in this process.
    return CheckedInteger(std::nearbyint(AValue), AValue);
}

// Cuts toward zero: -2.7 gives -2. The range rules are those of Round.
int64_t Trunc(double AValue) {
    return CheckedInteger(std::trunc(AValue), AValue);
}

namespace {

// Changes ASCII letters alone, so the bytes of longer UTF-8 characters pass through the case
// functions unharmed.
char AsciiUpper(char AChar) {
    return AChar >= 'a' && AChar <= 'z' ? static_cast<char>(AChar - 32) : AChar;
}
char AsciiLower(char AChar) {
    return AChar >= 'A' && AChar <= 'Z' ? static_cast<char>(AChar + 32) : AChar;
}
bool IsTrimmed(char AChar) {
    // Blanks and control characters. Without the cast, bytes above 0x7F would be negative where
    // char is signed, and the ends of UTF-8 words would be trimmed off.
    return static_cast<unsigned char>(AChar) <= 0x20;
}

} // namespace

std::string Trim(std::string_view AText) {
    return std::string(TrimView(AText));
}

std::string TrimLeft(std::string_view AText) {
    size_t i = 0;
    while (i < AText.size() && IsTrimmed(AText[i]))
        ++i;
    return std::string(AText.substr(i));
}

std::string TrimRight(std::string_view AText) {
    size_t n = AText.size();
    while (n > 0 && IsTrimmed(AText[n - 1]))
        --n;
    return std::string(AText.substr(0, n));
}

// The result points into AText and is valid as long as that text is; Trim makes a copy of it. A
// text of blanks gives an empty view, as the second loop stops where the first one did.
std::string_view TrimView(std::string_view AText) {
    size_t first = 0;
    size_t last = AText.size();
    while (first < last && IsTrimmed(AText[first]))
        ++first;
    while (last > first && IsTrimmed(AText[last - 1]))
        --last;
    return AText.substr(first, last - first);
}

// Each character of ADelimiters splits by itself, and empty pieces are kept: "a,,b" gives "a", ""
// and "b", and "a," gives "a" and "". An empty text gives no piece at all.
std::vector<std::string> SplitString(std::string_view AText, std::string_view ADelimiters) {
    std::vector<std::string> pieces;
    if (AText.empty())
        return pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = AText.find_first_of(ADelimiters, start);
        // Without a further delimiter end is npos; the huge length that follows is cut by substr
        // to the rest of the text.
        pieces.emplace_back(AText.substr(start, end - start));
        if (end == std::string_view::npos)
            return pieces;
        start = end + 1;
    }
}

std::string UpperCase(std::string_view AText) {
    std::string result(AText);
    std::transform(result.begin(), result.end(), result.begin(), AsciiUpper);
    return result;
}

std::string LowerCase(std::string_view AText) {
    std::string result(AText);
    std::transform(result.begin(), result.end(), result.begin(), AsciiLower);
    return result;
}

// Compares byte by byte after lowering ASCII letters, so an underscore sorts before the letters,
// and bytes above 0x7F after them. Of two texts where one begins the other, the shorter comes
// first.
int CompareText(std::string_view A, std::string_view B) {
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(AsciiLower(A[i]));
        const auto b = static_cast<unsigned char>(AsciiLower(B[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

bool SameText(std::string_view A, std::string_view B) {
    return A.size() == B.size() && CompareText(A, B) == 0;
}

// Brings the result to -1, 0 or 1, since compare promises no more than its sign.
int CompareStr(std::string_view A, std::string_view B) {
    const int c = A.compare(B);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TFormatArg::TFormatArg(const TFormatArg& AOther)
    : FKind(AOther.FKind), FWide(AOther.FWide), FChar(AOther.FChar), FText(AOther.FText) {
    std::memcpy(&FUInt, &AOther.FUInt, sizeof FUInt);
    // The text of a single character is a view of the argument's own FChar. Copied as it is, it
    // would go on pointing into the other object, so it is turned to this one's.
    if (AOther.FText.data() == &AOther.FChar)
        FText = std::string_view(&FChar, 1);
}

namespace {

size_t Utf8Length(std::string_view AText) {
    // Counts the bytes that begin a character; continuation bytes have the form 10xxxxxx. "é" is
    // two bytes and counts as 1.
    return static_cast<size_t>(std::count_if(
        AText.begin(), AText.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first ACount characters of a UTF-8 text (never cut inside a character).
std::string_view Utf8Prefix(std::string_view AText, size_t ACount) {
    size_t characters = 0;
    for (size_t i = 0; i < AText.size(); ++i)
        if ((static_cast<unsigned char>(AText[i]) & 0xC0) != 0x80 && characters++ == ACount)
            return AText.substr(0, i);
    return AText;
}

// Works through a format text once, copying plain text and replacing placeholders of the form
// %[index:][-][width][.precision]type. Placeholder reads one of them, Number its numbers and
// Convert the value; FNext, the argument to be taken next, ties them together. The format, the
// arguments and the settings are held by reference, so a formatter must not outlive the call that
// made it.
class TFormatter {
public:
    TFormatter(std::string_view AFormat, std::initializer_list<TFormatArg> AArgs,
               const TFormatSettings& ASettings)
        : FFormat(AFormat), FArgs(AArgs), FSettings(ASettings) {}

    std::string Run() {
        std::string result;
        size_t i = 0;
        while (i < FFormat.size()) {
            const size_t percent = FFormat.find('%', i);
            // When no percent sign is left, the length runs past the end and substr takes the
            // rest.
            result.append(FFormat.substr(i, percent - i));
            if (percent == std::string_view::npos)
                break;
            i = percent + 1;
            if (i < FFormat.size() && FFormat[i] == '%') {
                result.push_back('%');
                ++i;
                continue;
            }
            i = Placeholder(percent, result);
        }
        return result;
    }

private:
    // Does not return, so Convert needs no value after a mismatch. The message quotes the
    // placeholder as far as it was read.
    [[noreturn]] void Fail(size_t AStart, size_t AEnd) const {
        throw EConvertError("Format placeholder \"" + std::string(FFormat.substr(AStart, AEnd - AStart)) +
                            "\" is invalid or does not match its argument in \"" + std::string(FFormat) +
                            "\"");
    }

    const TFormatArg& Next(size_t AStart, size_t AEnd) {
        if (FNext >= FArgs.size())
            Fail(AStart, AEnd);
        return FArgs.begin()[FNext++];
    }

    // A number, or "*" taking the next (integer) argument; -1 when absent.
    int Number(size_t& AIndex, size_t AStart) {
        if (AIndex < FFormat.size() && FFormat[AIndex] == '*') {
            ++AIndex;
            const TFormatArg& arg = Next(AStart, AIndex);
            if (arg.Kind() != TFormatArg::TKind::Integer && arg.Kind() != TFormatArg::TKind::Unsigned)
                Fail(AStart, AIndex);
            // The same limit as for written numbers; it bounds the padding a width can ask for. A
            // negative argument counts as 0.
            return static_cast<int>(std::clamp<int64_t>(arg.AsInteger(), 0, 4096));
        }
        if (AIndex >= FFormat.size() || !IsDigit(FFormat[AIndex]))
            return -1;
        int value = 0;
        while (AIndex < FFormat.size() && IsDigit(FFormat[AIndex])) {
            // Capped at each step, so a long row of digits cannot overflow.
            value = std::min(value * 10 + (FFormat[AIndex] - '0'), 4096);
            ++AIndex;
        }
        return value;
    }

    size_t Placeholder(size_t AStart, std::string& AOut) {
        size_t i = AStart + 1;
        // A leading number may be an index or a width; the colon after it decides. In "%0:-8.3f"
        // it is the index 0, followed by left alignment, width 8 and precision 3.
        int number = Number(i, AStart);
        if (i < FFormat.size() && FFormat[i] == ':') {
            if (number < 0)
                Fail(AStart, i + 1);
            // Moves the running position as well: in "%1:s %s" the second placeholder takes
            // argument 2. An index beyond the arguments fails later, in Next.
            FNext = static_cast<size_t>(number);
            ++i;
            number = -1;
        }
        bool left = false;
        if (number < 0 && i < FFormat.size() && FFormat[i] == '-') {
            left = true;
            ++i;
        }
        const int width = number >= 0 ? number : Number(i, AStart);
        int precision = -1;
        if (i < FFormat.size() && FFormat[i] == '.') {
            ++i;
            // A point without a number means precision 0, unlike no point at all, which leaves -1
            // and so the default of the type.
            precision = std::max(Number(i, AStart), 0);
        }
        if (i >= FFormat.size())
            Fail(AStart, i);
        const char type = AsciiLower(FFormat[i++]);
        // The value is taken after a "*" width and precision, so "%*.*f" uses three arguments in
        // that order.
        std::string text = Convert(type, Next(AStart, i), precision, AStart, i);
        // The width counts characters, not bytes, so columns with accented letters line up.
        const size_t length = Utf8Length(text);
        if (width > 0 && length < static_cast<size_t>(width)) {
            const std::string padding(static_cast<size_t>(width) - length, ' ');
            text = left ? text + padding : padding + text;
        }
        AOut += text;
        return i;
    }

    std::string Convert(char AType, const TFormatArg& AArg, int APrecision, size_t AStart, size_t AEnd) {
        using TKind = TFormatArg::TKind;
        const bool integer = AArg.Kind() == TKind::Integer || AArg.Kind() == TKind::Unsigned;
        switch (AType) {
        case 'd':
        case 'u':
        case 'x': {
            if (!integer)
                Fail(AStart, AEnd);
            bool negative = false;
            uint64_t magnitude = AArg.AsUnsigned();
            if (AType == 'x' || AType == 'u') {
                // Negative values are written as their two's complement of the argument's width.
                if (!AArg.IsWide() && AArg.Kind() == TKind::Integer)
                    magnitude &= 0xFFFFFFFFu;
            } else if (AArg.Kind() == TKind::Integer && AArg.AsInteger() < 0) {
                negative = true;
                // Negating the unsigned value also works for the least int64, whose positive
                // counterpart does not fit the signed type.
                magnitude = 0 - magnitude;
            }
            char buffer[32];
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, AType == 'x' ? 16 : 10);
            std::string digits = UpperCase(std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)));
            // For integers the precision is a least number of digits, and the sign comes on top:
            // "%.3d" writes -5 as "-005".
            if (APrecision > static_cast<int>(digits.size()))
                digits.insert(0, static_cast<size_t>(APrecision) - digits.size(), '0');
            return negative ? "-" + digits : digits;
        }
        case 'e':
        case 'f':
        case 'g':
        case 'n': {
            // Integers are accepted for the floating-point types too; text and pointers are not.
            double value = 0;
            if (AArg.Kind() == TKind::Float)
                value = AArg.AsFloat();
            else if (AArg.Kind() == TKind::Integer)
                value = static_cast<double>(AArg.AsInteger());
            else if (AArg.Kind() == TKind::Unsigned)
                value = static_cast<double>(AArg.AsUnsigned());
            else
                Fail(AStart, AEnd);
            if (AType == 'e')
                return ExponentText(value, APrecision < 0 ? 15 : APrecision, 3, FSettings.DecimalSeparator);
            if (AType == 'g')
                return GeneralText(value, APrecision < 0 ? 15 : APrecision, FSettings.DecimalSeparator);
            // Without a precision two decimals are written. The upper limit is the one FloatToStrF
            // sets.
            const int decimals = APrecision < 0 ? 2 : std::min(APrecision, 18);
            return FixedText(value, 1, decimals, decimals, FSettings.DecimalSeparator,
                             AType == 'n' ? FSettings.ThousandSeparator : '\0');
        }
        case 's':
            if (AArg.Kind() != TKind::String)
                Fail(AStart, AEnd);
            // The precision of a string is the most characters taken from it: "%.2s" writes "ab"
            // for "abc".
            return std::string(APrecision < 0 ? AArg.AsString()
                                              : Utf8Prefix(AArg.AsString(), static_cast<size_t>(APrecision)));
        case 'p':
            if (AArg.Kind() != TKind::Pointer)
                Fail(AStart, AEnd);
            // Two digits for each byte of a pointer, so addresses have equal width.
            return IntToHex(reinterpret_cast<uintptr_t>(AArg.AsPointer()),
                            2 * static_cast<int>(sizeof(void*)));
        default:
            Fail(AStart, AEnd);
        }
    }

    std::string_view FFormat;
    std::initializer_list<TFormatArg> FArgs;
    const TFormatSettings& FSettings;
    size_t FNext = 0;
};

} // namespace

std::string Format(std::string_view AFormat, std::initializer_list<TFormatArg> AArgs) {
    // Fixed settings, so log lines and messages built this way look the same whatever
    // FormatSettings holds.
    return Format(AFormat, AArgs, EnUsFormatSettings());
}

std::string Format(std::string_view AFormat, std::initializer_list<TFormatArg> AArgs,
                   const TFormatSettings& ASettings) {
    return TFormatter(AFormat, AArgs, ASettings).Run();
}

namespace {

constexpr int64_t MillisecondsPerDay = 86400000;

// Days from 1899-12-30 to the given civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int AYear, int AMonth, int ADay) {
    const std::chrono::year_month_day date{std::chrono::year(AYear),
                                           std::chrono::month(static_cast<unsigned>(AMonth)),
                                           std::chrono::day(static_cast<unsigned>(ADay))};
    // Catches days the month does not have, such as 30 February, which the range tests of
    // EncodeDateTime leave to this function.
    if (!date.ok())
        throw EConvertError("Invalid date " + std::to_string(AYear) + "-" + std::to_string(AMonth) + "-" +
                            std::to_string(ADay));
    constexpr std::chrono::year_month_day epoch{std::chrono::year(1899), std::chrono::December,
                                                std::chrono::day(30)};
    // The epoch itself is 0, 1900-01-01 is 2, and earlier dates are negative.
    return (std::chrono::sys_days(date) - std::chrono::sys_days(epoch)).count();
}

} // namespace

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // The seconds may read 60 during a leap second, which EncodeDateTime would refuse, so they are
    // held at 59.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          std::min(local.tm_sec, 59), static_cast<int>(milliseconds));
}

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond,
                         int AMilliSecond) {
    if (AYear < 1 || AYear > 9999 || AHour < 0 || AHour > 23 || AMinute < 0 || AMinute > 59 || ASecond < 0 ||
        ASecond > 59 || AMilliSecond < 0 || AMilliSecond > 999)
        throw EConvertError("Invalid date or time");
    const int64_t days = DaysFromCivil(AYear, AMonth, ADay);
    const double time = static_cast<double>(((AHour * 60 + AMinute) * 60 + ASecond) * 1000 + AMilliSecond) /
                        MillisecondsPerDay;
    // The fraction is the time of day on both sides of the epoch and grows away from zero:
    // 1899-12-29 06:00 is day -1 and a quarter, written -1.25 and not -0.75.
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

void DecodeDateTime(TDateTime AValue, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMinute,
                    int& ASecond, int& AMilliSecond) {
    constexpr double minimum = -693593; // 0001-01-01
    constexpr double maximum = 2958466; // 10000-01-01
    // The lower bound lies a day below the first date because the time of a negative day is
    // subtracted: 0001-01-01 18:00 is -693593.75. The negated test refuses a NaN as well.
    if (!(AValue > minimum - 1 && AValue < maximum))
        throw EConvertError("Invalid date-time value " + FloatToStr(AValue, EnUsFormatSettings()));
    int64_t days = static_cast<int64_t>(std::trunc(AValue));
    // The distance from the whole day, whatever the sign, is the time: -1.25 gives 0.25, or
    // 21600000 ms, which is 06:00. Rounding to the nearest millisecond absorbs the error of the
    // binary fraction.
    int64_t milliseconds = static_cast<int64_t>(std::nearbyint(std::fabs(AValue - static_cast<double>(days)) *
                                                               static_cast<double>(MillisecondsPerDay)));
    if (milliseconds >= MillisecondsPerDay) {
        milliseconds -= MillisecondsPerDay;
        days += AValue < 0 ? -1 : 1;
    }
    const std::chrono::year_month_day date{
        std::chrono::sys_days(std::chrono::year(1899) / std::chrono::December / 30) +
        std::chrono::days(days)};
    AYear = static_cast<int>(date.year());
    AMonth = static_cast<int>(static_cast<unsigned>(date.month()));
    ADay = static_cast<int>(static_cast<unsigned>(date.day()));
    AHour = static_cast<int>(milliseconds / 3600000);
    AMinute = static_cast<int>(milliseconds / 60000 % 60);
    ASecond = static_cast<int>(milliseconds / 1000 % 60);
    AMilliSecond = static_cast<int>(milliseconds % 1000);
}

// Writes a fixed year-first form that no settings change. The time is left out at exactly
// midnight: 1.0 gives "1899-12-31" and 1.5 gives "1899-12-31 12:00:00".
std::string DateTimeToStr(TDateTime AValue) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeDateTime(AValue, year, month, day, hour, minute, second, millisecond);
    char text[40];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    if (hour != 0 || minute != 0 || second != 0 || millisecond != 0)
        length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), " %02d:%02d:%02d",
                                hour, minute, second);
    return std::string(text, static_cast<size_t>(length));
}

} // namespace Platform

namespace Platform {

namespace {

// The process-wide engine and the lock that guards it. Next does not lock by itself: its callers
// hold Lock while they draw.
struct TRandomGenerator {
    std::mutex Lock;
    // Seeded from the system, so runs differ until RandSeed is called.
    std::mt19937 Engine{std::random_device{}()};

    // A scripted source installed by a test takes the generator's place.
    uint32_t Next() {
        uint32_t value = 0;
        // Runs with Lock held. The mutex is not recursive, which is why a source must not call
        // Random in turn.
        return DrawFromRandomSource(value) ? value : static_cast<uint32_t>(Engine());
    }
};

TRandomGenerator& RandomGenerator() {
    static TRandomGenerator generator;
    return generator;
}

// An integer in [0, ARange) from the generator's raw output, the same on every standard library
// (the library's distributions are not), so a seed gives the same numbers everywhere.
uint32_t Below(TRandomGenerator& AGenerator, uint32_t ARange) {
    // Scales the raw number instead of taking a remainder: 0x80000000, half of 2^32, with a range
    // of 10 gives 5. The raw number is below 2^32, so the result stays below ARange, and the
    // product fits 64 bits.
    return static_cast<uint32_t>((uint64_t(AGenerator.Next()) * ARange) >> 32);
}

} // namespace

int32_t Random(int32_t ARange) {
    // Returns without a draw, so such a call does not shift the sequence of later numbers.
    if (ARange <= 0)
        return 0;
    TRandomGenerator& generator = RandomGenerator();
    std::scoped_lock guard(generator.Lock);
    return static_cast<int32_t>(Below(generator, static_cast<uint32_t>(ARange)));
}

double Random() {
    TRandomGenerator& generator = RandomGenerator();
    std::scoped_lock guard(generator.Lock);
    // Divided by 2^32, so the result can be 0 but stays below 1.
    return double(generator.Next()) / 4294967296.0;
}

int32_t RandomRange(int32_t AFrom, int32_t ATo) {
    const int64_t low = std::min(AFrom, ATo);
    // Taken in 64 bits, as the distance between two int32 bounds can reach 2^32 - 1; that still
    // fits the uint32 passed on below. The greater bound is excluded: 5 and 8, in either order,
    // give 5, 6 or 7.
    const int64_t span = std::int64_t(std::max(AFrom, ATo)) - low;
    // Equal bounds give that value without using up a number of the sequence.
    if (span == 0)
        return AFrom;
    TRandomGenerator& generator = RandomGenerator();
    std::scoped_lock guard(generator.Lock);
    return static_cast<int32_t>(low + Below(generator, static_cast<uint32_t>(span)));
}

void RandSeed(uint32_t ASeed) {
    TRandomGenerator& generator = RandomGenerator();
    std::scoped_lock guard(generator.Lock);
    // Restarts the engine's sequence; an installed source is not affected and goes on from where
    // it is.
    generator.Engine.seed(ASeed);
}

void LogCleanupFailure(std::exception_ptr AError) {
    std::string reason = "unknown exception";
    try {
        // An exception_ptr shows its content only by being thrown again, so it is thrown and
        // caught at once. AError must hold an exception. One that does not derive from
        // std::exception leaves the default text in place.
        std::rethrow_exception(AError);
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
    }
    Log::d("A clean-up failed while an error was being handled: " + reason);
}

} // namespace Platform
