/*
 * Turns a platform vector into a point, W becoming Z.
 */
#include "lib/utils/Vantrel.Utils.Vectors.h"

namespace Vantrel::Vectors {

TPoint3D Vec3(const Platform::TVector& AVector) {
    return {AVector.X, AVector.Y, AVector.W};
}

} // namespace Vantrel::Vectors
