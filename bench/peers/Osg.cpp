// OpenSceneGraph's side: a viewer embedded in the current (EGL pbuffer) context, one transform per
// cube over one shared geode, one state set per material; the viewer's own culling and state
// sorting decide what is drawn and in which order.
#include "PeerAnimation.h"
#include "PeerEgl.h"
#include "PeerScenes.h"

#include <osg/AnimationPath>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Light>
#include <osg/LightModel>
#include <osg/LightSource>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/Notify>
#include <osg/PositionAttitudeTransform>
#include <osgShadow/ShadowSettings>
#include <osgShadow/ShadowedScene>
#include <osgShadow/ViewDependentShadowMap>
#include <osgUtil/RenderStage>
#include <osgUtil/SceneView>
#include <osgUtil/Statistics>
#include <osgViewer/Renderer>
#include <osgViewer/Viewer>

#include <array>
#include <cmath>
#include <vector>

namespace {

using namespace PeerBench;

osg::ref_ptr<osg::Geode> MakeCube() {
    auto vertices = new osg::Vec3Array;
    auto normals = new osg::Vec3Array;
    for (const TCubeVertex& v : CubeVertices()) {
        vertices->push_back({v.Position[0], v.Position[1], v.Position[2]});
        normals->push_back({v.Normal[0], v.Normal[1], v.Normal[2]});
    }
    auto indices = new osg::DrawElementsUShort(GL_TRIANGLES, CubeIndices().begin(), CubeIndices().end());
    auto geometry = new osg::Geometry;
    geometry->setVertexArray(vertices);
    geometry->setNormalArray(normals, osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(indices);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry);
    return geode;
}

osg::ref_ptr<osg::StateSet> MakeMaterialState(const TVec3& c) {
    auto material = new osg::Material;
    material->setColorMode(osg::Material::OFF);
    material->setAmbient(osg::Material::FRONT_AND_BACK, {0, 0, 0, 1});
    material->setDiffuse(osg::Material::FRONT_AND_BACK, {c.X, c.Y, c.Z, 1});
    material->setSpecular(osg::Material::FRONT_AND_BACK, {0, 0, 0, 1});
    material->setEmission(osg::Material::FRONT_AND_BACK, {0, 0, 0, 1});
    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    state->setAttributeAndModes(material, osg::StateAttribute::ON);
    return state;
}

// One viewer for the process, as a game keeps it from level to level (and as the other peers keep
// their device or root).
osgViewer::Viewer* Viewer() {
    static osg::ref_ptr<osgViewer::Viewer> viewer = [] {
        osg::setNotifyLevel(osg::WARN);
        MakeEglContextCurrent();
        osg::ref_ptr<osgViewer::Viewer> v = new osgViewer::Viewer;
        v->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        v->setUpViewerAsEmbeddedInWindow(0, 0, FrameSize, FrameSize);
        v->setLightingMode(osg::View::NO_LIGHT);
        osg::Camera* camera = v->getCamera();
        camera->setClearColor({0, 0, 0, 1});
        camera->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The same frustum on every side: the viewer would otherwise fit near and far to the scene.
        camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        camera->setProjectionMatrixAsPerspective(FieldOfViewY, 1.0, NearPlane, FarPlane);
        // Small-feature culling (on by default) would drop every cube under two pixels, which is
        // nearly all of them: the pictures would differ from the other sides'.
        camera->setCullingMode(camera->getCullingMode() & ~osg::CullSettings::SMALL_FEATURE_CULLING);
        v->realize();
        return v;
    }();
    return viewer.get();
}

// The nodes the shadowed scene's map is drawn from and falls on.
constexpr osg::Node::NodeMask ReceivesShadow = 0x1, CastsShadow = 0x2;

class TOsgScene final : public TPeerScene {
public:
    explicit TOsgScene(const TSetup& setup) : Setup(setup) {
        MakeEglContextCurrent();
        Root = new osg::Group;
        osg::StateSet* rootState = Root->getOrCreateStateSet();
        // The viewer without its head light leaves lighting off.
        rootState->setMode(GL_LIGHTING, osg::StateAttribute::ON);
        // The cubes are scaled by their transforms; fixed-function lighting needs unit normals.
        rootState->setMode(GL_NORMALIZE, osg::StateAttribute::ON);
        auto lightModel = new osg::LightModel;
        lightModel->setAmbientIntensity({0, 0, 0, 1});
        rootState->setAttributeAndModes(lightModel, osg::StateAttribute::ON);

        auto light = new osg::Light(0);
        // w = 0 makes it directional; the position points towards the light, against its travel.
        const TVec3 d = LightDirection(setup.Layout);
        light->setPosition({-d.X, -d.Y, -d.Z, 0});
        light->setAmbient({0, 0, 0, 1});
        light->setDiffuse({1, 1, 1, 1});
        light->setSpecular({0, 0, 0, 1});
        auto lightSource = new osg::LightSource;
        lightSource->setLight(light);
        lightSource->setStateSetModes(*rootState, osg::StateAttribute::ON);
        Root->addChild(lightSource);

        Level = new osg::Group;
        Cube = MakeCube();
        for (int k = 0; k < MaterialCount; ++k)
            States[k] = MakeMaterialState(MaterialColour(k));
        osg::Group* parent = Root.get();
        if (setup.Layout == TLayout::Shadowed) {
            // The sun's map fitted to the camera's view: the view-dependent shadow map technique
            // over the ground and cubes, one map of the same size as the others'.
            osg::ref_ptr<osgShadow::ShadowedScene> shadowed = new osgShadow::ShadowedScene;
            osgShadow::ShadowSettings* settings = shadowed->getShadowSettings();
            settings->setReceivesShadowTraversalMask(ReceivesShadow);
            settings->setCastsShadowTraversalMask(CastsShadow);
            settings->setLightNum(0);
            settings->setTextureSize({ShadowMapSize, ShadowMapSize});
            settings->setNumShadowMapsPerLight(1);
            osg::ref_ptr<osgShadow::ViewDependentShadowMap> map = new osgShadow::ViewDependentShadowMap;
            shadowed->setShadowTechnique(map.get());
            Root->addChild(shadowed);
            parent = shadowed.get();
            auto ground = new osg::MatrixTransform(osg::Matrix::scale(GroundSide, GroundSide, GroundDepth) *
                                                   osg::Matrix::translate(0, 0, GroundZ));
            ground->setStateSet(MakeMaterialState(GroundColour));
            ground->setNodeMask(ReceivesShadow);
            ground->addChild(Cube);
            parent->addChild(ground);
        }
        parent->addChild(Level);

        osgViewer::Viewer* viewer = Viewer();
        // Up is -y: +x to the right and +y downwards in the picture.
        viewer->getCamera()->setViewMatrixAsLookAt({0, 0, -CameraDistance(setup.Layout)}, {0, 0, 0},
                                                   {0, -1, 0});
        viewer->setSceneData(Root);
    }

    void Build() override {
        Transforms.resize(size_t(Setup.Count));
        const float side = CubeSideOf(Setup);
        for (int i = 0; i < Setup.Count; ++i) {
            const TVec3 p = CubeCentre(Setup, i);
            auto transform = new osg::MatrixTransform(osg::Matrix::scale(side, side, side) *
                                                      osg::Matrix::translate(p.X, p.Y, p.Z));
            transform->setStateSet(Setup.Layout == TLayout::OwnMaterials
                                       ? MakeMaterialState(CubeColour(Setup, i)).get()
                                       : States[MaterialOf(Setup, i)].get());
            if (Setup.Layout == TLayout::Shadowed)
                transform->setNodeMask(ReceivesShadow | CastsShadow);
            transform->addChild(Cube);
            Level->addChild(transform);
            Transforms[size_t(i)] = transform;
        }
    }

    void Place(int index, const TVec3& centre) override {
        const float side = CubeSideOf(Setup);
        Transforms[size_t(index)]->setMatrix(osg::Matrix::scale(side, side, side) *
                                             osg::Matrix::translate(centre.X, centre.Y, centre.Z));
    }

    void FreeCube(int index) override {
        // The transform goes with its last reference, the level's.
        Level->removeChild(Transforms[size_t(index)]);
        Transforms[size_t(index)] = nullptr;
    }

    void Frame() override {
        MakeEglContextCurrent();
        Viewer()->frame();
        glReadPixels(0, 0, FrameSize, FrameSize, GL_RGBA, GL_UNSIGNED_BYTE, Pixels.data());
    }

    int DrawnLastFrame() override {
        // The render graph of the last cull stays in the scene view until the next frame;
        // single-threaded, the renderer culls and draws with its first scene view only.
        auto* renderer = dynamic_cast<osgViewer::Renderer*>(Viewer()->getCamera()->getRenderer());
        osgUtil::SceneView* sceneView = renderer ? renderer->getSceneView(0) : nullptr;
        if (!sceneView || !sceneView->getRenderStage())
            return -1;
        osgUtil::Statistics statistics;
        sceneView->getRenderStage()->getStats(statistics);
        return statistics.numDrawables;
    }

    void Teardown() override {
        Transforms.clear();
        Level->removeChildren(0, Level->getNumChildren());
    }

    ~TOsgScene() override {
        MakeEglContextCurrent();
        Viewer()->setSceneData(nullptr);
    }

private:
    TSetup Setup;
    osg::ref_ptr<osg::Group> Root;
    osg::ref_ptr<osg::Group> Level;
    osg::ref_ptr<osg::Geode> Cube;
    std::array<osg::ref_ptr<osg::StateSet>, MaterialCount> States;
    // Not references: the level holds the cubes, and a freed one goes with it.
    std::vector<osg::MatrixTransform*> Transforms;
};

// The animated models: per model a group with its nodes under it, each node a position-attitude
// transform moved by an animation path callback over a path of its own (a control point per key:
// position and rotation, looping). A step is the viewer's update traversal at a simulation time
// moved on by the step, the part of its frame that runs the callbacks.
class TOsgAnimation final : public TPeerAnimation {
public:
    explicit TOsgAnimation(int models) {
        MakeEglContextCurrent();
        Root = new osg::Group;
        for (int m = 0; m < models; ++m) {
            auto model = new osg::Group;
            Root->addChild(model);
            const size_t first = Nodes.size();
            for (int n = 0; n < NodesPerModel; ++n) {
                auto path = new osg::AnimationPath;
                path->setLoopMode(osg::AnimationPath::LOOP);
                for (int k = 0; k < KeysPerTrack; ++k) {
                    const TVec3 p = KeyPosition(n, k);
                    path->insert(KeyTime(k), osg::AnimationPath::ControlPoint(
                                                 osg::Vec3d(p.X, p.Y, p.Z),
                                                 osg::Quat(KeyAngle(n, k), osg::Vec3d(0, 0, 1))));
                }
                auto node = new osg::PositionAttitudeTransform;
                // Animation time = elapsed - offset: the model starts at its phase.
                node->setUpdateCallback(new osg::AnimationPathCallback(path, -double(ModelPhase(m))));
                const int parent = ParentNode(n);
                (parent < 0 ? static_cast<osg::Group*>(model) : Nodes[first + size_t(parent)])
                    ->addChild(node);
                Nodes.push_back(node);
            }
        }
        osgViewer::Viewer* viewer = Viewer();
        viewer->setSceneData(Root);
        viewer->advance(Time);
        viewer->updateTraversal();
    }

    void Step(float seconds) override {
        osgViewer::Viewer* viewer = Viewer();
        Time += seconds;
        viewer->advance(Time);
        viewer->updateTraversal();
    }

    TVec3 LocalPosition(int model, int node) override {
        const osg::Vec3d& p = Nodes[size_t(model * NodesPerModel + node)]->getPosition();
        return {float(p.x()), float(p.y()), float(p.z())};
    }

    float TurnAboutZ(int model, int node) override {
        const osg::Quat& q = Nodes[size_t(model * NodesPerModel + node)]->getAttitude();
        return float(2 * std::atan2(q.z(), q.w()));
    }

    ~TOsgAnimation() override {
        MakeEglContextCurrent();
        Viewer()->setSceneData(nullptr);
    }

private:
    osg::ref_ptr<osg::Group> Root;
    // Not references: the models hold their nodes.
    std::vector<osg::PositionAttitudeTransform*> Nodes;
    double Time = 0;
};

} // namespace

std::unique_ptr<PeerBench::TPeerAnimation> MakeOsgAnimation(int models) {
    return std::make_unique<TOsgAnimation>(models);
}

std::unique_ptr<PeerBench::TPeerScene> MakeOsgScene(const PeerBench::TSetup& setup) {
    return std::make_unique<TOsgScene>(setup);
}
