// The copy of a model a form keeps ("BinaryData", a Y3D stream) from outside bytes: read into a
// model component, which builds its mesh tree, armatures, cameras and lights from what was read.
// A failed read leaves the model empty.
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.Model.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/runtime/Platform.Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

using namespace Platform;
using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    static const bool started = [] {
        InitializeSceneControls();
        InitializeModelComponent();
        InitializeY3DLoader();
        // Bodies stay small, so a short input cannot ask for gigabytes.
        TVantrelLoaderY3D::MaxInflatedSize = 16u << 20;
        return true;
    }();
    (void)started;
    TObjectPtr<TComponent> root = CreateOwned<TComponent>(nullptr);
    auto* model = Create<TVantrelModel>(root.get());
    TBytesStream data(std::vector<std::uint8_t>(AData, AData + ASize));
    model->SetBinaryData(&data);
    try {
        model->DoLoadFromBinaryData();
    } catch (const std::exception&) {
        if (model->Def() != nullptr || model->ChildrenCount() != 0)
            std::abort();
        return 0;
    }
    return 0;
}
