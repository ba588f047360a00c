// The JSON document model: objects keep their pairs in order, duplicate names included (lookup finds
// the first), numbers keep their text and whether it reads as an integer. Three writers: compact pure
// ASCII, compact UTF-8 and indented. The reader is our own: iterative, strict about UTF-8, numbers
// kept as raw text, and builds this DOM without recursion.
#pragma once

#include "platform/Platform.SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

PLATFORM_DECLARE_EXCEPTION(EJSONException, Exception);
PLATFORM_DECLARE_EXCEPTION(EJSONParseException, EJSONException);

enum class TJSONKind { String, Number, True, False, Null, Array, Object };

class TJSONValue {
public:
    virtual ~TJSONValue() = default;
    TJSONValue(const TJSONValue&) = delete;
    TJSONValue& operator=(const TJSONValue&) = delete;

    TJSONKind Kind() const { return FKind; }
    // The value as text: a string's content, a number's text, "true", "false", "null"; empty for
    // arrays and objects.
    virtual std::string Value() const { return {}; }
    // Compact JSON: no blanks, no line breaks, strings escaped to pure ASCII (JSONEscapeString).
    std::string ToJSON() const;
    void AppendJSON(std::string& AOut) const;
    // Compact JSON with the same escapes, except that characters above U+007F are written as
    // they are (UTF-8).
    std::string ToString() const;
    // Indented JSON: every pair and element on its own line (CR LF), 4 blanks per level, ": "
    // after a name, "[]" and "{}" for empty containers, no line break at the end. Strings escape
    // the quote, the backslash, \b \t \n \f \r, the other characters below U+0020 and U+0085,
    // U+2028, U+2029 as \uXXXX; the slash and all else stay. A number without fraction or
    // exponent is written as an integer, any other as FloatToStr of its value (en-US).
    std::string ToIndentedJSON() const;
    virtual std::unique_ptr<TJSONValue> Clone() const = 0;

    // Parses one JSON text (UTF-8, a leading byte-order mark allowed). Returns null when the text is
    // not JSON; never throws for bad input.
    static std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view AText);
    // As ParseJSONValue, but raises EJSONParseException naming the error and its byte offset.
    static std::unique_ptr<TJSONValue> Parse(std::string_view AText);

    // Deepest nesting of arrays and objects the parser accepts.
    static constexpr int MaxDepth = 512;

    // The values of a parsed document come from one arena that lives as long as any of them: no
    // allocation per value while parsing, none freed one by one. Values made elsewhere come from
    // the heap. Either kind may be moved into the other's containers and freed on any thread.
    static void* operator new(std::size_t ASize);
    static void operator delete(void* APointer) noexcept;

protected:
    explicit TJSONValue(TJSONKind AKind) : FKind(AKind) {}

private:
    TJSONKind FKind;
};

class TJSONString final : public TJSONValue {
public:
    explicit TJSONString(std::string AValue = {})
        : TJSONValue(TJSONKind::String), FValue(std::move(AValue)) {}
    std::string Value() const override { return FValue; }
    const std::string& Text() const { return FValue; }
    std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONString>(FValue); }

private:
    std::string FValue;
};

class TJSONNumber final : public TJSONValue {
public:
    // AText must be a JSON number; it is kept as written ("1.50" stays "1.50").
    static std::unique_ptr<TJSONNumber> FromText(std::string AText);
    explicit TJSONNumber(int64_t AValue);
    // The general float text of FloatToStr, en-US: up to 15 significant digits, "2" for 2.0,
    // 0.100000001490116 for a widened single 0.1, "1E20". Raises for NaN and infinities, which
    // JSON cannot hold.
    explicit TJSONNumber(double AValue);

    std::string Value() const override { return FText; }
    const std::string& Text() const { return FText; }
    // True when the text has no fraction and no exponent.
    bool IsInteger() const;
    // The nearest double; a magnitude too small becomes 0, one too large for a double raises
    // EJSONException.
    double AsDouble() const;
    // Raises EJSONException unless the text is an integer in range.
    int32_t AsInt() const;
    int64_t AsInt64() const;
    std::unique_ptr<TJSONValue> Clone() const override;

private:
    friend struct TJSONParser;
    struct TRawText {};
    TJSONNumber(TRawText, std::string AText) : TJSONValue(TJSONKind::Number), FText(std::move(AText)) {}
    std::string FText;
};

class TJSONBool final : public TJSONValue {
public:
    explicit TJSONBool(bool AValue) : TJSONValue(AValue ? TJSONKind::True : TJSONKind::False) {}
    bool AsBoolean() const { return Kind() == TJSONKind::True; }
    std::string Value() const override { return AsBoolean() ? "true" : "false"; }
    std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONBool>(AsBoolean()); }
};

class TJSONNull final : public TJSONValue {
public:
    TJSONNull() : TJSONValue(TJSONKind::Null) {}
    std::string Value() const override { return "null"; }
    std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONNull>(); }
};

class TJSONArray final : public TJSONValue {
public:
    TJSONArray() : TJSONValue(TJSONKind::Array) {}

    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError for an index out of range.
    TJSONValue* Items(int AIndex) const;
    TJSONValue* Add(std::unique_ptr<TJSONValue> AValue);
    TJSONArray& Add(std::string AValue);
    TJSONArray& Add(const char* AValue) { return Add(std::string(AValue)); }
    TJSONArray& Add(int64_t AValue);
    TJSONArray& Add(int AValue) { return Add(int64_t(AValue)); }
    TJSONArray& Add(double AValue);
    TJSONArray& Add(bool AValue);
    std::unique_ptr<TJSONValue> Remove(int AIndex);

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    std::unique_ptr<TJSONValue> Clone() const override;

private:
    friend struct TJSONParser;
    std::vector<std::unique_ptr<TJSONValue>> FItems;
};

class TJSONPair {
public:
    TJSONPair(std::string AName, std::unique_ptr<TJSONValue> AValue);
    const std::string& Name() const { return FName; }
    TJSONValue* JsonValue() const { return FValue.get(); }
    void SetJsonValue(std::unique_ptr<TJSONValue> AValue);

private:
    friend class TJSONObject;
    std::string FName;
    std::unique_ptr<TJSONValue> FValue;
};

class TJSONObject final : public TJSONValue {
public:
    TJSONObject() : TJSONValue(TJSONKind::Object) {}

    int Count() const { return static_cast<int>(FPairs.size()); }
    // Raises EListError for an index out of range.
    const TJSONPair& Pairs(int AIndex) const;
    // The first pair with the name (names compare exactly), or null.
    const TJSONPair* Get(std::string_view AName) const;
    // The first pair's value, or null.
    TJSONValue* GetValue(std::string_view AName) const;
    // Typed first-match lookup: null when absent or of another kind.
    template <class T> T* GetValue(std::string_view AName) const { return dynamic_cast<T*>(GetValue(AName)); }

    // Appends a pair; a pair of the same name already present is kept.
    TJSONObject& AddPair(std::string AName, std::unique_ptr<TJSONValue> AValue);
    TJSONObject& AddPair(std::string AName, std::string AValue);
    TJSONObject& AddPair(std::string AName, const char* AValue) {
        return AddPair(std::move(AName), std::string(AValue));
    }
    TJSONObject& AddPair(std::string AName, int64_t AValue);
    TJSONObject& AddPair(std::string AName, int AValue) { return AddPair(std::move(AName), int64_t(AValue)); }
    TJSONObject& AddPair(std::string AName, double AValue);
    TJSONObject& AddPair(std::string AName, bool AValue);
    // Removes the first pair of the name and returns its value (null when absent).
    std::unique_ptr<TJSONValue> RemovePair(std::string_view AName);

    auto begin() const { return FPairs.begin(); }
    auto end() const { return FPairs.end(); }

    std::unique_ptr<TJSONValue> Clone() const override;

private:
    friend struct TJSONParser;
    std::vector<TJSONPair> FPairs;
};

// Appends AText as a quoted JSON string: `\"`, `\\`, `\/`, `\b \t \n \f \r`, `\u00XX` below U+0020,
// and `\uXXXX` (upper-case) for every UTF-16 unit of a character above U+007F. Malformed UTF-8
// bytes are written as U+FFFD.
void JSONEscapeString(std::string_view AText, std::string& AOut);

} // namespace Platform
