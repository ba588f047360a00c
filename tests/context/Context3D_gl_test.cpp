// The platform's context layer driven by a small GL back end: a texture context clears, draws a
// triangle through a material's shaders and reads its pixels back, so the hooks a real back end
// fills are shown to carry what it needs.
#include "GlFixture.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <cstring>

using namespace Platform;

namespace {

// Compiles one shader of the given kind and returns its GL name, which the caller has to delete. A
// failed compile surfaces as an exception rather than as an unusable shader reaching the link
// step.
GLuint Compile(GLenum AKind, const std::vector<std::uint8_t>& ACode) {
    const GLuint shader = glCreateShader(AKind);
    const auto* text = reinterpret_cast<const GLchar*>(ACode.data());
    const GLint length = static_cast<GLint>(ACode.size());
    // The length goes along because the bytes from Bytes carry no terminating zero; with a null
    // length GL would read on until it met one.
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
        throw EContext3DException("shader does not compile");
    return shader;
}

// Declared ahead because the context names its descriptor, while the descriptor's base is a
// template over the context.
class TGlBackEndClass;

class TGlBackEnd : public TContext3D {
    PLATFORM_CLASS(TGlBackEnd, TContext3D)
public:
    using TClassDescriptor = TGlBackEndClass;
    using TContext3D::TContext3D;
    // The program belongs to the context, not to the material, so it is deleted here. The shaders
    // attached to it are deleted separately by DoFinalizeShader.
    ~TGlBackEnd() override {
        if (FProgram)
            VantrelTest::GlState().DeleteProgram(FProgram);
    }

protected:
    // Initialize comes first because the attachment needs the texture's GL name, which
    // DoInitializeTexture stores as the handle. The texture becomes the only attachment; there is
    // no depth or stencil buffer.
    void DoCreateBuffer() override {
        FTexture->Initialize();
        glGenFramebuffers(1, &FFramebuffer);
        VantrelTest::GlState().BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               static_cast<GLuint>(FTexture->Handle()), 0);
        VantrelTest::GlState().BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // Zeroing the name makes a second call skip the delete.
    void DoFreeBuffer() override {
        if (FFramebuffer)
            VantrelTest::GlState().DeleteFramebuffers(1, &FFramebuffer);
        FFramebuffer = 0;
    }
    // Sends drawing to the texture and sets the viewport to the whole target. The result is false
    // if GL finds the frame buffer incomplete, for example when nothing is attached to it.
    bool DoBeginScene() override {
        auto& state = VantrelTest::GlState();
        state.BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
        state.Viewport(0, 0, FWidth, FHeight);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    void DoEndScene() override { VantrelTest::GlState().BindFramebuffer(GL_FRAMEBUFFER, 0); }
    // Only colour can be cleared, so depth and stencil values are ignored. Without the Color
    // target the mask is 0 and glClear touches nothing.
    void DoClear(TClearTargets ATargets, TAlphaColor AColor, float, std::uint32_t) override {
        const TAlphaColorF c = TAlphaColorF::Create(AColor);
        glClearColor(c.R, c.G, c.B, c.A);
        glClear(ATargets.Contains(TClearTarget::Color) ? GL_COLOR_BUFFER_BIT : 0);
    }
    // Links the pair given on the first call and reuses that program from then on, whatever
    // shaders come later. One context of this class therefore serves one shader pair.
    void DoSetShaders(TContextShader* AVertex, TContextShader* APixel) override {
        if (!FProgram) {
            FProgram = glCreateProgram();
            glAttachShader(FProgram, static_cast<GLuint>(AVertex->Handle()));
            glAttachShader(FProgram, static_cast<GLuint>(APixel->Handle()));
            // An attribute binding takes effect only at link time, so it has to precede
            // glLinkProgram. Index 0 is the one DoDrawPrimitivesBatch feeds.
            glBindAttribLocation(FProgram, 0, "a_Position");
            glLinkProgram(FProgram);
        }
        VantrelTest::GlState().UseProgram(FProgram);
    }
    // The shader's uniform has a leading underscore that the registered variable lacks:
    // "MVPMatrix" is looked up as "_MVPMatrix". The upload goes to the current program, so
    // DoSetShaders must have run before. The sixteen floats are read from m11 onwards and not
    // transposed.
    void DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) override {
        glUniformMatrix4fv(glGetUniformLocation(FProgram, ("_" + AName).c_str()), 1, GL_FALSE, &AMatrix.m11);
    }
    // Draws straight from the caller's memory. The primitive kind and vertex declaration are
    // ignored: the data is taken as triangles whose vertices start with three position floats,
    // AVertexSize bytes apart.
    void DoDrawPrimitivesBatch(TPrimitivesKind, const void* AVertices, const void* AIndices,
                               const TVertexDeclaration&, int AVertexSize, int, int AIndexSize,
                               int AIndexCount) override {
        auto& state = VantrelTest::GlState();
        state.BindVertexArray(0);
        // With no buffer bound, GL takes the two pointers below as memory addresses; a buffer left
        // bound would turn them into offsets into it.
        state.BindBuffer(GL_ARRAY_BUFFER, 0);
        state.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, AVertexSize, AVertices);
        glDrawElements(GL_TRIANGLES, AIndexCount, AIndexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                       AIndices);
        glDisableVertexAttribArray(0);
        // Leaves no program current, so the next draw needs DoSetShaders again before its
        // variables are set.
        state.UseProgram(0);
    }
    // Reads the rectangle into a tightly packed block, then copies it out in reverse row order.
    // APitch is the distance between the caller's rows and may exceed the width times 4.
    void DoCopyToBits(void* ABits, int APitch, const TRect& ARect) override {
        // GL rows run bottom to top; bitmaps top to bottom.
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(ARect.Width()) * 4 * ARect.Height());
        auto& state = VantrelTest::GlState();
        state.BindFramebuffer(GL_READ_FRAMEBUFFER, FFramebuffer);
        state.PixelStore(GL_PACK_ALIGNMENT, 1);
        // GL counts y from the bottom, so the read starts at the rectangle's lower edge: in a
        // target 8 high, a rectangle from 2 to 5 starts at GL row 3. When copied, its first bitmap
        // row comes from block row 2, the last one read.
        glReadPixels(ARect.Left, FHeight - ARect.Bottom, ARect.Width(), ARect.Height(), GL_BGRA,
                     GL_UNSIGNED_BYTE, rows.data());
        state.PixelStore(GL_PACK_ALIGNMENT, 4);
        state.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        for (int y = 0; y < ARect.Height(); ++y)
            std::memcpy(static_cast<std::uint8_t*>(ABits) + y * APitch,
                        rows.data() + static_cast<std::size_t>(ARect.Height() - 1 - y) * ARect.Width() * 4,
                        static_cast<std::size_t>(ARect.Width()) * 4);
    }

private:
    // Zero means not created, since GL hands out no such name; DoFreeBuffer relies on that.
    GLuint FFramebuffer = 0;
    // Zero until the first DoSetShaders, which links the program then.
    GLuint FProgram = 0;
};

PLATFORM_IMPLEMENT_CLASS(TGlBackEnd, "ContextGlTest") {}

// The class-wide half of the back end: it creates and deletes the GL objects behind textures and
// shaders and keeps their names in the objects' handles, where the context picks them up.
class TGlBackEndClass final : public TContextClassOf<TGlBackEnd> {
public:
    void DoInitializeTexture(TTexture* ATexture) const override {
        GLuint name = 0;
        glGenTextures(1, &name);
        VantrelTest::GlState().BindTexture(GL_TEXTURE_2D, name);
        // The null pointer allocates storage without filling it, so the pixels are undefined until
        // something is cleared or drawn.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ATexture->Width(), ATexture->Height(), 0, GL_BGRA,
                     GL_UNSIGNED_BYTE, nullptr);
        VantrelTest::GlState().BindTexture(GL_TEXTURE_2D, 0);
        ATexture->SetHandle(name);
    }
    void DoFinalizeTexture(TTexture* ATexture) const override {
        const auto name = static_cast<GLuint>(ATexture->Handle());
        VantrelTest::GlState().DeleteTextures(1, &name);
    }
    // Picks the GLSL variant from the shader's sources and compiles it. A shader registered
    // without one raises an exception that names it.
    void DoInitializeShader(TContextShader* AShader) const override {
        const auto* source = AShader->GetSourceByArch(TContextShaderArch::GLSL);
        if (!source)
            throw EContext3DException("no GLSL source for " + AShader->Name());
        AShader->SetHandle(Compile(AShader->Kind() == TContextShaderKind::VertexShader ? GL_VERTEX_SHADER
                                                                                       : GL_FRAGMENT_SHADER,
                                   source->Code));
    }
    void DoFinalizeShader(TContextShader* AShader) const override {
        glDeleteShader(static_cast<GLuint>(AShader->Handle()));
    }
    int MaxLightCount() const override { return 8; }
    void DoUpdateTexture(TTexture*, const void*, int) const override {}
    // Matches the GL_BGRA order used for both the texture upload and the read-back.
    TPixelFormat PixelFormat() const override { return TPixelFormat::BGRA; }
    int MaxTextureSize() const override { return 0; }
    int TextureUnitCount() const override { return 0; }
    TContextStyles Style() const override { return {}; }
    TIndexBufferSupport GetIndexBufferSupport() const override { return TIndexBufferSupport::Int32; }
};

// Copies the text without its terminating zero, so the vector's size is the source length that
// Compile passes to GL.
std::vector<std::uint8_t> Bytes(const char* AText) {
    return {AText, AText + std::strlen(AText)};
}

class TFlatMaterial : public TCustomMaterial {
    PLATFORM_CLASS(TFlatMaterial, TCustomMaterial)

protected:
    // The vertex shader declares its matrix as MVPMatrix, the name the context passes to
    // DoSetShaderVariable. The pixel shader takes no variables and writes opaque red everywhere.
    void DoInitialize() override {
        FVertexShader = TShaderManager::RegisterShaderFromData(
            "flat.vs", TContextShaderKind::VertexShader, "",
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL,
                Bytes("#version 430\nin vec3 a_Position;\nuniform mat4 _MVPMatrix;\n"
                      "void main() { gl_Position = vec4(a_Position, 1.0) * _MVPMatrix; }\n"),
                {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
        FPixelShader = TShaderManager::RegisterShaderFromData(
            "flat.ps", TContextShaderKind::PixelShader, "",
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL,
                Bytes("#version 430\nout vec4 o;\nvoid main() { o = vec4(1, 0, 0, 1); }\n"), {})});
    }
};

PLATFORM_IMPLEMENT_CLASS(TFlatMaterial, "ContextGlTest") {}

class ContextOnGl : public VantrelTest::TGlTest {
protected:
    void SetUp() override {
        TGlTest::SetUp();
        TContextManager::RegisterContext(ContextClassOf<TGlBackEnd>());
    }
    // Undoes the set-up in reverse: shaders and context classes go first, while what the base
    // fixture set up still stands, because DoFinalizeShader calls GL.
    void TearDown() override {
        TShaderManager::UnInitialize();
        TContextManager::UnregisterContexts();
        TGlTest::TearDown();
    }
};

} // namespace

TEST_F(ContextOnGl, TextureContextClearsDrawsAndReadsBack) {
    // Declared before the context so that it is destroyed after it; the context draws into this
    // texture.
    TTexture texture;
    texture.SetSize(8, 8);
    auto context = TContextManager::CreateFromTexture(&texture, TMultisample::None, false);
    context->CreateBuffer();
    auto material = CreateOwned<TFlatMaterial>();
    // The lower-left half of the target, in clip space.
    TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
    vertices.SetVertex(0, {-1, -1, 0});
    vertices.SetVertex(1, {1, -1, 0});
    vertices.SetVertex(2, {-1, 1, 0});
    TIndexBuffer indices(3);
    for (int i = 0; i < 3; ++i)
        indices.SetIndex(i, static_cast<std::uint32_t>(i));

    ASSERT_TRUE(context->BeginScene());
    context->Clear(MakeColor(0, 0, 255));
    context->SetProjectionMatrix(TMatrix3D::Identity);
    context->DrawTriangles(vertices, indices, material.get(), 1.0f);
    context->EndScene();

    TBitmap frame;
    // Reading after EndScene works because DoCopyToBits binds the frame buffer itself.
    context->CopyToBitmap(&frame, TRect::Create(0, 0, 8, 8));
    TBitmapData data;
    ASSERT_TRUE(frame.Map(TMapAccess::Read, data));
    // The centre of this pixel lies at -0.875, -0.875 in clip space. The sum of its coordinates is
    // below 0, the side of the diagonal the triangle covers.
    EXPECT_EQ(data.GetPixel(0, 7), 0xFFFF0000u) << "bottom left: the triangle";
    // The opposite corner's centre is at 0.875, 0.875, beyond the diagonal, so the clear colour
    // has to survive there.
    EXPECT_EQ(data.GetPixel(7, 0), 0xFF0000FFu) << "top right: the clear colour";
    frame.Unmap(data);
    // A non-zero handle shows that the shader went through DoInitializeShader and kept its GL
    // name.
    EXPECT_NE(TShaderManager::GetShader("flat.vs")->Handle(), 0u);
}
