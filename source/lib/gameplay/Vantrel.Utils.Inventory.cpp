#include "lib/gameplay/Vantrel.Utils.Inventory.h"

#include "lib/gameplay/Vantrel.Xml.Document.h"

#include <mutex>

using namespace Platform;

namespace Vantrel {

void TVantrelInventoryParameters::ToXml(TKw_XmlElement* AParent) {
    if (!AParent)
        return;
    std::scoped_lock lock(Monitor());
    for (const auto& [name, value] : *this) {
        auto* param = Create<TKw_XmlElement>(AParent->document(), AParent, "", "param");
        param->setAttributeRaw("id", name);
        param->setRawValue(value.ToString());
    }
}

void TVantrelInventoryParameters::FromXml(TKw_XmlElement* ANode) {
    std::scoped_lock lock(Monitor());
    Clear();
    if (!ANode || !ANode->nodes())
        return;
    for (const TKw_XmlElement* child : *ANode->nodes()) {
        if (child->name() != "param" || !child->findAttribute("id"))
            continue;
        std::string id;
        child->getAttribute("id", id);
        TValue value = ElementTextToValue(child);
        AddOrSetValue(id, std::move(value));
    }
}

} // namespace Vantrel
