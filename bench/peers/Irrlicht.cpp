// Irrlicht's side: an OpenGL device with its own GLX window, one mesh scene node per cube over one
// shared mesh, materials on the nodes; the scene manager's own culling (bounding boxes) and
// sorting decide what is drawn and in which order.
#include "PeerAnimation.h"
#include "PeerScenes.h"

#include <irrlicht.h>

#include <GL/gl.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace PeerBench;
using namespace irr;

video::SColor ToColor(const TVec3& c) {
    const auto byte = [](float v) { return u32(std::lround(v * 255.0f)); };
    return video::SColor(255, byte(c.X), byte(c.Y), byte(c.Z));
}

// Irrlicht's front faces wind clockwise (its world is left-handed), the shared cube's
// counter-clockwise: every triangle is reversed.
scene::SMesh* MakeCube() {
    auto* buffer = new scene::SMeshBuffer;
    for (const TCubeVertex& v : CubeVertices())
        buffer->Vertices.push_back(video::S3DVertex(v.Position[0], v.Position[1], v.Position[2], v.Normal[0],
                                                    v.Normal[1], v.Normal[2],
                                                    video::SColor(255, 255, 255, 255), 0, 0));
    const auto& indices = CubeIndices();
    for (size_t t = 0; t < indices.size(); t += 3) {
        buffer->Indices.push_back(indices[t]);
        buffer->Indices.push_back(indices[t + 2]);
        buffer->Indices.push_back(indices[t + 1]);
    }
    buffer->recalculateBoundingBox();
    auto* mesh = new scene::SMesh;
    mesh->addMeshBuffer(buffer);
    buffer->drop();
    mesh->recalculateBoundingBox();
    return mesh;
}

video::SMaterial MakeMaterial(const TVec3& colour) {
    video::SMaterial material;
    material.Lighting = true;
    // Vertex colours would otherwise stand in for the diffuse colour.
    material.ColorMaterial = video::ECM_NONE;
    material.DiffuseColor = ToColor(colour);
    material.AmbientColor = video::SColor(255, 0, 0, 0);
    material.EmissiveColor = video::SColor(255, 0, 0, 0);
    material.SpecularColor = video::SColor(255, 0, 0, 0);
    material.Shininess = 0;
    // The nodes scale the cube; fixed-function lighting needs unit normals.
    material.NormalizeNormals = true;
    return material;
}

// One device for the process: Irrlicht's window and context outlive the scenes, as in a game that
// loads level after level.
IrrlichtDevice* Device() {
    static IrrlichtDevice* device = [] {
        SIrrlichtCreationParameters parameters;
        parameters.DriverType = video::EDT_OPENGL;
        parameters.WindowSize = core::dimension2d<u32>(FrameSize, FrameSize);
        parameters.Bits = 32;
        parameters.ZBufferBits = 24;
        parameters.Vsync = false;
        parameters.Doublebuffer = true;
        parameters.LoggingLevel = ELL_WARNING;
        IrrlichtDevice* created = createDeviceEx(parameters);
        if (!created)
            throw std::runtime_error("Irrlicht: no OpenGL device (is DISPLAY set?)");
        return created;
    }();
    return device;
}

class TIrrlichtScene final : public TPeerScene {
public:
    TIrrlichtScene(const TSetup& setup, scene::E_CULLING_TYPE culling) : Setup(setup), Culling(culling) {
        IrrlichtDevice* device = Device();
        Scene = device->getSceneManager();
        Scene->clear();
        Scene->setAmbientLight(video::SColorf(0, 0, 0, 1));

        // Default rotation: a directional light travels along +z.
        scene::ILightSceneNode* light =
            Scene->addLightSceneNode(nullptr, core::vector3df(0, 0, 0), video::SColorf(1, 1, 1, 1));
        light->setLightType(video::ELT_DIRECTIONAL);
        light->getLightData().AmbientColor = video::SColorf(0, 0, 0, 1);
        light->getLightData().SpecularColor = video::SColorf(0, 0, 0, 1);

        const float distance = CameraDistance(setup.Layout);
        scene::ICameraSceneNode* camera =
            Scene->addCameraSceneNode(nullptr, core::vector3df(0, 0, -distance), core::vector3df(0, 0, 0));
        camera->setUpVector(core::vector3df(0, 1, 0));
        // Left-handed, +y up puts +y at the top of the picture; the other sides show +y at the
        // bottom with +x to the right, a mirror image no camera turn reaches. Negating the
        // projection's y scale gives the same picture (and the same frustum for the culling).
        core::matrix4 projection;
        projection.buildProjectionMatrixPerspectiveFovLH(FieldOfViewY * core::DEGTORAD, 1.0f, NearPlane,
                                                         FarPlane);
        projection[5] = -projection[5];
        camera->setProjectionMatrix(projection, false);

        Cube = MakeCube();
        for (int k = 0; k < MaterialCount; ++k)
            Materials[k] = MakeMaterial(MaterialColour(k));
        Level = Scene->addEmptySceneNode();
        Level->grab();
    }

    void Build() override {
        const float side = CubeSideOf(Setup);
        const core::vector3df scale(side, side, side);
        Nodes.resize(size_t(Setup.Count));
        for (int i = 0; i < Setup.Count; ++i) {
            const TVec3 p = CubeCentre(Setup, i);
            scene::IMeshSceneNode* node = Scene->addMeshSceneNode(
                Cube, Level, -1, core::vector3df(p.X, p.Y, p.Z), core::vector3df(0, 0, 0), scale);
            node->getMaterial(0) = Setup.Layout == TLayout::OwnMaterials ? MakeMaterial(CubeColour(Setup, i))
                                                                         : Materials[MaterialOf(Setup, i)];
            node->setAutomaticCulling(Culling);
            Nodes[size_t(i)] = node;
        }
    }

    void Place(int index, const TVec3& centre) override {
        Nodes[size_t(index)]->setPosition(core::vector3df(centre.X, centre.Y, centre.Z));
    }

    void FreeCube(int index) override {
        Nodes[size_t(index)]->remove();
        Nodes[size_t(index)] = nullptr;
    }

    void Frame() override {
        IrrlichtDevice* device = Device();
        device->run();
        video::IVideoDriver* driver = device->getVideoDriver();
        driver->beginScene(true, true, video::SColor(255, 0, 0, 0));
        Scene->drawAll();
        // Read from the back buffer before the swap: what the frame drew, whatever the window
        // system does with the front buffer.
        glReadPixels(0, 0, FrameSize, FrameSize, GL_RGBA, GL_UNSIGNED_BYTE, Pixels.data());
        driver->endScene();
    }

    int DrawnLastFrame() override {
        // Triangles of the last frame: twelve per cube, nothing else in the scene draws any.
        return int(Device()->getVideoDriver()->getPrimitiveCountDrawn(0) / 12);
    }

    void Teardown() override {
        if (!Level)
            return;
        Level->remove();
        Level->drop();
        Level = nullptr;
        Nodes.clear();
    }

    ~TIrrlichtScene() override {
        Teardown();
        Scene->clear();
        Cube->drop();
    }

private:
    TSetup Setup;
    scene::E_CULLING_TYPE Culling;
    scene::ISceneManager* Scene = nullptr;
    scene::ISceneNode* Level = nullptr;
    scene::SMesh* Cube = nullptr;
    video::SMaterial Materials[MaterialCount];
    std::vector<scene::ISceneNode*> Nodes;
};

// The animated models. Irrlicht moves a node hierarchy by keys through a skinned mesh's joints
// (position and rotation keys per joint); its node animators offer no keyed rotation. One mesh
// holds the joints and keys, as a loaded model file does, and each model is an animated mesh scene
// node over it whose joint nodes take the joints' animated positions (EJUOR_READ). A step is the
// scene manager's animation pass, which its drawAll runs first: the root node's OnAnimate at the
// time moved on by the step, each model node working out its frame, its joints and their nodes.
class TIrrlichtAnimation final : public TPeerAnimation {
public:
    explicit TIrrlichtAnimation(int models) {
        Scene = Device()->getSceneManager();
        Scene->clear();
        Mesh = Scene->createSkinnedMesh();
        std::vector<scene::ISkinnedMesh::SJoint*> joints;
        for (int n = 0; n < NodesPerModel; ++n) {
            const int parent = ParentNode(n);
            scene::ISkinnedMesh::SJoint* joint =
                Mesh->addJoint(parent < 0 ? nullptr : joints[size_t(parent)]);
            joint->Name = ("node" + std::to_string(n)).c_str();
            for (int k = 0; k < KeysPerTrack; ++k) {
                const TVec3 p = KeyPosition(n, k);
                scene::ISkinnedMesh::SPositionKey* position = Mesh->addPositionKey(joint);
                position->frame = float(k);
                position->position = core::vector3df(p.X, p.Y, p.Z);
                scene::ISkinnedMesh::SRotationKey* rotation = Mesh->addRotationKey(joint);
                rotation->frame = float(k);
                // A joint's matrix takes its key quaternion's opposite turn (a node's rotation the
                // matrix's): keyed negated, the joint nodes hold the keys' turns.
                rotation->rotation.fromAngleAxis(-KeyAngle(n, k), core::vector3df(0, 0, 1));
            }
            joints.push_back(joint);
        }
        Mesh->finalize();
        // A key a frame: the frame rate that plays the keys in AnimationSeconds.
        const float framesPerSecond = float(KeysPerTrack - 1) / AnimationSeconds;
        for (int m = 0; m < models; ++m) {
            scene::IAnimatedMeshSceneNode* node = Scene->addAnimatedMeshSceneNode(Mesh);
            node->setJointMode(scene::EJUOR_READ);
            node->setFrameLoop(0, KeysPerTrack - 1);
            node->setLoopMode(true);
            node->setAnimationSpeed(framesPerSecond);
            node->setCurrentFrame(ModelPhase(m) * framesPerSecond);
            Models.push_back(node);
        }
        // The first time a node is animated at is its start (0 would mean none yet).
        TimeMs = 1;
        Scene->getRootSceneNode()->OnAnimate(TimeMs);
    }

    void Step(float seconds) override {
        TimeMs += u32(std::lround(seconds * 1000.0f));
        Scene->getRootSceneNode()->OnAnimate(TimeMs);
    }

    TVec3 LocalPosition(int model, int node) override {
        const core::vector3df p = Models[size_t(model)]->getJointNode(u32(node))->getPosition();
        return {p.X, p.Y, p.Z};
    }

    float TurnAboutZ(int model, int node) override {
        return Models[size_t(model)]->getJointNode(u32(node))->getRotation().Z * core::DEGTORAD;
    }

    ~TIrrlichtAnimation() override {
        Scene->clear();
        Mesh->drop();
    }

private:
    scene::ISceneManager* Scene = nullptr;
    scene::ISkinnedMesh* Mesh = nullptr;
    std::vector<scene::IAnimatedMeshSceneNode*> Models;
    u32 TimeMs = 0;
};

} // namespace

std::unique_ptr<PeerBench::TPeerAnimation> MakeIrrlichtAnimation(int models) {
    return std::make_unique<TIrrlichtAnimation>(models);
}

// Irrlicht's default culling (EAC_BOX) tests a node's box against the box around the frustum,
// which holds the whole grid when the far plane is 100 away: every cube is drawn.
std::unique_ptr<PeerBench::TPeerScene> MakeIrrlichtScene(const PeerBench::TSetup& setup) {
    return std::make_unique<TIrrlichtScene>(setup, scene::EAC_BOX);
}

// The box against the frustum's planes: what the other peers do by default.
std::unique_ptr<PeerBench::TPeerScene> MakeIrrlichtSceneFrustumCulled(const PeerBench::TSetup& setup) {
    return std::make_unique<TIrrlichtScene>(setup, scene::EAC_FRUSTUM_BOX);
}
