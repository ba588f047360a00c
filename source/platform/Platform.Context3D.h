// The platform's 3D-context abstraction: the value types the contexts, lights, shaders and
// materials exchange.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "Platform.MeshData.h"
#include "Platform.SysUtils.h"
#include "Platform.Types3D.h"

namespace Platform {

// A failure of a 3D context or of the GPU work done through it.
PLATFORM_DECLARE_EXCEPTION(EContext3DException, Exception);

// A small set over an enumeration with at most 32 members.
template <class E> class TEnumSet {
public:
    constexpr TEnumSet() = default;
    // Members are ORed together, so order and duplicates do not matter: TClearTargets{Color,
    // Stencil} gives 1 | 4 = 5.
    constexpr TEnumSet(std::initializer_list<E> AMembers) {
        for (E m : AMembers)
            FBits |= Bit(m);
    }
    constexpr bool Contains(E AMember) const { return (FBits & Bit(AMember)) != 0; }
    // Returns the set itself, so calls can be chained. Including a member twice changes nothing.
    constexpr TEnumSet& Include(E AMember) {
        FBits |= Bit(AMember);
        return *this;
    }
    // Clears just the member's own bit; excluding an absent member leaves the set as it was.
    constexpr TEnumSet& Exclude(E AMember) {
        FBits &= ~Bit(AMember);
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr std::uint32_t Bits() const { return FBits; }
    constexpr bool operator==(const TEnumSet&) const = default;

private:
    // The member's numeric value is its bit position, so reordering an enumeration changes what
    // Bits() returns. csStencilOn has value 8 and becomes 256. Values must stay below 32, because
    // shifting a 32-bit number by 32 or more is undefined.
    static constexpr std::uint32_t Bit(E AMember) {
        return std::uint32_t(1) << static_cast<unsigned>(AMember);
    }
    std::uint32_t FBits = 0;
};

enum class TLightType : std::uint8_t { Directional, Point, Spot };

// What a 3D context knows of one light.
struct TLightDescription {
    bool Enabled = true;
    TLightType LightType = TLightType::Directional;
    TAlphaColor Color = TAlphaColors::White;
    float SpotCutOff = 180.0f;
    float SpotExponent = 0.0f;
    TPoint3D Position;
    TPoint3D Direction;
};

// On and Off are separate members, not one flag. A TContextStates can therefore hold both
// csZTestOn and csZTestOff, or neither, where neither says nothing about the depth test. The 17
// members fit the 32 bits of TEnumSet; a new one inserted in the middle shifts the bits of those
// after it.
enum class TContextState : std::uint8_t {
    cs2DScene,
    cs3DScene,
    csZTestOn,
    csZTestOff,
    csZWriteOn,
    csZWriteOff,
    csAlphaBlendOn,
    csAlphaBlendOff,
    csStencilOn,
    csStencilOff,
    csColorWriteOn,
    csColorWriteOff,
    csScissorOn,
    csScissorOff,
    csFrontFace,
    csBackFace,
    csAllFace
};
using TContextStates = TEnumSet<TContextState>;

enum class TStencilOp : std::uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert };
enum class TStencilFunc : std::uint8_t { Never, Less, Lequal, Greater, Gequal, Equal, NotEqual, Always };

enum class TClearTarget : std::uint8_t { Color, Depth, Stencil };
using TClearTargets = TEnumSet<TClearTarget>;

enum class TIndexBufferSupport : std::uint8_t { Unknown, Int16, Int32 };

enum class TContextStyle : std::uint8_t { RenderTargetFlipped, Fragile };
using TContextStyles = TEnumSet<TContextStyle>;

enum class TMultisample : std::uint8_t { None, TwoSamples, FourSamples };

enum class TContextShaderKind : std::uint8_t { VertexShader, PixelShader };

enum class TContextShaderArch : std::uint8_t { Undefined, DX9, DX10, DX11, GLSL, Mac, IOS, Android, Metal };

enum class TContextShaderVariableKind : std::uint8_t { Float, Float2, Float3, Vector, Matrix, Texture };

enum class TMaterialProperty : std::uint8_t { ModelViewProjection, ModelView, ModelViewInverseTranspose };

} // namespace Platform
