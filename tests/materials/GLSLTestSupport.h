// Support of the shader generation tests: fixed GL facts instead of the driver's, builders made
// as the materials make them, and the independent GLSL compiler as an oracle.
#pragma once

#include "ToolRunner.h"

#include "lib/materials/Vantrel.Material.Default.GLSL.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace VantrelTest {

// Builders made while this lives read AFacts instead of asking the rendering context.
class TFakeGLFacts {
public:
    explicit TFakeGLFacts(Vantrel::TVantrelGLFacts AFacts = {"Test Vendor", "Test Renderer", "4.3 Test",
                                                             "GL_TEST_one GL_TEST_two"}) {
        FPrevious = Vantrel::TVantrelGLSLNodeBuilder::SetGLFactsProvider([AFacts] { return AFacts; });
    }
    ~TFakeGLFacts() { Vantrel::TVantrelGLSLNodeBuilder::SetGLFactsProvider(std::move(FPrevious)); }
    TFakeGLFacts(const TFakeGLFacts&) = delete;
    TFakeGLFacts& operator=(const TFakeGLFacts&) = delete;

private:
    Vantrel::TVantrelGLFactsProvider FPrevious;
};

inline Platform::TObjectPtr<Vantrel::TVantrelGLSLVertexShader> MakeVertexBuilder() {
    return Platform::CreateOwned<Vantrel::TVantrelGLSLVertexShader>(nullptr);
}

inline Platform::TObjectPtr<Vantrel::TVantrelGLSLFragmentShader> MakeFragmentBuilder() {
    return Platform::CreateOwned<Vantrel::TVantrelGLSLFragmentShader>(nullptr);
}

// The message of the engine error the action raises, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const Platform::Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

struct TGlslangResult {
    bool Accepted = false;
    std::string Log;
};

// Compiles each text on its own (a stage is "vert" or "frag") in one run of glslangValidator;
// accepted only when every text compiles. The log names each file "<index>.<stage>".
inline TGlslangResult RunGlslang(const std::vector<std::pair<std::string, std::string>>& ATexts) {
    TTempFolder folder;
    std::string command = "glslangValidator";
    for (size_t i = 0; i < ATexts.size(); ++i) {
        const std::string path = folder / (std::to_string(i) + "." + ATexts[i].second);
        WriteBinaryFile(path, std::vector<uint8_t>(ATexts[i].first.begin(), ATexts[i].first.end()));
        command += " " + ShellQuote(path);
    }
    const TToolResult result = RunTool(command + " 2>&1");
    return {result.ExitCode == 0, result.Output};
}

inline TGlslangResult RunGlslang(const std::string& AText, const std::string& AStage) {
    return RunGlslang({{AText, AStage}});
}

} // namespace VantrelTest
