#pragma once
// The animation step every side runs on the same models: a game's crowd of one animated model.
// Each model is a small hierarchy of NodesPerModel nodes (chains of ChainLength under the model),
// every node moved by a track of KeysPerTrack keys (a position and a turn about z each), one
// second long and looping. A step moves every model's animation on by StepSeconds through the
// side's own animation API and nothing is drawn. The models start at phases of their own
// (ModelPhase), so that no side can share one evaluation among models at the same time.
#include "PeerScenes.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace PeerBench {

constexpr int NodesPerModel = 20;
constexpr int ChainLength = 4;
constexpr int KeysPerTrack = 30;
constexpr float AnimationSeconds = 1.0f;
constexpr float StepSeconds = 0.013f;
// Steps taken before timing, after which every side's pose is checked against the keys.
constexpr int CheckSteps = 60;
constexpr int AnimationCounts[] = {100, 1000};

// Node n's parent: the model itself for the first of a chain, else the node before it.
inline int ParentNode(int n) {
    return n % ChainLength == 0 ? -1 : n - 1;
}

inline float KeyTime(int k) {
    return AnimationSeconds * float(k) / float(KeysPerTrack - 1);
}

// Node n's position at key k, relative to its parent.
inline TVec3 KeyPosition(int n, int k) {
    return {0.1f + 0.01f * float(n) + 0.02f * float(k), 0.05f * float(n % ChainLength) - 0.01f * float(k),
            0.003f * float(k)};
}

// Node n's turn about z at key k, in radians.
inline float KeyAngle(int n, int k) {
    return 0.04f * float(k) + 0.02f * float(n);
}

// Where model m's animation starts: never at 0 (a first step by nothing may take a looping
// animation to its end).
inline float ModelPhase(int m) {
    return 0.001f * float(1 + m % 97);
}

// The key pair at animation time ATime (looped) and how far along it the time stands.
inline void KeyPairAt(double ATime, int& AKey, float& AFraction) {
    double t = std::fmod(ATime, double(AnimationSeconds));
    if (t < 0)
        t += AnimationSeconds;
    const double at = t / AnimationSeconds * (KeysPerTrack - 1);
    AKey = std::min(int(std::floor(at)), KeysPerTrack - 2);
    AFraction = float(at - AKey);
}

// Node n's position at animation time ATime, blended linearly as every side blends positions.
inline TVec3 PositionAt(int n, double ATime) {
    int k;
    float f;
    KeyPairAt(ATime, k, f);
    const TVec3 a = KeyPosition(n, k), b = KeyPosition(n, k + 1);
    return {a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f, a.Z + (b.Z - a.Z) * f};
}

// Node n's turn at animation time ATime, blended linearly: the sides' spherical and matrix blends
// differ from it by less than 1e-4 radians between keys this close.
inline float TurnAt(int n, double ATime) {
    int k;
    float f;
    KeyPairAt(ATime, k, f);
    return KeyAngle(n, k) + (KeyAngle(n, k + 1) - KeyAngle(n, k)) * f;
}

// A side's models, made and started (at their phases) by its factory.
class TPeerAnimation {
public:
    virtual ~TPeerAnimation() = default;
    // Moves every model's animation on by ASeconds and applies it to the nodes.
    virtual void Step(float ASeconds) = 0;
    // Node ANode of model AModel: its position relative to its parent, as the last step left it.
    virtual TVec3 LocalPosition(int AModel, int ANode) = 0;
    // The same node's turn about z relative to its parent, radians, counter-clockwise seen from +z.
    virtual float TurnAboutZ(int AModel, int ANode) = 0;
};

} // namespace PeerBench
