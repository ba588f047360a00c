/*
 * Keeps one exporter per exact extension in a map shared by the whole program. Lookups hand out
 * plain pointers, while replacing or unregistering an entry frees its exporter, so a pointer from
 * GetExporter lasts only as long as its entry.
 */
#include "lib/definitions/Vantrel.Exporter.h"

namespace Vantrel {

namespace {
std::map<std::string, std::unique_ptr<TVantrelExporter>>& Exporters() {
    // Created on first use, so registration from a static initialiser works whatever the order of
    // initialisation.
    static std::map<std::string, std::unique_ptr<TVantrelExporter>> exporters;
    return exporters;
}
} // namespace

TVantrelExporter* TVantrelExporter::GetExporter(const std::string& AExt) {
    auto found = Exporters().find(AExt);
    return found == Exporters().end() ? nullptr : found->second.get();
}

TVantrelExporter& TVantrelExporter::RequireExporter(const std::string& AExt) {
    if (TVantrelExporter* exporter = GetExporter(AExt))
        return *exporter;
    throw EVantrelExportException("no model exporter registered for \"" + AExt + "\"");
}

void TVantrelExporter::SaveToStreamAs(const TModelDef* ADef, Platform::TStream& AStream,
                                      const TVantrelExportLayout&) {
    // Ignores the layout; a format with several layouts has to override this.
    SaveToStream(ADef, AStream);
}

void TVantrelExporter::RegisterExporter(const std::string& AExt,
                                        std::unique_ptr<TVantrelExporter> AExporter) {
    Exporters()[AExt] = std::move(AExporter);
}

void TVantrelExporter::RegisterExporter(const std::string& AExt, const TVantrelExporterClass& AClass) {
    RegisterExporter(AExt, AClass());
}

void TVantrelExporter::UnregisterExporter(const std::string& AExt, const TVantrelExporterClass&) {
    Exporters().erase(AExt);
}

} // namespace Vantrel
