#pragma once
// What a form file holds for a component's property, read back from the live object: for tests
// that compare stored values with what was read.
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/objects/Platform.Json.h"

#include <memory>
#include <string>

namespace VantrelTest {

// The value at APath ("Position.Point", "Margins.Top", "Bitmaps[1].MinHeight") as the form writer
// would write it now, or the name of the component an object property refers to.
inline std::unique_ptr<Platform::TJSONValue> ValueAt(Platform::TObject* AObject, const std::string& APath) {
    using namespace Platform;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = APath.find('.', start);
        std::string step = APath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        int index = -1;
        if (const std::size_t bracket = step.find('['); bracket != std::string::npos) {
            index = std::stoi(step.substr(bracket + 1));
            step.resize(bracket);
        }
        const TPropertyInfo* property = AObject->ClassType()->FindProperty(step);
        if (!property)
            throw Exception(AObject->ClassName() + " has no property " + step);
        if (dot == std::string::npos && index < 0) {
            if (property->Kind() != TPropertyKind::Object)
                return property->WriteJson(AObject);
            auto* component = dynamic_cast<TComponent*>(property->GetObject(AObject));
            return std::make_unique<TJSONString>(component ? component->Name() : "nil");
        }
        AObject = property->GetObject(AObject);
        if (index >= 0)
            AObject = static_cast<TCollection*>(AObject)->Items(index);
        start = dot + 1;
    }
}

// Numbers compare as the singles they are kept in; everything else as JSON text.
inline bool SameValue(const Platform::TJSONValue& AActual, const std::string& AExpected) {
    using namespace Platform;
    const auto expected = TJSONValue::ParseJSONValue(AExpected);
    if (AActual.Kind() == TJSONKind::Number && expected->Kind() == TJSONKind::Number)
        return static_cast<float>(std::stod(AActual.Value())) ==
               static_cast<float>(std::stod(expected->Value()));
    return AActual.ToJSON() == expected->ToJSON();
}

} // namespace VantrelTest
