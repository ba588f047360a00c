/*
 * Turns geometry values, number lists and enumeration sets into the text of model files and back,
 * and also derives component names, sizes strings and replaces mesh buffers. Float writers all end
 * in AppendFixed, which fixes decimals and separator. Readers of number lists split with
 * ForEachPart and convert each part with PartToFloat or PartToInteger, so an unreadable part
 * becomes 0 and keeps its place, while a float beyond the Single range raises. Points, vectors,
 * quaternions and colors accept commas or spaces through ListDelimiter; matrices and arrays split
 * at spaces only, so writer and reader must agree on the delimiter.
 */
#include "lib/definitions/Vantrel.DefTypes.Utils.h"

#include "platform/runtime/Platform.Encoding.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace Vantrel {

using namespace Platform;

// AppendFixed writes this decimal separator, but PartToFloat reads with from_chars, which accepts
// only a point. Changing the separator here alone would make written numbers unreadable.
const TFormatSettings VANTREL_X3D_FORMAT{'.', ','};

namespace {

// SetToString and StringToSet cast the position in this array to the enumeration value, so the
// order must follow the enumeration. The names are file content: renaming one changes what is
// written and read.
constexpr const char* TextureFlippingNames[] = {"Vertical", "Horizontal"};

// Position equals enumeration value here too. The explicit bound does not catch a missing name:
// the array would end in null pointers, which the set conversions would then use as strings.
constexpr const char* VertexFormatNames[VertexFormatCount] = {
    "Vertex",  "Normal",  "Color0",    "Color1",    "Color2",    "Color3",    "ColorF0",  "ColorF1",
    "ColorF2", "ColorF3", "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent"};

// Appends the value with exactly ADecimals decimals, in the file number format. A value that
// rounds to zero is written without sign, so -0 and tiny negatives give the same text as 0.
void AppendFixed(std::string& AOut, double AValue, int ADecimals) {
    // The largest double has 309 digits before the point; with sign, point and 7 decimals that
    // makes 318 characters. The result's error code is not looked at, so the buffer must stay
    // large enough for the decimals asked for.
    std::array<char, 400> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), AValue,
                                      std::chars_format::fixed, ADecimals);
    const char* first = buffer.data();
    // With 7 decimals, -0.00000001 comes out as "-0.0000000" and loses its sign, while -0.0000001
    // has a digit other than 0 and keeps it.
    if (*first == '-' && std::all_of(first + 1, static_cast<const char*>(result.ptr),
                                     [](char c) { return c == '0' || c == '.'; }))
        ++first;
    for (const char* c = first; c != result.ptr; ++c)
        AOut.push_back(*c == '.' ? VANTREL_X3D_FORMAT.DecimalSeparator : *c);
}

void AppendFixedList(std::string& AOut, std::initializer_list<float> AValues, int ADecimals,
                     char ADelimiter) {
    bool first = true;
    for (float value : AValues) {
        if (!first)
            AOut.push_back(ADelimiter);
        first = false;
        AppendFixed(AOut, value, ADecimals);
    }
}

// Calls AProc with every non-empty trimmed part between delimiters, until it returns false.
// The parts of model files are a few characters long, so a plain scan beats a search call.
template <class F> void ForEachPart(std::string_view AText, char ADelimiter, F&& AProc) {
    const char* p = AText.data();
    const char* const end = p + AText.size();
    while (true) {
        const char* start = p;
        while (p != end && *p != ADelimiter)
            ++p;
        // The part is a view into AText, so AProc must copy whatever it keeps longer than the text
        // lives.
        const std::string_view part = TrimView(std::string_view(start, static_cast<size_t>(p - start)));
        if (!part.empty() && !AProc(part))
            return;
        // The end is tested only after the part was delivered, so the last part needs no delimiter
        // behind it. Stepping on happens only from a delimiter and cannot pass the end.
        if (p == end)
            return;
        ++p;
    }
}

// One comma anywhere makes the comma the delimiter and leaves spaces inside the parts. "1, 2, 3"
// gives three numbers, but "1 2,3" gives the parts "1 2" and "3", and the first reads as 0.
char ListDelimiter(std::string_view AText) {
    return AText.find(',') != std::string_view::npos ? ',' : ' ';
}

// A part that is not a whole number in the file format gives 0; a number beyond the Single raises.
float PartToFloat(std::string_view APart) {
    // from_chars takes no leading plus, so one is removed. "+5" reads as 5; "+-5" and a lone "+"
    // stay as they are, fail to parse and give 0.
    if (APart.size() > 1 && APart[0] == '+' && APart[1] != '-' && APart[1] != '+')
        APart.remove_prefix(1);
    const char* end = APart.data() + APart.size();
    double value = 0;
    const auto result = std::from_chars(APart.data(), end, value);
    // The whole part must be consumed, so "12abc" gives 0 and not 12. An out-of-range result
    // passes on, because from_chars reports 1e-400 and 1e400 alike and leaves value unchanged; the
    // next step tells them apart.
    if (result.ptr != end || (result.ec != std::errc() && result.ec != std::errc::result_out_of_range))
        return 0;
    // Beyond the double's range: a tiny number is 0, a huge one is beyond the Single too.
    if (result.ec == std::errc::result_out_of_range && !TryStrToFloat(APart, value, EnUsFormatSettings()))
        value = HUGE_VAL;
    float single = 0;
    // from_chars also accepts "inf" and "nan". They raise here, as 1e39 does, instead of becoming
    // 0 like other words.
    if (!std::isfinite(value) || !TryDoubleToSingle(value, single))
        throw EConvertError("Invalid number " + std::string(APart) +
                            ": expected a number in the Single range");
    return single;
}

// After text such as "12x", from_chars has already stored 12 in value. Returning 0 when the
// general conversion refuses keeps such a prefix from leaking out.
int32_t PartToInteger(std::string_view APart) {
    int32_t value = 0;
    const auto result = std::from_chars(APart.data(), APart.data() + APart.size(), value);
    if (result.ec == std::errc() && result.ptr == APart.data() + APart.size())
        return value;
    // Signs, hexadecimal prefixes and out-of-range texts take the general conversion.
    return TryStrToInt(APart, value) ? value : 0;
}

// Fills AOut[0 .. N-1] from the first N float parts; later parts are not converted.
template <size_t N> std::array<float, N> ReadFloats(std::string_view AText, char ADelimiter) {
    // Missing parts stay 0: "1 2" read as three floats gives 1, 2, 0. Empty parts are skipped
    // without taking a place, so "1,,3" gives 1, 3, 0.
    std::array<float, N> values{};
    size_t count = 0;
    ForEachPart(AText, ADelimiter, [&](std::string_view APart) {
        values[count++] = PartToFloat(APart);
        // Stopping as soon as count reaches N keeps the index inside the array.
        return count < N;
    });
    return values;
}

// AInitial only sizes the first allocation and limits nothing. With 256 reserved and 100 values
// read, the 156 unused places exceed 100 / 8 = 12, so the list is shrunk.
template <class T, class F> std::vector<T> ReadArray(std::string_view AText, size_t AInitial, F&& AConvert) {
    std::vector<T> values;
    values.reserve(AInitial);
    ForEachPart(AText, ' ', [&](std::string_view APart) {
        values.push_back(AConvert(APart));
        return true;
    });
    // Cut the growth slack only when it is worth a copy of the whole list.
    if (values.capacity() - values.size() > values.size() / 8)
        values.shrink_to_fit();
    return values;
}

// Names come out in enumeration order, joined by commas without spaces, such as "Vertex,Normal";
// an empty set gives an empty text.
template <class E, size_t N> std::string SetToString(TSet<E> AValue, const char* const (&ANames)[N]) {
    std::string text;
    for (size_t i = 0; i < N; ++i)
        if (AValue.Contains(static_cast<E>(i))) {
            if (!text.empty())
                text.push_back(',');
            text += ANames[i];
        }
    return text;
}

// Names that match no entry are dropped silently, and order and repetition do not matter.
template <class E, size_t N> TSet<E> StringToSet(std::string_view AText, const char* const (&ANames)[N]) {
    TSet<E> result;
    for (const std::string& part : SplitString(AText, ","))
        for (size_t i = 0; i < N; ++i)
            if (SameText(part, ANames[i]))
                result.Include(static_cast<E>(i));
    return result;
}

} // namespace

std::string Point3DToString(const TPoint3D& AValue, char ADelimiter) {
    std::string text;
    AppendFixedList(text, {AValue.X, AValue.Y, AValue.Z}, 7, ADelimiter);
    return text;
}

std::string Vector3DToString(const TVector3D& AValue, char ADelimiter) {
    std::string text;
    AppendFixedList(text, {AValue.X, AValue.Y, AValue.Z, AValue.W}, 7, ADelimiter);
    return text;
}

// The real part is written last, where StringToQuaternion3D expects it.
std::string Quaternion3DToString(const TQuaternion3D& AValue, char ADelimiter) {
    const TPoint3D& imag = AValue.ImagPart;
    return Vector3DToString({imag.X, imag.Y, imag.Z, AValue.RealPart}, ADelimiter);
}

std::string PointFToString(const TPointF& AValue, char ADelimiter) {
    std::string text;
    AppendFixedList(text, {AValue.X, AValue.Y}, 7, ADelimiter);
    return text;
}

std::string ColorFToString(const TAlphaColorF& AValue, bool AWithAlpha, char ADelimiter) {
    std::string text;
    if (AWithAlpha)
        AppendFixedList(text, {AValue.R, AValue.G, AValue.B, AValue.A}, 4, ADelimiter);
    else
        AppendFixedList(text, {AValue.R, AValue.G, AValue.B}, 4, ADelimiter);
    return text;
}

// With ABuilder the matrix is appended to what it already holds, without a delimiter in front, and
// the returned string is a copy of the builder's entire text, not of the matrix alone.
std::string Matrix3DToString(const TMatrix3D& AValue, std::string* ABuilder, char ADelimiter) {
    std::string local;
    std::string& text = ABuilder ? *ABuilder : local;
    const std::array<float, 16> entries = AValue.ToArray();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text.push_back(ADelimiter);
        AppendFixed(text, entries[i], 7);
    }
    return text;
}

std::string IntegerArrayToString(std::span<const int32_t> AValues, char ADelimiter) {
    std::string text;
    // The longest value, -2147483648, takes 11 characters.
    std::array<char, 16> buffer;
    for (size_t i = 0; i < AValues.size(); ++i) {
        if (i > 0)
            text.push_back(ADelimiter);
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), AValues[i]);
        text.append(buffer.data(), result.ptr);
    }
    return text;
}

std::string FloatArrayToString(std::span<const float> AValues, char ADelimiter) {
    std::string text;
    for (size_t i = 0; i < AValues.size(); ++i) {
        if (i > 0)
            text.push_back(ADelimiter);
        AppendFixed(text, AValues[i], 7);
    }
    return text;
}

// ADelimiter stands only between points; coordinates are always separated by spaces.
// StringToPoint3DArray splits at spaces alone, so only a space delimiter gives text it can read
// back.
std::string Point3DArrayToString(std::span<const TPoint3D> AValues, char ADelimiter) {
    std::string text;
    for (size_t i = 0; i < AValues.size(); ++i) {
        if (i > 0)
            text.push_back(ADelimiter);
        AppendFixedList(text, {AValues[i].X, AValues[i].Y, AValues[i].Z}, 7, ' ');
    }
    return text;
}

std::string TextureFlippingsToString(TTextureFlippings AValue) {
    return SetToString(AValue, TextureFlippingNames);
}

std::string VertexFormatsToString(TVertexFormats AValue) {
    return SetToString(AValue, VertexFormatNames);
}

TPoint3D StringToPoint3D(std::string_view AText) {
    const auto v = ReadFloats<3>(AText, ListDelimiter(AText));
    return {v[0], v[1], v[2]};
}

TVector3D StringToVector3D(std::string_view AText) {
    const auto v = ReadFloats<4>(AText, ListDelimiter(AText));
    return {v[0], v[1], v[2], v[3]};
}

TQuaternion3D StringToQuaternion3D(std::string_view AText) {
    const auto v = ReadFloats<4>(AText, ListDelimiter(AText));
    return {{v[0], v[1], v[2]}, v[3]};
}

TPointF StringToPointF(std::string_view AText) {
    const auto v = ReadFloats<2>(AText, ListDelimiter(AText));
    return {v[0], v[1]};
}

// With three parts alpha stays 0, so text written by ColorFToString without alpha does not read
// back as opaque.
TAlphaColorF StringToColorF(std::string_view AText) {
    const auto v = ReadFloats<4>(AText, ListDelimiter(AText));
    return {v[0], v[1], v[2], v[3]};
}

TMatrix3D StringToMatrix3D(std::string_view AText) {
    std::array<float, 16> values{};
    size_t count = 0;
    ForEachPart(AText, ' ', [&](std::string_view APart) {
        values[count++] = PartToFloat(APart);
        return count < values.size();
    });
    // Only text without any part gives the identity. With 1 to 15 parts the remaining entries are
    // 0, not those of the identity.
    return count == 0 ? TMatrix3D::Identity : TMatrix3D::FromArray(values);
}

std::vector<float> StringToFloatArray(std::string_view AText) {
    return ReadArray<float>(AText, 256, PartToFloat);
}

std::vector<int32_t> StringToIntegerArray(std::string_view AText) {
    return ReadArray<int32_t>(AText, 256, PartToInteger);
}

std::vector<TPoint3D> StringToPoint3DArray(std::string_view AText) {
    return FloatArrayToPoint3DArray(StringToFloatArray(AText));
}

// One or two floats left over at the end are dropped: 7 values give 2 points.
std::vector<TPoint3D> FloatArrayToPoint3DArray(std::span<const float> AValues) {
    std::vector<TPoint3D> points(AValues.size() / 3);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = {AValues[3 * i], AValues[3 * i + 1], AValues[3 * i + 2]};
    return points;
}

TTextureFlippings StringToTextureFlippings(std::string_view AText) {
    return StringToSet<TTextureFlipping>(AText, TextureFlippingNames);
}

TVertexFormats StringToVertexFormats(std::string_view AText) {
    return StringToSet<TVertexFormat>(AText, VertexFormatNames);
}

std::string TBytesHelper::ToString(const uint8_t* AData, int64_t ACount) {
    std::string text;
    if (!AData || ACount <= 0)
        return text;
    // A byte takes at most three digits and a space, hence four characters each. The text ends in
    // a space, as in "1 255 ", which FromString skips as an empty part.
    text.reserve(static_cast<size_t>(ACount) * 4);
    std::array<char, 4> buffer;
    for (int64_t i = 0; i < ACount; ++i) {
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), AData[i]);
        text.append(buffer.data(), result.ptr);
        text.push_back(' ');
    }
    return text;
}

// Replaces the former content of ABytes. Numbers outside 0 to 255 wrap in the cast: 256 becomes 0
// and -1 becomes 255.
void TBytesHelper::FromString(std::string_view AText, std::vector<uint8_t>& ABytes) {
    ABytes = ReadArray<uint8_t>(
        AText, 512, [](std::string_view APart) { return static_cast<uint8_t>(PartToInteger(APart)); });
}

// "3 arms" becomes "_3_arms", and an empty name stays empty. Different names can end up equal,
// "a-b" and "a b" both as "a_b", so uniqueness is left to GetValidatedQualifiedComponentName.
std::string GetQualifiedComponentName(std::string_view AName) {
    std::string result;
    result.reserve(AName.size());
    size_t index = 0;
    // One "_" per character, not per byte, so a name reads the same whatever its encoding.
    while (index < AName.size()) {
        const char32_t c = Utf8NextChar(AName, index);
        const bool keep =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        result.push_back(keep ? static_cast<char>(c) : '_');
    }
    if (!result.empty() && result[0] >= '0' && result[0] <= '9')
        result.insert(result.begin(), '_');
    return result;
}

namespace {

bool IsNameFree(const TComponent* AComp, const std::string& AName) {
    // An installed hook decides alone; neither the global components nor the owner chain are then
    // searched.
    if (const auto& hook = IsUniqueGlobalComponentNameProc())
        return hook(AName);
    if (FindGlobalComponent(AName))
        return false;
    // The chain mixes owners and parents, so it is walked with a guard against coming back.
    std::vector<const TComponent*> visited;
    // A null AComp skips the walk, leaving just the global check. Meeting a component again ends
    // the walk with the name free, since everything on the loop has been searched by then.
    for (const TComponent* c = AComp; c && std::find(visited.begin(), visited.end(), c) == visited.end();) {
        if (c->FindComponent(AName))
            return false;
        visited.push_back(c);
        c = c->Owner() ? c->Owner() : c->GetParentComponent();
    }
    return true;
}

} // namespace

// Suffixes pile up: if "Arm" and "Arm_1" are taken, the result is "Arm_1_1". The loop ends only
// when IsNameFree accepts a name, so an installed hook must accept one eventually.
std::string GetValidatedQualifiedComponentName(const TComponent* AComp, std::string_view AName) {
    std::string name = GetQualifiedComponentName(AName);
    while (!IsNameFree(AComp, name))
        name += "_1";
    return name;
}

// Counts the bytes that do not continue a UTF-8 sequence, then takes two bytes per code point: "é"
// is two bytes in UTF-8 but one character, giving 2.
int32_t GetStringSize(std::string_view AValue) {
    int32_t characters = 0;
    for (char c : AValue)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++characters;
    return characters * 2;
}

// The mesh receives its own copies, and the caller keeps both sources. A null mesh does nothing,
// null vertices leave the mesh's vertex buffer alone, and null or empty indices leave its index
// buffer. Vertices are replaced first, so they stay replaced if copying the indices fails.
void DirtyHackApplyMeshDataBuffers(TMeshData* AMeshData, const TVertexBuffer* AVertices,
                                   const TIndexBuffer* AIndices) {
    if (!AMeshData)
        return;
    try {
        if (AVertices) {
            try {
                AMeshData->ReplaceVertexBuffer(std::make_unique<TVertexBuffer>(*AVertices));
            } catch (const std::exception& e) {
                throw Exception(std::string("failed to copy vertex data to buffer: ") + e.what());
            }
        }
        if (AIndices && AIndices->Size() > 0)
            AMeshData->ReplaceIndexBuffer(std::make_unique<TIndexBuffer>(*AIndices));
    } catch (const std::exception& e) {
        throw Exception(std::string("DirtyHackApplyMeshDataBuffers() : ") + e.what());
    }
}

} // namespace Vantrel
