/*
 * Checks how a whole model is written to JSON and read back. A large sample document is built in
 * code, turned into text, read into a fresh model and written again, and both texts must agree.
 * Small handwritten documents then pin down the reader's rules on repeated keys, reading order,
 * references and wrong value kinds. The last tests make a read fail late, where the model must
 * return to its earlier state, and go through a deeply nested tree.
 */
#include "MeshDefHelpers.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Platform;
using namespace Vantrel;
using namespace MeshDefHelpers;

namespace {

// Reads into a new model without an owner. If the text is refused, the exception passes through
// and the unique_ptr frees the model.
std::unique_ptr<TModelDef> ReadModel(const std::string& AText) {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->FromJSON(*ParseObject(AText));
    return model;
}

// Adds one triangle shifted along X: an offset of 5 gives (5,0,0), (6,0,0) and (5,1,0.5), so
// meshes with different offsets differ in their vertices. The returned pointer is for further
// setup only; the caller must not delete it.
TMeshDef* AddTriangleMesh(TMeshDef* AOwner, const std::string& AId, float AOffset) {
    auto* mesh = new TMeshDef(AOwner);
    mesh->SetId(AId);
    mesh->AddPolygon(std::vector<TPoint3D>{{AOffset, 0, 0}, {AOffset + 1, 0, 0}, {AOffset, 1, 0.5f}});
    AOwner->AddMesh(mesh);
    return mesh;
}

// Everything a model document holds so far: a nested mesh tree with a vertex group, a segment,
// lights and cameras in the lists and in the tree, materials with textures and sub-materials,
// metadata and a file name that needs encoding.
std::unique_ptr<TModelDef> BuildHouseDocument() {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("house");
    model->SetFilename("C:\\models\\a b.y3d");

    auto* brick = new TMaterialDef(model.get(), "brick");
    brick->SetDiffuse({0.5f, 0.25f, 0.125f, 1});
    brick->AddTexture(new TTextureDef(brick, TColorChannelDef::Diffuse, nullptr, false));
    brick->AddTexture(new TTextureDef(brick, TColorChannelDef::Normal, nullptr, false));
    auto* layered = new TMaterialDef(model.get(), "layered");
    layered->SetKind(mkLayered);
    // Sub-materials belong to their layered material; the model finds them by id all the same.
    auto* coat = new TMaterialDef(model.get(), "");
    coat->SetId("coat");
    coat->SetRoughness(0.75f);
    layered->AddLayeredMaterial(coat);

    TMeshDef* walls = AddTriangleMesh(model.get(), "walls", 0);
    walls->SetMaterialReference(brick);
    walls->SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
    TMeshDef* window = AddTriangleMesh(walls, "window", 5);
    window->SetMaterialReference(layered);
    AddTriangleMesh(window, "pane", 7)->SetMaterialReference(coat);
    auto* group = new TVertexGroupDef(walls);
    group->SetId("frame");
    // The group's buffer takes over the index width of the mesh it belongs to. The order 2, 1, 0
    // sets it apart from the plain order 0, 1, 2.
    TIndexBuffer indices(3, walls->GetIndexFormat());
    indices.SetIndex(0, 2);
    indices.SetIndex(1, 1);
    indices.SetIndex(2, 0);
    group->SetIndices(&indices);
    walls->AddMesh(group);
    // The segment has to come after the walls in the child list: while reading, a reference
    // resolves only to a node that was read before it, and the window lies inside the walls.
    auto* segment = new TSegmentDef(model.get());
    segment->SetId("copy");
    segment->SetReference(window);
    model->AddChild(segment);

    // Lights and cameras aren't added by a separate call; passing the owner to the constructor is
    // enough for them to appear in the model's lists. The camera's owner is a nested mesh, which a
    // reader must find again by id.
    auto* sun = new TLightDef(model.get());
    sun->SetId("sun");
    sun->SetLightType(TLightType::Directional);
    sun->SetIntensity(3.5f);
    auto* lamp = new TLightDef(model.get());
    lamp->SetId("lamp");
    lamp->SetTransform(TMatrix3D::CreateRotationX(0.25f));
    auto* camera = new TCameraDef(walls);
    camera->SetId("eye");
    camera->SetFOV(60);

    model->GetMetaData()->SetTitle("House");
    model->GetMetaData()->SetTagAsInt("Polygons", 3);
    model->GetMetaData()->SetTagAsFloat("Scale", 2.5);
    return model;
}

std::string Text(const TModelDef& AModel) {
    return AModel.ToJSON()->ToJSON();
}

TEST(ModelDocument, WrittenReadAndWrittenAgain) {
    const auto model = BuildHouseDocument();
    // Comparing two written texts catches losses that the single checks below don't look for, as
    // well as anything that is doubled by reading.
    const std::string first = Text(*model);
    const auto read = ReadModel(first);
    const std::string second = Text(*read);
    // (Compared as truth values: the texts are long.)
    EXPECT_TRUE(second == first) << "the metadata too holds its header once";

    // What the reader connected.
    EXPECT_EQ(read->GetId(), "house");
    EXPECT_EQ(read->GetFilename(), "C:\\models\\a b.y3d");
    auto* walls = read->FindMeshById("walls", true);
    ASSERT_NE(walls->GetMaterial(), nullptr);
    EXPECT_EQ(walls->GetMaterial()->GetReference(), read->GetMaterial("brick"));
    EXPECT_EQ(read->FindMeshById("window", true)->GetMaterial()->GetReference(),
              read->GetMaterial("layered"));
    EXPECT_EQ(read->GetMaterial("brick")->GetTextures()->Count(), 2);
    EXPECT_EQ(read->GetMaterial("layered")->GetMaterials()->Count(), 1);
    const TMaterialDef* coat = (*read->GetMaterial("layered")->GetMaterials())[0];
    // The sub-material is found by its id and is the very object in the layered material's list,
    // not a second copy.
    EXPECT_EQ(read->GetMaterial("coat"), coat);
    EXPECT_EQ(read->FindMeshById("pane", true)->GetMaterial()->GetReference(), coat);
    // Only "brick" and "layered" count here; "coat" is held by its layered material.
    EXPECT_EQ(read->GetMaterials().Count(), 2);
    EXPECT_TRUE(dynamic_cast<TVertexGroupDef*>(read->FindChildById("frame", false)));
    // The cast is unchecked and relies on "copy" having been read as a segment.
    EXPECT_EQ(static_cast<TSegmentDef*>(read->FindChildById("copy", false))->GetReference(),
              read->FindChildById("window", false));
    ASSERT_NE(read->GetLights(), nullptr);
    EXPECT_EQ(read->GetLights()->Count(), 2);
    EXPECT_EQ(read->FindLightById("lamp")->GetOwner(), read.get());
    EXPECT_EQ(read->FindCameraById("eye")->GetOwner(), walls) << "the late pass finds the camera's owner";
    EXPECT_FLOAT_EQ(read->FindLightById("sun")->GetIntensity(), 3.5f);
    ASSERT_NE(read->GetCameras(), nullptr);
    EXPECT_FLOAT_EQ(read->FindCameraById("eye")->GetFOV(), 60);
    EXPECT_EQ(read->GetMetaData()->GetTitle(), "House");
    EXPECT_EQ(read->GetMetaData()->GetPolygons(), 3);
}

TEST(ModelDocument, RootKeysComeInTheirOrder) {
    const auto model = BuildHouseDocument();
    const auto json = model->ToJSON();
    std::vector<std::string> names;
    for (const TJSONPair& pair : *json)
        names.push_back(pair.Name());
    // Takes the last five keys, so at least five must have been written. The keys before them,
    // apart from the first, are left open.
    const std::vector<std::string> tail(names.end() - 5, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Filename", "Materials", "Lights", "Cameras", "MetaData"}));
    EXPECT_EQ(names[0], "Type");
    EXPECT_EQ(json->GetValue("Type")->Value(), "Vantrel.DefTypes.TModelDef");
    // The colon becomes %3A, each backslash %5C and the space a plus sign.
    EXPECT_EQ(json->GetValue("Filename")->Value(), "C%3A%5Cmodels%5Ca+b.y3d");

    // No light or camera list: no key, and reading that creates none.
    TModelDef bare(nullptr, nullptr);
    const auto plain = bare.ToJSON();
    EXPECT_EQ(plain->GetValue("Lights"), nullptr);
    EXPECT_EQ(plain->GetValue("Cameras"), nullptr);
    // Unlike lights and cameras, materials are written even when there are none, as an empty
    // array.
    EXPECT_EQ(plain->GetValue("Materials")->ToJSON(), "[]");
    const auto read = ReadModel(plain->ToJSON());
    EXPECT_EQ(read->GetLights(), nullptr);
    EXPECT_EQ(read->GetCameras(), nullptr);
}

TEST(ModelDocument, SmallDocuments) {
    // Names written twice: the first pair counts.
    auto model = ReadModel(R"({"Id":"first","Id":"second","Filename":"a.y3d","Filename":"b.y3d",
        "Lights":[{"Id":"l","Owner":"","Intensity":5,"Intensity":7}]})");
    EXPECT_EQ(model->GetId(), "first");
    EXPECT_EQ(model->GetFilename(), "a.y3d");
    EXPECT_FLOAT_EQ(model->FindLightById("l")->GetIntensity(), 5);

    // "Children" before "Meshes"; a child without "Type" and one naming the model class are meshes;
    // a light in the tree is a bare node outside the light list; a forward segment reference stays
    // unresolved while a backward one resolves.
    model = ReadModel(R"({"Id":"m",
        "Meshes":[{"Type":"Vantrel.DefTypes.TTransformDef","Id":"legacy"}],
        "Children":[
            {"Type":"Vantrel.DefTypes.TSegmentDef","Id":"ahead","Reference":"target"},
            {"Id":"target"},
            {"Type":"Vantrel.DefTypes.TModelDef","Id":"inner"},
            {"Type":"Vantrel.DefTypes.TSegmentDef","Id":"behind","Reference":"TARGET"},
            {"Type":"Vantrel.DefTypes.TLightDef","Id":"bulb"}]})");
    // This reference belongs to the current model and ends with it, so the checks on the list have
    // to come before model is assigned again. "Meshes" stands first in the text, yet its node
    // comes last, at index 5 behind the five children.
    const TTransformDefList& children = *model->GetChildren();
    ASSERT_EQ(children.Count(), 6);
    EXPECT_EQ(children[5]->GetId(), "legacy");
    // Compares the exact class. A model is a mesh too, so a dynamic_cast to TMeshDef would also
    // accept a node that was wrongly made as a model.
    EXPECT_EQ(children[1]->ClassType(), TMeshDef::StaticClass());
    EXPECT_EQ(children[2]->ClassType(), TMeshDef::StaticClass());
    EXPECT_EQ(static_cast<TSegmentDef*>(children[0])->GetReference(), nullptr);
    // "TARGET" finds the node "target": ids in references are matched without regard to case.
    EXPECT_EQ(static_cast<TSegmentDef*>(children[3])->GetReference(), children[1]);
    auto* bulb = dynamic_cast<TLightDef*>(children[4]);
    ASSERT_NE(bulb, nullptr);
    EXPECT_EQ(bulb->GetIntensity(), 0);
    EXPECT_EQ(model->GetLights(), nullptr);

    // No "Filename": the name is emptied, also when the loader set one before.
    TModelDef named(nullptr, nullptr);
    // The name is set first so that an emptied name can be told from one that was never there.
    named.SetFilename("/somewhere/model.y3d");
    named.FromJSON(*ParseObject(R"({"Id":"x"})"));
    EXPECT_EQ(named.GetFilename(), "");

    // Materials are read before the tree wherever they stand in the text.
    model = ReadModel(R"({"Children":[{"Id":"mesh","Material":"late"}],
        "Materials":[{"Id":"late","Kind":2},{"Kind":2}]})");
    EXPECT_EQ(model->FindMeshById("mesh", true)->GetMaterial()->GetReference(), model->GetMaterial("late"));
    EXPECT_EQ(model->GetMaterials().Count(), 1) << "a material without an id enters no map";
}

TEST(ModelDocument, WrongKindsFailOrAreIgnored) {
    // Fails says whether reading the document must throw or must pass quietly.
    struct TCase {
        const char* Document;
        bool Fails;
    };
    // An explicit null isn't the same as a missing key: "Cameras":null fails. "Children" is
    // treated more leniently than the other lists: an object or a number in its place is ignored,
    // but an array with an entry that isn't an object fails. "%zz" fails because it is no valid
    // escape, and two materials may not share an id.
    const TCase cases[] = {
        {R"({"Materials":{}})", true},
        {R"({"Materials":[1]})", true},
        {R"({"Lights":"x"})", true},
        {R"({"Lights":[[]]})", true},
        {R"({"Cameras":null})", true},
        {R"({"Cameras":[true]})", true},
        {R"({"Meshes":3})", true},
        {R"({"MetaData":[]})", true},
        {R"({"Children":[{"Id":"a"},"b"]})", true},
        {R"({"Filename":"%zz"})", true},
        {R"({"Materials":[{"Id":"twice"},{"Id":"twice"}]})", true},
        {R"({"Children":{"Id":"a"}})", false},
        {R"({"Children":7,"Armatures":"x","Humanoids":1})", false},
        {R"({"MetaData":{"Title":"t"}})", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Document);
        // A fresh model for each document keeps one case from influencing the next.
        TModelDef model(nullptr, nullptr);
        if (c.Fails)
            EXPECT_THROW(model.FromJSON(*ParseObject(c.Document)), Exception);
        else
            EXPECT_NO_THROW(model.FromJSON(*ParseObject(c.Document)));
    }
}

TEST(ModelDocument, AFailedReadFreesWhatItMade) {
    // The read fails at the metadata, after materials, the tree, lights and cameras were made; the
    // sanitizer build checks that nothing leaks, and the model keeps what it had.
    auto model = BuildHouseDocument();
    // Joins the texts of the four lists. Each key must be present, since the looked-up value is
    // used without a null check; the sample document has all four.
    const auto lists = [](const TModelDef& AModel) {
        const auto json = AModel.ToJSON();
        std::string text;
        for (const char* key : {"Children", "Materials", "Lights", "Cameras"})
            text += json->GetValue(key)->ToJSON();
        return text;
    };
    const std::string before = lists(*model);
    const std::string bad = R"({"Id":"house","Material":"extra",
        "Materials":[{"Id":"extra","Kind":2},{"Kind":2}],
        "Children":[{"Id":"more","Children":[{"Type":"Vantrel.DefTypes.TLightDef"}]}],
        "Lights":[{"Id":"l2"}],"Cameras":[{"Id":"c2"}],
        "MetaData":"broken"})";
    // Sets a transform and a vertex format of its own, so that falling back to defaults can't be
    // mistaken for restoring the old values.
    model->SetTransform(TMatrix3D::CreateTranslation({4, 5, 6}));
    model->SetVertexFormat({TVertexFormat::Normal});
    const std::string whole = Text(*model);
    // Puts new head values in front of the bad document, whose opening brace is cut off by
    // substr(1). "Id" then occurs twice, and as the first pair counts, the model would be called
    // "renamed". The transform moves by 7, 8, 9 where the model has 4, 5, 6, so each value left
    // over from the failed read would change the text.
    const std::string renamed = R"({"Id":"renamed","Filename":"other.y3d","VertexFormat":")" +
                                VertexFormatsToString({TVertexFormat::Color0}) +
                                R"(","Transform":"1,0,0,0,0,1,0,0,0,0,1,0,7,8,9,1",)" + bad.substr(1);
    EXPECT_THROW(model->FromJSON(*ParseObject(renamed)), EInvalidCast);
    EXPECT_EQ(Text(*model), whole) << "id, file name, transform and vertex format come back too";
    EXPECT_THROW(model->FromJSON(*ParseObject(bad)), EInvalidCast);
    EXPECT_TRUE(lists(*model) == before);
    // The call names the base class because the model's own GetMaterial takes an id and hides the
    // one without arguments. The document names "extra", which is freed when the read fails, so a
    // reference left behind would point to freed memory.
    EXPECT_EQ(model->TCustomMeshDef::GetMaterial(), nullptr) << "the model names no material, as before";
    // The same failure again, now with a material named beforehand: that reference has to come
    // back, not merely be cleared.
    model->SetMaterialReference(model->GetMaterial("brick"));
    EXPECT_THROW(model->FromJSON(*ParseObject(bad)), EInvalidCast);
    ASSERT_NE(model->TCustomMeshDef::GetMaterial(), nullptr);
    EXPECT_EQ(model->TCustomMeshDef::GetMaterial()->GetReference(), model->GetMaterial("brick"))
        << "the freed material is not named; the one named before is";

    TModelDef fresh(nullptr, nullptr);
    EXPECT_THROW(fresh.FromJSON(*ParseObject(bad)), EInvalidCast);
    // A model that had no lists must have none afterwards either; empty lists would not do.
    EXPECT_EQ(fresh.GetChildren(), nullptr);
    EXPECT_EQ(fresh.GetLights(), nullptr);
    EXPECT_EQ(fresh.GetCameras(), nullptr);
    EXPECT_EQ(fresh.GetMaterials().Count(), 0);
}

TEST(ModelDocument, NestingAtTheParserLimitReads) {
    // 250 nested children: each level is two JSON levels (the object and its "Children" array).
    std::string text;
    // The outermost object is the model itself, "n0", so "n249" lies 249 levels below it and the
    // unnamed {} one deeper. With 250 arrays and 251 objects the text is 501 levels deep.
    for (int i = 0; i < 250; ++i)
        text += R"({"Id":"n)" + std::to_string(i) + R"(","Children":[)";
    text += "{}";
    for (int i = 0; i < 250; ++i)
        text += "]}";
    const auto model = ReadModel(text);
    EXPECT_NE(model->FindChildById("n249", false), nullptr);
    // Writing has to get down the same depth as reading.
    EXPECT_NO_THROW(model->ToJSON());
}

} // namespace
