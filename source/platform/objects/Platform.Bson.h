// BSON 1.1 documents to and from the JSON DOM. Reading keeps pairs in order with repeated names,
// caps nesting as the JSON parser does, and refuses what JSON cannot hold (NaN, infinities) and
// element types the DOM has no value for.
#pragma once

#include "platform/objects/Platform.Json.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

PLATFORM_DECLARE_EXCEPTION(EBsonException, Exception);

// Reads one whole document of exactly ASize bytes: doubles, 32- and 64-bit integers become
// numbers; strings, booleans, null, documents and arrays keep their kind. Raises EBsonException
// naming what is wrong. With AViews, an array of at least TJSONValue::ViewMinimum numbers and
// nothing else becomes a view of AData (TJSONArray::MakeView), which must outlive the document.
std::unique_ptr<TJSONObject> ReadBsonDocument(const uint8_t* AData, size_t ASize, bool AViews = false);

// Appends elements to one document; Finish closes it and gives its bytes.
class TBsonWriter {
public:
    TBsonWriter();
    ~TBsonWriter();
    TBsonWriter(const TBsonWriter&) = delete;
    TBsonWriter& operator=(const TBsonWriter&) = delete;

    void AppendDouble(const std::string& AName, double AValue);
    void AppendInt32(const std::string& AName, int32_t AValue);
    void AppendInt64(const std::string& AName, int64_t AValue);
    void AppendBool(const std::string& AName, bool AValue);
    void AppendString(const std::string& AName, const std::string& AValue);
    void AppendNull(const std::string& AName);
    void BeginDocument(const std::string& AName);
    void EndDocument();
    void BeginArray(const std::string& AName);
    void EndArray();
    std::vector<uint8_t> Finish();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace Platform
