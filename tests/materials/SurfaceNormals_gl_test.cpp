// What the surface's normal is to the lit sources: without a normal map the surface's own (the
// normal-map, bump, parallax and physically based sources shade a quad facing the eye like the
// Blinn source, from the front and from either side); a physically based source with only its
// colour texture is lit and textured; a map tilted toward +u brightens toward +u on a quad read
// back from a Y3D file and on every face of the engine's cube.
#include "GlFixture.h"
#include "GlesContext.h"
#include "QuadTarget.h"
#include "TestPictures.h"
#include "VariantSourceCases.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/definitions/Vantrel.Loader.h"
#include "lib/materials/Vantrel.Material.Blinn.h"
#include "lib/materials/Vantrel.Material.PBR.h"
#include "lib/scene/Vantrel.Cube.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "platform/runtime/Platform.Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Platform;
using namespace VantrelTest;

namespace {

class SurfaceNormalsGl : public VantrelTest::TGlesContextTest {
protected:
    // A white, matt source of class AClass with the given normal map (none when 0).
    TSourcePtr Source(const std::string& AClass, TAlphaColor ANormalMap = 0) {
        TSourcePtr component = MakeSource(AClass);
        TVantrelDefaultMaterialSource* source = AsSource(component);
        source->SetEmissive(0xFF000000);
        source->SetAmbient(0xFF000000);
        source->SetSpecular(0xFF000000);
        source->SetDiffuse(0xFFFFFFFF);
        White = OnePixel(0xFFFFFFFF);
        source->SetTexture0(White.get());
        if (ANormalMap) {
            Map = OnePixel(ANormalMap);
            source->SetNormalMap(Map.get());
        }
        return component;
    }
    // The level of the centre of a quad facing the eye, lit by one white light whose way is
    // turned AAngle degrees about AAxis from straight into the quad.
    double Level(TMaterial* AMaterial, double AAngle, const TVec& AAxis = {0, 1, 0},
                 const std::function<void(TQuadTarget&)>& ADraw = {}) {
        TQuadTarget target(16);
        target.Context()->SetContextState(TContextState::csAlphaBlendOff);
        const double a = AAngle * std::numbers::pi / 180;
        // Rotating (0, 0, -1) about the x or y axis.
        const TVec way =
            AAxis.Y != 0 ? TVec{-std::sin(a), 0, -std::cos(a)} : TVec{0, -std::sin(a), -std::cos(a)};
        target.Context()->ClearLights();
        target.Context()->AddLight(WhiteDirectionalLight(way));
        if (ADraw)
            ADraw(target);
        else
            target.Draw(AMaterial);
        target.Context()->ClearLights();
        WritePicture(target, Tag + "-" + (AAxis.Y != 0 ? "y" : "x") + std::to_string(int(AAngle)));
        return target.Pixel(8, 8)[1] * 255;
    }
    static void WritePicture(const TQuadTarget& ATarget, const std::string& ATag) {
        std::vector<std::uint8_t> rows(std::size_t(ATarget.Size() * ATarget.Size() * 4));
        glReadPixels(0, 0, ATarget.Size(), ATarget.Size(), GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        VantrelTest::WriteTestPicture(ATarget.Size(), ATarget.Size(), rows.data(), ATag);
    }

    TObjectPtr<TVantrelTextureBitmap> White, Map;
    // Names the pictures Level writes.
    std::string Tag;
};

TEST_F(SurfaceNormalsGl, WithoutANormalMapTheSurfaceShadesLikeBlinn) {
    TSourcePtr blinn = Source("TVantrelBlinnMaterialSource");
    for (const char* name :
         {"TVantrelNormalMapMaterialSource", "TVantrelBumpMapMaterialSource", "TVantrelPOMMaterialSource"})
        for (TAlphaColor map : {TAlphaColor(0), TAlphaColor(0xFF8080FF)}) {
            SCOPED_TRACE(std::string(name) + (map ? " with a flat map" : " without a map"));
            TSourcePtr source = Source(name, map);
            for (double angle : {0.0, 60.0, -60.0}) {
                Tag = "blinn";
                const double expected = Level(AsSource(blinn)->Material(), angle);
                Tag = std::string(name).substr(8) + (map ? "-flat" : "");
                EXPECT_GT(expected, 100) << angle;
                EXPECT_NEAR(Level(AsSource(source)->Material(), angle), expected, 4) << angle;
            }
        }
}

TEST_F(SurfaceNormalsGl, APhysicallyBasedSurfaceWithoutANormalMapIsLitEvenlyFromEitherSide) {
    TSourcePtr source = Source("TVantrelPBRMaterialSource");
    TMaterial* material = AsSource(source)->Material();
    Tag = "pbr";
    const double front = Level(material, 0), left = Level(material, -60), right = Level(material, 60);
    EXPECT_GT(left, 40);
    EXPECT_NEAR(left, right, 3) << "a quad facing the eye, lit from either side alike";
    EXPECT_GT(front, left + 20) << "and most from the front";
}

// Only the colour texture: the other maps are absent, so occlusion is 1 and metalness and
// roughness are the source's own values. Red left, green right.
TEST_F(SurfaceNormalsGl, APhysicallyBasedSourceWithOnlyItsColourTextureIsLitAndTextured) {
    TSourcePtr component = MakeSource("TVantrelPBRMaterialSource");
    TVantrelDefaultMaterialSource* source = AsSource(component);
    TObjectPtr<TVantrelTextureBitmap> picture(TVantrelTextureBitmap::Create(2, 1));
    TBitmapData data;
    picture->Map(TMapAccess::Write, data);
    data.SetPixel(0, 0, 0xFFFF0000);
    data.SetPixel(1, 0, 0xFF00FF00);
    picture->Unmap(data);
    source->SetTexture0(picture.get());
    TQuadTarget target(16);
    target.Context()->SetContextState(TContextState::csAlphaBlendOff);
    target.Context()->ClearLights();
    target.Context()->AddLight(WhiteDirectionalLight({0, 0, -1}));
    target.Draw(source->Material());
    target.Context()->ClearLights();
    WritePicture(target, "albedo-only");
    const TColor left = target.Pixel(3, 8), right = target.Pixel(12, 8);
    EXPECT_GT(left[0] * 255, 60) << "lit, not the occlusion floor";
    EXPECT_LT(left[1], left[0] / 4);
    EXPECT_GT(right[1] * 255, 60);
    EXPECT_LT(right[0], right[1] / 4);
    // An occlusion map that holds a picture is read: black occludes everything.
    TObjectPtr<TVantrelTextureBitmap> occluded = OnePixel(0xFF000000);
    dynamic_cast<TVantrelPBRMaterialSource*>(source)->SetAmbientOcclusionTexture(occluded.get());
    target.Context()->AddLight(WhiteDirectionalLight({0, 0, -1}));
    target.Draw(source->Material());
    target.Context()->ClearLights();
    EXPECT_LT(target.Pixel(3, 8)[0] * 255, 10);
}

// A map tilted toward +u (a third of the way): lit from the +u side it is brighter than lit from
// the -u side, by far.
constexpr TAlphaColor TILTED_TOWARD_U = 0xFFBF80EE; // (0.5, 0, 0.87) in tangent space

// The quad [-1, 1]^2 facing +z with u along +x and the tangent (1, 0, 0) stored, written to Y3D
// and read back, as the mesh a model builds from it draws.
TMeshData LoadedQuad() {
    TModelDef model(nullptr, nullptr);
    const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                TVertexFormat::BiNormal, TVertexFormat::Tangent};
    auto* mesh = new TMeshDef(&model);
    mesh->SetId("quad");
    mesh->SetVertexFormat(format);
    TVertexBuffer vertices(format, 4);
    const TPoint3D corners[] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertex(i, corners[i]);
        vertices.SetNormal(i, {0, 0, 1});
        vertices.SetTangent(i, {1, 0, 0});
        vertices.SetBiNormal(i, {0, 1, 0});
        vertices.SetTexCoord(0, i, {(corners[i].X + 1) / 2, (corners[i].Y + 1) / 2});
    }
    mesh->SetVertices(&vertices);
    TIndexBuffer indices(6, TIndexFormat::UInt32);
    const std::uint32_t order[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
        indices.SetIndex(i, order[i]);
    mesh->SetIndices(&indices);
    model.AddMesh(mesh);
    TVantrelY3DExporter exporter;
    TBytesStream stream(exporter.SaveToBytes(&model));
    stream.SetPosition(0);
    std::shared_ptr<TModelDef> loaded =
        TVantrelLoader::GetLoaderByExtension(".y3d")->LoadModelDefFromStream(&stream, nullptr, "quad.y3d");
    TMeshData data;
    auto* quad = loaded ? dynamic_cast<TMeshDef*>(loaded->FindChildById("quad", false)) : nullptr;
    EXPECT_NE(quad, nullptr);
    if (quad)
        quad->ApplyToMeshData(&data);
    return data;
}

TEST_F(SurfaceNormalsGl, AMapTiltedTowardUBrightensTowardUOnALoadedQuad) {
    TMeshData quad = LoadedQuad();
    ASSERT_EQ(quad.IndexBuffer().Length(), 6);
    EXPECT_NEAR(quad.VertexBuffer().GetTangent(0).X, 1, 1e-5) << "the stored frame is kept";
    TSourcePtr source = Source("TVantrelNormalMapMaterialSource", TILTED_TOWARD_U);
    const auto draw = [&](TQuadTarget& ATarget) {
        ATarget.Context()->SetMatrix(TMatrix3D::Identity);
        ATarget.Context()->DrawPrimitives(TPrimitivesKind::Triangles, quad.VertexBuffer(), quad.IndexBuffer(),
                                          AsSource(source)->Material(), 1);
    };
    Tag = "loaded-quad";
    const double fromU = Level(nullptr, 50, {0, 1, 0}, draw),
                 fromMinusU = Level(nullptr, -50, {0, 1, 0}, draw);
    const double fromV = Level(nullptr, 50, {1, 0, 0}, draw),
                 fromMinusV = Level(nullptr, -50, {1, 0, 0}, draw);
    EXPECT_GT(fromU, fromMinusU + 40);
    EXPECT_NEAR(fromV, fromMinusV, 4) << "no tilt along v";
}

// Each face of the cube turned to face the eye: +u is where its positions grow with u.
TEST_F(SurfaceNormalsGl, AMapTiltedTowardUBrightensTowardUOnEveryFaceOfTheCube) {
    TObjectPtr<TVantrelCube> cube = CreateOwned<TVantrelCube>(nullptr);
    // A static cube keeps its buffers in its definition.
    auto* def = dynamic_cast<TMeshDef*>(cube->Def());
    ASSERT_TRUE(def && def->GetVertexSource() && def->GetIndexSource());
    const TVertexBuffer& vertices = *def->GetVertexSource();
    const TIndexBuffer& all = *def->GetIndexSource();
    TSourcePtr source = Source("TVantrelNormalMapMaterialSource", TILTED_TOWARD_U);
    const TPoint3D normals[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (const TPoint3D& normal : normals) {
        SCOPED_TRACE(std::to_string(normal.X) + " " + std::to_string(normal.Y) + " " +
                     std::to_string(normal.Z));
        std::vector<std::uint32_t> face;
        for (int i = 0; i + 2 < all.Length(); i += 3)
            if ((vertices.GetNormal(int(all.GetIndex(i))) - normal).Length() < 1e-4f)
                for (int k = 0; k < 3; ++k)
                    face.push_back(all.GetIndex(i + k));
        ASSERT_FALSE(face.empty());
        TIndexBuffer indices(int(face.size()), TIndexFormat::UInt32);
        for (size_t i = 0; i < face.size(); ++i)
            indices.SetIndex(int(i), face[i]);
        // dP/du of the face's first triangle.
        const TPoint3D p0 = vertices.GetVertex(int(face[0])), p1 = vertices.GetVertex(int(face[1])),
                       p2 = vertices.GetVertex(int(face[2]));
        const TPointF w0 = vertices.GetTexCoord(0, int(face[0])), w1 = vertices.GetTexCoord(0, int(face[1])),
                      w2 = vertices.GetTexCoord(0, int(face[2]));
        const float s1 = w1.X - w0.X, s2 = w2.X - w0.X, t1 = w1.Y - w0.Y, t2 = w2.Y - w0.Y;
        const TPoint3D dPdu = ((p1 - p0) * t2 - (p2 - p0) * t1) * (1 / (s1 * t2 - s2 * t1));
        // The turn that makes the face look at the eye (+z).
        const TPoint3D axis = normal.CrossProduct({0, 0, 1});
        const float angle = std::acos(std::clamp(normal.Z, -1.0f, 1.0f));
        TMatrix3D turn = TMatrix3D::Identity;
        if (angle > 1e-4f) {
            const TPoint3D around = axis.Length() > 1e-4f ? axis.Normalize() : TPoint3D{1, 0, 0};
            turn = TMatrix3D::CreateRotation(around, angle);
            if ((normal * turn).Z < 0.99f)
                turn = TMatrix3D::CreateRotation(around, -angle);
        }
        ASSERT_NEAR((normal * turn).Z, 1, 1e-4f);
        const TPoint3D u = (dPdu * turn).Normalize();
        const auto draw = [&](TQuadTarget& ATarget) {
            // Big enough to fill the target, the face in the plane z = 0.
            ATarget.Context()->SetMatrix(turn * TMatrix3D::CreateScaling({4, 4, 4}) *
                                         TMatrix3D::CreateTranslation({0, 0, -2}));
            ATarget.Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices,
                                              AsSource(source)->Material(), 1);
        };
        // Light from the +u side against light from the -u side.
        const bool alongX = std::abs(u.X) > 0.9f;
        const TVec axisOfTurn = alongX ? TVec{0, 1, 0} : TVec{1, 0, 0};
        const double sign = alongX ? (u.X > 0 ? 1 : -1) : (u.Y > 0 ? 1 : -1);
        Tag = "cube-face" + std::to_string(int(&normal - normals));
        const double fromU = Level(nullptr, 50 * sign, axisOfTurn, draw);
        const double fromMinusU = Level(nullptr, -50 * sign, axisOfTurn, draw);
        EXPECT_GT(fromU, fromMinusU + 40);
    }
}

} // namespace
