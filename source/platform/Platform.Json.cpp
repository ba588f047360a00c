#include "platform/Platform.Json.h"

#include "platform/Platform.Encoding.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>

namespace Platform {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendUnicodeEscape(uint32_t AUnit, std::string& AOut) {
    AOut += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        AOut += HexDigits[(AUnit >> shift) & 0xF];
}

bool IsIntegerText(std::string_view AText) {
    return AText.find_first_of(".eE") == std::string_view::npos;
}

} // namespace

namespace {

// The arena of one parsed document. Live counts the values made in it that still exist; the last
// one to go frees it. While the parse runs, a large bias keeps the count from reaching zero (a
// value freed during the parse, by a failure or by the builder), and the values made are counted
// without atomics, then added at once.
struct TJSONArena {
    static constexpr size_t Bias = size_t(1) << 62;
    std::atomic<size_t> Live{Bias};
    size_t Made = 0;
    std::vector<std::unique_ptr<char[]>> Chunks;
    char* Next = nullptr;
    char* End = nullptr;
    size_t ChunkSize;

    explicit TJSONArena(size_t ATextSize) : ChunkSize(std::clamp<size_t>(ATextSize * 2, 4096, 1 << 22)) {}

    void* Allocate(size_t ASize) {
        if (size_t(End - Next) < ASize) {
            const size_t size = std::max(ChunkSize, ASize);
            Chunks.emplace_back(new char[size]);
            Next = Chunks.back().get();
            End = Next + size;
            ChunkSize = std::min<size_t>(ChunkSize * 2, 1 << 24);
        }
        void* p = Next;
        Next += ASize;
        ++Made;
        return p;
    }
    // Ends the parse: the values made count from now on, and the arena goes with the last.
    static void Finish(TJSONArena* AArena) {
        const size_t made = AArena->Made;
        if (AArena->Live.fetch_sub(TJSONArena::Bias - made, std::memory_order_acq_rel) ==
            TJSONArena::Bias - made)
            delete AArena;
    }
    static void Release(TJSONArena* AArena) {
        if (AArena->Live.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete AArena;
    }
};

// Where the values made on this thread come from: the arena of the parse under way, or the heap.
thread_local TJSONArena* CurrentArena = nullptr;

// Each value is preceded by the arena it came from (null: the heap).
constexpr size_t HeaderSize = 16;
static_assert(HeaderSize >= sizeof(TJSONArena*) && HeaderSize % alignof(std::max_align_t) == 0);

} // namespace

void* TJSONValue::operator new(std::size_t ASize) {
    const size_t size = HeaderSize + (ASize + HeaderSize - 1) / HeaderSize * HeaderSize;
    TJSONArena* arena = CurrentArena;
    char* block = static_cast<char*>(arena ? arena->Allocate(size) : ::operator new(size));
    *reinterpret_cast<TJSONArena**>(block) = arena;
    return block + HeaderSize;
}

void TJSONValue::operator delete(void* APointer) noexcept {
    if (!APointer)
        return;
    char* block = static_cast<char*>(APointer) - HeaderSize;
    if (TJSONArena* arena = *reinterpret_cast<TJSONArena**>(block))
        TJSONArena::Release(arena);
    else
        ::operator delete(block);
}

// The reader has already checked the number's syntax.
struct TJSONParser {
    static std::unique_ptr<TJSONValue> Number(std::string AText) {
        return std::unique_ptr<TJSONValue>(new TJSONNumber(TJSONNumber::TRawText{}, std::move(AText)));
    }
    // The open container's values, moved over in one piece when it closes.
    static void Adopt(TJSONArray& AArray, std::vector<std::unique_ptr<TJSONValue>>& AValues, size_t AFrom) {
        AArray.FItems.reserve(AValues.size() - AFrom);
        for (size_t i = AFrom; i < AValues.size(); ++i)
            AArray.FItems.push_back(std::move(AValues[i]));
        AValues.resize(AFrom);
    }
    static void Adopt(TJSONObject& AObject, std::vector<std::unique_ptr<TJSONValue>>& AValues,
                      std::vector<std::string>& ANames, size_t AFrom) {
        AObject.FPairs.reserve(AValues.size() - AFrom);
        for (size_t i = AFrom; i < AValues.size(); ++i)
            AObject.FPairs.emplace_back(std::move(ANames[i]), std::move(AValues[i]));
        AValues.resize(AFrom);
        ANames.resize(AFrom);
    }
};

namespace {

// Builds the DOM from SAX events without recursion: the values of the open containers wait on one
// stack (object members with their names beside them) and move into their container, sized once,
// when it closes.
class TDomBuilder {
public:
    std::unique_ptr<TJSONValue> Root;
    std::string Error;

    bool Null() { return Put(std::make_unique<TJSONNull>()); }
    bool Bool(bool b) { return Put(std::make_unique<TJSONBool>(b)); }
    // Only RawNumber is reached with numbers kept as text; the typed callbacks exist for the interface.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        return Put(TJSONParser::Number(std::string(s, n)));
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        return Put(std::make_unique<TJSONString>(std::string(s, n)));
    }
    bool StartObject() { return Open(std::make_unique<TJSONObject>()); }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        FName.assign(s, n);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(std::make_unique<TJSONArray>()); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

private:
    struct TOpen {
        std::unique_ptr<TJSONValue> Container;
        size_t From;      // its first value on the stack
        std::string Name; // its name in the object that holds it
    };

    bool Put(std::unique_ptr<TJSONValue> AValue) {
        if (FOpen.empty()) {
            Root = std::move(AValue);
            return true;
        }
        if (FOpen.back().Container->Kind() == TJSONKind::Object) {
            FNames.resize(FValues.size());
            FNames.push_back(std::move(FName));
        }
        FValues.push_back(std::move(AValue));
        return true;
    }
    bool Open(std::unique_ptr<TJSONValue> AContainer) {
        if (static_cast<int>(FOpen.size()) >= TJSONValue::MaxDepth) {
            Error = "nesting deeper than " + std::to_string(TJSONValue::MaxDepth) + " levels";
            return false;
        }
        FOpen.push_back({std::move(AContainer), FValues.size(), std::move(FName)});
        return true;
    }
    bool Close() {
        TOpen done = std::move(FOpen.back());
        FOpen.pop_back();
        if (done.Container->Kind() == TJSONKind::Array)
            TJSONParser::Adopt(static_cast<TJSONArray&>(*done.Container), FValues, done.From);
        else
            TJSONParser::Adopt(static_cast<TJSONObject&>(*done.Container), FValues, FNames, done.From);
        FName = std::move(done.Name);
        return Put(std::move(done.Container));
    }

    std::vector<TOpen> FOpen;
    std::vector<std::unique_ptr<TJSONValue>> FValues;
    std::vector<std::string> FNames; // FNames[i] names FValues[i] where it belongs to an object
    std::string FName;               // the name read for the next member
};

// Makes the values of one parse in an arena of their own, on this thread only.
class TArenaScope {
public:
    explicit TArenaScope(size_t ATextSize) : FArena(new TJSONArena(ATextSize)), FPrevious(CurrentArena) {
        CurrentArena = FArena;
    }
    ~TArenaScope() {
        CurrentArena = FPrevious;
        TJSONArena::Finish(FArena);
    }
    TArenaScope(const TArenaScope&) = delete;
    TArenaScope& operator=(const TArenaScope&) = delete;

private:
    TJSONArena* FArena;
    TJSONArena* FPrevious;
};

std::unique_ptr<TJSONValue> ParseText(std::string_view AText, std::string* AError) {
    if (AText.starts_with("\xEF\xBB\xBF"))
        AText.remove_prefix(3);
    // The reader counts string lengths and offsets in 32 bits.
    if (AText.size() >= std::numeric_limits<rapidjson::SizeType>::max()) {
        if (AError)
            *AError = "Invalid JSON: the text is larger than 4 GiB";
        return nullptr;
    }
    // The reader takes a NUL byte for the end of input; a raw NUL is never valid JSON anyway.
    if (const auto nul = AText.find('\0'); nul != std::string_view::npos) {
        if (AError)
            *AError = "Invalid JSON at offset " + std::to_string(nul) + ": NUL byte in the text";
        return nullptr;
    }
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseValidateEncodingFlag;
    rapidjson::MemoryStream stream(AText.data(), AText.size());
    rapidjson::Reader reader;
    // The builder is made before the arena and goes after it: what it still holds after a failure
    // is freed outside the parse.
    TDomBuilder builder;
    rapidjson::ParseResult result;
    {
        TArenaScope arena(AText.size());
        result = reader.Parse<flags>(stream, builder);
    }
    if (!result) {
        if (AError)
            *AError = "Invalid JSON at offset " + std::to_string(result.Offset()) + ": " +
                      (builder.Error.empty() ? rapidjson::GetParseError_En(result.Code()) : builder.Error);
        return nullptr;
    }
    return std::move(builder.Root);
}

} // namespace

namespace {

// What a writer escapes beyond the quote, the backslash and the characters below U+0020.
struct TEscapeRules {
    bool AsciiOnly;            // every character above U+007F as \uXXXX (surrogate pairs beyond the BMP)
    bool EscapeSolidus;        // "/" as "\/"
    bool EscapeLineSeparators; // U+0085, U+2028 and U+2029 as \uXXXX
};

constexpr TEscapeRules CompactAscii{true, true, false};
constexpr TEscapeRules CompactUtf8{false, true, false};
constexpr TEscapeRules Indented{false, false, true};

void AppendEscaped(std::string_view AText, const TEscapeRules& ARules, std::string& AOut) {
    AOut += '"';
    size_t pos = 0;
    while (pos < AText.size()) {
        const size_t start = pos;
        const char32_t cp = Utf8NextChar(AText, pos);
        switch (cp) {
        case '"':
            AOut += "\\\"";
            break;
        case '\\':
            AOut += "\\\\";
            break;
        case '/':
            AOut += ARules.EscapeSolidus ? "\\/" : "/";
            break;
        case '\b':
            AOut += "\\b";
            break;
        case '\t':
            AOut += "\\t";
            break;
        case '\n':
            AOut += "\\n";
            break;
        case '\f':
            AOut += "\\f";
            break;
        case '\r':
            AOut += "\\r";
            break;
        default:
            if (cp < 0x20 || (cp > 0x7F && ARules.AsciiOnly && cp < 0x10000) ||
                (ARules.EscapeLineSeparators && (cp == 0x85 || cp == 0x2028 || cp == 0x2029))) {
                AppendUnicodeEscape(cp, AOut);
            } else if (cp >= 0x10000 && ARules.AsciiOnly) {
                AppendUnicodeEscape(0xD800 + ((cp - 0x10000) >> 10), AOut);
                AppendUnicodeEscape(0xDC00 + ((cp - 0x10000) & 0x3FF), AOut);
            } else if (cp == 0xFFFD && AText.substr(start, pos - start) != "\xEF\xBF\xBD") {
                AOut += "\xEF\xBF\xBD"; // bytes that are not UTF-8 are written as U+FFFD
            } else {
                AOut.append(AText, start, pos - start);
            }
        }
    }
    AOut += '"';
}

std::string IndentedNumber(const TJSONNumber& ANumber) {
    if (ANumber.IsInteger()) {
        int64_t value = 0;
        const std::string& text = ANumber.Text();
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        // An integer beyond 64 bits keeps its text.
        return result.ec == std::errc() ? std::to_string(value) : text;
    }
    return FloatToStr(ANumber.AsDouble(), EnUsFormatSettings());
}

// Writes a value and its contents; recursion is bounded by the depth of the tree, which the
// parser limits to MaxDepth.
class TJSONWriter {
public:
    TJSONWriter(std::string& AOut, const TEscapeRules& ARules, bool AIndent)
        : FOut(AOut), FRules(ARules), FIndent(AIndent) {}

    void Write(const TJSONValue& AValue, int ALevel = 0) {
        switch (AValue.Kind()) {
        case TJSONKind::String:
            AppendEscaped(static_cast<const TJSONString&>(AValue).Text(), FRules, FOut);
            break;
        case TJSONKind::Number: {
            const auto& number = static_cast<const TJSONNumber&>(AValue);
            FOut += FIndent ? IndentedNumber(number) : number.Text();
            break;
        }
        case TJSONKind::True:
        case TJSONKind::False:
        case TJSONKind::Null:
            FOut += AValue.Value();
            break;
        case TJSONKind::Array: {
            const auto& array = static_cast<const TJSONArray&>(AValue);
            FOut += '[';
            for (int i = 0; i < array.Count(); ++i) {
                Separate(i, ALevel + 1);
                Write(*array.Items(i), ALevel + 1);
            }
            Close(array.Count(), ALevel, ']');
            break;
        }
        case TJSONKind::Object: {
            const auto& object = static_cast<const TJSONObject&>(AValue);
            FOut += '{';
            for (int i = 0; i < object.Count(); ++i) {
                Separate(i, ALevel + 1);
                AppendEscaped(object.Pairs(i).Name(), FRules, FOut);
                FOut += FIndent ? ": " : ":";
                Write(*object.Pairs(i).JsonValue(), ALevel + 1);
            }
            Close(object.Count(), ALevel, '}');
            break;
        }
        }
    }

private:
    void NewLine(int ALevel) {
        FOut += "\r\n";
        FOut.append(static_cast<size_t>(ALevel) * 4, ' ');
    }
    void Separate(int AIndex, int ALevel) {
        if (AIndex > 0)
            FOut += ',';
        if (FIndent)
            NewLine(ALevel);
    }
    void Close(int ACount, int ALevel, char ABracket) {
        if (FIndent && ACount > 0)
            NewLine(ALevel);
        FOut += ABracket;
    }

    std::string& FOut;
    const TEscapeRules& FRules;
    bool FIndent;
};

} // namespace

void JSONEscapeString(std::string_view AText, std::string& AOut) {
    AppendEscaped(AText, CompactAscii, AOut);
}

std::string TJSONValue::ToJSON() const {
    std::string out;
    AppendJSON(out);
    return out;
}

void TJSONValue::AppendJSON(std::string& AOut) const {
    TJSONWriter(AOut, CompactAscii, false).Write(*this);
}

std::string TJSONValue::ToString() const {
    std::string out;
    TJSONWriter(out, CompactUtf8, false).Write(*this);
    return out;
}

std::string TJSONValue::ToIndentedJSON() const {
    std::string out;
    TJSONWriter(out, Indented, true).Write(*this);
    return out;
}

std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValue(std::string_view AText) {
    return ParseText(AText, nullptr);
}

std::unique_ptr<TJSONValue> TJSONValue::Parse(std::string_view AText) {
    std::string error;
    auto value = ParseText(AText, &error);
    if (!value)
        throw EJSONParseException(error);
    return value;
}

std::unique_ptr<TJSONNumber> TJSONNumber::FromText(std::string AText) {
    std::string error;
    auto parsed = ParseText(AText, &error);
    if (!parsed || parsed->Kind() != TJSONKind::Number)
        throw EJSONException("Not a JSON number: \"" + AText + "\"");
    return std::unique_ptr<TJSONNumber>(new TJSONNumber(TRawText{}, std::move(AText)));
}

TJSONNumber::TJSONNumber(int64_t AValue) : TJSONValue(TJSONKind::Number), FText(std::to_string(AValue)) {}

TJSONNumber::TJSONNumber(double AValue) : TJSONValue(TJSONKind::Number) {
    if (!std::isfinite(AValue))
        throw EJSONException("JSON cannot hold a number that is not finite");
    FText = FloatToStr(AValue, EnUsFormatSettings());
}

bool TJSONNumber::IsInteger() const {
    return IsIntegerText(FText);
}

double TJSONNumber::AsDouble() const {
    // The text is a JSON number, so it reads directly; only a value beyond the double's range goes
    // the careful way (a tiny one is 0, a huge one is refused).
    double value = 0;
    const auto result = std::from_chars(FText.data(), FText.data() + FText.size(), value);
    if (result.ec == std::errc())
        return value;
    if (!TryStrToFloat(FText, value, EnUsFormatSettings()))
        throw EJSONException("JSON number \"" + FText + "\" is too large for a double");
    return value;
}

int64_t TJSONNumber::AsInt64() const {
    int64_t value = 0;
    const auto result = std::from_chars(FText.data(), FText.data() + FText.size(), value);
    if (!IsInteger() || result.ec != std::errc() || result.ptr != FText.data() + FText.size())
        throw EJSONException("JSON number \"" + FText + "\" is not an integer in range");
    return value;
}

int32_t TJSONNumber::AsInt() const {
    const int64_t value = AsInt64();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw EJSONException("JSON number \"" + FText + "\" is not an integer in range");
    return static_cast<int32_t>(value);
}

std::unique_ptr<TJSONValue> TJSONNumber::Clone() const {
    return std::unique_ptr<TJSONValue>(new TJSONNumber(TRawText{}, FText));
}

TJSONValue* TJSONArray::Items(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        throw EListError("JSON array index out of bounds (" + std::to_string(AIndex) + ")");
    return FItems[AIndex].get();
}

TJSONValue* TJSONArray::Add(std::unique_ptr<TJSONValue> AValue) {
    if (!AValue)
        throw EJSONException("Cannot add a null value to a JSON array");
    FItems.push_back(std::move(AValue));
    return FItems.back().get();
}

TJSONArray& TJSONArray::Add(std::string AValue) {
    Add(std::make_unique<TJSONString>(std::move(AValue)));
    return *this;
}

TJSONArray& TJSONArray::Add(int64_t AValue) {
    Add(std::make_unique<TJSONNumber>(AValue));
    return *this;
}

TJSONArray& TJSONArray::Add(double AValue) {
    Add(std::make_unique<TJSONNumber>(AValue));
    return *this;
}

TJSONArray& TJSONArray::Add(bool AValue) {
    Add(std::make_unique<TJSONBool>(AValue));
    return *this;
}

std::unique_ptr<TJSONValue> TJSONArray::Remove(int AIndex) {
    Items(AIndex);
    auto value = std::move(FItems[AIndex]);
    FItems.erase(FItems.begin() + AIndex);
    return value;
}

std::unique_ptr<TJSONValue> TJSONArray::Clone() const {
    auto copy = std::make_unique<TJSONArray>();
    for (const auto& item : FItems)
        copy->Add(item->Clone());
    return copy;
}

TJSONPair::TJSONPair(std::string AName, std::unique_ptr<TJSONValue> AValue)
    : FName(std::move(AName)), FValue(std::move(AValue)) {
    if (!FValue)
        throw EJSONException("JSON pair \"" + FName + "\" needs a value");
}

void TJSONPair::SetJsonValue(std::unique_ptr<TJSONValue> AValue) {
    if (!AValue)
        throw EJSONException("JSON pair \"" + FName + "\" needs a value");
    FValue = std::move(AValue);
}

const TJSONPair& TJSONObject::Pairs(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        throw EListError("JSON object index out of bounds (" + std::to_string(AIndex) + ")");
    return FPairs[AIndex];
}

const TJSONPair* TJSONObject::Get(std::string_view AName) const {
    for (const auto& pair : FPairs)
        if (pair.Name() == AName)
            return &pair;
    return nullptr;
}

TJSONValue* TJSONObject::GetValue(std::string_view AName) const {
    const TJSONPair* pair = Get(AName);
    return pair ? pair->JsonValue() : nullptr;
}

TJSONObject& TJSONObject::AddPair(std::string AName, std::unique_ptr<TJSONValue> AValue) {
    FPairs.emplace_back(std::move(AName), std::move(AValue));
    return *this;
}

TJSONObject& TJSONObject::AddPair(std::string AName, std::string AValue) {
    return AddPair(std::move(AName), std::make_unique<TJSONString>(std::move(AValue)));
}

TJSONObject& TJSONObject::AddPair(std::string AName, int64_t AValue) {
    return AddPair(std::move(AName), std::make_unique<TJSONNumber>(AValue));
}

TJSONObject& TJSONObject::AddPair(std::string AName, double AValue) {
    return AddPair(std::move(AName), std::make_unique<TJSONNumber>(AValue));
}

TJSONObject& TJSONObject::AddPair(std::string AName, bool AValue) {
    return AddPair(std::move(AName), std::make_unique<TJSONBool>(AValue));
}

std::unique_ptr<TJSONValue> TJSONObject::RemovePair(std::string_view AName) {
    for (auto it = FPairs.begin(); it != FPairs.end(); ++it)
        if (it->Name() == AName) {
            auto value = std::move(it->FValue);
            FPairs.erase(it);
            return value;
        }
    return nullptr;
}

std::unique_ptr<TJSONValue> TJSONObject::Clone() const {
    auto copy = std::make_unique<TJSONObject>();
    for (const auto& pair : FPairs)
        copy->AddPair(pair.Name(), pair.JsonValue()->Clone());
    return copy;
}

} // namespace Platform
