// Truevision TGA reader: colour-mapped, true-colour and grey images, raw or
// run-length encoded. Data missing at the end of a file reads as zero bytes
// (a truncated file loads with its missing pixels black), but a header that
// claims far more pixels than the remaining bytes could carry at run-length
// coding's best ratio is refused before anything is allocated.
#include "io/ImageCodecs.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr uint64_t kMaxTgaRatio = 1024;

class ByteReader
{
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : (pos_++, 0); }
    uint16_t u16()
    {
        uint16_t lo = u8();
        return (uint16_t)(lo | (u8() << 8));
    }
    void skip(size_t n) { pos_ += n; }
    size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

struct TgaHeader
{
    uint8_t idLength, mapType, imageType;
    uint16_t mapFirst, mapLength;
    uint8_t mapEntryBits;
    int16_t width, height;
    uint8_t pixelBits, descriptor;
};

enum TgaKind
{
    kTgaColourMapped = 1,
    kTgaTrueColour = 2,
    kTgaGrey = 3,
};

struct PixelDecoder
{
    int kind;
    const std::vector<uint32_t>* palette;

    // Reads one pixel of `bits` bits; returns RGBA with red in the low byte.
    uint32_t decode(ByteReader& r, int bits) const
    {
        switch (bits)
        {
        case 8:
        {
            uint8_t v = r.u8();
            if (kind != kTgaColourMapped)
                return v | (v << 8) | (v << 16) | 0xFF000000u;
            return v < palette->size() ? (*palette)[v] : 0xFF000000u;
        }
        case 15:
        case 16:
        {
            uint16_t v = r.u16();
            uint32_t red = (v >> 7) & 0xF8, green = (v >> 2) & 0xF8, blue = (v << 3) & 0xF8;
            return red | (green << 8) | (blue << 16) | 0xFF000000u;
        }
        case 24:
        {
            uint32_t b = r.u8(), g = r.u8(), red = r.u8();
            return red | (g << 8) | (b << 16) | 0xFF000000u;
        }
        case 32:
        {
            uint32_t b = r.u8(), g = r.u8(), red = r.u8(), a = r.u8();
            return red | (g << 8) | (b << 16) | (a << 24);
        }
        default:
            r.skip((size_t)(bits + 7) / 8);
            return 0xFF000000u;
        }
    }
};

}  // namespace

bool decodeTga(const uint8_t* data, size_t size, bool wantAlpha, DecodedImage& out)
{
    ByteReader r(data, size);
    TgaHeader h;
    h.idLength = r.u8();
    h.mapType = r.u8();
    h.imageType = r.u8();
    h.mapFirst = r.u16();
    h.mapLength = r.u16();
    h.mapEntryBits = r.u8();
    r.u16();  // x origin
    r.u16();  // y origin
    h.width = (int16_t)r.u16();
    h.height = (int16_t)r.u16();
    h.pixelBits = r.u8();
    h.descriptor = r.u8();

    if (h.imageType < 1 || h.imageType > 11)
        return false;
    int kind = h.imageType & 3;
    bool rle = (h.imageType & 8) != 0;
    int bytesPerPixel = (h.pixelBits + 7) / 8;
    if (h.width < 1 || h.height < 1 || bytesPerPixel < 1)
        return false;

    r.skip(h.idLength);

    // Pixel values index the map from 0; the first-entry field is not applied.
    std::vector<uint32_t> palette;
    if (kind == kTgaColourMapped)
    {
        PixelDecoder mapDecoder{kTgaGrey, nullptr};
        palette.resize(h.mapLength);
        for (uint32_t& entry : palette)
            entry = mapDecoder.decode(r, h.mapEntryBits);
    }

    uint64_t pixelCount = (uint64_t)h.width * (uint64_t)h.height;
    uint64_t left = r.remaining();
    // One two-byte run packet gives 128 pixels (512 bytes decoded): a file
    // cut anywhere after its first pixels stays within this ratio.
    if (pixelCount * 4 > left * kMaxTgaRatio + 65536)
        return false;

    int channels = wantAlpha ? 4 : 3;
    if (!imageSizeAllowed(h.width, h.height, channels))
        return false;
    std::vector<uint32_t> pixels((size_t)pixelCount);
    PixelDecoder decoder{kind, &palette};
    if (!rle)
    {
        for (uint32_t& px : pixels)
            px = decoder.decode(r, h.pixelBits);
    }
    else
    {
        size_t i = 0;
        while (i < pixels.size())
        {
            uint8_t head = r.u8();
            size_t count = std::min<size_t>((head & 0x7F) + 1, pixels.size() - i);
            if (head & 0x80)
            {
                uint32_t px = decoder.decode(r, h.pixelBits);
                std::fill(pixels.begin() + (ptrdiff_t)i, pixels.begin() + (ptrdiff_t)(i + count), px);
            }
            else
                for (size_t k = 0; k < count; ++k)
                    pixels[i + k] = decoder.decode(r, h.pixelBits);
            i += count;
        }
    }

    out.width = h.width;
    out.height = h.height;
    out.channels = channels;
    out.bitDepth = 8;
    out.kind = kSampleUnsigned;
    out.bytes.resize((size_t)pixelCount * (size_t)channels);
    bool topDown = (h.descriptor & 0x20) != 0;
    size_t w = (size_t)h.width;
    for (int y = 0; y < h.height; ++y)
    {
        // Bottom-up files store the last row first.
        int srcRow = topDown ? y : h.height - 1 - y;
        const uint32_t* src = pixels.data() + (size_t)srcRow * w;
        uint8_t* dst = out.bytes.data() + (size_t)y * w * (size_t)channels;
        for (size_t x = 0; x < w; ++x, dst += channels)
        {
            uint32_t px = src[x];
            dst[0] = (uint8_t)px;
            dst[1] = (uint8_t)(px >> 8);
            dst[2] = (uint8_t)(px >> 16);
            if (wantAlpha)
                dst[3] = (uint8_t)(px >> 24);
        }
    }
    return true;
}
