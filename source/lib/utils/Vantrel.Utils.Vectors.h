// Free functions on points. Their names are generic, so they live in Vantrel::Vectors. They are
// inline: the collision tests and the octree call them in their innermost loops.
#pragma once

#include "platform/runtime/Platform.Types3D.h"

#include <algorithm>
#include <cmath>

namespace Vantrel::Vectors {

using Platform::TPoint3D;

// The platform's (X, Y, W) read as a point.
TPoint3D Vec3(const Platform::TVector& AVector);

inline float Dot(const TPoint3D& A, const TPoint3D& B) {
    return A.DotProduct(B);
}

// A x B.
inline TPoint3D Cross(const TPoint3D& A, const TPoint3D& B) {
    return A.CrossProduct(B);
}

inline float Length(const TPoint3D& V) {
    return V.Length();
}

inline float LengthSq(const TPoint3D& V) {
    return V.X * V.X + V.Y * V.Y + V.Z * V.Z;
}

// A zero vector stays zero.
inline TPoint3D Normalize(const TPoint3D& V) {
    return V.Normalize();
}

// Normalize(B - A).
inline TPoint3D Direction(const TPoint3D& A, const TPoint3D& B) {
    return (B - A).Normalize();
}

inline TPoint3D Abs(const TPoint3D& V) {
    return {std::fabs(V.X), std::fabs(V.Y), std::fabs(V.Z)};
}

inline TPoint3D Min(const TPoint3D& A, const TPoint3D& B) {
    return {std::min(A.X, B.X), std::min(A.Y, B.Y), std::min(A.Z, B.Z)};
}

inline TPoint3D Max(const TPoint3D& A, const TPoint3D& B) {
    return {std::max(A.X, B.X), std::max(A.Y, B.Y), std::max(A.Z, B.Z)};
}

} // namespace Vantrel::Vectors
