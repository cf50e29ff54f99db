// PNG through libpng. libpng reports errors by calling our handler, which
// jumps back to the setjmp point; the objects that must survive the jump live
// in the caller's frame, never in the frame that calls setjmp.
#include "core/TFile.h"
#include "core/TPath.h"
#include "io/Image.h"
#include "io/ImageCodecs.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace
{

// Deflate cannot expand by more than about 1032:1, so a file of n bytes never
// holds more than this many bytes of raw scanlines.
constexpr uint64_t kMaxDeflateRatio = 1040;

// Read position in a file held in memory. The bytes are borrowed and must outlive the decoding;
// pos never passes size.
struct PngSource
{
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// libpng requires that its error handler does not return, hence the jump to the setjmp of readPng
// or writePng.
void pngError(png_structp png, png_const_charp)
{
    longjmp(png_jmpbuf(png), 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep dst, png_size_t length)
{
    auto* src = (PngSource*)png_get_io_ptr(png);
    // The subtraction cannot wrap because pos stays at or below size. png_error does not return,
    // so the copy is never reached with too few bytes.
    if (length > src->size - src->pos)
        png_error(png, "read past end");
    memcpy(dst, src->data + src->pos, length);
    src->pos += length;
}

struct PngReadState
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngSource source{};
    // Pointers into the output buffer, which must not be resized while rows are being read.
    std::vector<png_bytep> rows;
};

// Everything that may longjmp happens here; locals are plain values only.
bool readPng(PngReadState& s, bool wantAlpha, DecodedImage& out)
{
    // Control comes back here with a nonzero value when a libpng call below fails; out may be
    // partly filled by then.
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_read_fn(s.png, &s.source, pngRead);
    png_set_sig_bytes(s.png, 8);
    // decodePng has already checked the 8 signature bytes, so reading starts behind them. This
    // offset and the count given to png_set_sig_bytes must agree.
    s.source.pos = 8;
    png_read_info(s.png, s.info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(s.png, s.info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    int fileChannels = png_get_channels(s.png, s.info);
    if (width < 1 || height < 1)
        return false;
    // Bits per row rounded up to bytes, plus the filter byte: 10 pixels of 1-bit grey take (10 +
    // 7) / 8 + 1 = 3. The test runs before any pixel buffer is allocated, and the constant added
    // to the limit leaves room for very small files.
    uint64_t rawRow = ((uint64_t)width * (uint64_t)(bitDepth * fileChannels) + 7) / 8 + 1;
    if ((uint64_t)height * rawRow > (uint64_t)s.source.size * kMaxDeflateRatio + 65536)
        return false;

    // Palette indices become RGB, or RGBA when the file has a transparency chunk.
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_expand(s.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(s.png);
    if (png_get_valid(s.png, s.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(s.png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s.png);
    int passes = 1;
    if (interlace != PNG_INTERLACE_NONE)
        passes = png_set_interlace_handling(s.png);
    if (fileChannels == 1)
        png_set_gray_to_rgb(s.png);
    // The opaque value must match the sample depth. Depths below 8 have been expanded to 8 bits by
    // now and take 0xFF.
    if (wantAlpha && fileChannels < 4)
        png_set_add_alpha(s.png, bitDepth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    // fileChannels is the count before any conversion, so this strips alpha from true RGBA files.
    // Grey with alpha counts 2 there, keeps its alpha, arrives at the channel test below with 4
    // channels and is refused.
    if (!wantAlpha && fileChannels == 4)
        png_set_strip_alpha(s.png);
    // Must follow all the conversions requested above; the channel count, depth and row size read
    // next describe the converted rows.
    png_read_update_info(s.png, s.info);

    int channels = png_get_channels(s.png, s.info);
    int depth = png_get_bit_depth(s.png, s.info);
    if (channels != (wantAlpha ? 4 : 3) || (depth != 8 && depth != 16))
        return false;
    size_t rowBytes = png_get_rowbytes(s.png, s.info);
    // Rows have to be packed without padding, as DecodedImage promises and the loaders' pixel
    // offsets assume.
    if (rowBytes != (size_t)width * channels * (depth / 8))
        return false;
    if (!imageSizeAllowed(width, height, (int64_t)channels * (depth / 8)))
        return false;

    out.width = (int32_t)width;
    out.height = (int32_t)height;
    out.channels = channels;
    out.bitDepth = depth;
    out.kind = kSampleUnsigned;
    out.bigEndian16 = true;
    out.bytes.assign(rowBytes * height, 0);
    s.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        s.rows[y] = out.bytes.data() + rowBytes * y;
    // An interlaced image needs several passes, each adding pixels to the same rows, so the buffer
    // has to keep its content between them.
    for (int pass = 0; pass < passes; ++pass)
        png_read_rows(s.png, s.rows.data(), nullptr, height);
    // Reads the chunks after the pixels; a file that runs out of bytes here fails to load even
    // though its rows are complete.
    png_read_end(s.png, nullptr);
    return true;
}

}  // namespace

bool decodePng(const uint8_t* data, size_t size, bool wantAlpha, DecodedImage& out)
{
    static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < 8 || memcmp(data, kSignature, 8) != 0)
        return false;
    // The state lives in this frame, so it is still intact after a jump inside readPng, and the
    // libpng objects are destroyed on success and failure alike.
    PngReadState s;
    s.source = {data, size, 0};
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!s.png)
        return false;
    s.info = png_create_info_struct(s.png);
    bool ok = s.info && readPng(s, wantAlpha, out);
    png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
    return ok;
}

namespace
{

void pngWrite(png_structp png, png_bytep src, png_size_t length)
{
    auto* out = (TOutputStream*)png_get_io_ptr(png);
    // A failed write becomes a libpng error, which makes writePng return false.
    if (!out->write(src, length))
        png_error(png, "write failed");
}

// Does nothing because savePng flushes the stream itself once the image is finished.
void pngFlush(png_structp) {}

struct PngWriteState
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
};

bool writePng(PngWriteState& s, TOutputStream& out, int width, int height, const uint8_t* pixels, bool withAlpha)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_write_fn(s.png, &out, pngWrite, pngFlush);
    png_set_IHDR(s.png, s.info, (png_uint_32)width, (png_uint_32)height, 8,
                 withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s.png, s.info);
    size_t rowBytes = (size_t)width * (withAlpha ? 4 : 3);
    s.rows.resize((size_t)height);
    // The cast drops const to suit libpng's row type; the rows point straight into the caller's
    // pixels, without a copy.
    for (int y = 0; y < height; ++y)
        s.rows[(size_t)y] = (png_bytep)(pixels + rowBytes * (size_t)y);
    png_write_image(s.png, s.rows.data());
    png_write_end(s.png, nullptr);
    return true;
}

}  // namespace

bool savePng(TOutputStream& out, int width, int height, const uint8_t* pixels, bool withAlpha)
{
    if (width < 1 || height < 1 || !pixels)
        return false;
    PngWriteState s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!s.png)
        return false;
    s.info = png_create_info_struct(s.png);
    bool ok = s.info && writePng(s, out, width, height, pixels, withAlpha);
    png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr);
    // The flush counts towards the result, since a buffered stream may report a failed write only
    // at this point.
    return ok && out.flushBuffer();
}

bool savePngFile(const char* path, int width, int height, const uint8_t* pixels, bool withAlpha)
{
    return saveStreamSafely(path,
                            [&](TOutputStream& file) { return savePng(file, width, height, pixels, withAlpha); });
}
