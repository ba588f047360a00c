// The JSON document model: objects keep their pairs in order, duplicate names included (lookup finds
// the first), numbers keep their text and whether it reads as an integer. Three writers: compact pure
// ASCII, compact UTF-8 and indented. The reader is our own: iterative, strict about UTF-8, numbers
// kept as raw text, and builds this DOM without recursion.
#pragma once

#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform {

PLATFORM_DECLARE_EXCEPTION(EJSONException, Exception);
PLATFORM_DECLARE_EXCEPTION(EJSONParseException, EJSONException);

enum class TJSONKind : uint8_t { String, Number, True, False, Null, Array, Object };

struct TJSONArena;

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
    // As ParseJSONValue, but raises EJSONParseException naming the error, its line and column
    // (from 1; columns in characters) and its byte offset (after a byte-order mark), as in
    // "Invalid JSON at line 2, column 5 (offset 12): a value was expected".
    static std::unique_ptr<TJSONValue> Parse(std::string_view AText);
    // As ParseJSONValue, but an array of at least ViewMinimum numbers and nothing else becomes a
    // view of AText (TJSONArray::MakeView): AText must outlive the document.
    static std::unique_ptr<TJSONValue> ParseJSONValueWithViews(std::string_view AText);
    static constexpr int ViewMinimum = 8;

    // Deepest nesting of arrays and objects the parser accepts.
    static constexpr int MaxDepth = 512;

    // The values of a parsed document come from one arena that lives as long as any of them: no
    // allocation per value while parsing, none freed one by one. Values made elsewhere come from
    // the heap. Either kind may be moved into the other's containers and freed on any thread.
    static void* operator new(std::size_t ASize);
    static void operator delete(TJSONValue* AValue, std::destroying_delete_t) noexcept;
    // For a value whose constructor failed.
    static void operator delete(void* APointer) noexcept;

protected:
    explicit TJSONValue(TJSONKind AKind);
    // The arena the value lives in, null when it is on the heap or elsewhere.
    TJSONArena* Arena() const;
    // Frees a container's value; one from the container's own arena is counted into AReleased,
    // which the container gives back at once (DropValues).
    void FreeValue(std::unique_ptr<TJSONValue>& AValue, size_t& AReleased) const;
    void DropValues(size_t AReleased) const;

private:
    TJSONKind FKind;
    uint16_t FArena; // the arena's slot, 0 for none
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

    // A number read from a binary document: AValue is kept as it is, and the text TJSONNumber(double)
    // would hold is made only when first asked for (by Text and what reads it). Raises for NaN and
    // infinities.
    static std::unique_ptr<TJSONNumber> FromDouble(double AValue);

    ~TJSONNumber() override;
    std::string Value() const override { return std::string(Text()); }
    std::string_view Text() const {
        if (FSize == BinarySize)
            return BinaryText();
        return {FSize <= sizeof FInline ? FInline : FText, FSize};
    }
    // What std::from_chars gives for the text, told without making it: true only for a number kept
    // binary whose value a float holds exactly (a float's nearest reading of its 15-digit text is
    // itself; zero reads as +0) or lies far enough from the midpoints between floats that its
    // 15-digit text reads as the float nearest to it.
    bool TryFastSingle(float& AValue) const;
    // The same for a 64-bit integer: a number kept binary whose text is all digits (an integral
    // value of at most 15 digits).
    bool TryFastInt64(int64_t& AValue) const;
    // True when the text has no fraction and no exponent.
    bool IsInteger() const;
    // TryFastSingle and TryFastInt64 for a number kept binary with AValue.
    static bool FastSingle(double AValue, float& ASingle) {
        // Beyond the float's range the cast is undefined; such values go the slow way.
        constexpr double LARGEST = std::numeric_limits<float>::max();
        if (!(AValue >= -LARGEST && AValue <= LARGEST))
            return false;
        const auto single = static_cast<float>(AValue);
        if (static_cast<double>(single) == AValue) {
            ASingle = AValue == 0 ? 0.0f : single;
            return true;
        }
        // The text is the value rounded to 15 significant digits, within 5e-15 of it relative; it
        // reads as the same nearest float unless a boundary between two floats lies that close.
        // Values at the ends of the normal range go the slow way.
        const float magnitude = single < 0 ? -single : single;
        if (!(magnitude >= 2 * std::numeric_limits<float>::min() &&
              magnitude < std::numeric_limits<float>::max()))
            return false;
        const uint32_t bits = std::bit_cast<uint32_t>(magnitude);
        const double below = (double(std::bit_cast<float>(bits - 1)) + magnitude) / 2;
        const double above = (double(std::bit_cast<float>(bits + 1)) + magnitude) / 2;
        const double value = AValue < 0 ? -AValue : AValue;
        const double margin = value * 1e-13;
        if (value - margin <= below || value + margin >= above)
            return false;
        ASingle = single;
        return true;
    }
    static bool FastInt64(double AValue, int64_t& AInteger) {
        if (!(AValue < 1e15 && AValue > -1e15) || static_cast<double>(static_cast<int64_t>(AValue)) != AValue)
            return false;
        AInteger = static_cast<int64_t>(AValue);
        return true;
    }
    // The nearest double; a magnitude too small becomes 0, one too large for a double raises
    // EJSONException.
    double AsDouble() const;
    // Raises EJSONException unless the text is an integer in range.
    int32_t AsInt() const;
    int64_t AsInt64() const;
    std::unique_ptr<TJSONValue> Clone() const override;

private:
    friend struct TJSONParser;
    friend class TJSONValue;
    friend struct TJSONNumberRef;
    struct TRawText {};
    TJSONNumber(TRawText, std::string_view AText);
    void SetText(std::string_view AText);
    std::string_view BinaryText() const;
    bool IsBinary() const { return FSize == BinarySize; }

    // FSize of a number kept binary.
    static constexpr uint32_t BinarySize = UINT32_MAX;
    // A binary number's text once made: its length, then its bytes; on the heap, set once.
    struct TBinary {
        double Value;
        char* Text;
    };
    uint32_t FSize = 0;
    // A text of up to 16 bytes stands in the value; a longer one lives in the value's arena, or on
    // the heap when the value does.
    union {
        char FInline[16];
        const char* FText;
        TBinary FBinary;
    };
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

// The items of an array or the pairs of an object, in order. A parsed container keeps them in its
// document's arena, sized once; one made or grown by hand keeps them on the heap.
template <class T> class TJSONList {
public:
    TJSONList() = default;
    TJSONList(const TJSONList&) = delete;
    TJSONList& operator=(const TJSONList&) = delete;
    ~TJSONList() {
        std::destroy(FData, FData + FSize);
        if (FOwned)
            ::operator delete(FData);
    }

    size_t size() const { return FSize; }
    T& operator[](size_t AIndex) { return FData[AIndex]; }
    const T& operator[](size_t AIndex) const { return FData[AIndex]; }
    T* begin() { return FData; }
    T* end() { return FData + FSize; }
    const T* begin() const { return FData; }
    const T* end() const { return FData + FSize; }

    template <class... TArgs> T& emplace_back(TArgs&&... AArgs) {
        if (FSize == FCapacity)
            Grow();
        T* item = ::new (static_cast<void*>(FData + FSize)) T(std::forward<TArgs>(AArgs)...);
        ++FSize;
        return *item;
    }
    void erase(size_t AIndex) {
        std::move(FData + AIndex + 1, FData + FSize, FData + AIndex);
        std::destroy_at(FData + --FSize);
    }
    // Room for ACapacity items that someone else owns and frees; only for an empty list.
    void UseStorage(void* AStorage, uint32_t ACapacity) {
        FData = static_cast<T*>(AStorage);
        FCapacity = ACapacity;
        FOwned = false;
    }

private:
    void Grow() {
        if (FCapacity >= uint32_t(std::numeric_limits<int>::max()))
            throw std::length_error("JSON container too large");
        const uint32_t capacity = std::min<uint32_t>(std::max<uint32_t>(4, FCapacity * 2),
                                                     uint32_t(std::numeric_limits<int>::max()));
        T* data = static_cast<T*>(::operator new(capacity * sizeof(T)));
        std::uninitialized_move(FData, FData + FSize, data);
        std::destroy(FData, FData + FSize);
        if (FOwned)
            ::operator delete(FData);
        FData = data;
        FCapacity = capacity;
        FOwned = true;
    }

    T* FData = nullptr;
    uint32_t FSize = 0;
    uint32_t FCapacity = 0;
    bool FOwned = true;
};

// Where the numbers of an array read as a view stand: JSON text from its '[' to its ']', or a
// BSON array document (length, elements, terminating zero).
enum class TJSONViewForm : uint8_t { Text, Bson };

class TJSONArray final : public TJSONValue {
public:
    TJSONArray() : TJSONValue(TJSONKind::Array) {}
    ~TJSONArray() override;

    // An array of ACount numbers left where they stand in a document's bytes, which the reader has
    // checked and which must outlive the array. TJSONNumberCursor reads them without making values;
    // the values are made, once, when the items are first asked for.
    static std::unique_ptr<TJSONArray> MakeView(TJSONViewForm AForm, const char* AData, size_t ASize,
                                                int ACount);
    // True while the numbers are a view and no value is made yet.
    bool IsView() const { return FView.load(std::memory_order_acquire) != nullptr; }

    int Count() const { return IsView() ? FViewCount : static_cast<int>(FItems.size()); }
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

    auto begin() const {
        MakeItems();
        return FItems.begin();
    }
    auto end() const {
        MakeItems();
        return FItems.end();
    }

    std::unique_ptr<TJSONValue> Clone() const override;

private:
    friend struct TJSONParser;
    friend class TJSONNumberCursor;
    // Turns a view into values; nothing for an array that holds its values.
    void MakeItems() const {
        if (IsView())
            MakeViewItems();
    }
    void MakeViewItems() const;

    mutable TJSONList<std::unique_ptr<TJSONValue>> FItems;
    mutable std::atomic<const char*> FView{nullptr};
    size_t FViewSize = 0;
    int FViewCount = 0;
    TJSONViewForm FViewForm = TJSONViewForm::Text;
};

// One element of an array as a reader of numbers sees it: a number's text, a binary document's
// double or integer, a string's text, or any other value.
struct TJSONNumberRef {
    enum class TForm : uint8_t { Text, Double, Integer, String, Other };
    TForm Form = TForm::Other;
    std::string_view Chars; // Text and String
    double Double = 0;
    int64_t Integer = 0;

    // What a value of the DOM is to a reader of numbers (null counts as Other).
    static TJSONNumberRef Of(const TJSONValue* AValue);
    bool IsNumber() const { return Form == TForm::Text || Form == TForm::Double || Form == TForm::Integer; }
    // TJSONNumber::TryFastSingle and TryFastInt64 of the number this stands for.
    bool TryFastSingle(float& AValue) const {
        return Form == TForm::Double && TJSONNumber::FastSingle(Double, AValue);
    }
    bool TryFastInt64(int64_t& AValue) const {
        return Form == TForm::Double && TJSONNumber::FastInt64(Double, AValue);
    }
    // The text the value of the DOM would give: a number's text (made in AScratch for a binary
    // one), a string's text; empty for Other.
    std::string_view Text(std::string& AScratch) const;
};

// Reads the elements of an array in order, Count() of them, whether it holds values or is a view.
class TJSONNumberCursor {
public:
    explicit TJSONNumberCursor(const TJSONArray& AArray);
    int Count() const { return FCount; }
    // The next element; at most Count() calls.
    TJSONNumberRef Next() {
        if (FItems)
            return TJSONNumberRef::Of(FItems->Items(FIndex++));
        return FForm == TJSONViewForm::Text ? NextText() : NextBson();
    }

private:
    TJSONNumberRef NextText() {
        while (FPos < FEnd &&
               (*FPos == ',' || *FPos == ' ' || *FPos == '\n' || *FPos == '\r' || *FPos == '\t'))
            ++FPos;
        const char* start = FPos;
        while (FPos < FEnd && IsNumberChar(*FPos))
            ++FPos;
        if (FPos == start)
            Damaged();
        TJSONNumberRef ref;
        ref.Form = TJSONNumberRef::TForm::Text;
        ref.Chars = std::string_view(start, size_t(FPos - start));
        return ref;
    }
    TJSONNumberRef NextBson();
    static bool IsNumberChar(char AChar) {
        return (AChar >= '0' && AChar <= '9') || AChar == '-' || AChar == '+' || AChar == '.' ||
               AChar == 'e' || AChar == 'E';
    }
    [[noreturn]] static void Damaged();

    const TJSONArray* FItems = nullptr; // an array that holds its values
    int FIndex = 0;
    int FCount = 0;
    TJSONViewForm FForm = TJSONViewForm::Text;
    const char* FPos = nullptr;
    const char* FEnd = nullptr;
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
    ~TJSONObject() override;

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
    TJSONList<TJSONPair> FPairs;
};

// While one lives, the values made on this thread come from one arena, as a parse's do: for a
// reader of another document form that builds this DOM. The values outlive the scope; the arena
// goes with the last of them.
class TJSONArenaScope {
public:
    // ASizeHint: the size of the document read, which sizes the arena's first block.
    explicit TJSONArenaScope(size_t ASizeHint);
    ~TJSONArenaScope();
    TJSONArenaScope(const TJSONArenaScope&) = delete;
    TJSONArenaScope& operator=(const TJSONArenaScope&) = delete;

private:
    TJSONArena* FArena;
    TJSONArena* FPrevious;
};

// Appends AText as a quoted JSON string: `\"`, `\\`, `\/`, `\b \t \n \f \r`, `\u00XX` below U+0020,
// and `\uXXXX` (upper-case) for every UTF-16 unit of a character above U+007F. Malformed UTF-8
// bytes are written as U+FFFD.
void JSONEscapeString(std::string_view AText, std::string& AOut);

} // namespace Platform
