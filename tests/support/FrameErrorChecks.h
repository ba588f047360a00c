// Switches the reading of GL error flags after a frame's calls on (or off) for one test and puts
// the setting back afterwards. Builds without assertions start with it off, so a test that needs
// the checks says so instead of relying on the build type.
#pragma once

#include "lib/context/Vantrel.Context.Types.h"

namespace VantrelTest {

class TFrameErrorChecksScope {
public:
    explicit TFrameErrorChecksScope(bool AOn = true) : FSaved(Vantrel::FrameErrorChecks()) {
        Vantrel::SetFrameErrorChecks(AOn);
    }
    ~TFrameErrorChecksScope() { Vantrel::SetFrameErrorChecks(FSaved); }
    TFrameErrorChecksScope(const TFrameErrorChecksScope&) = delete;
    TFrameErrorChecksScope& operator=(const TFrameErrorChecksScope&) = delete;

private:
    bool FSaved;
};

} // namespace VantrelTest
