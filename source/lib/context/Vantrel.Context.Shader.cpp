#include "lib/context/Vantrel.Context.Shader.h"

#include "lib/context/Vantrel.Context.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cstring>

namespace Vantrel {

using namespace Platform;

namespace {

TShaderProgram* CreateBaseProgram(const TContextClass* AContextClass) {
    return new TShaderProgram(AContextClass);
}

std::uintptr_t BuildBaseShader(std::uint32_t, const std::vector<std::uint8_t>&, bool) {
    RaiseAbstractOperation("TShaderProgram.BuildShader");
}

void ActivateBaseDefault() {
    RaiseAbstractOperation("TShaderProgram.ActivateDefault");
}

void FreeBaseShader(std::uintptr_t) {}

// The first index in [AFrom, AEnd) where the two differ; AEnd when none does.
std::size_t FirstDifference(const std::uint8_t* A, const std::uint8_t* B, std::size_t AFrom,
                            std::size_t AEnd) {
    constexpr std::size_t CHUNK = 64;
    std::size_t at = AFrom;
    while (AEnd - at >= CHUNK && std::memcmp(A + at, B + at, CHUNK) == 0)
        at += CHUNK;
    while (at < AEnd && A[at] == B[at])
        ++at;
    return at;
}

// One past the last index in [AFrom, AEnd) where the two differ (A[AFrom] differs).
std::size_t EndOfDifference(const std::uint8_t* A, const std::uint8_t* B, std::size_t AFrom,
                            std::size_t AEnd) {
    constexpr std::size_t CHUNK = 64;
    std::size_t end = AEnd;
    while (end - AFrom >= CHUNK && std::memcmp(A + end - CHUNK, B + end - CHUNK, CHUNK) == 0)
        end -= CHUNK;
    while (end > AFrom + 1 && A[end - 1] == B[end - 1])
        --end;
    return end;
}

constexpr TShaderProgramClass BASE_PROGRAM_CLASS{&CreateBaseProgram, &BuildBaseShader, &ActivateBaseDefault,
                                                 &FreeBaseShader};

} // namespace

constinit TBackEndSlot<const TShaderProgramClass*> TShaderProgram::ShaderProgramClass{&BASE_PROGRAM_CLASS};

std::unique_ptr<TShaderProgram> TShaderProgram::Create(const TContextClass* AContextClass,
                                                       TContextShader* AVS, TContextShader* APS) {
    std::unique_ptr<TShaderProgram> program(ShaderProgramClass->Create(AContextClass));
    program->DoInitialize(AVS, APS);
    return program;
}

std::unique_ptr<TShaderProgram> TShaderProgram::Create(const TContextClass* AContextClass,
                                                       TContextShader* AVS, TContextShader* AGS,
                                                       TContextShader* APS) {
    std::unique_ptr<TShaderProgram> program(ShaderProgramClass->Create(AContextClass));
    program->DoInitialize(AVS, AGS, APS);
    return program;
}

std::uintptr_t TShaderProgram::BuildShader(std::uint32_t AType, const std::vector<std::uint8_t>& ACode,
                                           bool AIsInDesignTime) {
    return ShaderProgramClass->BuildShader(AType, ACode, AIsInDesignTime);
}

void TShaderProgram::FreeShader(std::uintptr_t AHandle) {
    if (AHandle != 0)
        ShaderProgramClass->FreeShader(AHandle);
}

void TShaderProgram::ActivateDefault() {
    ShaderProgramClass->ActivateDefault();
}

void TShaderProgram::ReleaseCurrent() {
    if (ShaderProgramClass->ReleaseCurrent)
        ShaderProgramClass->ReleaseCurrent();
    else
        ShaderProgramClass->ActivateDefault();
}

TShaderProgram::~TShaderProgram() {
    // The back end releases its entries in its own destructor; what is left goes here.
    FUniformBuffers.reset();
}

void TShaderProgram::DoInitialize(TContextShader*, TContextShader*, TContextShader*) {
    RaiseAbstractOperation("TShaderProgram.DoInitialize");
}

TUniformBufferStruct* TShaderProgram::NewUniformBufferStruct() {
    RaiseAbstractOperation("TShaderProgram.NewUniformBufferStruct");
}

void TShaderProgram::FreeUniformBufferStruct(TUniformBufferStruct&) {
    RaiseAbstractOperation("TShaderProgram.FreeUniformBufferStruct");
}

bool TShaderProgram::Available() const {
    RaiseAbstractOperation("TShaderProgram.Available");
}

void TShaderProgram::Use() {
    RaiseAbstractOperation("TShaderProgram.Use");
}

TUniformBufferStruct* TShaderProgram::RegisterUniformBuffer(const std::string& AName, const void* AData,
                                                            std::int64_t ASize) {
    if (TUniformBufferStruct* existing = GetUniformBufferByName(AName))
        return existing;
    if (!FUniformBuffers)
        FUniformBuffers = std::make_unique<std::vector<std::unique_ptr<TUniformBufferStruct>>>();
    const int count = static_cast<int>(FUniformBuffers->size());
    const int vertexBlocks = TVantrelContext::MaxVertexShaderUniformBlocks();
    if (vertexBlocks <= 1)
        return nullptr;
    if (count >= vertexBlocks)
        throw Exception(
            "failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
    const int fragmentBlocks = TVantrelContext::MaxFragmentShaderUniformBlocks();
    if (fragmentBlocks <= 1)
        return nullptr;
    if (count >= fragmentBlocks)
        throw Exception(
            "failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
    if (ASize > TVantrelContext::MaxUniformBlockSize())
        throw Exception("failed to register uniform buffer - maximum uniform block size exceeded");

    auto entry = std::make_unique<TUniformBufferStruct>();
    entry->Name = AName;
    entry->Data = AData;
    entry->Size = ASize;
    entry->Buffer = TBufferObject::Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform);
    std::scoped_lock lock(FUniformBuffersMonitor);
    entry->Binding = static_cast<std::int32_t>(FUniformBuffers->size());
    TBufferObject& buffer = *entry->Buffer;
    buffer.Bind();
    try {
        buffer.Push(AData, ASize);
    } catch (...) {
        buffer.Unbind();
        throw;
    }
    buffer.Unbind();
    FUniformBuffers->push_back(std::move(entry));
    FUniformBuffersModified = true;
    return FUniformBuffers->back().get();
}

void TShaderProgram::UnregisterUniformBufferByName(const std::string& AName) {
    std::scoped_lock lock(FUniformBuffersMonitor);
    UnregisterUniformBufferByIdx(IndexOfUniformBuffer(AName));
}

void TShaderProgram::UnregisterUniformBufferByIdx(int AIdx) {
    std::scoped_lock lock(FUniformBuffersMonitor);
    if (!FUniformBuffers || AIdx < 0 || AIdx >= static_cast<int>(FUniformBuffers->size()))
        return;
    std::unique_ptr<TUniformBufferStruct> entry =
        std::move((*FUniformBuffers)[static_cast<std::size_t>(AIdx)]);
    FUniformBuffers->erase(FUniformBuffers->begin() + AIdx);
    FreeUniformBufferStruct(*entry);
    FUniformBuffersModified = true;
}

void TShaderProgram::ClearUniformBuffers() {
    std::scoped_lock lock(FUniformBuffersMonitor);
    if (FUniformBuffers)
        for (auto& entry : *FUniformBuffers)
            FreeUniformBufferStruct(*entry);
    FUniformBuffers.reset();
    FUniformBuffersModified = true;
}

int TShaderProgram::IndexOfUniformBuffer(const std::string& AName) const {
    if (!FUniformBuffers)
        return -1;
    for (std::size_t i = 0; i < FUniformBuffers->size(); ++i)
        if ((*FUniformBuffers)[i]->Name == AName)
            return static_cast<int>(i);
    return -1;
}

TUniformBufferStruct* TShaderProgram::GetUniformBufferByName(const std::string& AName) const {
    const int index = IndexOfUniformBuffer(AName);
    return index < 0 ? nullptr : (*FUniformBuffers)[static_cast<std::size_t>(index)].get();
}

int TShaderProgram::UniformBufferCount() const {
    return FUniformBuffers ? static_cast<int>(FUniformBuffers->size()) : 0;
}

void PushChangedBytes(TUniformBufferStruct& AEntry) {
    if (!AEntry.Buffer)
        return;
    TBufferObject& buffer = *AEntry.Buffer;
    const auto* bytes = static_cast<const std::uint8_t*>(AEntry.Data);
    const auto size = static_cast<std::size_t>(std::max<std::int64_t>(AEntry.Size, 0));
    // The buffer holds the last bytes pushed: only the span that changed since goes up.
    if (bytes && size > 0 && AEntry.Pushed.size() == size && buffer.Size() == AEntry.Size) {
        const auto clamp = [size](std::int64_t AValue) {
            return std::min(static_cast<std::size_t>(std::max<std::int64_t>(AValue, 0)), size);
        };
        const std::size_t from = clamp(AEntry.PerDrawBytes);
        // The compared bytes: [from, gapFrom) and [gapTo, size).
        const std::size_t gapFrom = std::max(from, clamp(AEntry.UnreadFrom));
        const std::size_t gapTo = std::max(gapFrom, clamp(AEntry.UnreadTo));
        const std::uint8_t* held = AEntry.Pushed.data();
        // Most pushes change nothing: one comparison of each compared span answers them.
        const bool headSame = std::memcmp(bytes + from, held + from, gapFrom - from) == 0;
        const bool tailSame = std::memcmp(bytes + gapTo, held + gapTo, size - gapTo) == 0;
        if (headSame && tailSame) {
            ++AEntry.SkippedUploads;
            return;
        }
        const std::size_t first = headSame ? FirstDifference(bytes, held, gapTo, size)
                                           : FirstDifference(bytes, held, from, gapFrom);
        const std::size_t end = tailSame ? EndOfDifference(bytes, held, first, gapFrom)
                                         : EndOfDifference(bytes, held, gapTo, size);
        buffer.Bind();
        try {
            buffer.PushRange(static_cast<std::int64_t>(first), bytes + first,
                             static_cast<std::int64_t>(end - first));
        } catch (...) {
            buffer.Unbind();
            throw;
        }
        buffer.Unbind();
        std::memcpy(AEntry.Pushed.data() + first, bytes + first, end - first);
        ++AEntry.Uploads;
        AEntry.UploadedBytes += end - first;
        return;
    }
    AEntry.Pushed.clear();
    buffer.Bind();
    try {
        buffer.Push(AEntry.Data, AEntry.Size);
    } catch (...) {
        buffer.Unbind();
        throw;
    }
    buffer.Unbind();
    ++AEntry.Uploads;
    AEntry.UploadedBytes += size;
    if (bytes && size > 0)
        AEntry.Pushed.assign(bytes, bytes + size);
}

void TShaderProgram::PushUniformBuffers() {
    std::scoped_lock lock(FUniformBuffersMonitor);
    if (!FUniformBuffers)
        return;
    for (std::size_t i = 0; i < FUniformBuffers->size(); ++i) {
        TUniformBufferStruct& entry = *(*FUniformBuffers)[i];
        if (!entry.Buffer)
            continue;
        TBufferObject& buffer = *entry.Buffer;
        if (FUniformBuffersModified) {
            buffer.Unlink();
            entry.Pushed.clear();
        }
        buffer.LinkWithBindingPoint(static_cast<std::uint32_t>(i), false);
        buffer.LinkWithShaderProgram(this, entry.Name, nullptr, 0, false);
        PushChangedBytes(entry);
    }
    FUniformBuffersModified = false;
}

int TShaderProgram::UniformLocation(const char*) const {
    return -1;
}

void TShaderProgram::SetUniformMatrix(int, const float*) {}

int TShaderProgram::UniformBlockIndex(const std::string&) const {
    return -1;
}

void TShaderProgram::SetUniformBlockBinding(int, std::uint32_t) {}

bool TShaderProgram::BindBlock(const std::string& AName, std::uint32_t ABinding) {
    TBlockBinding& block = FBlockBinding;
    if (block.Index == -2 || block.Name != AName)
        block = {AName, UniformBlockIndex(AName), 0, false};
    if (block.Index < 0)
        return false;
    if (!block.Set || block.Binding != ABinding) {
        SetUniformBlockBinding(block.Index, ABinding);
        block.Binding = ABinding;
        block.Set = true;
    }
    return true;
}

void TShaderProgram::SetDrawMatrix(int ASlot, const char* AName, const TMatrix3D& AValue) {
    if (ASlot < 0 || ASlot >= DRAW_MATRIX_SLOTS)
        throw Exception(
            Format("TShaderProgram.SetDrawMatrix: slot %d out of range", {static_cast<long long>(ASlot)}));
    TDrawMatrix& slot = FDrawMatrices[static_cast<std::size_t>(ASlot)];
    if (slot.Location == -2)
        slot.Location = UniformLocation(AName);
    if (slot.Location < 0)
        return;
    if (slot.Held && std::memcmp(&slot.Value, &AValue, sizeof AValue) == 0)
        return;
    SetUniformMatrix(slot.Location, &AValue.m11);
    slot.Value = AValue;
    slot.Held = true;
    ++FDrawMatrixWrites;
}

void TContextShaderSourceHelper::AddVariables(TContextShaderSource& ASource,
                                              const std::vector<TContextShaderVariable>& AVariables) {
    ASource.Variables.insert(ASource.Variables.end(), AVariables.begin(), AVariables.end());
}

void RemoveProgramsUsingShader(std::uint64_t AShader) {
    auto* programs = TVantrelContext::FPrograms;
    if (!programs || AShader == 0)
        return;
    auto stale =
        std::stable_partition(programs->begin(), programs->end(),
                              [&](const TShaderProgram* AProgram) { return !AProgram->UsesShader(AShader); });
    for (auto it = stale; it != programs->end(); ++it) {
        if (TVantrelContext::FCurrentProgram == *it)
            TVantrelContext::FCurrentProgram = nullptr;
        delete *it;
    }
    programs->erase(stale, programs->end());
}

} // namespace Vantrel
