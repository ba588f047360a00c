// The inventory's own kinds of the gameplay maps. So far: its parameter map with the XML form
// of the inventory file.
#pragma once

#include "lib/gameplay/Vantrel.Utils.Parameters.h"
#include "lib/gameplay/Vantrel.Xml.Node.h"

namespace Vantrel {

class TVantrelInventoryParameters : public TVantrelParametersMap {
public:
    // Appends a `<param id="name">text</param>` per entry: integers in decimal, floats in the
    // process's number format, Booleans "True"/"False", texts as they are, an empty value as
    // "(empty)", a record as "(record)".
    virtual void ToXml(TKw_XmlElement* AParent);
    // Empties the map and reads every "param" child that has an "id": its text typed by the
    // document's rule, an integer too large for 32 bits as a 64-bit one. An "id" whose text types
    // as a number or a Boolean raises EInvalidCast; the entries read before it stay.
    virtual void FromXml(TKw_XmlElement* ANode);
};

} // namespace Vantrel
