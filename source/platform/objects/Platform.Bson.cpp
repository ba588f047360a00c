/*
 * Turns BSON bytes into a tree of TJSONValue objects and builds BSON bytes element by element,
 * both on libbson. For reading, ReadBsonDocument checks the outer length, then ReadInto walks the
 * elements of one container and ReadValue makes each value, calling ReadInto again for nested
 * ones. For writing, TBsonWriter keeps a stack of open documents and appends to the innermost.
 * Begin and End calls have to balance before Finish, which hands out the bytes and ends the
 * writer's use. Failures on both sides surface as EBsonException.
 */
#include "platform/objects/Platform.Bson.h"

#include <bson/bson.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace Platform {

namespace {

// Callers rely on this not returning: they go straight on to use the value they have just tested.
void RaiseInvalidBson(const std::string& AWhat) {
    throw EBsonException("invalid bson data: " + AWhat);
}

// Declared ahead because ReadValue and ReadInto call each other, one round per nesting level.
void ReadInto(bson_iter_t& AIter, TJSONValue& AContainer, int ADepth, bool AViews);

// The number of elements of an array document that holds finite doubles and 32- and 64-bit
// integers only, with names of ASCII characters; -1 when it holds anything else, is damaged (the
// ordinary reading then says where) or holds more than a count can tell.
int64_t CountNumbers(const uint8_t* AData, size_t ASize) {
    int32_t declared;
    std::memcpy(&declared, AData, 4);
    if (ASize < 5 || declared < 5 || size_t(declared) != ASize || AData[ASize - 1] != 0)
        return -1;
    const uint8_t* p = AData + 4;
    // Leaves out the closing zero, so a well-formed scan stops exactly here. The int32 array [1,
    // 2] takes 4 + 2 * 7 + 1 = 19 bytes (7 being type, "0" with its zero, and 4 value bytes): p
    // goes 4, 11, 18 and the count is 2.
    const uint8_t* end = AData + ASize - 1;
    int64_t count = 0;
    while (p < end) {
        const uint8_t type = *p++;
        // Collects the bits of all name bytes, so one test of the top bit finds a non-ASCII byte
        // anywhere in the name. ASCII is valid UTF-8, which spares these names the check ReadInto
        // makes.
        uint8_t high = 0;
        while (p < end && *p != 0)
            high |= *p++;
        // Reaching the end here means the name has no terminating zero.
        if (p == end || (high & 0x80))
            return -1;
        ++p;
        size_t size;
        if (type == BSON_TYPE_DOUBLE) {
            if (end - p < 8)
                return -1;
            double value;
            std::memcpy(&value, p, 8);
            if (!std::isfinite(value))
                return -1;
            size = 8;
        } else if (type == BSON_TYPE_INT32) {
            size = 4;
        } else if (type == BSON_TYPE_INT64) {
            size = 8;
        } else {
            return -1;
        }
        // The size test comes first, so p cannot pass end and only elements that fit are counted.
        // The upper limit lets ReadValue narrow the count to int.
        if (size_t(end - p) < size || ++count > std::numeric_limits<int>::max())
            return -1;
        p += size;
    }
    return count;
}

// ADepth is the level of the container that holds this element, the root being 1. AIter stays on
// the element, so the caller can still read its name afterwards.
std::unique_ptr<TJSONValue> ReadValue(bson_iter_t& AIter, int ADepth, bool AViews) {
    switch (bson_iter_type(&AIter)) {
    case BSON_TYPE_DOUBLE: {
        const double value = bson_iter_double(&AIter);
        if (!std::isfinite(value))
            RaiseInvalidBson("a number that is not finite");
        // Kept binary: most numbers of a model body are read back as numbers, never as text.
        return TJSONNumber::FromDouble(value);
    }
    // Both integer widths become an int64_t number, so the tree does not record which one the
    // bytes used.
    case BSON_TYPE_INT32:
        return std::make_unique<TJSONNumber>(int64_t(bson_iter_int32(&AIter)));
    case BSON_TYPE_INT64:
        return std::make_unique<TJSONNumber>(int64_t(bson_iter_int64(&AIter)));
    case BSON_TYPE_BOOL:
        return std::make_unique<TJSONBool>(bson_iter_bool(&AIter));
    case BSON_TYPE_NULL:
        return std::make_unique<TJSONNull>();
    case BSON_TYPE_UTF8: {
        uint32_t length = 0;
        const char* text = bson_iter_utf8(&AIter, &length);
        if (!bson_utf8_validate(text, length, true))
            RaiseInvalidBson("a string that is not UTF-8 at byte " + std::to_string(AIter.off));
        return std::make_unique<TJSONString>(std::string(text, length));
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
        // The container made here would be level ADepth + 1, so at most MaxDepth levels exist,
        // counting the root. This also bounds the recursion.
        if (ADepth >= TJSONValue::MaxDepth)
            RaiseInvalidBson("nesting deeper than " + std::to_string(TJSONValue::MaxDepth) + " levels");
        if (AViews && bson_iter_type(&AIter) == BSON_TYPE_ARRAY) {
            uint32_t size = 0;
            const uint8_t* data = nullptr;
            bson_iter_array(&AIter, &size, &data);
            if (data) {
                const int64_t count = CountNumbers(data, size);
                // A shorter or rejected array falls through to the element-by-element reading,
                // which raises the specific error if there is one. MakeView gets a pointer into
                // the input bytes, not a copy of them.
                if (count >= TJSONValue::ViewMinimum)
                    return TJSONArray::MakeView(TJSONViewForm::Bson, reinterpret_cast<const char*>(data),
                                                size, int(count));
            }
        }
        bson_iter_t child;
        if (!bson_iter_recurse(&AIter, &child))
            RaiseInvalidBson("a damaged embedded document");
        std::unique_ptr<TJSONValue> container;
        if (bson_iter_type(&AIter) == BSON_TYPE_ARRAY)
            container = std::make_unique<TJSONArray>();
        else
            container = std::make_unique<TJSONObject>();
        ReadInto(child, *container, ADepth + 1, AViews);
        return container;
    }
    default:
        // Types without a case above, such as object ids, dates and binary data, fail the whole
        // read instead of being skipped.
        RaiseInvalidBson("element type " + std::to_string(int(bson_iter_type(&AIter))) + " is not supported");
    }
    return nullptr;
}

void ReadInto(bson_iter_t& AIter, TJSONValue& AContainer, int ADepth, bool AViews) {
    auto* object = AContainer.Kind() == TJSONKind::Object ? static_cast<TJSONObject*>(&AContainer) : nullptr;
    // Array elements are added in the order they are stored; their names are checked as UTF-8 but
    // then dropped, so the numbering in them has no effect.
    auto* array = object ? nullptr : static_cast<TJSONArray*>(&AContainer);
    while (bson_iter_next(&AIter)) {
        if (!bson_utf8_validate(bson_iter_key(&AIter), bson_iter_key_len(&AIter), false))
            RaiseInvalidBson("a name that is not UTF-8 at byte " + std::to_string(AIter.off));
        auto value = ReadValue(AIter, ADepth, AViews);
        if (object)
            object->AddPair(std::string(bson_iter_key(&AIter), bson_iter_key_len(&AIter)), std::move(value));
        else
            array->Add(std::move(value));
    }
    // The iterator stops early on a damaged element; it reports that as an offset it did not reach.
    if (AIter.err_off != 0)
        RaiseInvalidBson("a damaged element at byte " + std::to_string(AIter.err_off));
}

} // namespace

std::unique_ptr<TJSONObject> ReadBsonDocument(const uint8_t* AData, size_t ASize, bool AViews) {
    if (ASize < 5)
        RaiseInvalidBson("a document shorter than 5 bytes");
    int32_t declared;
    std::memcpy(&declared, AData, 4);
    // The length counts its own four bytes and the closing zero, hence the minimum of 5 for an
    // empty document. It has to match exactly: 5 declared in a 6-byte buffer is refused, so
    // trailing bytes are not ignored.
    if (declared < 5 || static_cast<size_t>(declared) != ASize)
        RaiseInvalidBson("the document length " + std::to_string(declared) + " does not match its " +
                         std::to_string(ASize) + " bytes");
    // Checked as it is read: every element's bounds by the iterator, every name and string as
    // UTF-8 (a string may hold zero bytes), the number arrays kept as views by their own scan.
    bson_t document;
    if (!bson_init_static(&document, AData, ASize))
        RaiseInvalidBson("a damaged document");
    bson_iter_t iter;
    if (!bson_iter_init(&iter, &document))
        RaiseInvalidBson("a damaged document");
    // The values come from one arena; after a failure the part read is freed outside its scope.
    std::unique_ptr<TJSONObject> result;
    {
        TJSONArenaScope arena(ASize);
        result = std::make_unique<TJSONObject>();
        ReadInto(iter, *result, 1, AViews);
    }
    return result;
}

// bson_t carries an alignment attribute that template arguments drop; these wrappers keep it.
struct TBsonRef {
    // Either the root from bson_new or the Doc of an entry in Children; the pointer does not own
    // it.
    bson_t* Doc;
};
struct TBsonChild {
    bson_t Doc;
};

struct TBsonWriter::TImpl {
    // The root, then one child per open document or array.
    std::vector<TBsonRef> Stack;
    // Stack points into these entries, so the vector must not reallocate while one is open.
    // Between successful calls Stack holds one entry more than Children.
    std::vector<TBsonChild> Children;
};

TBsonWriter::TBsonWriter() : FImpl(std::make_unique<TImpl>()) {
    FImpl->Stack.push_back({bson_new()});
    // Reserved once, for at least MaxDepth + 1 open levels below the root; the Begin methods
    // refuse to grow past the capacity, which keeps the pointers in Stack valid.
    FImpl->Children.reserve(TJSONValue::MaxDepth + 1);
}

TBsonWriter::~TBsonWriter() {
    // Only the root is destroyed, as open children write into its buffer. After Finish the stack
    // is empty and nothing is left to free.
    if (!FImpl->Stack.empty())
        bson_destroy(FImpl->Stack.front().Doc);
}

namespace {
// The innermost open document, where the next element goes. The stack is empty only after Finish,
// so a later append or Begin throws here.
template <class T> bson_t* Top(std::vector<T>& AStack) {
    if (AStack.empty())
        throw EBsonException("bson document already finished");
    return AStack.back().Doc;
}
void Check(bool AOk) {
    if (!AOk)
        throw EBsonException("bson document too large");
}
// BSON ends a name at its first zero byte, so one inside would cut the name short and the rest
// would be read as the value.
int NameLength(const std::string& AName) {
    if (AName.find('\0') != std::string::npos)
        throw EBsonException("bson element names cannot hold a zero byte");
    return static_cast<int>(AName.size());
}
} // namespace

void TBsonWriter::AppendDouble(const std::string& AName, double AValue) {
    Check(bson_append_double(Top(FImpl->Stack), AName.data(), NameLength(AName), AValue));
}
void TBsonWriter::AppendInt32(const std::string& AName, int32_t AValue) {
    Check(bson_append_int32(Top(FImpl->Stack), AName.data(), NameLength(AName), AValue));
}
void TBsonWriter::AppendInt64(const std::string& AName, int64_t AValue) {
    Check(bson_append_int64(Top(FImpl->Stack), AName.data(), NameLength(AName), AValue));
}
void TBsonWriter::AppendBool(const std::string& AName, bool AValue) {
    Check(bson_append_bool(Top(FImpl->Stack), AName.data(), NameLength(AName), AValue));
}
// The length is passed along, so zero bytes inside the text are kept; ReadValue accepts them too.
void TBsonWriter::AppendString(const std::string& AName, const std::string& AValue) {
    Check(bson_append_utf8(Top(FImpl->Stack), AName.data(), NameLength(AName), AValue.data(),
                           static_cast<int>(AValue.size())));
}
void TBsonWriter::AppendNull(const std::string& AName) {
    Check(bson_append_null(Top(FImpl->Stack), AName.data(), NameLength(AName)));
}
void TBsonWriter::BeginDocument(const std::string& AName) {
    bson_t* parent = Top(FImpl->Stack);
    if (FImpl->Children.size() == FImpl->Children.capacity())
        throw EBsonException("bson nesting too deep");
    FImpl->Children.emplace_back();
    Check(bson_append_document_begin(parent, AName.data(), NameLength(AName), &FImpl->Children.back().Doc));
    // From now on Top returns the child. libbson does not allow appending to a parent while its
    // child is open, and this keeps appends away from it.
    FImpl->Stack.push_back({&FImpl->Children.back().Doc});
}
void TBsonWriter::EndDocument() {
    if (FImpl->Stack.size() < 2)
        throw EBsonException("no open bson document");
    // The order matters: popping Stack first makes the parent the top, while the entry in Children
    // has to live until libbson has closed the child through this pointer.
    bson_t* child = FImpl->Stack.back().Doc;
    FImpl->Stack.pop_back();
    Check(bson_append_document_end(FImpl->Stack.back().Doc, child));
    FImpl->Children.pop_back();
}
// Elements inside the array still take their names from the caller, by BSON convention "0", "1"
// and so on; nothing here numbers them.
void TBsonWriter::BeginArray(const std::string& AName) {
    bson_t* parent = Top(FImpl->Stack);
    if (FImpl->Children.size() == FImpl->Children.capacity())
        throw EBsonException("bson nesting too deep");
    FImpl->Children.emplace_back();
    Check(bson_append_array_begin(parent, AName.data(), NameLength(AName), &FImpl->Children.back().Doc));
    FImpl->Stack.push_back({&FImpl->Children.back().Doc});
}
void TBsonWriter::EndArray() {
    if (FImpl->Stack.size() < 2)
        throw EBsonException("no open bson array");
    bson_t* child = FImpl->Stack.back().Doc;
    FImpl->Stack.pop_back();
    Check(bson_append_array_end(FImpl->Stack.back().Doc, child));
    FImpl->Children.pop_back();
}
std::vector<uint8_t> TBsonWriter::Finish() {
    // Refuses both a document with children still open and a second call, when the stack is empty.
    if (FImpl->Stack.size() != 1)
        throw EBsonException("bson document has open elements");
    bson_t* root = FImpl->Stack.front().Doc;
    const uint8_t* data = bson_get_data(root);
    // Copied before the root is destroyed, since data points into its buffer. If the copy throws,
    // the root is still in Stack and the destructor frees it.
    std::vector<uint8_t> bytes(data, data + root->len);
    bson_destroy(root);
    // Keeps the destructor from freeing the root again and makes Top reject further appends.
    FImpl->Stack.clear();
    return bytes;
}

} // namespace Platform
