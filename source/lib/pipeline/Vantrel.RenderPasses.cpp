#include "lib/pipeline/Vantrel.RenderPasses.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassReflection, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassRefraction, "Vantrel.RenderPasses") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassEnvironment, "Vantrel.RenderPasses") {}

using Platform::TMatrix3D;
using Platform::TPoint3D;

bool ComputeMirrorView(const TPoint3D& AEye, const TPoint3D& ADirection, const TPoint3D& AMirrorPoint,
                       const TPoint3D& AMirrorNormal, float AMirrorSize, TMirrorView& AView) {
    constexpr float EPSILON = 1e-6f;
    const TPoint3D direction = ADirection.Normalize();
    TPoint3D hit = AMirrorPoint;
    const float denominator = AMirrorNormal.DotProduct(direction);
    if (std::fabs(denominator) > EPSILON) {
        const float t = (AMirrorPoint - AEye).DotProduct(AMirrorNormal) / denominator;
        if (t >= 0)
            hit = AEye + direction * t;
    }
    TPoint3D v = hit - AEye;
    const float distance = v.Length();
    // An eye in the mirror's plane sees no picture in it (and has no angle of view).
    if (distance < EPSILON)
        return false;
    v = v * (1.0f / distance);
    const TPoint3D front = AMirrorNormal.Normalize() * -1.0f;
    if (front.DotProduct(v) <= 0)
        return false;
    const TPoint3D reflected = v - front * (2 * v.DotProduct(front));
    AView.Hit = hit;
    AView.ReflectedEye = hit - reflected * distance;
    AView.AngleOfView = 2.0f * std::atan(AMirrorSize / 2.0f / distance) * 180.0f / std::numbers::pi_v<float>;
    // Looking along the up axis leaves the look-at without a sideways axis.
    TPoint3D up{0, 1, 0};
    if (reflected.CrossProduct(up).Length() < 1e-4f)
        up = {0, 0, 1};
    AView.View = TMatrix3D::CreateLookAtRH(AView.ReflectedEye, hit, up);
    return true;
}

int EnvironmentMapSize(int AWidth, int AHeight) {
    const int wanted = std::max(AWidth, AHeight);
    if (wanted <= 0)
        return 0;
    int size = 1;
    while (size < wanted)
        size *= 2;
    return size;
}

} // namespace Vantrel
