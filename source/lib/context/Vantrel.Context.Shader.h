// Linked shader programs: a vertex, an optional geometry and a fragment (pixel) shader with the
// program's uniform variables, and the registry of uniform blocks a program pushes to its
// uniform buffers on request. The OpenGL unit (Vantrel.Context.Shader.OpenGL) fills the back end
// and points ShaderProgramClass at it at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/context/Vantrel.Context.Buffers.h"
#include "lib/context/Vantrel.Context.Slot.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace Vantrel {

enum class TContextShaderKindEx : std::uint8_t { VertexShader, PixelShader, GeometryShader };

// The first values are the platform's variable kinds.
enum class TContextShaderVariableKindEx : std::uint8_t {
    Float,
    Float2,
    Float3,
    Vector,
    Matrix,
    Texture,
    Int4Byte,
    Int4ByteArr,
    StructArr,
    ImageTexture3D
};

// One registered uniform block: client memory (not owned) pushed into its buffer.
struct TUniformBufferStruct {
    std::string Name;
    // The list index when it was registered; the binding point used is its current index.
    std::int32_t Binding = 0;
    const void* Data = nullptr;
    std::int64_t Size = 0;
    std::unique_ptr<TBufferObject> Buffer;
    // The bytes of the last upload into Buffer: a push of the same bytes uploads nothing, and a
    // push that changed some uploads only the span from the first changed byte to the last.
    std::vector<std::uint8_t> Pushed;
    // The leading bytes the program takes another way (plain uniforms set per draw): they go up
    // with the buffer's first upload and are neither compared nor uploaded after it.
    std::int64_t PerDrawBytes = 0;
    // Bytes no program reads at present (the unused end of an array sized by a count in the
    // block): a change there alone uploads nothing. Such bytes go up with the next upload whose
    // span covers them, and are compared again once the window no longer holds them.
    std::int64_t UnreadFrom = 0;
    std::int64_t UnreadTo = 0;
    // Spans [first, end) the programs read from another block: never compared, and uploaded only
    // inside the span a changed byte elsewhere sends. At most MAX_SKIPPED.
    static constexpr std::size_t MAX_SKIPPED = 8;
    std::vector<std::pair<std::int64_t, std::int64_t>> Skipped;
    // Uploads made and skipped since registration, and the bytes the uploads sent.
    std::uint64_t Uploads = 0;
    std::uint64_t SkippedUploads = 0;
    std::uint64_t UploadedBytes = 0;
};

// Sends the entry's bytes into its buffer (bound here): all of them on the first push, after
// that only the span that changed since the last push, nothing when none did.
void PushChangedBytes(TUniformBufferStruct& AEntry);
// Whether the entry's buffer holds its bytes as they are now (the compared ones; false before the
// first upload).
bool PushedBytesMatch(const TUniformBufferStruct& AEntry);

class TShaderProgram;

// The class side of a program class: making programs, compiling one shader, and no program.
struct TShaderProgramClass {
    TShaderProgram* (*Create)(const Platform::TContextClass* AContextClass);
    // AType: the back end's shader type; the handle of the compiled shader.
    std::uintptr_t (*BuildShader)(std::uint32_t AType, const std::vector<std::uint8_t>& ACode,
                                  bool AIsInDesignTime);
    void (*ActivateDefault)();
    // Deletes a shader that BuildShader made.
    void (*FreeShader)(std::uintptr_t AHandle);
    // A draw is done with the program in use: it may stay in use until another or none is asked
    // for. Without one, ActivateDefault.
    void (*ReleaseCurrent)() = nullptr;
};

class TShaderProgram {
public:
    static TBackEndSlot<const TShaderProgramClass*> ShaderProgramClass;
    // A program of the back end's class, linked from the shaders (AGS may be none). A failed link
    // raises and nothing is left behind.
    static std::unique_ptr<TShaderProgram> Create(const Platform::TContextClass* AContextClass,
                                                  Platform::TContextShader* AVS,
                                                  Platform::TContextShader* APS);
    static std::unique_ptr<TShaderProgram> Create(const Platform::TContextClass* AContextClass,
                                                  Platform::TContextShader* AVS,
                                                  Platform::TContextShader* AGS,
                                                  Platform::TContextShader* APS);
    static std::uintptr_t BuildShader(std::uint32_t AType, const std::vector<std::uint8_t>& ACode,
                                      bool AIsInDesignTime);
    static void ActivateDefault();
    static void ReleaseCurrent();
    static void FreeShader(std::uintptr_t AHandle);

    explicit TShaderProgram(const Platform::TContextClass* AContextClass) : FContextClass(AContextClass) {}
    // Clears the uniform-block registry.
    virtual ~TShaderProgram();
    TShaderProgram(const TShaderProgram&) = delete;
    TShaderProgram& operator=(const TShaderProgram&) = delete;

    const Platform::TContextClass* ContextClass() const { return FContextClass; }
    std::uint64_t VS() const { return FVS; }
    std::uint64_t GS() const { return FGS; }
    std::uint64_t PS() const { return FPS; }
    std::uint64_t Prog() const { return FProg; }
    // Keyed by the name as the shader source declares it.
    const std::map<std::string, Platform::TContextShaderVariable>& Variables() const { return FVariables; }
    // Whether the program was linked from the shader handle (any stage).
    bool UsesShader(std::uint64_t AShader) const {
        return AShader != 0 && (AShader == FVS || AShader == FGS || AShader == FPS);
    }

    virtual void DoInitialize(Platform::TContextShader* AVS, Platform::TContextShader* APS) {
        DoInitialize(AVS, nullptr, APS);
    }
    virtual void DoInitialize(Platform::TContextShader* AVS, Platform::TContextShader* AGS,
                              Platform::TContextShader* APS);
    virtual TUniformBufferStruct* NewUniformBufferStruct();
    virtual void FreeUniformBufferStruct(TUniformBufferStruct& AStruct);
    virtual bool Available() const;
    virtual void Use();

    // The registry. Entries stay where they are while others are added and removed, so a
    // returned pointer is valid until that entry is unregistered or the registry cleared.
    // Returns nullptr when the driver offers no more than one uniform block per stage.
    virtual TUniformBufferStruct* RegisterUniformBuffer(const std::string& AName, const void* AData,
                                                        std::int64_t ASize);
    virtual void UnregisterUniformBufferByName(const std::string& AName);
    virtual void UnregisterUniformBufferByIdx(int AIdx);
    virtual void ClearUniformBuffers();
    // Case matters; -1 when none.
    virtual int IndexOfUniformBuffer(const std::string& AName) const;
    virtual TUniformBufferStruct* GetUniformBufferByName(const std::string& AName) const;
    // Binds entry I to binding point I and the program's block of its name, and uploads its data.
    virtual void PushUniformBuffers();
    int UniformBufferCount() const;

    // The matrices only a draw changes, as plain mat4 uniforms outside the program's blocks.
    // Each slot's location is looked up once by its name (the same name for a slot on every
    // call); a value the program already holds is not sent again, and a uniform the program
    // does not have is nothing to set.
    static constexpr int DRAW_MATRIX_SLOTS = 4;
    void SetDrawMatrix(int ASlot, const char* AName, const Platform::TMatrix3D& AValue);
    // Whether the program has the slot's uniform (a value worked out for it would be read).
    bool ReadsDrawMatrix(int ASlot, const char* AName);
    // Values sent by SetDrawMatrix since the program was made.
    std::uint64_t DrawMatrixWrites() const { return FDrawMatrixWrites; }
    // The same for one to four floats (a float, or a vec2 to vec4 uniform) per slot; their
    // writes are counted apart.
    static constexpr int DRAW_VALUE_SLOTS = 6;
    void SetDrawValue(int ASlot, const char* AName, const float* AValues, int ACount);
    std::uint64_t DrawValueWrites() const { return FDrawValueWrites; }
    // The same for an array of up to DRAW_ROWS_MAX vec4 rows per slot (a shadow map's split
    // rows). Every value held (matrices, values, rows) is trusted only while the current GL state
    // saw no outside code run (a game's own GL, a Reset between frames): after that the next call
    // sends it again.
    static constexpr int DRAW_ROWS_SLOTS = 8;
    static constexpr int DRAW_ROWS_MAX = 32;
    void SetDrawRows(int ASlot, const char* AName, const Platform::TVector3D* ARows, int ACount);
    std::uint64_t DrawRowsWrites() const { return FDrawRowsWrites; }
    // Reads the program's uniform block of the name from the binding point: the block is looked
    // up once (again only for another name), its binding set only when it changed. False when
    // the program has no such block.
    bool BindBlock(const std::string& AName, std::uint32_t ABinding);

    // Buffers of one block that many users of the program fill alike (a frame's scene values,
    // the same for every material that draws with the program), so that their draws bind one
    // buffer instead of each its own. A user passes its entry (name, bytes, size and the spans
    // not compared; no buffer) and the kept buffer it used last (AHint, -1 at first). The answer
    // is the kept buffer whose last upload holds the same compared bytes, else the one used
    // longest ago (made while fewer than SHARED_BLOCKS are), into which the bytes that differ go
    // up; AHint then names it. Null when the back end makes no buffers.
    static constexpr int SHARED_BLOCKS = 4;
    TUniformBufferStruct* ShareBlock(const TUniformBufferStruct& AShape, int& AHint);
    // The kept buffer AIndex names, or null.
    const TUniformBufferStruct* SharedBlock(int AIndex) const;

protected:
    // The location of a plain uniform (-1 when the program has none of that name), and setting a
    // mat4 there from sixteen floats in the block's order.
    virtual int UniformLocation(const char* AName) const;
    virtual void SetUniformMatrix(int ALocation, const float* AValues);
    // One to four floats into a float or vecN uniform.
    virtual void SetUniformFloats(int ALocation, const float* AValues, int ACount);
    // ACount vec4 rows into a vec4 array uniform.
    virtual void SetUniformRows(int ALocation, const float* AValues, int ACount);
    // The back end's record of the current context (AState) and its count of outside changes
    // (see SetDrawRows); a back end without one answers nullptr and 0.
    virtual std::uint64_t OutsideChanges(const void*& AState) const;
    // The index of a uniform block (-1 when the program has none of that name), and the binding
    // point it reads from.
    virtual int UniformBlockIndex(const std::string& AName) const;
    virtual void SetUniformBlockBinding(int AIndex, std::uint32_t ABinding);

    const Platform::TContextClass* FContextClass;
    std::uint64_t FVS = 0;
    std::uint64_t FGS = 0;
    std::uint64_t FPS = 0;
    std::uint64_t FProg = 0;
    std::map<std::string, Platform::TContextShaderVariable> FVariables;
    std::unique_ptr<std::vector<std::unique_ptr<TUniformBufferStruct>>> FUniformBuffers;
    bool FUniformBuffersModified = false;
    mutable std::recursive_mutex FUniformBuffersMonitor;

private:
    struct TDrawMatrix {
        int Location = -2; // not looked up yet
        bool Held = false;
        Platform::TMatrix3D Value;
    };
    std::array<TDrawMatrix, DRAW_MATRIX_SLOTS> FDrawMatrices{};
    std::uint64_t FDrawMatrixWrites = 0;
    struct TDrawValue {
        int Location = -2; // not looked up yet
        bool Held = false;
        std::array<float, 4> Value{};
    };
    std::array<TDrawValue, DRAW_VALUE_SLOTS> FDrawValues{};
    std::uint64_t FDrawValueWrites = 0;
    struct TDrawRows {
        int Location = -2; // not looked up yet
        std::vector<Platform::TVector3D> Held;
    };
    // Made at the first SetDrawRows: most programs read no rows.
    std::unique_ptr<std::array<TDrawRows, DRAW_ROWS_SLOTS>> FDrawRows;
    // The GL state and its count of outside changes the held values were sent under.
    const void* FHeldState = nullptr;
    std::uint64_t FHeldOutside = 0;
    void TrustHeldValues();
    std::uint64_t FDrawRowsWrites = 0;
    struct TBlockBinding {
        std::string Name;
        int Index = -2; // not looked up yet
        std::uint32_t Binding = 0;
        bool Set = false;
    };
    // The blocks asked for by name, the first two names a program is asked about.
    std::array<TBlockBinding, 2> FBlockBindings;
    struct TSharedBlock {
        TUniformBufferStruct Entry;
        std::uint64_t LastUse = 0;
    };
    std::array<std::unique_ptr<TSharedBlock>, SHARED_BLOCKS> FSharedBlocks;
    std::uint64_t FSharedBlockUses = 0;
};

// Appends variable records to a shader source's variables.
struct TContextShaderSourceHelper {
    static void AddVariables(Platform::TContextShaderSource& ASource,
                             const std::vector<Platform::TContextShaderVariable>& AVariables);
};

// Frees the programs of the class-wide list that were linked with the shader (its handle is
// about to go, and GL may give the name to a new shader).
void RemoveProgramsUsingShader(std::uint64_t AShader);

} // namespace Vantrel
