/*
 * Builds a cube mesh centred on the origin, running from -0.5 to 0.5 on each axis, with its faces
 * split into grids by three subdivision counts. RebuildMesh sizes the vertex and index buffers,
 * then drives a TCubeWriter through the faces in opposite pairs; the writer's running quad counter
 * decides where each quad lands, so sizes and loops have to agree. CreateStaticBuffer then passes
 * the result to the control's TMeshDef, keeps the bounding box and empties the buffers. A changed
 * subdivision count runs the whole path again.
 */
#include "lib/scene/Vantrel.Cube.h"

#include "lib/definitions/Vantrel.DefTypes.Mesh.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <array>

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelCube, "Vantrel.Cube") {
    c.Property("SubdivisionsWidth", &TVantrelCube::GetSubdivisionsWidth, &TVantrelCube::SetSubdivisionsWidth,
               1);
    c.Property("SubdivisionsHeight", &TVantrelCube::GetSubdivisionsHeight,
               &TVantrelCube::SetSubdivisionsHeight, 1);
    c.Property("SubdivisionsDepth", &TVantrelCube::GetSubdivisionsDepth, &TVantrelCube::SetSubdivisionsDepth,
               1);
    // A cube takes part in picking from construction on, so the stream leaves only False out.
    c.Property("HitTest", &TControl3D::HitTest, &TControl3D::SetHitTest, true);
}

namespace {

// The values index FACE_FRAMES, so both must keep the same order.
enum TCubeFace { cfBottom, cfTop, cfFront, cfBack, cfRight, cfLeft };

// Normal, tangent and binormal of a face, and its colour. The tangent is normal x reference and
// the binormal tangent x normal, with the references (0, 0, -1) for bottom and right,
// (-1, 0, 0) for top and back and (0, -1, 0) for front and left.
struct TFaceFrame {
    TPoint3D Normal, Tangent, Binormal;
    TAlphaColorF Color;
};

constexpr std::array<TFaceFrame, 6> FACE_FRAMES{{
    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}, {1, 0, 0, 1}},
    {{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0, 1}},
    {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1, 1}},
    {{0, 0, -1}, {0, 1, 0}, {-1, 0, 0}, {0, 1, 1, 1}},
    {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 0, 1, 1}},
    {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {1, 1, 0, 1}},
}};

// Writes the quads in emission order; the steps and the loop variables are Singles, so every
// corner is the same float whichever face shares it.
class TCubeWriter {
public:
    TCubeWriter(TMeshData& AData, float ASw, float ASh, float ASd)
        : FData(AData), FSw(ASw), FSh(ASh), FSd(ASd) {}

    // Appends one grid cell of AFace. AX, AY and AZ give its low corner; the coordinate along the
    // face's normal is ignored and replaced by -h or h, which is why callers pass 0 for it.
    void Quad(TCubeFace AFace, float AX, float AY, float AZ) {
        constexpr float h = 0.5f;
        const float x = AX, y = AY, z = AZ, x1 = AX + FSw, y1 = AY + FSh, z1 = AZ + FSd;
        std::array<TPoint3D, 4> corners;
        switch (AFace) {
        case cfBottom:
            corners = {{{x, -h, z}, {x1, -h, z}, {x1, -h, z1}, {x, -h, z1}}};
            break;
        case cfTop:
            corners = {{{x1, h, z1}, {x1, h, z}, {x, h, z}, {x, h, z1}}};
            break;
        case cfFront:
            corners = {{{x, y, h}, {x1, y, h}, {x1, y1, h}, {x, y1, h}}};
            break;
        case cfBack:
            corners = {{{x1, y1, -h}, {x1, y, -h}, {x, y, -h}, {x, y1, -h}}};
            break;
        case cfRight:
            corners = {{{h, y, z}, {h, y1, z}, {h, y1, z1}, {h, y, z1}}};
            break;
        case cfLeft:
            corners = {{{-h, y, z}, {-h, y, z1}, {-h, y1, z1}, {-h, y1, z}}};
            break;
        }
        TVertexBuffer& vertices = FData.VertexBuffer();
        const TFaceFrame& frame = FACE_FRAMES[AFace];
        const TAlphaColor color = frame.Color.ToAlphaColor();
        // Quads share no vertices, so each face keeps its own normals, colour and texture
        // coordinates. Quad 2, for example, fills vertices 8 to 11 and indices 12 to 17.
        const int first = FQuad * 4;
        for (int i = 0; i < 4; ++i) {
            const TPoint3D& p = corners[size_t(i)];
            vertices.SetVertex(first + i, p);
            vertices.SetNormal(first + i, frame.Normal);
            vertices.SetTangent(first + i, frame.Tangent);
            vertices.SetBiNormal(first + i, frame.Binormal);
            vertices.SetColor(0, first + i, color);
            vertices.SetTexCoord(0, first + i, TexCoord(AFace, p));
        }
        TIndexBuffer& indices = FData.IndexBuffer();
        const uint32_t base = uint32_t(first);
        // Two triangles share the diagonal from corner 0 to corner 2: quad 2 gives 8, 10, 9 and 8,
        // 11, 10. Both run against the listing order of the corners, so reversing a corner list
        // above would flip that face's winding.
        const std::array<uint32_t, 6> order{base, base + 2, base + 1, base, base + 3, base + 2};
        for (int i = 0; i < 6; ++i)
            indices.SetIndex(FQuad * 6 + i, order[size_t(i)]);
        ++FQuad;
    }

private:
    // Maps a position in -0.5..0.5 to 0..1, so a whole face spans the texture once, however finely
    // it is divided: 0 gives 0.5.
    static float Coordinate(float AValue) { return float((double(AValue) + 0.5) / 1.0); }
    static TPointF TexCoord(TCubeFace AFace, const TPoint3D& P) {
        switch (AFace) {
        case cfBottom:
            return {Coordinate(P.X), Coordinate(P.Z)};
        case cfTop:
            return {Coordinate(P.Z), Coordinate(P.X)};
        case cfFront:
            return {Coordinate(P.X), Coordinate(P.Y)};
        case cfBack:
            return {Coordinate(P.Y), Coordinate(P.X)};
        case cfRight:
            return {Coordinate(P.Y), Coordinate(P.Z)};
        case cfLeft:
            break;
        }
        return {Coordinate(P.Z), Coordinate(P.Y)};
    }

    TMeshData& FData;
    float FSw, FSh, FSd;
    int FQuad = 0;
};

// Runs AProc for each loop value from -0.5 by AStep while below 0.5 - AStep / 2: exactly the
// subdivision count of times.
template <class F> void Steps(float AStep, F AProc) {
    // The bound lies half a step before the end, so small rounding drift in v neither adds nor
    // drops a pass. With a step of 0.25 it is 0.375: v takes -0.5, -0.25, 0 and 0.25, and stops at
    // 0.5.
    for (float v = -0.5f; v < 0.5f - AStep / 2; v += AStep)
        AProc(v);
}

int GCubeUsers = 0;

} // namespace

TVantrelCube::TVantrelCube(TComponent* AOwner) : TVantrelMesh(AOwner) {
    SetHitTest(true);
}

void TVantrelCube::AfterConstruction() {
    TVantrelMesh::AfterConstruction();
    // The definition has to be in place before the rebuild, because CreateStaticBuffer returns
    // early without a TMeshDef.
    SetDef(new TMeshDef(nullptr));
    RebuildMesh(true);
}

void TVantrelCube::SetSubdivisions(int& AField, int AValue) {
    if (AValue == AField)
        return;
    // Counts below 1 are stored as 1, which keeps the divisions in RebuildMesh away from zero.
    AField = AValue < 1 ? 1 : AValue;
    RebuildMesh(true);
}

void TVantrelCube::SetSubdivisionsWidth(int AValue) {
    SetSubdivisions(FSubdivisionsWidth, AValue);
}

void TVantrelCube::SetSubdivisionsHeight(int AValue) {
    SetSubdivisions(FSubdivisionsHeight, AValue);
}

void TVantrelCube::SetSubdivisionsDepth(int AValue) {
    SetSubdivisions(FSubdivisionsDepth, AValue);
}

// The corners don't depend on the control's size, so no rebuild is requested here.
void TVantrelCube::Resize3D() {
    RecalcAbsolute();
    TVantrelMesh::Resize3D();
}

void TVantrelCube::RebuildMesh(bool AIsStatic) {
    TMeshData* data = GetMeshData();
    if (!data)
        return;
    const int w = FSubdivisionsWidth, h = FSubdivisionsHeight, d = FSubdivisionsDepth;
    // Each pair of opposite faces has the same grid. Counts of 2, 1 and 1 give 2 * (2 + 1 + 2) =
    // 10 quads, hence 40 vertices and 60 indices.
    const int quads = 2 * (w * d + d * h + w * h);
    data->VertexBuffer().SetLength(quads * 4);
    data->IndexBuffer().SetLength(quads * 6);
    const float sw = float(1.0 / w), sh = float(1.0 / h), sd = float(1.0 / d);
    TCubeWriter writer(*data, sw, sh, sd);
    Steps(sd, [&](float z) {
        Steps(sw, [&](float x) { writer.Quad(cfBottom, x, 0, z); });
        Steps(sw, [&](float x) { writer.Quad(cfTop, x, 0, z); });
    });
    Steps(sh, [&](float y) {
        Steps(sw, [&](float x) { writer.Quad(cfFront, x, y, 0); });
        Steps(sw, [&](float x) { writer.Quad(cfBack, x, y, 0); });
    });
    Steps(sh, [&](float y) {
        Steps(sd, [&](float z) { writer.Quad(cfRight, 0, y, z); });
        Steps(sd, [&](float z) { writer.Quad(cfLeft, 0, y, z); });
    });
    if (AIsStatic)
        CreateStaticBuffer();
}

void TVantrelCube::CreateStaticBuffer() {
    // Without a TMeshDef the built geometry simply stays in the mesh data.
    auto* def = dynamic_cast<TMeshDef*>(Def());
    if (!def)
        return;
    TMeshData* data = GetMeshData();
    // The definition is non-static only while it takes the new geometry; both the normal exit and
    // the exception path set the flag again.
    def->SetIsStatic(false);
    try {
        data->BoundingBoxNeedsUpdate();
        // The box must be taken while the vertices are still present, since the buffers are
        // emptied below.
        FStaticBoundingBox = data->GetBoundingBox();
        DoUpdateParentRenderList(Parent());
        def->ApplyFromMeshData(*data);
        // Emptied only after ApplyFromMeshData has read them; a later rebuild sizes and fills them
        // afresh.
        data->VertexBuffer().SetLength(0);
        data->IndexBuffer().SetLength(0);
    } catch (...) {
        def->SetIsStatic(true);
        throw;
    }
    def->SetIsStatic(true);
}

void InitializeCube() {
    if (GCubeUsers++ > 0)
        return;
    RegisterFmxClasses({TVantrelCube::StaticClass()});
}

void FinalizeCube() {
    // A call without a matching InitializeCube is ignored, so the count never drops below zero;
    // only the last user unregisters the class.
    if (GCubeUsers == 0 || --GCubeUsers > 0)
        return;
    UnRegisterClass(TVantrelCube::StaticClass());
}

} // namespace Vantrel
