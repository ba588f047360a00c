// What the engine's own passes share: the names their shaders are registered under, the texture
// lookup helpers every pass shader carries, and the two targets a repeated screen pass alternates
// between.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/scene3d/Platform.Context3D.h"

namespace Vantrel {

class TVantrelContext;
class TVantrelRenderPassController;
class TVantrelRenderPassMaterialSource;
class TVantrelTexture;

// A serial per material, never an address: an address comes back once a material is freed, and a
// name already registered would hand the new material the old shaders.
std::uint64_t NextPassMaterialIdentity();

// Registers GLSL text under AName with its "%d" replaced by AIdentity.
Platform::TContextShader* RegisterPassShader(const char* AName, std::uint64_t AIdentity,
                                             Platform::TContextShaderKind AKind, const std::string& AText,
                                             std::vector<Platform::TContextShaderVariable> AVariables = {});
// A vertex shader as RegisterPassShader registers it, its one variable the pass's
// ModelViewProjMatrix.
Platform::TContextShader* RegisterPassVertexShader(const char* AName, std::uint64_t AIdentity,
                                                   const std::string& AText);
// Frees the programs linked with the shaders and gives the shaders back to the manager.
void ReleasePassShaders(std::initializer_list<Platform::TContextShader*> AShaders);

// Shader variables of the passes: a 4 x 4 matrix, a texture on unit AUnit.
Platform::TContextShaderVariable PassMatrixVariable(const char* AName, int AIndex);
Platform::TContextShaderVariable PassTextureVariable(const char* AName, int AUnit);

// Hands the context the current model-view-projection of the pass that owns ASource, if any.
void ApplyPassMatrix(TVantrelContext* AContext, const TVantrelRenderPassMaterialSource* ASource);

// A pass's own material source is not stored with the pass.
TVantrelRenderPassMaterialSource* UnstoredSource(TVantrelRenderPassMaterialSource* ASource);
// Frees a pass's own material source; the field is cleared first, so nothing that hears of the
// freeing reaches it through the pass.
void FreeOwnSource(TVantrelRenderPassMaterialSource*& ASource);

// The texture lookup functions every pass pixel shader declares (tex2D, tex2DProj, tex3D, texCube).
extern const char* const PASS_LOOKUP_FUNCTIONS;
// The vertex shader of the passes that draw their screen rectangle: the position through the
// ModelViewProjMatrix, texture coordinate 0 handed on as TEX0.
extern const char* const PASS_SCREEN_VERTEX_SHADER;

// A screen pass that runs several times in a frame must not sample the texture it draws into: a
// frame buffer that reads its own attachment is undefined in GL. Iterations alternate between the
// pass renderer's composite texture and a scratch texture of the same size, chosen so that the
// last iteration lands in the composite texture, and each iteration reads what the one before it
// wrote in full.
class TPingPongTargets {
public:
    TPingPongTargets() = default;
    TPingPongTargets(const TPingPongTargets&) = delete;
    TPingPongTargets& operator=(const TPingPongTargets&) = delete;
    ~TPingPongTargets();

    // The texture iteration AIteration of ACount draws into; nullptr without a pass renderer.
    Platform::TTexture* Target(TVantrelRenderPassController* APass, int AIteration, int ACount);
    // Attaches the target of the iteration as colour 0 of the pass renderer's frame buffer and
    // returns it.
    Platform::TTexture* Attach(TVantrelRenderPassController* APass, int AIteration, int ACount);
    // Forgets the scratch texture (a rebuilt renderer has a new size).
    void Release();

private:
    Platform::TTexture* Scratch(Platform::TTexture* AFinal);

    TVantrelTexture* FScratch = nullptr;
};

} // namespace Vantrel
