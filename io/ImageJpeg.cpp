// JPEG through the IJG API. The library's fatal errors jump back to the
// setjmp point through our error manager; its messages are never printed.
#include "io/ImageCodecs.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace
{

// A JPEG block costs at least a few bits, yet progressive end-of-band runs can
// cover thousands of blocks with one code; this bounds the decoded size a file
// may claim to what any sane encoder could produce from its bytes.
constexpr uint64_t kMaxJpegRatio = 16384;

struct JpegErrorManager
{
    jpeg_error_mgr base;
    jmp_buf jump;
};

void jpegFatal(j_common_ptr cinfo)
{
    longjmp(((JpegErrorManager*)cinfo->err)->jump, 1);
}

// Warnings are not printed and do not fail the load: like other readers, a
// file that ends early (most often one missing only its end marker) gives
// what the library decodes, the missing part grey.
void jpegMessage(j_common_ptr, int) {}

void jpegOutput(j_common_ptr) {}

void sourceInit(j_decompress_ptr) {}

boolean sourceFill(j_decompress_ptr cinfo)
{
    // Out of data: the library's own convention is to insert an end marker
    // and warn.
    static const JOCTET kEoi[2] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEoi;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void sourceSkip(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    while ((size_t)count > src->bytes_in_buffer)
    {
        count -= (long)src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        sourceFill(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= (size_t)count;
}

void sourceTerm(j_decompress_ptr) {}

struct JpegState
{
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    jpeg_source_mgr source;
    bool created = false;
};

bool readJpeg(JpegState& s, const uint8_t* data, size_t size, DecodedImage& out)
{
    if (setjmp(s.err.jump))
        return false;
    jpeg_create_decompress(&s.cinfo);
    s.created = true;
    // Keeps the library from allocating far beyond what any image here needs;
    // past it the library fails instead of using temporary files.
    s.cinfo.mem->max_memory_to_use = (long)std::min<uint64_t>(imageMemoryLimit(), 0x7FFFFFFF);
    s.source.init_source = sourceInit;
    s.source.fill_input_buffer = sourceFill;
    s.source.skip_input_data = sourceSkip;
    s.source.resync_to_restart = jpeg_resync_to_restart;
    s.source.term_source = sourceTerm;
    s.source.next_input_byte = data;
    s.source.bytes_in_buffer = size;
    s.cinfo.src = &s.source;

    if (jpeg_read_header(&s.cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    s.cinfo.out_color_space = JCS_RGB;
    uint64_t claimed = (uint64_t)s.cinfo.image_width * s.cinfo.image_height * 3;
    if (claimed > (uint64_t)size * kMaxJpegRatio + (1u << 20))
        return false;
    if (!imageSizeAllowed(s.cinfo.image_width, s.cinfo.image_height, 3))
        return false;
    if (!jpeg_start_decompress(&s.cinfo))
        return false;
    if (s.cinfo.output_components != 3 ||
        !imageSizeAllowed(s.cinfo.output_width, s.cinfo.output_height, 3))
        return false;
    size_t rowBytes = (size_t)s.cinfo.output_width * 3;
    out.width = (int32_t)s.cinfo.output_width;
    out.height = (int32_t)s.cinfo.output_height;
    out.channels = 3;
    out.bitDepth = 8;
    out.kind = kSampleUnsigned;
    out.bytes.assign(rowBytes * s.cinfo.output_height, 0);
    while (s.cinfo.output_scanline < s.cinfo.output_height)
    {
        JSAMPROW row = out.bytes.data() + rowBytes * s.cinfo.output_scanline;
        if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(&s.cinfo);
    return true;
}

}  // namespace

bool decodeJpeg(const uint8_t* data, size_t size, DecodedImage& out)
{
    if (size < 2)
        return false;
    JpegState s;
    memset(&s.cinfo, 0, sizeof(s.cinfo));
    memset(&s.source, 0, sizeof(s.source));
    s.cinfo.err = jpeg_std_error(&s.err.base);
    s.err.base.error_exit = jpegFatal;
    s.err.base.emit_message = jpegMessage;
    s.err.base.output_message = jpegOutput;
    bool ok = readJpeg(s, data, size, out);
    if (s.created)
        jpeg_destroy_decompress(&s.cinfo);
    return ok;
}
