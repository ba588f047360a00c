/*
 * Supplies the GLSL text for eight image filter classes and registers those classes with
 * TFilterManager. Each class returns the same vertex shader and a fragment shader made of a shared
 * header plus its own body. The two blurring passes are common to the blur and both glows, which
 * pick their text by pass number; the other filters ignore that number. The methods only build
 * strings, so the uniforms named in the text have to be set by whoever runs the passes.
 */
#include "lib/context/Vantrel.Filter.Custom.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelAffineFilter, "Vantrel.Filter.Custom") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelPerspectiveFilter, "Vantrel.Filter.Custom") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelCropFilter, "Vantrel.Filter.Custom") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGaussianBlurFilter, "Vantrel.Filter.Custom") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelGlowFilter, "Vantrel.Filter.Custom") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelInnerGlowFilter, "Vantrel.Filter.Custom") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelReflectionFilter, "Vantrel.Filter.Custom") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelSwipeFilter, "Vantrel.Filter.Custom") {}

namespace {

// The position is used as clip coordinates with depth forced to 0. A _FlipY of -1 turns the
// geometry over while v_UV stays as it was, so Pixel() in the fragment shader is unaffected by the
// flip itself.
constexpr const char* FILTER_VERTEX_SHADER = R"(#version 430 compatibility
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform float _FlipY;
out vec2 v_UV;
void main() {
  v_UV = a_TexCoord0;
  gl_Position = vec4(a_Position.x, a_Position.y * _FlipY, 0.0, 1.0);
}
)";

// What every pass shares: the pictures, the sizes, and the pixel being written in picture
// coordinates (0, 0 the top left; pixel centres at .5).
constexpr const char* FRAGMENT_HEADER = R"(#version 430 compatibility
uniform sampler2D _Input;
uniform sampler2D _Previous;
uniform sampler2D _Target;
uniform vec2 _InputSize;
uniform vec2 _PassSize;
in vec2 v_UV;
out vec4 o_Color;
vec2 Pixel() { return v_UV * _PassSize; }
vec4 Fetch(sampler2D s, vec2 size, vec2 p) {
  if (p.x < 0.0 || p.y < 0.0 || p.x >= size.x || p.y >= size.y) return vec4(0.0);
  return texelFetch(s, ivec2(floor(p)), 0);
}
vec4 Clamped(sampler2D s, vec2 size, ivec2 p) { return texelFetch(s, clamp(p, ivec2(0), ivec2(size) - 1), 0); }
)";

// One line of a symmetric blur: the centre texel once, then a pair of texels at each distance up
// to _Radius along _Direction. Weights are packed four to a vec4, so Weight(5) reads
// _Kernel[1][1], and the 64 slots limit _Radius to 63. Reads past the border repeat the edge
// texel, so edges do not fade towards transparent.
constexpr const char* BLUR_FUNCTION = R"(uniform vec4 _Kernel[16];
uniform float _Radius;
uniform vec2 _Direction;
float Weight(int i) { return _Kernel[i / 4][i % 4]; }
vec4 Blur(sampler2D s) {
  ivec2 p = ivec2(floor(Pixel()));
  ivec2 step = ivec2(_Direction);
  vec4 sum = Weight(0) * Clamped(s, _InputSize, p);
  for (int i = 1; i <= int(_Radius); ++i)
    sum += Weight(i) * (Clamped(s, _InputSize, p + step * i) + Clamped(s, _InputSize, p - step * i));
  return sum;
}
)";

// The header comes first because it carries the #version line, which GLSL wants ahead of any
// declaration. A body must therefore not bring its own #version.
std::string Fragment(const std::string& ABody) {
    return std::string(FRAGMENT_HEADER) + ABody;
}

// Pass 0 blurs the picture, any other pass blurs the result of the pass before it. Two passes with
// _Direction set across and then down add up to a two-dimensional blur.
std::string BlurPass(int APass) {
    return Fragment(std::string(BLUR_FUNCTION) + (APass == 0
                                                      ? "void main() { o_Color = Blur(_Input); }\n"
                                                      : "void main() { o_Color = Blur(_Previous); }\n"));
}

} // namespace

#define VANTREL_FILTER_VERTEX(AName)                                                                         \
    std::string AName::PassVertexShader() const {                                                            \
        return FILTER_VERTEX_SHADER;                                                                         \
    }

VANTREL_FILTER_VERTEX(TVantrelAffineFilter)
VANTREL_FILTER_VERTEX(TVantrelPerspectiveFilter)
VANTREL_FILTER_VERTEX(TVantrelCropFilter)
VANTREL_FILTER_VERTEX(TVantrelGaussianBlurFilter)
VANTREL_FILTER_VERTEX(TVantrelGlowFilter)
VANTREL_FILTER_VERTEX(TVantrelInnerGlowFilter)
VANTREL_FILTER_VERTEX(TVantrelReflectionFilter)
VANTREL_FILTER_VERTEX(TVantrelSwipeFilter)

#undef VANTREL_FILTER_VERTEX

std::string TVantrelAffineFilter::PassShader(int) const {
    // Works backwards, from the output pixel to the source point. _Transform.z multiplies the
    // source offset, so 2 halves the picture: with centre (50, 50), c = 1 and s = 0, output (60,
    // 50) reads (70, 50). Points outside the picture come out transparent through Fetch.
    return Fragment(R"(uniform vec2 _Center;
uniform vec4 _Transform;
void main() {
  vec2 d = Pixel() - _Center;
  float c = _Transform.x, s = _Transform.y;
  o_Color = Fetch(_Input, _InputSize, _Center + vec2(c * d.x + s * d.y, c * d.y - s * d.x) * _Transform.z);
}
)");
}

std::string TVantrelPerspectiveFilter::PassShader(int) const {
    // The three rows take an output pixel to homogeneous source coordinates; q.xy / q.z is a
    // fraction of the picture, hence the final multiplication by _InputSize. Testing q.z first
    // avoids a division by zero and keeps points with a negative divisor from showing a mirrored
    // picture.
    return Fragment(R"(uniform vec4 _Inverse[3];
void main() {
  vec3 p = vec3(Pixel(), 1.0);
  vec3 q = vec3(dot(_Inverse[0].xyz, p), dot(_Inverse[1].xyz, p), dot(_Inverse[2].xyz, p));
  o_Color = q.z <= 0.0 ? vec4(0.0) : Fetch(_Input, _InputSize, q.xy / q.z * _InputSize);
}
)");
}

std::string TVantrelCropFilter::PassShader(int) const {
    // With _Origin (10, 20) the first output pixel, centre (0.5, 0.5), reads texel (10, 20). The
    // size of the cut is the pass size; where it reaches beyond the picture the result is
    // transparent.
    return Fragment(R"(uniform vec2 _Origin;
void main() { o_Color = Fetch(_Input, _InputSize, Pixel() + _Origin); }
)");
}

std::string TVantrelGaussianBlurFilter::PassShader(int APass) const {
    return BlurPass(APass);
}

namespace {

// The halo's last pass: the picture and its blurred coverage in "Previous".
constexpr const char* GLOW_COMPOSITE = R"(uniform vec4 _Color;
uniform float _Amount;
uniform float _Inner;
void main() {
  ivec2 p = ivec2(floor(Pixel()));
  vec4 picture = texelFetch(_Input, p, 0);
  float coverage = texelFetch(_Previous, p, 0).a;
  if (_Inner > 0.5) {
    float g = clamp((1.0 - coverage) * _Amount, 0.0, 1.0) * _Color.a * picture.a;
    o_Color = vec4(mix(picture.rgb, _Color.rgb, g), picture.a);
  } else {
    float g = clamp(coverage * _Amount, 0.0, 1.0) * _Color.a;
    float a = picture.a + g * (1.0 - picture.a);
    vec3 rgb = a > 0.0 ? (picture.rgb * picture.a + _Color.rgb * g * (1.0 - picture.a)) / a : vec3(0.0);
    o_Color = vec4(rgb, a);
  }
}
)";

// Passes 0 and 1 must have blurred the picture before the composite runs, since it takes its
// coverage from the alpha of _Previous. The outer form lays the colour under the picture: where
// the picture is transparent, coverage 0.5 with amount 1 and an opaque colour gives that colour at
// alpha 0.5. Dividing by the new alpha keeps the colour unpremultiplied.
std::string GlowPass(int APass) {
    if (APass < 2)
        return BlurPass(APass);
    return Fragment(GLOW_COMPOSITE);
}

} // namespace

std::string TVantrelGlowFilter::PassShader(int APass) const {
    return GlowPass(APass);
}

// Same text as the outer glow; _Inner above 0.5 selects the other branch, which tints most where
// the blurred coverage is low and leaves the picture's alpha as it was.
std::string TVantrelInnerGlowFilter::PassShader(int APass) const {
    return GlowPass(APass);
}

std::string TVantrelReflectionFilter::PassShader(int) const {
    // _Reflection holds the gap, the length and the opacity. For a picture 100 rows high, gap 10
    // and length 50, row 110 has r = 0 and mirrors row 99 at full opacity, while row 135 has r =
    // 25 and mirrors row 74 at half of it. Rows in the gap and past the length are transparent.
    return Fragment(R"(uniform vec4 _Reflection;
void main() {
  ivec2 p = ivec2(floor(Pixel()));
  int h = int(_InputSize.y);
  int r = p.y - h - int(_Reflection.x);
  if (p.y < h) {
    o_Color = texelFetch(_Input, p, 0);
  } else if (r < 0 || float(r) >= _Reflection.y) {
    o_Color = vec4(0.0);
  } else {
    vec4 c = texelFetch(_Input, ivec2(p.x, h - 1 - r), 0);
    o_Color = vec4(c.rgb, c.a * _Reflection.z * (1.0 - float(r) / _Reflection.y));
  }
}
)");
}

std::string TVantrelSwipeFilter::PassShader(int) const {
    // t is the pixel's position along the line from _Swipe.xy to _Swipe.zw, 0 at its start and 1
    // at its end. From (0, 0) to (100, 0) at progress 0.25, x = 20.5 shows the target and x = 30.5
    // the input. The 1e-6 keeps two equal points from dividing by zero. The target is read at its
    // own size, without scaling.
    return Fragment(R"(uniform vec4 _Swipe;
uniform float _Progress;
void main() {
  vec2 d = _Swipe.zw - _Swipe.xy;
  float t = dot(Pixel() - _Swipe.xy, d) / max(dot(d, d), 1e-6);
  o_Color = t < _Progress ? Fetch(_Target, vec2(textureSize(_Target, 0)), Pixel()) : Fetch(_Input, _InputSize, Pixel());
}
)");
}

void ReregisterFilters() {
    // Emptying has to come first: a second call then ends with the same eight entries, and none of
    // the platform's own filters stays beside them.
    TFilterManager::UnInitialize();
    TFilterManager::RegisterFilter<TVantrelAffineFilter>("Geometry");
    TFilterManager::RegisterFilter<TVantrelPerspectiveFilter>("Geometry");
    TFilterManager::RegisterFilter<TVantrelCropFilter>("Geometry");
    TFilterManager::RegisterFilter<TVantrelGaussianBlurFilter>("Blur");
    TFilterManager::RegisterFilter<TVantrelGlowFilter>("Style");
    TFilterManager::RegisterFilter<TVantrelInnerGlowFilter>("Style");
    TFilterManager::RegisterFilter<TVantrelReflectionFilter>("Style");
    TFilterManager::RegisterFilter<TVantrelSwipeFilter>("Transition");
}

void InitializeFilterCustom() {
    ReregisterFilters();
}

// Clears the whole manager, so filters that others registered after start-up go as well.
void FinalizeFilterCustom() {
    TFilterManager::UnInitialize();
}

} // namespace Vantrel
