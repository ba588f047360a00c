#include "Vantrel.Utils.Vectors.h"

#include <algorithm>
#include <cmath>

namespace Vantrel::Vectors {

TPoint3D Vec3(const Platform::TVector& AVector) {
    return {AVector.X, AVector.Y, AVector.W};
}

float Dot(const TPoint3D& A, const TPoint3D& B) {
    return A.DotProduct(B);
}

TPoint3D Cross(const TPoint3D& A, const TPoint3D& B) {
    return A.CrossProduct(B);
}

float Length(const TPoint3D& V) {
    return V.Length();
}

float LengthSq(const TPoint3D& V) {
    return V.X * V.X + V.Y * V.Y + V.Z * V.Z;
}

TPoint3D Normalize(const TPoint3D& V) {
    return V.Normalize();
}

TPoint3D Direction(const TPoint3D& A, const TPoint3D& B) {
    return (B - A).Normalize();
}

TPoint3D Abs(const TPoint3D& V) {
    return {std::fabs(V.X), std::fabs(V.Y), std::fabs(V.Z)};
}

TPoint3D Min(const TPoint3D& A, const TPoint3D& B) {
    return {std::min(A.X, B.X), std::min(A.Y, B.Y), std::min(A.Z, B.Z)};
}

TPoint3D Max(const TPoint3D& A, const TPoint3D& B) {
    return {std::max(A.X, B.X), std::max(A.Y, B.Y), std::max(A.Z, B.Z)};
}

} // namespace Vantrel::Vectors
