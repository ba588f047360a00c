// Model definition readers on arbitrary text: the value codecs on the raw bytes, then, when the
// text is a JSON object, a model read from it (tree, segments, bare children), its "Lights",
// "Cameras" and "MetaData" read as the document reader does, the late pass, and everything written
// back and walked.
#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace Platform;
using namespace Vantrel;

namespace {

// Each float reader refuses a number a Single cannot hold; the others never raise.
template <class F> void Refusing(F&& ARead) {
    try {
        ARead();
    } catch (const EConvertError&) {
    }
}

void ReadCodecs(std::string_view AText) {
    Refusing([&] { StringToPoint3D(AText); });
    Refusing([&] { StringToVector3D(AText); });
    Refusing([&] { StringToQuaternion3D(AText); });
    Refusing([&] { StringToPointF(AText); });
    Refusing([&] { StringToColorF(AText); });
    Refusing([&] { StringToMatrix3D(AText); });
    Refusing([&] { StringToFloatArray(AText); });
    StringToIntegerArray(AText);
    Refusing([&] { StringToPoint3DArray(AText); });
    StringToTextureFlippings(AText);
    StringToVertexFormats(AText);
    std::vector<uint8_t> bytes;
    TBytesHelper::FromString(AText, bytes);
}

template <class T> void ReadList(TModelDef& AModel, const TJSONObject& ARoot, const char* AKey) {
    const auto* array = ARoot.GetValue<TJSONArray>(AKey);
    if (!array)
        return;
    for (const auto& element : *array)
        if (const auto* object = dynamic_cast<const TJSONObject*>(element.get())) {
            T* def = new T(&AModel);
            def->FromJSON(&AModel, *object);
            AModel.AddLateResolve(def, *object);
        }
}

void WalkAndWrite(const TModelDef& AModel) {
    AModel.GetAbsoluteTransformation();
    AModel.Traverse(true, [](TTransformDef*, int, TTransformDef* AChild) {
        AChild->GetAbsoluteTransformation();
        AChild->GetModel();
        AChild->GetQualifiedComponentName();
        return true;
    });
    AModel.ToJSON()->ToJSON();
    if (const auto* lights = AModel.GetLights())
        for (const TLightDef* light : *lights) {
            light->GetAbsoluteTransformation();
            light->ToJSON()->ToJSON();
        }
    if (const auto* cameras = AModel.GetCameras())
        for (const TCameraDef* camera : *cameras) {
            camera->GetAbsoluteTransformation();
            camera->GetModel();
            camera->ToJSON()->ToJSON();
        }
    AModel.GetMetaData()->ToJSON()->ToJSON();
    AModel.GetSize();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    ReadCodecs(text);
    const auto value = TJSONValue::ParseJSONValue(text);
    const auto* root = dynamic_cast<const TJSONObject*>(value.get());
    if (!root)
        return 0;
    TModelDef model(nullptr, nullptr);
    try {
        model.BeginLateResolve();
        model.FromJSON(&model, *root);
        ReadList<TLightDef>(model, *root, "Lights");
        ReadList<TCameraDef>(model, *root, "Cameras");
        if (const auto* meta = root->GetValue<TJSONObject>("MetaData"))
            model.GetMetaData()->FromJSON(&model, *meta);
        model.ResolveLate();
    } catch (const Exception&) {
        model.DiscardLateResolve();
        return 0;
    }
    try {
        WalkAndWrite(model);
    } catch (const Exception&) {
        // Values that JSON cannot hold (an infinite intensity) refuse to be written.
    }
    return 0;
}
