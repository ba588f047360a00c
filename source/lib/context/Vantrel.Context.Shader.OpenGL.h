// The OpenGL shader program: compiling stages, linking with the engine's fixed attribute
// locations, collecting the uniforms of the platform's shader sources, and the GL side of the
// uniform-block registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/Vantrel.Context.Shader.h"

namespace Vantrel {

class TOpenGLShaderProgram final : public TShaderProgram {
public:
    using TShaderProgram::TShaderProgram;
    // Releases the uniform blocks and deletes the program.
    ~TOpenGLShaderProgram() override;

    using TShaderProgram::DoInitialize;
    void DoInitialize(Platform::TContextShader* AVS, Platform::TContextShader* AGS,
                      Platform::TContextShader* APS) override;
    TUniformBufferStruct* NewUniformBufferStruct() override { return nullptr; }
    void FreeUniformBufferStruct(TUniformBufferStruct& AStruct) override;
    bool Available() const override;
    void Use() override;

protected:
    // The program and both its shaders were made (Available asks the driver besides).
    bool Linked() const;
    int UniformLocation(const char* AName) const override;
    void SetUniformMatrix(int ALocation, const float* AValues) override;
    void SetUniformFloats(int ALocation, const float* AValues, int ACount) override;
    void SetUniformRows(int ALocation, const float* AValues, int ACount) override;
    std::uint64_t OutsideChanges(const void*& AState) const override;
    int UniformBlockIndex(const std::string& AName) const override;
    void SetUniformBlockBinding(int AIndex, std::uint32_t ABinding) override;

public:
    static std::uintptr_t BuildShader(std::uint32_t AType, const std::vector<std::uint8_t>& ACode,
                                      bool AIsInDesignTime);
    static void ActivateDefault();
    static void ReleaseCurrent();
};

// The array size of the program's active uniform of that name (case ignored); 0 when none.
int GetUniformSize(const TShaderProgram* AShaderProgram, const std::string& AName);

void InitializeContextShaderOpenGL();
void FinalizeContextShaderOpenGL();

} // namespace Vantrel
