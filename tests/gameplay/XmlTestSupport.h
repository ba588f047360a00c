// Helpers shared by the XML tests: a compact text dump of a node tree.
#pragma once

#include "lib/gameplay/Vantrel.Xml.Document.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstdio>
#include <string>

namespace VantrelTest {

// kind:name, then " @key=value" per attribute in table order, " 'raw'" when the raw value is
// not empty, " open" when not closed, and the children in parentheses.
inline std::string DumpXml(const Vantrel::TKw_XmlNode* ANode) {
    if (!ANode)
        return "(null)";
    std::string out = std::to_string(int(ANode->kind())) + ":" + ANode->getQualifiedName();
    const auto* element = dynamic_cast<const Vantrel::TKw_XmlElement*>(ANode);
    if (element && element->attributes())
        for (const auto& [key, attribute] : *element->attributes())
            out += " @" + key + "=" + std::string(attribute->getRawValue());
    if (!ANode->getRawValue().empty())
        out += " '" + std::string(ANode->getRawValue()) + "'";
    if (!ANode->closed())
        out += " open";
    if (element && element->nodes() && element->nodes()->Count() > 0) {
        out += " (";
        bool first = true;
        for (const auto* child : *element->nodes()) {
            out += (first ? "" : ", ") + DumpXml(child);
            first = false;
        }
        out += ")";
    }
    return out;
}

// Runs a shell command; its standard output in AOutput, its exit status as the result.
inline int RunCommand(const std::string& ACommand, std::string& AOutput) {
    AOutput.clear();
    FILE* pipe = popen(ACommand.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        AOutput.append(buffer, got);
    return pclose(pipe);
}

} // namespace VantrelTest
