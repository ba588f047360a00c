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

// Stands for a class reference: makes a new exporter of one class.
using TVantrelExporterClass = std::function<std::unique_ptr<TVantrelExporter>()>;

class TVantrelExporter : public Platform::TObject {
public:
    TVantrelExporter() = default;

    // The exporter under exactly AExt (no case change), or null.
    static TVantrelExporter* GetExporter(const std::string& AExt);
    // Adds or replaces; a replaced exporter is freed.
    static void RegisterExporter(const std::string& AExt, std::unique_ptr<TVantrelExporter> AExporter);
    static void RegisterExporter(const std::string& AExt, const TVantrelExporterClass& AClass);
    // Removes and frees the exporter of the extension.
    static void UnregisterExporter(const std::string& AExt, const TVantrelExporterClass& AClass = {});

    virtual void SaveToFile(const TModelDef* ADef, const std::string& AFilename) = 0;
    virtual void SaveToStream(const TModelDef* ADef, Platform::TStream& AStream) = 0;
};

} // namespace Vantrel
