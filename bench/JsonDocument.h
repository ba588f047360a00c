// The document the JSON benchmarks parse, shaped like a model body: long number arrays inside a
// few levels of objects (16 meshes of 20,000 vertices, about 11 MB).
#pragma once

#include <random>
#include <string>

inline std::string MakeJsonModelDocument(int AMeshes = 16, int AVertices = 20000) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    std::string text = R"({"Version":"1.3","Name":"Model \u00E9","Meshes":[)";
    for (int m = 0; m < AMeshes; ++m) {
        text += m ? ",{" : "{";
        text += R"("Name":"Mesh)" + std::to_string(m) + R"(","Visible":true,"Vertices":[)";
        for (int v = 0; v < AVertices * 3; ++v) {
            if (v)
                text += ',';
            text += std::to_string(coordinate(random));
        }
        text += R"(],"Indices":[)";
        for (int i = 0; i < AVertices; ++i) {
            if (i)
                text += ',';
            text += std::to_string(i);
        }
        text += "]}";
    }
    return text + "]}";
}
