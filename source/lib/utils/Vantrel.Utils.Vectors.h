// Free functions on points. Their names are generic, so they live in Vantrel::Vectors.
#pragma once

#include "Platform.Types3D.h"

namespace Vantrel::Vectors {

using Platform::TPoint3D;

// The platform's (X, Y, W) read as a point.
TPoint3D Vec3(const Platform::TVector& AVector);
float Dot(const TPoint3D& A, const TPoint3D& B);
// A x B.
TPoint3D Cross(const TPoint3D& A, const TPoint3D& B);
float Length(const TPoint3D& V);
float LengthSq(const TPoint3D& V);
// A zero vector stays zero.
TPoint3D Normalize(const TPoint3D& V);
// Normalize(B - A).
TPoint3D Direction(const TPoint3D& A, const TPoint3D& B);
TPoint3D Abs(const TPoint3D& V);
TPoint3D Min(const TPoint3D& A, const TPoint3D& B);
TPoint3D Max(const TPoint3D& A, const TPoint3D& B);

} // namespace Vantrel::Vectors
