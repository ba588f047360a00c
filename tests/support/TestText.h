// Small text helpers many tests share: text as bytes, shader text as the byte code the context
// takes and back, a JSON object parsed from text (the test fails when the text is not one), and a
// substring test.
#pragma once

#include "platform/objects/Platform.Json.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace VantrelTest {

inline std::vector<std::uint8_t> TextBytes(std::string_view AText) {
    return {AText.begin(), AText.end()};
}

inline std::vector<std::uint8_t> ShaderBytes(const std::string& AText) {
    return TextBytes(AText);
}

inline std::string ShaderText(const Platform::TContextShaderSource& ASource) {
    return std::string(ASource.Code.begin(), ASource.Code.end());
}

inline bool Contains(const std::string& AText, const std::string& APart) {
    return AText.find(APart) != std::string::npos;
}

inline std::unique_ptr<Platform::TJSONObject> ParseObject(const std::string& AText) {
    auto value = Platform::TJSONValue::Parse(AText);
    auto* object = dynamic_cast<Platform::TJSONObject*>(value.get());
    EXPECT_NE(object, nullptr) << AText.substr(0, 200);
    if (!object)
        return nullptr;
    value.release();
    return std::unique_ptr<Platform::TJSONObject>(object);
}

} // namespace VantrelTest
