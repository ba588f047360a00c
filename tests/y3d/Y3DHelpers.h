// Shared pieces of the loader and Y3D tests: a small model, its document text, a model read from Y3D
// bytes and a model component stand-in.
#pragma once

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.ModelComponent.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"
#include "platform/runtime/Platform.Streams.h"

#include "../definitions/MeshDefHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Y3DHelpers {

using namespace Vantrel;

// A model with one textured quad and an id that is not ASCII.
inline std::unique_ptr<TModelDef> MakeModel() {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("Modèle-Ω");
    auto* mesh = new TMeshDef(model.get());
    mesh->SetId("quad");
    MeshDefHelpers::Fill(*mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1.5f, -2.25f}}, {0, 1, 2, 0, 2, 3},
                         {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    model->AddMesh(mesh);
    return model;
}

inline std::string DocumentText(const TModelDef& AModel) {
    return AModel.ToJSON()->ToString();
}

// The model read from Y3D bytes as a file named APath would be.
inline std::shared_ptr<TModelDef> LoadY3D(const std::vector<uint8_t>& ABytes, const std::string& APath = "") {
    Platform::TBytesStream stream(ABytes);
    TVantrelLoaderY3D loader;
    return loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(APath, nullptr, nullptr));
}

// Keeps the definition it is given.
class TFakeModel : public IVantrelModel {
public:
    void LoadFromDefinition(std::shared_ptr<TModelDef> ADef) override {
        if (ADef)
            FDef = std::move(ADef);
    }
    std::shared_ptr<TModelDef> GetDef() const override { return FDef; }

private:
    std::shared_ptr<TModelDef> FDef;
};

class TFakeModelScope {
public:
    TFakeModelScope()
        : FPrevious(IVantrelModel::SetFactory([](Platform::TComponent*) { return new TFakeModel; })) {}
    ~TFakeModelScope() { IVantrelModel::SetFactory(FPrevious); }

private:
    IVantrelModel::TFactory FPrevious;
};

} // namespace Y3DHelpers
