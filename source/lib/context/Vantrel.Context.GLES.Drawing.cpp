// The OpenGL context's shaders and uniforms, and its drawing: vertex sources, the vertex arrays
// kept per buffer set, instanced draws and the layers of a layered material.
#include "lib/context/Vantrel.Context.GLES.h"

#include "lib/context/Vantrel.Context.GLES.Internal.h"
#include "lib/context/Vantrel.Context.Shader.h"
#include "lib/context/Vantrel.Context.Types.OpenGL.h"
#include "platform/gl/Platform.Gl.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>

namespace Vantrel {

using namespace Platform;
using Platform::Gl::CurrentState;
using namespace GLESDetail;

// ---------------------------------------------------------------------------------------
// Shaders and uniforms

void TVantrelContextOpenGLESClass::DoInitializeShader(TContextShader* AShader) const {
    if (!AShader)
        return;
    CreateSharedContext();
    if (!PlatformIsContextAvailable())
        throw Exception("TVantrelContextOpenGLES.CreateFromTexture failed - invalid context");
    const TContextShaderSource* source = AShader->GetSourceByArch(PlatformGetShaderArch());
    if (!source || !source->IsDefined())
        source = AShader->GetSourceByArch(TContextShaderArch::GLSL);
    if (!source || !source->IsDefined())
        return;
    const auto kind = static_cast<TContextShaderKindEx>(AShader->Kind());
    const std::uint32_t type = kind == TContextShaderKindEx::VertexShader     ? GL_VERTEX_SHADER
                               : kind == TContextShaderKindEx::GeometryShader ? GL_GEOMETRY_SHADER
                                                                              : GL_FRAGMENT_SHADER;
    AShader->SetHandle(TVantrelContext::BuildShader(type, source->Code));
}

void TVantrelContextOpenGLESClass::DoFinalizeShader(TContextShader* AShader) const {
    if (!AShader)
        return;
    const std::uintptr_t handle = AShader->Handle();
    AShader->SetHandle(0);
    // A shader other stages share stays, with the programs linked from it.
    if (handle == 0 || TVantrelContext::ReleaseSharedShader(handle) || !PlatformIsContextAvailable())
        return;
    RemoveProgramsUsingShader(handle);
    glDeleteShader(static_cast<GLuint>(handle));
    if (OpenGL_HasErrors())
        RaiseContextExceptionFmt(nullptr, SContextMethodError, {std::string("DoFinalizeShader")});
}

namespace {

// The current program's variable of the name; nullptr without a program or such a variable.
const TContextShaderVariable* FindVariable(const std::string& AName) {
    const TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    if (!program)
        return nullptr;
    const auto& variables = program->Variables();
    const auto it = variables.find(AName);
    return it == variables.end() ? nullptr : &it->second;
}

TContextShaderVariableKindEx ExtendedKindOf(const TContextShaderVariable& AVariable) {
    return static_cast<TContextShaderVariableKindEx>(AVariable.Kind);
}

// A writer's GL errors name the variable; inside the form designer its failures are dropped.
template <class F> void WriteVariable(TVantrelContext* AContext, const std::string& AName, F&& AWrite) {
    try {
        const TContextShaderVariable* variable = FindVariable(AName);
        if (!variable)
            return;
        AWrite(*variable);
        if (OpenGL_FrameHasErrors())
            RaiseContextExceptionFmt(AContext, SShaderVariableNotFound, {AName});
    } catch (const Exception&) {
        if (!TVantrelContext::IsDesignTime())
            throw;
    }
}

} // namespace

void TVantrelContextOpenGLES::DoSetShaderVariable(const std::string& AName,
                                                  const std::vector<TVector3D>& AData) {
    WriteVariable(this, AName, [&](const TContextShaderVariable& AVariable) {
        if (AData.empty())
            return;
        const TVector3D& v = AData.front();
        switch (ExtendedKindOf(AVariable)) {
        case TContextShaderVariableKindEx::Float:
            glUniform1f(AVariable.Index, v.X);
            break;
        case TContextShaderVariableKindEx::Float2:
            glUniform2f(AVariable.Index, v.X, v.Y);
            break;
        case TContextShaderVariableKindEx::Float3:
            glUniform3f(AVariable.Index, v.X, v.Y, v.Z);
            break;
        default: {
            static_assert(sizeof(TVector3D) == 4 * sizeof(float));
            const int count = std::min(static_cast<int>(AData.size()), AVariable.Size);
            if (count > 0)
                glUniform4fv(AVariable.Index, count, &AData.front().X);
            break;
        }
        }
    });
}

bool TVantrelContextOpenGLES::DoHasShaderVariable(const std::string& AName) {
    return FindVariable(AName) != nullptr;
}

void TVantrelContextOpenGLES::DoSetShaderVariableMatrix(const std::string& AName, const TMatrix3D& AMatrix) {
    WriteVariable(this, AName, [&](const TContextShaderVariable& AVariable) {
        glUniformMatrix4fv(AVariable.Index, std::max(AVariable.Size, 1), GL_FALSE, &AMatrix.m11);
    });
}

void TVantrelContextOpenGLES::DoSetShaderVariableInt(const std::string& AName,
                                                     const std::vector<std::int32_t>& AValues) {
    WriteVariable(this, AName, [&](const TContextShaderVariable& AVariable) {
        if (AValues.empty())
            return;
        if (ExtendedKindOf(AVariable) == TContextShaderVariableKindEx::Int4Byte)
            glUniform1i(AVariable.Index, AValues.front());
        else if (ExtendedKindOf(AVariable) == TContextShaderVariableKindEx::Int4ByteArr)
            glUniform1iv(AVariable.Index, static_cast<GLsizei>(AValues.size()), AValues.data());
    });
}

void TVantrelContextOpenGLES::DoSetShaderVariable(const std::string& AName, TTexture* ATexture) {
    WriteVariable(this, AName, [&](const TContextShaderVariable& AVariable) {
        if (!ATexture)
            return;
        try {
            const int unit = AVariable.TextureUnit;
            TVantrelTextureKind kind = TVantrelTextureKind::Texture2D;
            auto* engine = dynamic_cast<TVantrelTexture*>(ATexture);
            if (engine) {
                engine->SetTextureUnit(unit);
                kind = engine->Kind();
            }
            const auto name = static_cast<GLuint>(ATexture->Handle());
            const unsigned glUnit = VantrelClass()->GetTextureByTextureIndex(unit) - GL_TEXTURE0;
            CurrentState().BindTexture(glUnit, TextureTargetOf(kind), name);
            glUniform1i(AVariable.Index, static_cast<GLint>(glUnit));
            // An image variable's value is an image unit: the volume goes to the unit the uniform
            // names, so that each image variable of a program writes its own volume.
            if (engine && kind == TVantrelTextureKind::ImageTexture3D && !engine->ImageAccessable())
                glBindImageTexture(glUnit, name, engine->CurrentMipMapLevel(), GL_TRUE, 0, GL_WRITE_ONLY,
                                   GL_RGBA8);
        } catch (const Exception& E) {
            RaiseContextExceptionFmt(this, "Failed to initialize texture: %s", {std::string(E.what())});
        }
    });
}

// ---------------------------------------------------------------------------------------
// Drawing

namespace {

struct TAttributeLayout {
    GLuint Location;
    GLint Components;
    GLenum Type;
    GLboolean Normalized;
};

// By the platform's vertex format; positions are set up on their own.
constexpr TAttributeLayout ATTRIBUTE_LAYOUTS[VertexFormatCount] = {
    {0, 3, GL_FLOAT, GL_FALSE},        {1, 3, GL_FLOAT, GL_FALSE},        {2, 4, GL_UNSIGNED_BYTE, GL_TRUE},
    {3, 4, GL_UNSIGNED_BYTE, GL_TRUE}, {4, 4, GL_UNSIGNED_BYTE, GL_TRUE}, {5, 4, GL_UNSIGNED_BYTE, GL_TRUE},
    {2, 4, GL_FLOAT, GL_FALSE},        {3, 4, GL_FLOAT, GL_FALSE},        {4, 4, GL_FLOAT, GL_FALSE},
    {5, 4, GL_FLOAT, GL_FALSE},        {6, 2, GL_FLOAT, GL_FALSE},        {7, 2, GL_FLOAT, GL_FALSE},
    {8, 2, GL_FLOAT, GL_FALSE},        {9, 2, GL_FLOAT, GL_FALSE},        {10, 3, GL_FLOAT, GL_FALSE},
    {11, 3, GL_FLOAT, GL_FALSE}};

constexpr GLuint INSTANCE_MATRIX_LOCATION = 12;
constexpr int INSTANCE_RECORD_BYTES = 64;
constexpr GLuint ATTRIBUTE_LOCATIONS = 16;
constexpr std::uint32_t INSTANCE_ATTRIBUTE_BITS = 0xFu << INSTANCE_MATRIX_LOCATION;

// The instance matrix arrays were turned on by a draw of several instances and its batch has not
// turned them off yet (it always does at its end, error or not). Until then a draw of one instance
// turns them off itself. One GL context serves every engine context, so one flag serves them all.
bool InstanceArraysOn = false;

const void* At(std::uintptr_t ABase, std::uintptr_t AOffset) {
    return reinterpret_cast<const void*>(ABase + AOffset);
}

// A set's vertex array; its name goes back to GL with it while a context is current.
class TGlVertexArray final : public TVertexArrayObject {
public:
    using TVertexArrayObject::TVertexArrayObject;
    ~TGlVertexArray() override {
        if (Name() == 0 || !GlCurrent())
            return;
        const GLuint name = Name();
        CurrentState().DeleteVertexArrays(1, &name);
    }
};

std::unordered_map<std::uint64_t, std::weak_ptr<TVertexArrayObject>>& VertexArraysByKey() {
    static std::unordered_map<std::uint64_t, std::weak_ptr<TVertexArrayObject>> arrays;
    return arrays;
}

// The vertex arrays made, by the key of their buffers and layout: sets that share their buffers
// (geometry shared by content) share the array too, and drawing them one after another binds
// nothing new. Main thread; entries of arrays gone are dropped as the table grows.
std::shared_ptr<TVertexArrayObject> SharedVertexArray(std::uint64_t AKey) {
    auto& arrays = VertexArraysByKey();
    const auto at = arrays.find(AKey);
    return at == arrays.end() ? nullptr : at->second.lock();
}

void KeepVertexArray(std::uint64_t AKey, const std::shared_ptr<TVertexArrayObject>& AArray) {
    auto& arrays = VertexArraysByKey();
    static std::size_t pruned = 0;
    if (arrays.size() > 2 * pruned + 64) {
        std::erase_if(arrays, [](const auto& AEntry) { return AEntry.second.expired(); });
        pruned = arrays.size();
    }
    arrays[AKey] = AArray;
}

// A hash of the words that name a set's vertex layout, a word at a step: every draw from a set
// works it out, so it is a short chain of a multiply and a shift per word.
class TLayoutKey {
public:
    void Add(std::uint64_t AValue) {
        FValue = (FValue ^ AValue) * 0x9E3779B97F4A7C15ull;
        FValue ^= FValue >> 29;
    }
    std::uint64_t Value() const { return FValue; }

private:
    std::uint64_t FValue = 14695981039346656037ull;
};

GLenum ModeOf(TVantrelPrimitivesKind AKind, bool& ASetsLineWidth) {
    ASetsLineWidth = false;
    switch (AKind) {
    case TVantrelPrimitivesKind::Points:
        return GL_POINTS;
    case TVantrelPrimitivesKind::Lines:
        ASetsLineWidth = true;
        return GL_LINES;
    case TVantrelPrimitivesKind::LineLoop:
        ASetsLineWidth = true;
        return GL_LINE_LOOP;
    case TVantrelPrimitivesKind::LineStrip:
        ASetsLineWidth = true;
        return GL_LINE_STRIP;
    case TVantrelPrimitivesKind::TriangleStrip:
        return GL_TRIANGLE_STRIP;
    case TVantrelPrimitivesKind::TriangleFan:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

} // namespace

// What one batch bound and made, so every way out can undo it.
struct TVantrelContextOpenGLES::TBatch {
    TMeshBufferObject* Cache = nullptr;
    IVantrelLayeredMaterial* Layered = nullptr;
    std::unique_ptr<TMemoryStream> Inflated;
    TBufferObject* PositionBuffer = nullptr;
    TBufferObject* AllBuffer = nullptr;
    bool StaticVerticesBound = false;
    // The byte size of the index buffer the set's vertex array holds; -1 when the indices are
    // bound for each draw.
    std::int64_t ArrayIndexBytes = -1;
    bool LayersStarted = false;
    // The attribute arrays this batch enabled; only these are disabled again.
    std::uint32_t EnabledAttributes = 0;
    bool BlendingWasOn = false;
    // Filled before use: only a layered draw puts it back (LayersStarted). Left unset otherwise,
    // as most draws never read it.
    TBlendSettings SavedBlendings;
};

void TVantrelContextOpenGLES::SetUpVertexSource(TBatch& ABatch, const void* AVertices,
                                                const TVertexDeclaration& ADeclaration, int AVertexSize) {
    auto& state = CurrentState();
    const auto clientBase = reinterpret_cast<std::uintptr_t>(AVertices);
    const TVertexElement* position = nullptr;
    for (const TVertexElement& element : ADeclaration)
        if (element.Format == TVertexFormat::Vertex) {
            position = &element;
            break;
        }
    auto setPosition = [&](std::uintptr_t ABase, std::uintptr_t AOffset, GLsizei AStride) {
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, AStride, At(ABase, AOffset));
        glEnableVertexAttribArray(0);
        ABatch.EnabledAttributes |= 1u;
    };
    auto declaredPosition = [&] { return position ? std::uintptr_t(position->Offset) : std::uintptr_t(0); };
    auto setOthers = [&](std::uintptr_t ABase) {
        for (const TVertexElement& element : ADeclaration) {
            if (element.Format == TVertexFormat::Vertex)
                continue;
            const TAttributeLayout& layout = ATTRIBUTE_LAYOUTS[static_cast<int>(element.Format)];
            glVertexAttribPointer(layout.Location, layout.Components, layout.Type, layout.Normalized,
                                  AVertexSize, At(ABase, element.Offset));
            glEnableVertexAttribArray(layout.Location);
            ABatch.EnabledAttributes |= 1u << layout.Location;
        }
    };
    // The other attributes from the static buffer where the set has one, else from the client
    // array (never from whatever buffer is bound, nor from no memory at all).
    auto setOthersFromStaticOrClient = [&] {
        TMeshBufferObject* cache = ABatch.Cache;
        if (cache->IsStaticBufferAvailable()) {
            cache->BindStaticVertices();
            ABatch.StaticVerticesBound = true;
            setOthers(0);
        } else if (AVertices) {
            state.BindBuffer(GL_ARRAY_BUFFER, 0);
            setOthers(clientBase);
        }
    };

    TMeshBufferObject* cache = ABatch.Cache;
    if (!cache) {
        state.BindBuffer(GL_ARRAY_BUFFER, 0);
        setPosition(clientBase, declaredPosition(), AVertexSize);
        setOthers(clientBase);
    } else if (cache->GetIsCompressed(TMeshBufferComponent::Vertex)) {
        ABatch.Inflated = cache->Decompress(TMeshBufferComponent::Vertex);
        state.BindBuffer(GL_ARRAY_BUFFER, 0);
        setPosition(reinterpret_cast<std::uintptr_t>(ABatch.Inflated->Memory()), 0, 12);
        setOthersFromStaticOrClient();
    } else if (cache->GetIsCompressed(TMeshBufferComponent::All)) {
        ABatch.Inflated = cache->Decompress(TMeshBufferComponent::All);
        const auto base = reinterpret_cast<std::uintptr_t>(ABatch.Inflated->Memory());
        state.BindBuffer(GL_ARRAY_BUFFER, 0);
        setPosition(base, declaredPosition(), AVertexSize);
        setOthers(base);
    } else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
        TBufferObject* buffer = cache->GetComponent(TMeshBufferComponent::Vertex);
        if (!buffer)
            throw Exception("uncompressed vertex position framebuffer not available");
        const std::int64_t size = buffer->Bind();
        ABatch.PositionBuffer = buffer;
        if (size < 1)
            throw Exception("failed to draw buffer - buffer object empty");
        setPosition(0, 0, 12);
        setOthersFromStaticOrClient();
    } else if (cache->ComponentAvailable(TMeshBufferComponent::All)) {
        TBufferObject* buffer = cache->GetComponent(TMeshBufferComponent::All);
        buffer->Bind();
        ABatch.AllBuffer = buffer;
        setPosition(0, declaredPosition(), AVertexSize);
        setOthers(0);
    } else {
        throw Exception("cache used, but no meshbuffer object found ...");
    }
}

bool TVantrelContextOpenGLES::BindSetVertexArray(TBatch& ABatch, const TVertexDeclaration& ADeclaration,
                                                 int AVertexSize) {
    TMeshBufferObject* cache = ABatch.Cache;
    if (!cache || cache->GetIsCompressed(TMeshBufferComponent::Vertex) ||
        cache->GetIsCompressed(TMeshBufferComponent::All))
        return false;
    // The buffers by serial (names come back after a delete), the path and the layout.
    TLayoutKey key;
    if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
        TMeshBufferObject* owner = cache->StaticBuffer();
        if (!owner) // the other attributes would come from client memory
            return false;
        key.Add(1);
        key.Add(cache->GetComponent(TMeshBufferComponent::Vertex)->Serial());
        key.Add(owner->GetComponent(TMeshBufferComponent::All)->Serial());
    } else if (cache->ComponentAvailable(TMeshBufferComponent::All)) {
        key.Add(2);
        key.Add(cache->GetComponent(TMeshBufferComponent::All)->Serial());
    } else {
        return false;
    }
    key.Add(static_cast<std::uint64_t>(AVertexSize));
    for (const TVertexElement& element : ADeclaration) {
        key.Add(static_cast<std::uint64_t>(element.Format));
        key.Add(static_cast<std::uint64_t>(element.Offset));
    }
    // The static index buffer goes into the array too: a draw then binds nothing more.
    TMeshBufferObject* owner = cache->StaticBuffer();
    TBufferObject* indices = owner ? owner->GetComponent(TMeshBufferComponent::Indices) : nullptr;
    if (indices && indices->Handle() == 0)
        indices = nullptr;
    key.Add(indices ? indices->Serial() : 0);
    auto& state = CurrentState();
    if (const TVertexArrayObject* made = cache->VertexArray(); made && made->Key() == key.Value()) {
        state.BindVertexArray(made->Name());
        ABatch.ArrayIndexBytes = indices ? indices->Size() : -1;
        return true;
    }
    if (std::shared_ptr<TVertexArrayObject> shared = SharedVertexArray(key.Value())) {
        state.BindVertexArray(shared->Name());
        cache->SetVertexArray(std::move(shared));
        ABatch.ArrayIndexBytes = indices ? indices->Size() : -1;
        return true;
    }
    GLuint name = 0;
    glGenVertexArrays(1, &name);
    auto array = std::make_shared<TGlVertexArray>(name, key.Value());
    state.BindVertexArray(name);
    TBatch setup;
    setup.Cache = cache;
    std::exception_ptr failure;
    try {
        SetUpVertexSource(setup, nullptr, ADeclaration, AVertexSize);
    } catch (...) {
        failure = std::current_exception();
    }
    // The array keeps the buffers it was given; the bindings themselves go.
    if (setup.StaticVerticesBound)
        cache->UnbindStaticVertices();
    if (setup.PositionBuffer)
        setup.PositionBuffer->Unbind();
    if (setup.AllBuffer)
        setup.AllBuffer->Unbind();
    if (failure) {
        state.BindVertexArray(0);
        std::rethrow_exception(failure);
    }
    if (indices) {
        state.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices->Handle());
        ABatch.ArrayIndexBytes = indices->Size();
    }
    KeepVertexArray(key.Value(), array);
    cache->SetVertexArray(std::move(array));
    return true;
}

void TVantrelContextOpenGLES::DrawElements(std::uint32_t AMode, int AIndexSize, int AIndexCount,
                                           const void* AIndices, int AVertexCount) {
    if (FInstanceCount <= 0) {
        if (AIndexSize == 2) {
            if (AIndexCount <= 0)
                glDrawArrays(AMode, 0, AVertexCount);
            else
                glDrawElements(AMode, AIndexCount, GL_UNSIGNED_SHORT, AIndices);
        } else if (AIndexSize == 4) {
            glDrawElements(AMode, AIndexCount, GL_UNSIGNED_INT, AIndices);
        } else {
            throw Exception("DrawElements(2): invalid index size");
        }
        return;
    }
    if (FInstanceCount == 1) {
        // One instance: its matrix as constant attribute values, the arrays off.
        if (InstanceArraysOn)
            for (GLuint i = 0; i < 4; ++i)
                glDisableVertexAttribArray(INSTANCE_MATRIX_LOCATION + i);
        for (GLuint i = 0; i < 4; ++i)
            glVertexAttrib4fv(INSTANCE_MATRIX_LOCATION + i, FSingleInstance.data() + 4 * i);
        UnsetInstances();
        if (AIndexSize != 2 && AIndexSize != 4)
            throw Exception("DrawElements(1): invalid index size");
        // As an instanced draw, a draw without indices draws nothing.
        if (AIndexCount > 0)
            DrawElements(AMode, AIndexSize, AIndexCount, AIndices, AVertexCount);
        return;
    }
    InitializeInstanceVAO();
    // The instance buffer's bind leaves the element binding alone: the indices stay the source.
    FInstanceVAO->Bind();
    InstanceArraysOn = true;
    try {
        for (GLuint i = 0; i < 4; ++i) {
            glVertexAttribPointer(INSTANCE_MATRIX_LOCATION + i, 4, GL_FLOAT, GL_FALSE, INSTANCE_RECORD_BYTES,
                                  At(0, i * 16));
            glEnableVertexAttribArray(INSTANCE_MATRIX_LOCATION + i);
            glVertexAttribDivisor(INSTANCE_MATRIX_LOCATION + i, 1);
        }
        if (AIndexSize == 2)
            glDrawElementsInstanced(AMode, std::max(AIndexCount, 0), GL_UNSIGNED_SHORT, AIndices,
                                    FInstanceCount);
        else if (AIndexSize == 4)
            glDrawElementsInstanced(AMode, std::max(AIndexCount, 0), GL_UNSIGNED_INT, AIndices,
                                    FInstanceCount);
        else
            throw Exception("DrawElements(1): invalid index size");
    } catch (...) {
        FInstanceVAO->Unbind();
        UnsetInstances();
        for (GLuint i = 0; i < 4; ++i)
            glVertexAttribDivisor(INSTANCE_MATRIX_LOCATION + i, 0);
        throw;
    }
    FInstanceVAO->Unbind();
    UnsetInstances();
    for (GLuint i = 0; i < 4; ++i)
        glVertexAttribDivisor(INSTANCE_MATRIX_LOCATION + i, 0);
}

void TVantrelContextOpenGLES::DrawLayers(TBatch& ABatch, std::uint32_t AMode, const void* AIndices,
                                         int AVertexCount, int AIndexSize, int AIndexCount) {
    const int iterations = ABatch.Layered ? 1 + std::max(ABatch.Layered->GetMaterialsCount(), 0) : 1;
    if (ABatch.Layered) {
        ABatch.BlendingWasOn = CurrentStates().Contains(TContextState::csAlphaBlendOn);
        ABatch.LayersStarted = true;
        if (!ABatch.BlendingWasOn)
            SetContextState(TContextState::csAlphaBlendOff);
        SetBlendings(TBlendSettings{});
    }
    // Only several instances read the matrix from arrays; one instance has them off already.
    if (FInstanceCount > 1)
        ABatch.EnabledAttributes |= INSTANCE_ATTRIBUTE_BITS;
    for (int j = 0; j < iterations; ++j) {
        TMaterial* layerMaterial = nullptr;
        if (j >= 1) {
            if (!ABatch.BlendingWasOn)
                SetContextState(TContextState::csAlphaBlendOn);
            if (j == 1) {
                SetContextState(TContextState::csZTestOff);
                TBlendSettings additive;
                additive.fill(TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                                    TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfOne,
                                                    TBlendFactor::bfOneMinusSrcAlpha));
                SetBlendings(additive);
            }
            TMaterialSource* source = ABatch.Layered->GetMaterialItem(this, j - 1);
            layerMaterial = TMaterialSource::ValidMaterial(source);
            if (!layerMaterial)
                continue;
            ApplyShaderMaterial(layerMaterial);
        }
        try {
            if (ABatch.Cache && ABatch.ArrayIndexBytes >= 0) {
                const std::int64_t size = ABatch.ArrayIndexBytes;
                if (size > 0)
                    DrawElements(AMode, AIndexSize, AIndexSize > 0 ? static_cast<int>(size / AIndexSize) : 0,
                                 nullptr, AVertexCount);
            } else if (ABatch.Cache) {
                const std::int64_t size = ABatch.Cache->BindStaticIndices();
                try {
                    if (size > 0)
                        DrawElements(AMode, AIndexSize,
                                     AIndexSize > 0 ? static_cast<int>(size / AIndexSize) : 0, nullptr,
                                     AVertexCount);
                } catch (...) {
                    ABatch.Cache->UnbindStaticIndices();
                    throw;
                }
                ABatch.Cache->UnbindStaticIndices();
            } else {
                CurrentState().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
                DrawElements(AMode, AIndexSize, AIndexCount, AIndices, AVertexCount);
            }
        } catch (...) {
            ResetShaderMaterial(layerMaterial);
            throw;
        }
        ResetShaderMaterial(layerMaterial);
    }
}

void TVantrelContextOpenGLES::RestoreDefaultArray() {
    CurrentState().BindVertexArray(0);
    for (GLuint i = 0; i < ATTRIBUTE_LOCATIONS; ++i) {
        glDisableVertexAttribArray(i);
        glVertexAttribDivisor(i, 0);
        glVertexAttrib4f(i, 0, 0, 0, 1);
    }
    InstanceArraysOn = false;
}

void TVantrelContextOpenGLES::DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices,
                                                    const void* AIndices,
                                                    const TVertexDeclaration& ADeclaration, int AVertexSize,
                                                    int AVertexCount, int AIndexSize, int AIndexCount) {
    TBatch batch;
    batch.Cache = FCurrentCache;
    batch.Layered = FCurrentLayeredMaterial;
    // Only the layers change the blendings (and put them back after); the first draw still asks,
    // as that is when the context takes up its default blending.
    if (batch.Layered || !FDefaultBlendingDetected)
        batch.SavedBlendings = GetBlendings();
    // The values set for this draw belong to it alone, whatever happens to it.
    struct TConsume {
        TVantrelContextOpenGLES* Context;
        ~TConsume() { Context->ConsumeDrawValues(); }
    } consume{this};
    if (!Valid() || (!batch.Cache && !AVertices))
        return;

    bool setsLineWidth = false;
    const auto kind = batch.Cache ? batch.Cache->Kind() : static_cast<TVantrelPrimitivesKind>(AKind);
    const GLenum mode = ModeOf(kind, setsLineWidth);
    auto& state = CurrentState();

    std::string failure;
    try {
        // Outside code (or a Reset) may have left attribute arrays of the default vertex array on,
        // divisors or constant attribute values set: the draws count on GL's defaults there.
        if (state.TakeDefaultArrayTouched())
            RestoreDefaultArray();
        // Client arrays and attribute pointers set per draw live in the default vertex array.
        if (!BindSetVertexArray(batch, ADeclaration, AVertexSize)) {
            state.BindVertexArray(0);
            SetUpVertexSource(batch, AVertices, ADeclaration, AVertexSize);
        }
        if (setsLineWidth)
            glLineWidth(batch.Cache ? batch.Cache->LineWidth() : 1.0f);
        DrawLayers(batch, mode, AIndices, AVertexCount, AIndexSize, AIndexCount);
    } catch (const std::exception& E) {
        failure = E.what();
    }

    // Undo what the batch changed, on success and failure alike.
    if (batch.LayersStarted) {
        if (!batch.BlendingWasOn)
            SetContextState(TContextState::csAlphaBlendOff);
        SetBlendings(batch.SavedBlendings);
    }
    if (setsLineWidth)
        glLineWidth(1.0f);
    static_assert(ATTRIBUTE_LOCATIONS <= 32);
    for (std::uint32_t enabled = batch.EnabledAttributes; enabled != 0; enabled &= enabled - 1)
        glDisableVertexAttribArray(static_cast<GLuint>(std::countr_zero(enabled)));
    if ((batch.EnabledAttributes & INSTANCE_ATTRIBUTE_BITS) == INSTANCE_ATTRIBUTE_BITS)
        InstanceArraysOn = false;
    // The set's array stays bound for the next draw from it; code after this draw that binds an
    // element buffer finds the default array (the state binds it first), and so does code that
    // sets attributes, which binds it itself.
    state.ReleaseVertexArray();
    batch.Inflated.reset();
    auto unbind = [&](auto&& AUnbind) {
        try {
            AUnbind();
            if (const GLenum error = FrameErrorChecks() ? glGetError() : GL_NO_ERROR;
                error != GL_NO_ERROR && failure.empty())
                failure =
                    Format(SContextMethodError,
                           {Format("DoDrawPrimitivesBatch: Error = %d", {static_cast<long long>(error)})});
        } catch (const std::exception& E) {
            if (failure.empty())
                failure = E.what();
        }
    };
    if (batch.StaticVerticesBound)
        unbind([&] { batch.Cache->UnbindStaticVertices(); });
    if (batch.PositionBuffer)
        unbind([&] { batch.PositionBuffer->Unbind(); });
    if (batch.AllBuffer)
        unbind([&] { batch.AllBuffer->Unbind(); });
    if (!failure.empty())
        throw Exception("Exception in TVantrelContextOpenGLES.DoDrawPrimitivesBatch(): " + failure);
}

} // namespace Vantrel
