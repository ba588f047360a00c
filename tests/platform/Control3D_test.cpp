// 3D controls: matrices against glm (row vectors here, column vectors there: the same transform
// has the same sixteen floats, and our A * B is glm's B * A), change events, the update bracket,
// picking through a viewport, cameras, lights and form files.
#include "platform/objects/Platform.Streaming.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <gtest/gtest.h>

#include <glm/ext/matrix_transform.hpp>
#include <glm/glm.hpp>

#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

using namespace Platform;

namespace {

class TFakeContext;

class TFakeContextClass final : public TContextClassOf<TFakeContext> {
public:
    void DoInitializeTexture(TTexture*) const override {}
    void DoFinalizeTexture(TTexture*) const override {}
    void DoUpdateTexture(TTexture*, const void*, int) const override {}
    void DoInitializeShader(TContextShader* AShader) const override { AShader->SetHandle(1); }
    void DoFinalizeShader(TContextShader*) const override {}
    TPixelFormat PixelFormat() const override { return TPixelFormat::BGRA; }
    int MaxTextureSize() const override { return 4096; }
    int MaxLightCount() const override { return 8; }
    int TextureUnitCount() const override { return 8; }
    TContextStyles Style() const override { return {}; }
    TIndexBufferSupport GetIndexBufferSupport() const override { return TIndexBufferSupport::Int32; }
};

// Records the draws and shader variables the platform hands to a back end.
class TFakeContext : public TContext3D {
    PLATFORM_CLASS(TFakeContext, TContext3D)
public:
    using TClassDescriptor = TFakeContextClass;
    using TContext3D::TContext3D;

    struct TBatch {
        TPrimitivesKind Kind;
        std::vector<TPoint3D> Vertices;
        std::vector<uint32_t> Indices;
    };
    std::vector<TBatch> Batches;
    std::vector<std::pair<std::string, TVector3D>> Vectors;

protected:
    void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                               const TVertexDeclaration&, int AVertexSize, int AVertexCount, int AIndexSize,
                               int AIndexCount) override {
        TBatch batch{AKind, {}, {}};
        for (int i = 0; i < AVertexCount; ++i) {
            TPoint3D p;
            std::memcpy(&p, static_cast<const uint8_t*>(AVertices) + i * AVertexSize, sizeof p);
            batch.Vertices.push_back(p);
        }
        for (int i = 0; i < AIndexCount; ++i)
            batch.Indices.push_back(AIndexSize == 2 ? static_cast<const uint16_t*>(AIndices)[i]
                                                    : static_cast<const uint32_t*>(AIndices)[i]);
        Batches.push_back(std::move(batch));
    }
    void DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) override {
        Vectors.emplace_back(AName, AData.at(0));
    }
};

PLATFORM_IMPLEMENT_CLASS(TFakeContext, "Tests.Control3D") {}

// A viewport as the 3D controls see it: a 200 x 100 context, lights in a list, the screen at the
// viewport's origin.
class TFakeViewport : public TFmxObject, public IViewport3D {
    PLATFORM_CLASS(TFakeViewport, TFmxObject)
public:
    explicit TFakeViewport(TComponent* AOwner) : TFmxObject(AOwner) {
        FContext = ContextClassOf<TFakeContext>()->CreateFromWindow(0, 200, 100, TMultisample::None, true);
    }

    std::vector<TLight*> Lights;
    std::vector<std::string> LightCalls;
    int NeedRenderCount = 0;

    TFakeContext* Fake() const { return static_cast<TFakeContext*>(FContext.get()); }
    TFmxObject* GetObject() override { return this; }
    TContext3D* GetContext() override { return FContext.get(); }
    TCamera* GetCamera() override { return FCamera; }
    void SetCamera(TCamera* ACamera) override {
        FCamera = ACamera;
        if (ACamera)
            FContext->SetCameraMatrix(ACamera->CameraMatrix());
    }
    bool GetUsingDesignCamera() override { return false; }
    TCamera* GetCurrentCamera() override { return FCamera; }
    float GetViewportScale() override { return 1.0f; }
    int GetLightCount() override { return static_cast<int>(Lights.size()); }
    TLight* GetLight(int AIndex) override { return Lights.at(static_cast<size_t>(AIndex)); }
    void AddLight(TLight* ALight) override {
        Lights.push_back(ALight);
        LightCalls.push_back("Add " + ALight->Name());
    }
    void RemoveLight(TLight* ALight) override {
        std::erase(Lights, ALight);
        LightCalls.push_back("Remove " + ALight->Name());
        if (LateLog)
            LateLog->push_back("Remove " + ALight->Name());
    }
    // Outlives the viewport, to see calls made while it is being destroyed.
    std::vector<std::string>* LateLog = nullptr;
    TPointF ScreenToLocal(const TPointF& APoint) override { return APoint; }
    TPointF LocalToScreen(const TPointF& APoint) override { return APoint; }
    void NeedRender() override { ++NeedRenderCount; }

    // What a viewport's own picking does: the farthest distance it accepts, then every root
    // control from the last to the first.
    TControl3D* Pick(const TPointF& APoint, float AMaxDistance, TProjection AProjection) {
        TControl3D::GlobalDistance = AMaxDistance;
        TControl3D::GlobalProjection = AProjection;
        TControl3D* result = nullptr;
        for (int i = ChildrenCount() - 1; i >= 0; --i)
            if (auto* control = dynamic_cast<TControl3D*>(Children(i)))
                if (TControl3D* hit = control->ObjectAtPoint(APoint))
                    result = hit;
        return result;
    }

private:
    TObjectPtr<TContext3D> FContext;
    TCamera* FCamera = nullptr;
};

PLATFORM_IMPLEMENT_CLASS(TFakeViewport, "Tests.Control3D") {}

class Control3D : public ::testing::Test {
protected:
    void SetUp() override {
        TContextManager::UnregisterContexts();
        TContextManager::RegisterContext(ContextClassOf<TFakeContext>());
        Root = CreateOwned<TComponent>(nullptr);
    }
    void TearDown() override {
        Root.reset();
        TShaderManager::UnInitialize();
        TContextManager::UnregisterContexts();
    }
    template <class T> T* Make(const std::string& AName, TFmxObject* AParent) {
        T* control = Create<T>(Root.get());
        control->SetName(AName);
        if constexpr (std::is_base_of_v<TFmxObject, T>)
            control->SetParent(AParent);
        return control;
    }
    TObjectPtr<TComponent> Root;
};

constexpr float Degree = static_cast<float>(std::numbers::pi / 180.0);

struct TTransform {
    TPoint3D Position, Angles, Scale, Centre;
};

// The same transform as glm builds it: scale, rotation about the centre (X, then Y, then Z),
// translation.
glm::mat4 GlmLocal(const TTransform& T) {
    glm::mat4 m(1.0f);
    m = glm::translate(m, {T.Position.X, T.Position.Y, T.Position.Z});
    m = glm::translate(m, {T.Centre.X, T.Centre.Y, T.Centre.Z});
    m = glm::rotate(m, T.Angles.Z * Degree, {0, 0, 1});
    m = glm::rotate(m, T.Angles.Y * Degree, {0, 1, 0});
    m = glm::rotate(m, T.Angles.X * Degree, {1, 0, 0});
    m = glm::translate(m, {-T.Centre.X, -T.Centre.Y, -T.Centre.Z});
    return glm::scale(m, {T.Scale.X, T.Scale.Y, T.Scale.Z});
}

void Apply(TControl3D* AControl, const TTransform& T) {
    AControl->Position()->SetPoint(T.Position);
    AControl->RotationAngle()->SetPoint(T.Angles);
    AControl->Scale()->SetPoint(T.Scale);
    AControl->RotationCenter()->SetPoint(T.Centre);
}

void ExpectSameMemory(const TMatrix3D& A, const glm::mat4& B, const std::string& AWhat) {
    const auto a = A.ToArray();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[static_cast<size_t>(i)], (&B[0][0])[i], 2e-4f) << AWhat << ", entry " << i;
}

} // namespace

TEST_F(Control3D, NestedMatricesAreTheProductsGlmForms) {
    const TTransform cases[][3] = {
        {{{1, 2, 3}, {0, 0, 0}, {1, 1, 1}, {}},
         {{0, -4, 0}, {0, 0, 0}, {1, 1, 1}, {}},
         {{5, 0, 0}, {}, {1, 1, 1}, {}}},
        {{{0, 0, 0}, {90, 0, 0}, {1, 1, 1}, {}},
         {{0, 1, 0}, {0, 0, 0}, {1, 1, 1}, {}},
         {{0, 0, 1}, {}, {1, 1, 1}, {}}},
        {{{3, -1, 2}, {30, 45, 60}, {2, 1, 0.5f}, {}},
         {{-1, 2, 5}, {-20, 10, 170}, {1, 3, 1}, {0.5f, 0, 0}},
         {{0.25f, 0, -2}, {0, 0, 33}, {1, 1, 1}, {0, 1, 0}}},
    };
    for (const auto& row : cases) {
        auto* a = Make<TDummy>("A", nullptr);
        auto* b = Make<TDummy>("B", a);
        auto* c = Make<TDummy>("C", b);
        Apply(a, row[0]);
        Apply(b, row[1]);
        Apply(c, row[2]);
        const glm::mat4 ga = GlmLocal(row[0]), gb = GlmLocal(row[1]), gc = GlmLocal(row[2]);
        ExpectSameMemory(b->LocalMatrix(), gb, "local of B");
        ExpectSameMemory(c->AbsoluteMatrix(), ga * gb * gc, "absolute of C");
        ExpectSameMemory(c->InvAbsoluteMatrix(), glm::inverse(ga * gb * gc), "inverse absolute of C");
        // Moving the root reaches the leaf's cached absolute matrix.
        a->Position()->SetX(row[0].Position.X + 7);
        TTransform moved = row[0];
        moved.Position.X += 7;
        ExpectSameMemory(c->AbsoluteMatrix(), GlmLocal(moved) * gb * gc, "absolute of C after moving A");
        const glm::vec4 origin = GlmLocal(moved) * gb * gc * glm::vec4(0, 0, 0, 1);
        EXPECT_NEAR(c->AbsolutePosition().X, origin.x, 2e-4f);
        EXPECT_NEAR(c->AbsolutePosition().Y, origin.y, 2e-4f);
        // Leaving the tree leaves the leaf with its own local matrix.
        c->SetParent(nullptr);
        ExpectSameMemory(c->AbsoluteMatrix(), gc, "absolute of C without a parent");
        Free(a);
        Free(c);
    }
}

// Absolute matrices are worked out when read; writes mark what lies below. Whatever the order of
// writes, reads and moves within the tree, each answer is the product of the locals up the tree.
TEST_F(Control3D, CachedAbsoluteMatricesFollowAnyOrderOfWritesReadsAndMoves) {
    auto* a = Make<TDummy>("A", nullptr);
    auto* b = Make<TDummy>("B", a);
    auto* c = Make<TDummy>("C", b);
    auto* d = Make<TDummy>("D", nullptr);
    auto* e = Make<TDummy>("E", d);
    const auto expected = [](const TControl3D* AControl) {
        TMatrix3D product = AControl->LocalMatrix();
        for (auto* p = dynamic_cast<const TControl3D*>(AControl->Parent()); p;
             p = dynamic_cast<const TControl3D*>(p->Parent()))
            product = product * p->LocalMatrix();
        return product;
    };
    // Each step writes or moves, then reads some controls (the others stay unread).
    const std::vector<std::pair<std::function<void()>, std::vector<TControl3D*>>> steps = {
        {[] {}, {c, e}},
        {[&] { b->Position()->SetX(2); }, {b}},       // C stays out of date below a read B
        {[&] { a->RotationAngle()->SetZ(90); }, {c}}, // reaches C through B
        {[&] { a->Position()->SetY(5); }, {}},        // nothing read: A, B, C out of date
        {[&] { a->Scale()->SetX(2); }, {c, b}},       // a second write to an unread A
        {[&] { d->Position()->SetZ(-3); }, {e}},
        {[&] { e->SetParent(c); }, {e}}, // a read subtree joins a read tree
        {[&] { a->Position()->SetX(1); }, {a}},
        {[&] { d->SetParent(b); }, {e, d}}, // an unread subtree under an unread one
        {[&] { b->RotationAngle()->SetX(30); }, {e, c, d}},
        {[&] { e->SetParent(nullptr); }, {e, c}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].first();
        for (TControl3D* control : steps[i].second)
            EXPECT_EQ(control->AbsoluteMatrix(), expected(control))
                << "step " << i << ", " << control->Name();
    }
    for (TControl3D* control : {a, b, c, d, e}) {
        EXPECT_EQ(control->AbsoluteMatrix(), expected(control)) << control->Name();
        EXPECT_EQ(control->InvAbsoluteMatrix(), expected(control).Inverse()) << control->Name();
    }
}

TEST_F(Control3D, QuaternionAndRotationAngleEachRebuildTheMatrix) {
    auto* control = Make<TDummy>("D", nullptr);
    control->Position()->SetPoint({1, 2, 3});
    control->SetQuaternion(TQuaternion3D::Create(TPoint3D{0, 1, 0}, 90 * Degree));
    glm::mat4 expected = glm::rotate(glm::translate(glm::mat4(1), {1, 2, 3}), 90 * Degree, {0, 1, 0});
    ExpectSameMemory(control->LocalMatrix(), expected, "after the quaternion");
    EXPECT_EQ(control->RotationAngle()->Point(), TPoint3D{}) << "the angle stays as it was";
    // The quaternion is published, so animations and scripts reach it by name.
    const TPropertyInfo* property = control->ClassType()->FindProperty("Quaternion");
    ASSERT_NE(property, nullptr);
    property->SetAs(control, TQuaternion3D::Create(TPoint3D{1, 0, 0}, 90 * Degree));
    expected = glm::rotate(glm::translate(glm::mat4(1), {1, 2, 3}), 90 * Degree, {1, 0, 0});
    ExpectSameMemory(control->LocalMatrix(), expected, "through the property");
    control->RotationAngle()->SetZ(45);
    expected = glm::rotate(glm::translate(glm::mat4(1), {1, 2, 3}), 45 * Degree, {0, 0, 1});
    ExpectSameMemory(control->LocalMatrix(), expected, "after the angle");
    EXPECT_EQ(control->SavedRotationAngle(), (TPoint3D{0, 0, 45}));
    control->ResetRotationAngle();
    ExpectSameMemory(control->LocalMatrix(), glm::translate(glm::mat4(1), {1, 2, 3}), "after the reset");
}

TEST_F(Control3D, ChangeEventsFireOncePerChangeAndNotForSilentWrites) {
    TPosition3D position;
    int whole = 0, x = 0;
    position.OnChange() = [&](TObject*) { ++whole; };
    position.SetPoint({1, 2, 3});
    position.SetPoint({1, 2, 3});
    EXPECT_EQ(whole, 1) << "the same point again is no change";
    position.SetY(5);
    EXPECT_EQ(whole, 2) << "a coordinate without its own handler signals OnChange";
    position.OnChangeX() = [&](TObject*) { ++x; };
    position.SetX(4);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(whole, 2) << "a coordinate with its own handler signals only that";
    position.SetPointNoChange({7, 8, 9});
    EXPECT_EQ(whole, 2);
    EXPECT_EQ(position.Point(), (TPoint3D{7, 8, 9}));

    auto* control = Make<TDummy>("D", nullptr);
    control->Position()->SetPointNoChange({5, 0, 0});
    EXPECT_EQ(control->LocalMatrix(), TMatrix3D::Identity) << "a silent write leaves the matrix";
    control->Scale()->SetX(2);
    EXPECT_EQ(control->LocalMatrix().m11, 2.0f);
    EXPECT_EQ(control->LocalMatrix().m41, 5.0f) << "the next change takes the silent write with it";
}

// A control's points make their events only when one is reached; until then a change calls the
// control itself. Each point's writes must move the control the same before and after its events
// are made by another path (an axis handler looked at), and a handler put in OnChange replaces
// the control's as it always did.
TEST_F(Control3D, PointsMoveTheControlTheSameBeforeAndAfterTheirEventsAreMade) {
    using TPointOf = TPosition3D* (TControl3D::*)() const;
    const std::tuple<const char*, TPointOf, TPoint3D> cases[] = {
        {"Position", &TControl3D::Position, {1, 2, 3}},
        {"Scale", &TControl3D::Scale, {2, 3, 4}},
        {"RotationAngle", &TControl3D::RotationAngle, {30, 60, 90}},
        {"RotationCenter", &TControl3D::RotationCenter, {1, 0, 2}},
    };
    for (const auto& [name, pointOf, value] : cases) {
        SCOPED_TRACE(name);
        auto* plain = Make<TDummy>("", nullptr);
        auto* touched = Make<TDummy>("", nullptr);
        // Turned first, so that the rotation centre counts.
        plain->RotationAngle()->SetY(45);
        touched->RotationAngle()->SetY(45);
        const TMatrix3D turned = plain->LocalMatrix();
        EXPECT_FALSE((touched->*pointOf)()->OnChangeX()) << "no axis handler of its own";
        for (TDummy* control : {plain, touched}) {
            (control->*pointOf)()->SetPoint(value);
            (control->*pointOf)()->SetZ(value.Z + 1);
        }
        EXPECT_EQ(touched->LocalMatrix(), plain->LocalMatrix());
        EXPECT_EQ(touched->SavedRotationAngle(), plain->SavedRotationAngle());
        EXPECT_NE(plain->LocalMatrix(), turned) << "the writes moved the control";
        // OnChange holds the control's handler: called by hand, it rebuilds the matrix.
        (touched->*pointOf)()->SetPointNoChange(value);
        (touched->*pointOf)()->OnChange()(touched);
        (plain->*pointOf)()->SetPoint(value);
        EXPECT_EQ(touched->LocalMatrix(), plain->LocalMatrix());
        // A handler of the caller's own replaces the control's.
        int calls = 0;
        (touched->*pointOf)()->OnChange() = [&](TObject*) { ++calls; };
        const TMatrix3D before = touched->LocalMatrix();
        (touched->*pointOf)()->SetPoint({7, 7, 7});
        (touched->*pointOf)()->SetY(8);
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(touched->LocalMatrix(), before);
    }
    // Four points a control, one control per object of a scene: each takes one block of the
    // object heap (256 bytes each while the events were part of the point).
    EXPECT_LE(sizeof(TPosition3D), TObjectHeap::BlockAlignment);
}

TEST_F(Control3D, UpdateBracketDefersTheMatrixToTheLastEnd) {
    auto* control = Make<TDummy>("D", nullptr);
    control->BeginUpdate();
    control->BeginUpdate();
    EXPECT_EQ(control->UpdateCount(), 2);
    control->Position()->SetPoint({1, 2, 3});
    control->RotationAngle()->SetX(90);
    control->EndUpdate();
    EXPECT_EQ(control->LocalMatrix(), TMatrix3D::Identity) << "still inside the outer bracket";
    control->EndUpdate();
    EXPECT_FALSE(control->IsUpdating());
    ExpectSameMemory(control->LocalMatrix(),
                     glm::rotate(glm::translate(glm::mat4(1), {1, 2, 3}), 90 * Degree, {1, 0, 0}),
                     "after the end");
    control->EndUpdate();
    EXPECT_EQ(control->UpdateCount(), 0) << "an unmatched end is ignored";
}

TEST_F(Control3D, OpacityMultipliesDownTheTree) {
    auto* parent = Make<TDummy>("P", nullptr);
    auto* child = Make<TDummy>("C", parent);
    parent->SetOpacity(0.5f);
    child->SetOpacity(0.5f);
    EXPECT_FLOAT_EQ(child->AbsoluteOpacity(), 0.25f);
    child->SetOpacity(3);
    EXPECT_FLOAT_EQ(child->Opacity(), 1.0f) << "clamped to 0..1";
}

TEST_F(Control3D, PickingFindsTheNearestWithinTheDistanceAndProjection) {
    auto* viewport = Make<TFakeViewport>("Viewport", nullptr);
    auto* camera = Make<TCamera>("Camera", viewport);
    camera->Position()->SetPoint({0, 0, -20});
    viewport->SetCamera(camera);
    // Dummies have no geometry: plain controls are boxes of their size.
    auto* nearControl = Make<TControl3D>("NearControl", viewport);
    auto* group = Make<TDummy>("Group", viewport);
    auto* farControl = Make<TControl3D>("FarControl", group);
    nearControl->SetWidth(4);
    nearControl->SetHeight(4);
    farControl->SetWidth(8);
    farControl->SetHeight(8);
    farControl->Position()->SetZ(10);
    const TPointF centre{100, 50};

    EXPECT_EQ(viewport->Pick(centre, 1000, TProjection::Camera), nearControl);
    // The far one is asked first when it stands last; the near one still wins.
    group->SetParent(nullptr);
    viewport->InsertObject(0, group);
    EXPECT_EQ(viewport->Pick(centre, 1000, TProjection::Camera), nearControl);
    EXPECT_NEAR(TControl3D::GlobalDistance, 19.5f, 1e-3f) << "the distance to the near face";
    EXPECT_EQ(viewport->Pick(centre, 19.0f, TProjection::Camera), nullptr) << "beyond the pick distance";
    nearControl->SetProjection(TProjection::Screen);
    EXPECT_EQ(viewport->Pick(centre, 1000, TProjection::Camera), farControl)
        << "other projections are filtered";
    nearControl->SetProjection(TProjection::Camera);
    nearControl->SetHitTest(false);
    EXPECT_EQ(viewport->Pick(centre, 1000, TProjection::Camera), farControl);
    EXPECT_EQ(viewport->Pick({5, 5}, 1000, TProjection::Camera), nullptr) << "nothing under the corner";
    // A box seen from inside is hit where the ray leaves it.
    TVector3D hit;
    ASSERT_TRUE(farControl->RayCastIntersect(TVector3D::Create(0, 0, 0), TVector3D::Create(0, 0, 1, 0), hit));
    EXPECT_FLOAT_EQ(hit.Z, 0.5f);
}

TEST_F(Control3D, CameraWithATargetLooksAtItWithUpAlongMinusY) {
    auto* viewport = Make<TFakeViewport>("Viewport", nullptr);
    auto* target = Make<TDummy>("Target", viewport);
    target->Position()->SetPoint({3, -2, 7});
    auto* camera = Make<TCamera>("Camera", viewport);
    camera->Position()->SetPoint({1, 4, -10});
    camera->SetTarget(target);
    viewport->SetCamera(camera);
    TContext3D* context = viewport->GetContext();
    const TPoint3D onScreen = context->WorldToScreen(TProjection::Camera, target->AbsolutePosition());
    EXPECT_NEAR(onScreen.X, 100.0f, 1e-3f);
    EXPECT_NEAR(onScreen.Y, 50.0f, 1e-3f);
    // Y points down: a point with a smaller Y shows higher up on the screen.
    const TPoint3D above =
        context->WorldToScreen(TProjection::Camera, target->AbsolutePosition() - TPoint3D{0, 1, 0});
    EXPECT_LT(above.Y, onScreen.Y);
    // Screen to world gives a point on the near plane that maps back to the same pixel.
    const TPoint3D world = context->ScreenToWorld(TProjection::Camera, {30, 70});
    const TPoint3D back = context->WorldToScreen(TProjection::Camera, world);
    EXPECT_NEAR(back.X, 30.0f, 1e-2f);
    EXPECT_NEAR(back.Y, 70.0f, 1e-2f);
    EXPECT_NEAR(back.Z, 0.0f, 1e-4f);

    // A camera without a target that is not turned looks along +Z with the same up.
    camera->SetTarget(nullptr);
    camera->Position()->SetPoint({0, 0, -10});
    viewport->SetCamera(camera);
    const TPoint3D ahead = context->WorldToScreen(TProjection::Camera, {0, -1, 5});
    EXPECT_NEAR(ahead.X, 100.0f, 1e-3f);
    EXPECT_LT(ahead.Y, 50.0f);
    // The target going away clears the camera's reference.
    camera->SetTarget(target);
    Free(target);
    EXPECT_EQ(camera->Target(), nullptr);
}

TEST_F(Control3D, LightsJoinAndLeaveTheirViewport) {
    auto* viewport = Make<TFakeViewport>("Viewport", nullptr);
    auto* group = Make<TDummy>("Group", nullptr);
    auto* light = Make<TLight>("Lamp", group);
    EXPECT_TRUE(viewport->LightCalls.empty()) << "no viewport above yet";
    group->SetParent(viewport);
    EXPECT_EQ(viewport->Lights, std::vector<TLight*>{light});
    EXPECT_EQ(light->Context(), viewport->GetContext());
    light->SetParent(nullptr);
    EXPECT_TRUE(viewport->Lights.empty());
    EXPECT_EQ(light->Context(), nullptr);
    light->SetParent(group);
    Free(light);
    EXPECT_EQ(viewport->LightCalls,
              (std::vector<std::string>{"Add Lamp", "Remove Lamp", "Add Lamp", "Remove Lamp"}));

    // The light's description follows its place.
    auto* spot = Make<TLight>("Spot", group);
    spot->SetLightType(TLightType::Spot);
    spot->Position()->SetPoint({1, 2, 3});
    spot->RotationAngle()->SetY(90);
    const TLightDescription description = spot->LightDescription();
    EXPECT_EQ(description.LightType, TLightType::Spot);
    EXPECT_EQ(description.Position, (TPoint3D{1, 2, 3}));
    EXPECT_NEAR(description.Direction.X, 1.0f, 1e-5f) << "its +Z turned by 90 degrees about Y";
    // A viewport that goes first (freeing its tree) is not called back by its dying lights.
    std::vector<std::string> late;
    viewport->LateLog = &late;
    Free(viewport);
    EXPECT_TRUE(late.empty());
}

TEST_F(Control3D, RenderingDrawsOpaqueChildrenFirstAtTheirMatrices) {
    auto* viewport = Make<TFakeViewport>("Viewport", nullptr);
    auto* root = Make<TDummy>("Root", viewport);
    auto* clear = Make<TControl3D>("Clear", root);
    auto* solid = Make<TControl3D>("Solid", root);
    auto* hidden = Make<TControl3D>("Hidden", root);
    solid->SetOpaque(true);
    solid->Position()->SetX(3);
    hidden->SetVisible(false);
    std::vector<std::string> order;
    TContext3D* context = viewport->GetContext();
    const auto record = [&](TObject* ASender, TContext3D* AContext) {
        EXPECT_EQ(AContext, context);
        const auto* control = static_cast<TControl3D*>(ASender);
        EXPECT_EQ(AContext->CurrentMatrix(), control->AbsoluteMatrix()) << control->Name();
        order.push_back(control->Name());
    };
    for (TControl3D* control : {static_cast<TControl3D*>(root), clear, solid, hidden})
        control->OnRender = record;
    root->RenderInternal();
    EXPECT_EQ(order, (std::vector<std::string>{"Root", "Solid", "Clear"}));
    // Changing the children rebuilds the list.
    Free(solid);
    order.clear();
    root->RenderInternal();
    EXPECT_EQ(order, (std::vector<std::string>{"Root", "Clear"}));

    // A proxy draws and picks its source at its own place.
    auto* proxy = Make<TProxyObject>("Proxy", viewport);
    proxy->SetSourceObject(clear);
    TVector3D hit;
    EXPECT_TRUE(proxy->RayCastIntersect(TVector3D::Create(0, 0, -5), TVector3D::Create(0, 0, 1, 0), hit));
    Free(clear);
    EXPECT_EQ(proxy->SourceObject(), nullptr);
    EXPECT_FALSE(proxy->RayCastIntersect(TVector3D::Create(0, 0, -5), TVector3D::Create(0, 0, 1, 0), hit));
}

// A child turned translucent (or opaque) moves to its stage at the next draw: after the opaque
// ones, among the translucent ones by distance.
TEST_F(Control3D, AChildChangingItsOpacityDrawsInItsNewStage) {
    auto* viewport = Make<TFakeViewport>("Viewport", nullptr);
    auto* root = Make<TDummy>("Root", viewport);
    std::vector<std::string> order;
    const auto record = [&](TObject* ASender, TContext3D*) {
        order.push_back(static_cast<TControl3D*>(ASender)->Name());
    };
    // The eye stands at (0, 0, -10).
    const std::tuple<const char*, float, bool> children[] = {
        {"A", 20, true}, {"B", 0, true}, {"Near", -8, false}};
    std::map<std::string, TControl3D*> made;
    for (const auto& [name, z, opaque] : children) {
        auto* child = Make<TControl3D>(name, root);
        child->Position()->SetZ(z);
        child->SetOpaque(opaque);
        child->OnRender = record;
        made[name] = child;
    }
    viewport->GetContext()->SetCameraMatrix(TMatrix3D::CreateTranslation({0, 0, 10}));
    root->RenderInternal();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "Near"}));

    made["A"]->SetOpaque(false);
    order.clear();
    root->RenderInternal();
    EXPECT_EQ(order, (std::vector<std::string>{"B", "A", "Near"}));

    made["Near"]->SetOpaque(true);
    order.clear();
    root->RenderInternal();
    EXPECT_EQ(order, (std::vector<std::string>{"B", "Near", "A"}));
}

TEST_F(Control3D, TranslucentChildrenDrawFarthestFromTheEyeFirst) {
    auto* viewport = Make<TFakeViewport>("Viewport", nullptr);
    auto* root = Make<TDummy>("Root", viewport);
    std::vector<std::string> order;
    const auto record = [&](TObject* ASender, TContext3D*) {
        order.push_back(static_cast<TControl3D*>(ASender)->Name());
    };
    // Listed near, far, solid, middle; the eye stands at (0, 0, -10).
    const std::pair<const char*, float> children[] = {
        {"Near", -8}, {"Far", 20}, {"Solid", 50}, {"Middle", 0}};
    for (const auto& [name, z] : children) {
        auto* child = Make<TControl3D>(name, root);
        child->Position()->SetZ(z);
        child->SetOpaque(std::string(name) == "Solid");
        child->OnRender = record;
    }
    TContext3D* context = viewport->GetContext();
    context->SetCameraMatrix(TMatrix3D::CreateTranslation({0, 0, 10}));
    root->RenderInternal();
    EXPECT_EQ(order, (std::vector<std::string>{"Solid", "Far", "Middle", "Near"}));

    // From the other side the order turns round.
    context->SetCameraMatrix(TMatrix3D::CreateTranslation({0, 0, -30}));
    order.clear();
    root->RenderInternal();
    EXPECT_EQ(order, (std::vector<std::string>{"Solid", "Near", "Middle", "Far"}));
}

// The children are drawn from the rendering list itself. A child whose drawing changes the tree
// (frees a sibling, adds one, clears the list) leaves every child still there drawn once, the
// translucent ones still farthest first, and none that left touched.
TEST_F(Control3D, ChildrenChangingTheTreeWhileDrawnAreEachDrawnOnce) {
    auto* viewport = Make<TFakeViewport>("Viewport", nullptr);
    auto* root = Make<TDummy>("Root", viewport);
    std::vector<std::string> order;
    std::map<std::string, std::function<void()>> actions;
    const auto record = [&](TObject* ASender, TContext3D*) {
        const std::string name = static_cast<TControl3D*>(ASender)->Name();
        order.push_back(name);
        if (const auto action = actions.find(name); action != actions.end())
            action->second();
    };
    // Opaque A to D in order; translucent Near, Far and Middle for an eye at (0, 0, -10).
    std::map<std::string, TControl3D*> made;
    for (const auto& [name, z, opaque] :
         std::vector<std::tuple<std::string, float, bool>>{{"A", 0, true},
                                                           {"B", 0, true},
                                                           {"C", 0, true},
                                                           {"D", 0, true},
                                                           {"Near", -8, false},
                                                           {"Far", 20, false},
                                                           {"Middle", 0, false}}) {
        auto* child = Make<TControl3D>(name, root);
        child->Position()->SetZ(z);
        child->SetOpaque(opaque);
        child->OnRender = record;
        made[name] = child;
    }
    viewport->GetContext()->SetCameraMatrix(TMatrix3D::CreateTranslation({0, 0, 10}));
    actions["A"] = [&] {
        Free(made["C"]); // a later sibling goes
        auto* added = Make<TControl3D>("E", root);
        added->SetOpaque(true);
        added->OnRender = record;
    };
    actions["B"] = [&] { // the list is cleared and made again with the same children
        made["D"]->SetVisible(false);
        made["D"]->SetVisible(true);
    };
    actions["Far"] = [&] {
        made["Near"]->SetVisible(false);
        made["Near"]->SetVisible(true);
    };
    root->RenderInternal();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "D", "E", "Far", "Middle", "Near"}));
    // The next frame walks the new list as it stands.
    actions.clear();
    order.clear();
    root->RenderInternal();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "D", "E", "Far", "Middle", "Near"}));
}

// A control that notes each step of bringing in its data ahead of its draw.
class TPrefetchNoting : public TControl3D {
    PLATFORM_CLASS(TPrefetchNoting, TControl3D)
public:
    using TControl3D::TControl3D;
    std::vector<std::string>* Notes = nullptr;
    void PrefetchReferencesForDraw(int AStep) const noexcept override {
        Notes->push_back(Name() + " step " + std::to_string(AStep));
    }
};
PLATFORM_IMPLEMENT_CLASS(TPrefetchNoting, "Tests.Control3D") {}

// A list walk asks each child for its data in steps, the nearest step last and all before the
// child draws, and asks nothing of a control past the list's end, nor of one that left it.
TEST_F(Control3D, ChildrenAreAskedForTheirDataInStepsAheadOfTheirDraws) {
    static_assert(TControl3D::PrefetchSteps == 4, "the expected walk below has four steps");
    auto* viewport = Make<TFakeViewport>("Viewport", nullptr);
    auto* root = Make<TDummy>("Root", viewport);
    std::vector<std::string> notes;
    std::map<std::string, TControl3D*> made;
    for (const char* name : {"A", "B", "C", "D", "E"}) {
        auto* child = Make<TPrefetchNoting>(name, root);
        child->Notes = &notes;
        child->SetOpaque(true);
        child->OnRender = [&](TObject* ASender, TContext3D*) {
            notes.push_back("draw " + static_cast<TControl3D*>(ASender)->Name());
        };
        made[name] = child;
    }
    root->RenderInternal();
    EXPECT_EQ(notes, (std::vector<std::string>{"E step 0", "D step 1", "C step 2", "B step 3", "draw A", //
                                               "E step 1", "D step 2", "C step 3", "draw B",             //
                                               "E step 2", "D step 3", "draw C",                         //
                                               "E step 3", "draw D",                                     //
                                               "draw E"}));
    // A child freed by an earlier one's draw is asked nothing more.
    made["A"]->OnRender = [&](TObject*, TContext3D*) {
        notes.push_back("draw A");
        Free(made["C"]);
    };
    notes.clear();
    root->RenderInternal();
    // The walk starts again on the list as it stands, past the children already drawn.
    EXPECT_EQ(notes, (std::vector<std::string>{"E step 0", "D step 1", "C step 2", "B step 3", "draw A", //
                                               "E step 1", "D step 2", "B step 3",                       //
                                               "E step 2", "D step 3", "draw B",                         //
                                               "E step 3", "draw D",                                     //
                                               "draw E"}));
}

TEST_F(Control3D, ContextDrawsCubeOutlinesLinesAndPointsThroughAMaterial) {
    auto* viewport = Make<TFakeViewport>("Viewport", nullptr);
    TFakeContext* context = viewport->Fake();
    context->DrawCube({1, 2, 3}, {2, 4, 6}, 0.5f, TAlphaColors::Red);
    ASSERT_EQ(context->Batches.size(), 1u);
    const TFakeContext::TBatch& cube = context->Batches[0];
    EXPECT_EQ(cube.Kind, TPrimitivesKind::Lines);
    ASSERT_EQ(cube.Vertices.size(), 8u);
    ASSERT_EQ(cube.Indices.size(), 24u);
    // Twelve edges, each along one axis with the box's length on that axis.
    const float lengths[3] = {2, 4, 6};
    int perAxis[3] = {};
    for (size_t i = 0; i < 24; i += 2) {
        const TPoint3D d = cube.Vertices[cube.Indices[i + 1]] - cube.Vertices[cube.Indices[i]];
        const float parts[3] = {std::abs(d.X), std::abs(d.Y), std::abs(d.Z)};
        const int axis = parts[0] > 0 ? 0 : parts[1] > 0 ? 1 : 2;
        EXPECT_FLOAT_EQ(parts[axis], lengths[axis]);
        EXPECT_FLOAT_EQ(parts[0] + parts[1] + parts[2], lengths[axis]) << "edges run along one axis";
        ++perAxis[axis];
    }
    EXPECT_EQ(perAxis[0], 4);
    EXPECT_EQ(perAxis[1], 4);
    EXPECT_EQ(perAxis[2], 4);
    EXPECT_EQ(cube.Vertices[0], (TPoint3D{0, 0, 0}));
    EXPECT_EQ(cube.Vertices[7], (TPoint3D{2, 4, 6}));
    ASSERT_FALSE(context->Vectors.empty());
    EXPECT_EQ(context->Vectors.back().first, "Color");
    EXPECT_EQ(context->Vectors.back().second, (TVector3D{1, 0, 0, 0.5f})) << "opacity goes into the alpha";

    auto* source = Make<TColorMaterialSource>("Green", nullptr);
    source->SetColor(TAlphaColors::Lime);
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 3);
    TIndexBuffer indices(3);
    for (int i = 0; i < 3; ++i)
        indices.SetIndex(i, static_cast<uint32_t>(i));
    context->DrawPoints(vertices, indices, source->Material(), 1.0f);
    context->DrawLines(vertices, indices, source->Material(), 1.0f);
    context->DrawTriangles(vertices, indices, source->Material(), 1.0f);
    ASSERT_EQ(context->Batches.size(), 4u);
    EXPECT_EQ(context->Batches[1].Kind, TPrimitivesKind::Points);
    EXPECT_EQ(context->Batches[2].Kind, TPrimitivesKind::Lines);
    EXPECT_EQ(context->Batches[3].Kind, TPrimitivesKind::Triangles);
    EXPECT_EQ(context->Vectors.back().second, (TVector3D{0, 1, 0, 1}));
}

TEST_F(Control3D, FormWithCameraLightAndNestedDummiesRoundTrips) {
    RegisterControls3DClasses();
    auto* form = Make<TDummy>("Form", nullptr);
    auto* outer = Make<TDummy>("Outer", form);
    auto* inner = Make<TDummy>("Inner", outer);
    auto* camera = Make<TCamera>("Camera", form);
    auto* light = Make<TLight>("Light", outer);
    outer->Position()->SetPoint({1, 0.5f, -2});
    outer->RotationAngle()->SetPoint({0, 90, 0});
    inner->Scale()->SetPoint({2, 2, 2});
    inner->Position()->SetX(0.1f);
    inner->SetOpacity(0.25f);
    inner->SetProjection(TProjection::Screen);
    camera->SetTarget(inner);
    camera->SetAngleOfView(60);
    light->SetLightType(TLightType::Spot);
    light->SetSpotCutOff(30);
    light->SetColor(TAlphaColors::Red);

    const std::string text = WriteComponentText(form);
    EXPECT_NE(text.find(R"x("Position":{"Point":"(1,0.5,-2)"})x"), std::string::npos) << text;
    EXPECT_NE(text.find(R"x("Point":"(0.100000001490116,0,0)")x"), std::string::npos) << text;
    EXPECT_EQ(text.find("RotationCenter"), std::string::npos) << "defaults are not written: " << text;

    auto other = CreateOwned<TComponent>(nullptr);
    auto* copy = static_cast<TDummy*>(ReadComponentText(text, nullptr, other.get()));
    ASSERT_EQ(copy->ChildrenCount(), 2);
    auto* outerCopy = dynamic_cast<TDummy*>(copy->Children(0));
    auto* cameraCopy = dynamic_cast<TCamera*>(copy->Children(1));
    ASSERT_TRUE(outerCopy && cameraCopy);
    ASSERT_EQ(outerCopy->ChildrenCount(), 2);
    auto* innerCopy = dynamic_cast<TDummy*>(outerCopy->Children(0));
    auto* lightCopy = dynamic_cast<TLight*>(outerCopy->Children(1));
    ASSERT_TRUE(innerCopy && lightCopy);
    EXPECT_EQ(cameraCopy->Target(), innerCopy) << "references are fixed up by name";
    EXPECT_EQ(cameraCopy->AngleOfView(), 60.0f);
    EXPECT_EQ(lightCopy->LightType(), TLightType::Spot);
    EXPECT_EQ(lightCopy->SpotCutOff(), 30.0f);
    EXPECT_EQ(lightCopy->Color(), TAlphaColors::Red);
    EXPECT_EQ(innerCopy->Opacity(), 0.25f);
    EXPECT_EQ(innerCopy->Projection(), TProjection::Screen);
    EXPECT_EQ(innerCopy->Scale()->Point(), (TPoint3D{2, 2, 2}));
    EXPECT_EQ(innerCopy->AbsoluteMatrix(), inner->AbsoluteMatrix()) << "the read values rebuilt the matrices";
    EXPECT_EQ(WriteComponentText(copy), text);
}

TEST(Point3DText, WritesTheGeneralFormAndRefusesAnythingElse) {
    EXPECT_EQ(Point3DToText({1, 0.5f, -2}), "(1,0.5,-2)");
    EXPECT_EQ(TextToPoint3D("(1,0.5,-2)"), (TPoint3D{1, 0.5f, -2}));
    EXPECT_EQ(TextToPoint3D("(1E3,-0.25,7)"), (TPoint3D{1000, -0.25f, 7}));
    for (const char* bad :
         {"", "()", "(1,2)", "(1,2,3,4)", "1,2,3", "(1,2,3", "(1,x,3)", "(1,,3)", "(1,2,1e39)"})
        EXPECT_THROW(TextToPoint3D(bad), EConvertError) << bad;
}

// "Remove the box when it is clicked": each mouse handler of a 3D control may free the control,
// and nothing of it is touched afterwards (the press state, the double click, the click).
TEST(Control3DMouse, EachMouseHandlerMayFreeTheControl) {
    const TVector3D pos = TVector3D::Create(0, 0, -5, 1), dir = TVector3D::Create(0, 0, 1, 0);
    for (int which = 0; which < 5; ++which) {
        SCOPED_TRACE(which);
        auto* box = Create<TDummy>(nullptr);
        int reached = 0;
        const auto freeIt = [&](TObject* ASender) {
            ++reached;
            Free(static_cast<TDummy*>(ASender));
        };
        switch (which) {
        case 0:
            box->OnMouseDown3D() = [&](TObject* S, TMouseButton, TShiftState, float, float, const TVector3D&,
                                       const TVector3D&) { freeIt(S); };
            break;
        case 1:
            box->OnMouseDown() = [&](TObject* S, TMouseButton, TShiftState, float, float) { freeIt(S); };
            break;
        case 2:
            box->OnMouseUp3D() = [&](TObject* S, TMouseButton, TShiftState, float, float, const TVector3D&,
                                     const TVector3D&) { freeIt(S); };
            break;
        case 3:
            box->OnMouseUp() = [&](TObject* S, TMouseButton, TShiftState, float, float) { freeIt(S); };
            break;
        default:
            box->OnMouseMove3D() = [&](TObject* S, TShiftState, float, float, const TVector3D&,
                                       const TVector3D&) { freeIt(S); };
            box->OnMouseMove() = [&](TObject*, TShiftState, float, float) { ++reached; };
            break;
        }
        if (which == 4) {
            box->MouseMove3D({}, 0, 0, pos, dir);
        } else if (which < 2) {
            // A double click: the handlers come first, then the double click the control signals.
            box->OnDblClick() = [&](TObject*) { ++reached; };
            box->MouseDown3D(TMouseButton::mbLeft, {ssDouble}, 0, 0, pos, dir);
        } else {
            box->MouseDown3D(TMouseButton::mbLeft, {}, 0, 0, pos, dir);
            box->OnClick() = [&](TObject*) { ++reached; };
            box->MouseUp3D(TMouseButton::mbLeft, {}, 0, 0, pos, dir);
        }
        EXPECT_EQ(reached, 1) << "the handler that freed it was the last to run";
    }
}
