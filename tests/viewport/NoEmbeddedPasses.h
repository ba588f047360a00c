// Empties the embedded-pass slots the engine's start-up fills, for the life of the object, and
// puts them back afterwards. Viewport tests that are not about those passes stay clear of them: an
// embedded voxelizer alone makes a 3D texture of 64 MB with every forward renderer.
#pragma once

#include <utility>
#include <vector>

#include "lib/pipeline/Vantrel.Renderer.h"

namespace VantrelTest {

class TNoEmbeddedPasses {
public:
    TNoEmbeddedPasses() {
        for (Vantrel::TEmbeddedPassKind kind : KINDS)
            FSaved.push_back(std::exchange(Vantrel::EmbeddedPassSlot(kind), {}));
    }
    ~TNoEmbeddedPasses() {
        for (size_t i = 0; i < FSaved.size(); ++i)
            Vantrel::EmbeddedPassSlot(KINDS[i]) = FSaved[i];
    }
    // Puts one kind's slot back while the object lives (a forward renderer draws its frame
    // through the deferred composite).
    void Allow(Vantrel::TEmbeddedPassKind AKind) {
        for (size_t i = 0; i < FSaved.size(); ++i)
            if (KINDS[i] == AKind)
                Vantrel::EmbeddedPassSlot(AKind) = FSaved[i];
    }
    TNoEmbeddedPasses(const TNoEmbeddedPasses&) = delete;
    TNoEmbeddedPasses& operator=(const TNoEmbeddedPasses&) = delete;

private:
    static constexpr Vantrel::TEmbeddedPassKind KINDS[] = {
        Vantrel::TEmbeddedPassKind::DeferredComposite, Vantrel::TEmbeddedPassKind::EmissiveBlur,
        Vantrel::TEmbeddedPassKind::Voxelize,          Vantrel::TEmbeddedPassKind::GlobalIllum,
        Vantrel::TEmbeddedPassKind::GlobalIllumBlur,   Vantrel::TEmbeddedPassKind::FXAA};
    std::vector<Vantrel::TEmbeddedPassSlot> FSaved;
};

} // namespace VantrelTest
