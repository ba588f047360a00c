// Text forms of the values inside model definition files (points, vectors, colours, matrices,
// number lists, flag sets, byte lists) and the component names made from definition ids.
//
// Every number goes through VANTREL_X3D_FORMAT, never through the process locale or the
// process default format settings, so a file reads the same on every machine. The readers are
// lenient on purpose: a part that is not a number counts as 0, and missing components stay 0.
// Only a number a Single cannot hold (beyond its range, an infinity, NaN) raises EConvertError,
// since nothing could write it back.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.MeshData.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

// The number format of model files: a decimal point and no grouping.
extern const Platform::TFormatSettings VANTREL_X3D_FORMAT;

// How a texture's picture is mirrored before use.
enum class TTextureFlipping : uint8_t { Vertical = 0, Horizontal = 1 };
using TTextureFlippings = Platform::TSet<TTextureFlipping>;

// Writers. Vectors, points and matrices write each number with seven decimals ("0.0000000"),
// colours with four; no exponent, no grouping. Callers pass a blank as delimiter.
std::string Point3DToString(const Platform::TPoint3D& AValue, char ADelimiter = ' ');
std::string Vector3DToString(const Platform::TVector3D& AValue, char ADelimiter = ' ');
// The imaginary part first, then the real part.
std::string Quaternion3DToString(const Platform::TQuaternion3D& AValue, char ADelimiter = ' ');
std::string PointFToString(const Platform::TPointF& AValue, char ADelimiter = ' ');
std::string ColorFToString(const Platform::TAlphaColorF& AValue, bool AWithAlpha, char ADelimiter = ' ');
// Sixteen entries row by row, appended to ABuilder when given; the result is the builder's whole
// text. Only a matrix written with a blank delimiter reads back.
std::string Matrix3DToString(const Platform::TMatrix3D& AValue, std::string* ABuilder = nullptr,
                             char ADelimiter = ' ');
std::string IntegerArrayToString(std::span<const int32_t> AValues, char ADelimiter = ' ');
std::string FloatArrayToString(std::span<const float> AValues, char ADelimiter = ' ');
// Each point with blanks inside, points joined by ADelimiter.
std::string Point3DArrayToString(std::span<const Platform::TPoint3D> AValues, char ADelimiter = ' ');
// Member names in declaration order joined by ",".
std::string TextureFlippingsToString(TTextureFlippings AValue);
std::string VertexFormatsToString(Platform::TVertexFormats AValue);

// Readers. The fixed-size readers split at "," when the text holds one, else at blanks; the
// array readers and the matrix reader split at blanks only. Parts are trimmed and empty parts
// skipped.
Platform::TPoint3D StringToPoint3D(std::string_view AText);
Platform::TVector3D StringToVector3D(std::string_view AText);
Platform::TQuaternion3D StringToQuaternion3D(std::string_view AText);
Platform::TPointF StringToPointF(std::string_view AText);
// Missing components are 0, alpha included.
Platform::TAlphaColorF StringToColorF(std::string_view AText);
// A text without any number gives the identity; entries the text does not give are 0.
Platform::TMatrix3D StringToMatrix3D(std::string_view AText);
std::vector<float> StringToFloatArray(std::string_view AText);
// Decimal, or hexadecimal after "$" or "0x".
std::vector<int32_t> StringToIntegerArray(std::string_view AText);
// One point per complete triple; a trailing incomplete triple is dropped.
std::vector<Platform::TPoint3D> StringToPoint3DArray(std::string_view AText);
std::vector<Platform::TPoint3D> FloatArrayToPoint3DArray(std::span<const float> AValues);
// Split at "," only, parts compared as they stand (ignoring case); unknown parts are ignored.
TTextureFlippings StringToTextureFlippings(std::string_view AText);
Platform::TVertexFormats StringToVertexFormats(std::string_view AText);

struct TBytesHelper {
    // Each byte in decimal followed by one blank ("0 12 255 "); empty for nil or ACount <= 0.
    static std::string ToString(const uint8_t* AData, int64_t ACount);
    // One byte per number, its low 8 bits (256 gives 0, -1 gives 255).
    static void FromString(std::string_view AText, std::vector<uint8_t>& ABytes);
};

// Gives AMeshData a copy of AVertices (format included) and, when it has indices, of AIndices;
// null buffers leave the mesh data's own. Errors are raised again as Exception
// "DirtyHackApplyMeshDataBuffers() : " followed by the caught message.
void DirtyHackApplyMeshDataBuffers(Platform::TMeshData* AMeshData, const Platform::TVertexBuffer* AVertices,
                                   const Platform::TIndexBuffer* AIndices);

// AName with every character outside A-Z, a-z, 0-9 and "_" replaced by "_", and a "_" in front
// of a leading digit.
std::string GetQualifiedComponentName(std::string_view AName);
// GetQualifiedComponentName(AName), with "_1" appended until the name is free: the installed
// unique-global-name hook alone decides when there is one; otherwise no global component may
// have the name, nor may AComp or any component up its owner chain own one of that name (a
// component without owner continues the chain through its parent).
std::string GetValidatedQualifiedComponentName(const Platform::TComponent* AComp, std::string_view AName);
// Estimated memory of a string: two bytes per character.
int32_t GetStringSize(std::string_view AValue);

} // namespace Vantrel
