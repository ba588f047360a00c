#include "platform/io/Platform.Pictures.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

// jpeglib.h expects FILE to be declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace Platform {

namespace {

// Deflate turns one byte into at most 1032; a PNG whose file is too short for its declared rows
// at that rate is truncated, whatever its compressed data says.
constexpr std::size_t MAX_DEFLATE_RATIO = 1032;
// One GIF code (at least 2 bits) stands for at most 4096 pixels.
constexpr std::size_t MAX_LZW_PIXELS_PER_BYTE = 4 * 4096;
// Real progressive JPEGs have about ten scans; each scan walks the whole picture again, so a
// small file with thousands of scans would keep the decoder busy for seconds.
constexpr int MAX_JPEG_SCANS = 100;
// Ancillary PNG chunks (text, profiles) are skipped anyway; they may not make libpng hold more.
constexpr png_alloc_size_t MAX_PNG_CHUNK_BYTES = 8u << 20;
constexpr png_uint_32 MAX_PNG_CHUNKS = 128;

// A decoder's report of a bad picture; DecodePicture adds the source name.
struct TPictureFault {
    std::string Reason;
};

[[noreturn]] void FailPicture(std::string AReason) {
    throw TPictureFault{std::move(AReason)};
}

std::string SizeText(std::int64_t AWidth, std::int64_t AHeight) {
    return std::to_string(AWidth) + " x " + std::to_string(AHeight);
}

bool WithinBudget(std::int64_t AWidth, std::int64_t AHeight) {
    return AWidth >= 0 && AHeight >= 0 && AWidth <= MaxBitmapSide && AHeight <= MaxBitmapSide &&
           std::size_t(AWidth) * std::size_t(AHeight) * BGRA_BYTES <= MaxBitmapBytes;
}

// A size read from a header: at least one pixel, within the budget and within AMaxBytes (the
// caller's share of it).
std::size_t CheckedPictureSize(std::int64_t AWidth, std::int64_t AHeight, std::size_t AMaxBytes) {
    if (AWidth <= 0 || AHeight <= 0)
        FailPicture("empty picture (" + SizeText(AWidth, AHeight) + ")");
    if (!WithinBudget(AWidth, AHeight))
        FailPicture("picture size " + SizeText(AWidth, AHeight) + " is too large");
    const std::size_t bytes = std::size_t(AWidth) * std::size_t(AHeight) * BGRA_BYTES;
    if (bytes > AMaxBytes)
        FailPicture("picture size " + SizeText(AWidth, AHeight) + " is beyond the " +
                    std::to_string(AMaxBytes) + " bytes left of the picture budget");
    return bytes;
}

[[noreturn]] void FailTruncated() {
    FailPicture("picture data is truncated");
}

struct TInput {
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Offset = 0;
    // Pixel memory the decoder may reuse (see TPixelRows).
    TPixelBytes* Recycled = nullptr;
    // The budget of this picture (see DecodePicture).
    std::size_t MaxBytes = MaxBitmapBytes;

    std::size_t Remaining() const { return Size - Offset; }
    std::size_t Read(void* ADest, std::size_t ACount) {
        const std::size_t count = std::min(ACount, Remaining());
        if (count > 0)
            std::memcpy(ADest, Data + Offset, count);
        Offset += count;
        return count;
    }
};

// How TPixelRows takes its memory: the whole picture at once (address space, not memory: the
// decoders that use it have seen data enough for the picture first), or as rows arrive, for
// pictures whose data cannot be weighed before it is decoded. Growing doubles, so it copies less
// than the picture in all; while the last copy is made the old block is held beside the new one.
enum class TRowMemory { Whole, AsDecoded };

// The decoded pixels, grown as rows are finished, so a picture whose data ends early costs what
// was decoded, not what its header declared. Rows come uninitialised: every decoder writes each
// byte of the rows it asks for, except where AppendZeroed says otherwise.
class TPixelRows {
public:
    TPixelRows(std::int64_t AWidth, std::int64_t AHeight, const TInput& AInput,
               TRowMemory AMemory = TRowMemory::Whole)
        : FWidth(int(AWidth)), FHeight(int(AHeight)),
          FBytes(CheckedPictureSize(AWidth, AHeight, AInput.MaxBytes)) {
        // Memory to take instead of fresh memory when it holds exactly the picture's bytes.
        if (AInput.Recycled && AInput.Recycled->capacity() == FBytes) {
            FPixels = std::move(*AInput.Recycled);
            FPixels.clear();
        }
        if (AMemory == TRowMemory::Whole)
            FPixels.reserve(FBytes);
    }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    std::size_t Pitch() const { return std::size_t(FWidth) * BGRA_BYTES; }

    // The next ACount rows (fewer at the bottom), uninitialised.
    std::uint8_t* Append(int ACount) {
        ACount = std::min(ACount, FHeight - FDone);
        const std::size_t bytes = std::size_t(FDone + ACount) * Pitch();
        // Doubling keeps the copies of a picture that grows row by row linear in its size.
        if (bytes > FPixels.capacity())
            FPixels.reserve(std::min(FBytes, std::max(bytes, 2 * FPixels.capacity())));
        FPixels.resize(bytes);
        std::uint8_t* rows = Row(FDone);
        FDone += ACount;
        return rows;
    }
    // The next ACount rows, transparent black: for decoders that leave pixels unwritten.
    std::uint8_t* AppendZeroed(int ACount) {
        const int first = FDone;
        std::uint8_t* rows = Append(ACount);
        std::memset(rows, 0, std::size_t(FDone - first) * Pitch());
        return rows;
    }
    std::uint8_t* Row(int ARow) { return FPixels.data() + std::size_t(ARow) * Pitch(); }

    TDecodedPicture Finish() {
        if (FDone != FHeight)
            FailTruncated();
        return {FWidth, FHeight, std::move(FPixels)};
    }

private:
    int FWidth;
    int FHeight;
    std::size_t FBytes;
    int FDone = 0;
    TPixelBytes FPixels;
};

void Unpremultiply(std::uint8_t* APixels, std::size_t ACount) {
    for (std::size_t i = 0; i < ACount; ++i) {
        std::uint8_t* p = APixels + i * 4;
        if (p[3] == 0 || p[3] == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            p[c] = std::uint8_t(std::min(255, (p[c] * 255 + p[3] / 2) / p[3]));
    }
}

// PNG (libpng). libpng reports errors by a long jump back to ReadPng; the frames it jumps over are
// libpng's own and ReadPng keeps no object with a destructor.

struct TPngState {
    TInput Input;
    char Message[420] = "";
    char Warning[200] = "";
};

void PngError(png_structp APng, png_const_charp AMessage) {
    auto* state = static_cast<TPngState*>(png_get_error_ptr(APng));
    // libpng says which header field is wrong in a warning just before the error.
    if (std::strcmp(AMessage, "Invalid IHDR data") == 0 && state->Warning[0])
        std::snprintf(state->Message, sizeof state->Message, "%s (%s)", AMessage, state->Warning);
    else
        std::snprintf(state->Message, sizeof state->Message, "%s", AMessage);
    png_longjmp(APng, 1);
}

void PngWarning(png_structp APng, png_const_charp AMessage) {
    auto* state = static_cast<TPngState*>(png_get_error_ptr(APng));
    std::snprintf(state->Warning, sizeof state->Warning, "%s", AMessage);
}

void PngRead(png_structp APng, png_bytep AData, std::size_t ACount) {
    auto* state = static_cast<TPngState*>(png_get_io_ptr(APng));
    if (state->Input.Read(AData, ACount) != ACount)
        png_error(APng, "picture data is truncated");
}

bool ReadPng(png_structp APng, png_infop AInfo, TPngState& AState, std::unique_ptr<TPixelRows>& ARows) {
    if (setjmp(png_jmpbuf(APng)))
        return false;
    png_set_user_limits(APng, MaxBitmapSide, MaxBitmapSide);
    png_set_chunk_cache_max(APng, MAX_PNG_CHUNKS);
    png_set_chunk_malloc_max(APng, MAX_PNG_CHUNK_BYTES);
    png_set_read_fn(APng, &AState, PngRead);
    png_read_info(APng, AInfo);

    const png_uint_32 width = png_get_image_width(APng, AInfo);
    const png_uint_32 height = png_get_image_height(APng, AInfo);
    const std::size_t rowBits =
        std::size_t(width) * png_get_channels(APng, AInfo) * png_get_bit_depth(APng, AInfo);
    CheckedPictureSize(width, height, AState.Input.MaxBytes);
    if (std::size_t(height) * (1 + (rowBits + 7) / 8) / MAX_DEFLATE_RATIO > AState.Input.Remaining())
        FailTruncated();
    ARows = std::make_unique<TPixelRows>(width, height, AState.Input);

    const png_byte colour = png_get_color_type(APng, AInfo);
    png_set_expand(APng);
    png_set_scale_16(APng);
    png_set_gray_to_rgb(APng);
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(APng, AInfo, PNG_INFO_tRNS))
        png_set_filler(APng, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(APng);
    const int passes = png_set_interlace_handling(APng);
    png_read_update_info(APng, AInfo);
    if (png_get_rowbytes(APng, AInfo) != ARows->Pitch())
        FailPicture("unexpected PNG row layout");

    if (passes == 1) {
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(APng, ARows->Append(1), nullptr);
        return true;
    }
    // Interlaced rows are refined over several passes, so all of them must exist from the start.
    ARows->AppendZeroed(int(height));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(APng, ARows->Row(int(y)), nullptr);
    return true;
}

TDecodedPicture DecodePng(const TInput& AInput) {
    TPngState state{AInput};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    if (!png)
        FailPicture("cannot start the PNG decoder");
    png_infop info = png_create_info_struct(png);
    struct TGuard {
        png_structp& Png;
        png_infop& Info;
        ~TGuard() { png_destroy_read_struct(&Png, &Info, nullptr); }
    } guard{png, info};
    if (!info)
        FailPicture("cannot start the PNG decoder");
    std::unique_ptr<TPixelRows> rows;
    if (!ReadPng(png, info, state, rows))
        FailPicture(state.Message);
    return rows->Finish();
}

// JPEG (libjpeg-turbo). Errors end in a long jump back to ReadJpeg, as for PNG.

struct TJpegState {
    jpeg_error_mgr Errors; // first, so libjpeg's pointer to it is a pointer to the whole state
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

TJpegState& JpegState(j_common_ptr AInfo) {
    return *reinterpret_cast<TJpegState*>(AInfo->err);
}

[[noreturn]] void JpegFail(j_common_ptr AInfo) {
    AInfo->err->format_message(AInfo, JpegState(AInfo).Message);
    std::longjmp(JpegState(AInfo).Jump, 1);
}

// libjpeg carries on after corrupt or missing data, filling in what it could not read; only
// warnings about the headers' own oddities leave every pixel as the file meant it.
void JpegMessage(j_common_ptr AInfo, int ALevel) {
    if (ALevel >= 0)
        return;
    switch (AInfo->err->msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC:
        return;
    default:
        JpegFail(AInfo);
    }
}

void JpegProgress(j_common_ptr AInfo) {
    const auto* info = reinterpret_cast<j_decompress_ptr>(AInfo);
    if (info->input_scan_number <= MAX_JPEG_SCANS)
        return;
    std::snprintf(JpegState(AInfo).Message, JMSG_LENGTH_MAX, "JPEG has more than %d scans", MAX_JPEG_SCANS);
    std::longjmp(JpegState(AInfo).Jump, 1);
}

// CMYK as written by Adobe's tools is inverted (255 is no ink); other writers store ink amounts.
void CmykToBgra(std::uint8_t* APixels, std::size_t ACount, bool AInverted) {
    for (std::size_t i = 0; i < ACount; ++i) {
        std::uint8_t* p = APixels + i * 4;
        int c = p[0], m = p[1], y = p[2], k = p[3];
        if (!AInverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = std::uint8_t((y * k + 127) / 255);
        p[1] = std::uint8_t((m * k + 127) / 255);
        p[2] = std::uint8_t((c * k + 127) / 255);
        p[3] = 255;
    }
}

bool ReadJpeg(jpeg_decompress_struct& AInfo, TJpegState& AState, const TInput& AInput,
              std::unique_ptr<TPixelRows>& ARows) {
    if (setjmp(AState.Jump))
        return false;
    jpeg_create_decompress(&AInfo);
    // Beyond this libjpeg would need a backing store it does not have, and stops with an error.
    AInfo.mem->max_memory_to_use = long(MaxBitmapBytes);
    AInfo.progress = &AState.Progress;
    jpeg_mem_src(&AInfo, AInput.Data, static_cast<unsigned long>(AInput.Size));
    jpeg_read_header(&AInfo, TRUE);
    CheckedPictureSize(AInfo.image_width, AInfo.image_height, AInput.MaxBytes);
    // Huffman coding spends at least one bit on every 8 x 8 block of every component (its DC
    // code is never shorter), in whichever scan codes it: a file too short for that at the size
    // its header declares is truncated, and is refused before the decoder's coefficients and the
    // rows are reserved. (Arithmetic coding has no such floor; libjpeg's memory limit holds it.)
    if (!AInfo.arith_code) {
        std::size_t blocks = 0;
        for (int c = 0; c < AInfo.num_components; ++c)
            blocks += std::size_t(AInfo.comp_info[c].width_in_blocks) *
                      std::size_t(AInfo.comp_info[c].height_in_blocks);
        if (blocks / 8 > AInput.Size)
            FailTruncated();
    }
    ARows = std::make_unique<TPixelRows>(AInfo.image_width, AInfo.image_height, AInput);
    const bool cmyk = AInfo.jpeg_color_space == JCS_CMYK || AInfo.jpeg_color_space == JCS_YCCK;
    AInfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&AInfo);
    if (AInfo.output_width != AInfo.image_width || AInfo.output_height != AInfo.image_height ||
        AInfo.output_components != BGRA_BYTES)
        FailPicture("unexpected JPEG output layout");
    while (AInfo.output_scanline < AInfo.output_height) {
        JSAMPROW row = ARows->Append(1);
        if (jpeg_read_scanlines(&AInfo, &row, 1) != 1)
            FailTruncated();
        if (cmyk)
            CmykToBgra(row, AInfo.output_width, AInfo.saw_Adobe_marker);
    }
    return true;
}

TDecodedPicture DecodeJpeg(const TInput& AInput) {
    TJpegState state{};
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&state.Errors);
    state.Errors.error_exit = JpegFail;
    state.Errors.emit_message = JpegMessage;
    state.Progress.progress_monitor = JpegProgress;
    struct TGuard {
        jpeg_decompress_struct& Info;
        ~TGuard() { jpeg_destroy_decompress(&Info); }
    } guard{info};
    std::unique_ptr<TPixelRows> rows;
    if (!ReadJpeg(info, state, AInput, rows))
        FailPicture(state.Message);
    return rows->Finish();
}

// GIF (giflib): the first image, placed on the logical screen; what it does not cover is
// transparent, and so are its pixels of the transparent colour. The screen may be no larger than
// the data could fill at the best rate a GIF code gives.

// Follows one image's LZW codes as giflib reads them (least significant bit first, widths growing
// with its table, a clear code starting over) without decoding pixels, to tell where the image
// data ends: at its end code, or where the codes have covered every pixel of the frame. Sub-blocks
// after that are padding, however many there are.
class TGifCodeWalk {
public:
    TGifCodeWalk(unsigned AMinimumCodeSize, std::size_t APixels)
        : FCodeSize(std::min(AMinimumCodeSize, 11u)), FClear(1u << FCodeSize), FPixels(APixels) {
        Restart();
    }

    // Takes the next byte of image data; false once the data has ended before it (the byte is
    // padding).
    bool Take(std::uint8_t AByte) {
        if (FEnded)
            return false;
        FBits |= std::uint32_t(AByte) << FHeld;
        FHeld += 8;
        while (!FEnded && FHeld >= FWidth) {
            const unsigned code = FBits & ((1u << FWidth) - 1);
            FBits >>= FWidth;
            FHeld -= FWidth;
            Code(code);
        }
        return true;
    }

private:
    static constexpr unsigned MAX_CODES = 4096;

    void Restart() {
        FWidth = FCodeSize + 1;
        FNext = FClear + 2;
        FRunning = FNext;
        FLimit = 1u << FWidth;
        FPrevious = -1;
    }

    void Code(unsigned ACode) {
        // giflib widens after the code that fills the table's current width (counting one more
        // code than the table holds), up to 12 bits.
        if (FRunning < MAX_CODES + 1 && ++FRunning > FLimit && FWidth < 12) {
            FLimit <<= 1;
            ++FWidth;
        }
        if (ACode == FClear) {
            Restart();
            return;
        }
        if (ACode == FClear + 1) {
            FEnded = true;
            return;
        }
        std::size_t length = 1;
        if (ACode >= FClear + 2) {
            if (ACode < FNext)
                length = FLength[ACode];
            else if (FPrevious >= 0)
                length = std::size_t(FLength[FPrevious]) + 1; // the code being defined
            else {
                FEnded = true; // undefined: giflib refuses the image here
                return;
            }
        }
        if (FPrevious >= 0 && FNext < MAX_CODES)
            FLength[FNext++] = std::uint16_t(std::min<std::size_t>(PreviousLength() + 1, MAX_CODES));
        FPrevious = int(ACode);
        FCovered += length;
        if (FCovered >= FPixels)
            FEnded = true;
    }

    std::size_t PreviousLength() const { return unsigned(FPrevious) < FClear ? 1 : FLength[FPrevious]; }

    const unsigned FCodeSize;
    const unsigned FClear;
    const std::size_t FPixels;
    std::uint16_t FLength[MAX_CODES] = {};
    std::uint32_t FBits = 0;
    unsigned FHeld = 0;
    unsigned FWidth = 0;
    unsigned FNext = 0;
    unsigned FRunning = 0;
    unsigned FLimit = 0;
    int FPrevious = -1;
    std::size_t FCovered = 0;
    bool FEnded = false;
};

// The bytes of image data the file's frames hold: of every image up to the trailer, the data
// sub-blocks up to its end (see TGifCodeWalk). What follows, or a block structure that stops
// making sense, is no picture data (giflib reports a broken structure itself as it reads).
std::size_t GifImageDataBytes(const std::uint8_t* AData, std::size_t ASize) {
    constexpr std::size_t SCREEN_DESCRIPTOR_END = 13;
    if (ASize < SCREEN_DESCRIPTOR_END)
        return 0;
    const auto colourTableBytes = [](std::uint8_t APacked) {
        return (APacked & 0x80) ? std::size_t(3) << ((APacked & 7) + 1) : 0;
    };
    std::size_t at = SCREEN_DESCRIPTOR_END + colourTableBytes(AData[10]);
    std::size_t total = 0;
    // Walks sub-blocks up to their terminator, counting the bytes AWalk takes; false when the
    // data ends first.
    const auto subBlocks = [&](TGifCodeWalk* AWalk) {
        while (at < ASize) {
            const std::size_t length = AData[at++];
            if (length == 0)
                return true;
            const std::size_t present = std::min(length, ASize - at);
            for (std::size_t i = 0; AWalk && i < present && AWalk->Take(AData[at + i]); ++i)
                ++total;
            at += length;
        }
        return false;
    };
    while (at < ASize) {
        const std::uint8_t introducer = AData[at++];
        if (introducer == 0x21) { // extension: its label, then its sub-blocks
            ++at;
            if (!subBlocks(nullptr))
                break;
        } else if (introducer == 0x2C) { // image: descriptor, colour table, code size, data
            constexpr std::size_t IMAGE_DESCRIPTOR_BYTES = 9;
            if (at + IMAGE_DESCRIPTOR_BYTES + 1 > ASize)
                break;
            const std::uint8_t* descriptor = AData + at;
            const std::size_t pixels = std::size_t(descriptor[4] | descriptor[5] << 8) *
                                       std::size_t(descriptor[6] | descriptor[7] << 8);
            at += IMAGE_DESCRIPTOR_BYTES + colourTableBytes(descriptor[IMAGE_DESCRIPTOR_BYTES - 1]);
            if (at >= ASize)
                break;
            const auto walk = std::make_unique<TGifCodeWalk>(AData[at++], pixels);
            if (!subBlocks(walk.get()))
                break;
        } else { // the trailer, or no GIF structure any more
            break;
        }
    }
    return total;
}

int GifRead(GifFileType* AGif, GifByteType* AData, int ACount) {
    auto* input = static_cast<TInput*>(AGif->UserData);
    return ACount <= 0 ? 0 : int(input->Read(AData, std::size_t(ACount)));
}

struct TGifCloser {
    void operator()(GifFileType* AGif) const {
        int error = 0;
        DGifCloseFile(AGif, &error);
    }
};

[[noreturn]] void FailGif(int AError) {
    const char* text = GifErrorString(AError);
    FailPicture(text ? std::string("GIF: ") + text : "GIF error " + std::to_string(AError));
}

// Skips an extension; a graphic control block gives the transparent colour of the next image.
void ReadGifExtension(GifFileType* AGif, int& ATransparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(AGif, &code, &block) == GIF_ERROR)
        FailGif(AGif->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
            ATransparent = control.TransparentColor;
    }
    while (block)
        if (DGifGetExtensionNext(AGif, &block) == GIF_ERROR)
            FailGif(AGif->Error);
}

TDecodedPicture DecodeGif(TInput AInput) {
    int error = 0;
    const std::unique_ptr<GifFileType, TGifCloser> gif(DGifOpen(&AInput, GifRead, &error));
    if (!gif)
        FailGif(error);
    CheckedPictureSize(gif->SWidth, gif->SHeight, AInput.MaxBytes);
    int transparent = NO_TRANSPARENT_COLOR;
    for (GifRecordType record = UNDEFINED_RECORD_TYPE; record != IMAGE_DESC_RECORD_TYPE;) {
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
            FailGif(gif->Error);
        if (record == TERMINATE_RECORD_TYPE)
            FailPicture("GIF holds no image");
        if (record == EXTENSION_RECORD_TYPE)
            ReadGifExtension(gif.get(), transparent);
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        FailGif(gif->Error);
    const GifImageDesc frame = gif->Image;
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours)
        FailPicture("GIF image has no colour table");
    CheckedPictureSize(frame.Width, frame.Height, MaxBitmapBytes);
    // Both the frame and the screen (filled whole) are held to the best rate a code gives, against
    // the image data the frames really hold: a tiny frame on a vast screen, padded out with bytes
    // after its codes or after the trailer, is still a few bytes asking for gigabytes.
    const std::size_t imageData = GifImageDataBytes(AInput.Data, AInput.Size);
    const std::size_t area = std::size_t(frame.Width) * std::size_t(frame.Height);
    if (area / MAX_LZW_PIXELS_PER_BYTE > imageData)
        FailTruncated();
    const std::size_t screen = std::size_t(gif->SWidth) * std::size_t(gif->SHeight);
    if (screen / MAX_LZW_PIXELS_PER_BYTE > imageData)
        FailPicture("GIF screen " + SizeText(gif->SWidth, gif->SHeight) + " is too large for " +
                    std::to_string(imageData) + (imageData == 1 ? " byte" : " bytes") + " of image data");

    // The frame is clipped to the screen: its lines are decoded one at a time into one line's
    // indices, and only the part of a line on the screen is kept. Decoding stops after the last
    // line that reaches the screen, so a frame far larger than its screen costs what is shown.
    TPixelRows canvas(gif->SWidth, gif->SHeight, AInput);
    canvas.Append(canvas.Height());
    const std::int64_t frameLeft = frame.Left, frameTop = frame.Top;
    const int left = int(std::clamp<std::int64_t>(frameLeft, 0, canvas.Width()));
    const int right = int(std::clamp<std::int64_t>(frameLeft + frame.Width, left, canvas.Width()));
    const int top = int(std::clamp<std::int64_t>(frameTop, 0, canvas.Height()));
    const int bottom = int(std::clamp<std::int64_t>(frameTop + frame.Height, top, canvas.Height()));
    // Each pixel of the screen is written once: transparent black outside the frame now, the
    // frame's colours as its lines arrive.
    for (int y = 0; y < canvas.Height(); ++y) {
        std::uint8_t* row = canvas.Row(y);
        if (y < top || y >= bottom || left == right) {
            std::memset(row, 0, canvas.Pitch());
            continue;
        }
        std::memset(row, 0, std::size_t(left) * BGRA_BYTES);
        std::memset(row + std::size_t(right) * BGRA_BYTES, 0,
                    std::size_t(canvas.Width() - right) * BGRA_BYTES);
    }
    if (left == right || top == bottom)
        return canvas.Finish();

    struct TPass {
        int First, Step;
    };
    static constexpr TPass SEQUENTIAL[] = {{0, 1}};
    static constexpr TPass INTERLACED[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    const auto passes =
        frame.Interlace ? std::span<const TPass>(INTERLACED) : std::span<const TPass>(SEQUENTIAL);
    // The frame's lines (counted from its top) that land on the screen, and the last of them in
    // the order the file holds them.
    const int firstShown = top - frame.Top, endShown = bottom - frame.Top;
    int lastPass = 0, lastLine = -1;
    for (int p = 0; p < int(passes.size()); ++p) {
        int last = -1;
        for (int y = passes[p].First; y < endShown; y += passes[p].Step)
            if (y >= firstShown)
                last = y;
        if (last >= 0) {
            lastPass = p;
            lastLine = last;
        }
    }
    // giflib writes every index of a line or fails, so the line starts uninitialised.
    const auto line = std::make_unique_for_overwrite<GifPixelType[]>(std::size_t(frame.Width));
    for (int p = 0; p <= lastPass; ++p)
        for (int y = passes[p].First; y < frame.Height && (p < lastPass || y <= lastLine);
             y += passes[p].Step) {
            if (DGifGetLine(gif.get(), line.get(), frame.Width) == GIF_ERROR)
                FailGif(gif->Error);
            if (y < firstShown || y >= endShown)
                continue;
            std::uint8_t* row = canvas.Row(int(frame.Top) + y);
            for (int x = left; x < right; ++x) {
                const int index = line[std::size_t(x - frame.Left)];
                std::uint32_t bgra = 0;
                if (index != transparent) {
                    bgra = 0xFF000000u;
                    if (index < colours->ColorCount) {
                        const GifColorType& colour = colours->Colors[index];
                        bgra |=
                            std::uint32_t(colour.Red) << 16 | std::uint32_t(colour.Green) << 8 | colour.Blue;
                    }
                }
                std::memcpy(row + std::size_t(x) * BGRA_BYTES, &bgra, sizeof bgra);
            }
        }
    return canvas.Finish();
}

// BMP: uncompressed and bit-field pictures of 1 to 32 bits per pixel, read by our own checked
// reader. Every offset and count comes from the file, so each is checked against its size first.

std::uint16_t Le16(const std::uint8_t* AData) {
    return std::uint16_t(AData[0] | AData[1] << 8);
}

std::uint32_t Le32(const std::uint8_t* AData) {
    return std::uint32_t(AData[0]) | std::uint32_t(AData[1]) << 8 | std::uint32_t(AData[2]) << 16 |
           std::uint32_t(AData[3]) << 24;
}

struct TBmpChannel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    std::uint64_t Max = 0;

    static TBmpChannel Create(std::uint32_t AMask) {
        TBmpChannel channel;
        if (AMask == 0)
            return channel;
        channel.Mask = AMask;
        channel.Shift = std::countr_zero(AMask);
        channel.Max = (std::uint64_t(1) << std::popcount(AMask)) - 1;
        if ((AMask >> channel.Shift) != channel.Max)
            FailPicture("BMP colour mask is not contiguous");
        return channel;
    }
    // The channel scaled to 8 bits; AMissing when the picture has no such channel.
    std::uint8_t Get(std::uint32_t APixel, std::uint8_t AMissing) const {
        if (Max == 0)
            return AMissing;
        return std::uint8_t((((APixel & Mask) >> Shift) * 255 + Max / 2) / Max);
    }
};

enum : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

TDecodedPicture DecodeBmp(const TInput& AInput) {
    const std::uint8_t* file = AInput.Data;
    const std::size_t size = AInput.Size;
    constexpr std::size_t FILE_HEADER = 14;
    if (size < FILE_HEADER + 4)
        FailTruncated();
    const std::uint32_t dataOffset = Le32(file + 10);
    const std::uint32_t headerSize = Le32(file + FILE_HEADER);
    const bool core = headerSize == 12;
    if (!core && (headerSize < 40 || headerSize > 124))
        FailPicture("unsupported BMP header size " + std::to_string(headerSize));
    if (FILE_HEADER + headerSize > size)
        FailTruncated();
    const std::uint8_t* header = file + FILE_HEADER;

    std::int64_t width, height;
    unsigned planes, bits;
    std::uint32_t compression = BI_RGB, coloursUsed = 0;
    if (core) {
        width = Le16(header + 4);
        height = Le16(header + 6);
        planes = Le16(header + 8);
        bits = Le16(header + 10);
    } else {
        width = std::int32_t(Le32(header + 4));
        height = std::int32_t(Le32(header + 8));
        planes = Le16(header + 12);
        bits = Le16(header + 14);
        compression = Le32(header + 16);
        coloursUsed = Le32(header + 32);
    }
    const bool topDown = height < 0;
    height = topDown ? -height : height;
    CheckedPictureSize(width, height, AInput.MaxBytes);
    if (planes != 1)
        FailPicture("BMP with " + std::to_string(planes) + " planes");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        FailPicture("unsupported BMP bit depth " + std::to_string(bits));

    // Masks follow the 40-byte header or lie inside the longer ones: the same place either way.
    TBmpChannel red, green, blue, alpha;
    if (compression == BI_RGB) {
        if (bits == 16) {
            red = TBmpChannel::Create(0x7C00);
            green = TBmpChannel::Create(0x03E0);
            blue = TBmpChannel::Create(0x001F);
        } else if (bits == 32) {
            alpha = TBmpChannel::Create(0xFF000000);
        }
    } else if ((compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) &&
               (bits == 16 || bits == 32)) {
        const bool hasAlpha = compression == BI_ALPHABITFIELDS || headerSize >= 56;
        if (FILE_HEADER + 40 + (hasAlpha ? 16 : 12) > size)
            FailTruncated();
        const std::uint8_t* masks = header + 40;
        red = TBmpChannel::Create(Le32(masks));
        green = TBmpChannel::Create(Le32(masks + 4));
        blue = TBmpChannel::Create(Le32(masks + 8));
        if (hasAlpha)
            alpha = TBmpChannel::Create(Le32(masks + 12));
    } else if (compression == BI_RLE8 || compression == BI_RLE4) {
        FailPicture("run-length encoded BMP is not supported");
    } else {
        FailPicture("unsupported BMP compression " + std::to_string(compression) + " at " +
                    std::to_string(bits) + " bits");
    }

    std::vector<std::uint32_t> palette; // 0xAARRGGBB
    if (bits <= 8) {
        const std::size_t entrySize = core ? 3 : 4;
        const std::size_t entries = coloursUsed && coloursUsed < (1u << bits) ? coloursUsed : (1u << bits);
        const std::size_t start = FILE_HEADER + headerSize;
        if (start + entries * entrySize > size)
            FailTruncated();
        for (std::size_t i = 0; i < entries; ++i) {
            const std::uint8_t* entry = file + start + i * entrySize;
            palette.push_back(0xFF000000u | std::uint32_t(entry[2]) << 16 | std::uint32_t(entry[1]) << 8 |
                              entry[0]);
        }
    }

    const std::size_t stride = (std::size_t(width) * bits + 31) / 32 * 4;
    const std::size_t lastRow = (std::size_t(width) * bits + 7) / 8; // the last row may lack its padding
    if (dataOffset > size || (size - dataOffset) < stride * std::size_t(height - 1) + lastRow)
        FailTruncated();

    TPixelRows rows(width, height, AInput);
    rows.Append(int(height));
    bool anyAlpha = false;
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        const std::uint8_t* source = file + dataOffset + std::size_t(fileRow) * stride;
        std::uint8_t* target = rows.Row(topDown ? fileRow : int(height) - 1 - fileRow);
        for (int x = 0; x < width; ++x, target += BGRA_BYTES) {
            std::uint32_t argb;
            if (bits <= 8) {
                const std::size_t bit = std::size_t(x) * bits;
                const unsigned index = (source[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                argb = index < palette.size() ? palette[index] : 0xFF000000u;
            } else if (bits == 24) {
                const std::uint8_t* p = source + std::size_t(x) * 3;
                argb = 0xFF000000u | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
            } else {
                const std::uint32_t value =
                    bits == 16 ? Le16(source + std::size_t(x) * 2) : Le32(source + std::size_t(x) * 4);
                const std::uint8_t a = alpha.Get(value, 255);
                anyAlpha = anyAlpha || a != 0;
                argb = std::uint32_t(a) << 24 | std::uint32_t(red.Get(value, 0)) << 16 |
                       std::uint32_t(green.Get(value, 0)) << 8 | blue.Get(value, 0);
            }
            std::memcpy(target, &argb, sizeof argb);
        }
    }
    // Many writers leave the fourth byte zero rather than meaning every pixel to be invisible.
    if (!anyAlpha && alpha.Max != 0)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                rows.Row(y)[std::size_t(x) * BGRA_BYTES + 3] = 255;
    return rows.Finish();
}

// TIFF (libtiff): every layout libtiff's RGBA reader knows, read a strip (or a row of tiles) at a
// time so that rows are only made for data that is there.

struct TTiffState {
    TInput Input;
    std::string Error;
    // The first warning of libjpeg's (inside JPEG-compressed strips) that data is missing or
    // corrupt: libjpeg fills in what it could not read, so the picture fails, as a JPEG does.
    std::string Corrupt;
};

tmsize_t TiffRead(thandle_t AHandle, void* AData, tmsize_t ACount) {
    auto* state = static_cast<TTiffState*>(AHandle);
    return ACount <= 0 ? 0 : tmsize_t(state->Input.Read(AData, std::size_t(ACount)));
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t TiffSeek(thandle_t AHandle, toff_t AOffset, int AWhence) {
    TInput& input = static_cast<TTiffState*>(AHandle)->Input;
    const std::uint64_t base = AWhence == SEEK_CUR ? input.Offset : AWhence == SEEK_END ? input.Size : 0;
    const std::uint64_t target = base + AOffset;
    if (AWhence < SEEK_SET || AWhence > SEEK_END || target < base || target > input.Size)
        return toff_t(-1);
    input.Offset = std::size_t(target);
    return target;
}

int TiffClose(thandle_t) {
    return 0;
}

toff_t TiffSize(thandle_t AHandle) {
    return static_cast<TTiffState*>(AHandle)->Input.Size;
}

int TiffMap(thandle_t, void**, toff_t*) {
    return 0;
}

void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* AState, const char*, const char* AFormat, va_list AArguments) {
    auto* state = static_cast<TTiffState*>(AState);
    if (state->Error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, AFormat, AArguments);
        state->Error = text;
    }
    return 1;
}

// Whether AText is what the printf format AFormat makes (each conversion standing for at least
// one character).
bool MadeByFormat(std::string_view AText, std::string_view AFormat) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0;;) {
        const std::size_t percent = AFormat.find('%', at);
        pieces.push_back(AFormat.substr(at, percent == std::string_view::npos ? percent : percent - at));
        if (percent == std::string_view::npos)
            break;
        at = AFormat.find_first_not_of("0123456789.-+ #l", percent + 1);
        if (at == std::string_view::npos)
            return false;
        ++at;
    }
    if (AText.substr(0, pieces[0].size()) != pieces[0])
        return false;
    std::size_t at = pieces[0].size();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (i + 1 == pieces.size())
            return AText.size() > at + pieces[i].size() && AText.ends_with(pieces[i]);
        const std::size_t found = AText.find(pieces[i], at + 1);
        if (found == std::string_view::npos)
            return false;
        at = found + pieces[i].size();
    }
    return at == AText.size();
}

// The same warnings as DecodeJpeg lets pass: oddities of the headers, never missing data.
bool HarmlessJpegWarning(std::string_view AText) {
    jpeg_error_mgr errors{};
    jpeg_std_error(&errors);
    for (const int code : {JWRN_ADOBE_XFORM, JWRN_EXTRANEOUS_DATA, JWRN_JFIF_MAJOR, JWRN_BOGUS_ICC})
        if (code <= errors.last_jpeg_message && MadeByFormat(AText, errors.jpeg_message_table[code]))
            return true;
    return false;
}

int TiffWarning(TIFF*, void* AState, const char* AModule, const char* AFormat, va_list AArguments) {
    auto* state = static_cast<TTiffState*>(AState);
    if (!AModule || std::string_view(AModule) != "JPEGLib" || !state->Corrupt.empty())
        return 1;
    char text[256];
    std::vsnprintf(text, sizeof text, AFormat, AArguments);
    if (!HarmlessJpegWarning(text))
        state->Corrupt = text;
    return 1;
}

[[noreturn]] void FailTiff(const TTiffState& AState, const char* AFallback) {
    if (!AState.Corrupt.empty())
        FailPicture("TIFF: " + AState.Corrupt);
    FailPicture("TIFF: " + (AState.Error.empty() ? std::string(AFallback) : AState.Error));
}

// A * B, or the largest value where that overflows (sizes from a file's tags can be anything).
std::uint64_t Times(std::uint64_t A, std::uint64_t B) {
    return B != 0 && A > UINT64_MAX / B ? UINT64_MAX : A * B;
}

// Bytes a strip or tile of AStored bytes can decode to at best, by its compression; 0 where the
// compression has no known best rate. ARowBytes and ARowPixels are the bytes and pixels of one of
// its decoded rows.
std::uint64_t TiffMostDecoded(std::uint16_t ACompression, std::uint64_t AStored, std::uint64_t ARowBytes,
                              std::uint64_t ARowPixels) {
    switch (ACompression) {
    case COMPRESSION_NONE:
        return AStored;
    case COMPRESSION_PACKBITS: // two bytes repeat one 128 times
        return AStored * 64;
    case COMPRESSION_LZW: // codes of at least 9 bits, each standing for at most 4096 bytes
        return AStored * 8 * 4096 / 9;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return AStored * MAX_DEFLATE_RATIO;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: // a row costs at least one bit (a row like the one above it)
        return Times(AStored * 8, ARowBytes);
    case COMPRESSION_JPEG: // Huffman coding: at least a bit for each 8 x 8 block (see ReadJpeg)
        return Times(AStored * 8 * 64, ARowBytes / std::max<std::uint64_t>(ARowPixels, 1) + 1);
    default:
        return 0;
    }
}

// Whether a JPEG stream (a strip or tile of a JPEG-compressed TIFF) is arithmetic-coded, which has
// no floor of a bit a block: its frame header says so.
bool ArithmeticJpeg(const std::uint8_t* AData, std::size_t ASize) {
    if (ASize < 4 || AData[0] != 0xFF || AData[1] != 0xD8)
        return false;
    for (std::size_t at = 2; at + 1 < ASize;) {
        if (AData[at] != 0xFF)
            return false;
        const std::uint8_t marker = AData[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker >= 0xC9 && marker <= 0xCF && marker != 0xCC)
            return true;
        if ((marker >= 0xC0 && marker <= 0xC7 && marker != 0xC4) || marker == 0xDA || marker == 0xD9)
            return false;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (at + 3 >= ASize)
            return false;
        at += 2 + (std::size_t(AData[at + 2]) << 8 | AData[at + 3]);
    }
    return false;
}

// The TIFF's strips or tiles, weighed before anything is reserved for the picture: each must lie
// inside the file; tiles may not be far larger than the picture; and, where the compression has
// a best rate, the data must be able to make the part of the picture each piece covers. A byte
// range counts once however many pieces name it. Returns whether the data was weighed (the
// compression has a known best rate).
bool WeighTiffData(TIFF* ATiff, std::uint32_t AWidth, std::uint32_t AHeight, const TInput& AInput) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(ATiff, TIFFTAG_COMPRESSION, &compression);
    const bool tiled = TIFFIsTiled(ATiff);
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(ATiff) : TIFFNumberOfStrips(ATiff);
    std::uint32_t pieceWidth = AWidth, pieceRows = AHeight;
    if (tiled) {
        TIFFGetField(ATiff, TIFFTAG_TILEWIDTH, &pieceWidth);
        TIFFGetField(ATiff, TIFFTAG_TILELENGTH, &pieceRows);
    } else {
        TIFFGetFieldDefaulted(ATiff, TIFFTAG_ROWSPERSTRIP, &pieceRows);
        pieceRows = std::clamp<std::uint32_t>(pieceRows, 1, AHeight);
    }
    const std::uint64_t rowBytes =
        std::uint64_t(tiled ? TIFFTileRowSize64(ATiff) : TIFFScanlineSize64(ATiff));
    if (pieces == 0 || rowBytes == 0 || pieceWidth == 0 || pieceRows == 0)
        FailTruncated();
    const std::uint64_t across = (std::uint64_t(AWidth) - 1) / pieceWidth + 1;
    const std::uint64_t down = (std::uint64_t(AHeight) - 1) / pieceRows + 1;
    const std::uint64_t perPlane = across * down;
    if (tiled) {
        // libtiff decodes every tile whole, whatever part of it is in the picture.
        const std::uint64_t planes = std::max<std::uint64_t>(pieces / perPlane, 1);
        const double picture = double(rowBytes) * AWidth / pieceWidth * AHeight * double(planes);
        if (double(pieces) * double(TIFFTileSize64(ATiff)) > 4 * picture + double(64u << 20))
            FailPicture("TIFF tiles of " + SizeText(pieceWidth, pieceRows) + " are too large for a " +
                        SizeText(AWidth, AHeight) + " picture");
    }
    bool weighed = TiffMostDecoded(compression, 1, 1, 1) != 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    ranges.reserve(pieces);
    std::uint64_t decodedInside = 0;
    for (std::uint32_t piece = 0; piece < pieces; ++piece) {
        int error = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(ATiff, piece, &error);
        const std::uint64_t stored = TIFFGetStrileByteCountWithErr(ATiff, piece, &error);
        if (error || stored == 0 || offset > AInput.Size || stored > AInput.Size - offset)
            FailTruncated();
        ranges.emplace_back(offset, offset + stored);
        if (compression == COMPRESSION_JPEG && ArithmeticJpeg(AInput.Data + offset, std::size_t(stored)))
            weighed = false;
        // The part of the piece inside the picture.
        const std::uint64_t column = tiled ? piece % perPlane % across : 0;
        const std::uint64_t row = piece % perPlane / across;
        const std::uint64_t cols = std::min<std::uint64_t>(pieceWidth, AWidth - column * pieceWidth);
        const std::uint64_t rows = std::min<std::uint64_t>(pieceRows, AHeight - row * pieceRows);
        const std::uint64_t decoded = Times((Times(rowBytes, cols) - 1) / pieceWidth + 1, rows);
        const std::uint64_t most = TiffMostDecoded(compression, stored, rowBytes, pieceWidth);
        if (decoded == 0 || (weighed && most < decoded))
            FailTruncated();
        decodedInside = decoded > UINT64_MAX - decodedInside ? UINT64_MAX : decodedInside + decoded;
    }
    if (!weighed)
        return false;
    // Shared or overlapping pieces: their bytes make the picture once.
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t distinct = 0, reached = 0;
    for (const auto& [first, last] : ranges) {
        distinct += last > std::max(first, reached) ? last - std::max(first, reached) : 0;
        reached = std::max(reached, last);
    }
    if (TiffMostDecoded(compression, distinct, rowBytes, pieceWidth) < decodedInside)
        FailTruncated();
    return true;
}

// Decodes one strip or tile whole through ABuffer, which grows only as the piece's rows decode:
// libtiff's own readers size a buffer for the whole piece, and clear it, before the codec reads a
// byte, so the pieces of a compression with no known best rate prove their data here first.
void ProveTiffPiece(TIFF* ATiff, const TTiffState& AState, bool ATiled, std::uint32_t APiece,
                    std::vector<std::uint8_t>& ABuffer) {
    const tmsize_t rowBytes = ATiled ? TIFFTileRowSize(ATiff) : TIFFScanlineSize(ATiff);
    const tmsize_t whole = ATiled ? TIFFTileSize(ATiff) : TIFFStripSize(ATiff);
    if (rowBytes <= 0 || whole <= 0)
        FailTiff(AState, "cannot size the picture data");
    for (tmsize_t want = std::min(rowBytes, whole);; want = std::min(2 * want, whole)) {
        if (ABuffer.size() < std::size_t(want))
            ABuffer.resize(std::size_t(want));
        const tmsize_t got = ATiled ? TIFFReadEncodedTile(ATiff, APiece, ABuffer.data(), want)
                                    : TIFFReadEncodedStrip(ATiff, APiece, ABuffer.data(), want);
        if (got < 0 || !AState.Corrupt.empty())
            FailTiff(AState, "cannot read the picture data");
        if (got < want || want == whole)
            return;
    }
}

struct TTiffImage : TIFFRGBAImage {
    TTiffImage() : TIFFRGBAImage{} {}
    ~TTiffImage() { TIFFRGBAImageEnd(this); }
    TTiffImage(const TTiffImage&) = delete;
    TTiffImage& operator=(const TTiffImage&) = delete;
};

TDecodedPicture DecodeTiff(const TInput& AInput) {
    TTiffState state{AInput, {}, {}};
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                               TIFFOpenOptionsFree);
    if (!options)
        FailPicture("cannot start the TIFF decoder");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(MaxBitmapBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &state);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, &state);
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(
        TIFFClientOpenExt("picture", "rm", &state, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                          TiffMap, TiffUnmap, options.get()),
        TIFFClose);
    if (!tiff)
        FailTiff(state, "cannot read the header");
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    CheckedPictureSize(width, height, AInput.MaxBytes);
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsCODECConfigured(compression))
        FailPicture("TIFF compression " + std::to_string(compression) + " is not supported");

    // libtiff's RGBA reader premultiplies unassociated alpha, and the bitmap keeps straight alpha:
    // such samples are declared associated so that they pass through as stored, and samples that
    // really are premultiplied are divided back afterwards.
    bool premultiplied = false;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0) {
        if (extraTypes[0] == EXTRASAMPLE_UNASSALPHA) {
            std::vector<std::uint16_t> types(extraTypes, extraTypes + extraCount);
            types[0] = EXTRASAMPLE_ASSOCALPHA;
            TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, extraCount, types.data());
        } else {
            premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
        }
    }

    char message[1024] = "";
    TTiffImage image;
    if (!TIFFRGBAImageOK(tiff.get(), message) || !TIFFRGBAImageBegin(&image, tiff.get(), 1, message))
        FailPicture(std::string("TIFF: ") + message);
    // Bottom-up files are read in their own row order (libtiff flips only within a band) and
    // turned over at the end.
    const bool bottomUp =
        image.orientation == ORIENTATION_BOTLEFT || image.orientation == ORIENTATION_BOTRIGHT ||
        image.orientation == ORIENTATION_LEFTBOT || image.orientation == ORIENTATION_RIGHTBOT;
    image.req_orientation = bottomUp ? ORIENTATION_BOTLEFT : ORIENTATION_TOPLEFT;
    const bool tiled = TIFFIsTiled(tiff.get());
    std::uint32_t band = 0;
    TIFFGetFieldDefaulted(tiff.get(), tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<std::uint32_t>(band, 1, height);
    // The data has been weighed against the picture at its compression's best rate, as for the
    // other formats, unless that compression has no known best rate: then each strip or tile
    // proves its data before libtiff reads it, and the picture grows with the rows that decode.
    const bool weighed = WeighTiffData(tiff.get(), width, height, AInput);
    const bool compressed = compression != COMPRESSION_NONE;
    std::uint16_t planes = 1, samples = 1;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planes);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    const std::uint16_t planeCount = planes == PLANARCONFIG_SEPARATE ? samples : 1;
    std::uint32_t tileWidth = width;
    if (tiled)
        TIFFGetField(tiff.get(), TIFFTAG_TILEWIDTH, &tileWidth);
    std::vector<std::uint8_t> proof;

    // A long weighed strip is read in parts that double (libtiff decodes a strip from its start
    // each time: twice the work at most), so that data that breaks off stops the read early.
    TPixelRows rows(width, height, AInput, weighed ? TRowMemory::Whole : TRowMemory::AsDecoded);
    constexpr std::uint32_t FIRST_PART_ROWS = 16;
    for (std::uint32_t y = 0; y < height;) {
        std::uint32_t count = std::min(band - y % band, height - y);
        if (!weighed && y % band == 0)
            for (std::uint16_t plane = 0; plane < planeCount; ++plane) {
                if (!tiled)
                    ProveTiffPiece(tiff.get(), state, false, TIFFComputeStrip(tiff.get(), y, plane), proof);
                else
                    for (std::uint32_t x = 0; x < width; x += std::max<std::uint32_t>(tileWidth, 1))
                        ProveTiffPiece(tiff.get(), state, true, TIFFComputeTile(tiff.get(), x, y, 0, plane),
                                       proof);
            }
        else if (compressed && !tiled && weighed)
            count = std::min(count, std::max(FIRST_PART_ROWS, y % band));
        image.row_offset = int(y);
        std::uint8_t* target = rows.AppendZeroed(int(count));
        if (!TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t*>(target), width, count) ||
            !state.Corrupt.empty())
            FailTiff(state, "cannot read the picture data");
        SwapRedBlue(target, std::size_t(width) * count);
        if (premultiplied)
            Unpremultiply(target, std::size_t(width) * count);
        y += count;
    }
    if (bottomUp)
        for (int top = 0, bottom = int(height) - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(rows.Row(top), rows.Row(top) + rows.Pitch(), rows.Row(bottom));
    return rows.Finish();
}

bool StartsWith(const std::uint8_t* AData, std::size_t ASize, std::string_view APrefix) {
    return ASize >= APrefix.size() && std::memcmp(AData, APrefix.data(), APrefix.size()) == 0;
}

} // namespace

std::size_t BitmapByteSize(int AWidth, int AHeight) {
    if (AWidth < 0 || AHeight < 0)
        throw EBitmapError("invalid bitmap size " + SizeText(AWidth, AHeight));
    if (!WithinBudget(AWidth, AHeight))
        throw EBitmapError("bitmap size " + SizeText(AWidth, AHeight) + " is too large");
    return std::size_t(AWidth) * std::size_t(AHeight) * BGRA_BYTES;
}

TPictureKind DetectPictureKind(const void* AData, std::size_t ASize) {
    const auto* data = static_cast<const std::uint8_t*>(AData);
    if (!data)
        return TPictureKind::Unknown;
    using namespace std::string_view_literals;
    if (StartsWith(data, ASize, "\x89PNG\r\n\x1A\n"sv))
        return TPictureKind::Png;
    if (StartsWith(data, ASize, "\xFF\xD8\xFF"sv))
        return TPictureKind::Jpeg;
    if (StartsWith(data, ASize, "GIF87a"sv) || StartsWith(data, ASize, "GIF89a"sv))
        return TPictureKind::Gif;
    if (StartsWith(data, ASize, "BM"sv))
        return TPictureKind::Bmp;
    if (StartsWith(data, ASize, "II*\0"sv) || StartsWith(data, ASize, "MM\0*"sv) ||
        StartsWith(data, ASize, "II+\0"sv) || StartsWith(data, ASize, "MM\0+"sv))
        return TPictureKind::Tiff;
    return TPictureKind::Unknown;
}

TDecodedPicture DecodePicture(const void* AData, std::size_t ASize, const std::string& ASourceName,
                              TPixelBytes ARecycled, std::size_t AMaxBytes) {
    try {
        if (!AData || ASize == 0)
            FailPicture("no data");
        const TInput input{static_cast<const std::uint8_t*>(AData), ASize, 0, &ARecycled,
                           std::min(AMaxBytes, MaxBitmapBytes)};
        switch (DetectPictureKind(AData, ASize)) {
        case TPictureKind::Png:
            return DecodePng(input);
        case TPictureKind::Jpeg:
            return DecodeJpeg(input);
        case TPictureKind::Gif:
            return DecodeGif(input);
        case TPictureKind::Bmp:
            return DecodeBmp(input);
        case TPictureKind::Tiff:
            return DecodeTiff(input);
        case TPictureKind::Unknown:
            break;
        }
        FailPicture("unknown picture format (PNG, JPEG, GIF, BMP and TIFF are read)");
    } catch (const TPictureFault& fault) {
        throw EBitmapCodecError("cannot decode picture from " + ASourceName + ": " + fault.Reason);
    }
}

} // namespace Platform
