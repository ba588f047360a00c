// Ogre's side: the GL render system with its own GLX window, the default scene manager, one scene
// node and entity per cube over one shared mesh, one material per colour; the scene manager's own
// culling (node boxes against the frustum) and render queue sorting decide what is drawn and in
// which order.
#include "PeerAnimation.h"
#include "PeerScenes.h"

#include <Ogre.h>

#include <GL/gl.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef PEER_OGRE_MEDIA
#define PEER_OGRE_MEDIA "/usr/share/OGRE/Media"
#endif
#ifndef PEER_OGRE_PLUGINS
#define PEER_OGRE_PLUGINS "/usr/lib/x86_64-linux-gnu/OGRE"
#endif

namespace {

using namespace PeerBench;

// One root, render system and window for the process, as a game keeps them from level to level.
struct TOgre {
    Ogre::Root* Root = nullptr;
    Ogre::RenderWindow* Window = nullptr;
    Ogre::MeshPtr Cube;
    Ogre::MaterialPtr Materials[MaterialCount];
    Ogre::MaterialPtr Ground;
};

Ogre::MeshPtr MakeCube() {
    using namespace Ogre;
    MeshPtr mesh = MeshManager::getSingleton().createManual("PeerCube", RGN_DEFAULT);
    mesh->sharedVertexData = new VertexData;
    VertexDeclaration* declaration = mesh->sharedVertexData->vertexDeclaration;
    declaration->addElement(0, 0, VET_FLOAT3, VES_POSITION);
    declaration->addElement(0, sizeof(float) * 3, VET_FLOAT3, VES_NORMAL);
    const auto& vertices = CubeVertices();
    HardwareVertexBufferSharedPtr vertexBuffer = HardwareBufferManager::getSingleton().createVertexBuffer(
        sizeof(TCubeVertex), vertices.size(), HardwareBuffer::HBU_STATIC_WRITE_ONLY);
    vertexBuffer->writeData(0, sizeof(TCubeVertex) * vertices.size(), vertices.data(), true);
    mesh->sharedVertexData->vertexBufferBinding->setBinding(0, vertexBuffer);
    mesh->sharedVertexData->vertexCount = vertices.size();

    const auto& indices = CubeIndices();
    HardwareIndexBufferSharedPtr indexBuffer = HardwareBufferManager::getSingleton().createIndexBuffer(
        HardwareIndexBuffer::IT_16BIT, indices.size(), HardwareBuffer::HBU_STATIC_WRITE_ONLY);
    indexBuffer->writeData(0, sizeof(unsigned short) * indices.size(), indices.data(), true);
    SubMesh* sub = mesh->createSubMesh();
    sub->useSharedVertices = true;
    sub->indexData->indexBuffer = indexBuffer;
    sub->indexData->indexCount = indices.size();
    sub->indexData->indexStart = 0;

    mesh->_setBounds(AxisAlignedBox(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f));
    mesh->_setBoundingSphereRadius(std::sqrt(3.0f) * 0.5f);
    mesh->load();
    return mesh;
}

Ogre::MaterialPtr MakeMaterial(const std::string& name, const TVec3& c) {
    using namespace Ogre;
    MaterialPtr material = MaterialManager::getSingleton().create(name, RGN_DEFAULT);
    Pass* pass = material->getTechnique(0)->getPass(0);
    pass->setLightingEnabled(true);
    pass->setAmbient(0, 0, 0);
    pass->setDiffuse(c.X, c.Y, c.Z, 1);
    pass->setSpecular(0, 0, 0, 1);
    pass->setSelfIllumination(0, 0, 0);
    pass->setShininess(0);
    material->load();
    return material;
}

TOgre& Ogre() {
    static TOgre ogre = [] {
        TOgre o;
        // A log manager made first keeps Ogre's log off stdout and out of files.
        auto* logs = new Ogre::LogManager;
        logs->createLog("peer-ogre.log", true, false, true);
        o.Root = new Ogre::Root(Ogre::BLANKSTRING, Ogre::BLANKSTRING, Ogre::BLANKSTRING);
        o.Root->loadPlugin(PEER_OGRE_PLUGINS "/RenderSystem_GL");
        Ogre::RenderSystem* system = o.Root->getRenderSystemByName("OpenGL Rendering Subsystem");
        if (!system)
            throw std::runtime_error("Ogre: no OpenGL render system");
        o.Root->setRenderSystem(system);
        o.Root->initialise(false);
        const Ogre::NameValuePairList options{{"vsync", "false"}, {"FSAA", "0"}};
        o.Window = o.Root->createRenderWindow("Peer", FrameSize, FrameSize, false, &options);
        // Drawn, read and swapped by the frame itself, so the read-back sees the back buffer.
        o.Window->setAutoUpdated(false);
        // The programs Ogre's shadow techniques load, whichever technique a scene picks.
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(PEER_OGRE_MEDIA "/ShadowVolume",
                                                                       "FileSystem", Ogre::RGN_INTERNAL);
        Ogre::ResourceGroupManager::getSingleton().initialiseAllResourceGroups();
        o.Cube = MakeCube();
        for (int k = 0; k < MaterialCount; ++k)
            o.Materials[k] = MakeMaterial("PeerMaterial" + std::to_string(k), MaterialColour(k));
        o.Ground = MakeMaterial("PeerGround", GroundColour);
        return o;
    }();
    return ogre;
}

class TOgreScene final : public TPeerScene {
public:
    explicit TOgreScene(const TSetup& setup) : Setup(setup) {
        TOgre& ogre = Ogre();
        Scene = ogre.Root->createSceneManager();
        Scene->setAmbientLight(Ogre::ColourValue::Black);
        if (setup.Layout == TLayout::Shadowed) {
            // The sun's shadow map, darkening what lies in the shadow (to black: no ambient light).
            Scene->setShadowTechnique(Ogre::SHADOWTYPE_TEXTURE_MODULATIVE);
            Scene->setShadowTextureSize(ShadowMapSize);
            Scene->setShadowColour(Ogre::ColourValue::Black);
        }

        Ogre::Light* light = Scene->createLight();
        light->setType(Ogre::Light::LT_DIRECTIONAL);
        light->setDiffuseColour(Ogre::ColourValue::White);
        light->setSpecularColour(Ogre::ColourValue::Black);
        Ogre::SceneNode* lightNode = Scene->getRootSceneNode()->createChildSceneNode();
        lightNode->attachObject(light);
        const TVec3 d = LightDirection(setup.Layout);
        lightNode->setDirection({d.X, d.Y, d.Z}, Ogre::Node::TS_WORLD);

        Ogre::Camera* camera = Scene->createCamera("PeerCamera");
        camera->setNearClipDistance(NearPlane);
        camera->setFarClipDistance(FarPlane);
        camera->setFOVy(Ogre::Degree(FieldOfViewY));
        camera->setAspectRatio(1);
        Ogre::SceneNode* cameraNode = Scene->getRootSceneNode()->createChildSceneNode();
        cameraNode->attachObject(camera);
        cameraNode->setPosition(0, 0, -CameraDistance(setup.Layout));
        // Half a turn about x: the camera's -z (its view) becomes +z and its up becomes -y, so +x
        // is to the right and +y downwards in the picture.
        cameraNode->setOrientation(Ogre::Quaternion(Ogre::Degree(180), Ogre::Vector3::UNIT_X));

        Ogre::Viewport* viewport = ogre.Window->addViewport(camera);
        viewport->setBackgroundColour(Ogre::ColourValue::Black);
        viewport->setClearEveryFrame(true);
        viewport->setOverlaysEnabled(false);

        if (setup.Layout == TLayout::Shadowed) {
            Ogre::Entity* ground = Scene->createEntity(ogre.Cube);
            ground->setMaterial(ogre.Ground);
            ground->setCastShadows(false);
            Ogre::SceneNode* node =
                Scene->getRootSceneNode()->createChildSceneNode(Ogre::Vector3(0, 0, GroundZ));
            node->setScale(GroundSide, GroundSide, GroundDepth);
            node->attachObject(ground);
        }
        Level = Scene->getRootSceneNode()->createChildSceneNode();
    }

    void Build() override {
        TOgre& ogre = Ogre();
        const float side = CubeSideOf(Setup);
        Nodes.resize(size_t(Setup.Count));
        for (int i = 0; i < Setup.Count; ++i) {
            const TVec3 p = CubeCentre(Setup, i);
            Ogre::Entity* entity = Scene->createEntity(ogre.Cube);
            if (Setup.Layout == TLayout::OwnMaterials)
                entity->setMaterial(OwnMaterial(i));
            else
                entity->setMaterial(ogre.Materials[MaterialOf(Setup, i)]);
            Ogre::SceneNode* node = Level->createChildSceneNode(Ogre::Vector3(p.X, p.Y, p.Z));
            node->setScale(side, side, side);
            node->attachObject(entity);
            Nodes[size_t(i)] = node;
        }
    }

    void Place(int index, const TVec3& centre) override {
        Nodes[size_t(index)]->setPosition(centre.X, centre.Y, centre.Z);
    }

    // A node and its entity go together, as a game removes an object of the level.
    void FreeCube(int index) override {
        Ogre::SceneNode* node = Nodes[size_t(index)];
        Ogre::MovableObject* entity = node->getAttachedObject(0);
        node->detachAllObjects();
        Scene->destroyMovableObject(entity);
        Scene->destroySceneNode(node);
        Nodes[size_t(index)] = nullptr;
    }

    void Frame() override {
        TOgre& ogre = Ogre();
        // Frame listeners and auto-updated targets (none), as a game's loop would run them.
        ogre.Root->renderOneFrame();
        ogre.Window->update(false);
        glReadPixels(0, 0, FrameSize, FrameSize, GL_RGBA, GL_UNSIGNED_BYTE, Pixels.data());
        ogre.Window->swapBuffers();
    }

    int DrawnLastFrame() override { return int(Ogre().Window->getStatistics().batchCount); }

    // The scene manager's way to unload a level: every node, entity and light goes.
    void Teardown() override {
        Scene->clearScene();
        Nodes.clear();
    }

    ~TOgreScene() override {
        TOgre& ogre = Ogre();
        ogre.Window->removeAllViewports();
        ogre.Root->destroySceneManager(Scene);
        for (const Ogre::MaterialPtr& material : OwnMaterials)
            Ogre::MaterialManager::getSingleton().remove(material);
    }

private:
    // Cube AIndex's own material, made as a game makes a tint: a copy of the first with its colour.
    const Ogre::MaterialPtr& OwnMaterial(int index) {
        const TVec3 c = CubeColour(Setup, index);
        OwnMaterials.push_back(Ogre().Materials[0]->clone("PeerOwn" + std::to_string(index)));
        OwnMaterials.back()->getTechnique(0)->getPass(0)->setDiffuse(c.X, c.Y, c.Z, 1);
        return OwnMaterials.back();
    }

    TSetup Setup;
    Ogre::SceneManager* Scene = nullptr;
    Ogre::SceneNode* Level = nullptr;
    std::vector<Ogre::SceneNode*> Nodes;
    std::vector<Ogre::MaterialPtr> OwnMaterials;
};

// The animated models: per model a scene node with its nodes under it, and an animation of the
// scene manager with a node track per node (a transform key frame per key: translation and
// rotation), played by an animation state of its own. A step moves every state on (addTime) and
// has the scene manager apply its animations to the nodes, as its frame does before it updates
// the scene graph.
class TOgreAnimation final : public TPeerAnimation {
public:
    explicit TOgreAnimation(int models) {
        Scene = Ogre().Root->createSceneManager();
        for (int m = 0; m < models; ++m) {
            Ogre::SceneNode* model = Scene->getRootSceneNode()->createChildSceneNode();
            const std::string name = "PeerWalk" + std::to_string(m);
            Ogre::Animation* animation = Scene->createAnimation(name, AnimationSeconds);
            animation->setInterpolationMode(Ogre::Animation::IM_LINEAR);
            const size_t first = Nodes.size();
            for (int n = 0; n < NodesPerModel; ++n) {
                const int parent = ParentNode(n);
                Ogre::SceneNode* node =
                    (parent < 0 ? model : Nodes[first + size_t(parent)])->createChildSceneNode();
                // The keys move the node from where it stands now: nowhere, unturned.
                node->setInitialState();
                Nodes.push_back(node);
                Ogre::NodeAnimationTrack* track =
                    animation->createNodeTrack(static_cast<unsigned short>(n), node);
                for (int k = 0; k < KeysPerTrack; ++k) {
                    Ogre::TransformKeyFrame* key = track->createNodeKeyFrame(KeyTime(k));
                    const TVec3 p = KeyPosition(n, k);
                    key->setTranslate(Ogre::Vector3(p.X, p.Y, p.Z));
                    key->setRotation(Ogre::Quaternion(Ogre::Radian(KeyAngle(n, k)), Ogre::Vector3::UNIT_Z));
                }
            }
            Ogre::AnimationState* state = Scene->createAnimationState(name);
            state->setEnabled(true);
            state->setLoop(true);
            state->setTimePosition(ModelPhase(m));
            States.push_back(state);
        }
        Scene->_applySceneAnimations();
    }

    void Step(float seconds) override {
        for (Ogre::AnimationState* state : States)
            state->addTime(seconds);
        Scene->_applySceneAnimations();
    }

    TVec3 LocalPosition(int model, int node) override {
        const Ogre::Vector3& p = Nodes[size_t(model * NodesPerModel + node)]->getPosition();
        return {p.x, p.y, p.z};
    }

    float TurnAboutZ(int model, int node) override {
        return Nodes[size_t(model * NodesPerModel + node)]->getOrientation().getRoll().valueRadians();
    }

    ~TOgreAnimation() override { Ogre().Root->destroySceneManager(Scene); }

private:
    Ogre::SceneManager* Scene = nullptr;
    std::vector<Ogre::AnimationState*> States;
    std::vector<Ogre::SceneNode*> Nodes;
};

} // namespace

std::unique_ptr<PeerBench::TPeerAnimation> MakeOgreAnimation(int models) {
    return std::make_unique<TOgreAnimation>(models);
}

std::unique_ptr<PeerBench::TPeerScene> MakeOgreScene(const PeerBench::TSetup& setup) {
    return std::make_unique<TOgreScene>(setup);
}
