// TIFF through libtiff, read from memory. Errors and warnings go to per-file
// handlers that only note them, so nothing reaches the terminal and no global
// libtiff state is touched.
#include "io/ImageCodecs.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

// LZW and Deflate top out at a few thousand to one; a file declaring more
// pixels than that is refused before libtiff or we allocate for it.
constexpr uint64_t kMaxTiffRatio = 4096;

// The bytes belong to the caller and must outlive the handle. pos may lie past size, because
// memSeek does not limit it.
struct MemoryFile
{
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;
};

// Copies what is left, up to n bytes: with 10 bytes remaining, a request for 64 returns 10.
// Testing pos against size first keeps the unsigned subtraction from wrapping after a seek past
// the end.
tmsize_t memRead(thandle_t h, void* dst, tmsize_t n)
{
    auto* f = (MemoryFile*)h;
    if (n <= 0 || f->pos >= f->size)
        return 0;
    uint64_t count = std::min<uint64_t>((uint64_t)n, f->size - f->pos);
    memcpy(dst, f->data + f->pos, (size_t)count);
    f->pos += count;
    return (tmsize_t)count;
}

tmsize_t memWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}

// The sum wraps modulo 2^64, so position 100 with an offset of -20 (passed as 2^64 - 20) gives 80.
// A whence other than SEEK_CUR or SEEK_END counts from the start.
toff_t memSeek(thandle_t h, toff_t offset, int whence)
{
    auto* f = (MemoryFile*)h;
    uint64_t base = whence == SEEK_CUR ? f->pos : (whence == SEEK_END ? f->size : 0);
    // libtiff passes negative relative offsets as wrapped unsigned values.
    f->pos = base + offset;
    return f->pos;
}

int memClose(thandle_t)
{
    return 0;
}

toff_t memSize(thandle_t h)
{
    return ((MemoryFile*)h)->size;
}

// Zero tells libtiff that there is no mapping, so its reads go through memRead.
int memMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void memUnmap(thandle_t, void*, toff_t) {}

int quietHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;  // handled: keeps libtiff from calling the global handler
}

// Owns the TIFF handle together with the MemoryFile it reads through. libtiff keeps the address of
// file_, and a copy would close the same handle twice, so copying is disabled. get() is null when
// opening failed.
class TiffFile
{
public:
    TiffFile(const uint8_t* data, size_t size) : file_{data, size, 0}
    {
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        if (!opts)
            return;
        TIFFOpenOptionsSetErrorHandlerExtR(opts, quietHandler, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, quietHandler, nullptr);
        // The cap applies to each single libtiff allocation; the min keeps the cast to the signed
        // tmsize_t from going negative.
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, (tmsize_t)std::min<uint64_t>(imageMemoryLimit(), INT64_MAX));
        tif_ = TIFFClientOpenExt("memory", "rm", (thandle_t)&file_, memRead, memWrite, memSeek, memClose, memSize,
                                 memMap, memUnmap, opts);
        // The open call has taken over the settings by now, so the options are freed whether or
        // not it succeeded.
        TIFFOpenOptionsFree(opts);
    }
    ~TiffFile()
    {
        if (tif_)
            TIFFClose(tif_);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const { return tif_; }

private:
    MemoryFile file_;
    TIFF* tif_ = nullptr;
};

bool readRgba(TIFF* tif, uint32_t width, uint32_t height, DecodedImage& out)
{
    char message[1024];
    if (!TIFFRGBAImageOK(tif, message))
        return false;
    std::vector<uint32_t> raster((size_t)width * height);
    // The final 1 makes a decoding error fail the call instead of leaving a partial picture.
    if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
        return false;
    out.width = (int32_t)width;
    out.height = (int32_t)height;
    out.channels = 4;
    out.bitDepth = 8;
    out.kind = kSampleUnsigned;
    out.bytes.resize(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); ++i)
    {
        uint32_t px = raster[i];
        uint8_t* dst = out.bytes.data() + i * 4;
        // The macros take channels from the packed value, so the output is R, G, B, A on hosts of
        // either byte order.
        dst[0] = (uint8_t)TIFFGetR(px);
        dst[1] = (uint8_t)TIFFGetG(px);
        dst[2] = (uint8_t)TIFFGetB(px);
        dst[3] = (uint8_t)TIFFGetA(px);
    }
    return true;
}

// Copies the first sample of `count` pixels from src (pixelBytes apart) to dst.
void copyFirstSample(const uint8_t* src, uint8_t* dst, uint32_t count, size_t pixelBytes, size_t sampleBytes)
{
    // For interleaved 16-bit RGB, sampleBytes is 2 and pixelBytes is 6: pixel 2 is read at byte 12
    // and written at byte 4.
    for (uint32_t i = 0; i < count; ++i)
        memcpy(dst + i * sampleBytes, src + i * pixelBytes, sampleBytes);
}

// Keeps only the first channel: that is all the float loader uses, and with
// separate planes it is simply plane 0.
bool readFirstChannel(TIFF* tif, uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, DecodedImage& out)
{
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // Samples are copied as whole bytes, so depths such as 1 or 12 bits are refused.
    if (bits % 8 != 0)
        return false;
    size_t sampleBytes = bits / 8;
    // A separate plane holds one sample per pixel: 16-bit RGB steps 2 bytes there, but 6 when
    // interleaved.
    size_t pixelBytes = planar == PLANARCONFIG_SEPARATE ? sampleBytes : sampleBytes * samples;
    out.bytes.assign((size_t)width * height * sampleBytes, 0);

    if (TIFFIsTiled(tif))
    {
        uint32_t tileW = 0, tileH = 0;
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH) ||
            tileW == 0 || tileH == 0)
            return false;
        tmsize_t tileSize = TIFFTileSize(tif);
        // The copy below strides by tileW * pixelBytes, so a tile buffer smaller than that layout
        // would be read past its end.
        if (tileSize <= 0 || (uint64_t)tileSize < (uint64_t)tileW * tileH * pixelBytes)
            return false;
        std::vector<uint8_t> tile((size_t)tileSize);
        for (uint32_t ty = 0; ty < height; ty += tileH)
            for (uint32_t tx = 0; tx < width; tx += tileW)
            {
                if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0)
                    return false;
                // Tiles at the right and bottom edges are stored full size but only partly used:
                // with width 100 and 64-pixel tiles, the second tile gives 36 columns, while its
                // rows stay 64 pixels apart.
                uint32_t w = std::min(tileW, width - tx), h = std::min(tileH, height - ty);
                for (uint32_t y = 0; y < h; ++y)
                    copyFirstSample(tile.data() + (size_t)y * tileW * pixelBytes,
                                    out.bytes.data() + ((size_t)(ty + y) * width + tx) * sampleBytes, w, pixelBytes,
                                    sampleBytes);
            }
    }
    else
    {
        tmsize_t lineSize = TIFFScanlineSize(tif);
        if (lineSize <= 0 || (uint64_t)lineSize < (uint64_t)width * pixelBytes)
            return false;
        std::vector<uint8_t> line((size_t)lineSize);
        // Rows are read in ascending order because compressed strips decode sequentially.
        for (uint32_t y = 0; y < height; ++y)
        {
            if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
                return false;
            copyFirstSample(line.data(), out.bytes.data() + (size_t)y * width * sampleBytes, width, pixelBytes,
                            sampleBytes);
        }
    }
    out.width = (int32_t)width;
    out.height = (int32_t)height;
    out.channels = 1;
    out.bitDepth = bits;
    return true;
}

}  // namespace

// Checks run from cheap to costly: header fields, then declared size against file size, then the
// memory limit, and only then pixel decoding. Use out only when this returns true, since some
// fields are set before decoding can fail.
bool decodeTiff(const uint8_t* data, size_t size, bool rgba, DecodedImage& out)
{
    if (size < 8)
        return false;
    TiffFile file(data, size);
    TIFF* tif = file.get();
    if (!tif)
        return false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits) || !TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples))
        return false;
    // The tag is optional; when it is absent, format keeps its unsigned default.
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (format > SAMPLEFORMAT_IEEEFP || (format == SAMPLEFORMAT_IEEEFP && bits != 32))
        return false;
    if (width < 1 || height < 1 || bits < 1 || samples < 1)
        return false;
    // Both the stored samples and what we decode them to must be justified
    // by the file (1-bit images grow 32 times on their way to RGBA).
    uint64_t rawBytes = ((uint64_t)width * height * bits * samples + 7) / 8;
    uint64_t decodedBytes = (uint64_t)width * height * (rgba ? 4 : (bits + 7) / 8);
    // The extra 1 MiB lets tiny files through. A 1000-byte file justifies 4096000 + 1048576 =
    // 5144576 bytes, so a 4000 x 4000 one-bit image passes on its 2000000 raw bytes but is refused
    // for its 64000000 RGBA bytes.
    uint64_t justified = (uint64_t)size * kMaxTiffRatio + (1u << 20);
    if (rawBytes > justified || decodedBytes > justified)
        return false;
    out.kind = format == SAMPLEFORMAT_INT ? kSampleSigned : (format == SAMPLEFORMAT_IEEEFP ? kSampleFloat : kSampleUnsigned);
    // libtiff hands 16-bit samples over in host byte order, whatever order the file uses.
    out.bigEndian16 = false;

    if (rgba)
    {
        if (format == SAMPLEFORMAT_IEEEFP || samples == 2)
            return false;
        if (!imageSizeAllowed(width, height, 4))
            return false;
        return readRgba(tif, width, height, out);
    }
    if (!imageSizeAllowed(width, height, (bits + 7) / 8))
        return false;
    return readFirstChannel(tif, width, height, bits, samples, out);
}
