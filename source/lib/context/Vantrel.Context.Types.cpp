/*
 * Fills the light, material, blend and plane records with their starting values, keeps the switch
 * for per-frame GL error checks, and reports context failures. A failure is formatted, logged,
 * handed to the OnError handler if one is set, and then thrown. Shader compile failures first pass
 * through a listing that puts the source line named by the compiler under each log line. The
 * switch is atomic state shared by all callers, and OnError and RaiseShaderCompileException are
 * class-wide settings.
 */
#include "lib/context/Vantrel.Context.Types.h"

#include "lib/context/Vantrel.Context.Types.OpenGL.h"

#include "platform/runtime/Platform.Log.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

namespace Vantrel {

using Platform::TAlphaColorF;
using Platform::TVector3D;

TVantrelShaderLight TVantrelShaderLight::Create(const Platform::TLightDescription& ADescription) {
    // Value-initialised: every byte zero, the reserved ones included (the records have no padding).
    TVantrelShaderLight light{};
    light.LightType = static_cast<std::int32_t>(ADescription.LightType);
    light.Position = TVector3D::Create(ADescription.Position, 1.0f);
    light.Direction = TVector3D::Create(ADescription.Direction, 1.0f);
    light.Diffuse = TAlphaColorF::Create(ADescription.Color);
    light.Ambient = TAlphaColorF::Create(0, 0, 0, 1);
    light.Specular = TAlphaColorF::Create(1, 1, 1, 1);
    light.Scattering = TVector3D::Create(0.1f, 0.0034f, 1.0f, 0.84f);
    light.SpotCutoff = ADescription.SpotCutOff;
    // The cutoff is in degrees and std::cos takes radians: 60 gives 0.5. SpotCutoff and
    // SpotCosCutoff describe the same angle, so code that changes one has to change the other.
    light.SpotCosCutoff =
        static_cast<float>(std::cos(double(ADescription.SpotCutOff) * std::numbers::pi / 180.0));
    light.SpotExponent = ADescription.SpotExponent;
    light.ConstantAttenuation = 1;
    light.LinearAttenuation = 0;
    light.QuadraticAttenuation = 0;
    light.Intensity = 1;
    light.Enabled = ADescription.Enabled ? 1 : 0;
    return light;
}

// Carries back only what a description holds. Ambient, specular, scattering, attenuation and
// intensity are dropped, so a round trip through Create resets them to its constants.
Platform::TLightDescription TVantrelShaderLight::ToLightDescription() const {
    Platform::TLightDescription description;
    description.Enabled = IsEnabled();
    description.LightType = static_cast<Platform::TLightType>(static_cast<std::uint8_t>(LightType));
    description.Color = Diffuse.ToAlphaColor();
    description.SpotCutOff = SpotCutoff;
    description.SpotExponent = SpotExponent;
    description.Position = {Position.X, Position.Y, Position.Z};
    description.Direction = {Direction.X, Direction.Y, Direction.Z};
    return description;
}

const std::string& ShaderLightStructGlsl() {
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid. The fields come out in the order of SHADER_LIGHT_MEMBERS.
    static const std::string text = [] {
        std::string result = "struct Light {\n";
        for (const TShaderLightMember& member : SHADER_LIGHT_MEMBERS) {
            // A member type other than Int or Float is declared as vec4, so a new type needs its
            // own case here.
            const char* type = member.Type == TShaderLightMemberType::Int     ? "int"
                               : member.Type == TShaderLightMemberType::Float ? "float"
                                                                              : "vec4";
            result += std::string("  ") + type + " " + member.Name + ";\n";
        }
        return result + "};\n";
    }();
    return text;
}

TVantrelShaderMaterial TVantrelShaderMaterial::Create() {
    TVantrelShaderMaterial material{};
    material.Emissive = TAlphaColorF::Create(0, 0, 0, 1);
    material.Ambient = TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 1);
    material.Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
    material.Specular = TAlphaColorF::Create(0.75f, 0.75f, 0.75f, 1);
    material.Displacement = TVector3D::Create(0.1f, 0.1f, 0.1f, 1);
    material.Features = TVector3D::Create(1, 0, 0, 0);
    material.Shininess = 32.0f;
    material.Textures = 1;
    for (auto& texture : material.Texture)
        texture.Tiling = {1, 1};
    return material;
}

TBlendSetting TBlendSetting::Create(bool AEnabled) {
    // Adds the source to the destination scaled by one minus the source colour: 0.5 over 0.5 gives
    // 0.5 + 0.5 * 0.5 = 0.75.
    return {AEnabled, befAdd, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha};
}

TBlendSetting TBlendSetting::CreateForFMX() {
    // The source colour is added unscaled, so it must already be multiplied by its alpha. Colour
    // 0.5 with alpha 0.5 over 1.0 gives 0.5 + 1.0 * 0.5 = 1.0.
    return {true, befAdd, befAdd, bfOne, bfOneMinusSrcAlpha, bfOne, bfOneMinusSrcAlpha};
}

TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                    TBlendFactor AColorDest, TBlendFactor AAlphaSource,
                                    TBlendFactor AAlphaDest) {
    // One equation serves both colour and alpha; only the factors can differ.
    return {AEnabled, AFunc, AFunc, AColorSource, AColorDest, AAlphaSource, AAlphaDest};
}

TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor ASource,
                                    TBlendFactor ADest) {
    return {AEnabled, AFunc, AFunc, ASource, ADest, ASource, ADest};
}

TPlaneF TPlaneF::Create(const Platform::TPoint3D& ANormal, float ADistance) {
    // The normal is stored as given, without scaling it to unit length.
    return {ANormal.X, ANormal.Y, ANormal.Z, ADistance};
}

TPlaneF TPlaneF::Create(double ANX, double ANY, double ANZ, double ADistance) {
    // The casts are required, because braces reject an implicit narrowing from double to float.
    return {static_cast<float>(ANX), static_cast<float>(ANY), static_cast<float>(ANZ),
            static_cast<float>(ADistance)};
}

namespace {

bool InitialFrameErrorChecks() {
#ifdef NDEBUG
    const char* setting = std::getenv("VANTREL_GL_CHECKS");
    // An unset variable gives null, which must be ruled out before strcmp. Only the exact text "1"
    // turns the checks on in NDEBUG builds.
    return setting && std::strcmp(setting, "1") == 0;
#else
    return true;
#endif
}

std::atomic<bool>& FrameErrorChecksSetting() {
    // The environment is consulted once, on first use, even if that use is SetFrameErrorChecks,
    // whose value then replaces it. Later changes to the variable have no effect.
    static std::atomic<bool> setting{InitialFrameErrorChecks()};
    return setting;
}

} // namespace

bool FrameErrorChecks() {
    // Relaxed order is enough because only the flag itself is exchanged; no other data may rely on
    // it for synchronisation.
    return FrameErrorChecksSetting().load(std::memory_order_relaxed);
}

void SetFrameErrorChecks(bool AOn) {
    FrameErrorChecksSetting().store(AOn, std::memory_order_relaxed);
}

std::uint32_t GetErrorFlags() {
    // Reads GL whatever FrameErrorChecks() says; the switch governs only the frame variants.
    return OpenGL_GetErrorFlags();
}

bool HasErrors() {
    return GetErrorFlags() != 0;
}

namespace {

// Lines split at CR, LF or CR LF; a final line break starts no further line.
std::vector<std::string> SourceLines(const std::string& ASource) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < ASource.size(); ++i) {
        const char c = ASource[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            // A moved-from string has unspecified contents, so it is emptied before the next line
            // is gathered.
            line.clear();
            // Without this skip, CR LF would count as two breaks and every later line number would
            // be off.
            if (c == '\r' && i + 1 < ASource.size() && ASource[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> Split(const std::string& AText, char ASeparator) {
    // Empty parts are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty part.
    // The result therefore has at least one element.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = AText.find(ASeparator, start)) != std::string::npos; start = at + 1)
        parts.push_back(AText.substr(start, at - start));
    parts.push_back(AText.substr(start));
    return parts;
}

// A whole decimal integer, optionally signed, with leading blanks allowed.
bool ReadInteger(const std::string& AText, long& AValue) {
    std::size_t i = AText.find_first_not_of(' ');
    if (i == std::string::npos)
        return false;
    const std::size_t start = i;
    if (AText[i] == '-' || AText[i] == '+')
        ++i;
    // Rejects a lone sign, and more than nine digits, so that std::stol cannot overflow: 999999999
    // fits even a 32-bit long.
    if (i == AText.size() || AText.size() - i > 9)
        return false;
    for (std::size_t j = i; j < AText.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(AText[j])))
            return false;
    // Starts at the sign, so "-5" keeps it. AValue is written only on success.
    AValue = std::stol(AText.substr(start));
    return true;
}

// The line a compiler log line names: "ERROR: 0:12: ..." (third field), or Mesa's
// "0:12(5): error: ..." (second field up to the parenthesis).
bool NamedLine(const std::string& ALogLine, long& ALine) {
    // "ERROR: 0:12: x" splits into "ERROR", " 0", "12" and " x", so the third part gives 12. In
    // "0:12(5): error: x" the third part is " error", which fails, and the second form is tried.
    const auto parts = Split(ALogLine, ':');
    if (parts.size() > 2 && !parts[2].empty() && ReadInteger(parts[2], ALine))
        return true;
    // This only tests that the first part is a number, yet it stores it in ALine. If the rest then
    // fails, ALine holds that number, so callers may use ALine only after a true result.
    if (parts.size() > 2 && ReadInteger(parts[0], ALine)) {
        const auto paren = parts[1].find('(');
        // The parenthesis test comes first because it proves parts[1] is not empty, which back()
        // requires.
        if (paren != std::string::npos && parts[1].back() == ')' &&
            ReadInteger(parts[1].substr(0, paren), ALine))
            return true;
    }
    return false;
}

} // namespace

std::string BuildCompileErrorListing(const std::string& ALog, const std::string& ASource) {
    const auto source = SourceLines(ASource);
    std::string listing;
    for (const auto& logLine : Split(ALog, '\n')) {
        if (logLine.empty())
            continue;
        listing += "\r\n" + logLine + "\r\n\r\n";
        long line = 0;
        if (NamedLine(logLine, line) && line <= static_cast<long>(source.size()) && !source.empty())
            listing += "\t" + source[static_cast<std::size_t>(line - 1 < 0 ? 0 : line - 1)] + "\r\n\r\n";
    }
    return listing;
}

namespace {

// Runs before the callers throw, so an exception leaving OnError takes the place of theirs.
void Report(TVantrelContext* AContext, TVantrelContextErrorKind AKind, const std::string& AText) {
    Platform::Log::d(AText);
    if (TVantrelContextClassValues::OnError)
        TVantrelContextClassValues::OnError(AContext, AKind, AText);
}

} // namespace

void RaiseContextExceptionFmt(TVantrelContext* AContext, std::string_view AMessage,
                              std::initializer_list<Platform::TFormatArg> AArgs) {
    const std::string message = Platform::Format(AMessage, AArgs);
    // The log and the handler get the prefixed text, while the exception carries the bare message.
    Report(AContext, TVantrelContextErrorKind::ContextError, "[Context Exception]: " + message);
    throw Platform::EContext3DException(message);
}

void RaiseInitializationExceptionFmt(TVantrelContext* AContext, std::string_view AMessage,
                                     std::initializer_list<Platform::TFormatArg> AArgs) {
    const std::string message = Platform::Format(AMessage, AArgs);
    Report(AContext, TVantrelContextErrorKind::InitializationError, "[Initialization Exception]: " + message);
    // Throws Platform::Exception, where the context and compile variants throw
    // EContext3DException.
    throw Platform::Exception(message);
}

void RaiseCompileExceptionFmt(TVantrelContext* AContext, bool ARaise, std::string_view AMessage,
                              std::initializer_list<Platform::TFormatArg> AArgs) {
    // AArgs must hold class name, log and source in that order. Fewer raise ERangeError even when
    // ARaise is false, and nothing is reported.
    if (AArgs.size() < 3)
        throw Platform::ERangeError("RaiseCompileExceptionFmt needs the class name, the log and the source");
    const auto* args = AArgs.begin();
    // An argument that is not a string counts as empty text.
    auto text = [](const Platform::TFormatArg& AArg) {
        return AArg.Kind() == Platform::TFormatArg::TKind::String ? std::string(AArg.AsString())
                                                                  : std::string();
    };
    const std::string className = text(args[0]);
    const std::string listing = BuildCompileErrorListing(text(args[1]), text(args[2]));
    // AMessage sees two arguments, the class name and the finished listing, not the three passed
    // in.
    const std::string message = Platform::Format(AMessage, {className, listing});
    Report(AContext, TVantrelContextErrorKind::CompileError, "[Shader Compile Exception]: " + message);
    // Both the caller and the class-wide setting must ask for the exception. Otherwise the
    // function returns after reporting, and the caller has to carry on without the shader.
    if (ARaise && TVantrelContextClassValues::RaiseShaderCompileException)
        throw Platform::EContext3DException(message);
}

} // namespace Vantrel
