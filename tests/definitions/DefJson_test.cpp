/*
 * Checks how model definitions are written to JSON and read back: the node tree, lights and
 * cameras, metadata tags and the static helpers that read optional keys. Nested children are
 * rebuilt during FromJSON, while owners named by id are connected in a later pass, so the tests
 * that read lights and cameras by hand follow the order BeginLateResolve, FromJSON,
 * AddLateResolve, ResolveLate. Round trips compare the written text, which covers the written keys
 * and their order at once.
 */
#include "TestText.h"
#include "lib/definitions/Vantrel.DefTypes.Model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

using namespace Platform;
using VantrelTest::ParseObject;
using namespace Vantrel;

namespace {

// A model whose tree holds plain nodes, meshes, a vertex group, a segment and a light and a
// camera made as tree children.
std::unique_ptr<TModelDef> BuildNodeTreeModel() {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("model");
    // The owner goes to the constructor, and AddChild separately enters the node in the owner's
    // list of children; the tree needs both steps.
    auto* body = new TMeshDef(model.get());
    body->SetId("body");
    body->SetTransform(TMatrix3D::CreateTranslation({1.5f, -2, 0.25f}));
    model->AddChild(body);
    auto* arm = new TTransformDef(body);
    arm->SetId("arm");
    // A rotation has entries that seven decimals cannot hold exactly, so this node shows that
    // already rounded numbers are written the same way again.
    arm->SetTransform(TMatrix3D::CreateRotationZ(0.5f));
    body->AddChild(arm);
    auto* group = new TVertexGroupDef(body);
    group->SetId("group");
    body->AddChild(group);
    auto* segment = new TSegmentDef(model.get());
    segment->SetId("seg");
    // The segment comes after the branch that holds its target, so "arm" already exists when the
    // segment is read back.
    segment->SetReference(arm);
    model->AddChild(segment);
    // The tag makes the light a plain tree node under the arm instead of an entry in the model's
    // list of lights.
    auto* lamp = new TLightDef(TCreateAsTransform{}, arm);
    lamp->SetId("lamp");
    lamp->SetIntensity(3);
    arm->AddChild(lamp);
    return model;
}

TEST(DefJson, TreeWrittenReadAndWrittenAgainGivesTheSameText) {
    const auto model = BuildNodeTreeModel();
    // The first ToJSON builds the JSON object, the second turns that object into text.
    const std::string first = model->ToJSON()->ToJSON();
    const auto json = ParseObject(first);

    // The model being filled is also passed as the model in which ids are looked up.
    TModelDef read(nullptr, nullptr);
    read.FromJSON(&read, *json);
    EXPECT_EQ(read.ToJSON()->ToJSON(), first);

    auto* segment = dynamic_cast<TSegmentDef*>(read.FindChildById("seg", false));
    ASSERT_NE(segment, nullptr);
    // Compares pointers: the reference must lead to the arm of the copy, not just carry its id.
    EXPECT_EQ(segment->GetReference(), read.FindChildById("arm", false));
    EXPECT_TRUE(dynamic_cast<TVertexGroupDef*>(read.FindChildById("group", false)));
    EXPECT_EQ(read.FindChildById("arm", false)->GetOwner(), read.FindChildById("body", false));
    // The lamp was written as a child, so reading it must not create a list of lights.
    EXPECT_EQ(read.GetLights(), nullptr);
}

TEST(DefJson, TransformAndSegmentKeys) {
    const auto json = ParseObject(R"({"Type":"Vantrel.DefTypes.TModelDef","Id":"m","Owner":null,
        "Transform":"2 0 0 0 0 2 0 0 0 0 2 0 5 6 7 1",
        "Children":[
            {"Type":"Vantrel.DefTypes.TSegmentDef","Id":"early","Reference":"late"},
            {"Id":"noType","Transform":""},
            {"Type":"Vantrel.DefTypes.TModelDef","Id":"late"},
            {"Type":"Vantrel.DefTypes.TLightDef","Id":"bare"},
            {"Type":"Vantrel.DefTypes.TArmatureDef"}],
        "Meshes":[{"Type":"Vantrel.DefTypes.TTransformDef","Id":"legacy"}]})");
    // "Children" gives five nodes and the older "Meshes" list one more, hence the count of 6
    // below.
    TModelDef model(nullptr, nullptr);
    model.FromJSON(&model, *json);
    EXPECT_EQ(model.GetId(), "m");
    // The matrix text is read row by row, so its thirteenth number, 5, lands in m41, the X
    // translation.
    EXPECT_EQ(model.GetTransform().m41, 5);
    const TTransformDefList& children = *model.GetChildren();
    ASSERT_EQ(children.Count(), 6);
    // A forward reference stays unresolved; "Children" come before "Meshes".
    EXPECT_EQ(static_cast<TSegmentDef*>(children[0])->GetReference(), nullptr);
    // The id survives although nothing was found for it, so the name of the target is not lost.
    EXPECT_EQ(static_cast<TSegmentDef*>(children[0])->GetReferenceId(), "late");
    // A child without a type becomes a mesh, and so does a nested TModelDef; the exact class is
    // compared because a dynamic_cast would also accept a derived one.
    EXPECT_EQ(children[1]->ClassType(), TMeshDef::StaticClass());
    EXPECT_TRUE(children[1]->GetTransform() == TMatrix3D::Identity);
    EXPECT_EQ(children[2]->ClassType(), TMeshDef::StaticClass());
    EXPECT_EQ(children[5]->GetId(), "legacy");
    EXPECT_EQ(children[5]->GetOwner(), &model);

    // Light and armature found among children are bare nodes: zero values, in no list.
    const auto* light = dynamic_cast<TLightDef*>(children[3]);
    // The cast must succeed before the values are read through it.
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->GetIntensity(), 0);
    EXPECT_EQ(light->GetDiffuse().A, 0);
    EXPECT_EQ(light->GetLightType(), TLightType::Point);
    EXPECT_EQ(model.GetLights(), nullptr);
    EXPECT_EQ(children[4]->GetId(), "");
    EXPECT_EQ(model.GetArmatures(), nullptr);

    // Entries that are not objects, and a "Meshes" value that is not an array, raise an error. A
    // "Children" value that is not an array is skipped instead, as the next check shows.
    for (const char* bad : {R"({"Children":[1]})", R"({"Meshes":{}})"}) {
        TModelDef other(nullptr, nullptr);
        EXPECT_THROW(other.FromJSON(&other, *ParseObject(bad)), EInvalidCast) << bad;
    }
    TModelDef ignored(nullptr, nullptr);
    ignored.FromJSON(&ignored, *ParseObject(R"({"Children":{"Id":"x"}})"));
    EXPECT_EQ(ignored.GetChildren(), nullptr);
}

TEST(DefJson, LightsAndCameras) {
    TModelDef model(nullptr, nullptr);
    model.SetId("model");
    auto* node = new TTransformDef(&model);
    node->SetId("rig");
    model.AddChild(node);
    // Without the tag the constructor enters the light in the model's list by itself; no AddChild
    // is needed.
    auto* light = new TLightDef(&model);
    light->SetLightType(TLightType::Spot);
    light->SetDiffuse({0.5f, 0.25f, 1, 1});
    // Owned by the node but not one of its children: GetChildren of the node stays null below.
    auto* camera = new TCameraDef(node);
    camera->SetId("cam");
    camera->Set_Type(TCameraType::OrthographicCamera);
    camera->SetTarget("rig");
    EXPECT_EQ(model.GetLights()->Count(), 1);
    EXPECT_EQ(node->GetChildren(), nullptr);

    const std::string lightText = light->ToJSON()->ToJSON();
    const std::string cameraText = camera->ToJSON()->ToJSON();
    // The owner is written twice, once in front of the transform and once in front of the camera's
    // own keys; these two searches pin both places.
    EXPECT_NE(cameraText.find(R"("Owner":"rig","Transform")"), std::string::npos) << cameraText;
    EXPECT_NE(cameraText.find(R"("Owner":"rig","Type":"Orthographic","Target":"rig","FOV":45,)"),
              std::string::npos)
        << cameraText;
    EXPECT_NE(lightText.find(R"("LightType":"Spot","Direction":"0.0000000 1.0000000 0.0000000",)"
                             R"("Diffuse":"0.5000 0.2500 1.0000 1.0000")"),
              std::string::npos)
        << lightText;

    // Read back as the model's own lists are read: made in the model, then the late pass.
    TModelDef copy(nullptr, nullptr);
    // The owner ids in the text are looked up in this model, so it needs the same id and a node
    // "rig" before the late pass runs.
    copy.SetId("model");
    auto* copyNode = new TTransformDef(&copy);
    copyNode->SetId("rig");
    copy.AddChild(copyNode);
    auto* readLight = new TLightDef(&copy);
    auto* readCamera = new TCameraDef(&copy);
    // Kept in locals so that the objects still exist when ResolveLate runs.
    const auto lightJson = ParseObject(lightText);
    const auto cameraJson = ParseObject(cameraText);
    copy.BeginLateResolve();
    readLight->FromJSON(&copy, *lightJson);
    copy.AddLateResolve(readLight, *lightJson);
    readCamera->FromJSON(&copy, *cameraJson);
    copy.AddLateResolve(readCamera, *cameraJson);
    // The constructor was given the model as owner, but after FromJSON the camera has none until
    // the late pass finds "rig".
    EXPECT_EQ(readCamera->GetOwnerRef(), nullptr);
    copy.ResolveLate();
    EXPECT_EQ(readCamera->GetOwner(), copyNode);
    EXPECT_EQ(readLight->GetOwnerRef(), &copy);
    EXPECT_EQ(readLight->ToJSON()->ToJSON(), lightText);
    EXPECT_EQ(readCamera->ToJSON()->ToJSON(), cameraText);

    // Missing keys keep the constructor's values; unknown light types read as points.
    auto* plain = new TLightDef(&copy);
    // The intensity is a string here, not a number, so it counts as missing and the constructor's
    // 100 stays.
    plain->FromJSON(&copy, *ParseObject(R"({"LightType":"Ambient","Intensity":"7"})"));
    EXPECT_EQ(plain->GetLightType(), TLightType::Point);
    EXPECT_EQ(plain->GetIntensity(), 100);
    auto* perspective = new TCameraDef(&copy);
    // "Type" can hold the class name as well as the projection; a class name leaves the camera in
    // perspective.
    perspective->FromJSON(&copy, *ParseObject(R"({"Type":"Vantrel.DefTypes.TCameraDef","Owner":null})"));
    EXPECT_EQ(perspective->Get_Type(), TCameraType::PerspectiveCamera);
    // With no "Owner" key there is nothing left to look up, and the late pass reports success.
    EXPECT_TRUE(perspective->LateResolveFromJSON(&copy, *ParseObject("{}")));
    EXPECT_EQ(perspective->GetOwnerRef(), nullptr);

    // A number beyond single precision is refused when read, not kept as an infinity no writer takes.
    auto* huge = new TLightDef(&copy);
    try {
        huge->FromJSON(&copy, *ParseObject(R"({"Intensity":1e39})"));
        ADD_FAILURE() << "read";
    } catch (const EReadError& e) {
        // The message must name the key, so that the bad value can be found in a large document.
        EXPECT_NE(std::string(e.what()).find("\"Intensity\""), std::string::npos) << e.what();
    }
    // The refused number must not have reached the field, otherwise writing the light would fail.
    EXPECT_NO_THROW(huge->ToJSON());
    EXPECT_THROW(perspective->FromJSON(&copy, *ParseObject(R"({"FarPlane":-4e38})")), EReadError);
    // The largest Single is still accepted and comes back exactly, so the limit refuses no valid
    // value.
    const float largest = std::numeric_limits<float>::max();
    huge->SetIntensity(largest);
    auto* back = new TLightDef(&copy);
    back->FromJSON(&copy, *huge->ToJSON());
    EXPECT_EQ(back->GetIntensity(), largest);
}

TEST(DefJson, OwnerIdsThatCloseALoopAreNotTaken) {
    TModelDef model(nullptr, nullptr);
    // A model that names itself as owner would make the walk up the owners endless; the owner
    // stays null instead.
    model.FromJSON(&model, *ParseObject(R"({"Id":"m","Owner":"m"})"));
    EXPECT_EQ(model.GetOwnerRef(), nullptr);
    EXPECT_TRUE(model.GetAbsoluteTransformation() == TMatrix3D::Identity);

    auto* a = new TCameraDef(&model);
    auto* b = new TCameraDef(&model);
    // The order of registration decides which link is kept: "a" gets its owner "b" first, then "b"
    // asking for "a" would close the loop and is refused. "c" names itself and is refused as well.
    const auto aJson = ParseObject(R"({"Id":"a","Owner":"b"})");
    const auto bJson = ParseObject(R"({"Id":"b","Owner":"a"})");
    const auto selfJson = ParseObject(R"({"Id":"c","Owner":"c"})");
    auto* c = new TCameraDef(&model);
    model.BeginLateResolve();
    a->FromJSON(&model, *aJson);
    model.AddLateResolve(a, *aJson);
    b->FromJSON(&model, *bJson);
    model.AddLateResolve(b, *bJson);
    c->FromJSON(&model, *selfJson);
    model.AddLateResolve(c, *selfJson);
    model.ResolveLate();
    EXPECT_EQ(a->GetOwnerRef(), b);
    EXPECT_EQ(b->GetOwnerRef(), nullptr);
    EXPECT_EQ(c->GetOwnerRef(), nullptr);
    // No owner leads from "b" to a model any more, although it was created with one.
    EXPECT_EQ(b->GetModel(), nullptr);
    // Computing the absolute transformation goes through the owners, so it must come to an end at
    // "b".
    EXPECT_TRUE(a->GetAbsoluteTransformation() == TMatrix3D::Identity);
}

TEST(DefJson, ComponentNamesOfLightsAndCameras) {
    TLightDef first(nullptr);
    TLightDef second(nullptr);
    TCameraDef camera(nullptr);
    // A search backwards from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(first.GetQualifiedComponentName().rfind("Light_", 0), 0u);
    // Definitions without an id still need distinct names.
    EXPECT_NE(first.GetQualifiedComponentName(), second.GetQualifiedComponentName());
    EXPECT_EQ(camera.GetQualifiedComponentName().rfind("Camera_", 0), 0u);
    // Once there is an id it replaces the generated name, with the blank turned into an
    // underscore. A single counted copy leaves the name as it is.
    first.SetId("key light");
    first.IncCopyCount();
    EXPECT_EQ(first.GetQualifiedComponentName(), "key_light");
}

TEST(DefJson, MetadataReadsItsTags) {
    TModelMetaDef meta;
    // The null and the array are skipped, which leaves Title, Polygons, Scale and MobileSuitable.
    meta.FromJSON(nullptr, *ParseObject(R"({"Type":"Vantrel.DefTypes.TModelMetaDef","Id":"","Title":"Tower",
        "Polygons":1200,"Scale":2.5,"MobileSuitable":false,"Skip":null,"List":[1]})"));
    // "Type" and "Id" are the definition's header, not tags.
    ASSERT_EQ(meta.GetTags().Count(), 4);
    EXPECT_TRUE(meta.GetTag("Type").IsEmpty());
    EXPECT_TRUE(meta.GetTag("Id").IsEmpty());
    EXPECT_EQ(meta.GetTitle(), "Tower");
    // The kind follows from how the number is written: 1200 becomes an integer tag and 2.5 a float
    // tag.
    EXPECT_EQ(meta.GetTag("Polygons").Kind(), tkInteger);
    EXPECT_EQ(meta.GetPolygons(), 1200);
    EXPECT_EQ(meta.GetTag("Scale").Kind(), tkFloat);
    EXPECT_EQ(meta.GetTagAsFloat("Scale"), 2.5);
    EXPECT_FALSE(meta.GetMobileSuitable());
    // A tag that is not there reads as 0 or as an empty string, without an error.
    EXPECT_EQ(meta.GetVertices(), 0);
    EXPECT_EQ(meta.GetAuthor(), "");

    // Conversion works in one direction only: an integer tag can be read as text, but a text tag
    // cannot be read as an integer.
    EXPECT_THROW(meta.GetTagAsInt("Title"), EInvalidCast);
    EXPECT_EQ(meta.GetTagAsString("Polygons"), "1200");
    try {
        meta.SetTag("x", TValue());
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(),
                     "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
    }
    // An enumeration value is refused, while a Boolean of another width and a single character
    // pass as bool and string.
    EXPECT_THROW(meta.SetTag("x", TValue::FromEnum("TAlignment", 1)), Exception);
    meta.SetTag("x", TValue::FromLongBool(true));
    meta.SetTag("y", TValue('c'));

    // A second read keeps only the second object's tags.
    meta.FromJSON(nullptr, *ParseObject(R"({"Descr":" \"quoted\" "})"));
    EXPECT_EQ(meta.GetTags().Count(), 1);
    EXPECT_EQ(meta.GetDescr(), " \"quoted\" ");
    // 1E5 has an exponent but no decimal point; it raises an error instead of being read as
    // 100000.
    EXPECT_THROW(meta.FromJSON(nullptr, *ParseObject(R"({"Big":1E5})")), EConvertError);
}

TEST(DefJson, MetadataRoundTripKeepsSixtyFourBitCounts) {
    TModelMetaDef meta;
    meta.SetTitle("Tower");
    // 5 shifted left by 33 is 42949672960, more than 32 bits can hold, so a narrower step on the
    // way would change it.
    meta.SetPolygons(int64_t(5) << 33);
    meta.SetVertices(-3);
    meta.SetTagAsFloat("Scale", 0.5);
    meta.SetMobileSuitable(true);
    const std::string first = meta.ToJSON()->ToJSON();
    EXPECT_NE(first.find(R"("Polygons":42949672960,)"), std::string::npos) << first;

    TModelMetaDef read;
    read.FromJSON(nullptr, *ParseObject(first));
    EXPECT_EQ(read.GetPolygons(), int64_t(5) << 33);
    EXPECT_EQ(read.GetVertices(), -3);
    EXPECT_TRUE(read.GetMobileSuitable());
    // Read and written again, the object holds "Type" and "Id" once, also when a tag bears either name.
    const std::string second = read.ToJSON()->ToJSON();
    EXPECT_EQ(second, first);
    read.SetTagAsString("Id", "stray");
    const auto object = read.ToJSON();
    std::vector<std::string> names;
    // Goes through the pairs one by one, because a lookup by name would not reveal a second entry.
    for (const TJSONPair& pair : *object)
        names.push_back(pair.Name());
    EXPECT_EQ(std::count(names.begin(), names.end(), "Type"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Id"), 1);
}

TEST(DefJson, ReadingHelpers) {
    const auto json = ParseObject(
        R"({"s":"a\"b","n":12,"f":1.5,"t":true,"z":null,"arr":[1],"o":{},"p":"1 2 3","g":"{00000000-0000-0000-0000-00000000000A}","bad":"x","s":"second"})");
    // The key "s" appears twice in the object and the first one counts.
    EXPECT_EQ(TCustomDef::ReadOptionalJsonValue(*json, "s", "d"), "a\"b");
    // A JSON null reads as the text "null" and an array as empty text; the default is used only
    // for a missing key.
    EXPECT_EQ(TCustomDef::ReadOptionalJsonValue(*json, "z", "d"), "null");
    EXPECT_EQ(TCustomDef::ReadOptionalJsonValue(*json, "arr", "d"), "");
    EXPECT_EQ(TCustomDef::ReadOptionalJsonValue(*json, "missing", "d"), "d");
    // The string reader is stricter than the value reader: it takes a number as text but answers a
    // Boolean with the default.
    EXPECT_EQ(TCustomDef::ReadOptionalJsonString(*json, "n", "d"), "12");
    EXPECT_EQ(TCustomDef::ReadOptionalJsonString(*json, "t", "d"), "d");
    EXPECT_EQ(TCustomDef::ReadOptionalJsonDouble(*json, "f", 0), 1.5);
    // A value of the wrong kind gives the default, here 7.
    EXPECT_EQ(TCustomDef::ReadOptionalJsonDouble(*json, "s", 7), 7);
    EXPECT_EQ(TCustomDef::ReadOptionalJsonInteger(*json, "n", 0), 12);
    // A fraction is an error and is not cut down to 1.
    EXPECT_THROW(TCustomDef::ReadOptionalJsonInteger(*json, "f", 0), EConvertError);
    EXPECT_TRUE(TCustomDef::ReadOptionalJsonBoolean(*json, "t", false));
    // 12 is not a Boolean, so the result is the default and not a test for non-zero.
    EXPECT_TRUE(TCustomDef::ReadOptionalJsonBoolean(*json, "n", true));
    EXPECT_EQ(TCustomDef::ReadOptionalJsonPoint3D(*json, "p", {}).Z, 3);
    EXPECT_EQ(TCustomDef::ReadOptionalJsonPoint3D(*json, "o", {9, 9, 9}).X, 9);
    EXPECT_EQ(TCustomDef::ReadOptionalJsonColorF(*json, "missing", {1, 1, 1, 1}).A, 1);
    EXPECT_TRUE(TCustomDef::ReadOptionalJsonMatrix3D(*json, "missing", TMatrix3D::Identity) ==
                TMatrix3D::Identity);
    // The last two hexadecimal digits, 0A, are the eighth byte of D4, which is 10.
    EXPECT_EQ(TCustomDef::ReadOptionalJsonGUID(*json, "g", {}).D4[7], 10);
    EXPECT_THROW(TCustomDef::ReadOptionalJsonGUID(*json, "bad", {}), EConvertError);
    EXPECT_TRUE(TCustomDef::JsonPropertyAvailable(*json, "z"));
    // Key names are compared with their case, unlike the flag names in the codecs.
    EXPECT_FALSE(TCustomDef::JsonPropertyAvailable(*json, "S"));
    // A null counts as present; the typed check tells it apart from other values.
    EXPECT_TRUE(TCustomDef::JsonPropertyTypeAvailable<TJSONNull>(*json, "z"));
    EXPECT_FALSE(TCustomDef::JsonPropertyTypeAvailable<TJSONString>(*json, "n"));

    TCustomDef def;
    def.SetId("keep");
    // An id that is not a string is ignored and the existing one is kept.
    def.FromJSON(nullptr, *ParseObject(R"({"Id":5})"));
    EXPECT_EQ(def.GetId(), "keep");
}

} // namespace
