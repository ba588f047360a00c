// The model exporter registry: format writers keyed by their exact extension. The registry owns
// its exporters.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Platform {
class TStream;
}

namespace Vantrel {

class TModelDef;
class TVantrelExporter;

class EVantrelExportException : public Platform::Exception {
public:
    using Platform::Exception::Exception;
};

// How a model is laid out, for callers that choose without knowing the format: a binary or a text
// document, compressed or not, indented (text) or not.
struct TVantrelExportLayout {
    bool Binary = false;
    bool Compressed = false;
    bool Indented = false;
};

// Stands for a class reference: makes a new exporter of one class.
using TVantrelExporterClass = std::function<std::unique_ptr<TVantrelExporter>()>;

class TVantrelExporter : public Platform::TObject {
public:
    TVantrelExporter() = default;

    // The exporter under exactly AExt (no case change), or null.
    static TVantrelExporter* GetExporter(const std::string& AExt);
    // The exporter under exactly AExt; EVantrelExportException naming AExt when none is registered.
    static TVantrelExporter& RequireExporter(const std::string& AExt);
    // Adds or replaces; a replaced exporter is freed.
    static void RegisterExporter(const std::string& AExt, std::unique_ptr<TVantrelExporter> AExporter);
    static void RegisterExporter(const std::string& AExt, const TVantrelExporterClass& AClass);
    // Removes and frees the exporter of the extension.
    static void UnregisterExporter(const std::string& AExt, const TVantrelExporterClass& AClass = {});

    virtual void SaveToFile(const TModelDef* ADef, const std::string& AFilename) = 0;
    virtual void SaveToStream(const TModelDef* ADef, Platform::TStream& AStream) = 0;
    // Writes ADef laid out as ALayout, leaving the exporter's own settings as they are. A format
    // with one layout writes that one.
    virtual void SaveToStreamAs(const TModelDef* ADef, Platform::TStream& AStream,
                                const TVantrelExportLayout& ALayout);
};

} // namespace Vantrel
