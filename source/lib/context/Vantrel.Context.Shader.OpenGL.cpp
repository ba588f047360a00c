/*
 * Implements shader programs on OpenGL and plugs them into TShaderProgram through a table of
 * function pointers. BuildShader compiles single stages; DoInitialize attaches them, links the
 * program and records the uniforms that the stage sources declare. Use then puts the program in
 * use, and the setters write to locations looked up by name. Program switches and deletions go
 * through CurrentState(), whose record of the program in use decides which GL call a setter makes,
 * so a direct glUseProgram elsewhere would mislead them. Compiling and linking both require a
 * current context.
 */
#include "lib/context/Vantrel.Context.Shader.OpenGL.h"

#include "lib/context/Vantrel.Context.Types.OpenGL.h"
#include "lib/context/Vantrel.Context.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <epoxy/gl.h>

namespace Vantrel {

using namespace Platform;
using Platform::Gl::CurrentState;

namespace {

// The index is the attribute location: a_Position is 0, a_TexCoord0 is 6, a_ModelMatrix is 12.
// Inserting a name in the middle shifts all later ones, so vertex setup that relies on these
// numbers would have to change with it. With a_ModelMatrix last, an attribute that spans several
// locations there runs into no other name.
constexpr const char* ATTRIBUTE_NAMES[] = {
    "a_Position",  "a_Normal",    "a_Color",     "a_Color1",   "a_Color2",  "a_Color3",     "a_TexCoord0",
    "a_TexCoord1", "a_TexCoord2", "a_TexCoord3", "a_Binormal", "a_Tangent", "a_ModelMatrix"};

TShaderProgram* CreateOpenGLProgram(const TContextClass* AContextClass) {
    return new TOpenGLShaderProgram(AContextClass);
}

void FreeOpenGLShader(std::uintptr_t AHandle) {
    glDeleteShader(static_cast<GLuint>(AHandle));
}

// TShaderProgram's static functions call through this table once it is installed. It fills the
// ReleaseCurrent entry, so TShaderProgram::ReleaseCurrent uses that instead of falling back to
// ActivateDefault.
constexpr TShaderProgramClass OPENGL_PROGRAM_CLASS{&CreateOpenGLProgram, &TOpenGLShaderProgram::BuildShader,
                                                   &TOpenGLShaderProgram::ActivateDefault, &FreeOpenGLShader,
                                                   &TOpenGLShaderProgram::ReleaseCurrent};

std::string ClassName() {
    return "TOpenGLShaderProgram";
}

// "_" + the name, with "_" after every ".": L.P is _L._P in the program.
std::string ProgramName(const std::string& AName) {
    std::string result = "_";
    for (const char c : AName) {
        result += c;
        if (c == '.')
            result += '_';
    }
    return result;
}

// GL's reported length counts the terminating null while the written count does not, hence the
// final resize: a log "error" reports 6, writes 5 and comes back as 5 characters. An object
// without a log gives an empty string.
std::string InfoLog(GLuint AObject, bool AProgram) {
    GLint length = 0;
    if (AProgram)
        glGetProgramiv(AObject, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(AObject, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return {};
    std::string log(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    if (AProgram)
        glGetProgramInfoLog(AObject, length, &written, log.data());
    else
        glGetShaderInfoLog(AObject, length, &written, log.data());
    log.resize(static_cast<std::size_t>(std::max(written, 0)));
    return log;
}

// Picks the source whose variable list describes a stage: the one for the context's architecture,
// else GLSL. The result is null for an absent stage or an undefined source, and DoInitialize then
// records no variables for that stage.
const TContextShaderSource* SourceOf(const TContextShader* AShader) {
    if (!AShader)
        return nullptr;
    TContextShaderArch arch = TContextShaderArch::GLSL;
    try {
        arch = TVantrelContext::GetShaderArch();
    } catch (const Exception&) {
        // No engine context class is the default: the GLSL source serves.
    }
    const TContextShaderSource* source = AShader->GetSourceByArch(arch);
    if (!source)
        source = AShader->GetSourceByArch(TContextShaderArch::GLSL);
    return source && source->IsDefined() ? source : nullptr;
}

} // namespace

// Must run before TShaderProgram::Create and BuildShader can reach OpenGL, because the slot starts
// out with the base class's table. FinalizeContextShaderOpenGL is its counterpart.
void InitializeContextShaderOpenGL() {
    TShaderProgram::ShaderProgramClass.Install(&OPENGL_PROGRAM_CLASS);
}

void FinalizeContextShaderOpenGL() {
    TShaderProgram::ShaderProgramClass.Restore();
}

// Goes through the active uniforms by index and returns the size of the first whose name matches.
// A plain uniform has size 1, an array its element count. GL reports an array under its first
// element, so a caller looking for an array has to ask for "name[0]".
int GetUniformSize(const TShaderProgram* AShaderProgram, const std::string& AName) {
    if (!AShaderProgram || AShaderProgram->Prog() == 0)
        return 0;
    const auto program = static_cast<GLuint>(AShaderProgram->Prog());
    GLint count = 0, maxLength = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    // One buffer serves all the names, since the reported maximum includes the terminating null.
    // The lower bound of 1 keeps the string non-empty for a program without active uniforms.
    std::string name(static_cast<std::size_t>(std::max(maxLength, 1)), '\0');
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), maxLength, &length, &size, &type, name.data());
        if (SameText(std::string(name.data(), static_cast<std::size_t>(std::max(length, 0))), AName))
            return size;
    }
    return 0;
}

// The uniform buffers have to go here and not in the base destructor: by then virtual calls no
// longer reach this class, and the base FreeUniformBufferStruct raises. Without a current context
// no GL call can be made, so the program is not deleted.
TOpenGLShaderProgram::~TOpenGLShaderProgram() {
    const auto program = static_cast<GLuint>(FProg);
    FProg = 0;
    if (!Gl::wglGetCurrentContext())
        return;
    // An exception that left a destructor would end the process, so a failure is only logged.
    try {
        ClearUniformBuffers();
        if (program) {
            CurrentState().DeleteProgram(program);
        }
    } catch (const std::exception& E) {
        Log::d("TOpenGLShaderProgram: freeing the program failed: %s", {std::string(E.what())});
    }
}

// Links the stages and fills FVariables with one record per declared variable. An exception thrown
// from here leaves the object to its owner; TShaderProgram::Create holds it in a unique_ptr, so
// the destructor then deletes whatever FProg still names.
void TOpenGLShaderProgram::DoInitialize(TContextShader* AVS, TContextShader* AGS, TContextShader* APS) {
    TVantrelContext::RequireContext("TOpenGLShaderProgram.Initialize");
    const GLuint program = glCreateProgram();
    FProg = program;
    auto handle = [](const TContextShader* AShader) {
        return AShader ? static_cast<GLuint>(AShader->Handle()) : 0u;
    };
    if (handle(AVS))
        glAttachShader(program, handle(AVS));
    if (handle(APS))
        glAttachShader(program, handle(APS));
    if (handle(AGS))
        glAttachShader(program, handle(AGS));
    // Bound locations take effect only at the next link, so this has to come before glLinkProgram.
    // Binding a name that no stage declares is allowed.
    for (GLuint location = 0; location < std::size(ATTRIBUTE_NAMES); ++location)
        glBindAttribLocation(program, location, ATTRIBUTE_NAMES[location]);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        const std::string log = InfoLog(program, true);
        Log::d(log);
        // The log is read before this, as it goes with the program. Clearing FProg afterwards
        // keeps the destructor from deleting the same name a second time.
        CurrentState().DeleteProgram(program);
        FProg = 0;
        RaiseContextExceptionFmt(nullptr, "cannot create shader program: %s - %s", {ClassName(), log});
    }

    // One texture-unit counter over all stages, from 1: stages never share a unit.
    int nextUnit = 1;
    const std::pair<const TContextShader*, TContextShaderKindEx> stages[] = {
        {AVS, TContextShaderKindEx::VertexShader},
        {AGS, TContextShaderKindEx::GeometryShader},
        {APS, TContextShaderKindEx::PixelShader}};
    for (const auto& [shader, kind] : stages) {
        const TContextShaderSource* source = SourceOf(shader);
        if (!source)
            continue;
        for (const TContextShaderVariable& variable : source->Variables) {
            const std::string name = ProgramName(variable.Name);
            TContextShaderVariable record = variable;
            record.ShaderKind = static_cast<int>(kind);
            // A uniform that the linker dropped as unused gets -1 but is still recorded, so a
            // lookup by name finds the variable whether or not it is active.
            record.Index = glGetUniformLocation(program, name.c_str());
            // Only active textures take a unit. With one active texture in the vertex stage and an
            // inactive plus an active one in the pixel stage, the active ones get units 1 and 2
            // and the inactive one keeps the value from its source.
            if (record.Kind == TContextShaderVariableKind::Texture && record.Index >= 0)
                record.TextureUnit = nextUnit++;
            // The linked program may hold fewer matrices than the source declares, because the
            // linker can trim an array to the elements in use: declared 60 and reported 30 is
            // recorded as 30. The second lookup finds arrays, which are listed with "[0]". A size
            // of 0 means not active and leaves the declared value.
            if (record.Kind == TContextShaderVariableKind::Matrix) {
                int size = GetUniformSize(this, name);
                if (size == 0)
                    size = GetUniformSize(this, name + "[0]");
                if (size > 0 && size != record.Size)
                    record.Size = size;
            }
            if (!FVariables.emplace(variable.Name, record).second)
                throw EDuplicateKey("Duplicates not allowed: shader variable \"" + variable.Name +
                                    "\" is declared by two stages");
        }
    }
    // Set only after linking and recording went through, so Linked() stays false for a program
    // that failed halfway.
    FVS = handle(AVS);
    FGS = handle(AGS);
    FPS = handle(APS);
    if (OpenGL_HasErrors())
        RaiseContextExceptionFmt(nullptr, "cannot activated created shader program", {ClassName()});
}

// Clears the indexed binding point first, so it no longer refers to the buffer about to be
// released, then returns the struct to its defaults. Without a context only the release and the
// reset are done.
void TOpenGLShaderProgram::FreeUniformBufferStruct(TUniformBufferStruct& AStruct) {
    if (Gl::wglGetCurrentContext())
        CurrentState().BindBufferBase(GL_UNIFORM_BUFFER, static_cast<unsigned>(std::max(AStruct.Binding, 0)),
                                      0);
    AStruct.Buffer.reset();
    AStruct = TUniformBufferStruct{};
}

// The geometry stage is optional and therefore not tested.
bool TOpenGLShaderProgram::Linked() const {
    return FProg != 0 && FVS != 0 && FPS != 0;
}

bool TOpenGLShaderProgram::Available() const {
    return Linked() && glIsProgram(static_cast<GLuint>(FProg));
}

// Returns silently when the program is incomplete or the driver no longer knows it; the program
// used before then stays in use.
void TOpenGLShaderProgram::Use() {
    auto& state = CurrentState();
    // The program the state put in use last is a program still (the state hears of every
    // deletion): only another one is asked about, which spares the driver a lookup per draw.
    const bool inUse = Linked() && state.Program() == static_cast<GLuint>(FProg);
    if (!inUse && !Available())
        return;
    state.UseProgram(static_cast<GLuint>(FProg));
    if (OpenGL_FrameHasErrors())
        RaiseContextExceptionFmt(nullptr, "cannot use shader program", {});
}

int TOpenGLShaderProgram::UniformLocation(const char* AName) const {
    return FProg != 0 && AName ? glGetUniformLocation(static_cast<GLuint>(FProg), AName) : -1;
}

void TOpenGLShaderProgram::SetUniformMatrix(int ALocation, const float* AValues) {
    // The block's bytes as they are: four columns of four floats. The program in use (as a draw's
    // is) takes the plain call, which the driver serves without looking the program up.
    const auto program = static_cast<GLuint>(FProg);
    if (CurrentState().Program() == program)
        glUniformMatrix4fv(ALocation, 1, GL_FALSE, AValues);
    else
        glProgramUniformMatrix4fv(program, ALocation, 1, GL_FALSE, AValues);
}

// ACount is the number of components of a single uniform, 1 to 4, and not an array length. The
// default branch serves 4; SetDrawValue rejects counts outside that range before calling.
void TOpenGLShaderProgram::SetUniformFloats(int ALocation, const float* AValues, int ACount) {
    const auto program = static_cast<GLuint>(FProg);
    const bool inUse = CurrentState().Program() == program;
    switch (ACount) {
    case 1:
        inUse ? glUniform1fv(ALocation, 1, AValues) : glProgramUniform1fv(program, ALocation, 1, AValues);
        break;
    case 2:
        inUse ? glUniform2fv(ALocation, 1, AValues) : glProgramUniform2fv(program, ALocation, 1, AValues);
        break;
    case 3:
        inUse ? glUniform3fv(ALocation, 1, AValues) : glProgramUniform3fv(program, ALocation, 1, AValues);
        break;
    default:
        inUse ? glUniform4fv(ALocation, 1, AValues) : glProgramUniform4fv(program, ALocation, 1, AValues);
        break;
    }
}

// Here ACount is an array length: the number of consecutive four-float rows, so 3 rows read 12
// floats from AValues.
void TOpenGLShaderProgram::SetUniformRows(int ALocation, const float* AValues, int ACount) {
    const auto program = static_cast<GLuint>(FProg);
    if (CurrentState().Program() == program)
        glUniform4fv(ALocation, ACount, AValues);
    else
        glProgramUniform4fv(program, ALocation, ACount, AValues);
}

// The state's address and its counter together identify what TrustHeldValues may rely on: another
// address means another context's state, another count means changes made from outside.
std::uint64_t TOpenGLShaderProgram::OutsideChanges(const void*& AState) const {
    const auto& state = CurrentState();
    AState = &state;
    return state.OutsideChanges();
}

// Maps GL's "not found" to -1, the value BindBlock stores for a block the program lacks.
int TOpenGLShaderProgram::UniformBlockIndex(const std::string& AName) const {
    if (FProg == 0)
        return -1;
    const GLuint index = glGetUniformBlockIndex(static_cast<GLuint>(FProg), AName.c_str());
    return index == GL_INVALID_INDEX ? -1 : static_cast<int>(index);
}

void TOpenGLShaderProgram::SetUniformBlockBinding(int AIndex, std::uint32_t ABinding) {
    glUniformBlockBinding(static_cast<GLuint>(FProg), static_cast<GLuint>(AIndex), ABinding);
}

// Compiles one stage and returns its GL name as the handle, which the caller then owns and gives
// back through FreeShader. AIsInDesignTime is passed on to the raising function, which decides
// with it how a compile error is reported.
std::uintptr_t TOpenGLShaderProgram::BuildShader(std::uint32_t AType, const std::vector<std::uint8_t>& ACode,
                                                 bool AIsInDesignTime) {
    TVantrelContext::RequireContext("TOpenGLShaderProgram.BuildShader");
    const GLuint shader = glCreateShader(AType);
    const auto* text = reinterpret_cast<const GLchar*>(ACode.data());
    const auto length = static_cast<GLint>(ACode.size());
    // The explicit length lets ACode go without a terminating null.
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        const std::string log = InfoLog(shader, false);
        if (!log.empty()) {
            Log::d(log);
            const char* message = AType == GL_VERTEX_SHADER ? "Cannot create Vertex-Shader for '%s':\r\n%s"
                                  : AType == GL_GEOMETRY_SHADER
                                      ? "Cannot create Geometry-Shader for '%s':\r\n%s"
                                      : "Cannot create Fragment-Shader for '%s':\r\n%s";
            try {
                RaiseCompileExceptionFmt(nullptr, AIsInDesignTime, message,
                                         {ClassName(), log, std::string(ACode.begin(), ACode.end())});
            } catch (...) {
                // Raised (at design time) the handle never reaches a caller that could free it.
                FreeOpenGLShader(shader);
                throw;
            }
        }
    }
    return shader;
}

void TOpenGLShaderProgram::ReleaseCurrent() {
    CurrentState().ReleaseProgram();
}

// Program 0 means no program at all. Unlike ReleaseCurrent, this checks the error flags after the
// switch and throws when one is set.
void TOpenGLShaderProgram::ActivateDefault() {
    CurrentState().UseProgram(0);
    if (const std::uint32_t error = OpenGL_FrameErrorFlags())
        throw Exception(Format("failed to switch to default shader program (%s) - not activated (error #%d)",
                               {ClassName(), static_cast<long long>(error)}));
}

} // namespace Vantrel
