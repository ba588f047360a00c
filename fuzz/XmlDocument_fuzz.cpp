// Loads any bytes as an XML document: the load succeeds or raises a parse error, nothing else,
// and the same as the general parser's (a document with a node handler reads the general way):
// the same tree and tag count, or the same error text.
// A loaded tree that can be saved (no doc-type node, no namespace declared on the declaration,
// which the declaration does not write) saves to a text that loads and saves to the same bytes,
// or is refused with a storing error when that text would not read back.
#include "lib/gameplay/Vantrel.Xml.Document.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Vantrel;

namespace {

bool Savable(const TKw_XmlNode* ANode) {
    if (ANode->kind() == kwDocType)
        return false;
    const auto* element = dynamic_cast<const TKw_XmlElement*>(ANode);
    if (!element)
        return true;
    if (element->kind() == kwDocument && element->namespaces())
        return false;
    if (element->nodes())
        for (const TKw_XmlElement* child : *element->nodes())
            if (!Savable(child))
                return false;
    return true;
}

// Kind, name, attribute table, text, closed flag and children, all of it.
void Dump(const TKw_XmlNode* ANode, std::string& AOut) {
    if (!ANode) {
        AOut += "-";
        return;
    }
    AOut += std::to_string(int(ANode->kind())) + ANode->getQualifiedName() + "|" +
            std::string(ANode->getRawValue()) + (ANode->closed() ? "|c" : "|o");
    const auto* element = ANode->asElement();
    if (!element)
        return;
    if (element->attributes())
        for (const auto& [key, attribute] : *element->attributes())
            AOut += " " + key + "=" + std::string(attribute->getRawValue());
    if (element->namespaces())
        AOut += " ns" + std::to_string(element->namespaces()->Count());
    AOut += "(";
    if (element->nodes())
        for (const TKw_XmlElement* child : *element->nodes())
            Dump(child, AOut);
    AOut += ")";
}

std::string Outcome(const uint8_t* AData, size_t ASize, bool AGeneral) {
    TKw_XmlDocument doc;
    if (AGeneral)
        doc.setOnCreateNode([](TKw_XmlDocument*, TKw_StreamReader*, TKw_XmlNode*, const std::string&,
                               const std::string&, TKw_XmlNodeKind, TKw_XmlNode*&) {});
    try {
        doc.loadFromBytes(AData, ASize);
    } catch (const EKw_XmlParseError& e) {
        return e.what();
    }
    std::string out = std::to_string(doc.node_count()) + ":";
    Dump(doc.root(), out);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    if (Outcome(AData, ASize, false) != Outcome(AData, ASize, true))
        std::abort();
    TKw_XmlDocument doc;
    try {
        doc.loadFromBytes(AData, ASize);
    } catch (const EKw_XmlParseError&) {
        if (doc.root())
            std::abort();
        return 0;
    }
    if (!doc.root() || !Savable(doc.root()))
        return 0;
    for (bool beautify : {true, false}) {
        std::string first;
        try {
            first = doc.saveToString(beautify);
        } catch (const EKw_XmlStoringError&) {
            // A text that would not read back (a declared encoding the reader refuses, a name the
            // declared encoding cannot hold) is refused; nothing to compare.
            return 0;
        }
        TKw_XmlDocument again;
        again.loadFromString(first);
        if (again.saveToString(beautify) != first)
            std::abort();
    }
    return 0;
}
