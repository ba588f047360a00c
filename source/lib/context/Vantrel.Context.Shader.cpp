/*
 * Holds the part of a shader program that does not depend on the graphics API, and hands the rest
 * to a back end through ShaderProgramClass and virtual methods. Its main job is to avoid needless
 * work per draw: it keeps copies of the bytes last uploaded to uniform buffers and of the values
 * last written to uniforms, and sends only what differs. Such a copy has to match what the GPU
 * side holds, so it is changed only after a successful write and dropped when that can no longer
 * be assumed. Registered uniform buffers are numbered by their position in one list, while shared
 * blocks live in a small fixed cache.
 */
#include "lib/context/Vantrel.Context.Shader.h"

#include "lib/context/Vantrel.Context.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <array>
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
    // Equal stretches are skipped 64 bytes at a time, then the rest goes byte by byte. With the
    // only difference at 130 in [0, 200), the chunks at 0 and 64 match, the one at 128 does not,
    // and the byte loop stops at 130.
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
    // The same from the back. For a difference at 130 only, with AFrom 130 and AEnd 200, the chunk
    // 136 to 200 matches, fewer than 64 bytes remain, and the byte loop walks down to 131. The
    // changed span is then [130, 131).
    constexpr std::size_t CHUNK = 64;
    std::size_t end = AEnd;
    while (end - AFrom >= CHUNK && std::memcmp(A + end - CHUNK, B + end - CHUNK, CHUNK) == 0)
        end -= CHUNK;
    while (end > AFrom + 1 && A[end - 1] == B[end - 1])
        --end;
    return end;
}

// The table in force while no back end is installed. It names no ReleaseCurrent, which is the case
// TShaderProgram::ReleaseCurrent tests for.
constexpr TShaderProgramClass BASE_PROGRAM_CLASS{&CreateBaseProgram, &BuildBaseShader, &ActivateBaseDefault,
                                                 &FreeBaseShader};

} // namespace

// Being constinit, the slot is filled before any dynamic initialisation runs, so start-up code in
// another source file can install a back end without depending on initialisation order.
constinit TBackEndSlot<const TShaderProgramClass*> TShaderProgram::ShaderProgramClass{&BASE_PROGRAM_CLASS};

// Construction and linking are separate steps because DoInitialize is virtual and has to run on
// the finished back-end object. If it throws, the unique_ptr destroys the program.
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

// A handle of 0 stands for a shader that was never built and is ignored.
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

// Creates a buffer for a named block, uploads its first contents and adds it to the list. A name
// already registered returns the existing entry, and the data and size passed are then ignored.
// The entry stores the AData pointer, not a copy, and PushUniformBuffers reads through it later,
// so the memory must outlive the entry. The returned pointer survives growth of the list, as the
// entries are held by unique_ptr, but not unregistering.
TUniformBufferStruct* TShaderProgram::RegisterUniformBuffer(const std::string& AName, const void* AData,
                                                            std::int64_t ASize) {
    if (TUniformBufferStruct* existing = GetUniformBufferByName(AName))
        return existing;
    if (!FUniformBuffers)
        FUniformBuffers = std::make_unique<std::vector<std::unique_ptr<TUniformBufferStruct>>>();
    const int count = static_cast<int>(FUniformBuffers->size());
    const int vertexBlocks = TVantrelContext::MaxVertexShaderUniformBlocks();
    // A limit of 1 or less counts as no support and gives null, whereas a full list is an error.
    // With a limit of 14, the fourteenth block (count 13) is accepted and the fifteenth throws.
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
    // The binding is the position the entry is about to take in the list, so it must be read
    // before push_back.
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
    // Makes the next PushUniformBuffers link all buffers anew.
    FUniformBuffersModified = true;
    return FUniformBuffers->back().get();
}

// Takes the monitor a second time inside UnregisterUniformBufferByIdx, so the monitor has to be
// re-entrant. An unknown name gives index -1, which that method ignores.
void TShaderProgram::UnregisterUniformBufferByName(const std::string& AName) {
    std::scoped_lock lock(FUniformBuffersMonitor);
    UnregisterUniformBufferByIdx(IndexOfUniformBuffer(AName));
}

void TShaderProgram::UnregisterUniformBufferByIdx(int AIdx) {
    std::scoped_lock lock(FUniformBuffersMonitor);
    if (!FUniformBuffers || AIdx < 0 || AIdx >= static_cast<int>(FUniformBuffers->size()))
        return;
    // The entry leaves the list before it is freed, so the list never holds an empty pointer or a
    // half-released entry. Later entries move down one place, which changes their binding points;
    // the modified flag makes the next push relink them.
    std::unique_ptr<TUniformBufferStruct> entry =
        std::move((*FUniformBuffers)[static_cast<std::size_t>(AIdx)]);
    FUniformBuffers->erase(FUniformBuffers->begin() + AIdx);
    FreeUniformBufferStruct(*entry);
    FUniformBuffersModified = true;
}

// Frees each entry through the virtual FreeUniformBufferStruct, so a back end must call this from
// its own destructor, while its override is still in effect.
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

namespace {

// The spans of an entry's bytes that are compared with its last upload, in order: from
// PerDrawBytes to the end, without the unread window and the skipped spans.
struct TComparedSpans {
    // ComparedSpans puts the per-draw gap, the unread window and up to MAX_SKIPPED spans into its
    // gaps. One gap always starts at 0 and has no span before it, so even with the tail there are
    // never more spans than gaps and this size suffices.
    std::array<std::pair<std::size_t, std::size_t>, TUniformBufferStruct::MAX_SKIPPED + 2> Items{};
    std::size_t Count = 0;
};

// Turns the parts to leave out into the parts to compare, clamping all offsets to 0..ASize. For
// 256 bytes with PerDrawBytes 64 and an unread window of 128 to 160, the gaps are [0, 64) and
// [128, 160), and the result is [64, 128) and [160, 256).
TComparedSpans ComparedSpans(const TUniformBufferStruct& AEntry, std::size_t ASize) {
    const auto clamp = [ASize](std::int64_t AValue) {
        return std::min(static_cast<std::size_t>(std::max<std::int64_t>(AValue, 0)), ASize);
    };
    std::array<std::pair<std::size_t, std::size_t>, TUniformBufferStruct::MAX_SKIPPED + 2> gaps{};
    std::size_t gapCount = 0;
    gaps[gapCount++] = {0, clamp(AEntry.PerDrawBytes)};
    gaps[gapCount++] = {clamp(AEntry.UnreadFrom), clamp(AEntry.UnreadTo)};
    if (AEntry.Skipped.size() > TUniformBufferStruct::MAX_SKIPPED)
        throw Exception(Format("uniform block %s: more than %d skipped spans",
                               {AEntry.Name, static_cast<long long>(TUniformBufferStruct::MAX_SKIPPED)}));
    for (const auto& [first, last] : AEntry.Skipped)
        gaps[gapCount++] = {clamp(first), clamp(last)};
    // The sweep below needs the gaps ordered by start. Overlapping or nested gaps merge, because
    // the position only ever moves forward; an empty gap such as {0, 0} changes nothing.
    std::sort(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gapCount));
    TComparedSpans result;
    std::size_t at = 0;
    for (std::size_t i = 0; i < gapCount; ++i) {
        if (gaps[i].first > at)
            result.Items[result.Count++] = {at, gaps[i].first};
        at = std::max(at, gaps[i].second);
    }
    if (at < ASize)
        result.Items[result.Count++] = {at, ASize};
    return result;
}

// Whether the entry's buffer holds as many bytes as the entry and its last upload is known.
bool HoldsLastUpload(const TUniformBufferStruct& AEntry) {
    const auto size = static_cast<std::size_t>(std::max<std::int64_t>(AEntry.Size, 0));
    return AEntry.Buffer && AEntry.Data && size > 0 && AEntry.Pushed.size() == size &&
           AEntry.Buffer->Size() == AEntry.Size;
}

} // namespace

// Tells whether the buffer can serve the entry's data as it stands. Only the compared spans count,
// so a match says nothing about the per-draw bytes, the unread window or the skipped spans. An
// entry without a known upload never matches.
bool PushedBytesMatch(const TUniformBufferStruct& AEntry) {
    if (!HoldsLastUpload(AEntry))
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(AEntry.Data);
    const std::uint8_t* held = AEntry.Pushed.data();
    const TComparedSpans spans = ComparedSpans(AEntry, AEntry.Pushed.size());
    for (std::size_t i = 0; i < spans.Count; ++i) {
        const auto [first, end] = spans.Items[i];
        if (std::memcmp(bytes + first, held + first, end - first) != 0)
            return false;
    }
    return true;
}

// Brings the buffer up to date with the least upload. Pushed mirrors what the buffer holds, not
// what Data holds: bytes in a gap may differ from Data until some upload covers them. Uploads,
// UploadedBytes and SkippedUploads count the outcome.
void PushChangedBytes(TUniformBufferStruct& AEntry) {
    if (!AEntry.Buffer)
        return;
    TBufferObject& buffer = *AEntry.Buffer;
    const auto* bytes = static_cast<const std::uint8_t*>(AEntry.Data);
    const auto size = static_cast<std::size_t>(std::max<std::int64_t>(AEntry.Size, 0));
    // The buffer holds the last bytes pushed: only the span that changed since goes up.
    if (HoldsLastUpload(AEntry)) {
        const std::uint8_t* held = AEntry.Pushed.data();
        const TComparedSpans spans = ComparedSpans(AEntry, size);
        // Most pushes change nothing: one comparison of each compared span answers them.
        std::size_t firstSpan = spans.Count, lastSpan = 0;
        for (std::size_t i = 0; i < spans.Count; ++i) {
            const auto [from, end] = spans.Items[i];
            if (std::memcmp(bytes + from, held + from, end - from) != 0) {
                firstSpan = std::min(firstSpan, i);
                lastSpan = i;
            }
        }
        if (firstSpan == spans.Count) {
            ++AEntry.SkippedUploads;
            return;
        }
        // One continuous range goes up, from the first difference to the last, including any gap
        // in between. With compared spans [64, 128) and [160, 256) and changes at 70 and 200, the
        // range is [70, 201), 131 bytes, and the window from 128 to 160 is refreshed too.
        const std::size_t first =
            FirstDifference(bytes, held, spans.Items[firstSpan].first, spans.Items[firstSpan].second);
        // When the last changed span is not the first one, the search starts at that span's
        // beginning. That byte need not differ, but the span is known to contain a difference, so
        // the scan stops there.
        const std::size_t end =
            EndOfDifference(bytes, held, lastSpan == firstSpan ? first : spans.Items[lastSpan].first,
                            spans.Items[lastSpan].second);
        buffer.Bind();
        try {
            buffer.PushRange(static_cast<std::int64_t>(first), bytes + first,
                             static_cast<std::int64_t>(end - first));
        } catch (...) {
            buffer.Unbind();
            throw;
        }
        buffer.Unbind();
        // Done only after the push succeeded; on an exception the mirror keeps its former bytes.
        std::memcpy(AEntry.Pushed.data() + first, bytes + first, end - first);
        ++AEntry.Uploads;
        AEntry.UploadedBytes += end - first;
        return;
    }
    // Forgets the old mirror before the full push, so a failure leaves the contents marked as
    // unknown and the next call pushes everything again.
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

// Finds or makes a buffer that holds the bytes AShape describes, so users with equal contents
// share one upload. AHint belongs to the caller: it names the place to try first, may be out of
// range, and is updated to the place returned. The entry stays in the cache and can be given other
// contents by a later call.
TUniformBufferStruct* TShaderProgram::ShareBlock(const TUniformBufferStruct& AShape, int& AHint) {
    ++FSharedBlockUses;
    // Not a pure test: once name and size agree, the kept entry takes over the shape's data
    // pointer and spans, even if the bytes then turn out to differ. That does no harm to the
    // mirror, as Pushed still describes the buffer itself.
    const auto fits = [&](TSharedBlock& AKept) {
        TUniformBufferStruct& entry = AKept.Entry;
        if (entry.Name != AShape.Name || entry.Size != AShape.Size)
            return false;
        entry.Data = AShape.Data;
        entry.PerDrawBytes = AShape.PerDrawBytes;
        entry.UnreadFrom = AShape.UnreadFrom;
        entry.UnreadTo = AShape.UnreadTo;
        if (entry.Skipped != AShape.Skipped)
            entry.Skipped = AShape.Skipped;
        return PushedBytesMatch(entry);
    };
    // FSharedBlockUses grows by one per call and serves as the clock, so the smallest LastUse
    // marks the buffer used longest ago.
    const auto use = [&](int AIndex) {
        TSharedBlock& kept = *FSharedBlocks[static_cast<std::size_t>(AIndex)];
        kept.LastUse = FSharedBlockUses;
        AHint = AIndex;
        return &kept.Entry;
    };
    // Users mostly find the buffer they used last; then any other that holds their bytes.
    if (AHint >= 0 && AHint < SHARED_BLOCKS && FSharedBlocks[static_cast<std::size_t>(AHint)] &&
        fits(*FSharedBlocks[static_cast<std::size_t>(AHint)])) {
        ++FSharedBlocks[static_cast<std::size_t>(AHint)]->Entry.SkippedUploads;
        return use(AHint);
    }
    int chosen = -1;
    for (int i = 0; i < SHARED_BLOCKS; ++i) {
        const auto& kept = FSharedBlocks[static_cast<std::size_t>(i)];
        if (i != AHint && kept && fits(*kept)) {
            ++kept->Entry.SkippedUploads;
            return use(i);
        }
    }
    // None holds them: an empty place, else the buffer used longest ago takes them.
    for (int i = 0; i < SHARED_BLOCKS && chosen < 0; ++i)
        if (!FSharedBlocks[static_cast<std::size_t>(i)])
            chosen = i;
    // All places are taken: LastUse values of 7, 3 and 5 would choose index 1, and on a tie the
    // lower index stays.
    if (chosen < 0) {
        chosen = 0;
        for (int i = 1; i < SHARED_BLOCKS; ++i)
            if (FSharedBlocks[static_cast<std::size_t>(i)]->LastUse <
                FSharedBlocks[static_cast<std::size_t>(chosen)]->LastUse)
                chosen = i;
    }
    auto& kept = FSharedBlocks[static_cast<std::size_t>(chosen)];
    if (!kept) {
        // The place is filled only once the buffer exists, so a place that is not empty can be
        // relied on to have one. On failure the place stays empty and AHint is unchanged.
        auto made = std::make_unique<TSharedBlock>();
        made->Entry.Buffer = TBufferObject::Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform);
        if (!made->Entry.Buffer)
            return nullptr;
        kept = std::move(made);
    }
    TUniformBufferStruct& entry = kept->Entry;
    if (entry.Name != AShape.Name || entry.Size != AShape.Size) {
        entry.Name = AShape.Name;
        entry.Binding = AShape.Binding;
        entry.Size = AShape.Size;
        // A mirror of another block's bytes means nothing for this one; clearing it forces a full
        // push.
        entry.Pushed.clear();
    }
    fits(*kept); // takes the shape's data and spans
    PushChangedBytes(entry);
    return use(chosen);
}

const TUniformBufferStruct* TShaderProgram::SharedBlock(int AIndex) const {
    if (AIndex < 0 || AIndex >= SHARED_BLOCKS || !FSharedBlocks[static_cast<std::size_t>(AIndex)])
        return nullptr;
    return &FSharedBlocks[static_cast<std::size_t>(AIndex)]->Entry;
}

// Links each registered buffer to the binding point equal to its list position, ties the block
// name to it and uploads what changed. Expected before drawing with the program.
void TShaderProgram::PushUniformBuffers() {
    std::scoped_lock lock(FUniformBuffersMonitor);
    if (!FUniformBuffers)
        return;
    for (std::size_t i = 0; i < FUniformBuffers->size(); ++i) {
        TUniformBufferStruct& entry = *(*FUniformBuffers)[i];
        if (!entry.Buffer)
            continue;
        TBufferObject& buffer = *entry.Buffer;
        // After a change to the list the positions may have shifted: removing the first of three
        // moves the others from 1 and 2 to 0 and 1. The old links are dropped, and clearing the
        // mirror makes PushChangedBytes upload in full.
        if (FUniformBuffersModified) {
            buffer.Unlink();
            entry.Pushed.clear();
        }
        buffer.LinkWithBindingPoint(static_cast<std::uint32_t>(i), false);
        buffer.LinkWithShaderProgram(this, entry.Name, nullptr, 0, false);
        PushChangedBytes(entry);
    }
    // Reset only after the whole loop, so if one buffer throws, the next call relinks all of them
    // again.
    FUniformBuffersModified = false;
}

// With -1 for each name, SetDrawMatrix, SetDrawValue and SetDrawRows return before they reach the
// empty setters below, so a back end without such uniforms need not override anything.
int TShaderProgram::UniformLocation(const char*) const {
    return -1;
}

void TShaderProgram::SetUniformMatrix(int, const float*) {}

void TShaderProgram::SetUniformFloats(int, const float*, int) {}

void TShaderProgram::SetUniformRows(int, const float*, int) {}

// A constant answer means that no outside change is ever reported, so held values stay trusted.
std::uint64_t TShaderProgram::OutsideChanges(const void*& AState) const {
    AState = nullptr;
    return 0;
}

int TShaderProgram::UniformBlockIndex(const std::string&) const {
    return -1;
}

void TShaderProgram::SetUniformBlockBinding(int, std::uint32_t) {}

// Ties a named uniform block to a binding point and returns false if the program has no such
// block. Index -2 marks an unused slot and -1 a block looked up and not found, so a missing block
// is not asked for again while its slot lasts. A third name displaces the one in the last slot.
bool TShaderProgram::BindBlock(const std::string& AName, std::uint32_t ABinding) {
    // The slot of that name, else one not used yet, else the second.
    TBlockBinding* slot = nullptr;
    for (TBlockBinding& candidate : FBlockBindings)
        if (candidate.Index != -2 && candidate.Name == AName) {
            slot = &candidate;
            break;
        }
    if (!slot) {
        slot = &FBlockBindings.back();
        for (TBlockBinding& candidate : FBlockBindings)
            if (candidate.Index == -2) {
                slot = &candidate;
                break;
            }
        *slot = {AName, UniformBlockIndex(AName), 0, false};
    }
    TBlockBinding& block = *slot;
    if (block.Index < 0)
        return false;
    // The driver is called only when the binding is new or differs. A slot taken over by another
    // name starts with Set false, so its first call always goes through.
    if (!block.Set || block.Binding != ABinding) {
        SetUniformBlockBinding(block.Index, ABinding);
        block.Binding = ABinding;
        block.Set = true;
    }
    return true;
}

// Has to run before a Held value is consulted; otherwise a write could be skipped although the
// program now contains something else.
void TShaderProgram::TrustHeldValues() {
    // Outside code may have set the program's uniforms (a game's own GL, a Reset between frames),
    // or another context is current: nothing held is trusted then.
    const void* state = nullptr;
    const std::uint64_t outside = OutsideChanges(state);
    if (state == FHeldState && outside == FHeldOutside)
        return;
    for (TDrawMatrix& matrix : FDrawMatrices)
        matrix.Held = false;
    for (TDrawValue& value : FDrawValues)
        value.Held = false;
    // An emptied Held can never equal a row count of at least 1, so it needs no separate flag.
    if (FDrawRows)
        for (TDrawRows& rows : *FDrawRows)
            rows.Held.clear();
    FHeldState = state;
    FHeldOutside = outside;
}

// Looks the location up once per slot: -2 means not asked yet, -1 not in the program. AName is
// ignored after that, so a slot must always be used with the same name within one program.
bool TShaderProgram::ReadsDrawMatrix(int ASlot, const char* AName) {
    if (ASlot < 0 || ASlot >= DRAW_MATRIX_SLOTS)
        throw Exception(
            Format("TShaderProgram.ReadsDrawMatrix: slot %d out of range", {static_cast<long long>(ASlot)}));
    TDrawMatrix& slot = FDrawMatrices[static_cast<std::size_t>(ASlot)];
    if (slot.Location == -2)
        slot.Location = UniformLocation(AName);
    return slot.Location >= 0;
}

void TShaderProgram::SetDrawMatrix(int ASlot, const char* AName, const TMatrix3D& AValue) {
    if (ASlot < 0 || ASlot >= DRAW_MATRIX_SLOTS)
        throw Exception(
            Format("TShaderProgram.SetDrawMatrix: slot %d out of range", {static_cast<long long>(ASlot)}));
    if (!ReadsDrawMatrix(ASlot, AName))
        return;
    TrustHeldValues();
    TDrawMatrix& slot = FDrawMatrices[static_cast<std::size_t>(ASlot)];
    // Compares bits, not numbers: 0.0 and -0.0 count as different and cause one extra write, while
    // a NaN with the same bits counts as equal.
    if (slot.Held && std::memcmp(&slot.Value, &AValue, sizeof AValue) == 0)
        return;
    SetUniformMatrix(slot.Location, &AValue.m11);
    slot.Value = AValue;
    slot.Held = true;
    ++FDrawMatrixWrites;
}

void TShaderProgram::SetDrawValue(int ASlot, const char* AName, const float* AValues, int ACount) {
    if (ASlot < 0 || ASlot >= DRAW_VALUE_SLOTS || ACount < 1 || ACount > 4)
        throw Exception(Format("TShaderProgram.SetDrawValue: slot %d or count %d out of range",
                               {static_cast<long long>(ASlot), static_cast<long long>(ACount)}));
    TDrawValue& slot = FDrawValues[static_cast<std::size_t>(ASlot)];
    if (slot.Location == -2)
        slot.Location = UniformLocation(AName);
    if (slot.Location < 0)
        return;
    TrustHeldValues();
    // Only the ACount floats passed are compared and stored, for example 12 bytes for 3 floats.
    const auto bytes = sizeof(float) * static_cast<std::size_t>(ACount);
    if (slot.Held && std::memcmp(slot.Value.data(), AValues, bytes) == 0)
        return;
    SetUniformFloats(slot.Location, AValues, ACount);
    std::memcpy(slot.Value.data(), AValues, bytes);
    slot.Held = true;
    ++FDrawValueWrites;
}

void TShaderProgram::SetDrawRows(int ASlot, const char* AName, const TVector3D* ARows, int ACount) {
    if (ASlot < 0 || ASlot >= DRAW_ROWS_SLOTS || ACount < 1 || ACount > DRAW_ROWS_MAX)
        throw Exception(Format("TShaderProgram.SetDrawRows: slot %d or count %d out of range",
                               {static_cast<long long>(ASlot), static_cast<long long>(ACount)}));
    // Made on first use, so programs that never set rows do not carry the array. TrustHeldValues
    // allows for its absence.
    if (!FDrawRows)
        FDrawRows = std::make_unique<std::array<TDrawRows, DRAW_ROWS_SLOTS>>();
    TrustHeldValues();
    TDrawRows& slot = (*FDrawRows)[static_cast<std::size_t>(ASlot)];
    if (slot.Location == -2)
        slot.Location = UniformLocation(AName);
    if (slot.Location < 0)
        return;
    const auto count = static_cast<std::size_t>(ACount);
    // A different number of rows also counts as a change, and the sizes are compared first so that
    // memcmp never reads past the held rows.
    if (slot.Held.size() == count && std::memcmp(slot.Held.data(), ARows, sizeof(TVector3D) * count) == 0)
        return;
    // The rows are passed on as one run of floats starting at the first X, which holds only while
    // a vector is exactly four floats without padding.
    static_assert(sizeof(TVector3D) == 4 * sizeof(float));
    SetUniformRows(slot.Location, &ARows->X, ACount);
    slot.Held.assign(ARows, ARows + count);
    ++FDrawRowsWrites;
}

// Appends after the variables already present. AVariables must not be the source's own list, as a
// vector cannot insert a range of itself.
void TContextShaderSourceHelper::AddVariables(TContextShaderSource& ASource,
                                              const std::vector<TContextShaderVariable>& AVariables) {
    ASource.Variables.insert(ASource.Variables.end(), AVariables.begin(), AVariables.end());
}

// Deletes the context's programs that use the given shader. The pointers in FPrograms are owned by
// that list, so other holders must not keep using a program removed here.
void RemoveProgramsUsingShader(std::uint64_t AShader) {
    auto* programs = TVantrelContext::FPrograms;
    if (!programs || AShader == 0)
        return;
    // The partition keeps the surviving programs in order and gathers the others intact at the
    // end. std::remove_if would not do, since it leaves the tail unspecified and the pointers
    // there still have to be deleted.
    auto stale =
        std::stable_partition(programs->begin(), programs->end(),
                              [&](const TShaderProgram* AProgram) { return !AProgram->UsesShader(AShader); });
    for (auto it = stale; it != programs->end(); ++it) {
        // Cleared before the delete, so the context is never left pointing at a destroyed program.
        if (TVantrelContext::FCurrentProgram == *it)
            TVantrelContext::FCurrentProgram = nullptr;
        delete *it;
    }
    programs->erase(stale, programs->end());
}

} // namespace Vantrel
