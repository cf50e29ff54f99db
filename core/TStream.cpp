/*
 * Moves bytes between callers and memory or C files through two virtual calls, read and write, on
 * which the typed reads, the copy loop and the write-behind buffer are built. Output sent through
 * writeBuffered may wait in the buffer until a later call fills it or flushBuffer runs, so a
 * direct write in between would land ahead of it. The memory stream keeps separate read and write
 * positions over one growing block.
 */
#include "core/TStream.h"

#include <cstdlib>
#include <cstring>
#include <new>

uint8_t TInputStream::readU8()
{
    uint8_t v = 0;
    if (!read(&v, 1))
    {
        error = true;
        return 0;
    }
    bytesRead += 1;
    return v;
}

uint16_t TInputStream::readU16()
{
    uint8_t b[2];
    if (!read(b, 2))
    {
        error = true;
        return 0;
    }
    bytesRead += 2;
    // Assembled low byte first on any host, then swapped if asked: bytes 12 34 (hex) give 0x3412,
    // or 0x1234 when byteOrder is not 1.
    uint16_t v = (uint16_t)(b[0] | (b[1] << 8));
    return byteOrder == 1 ? v : (uint16_t)((v >> 8) | (v << 8));
}

int32_t TInputStream::readInt32()
{
    uint8_t b[4];
    if (!read(b, 4))
    {
        error = true;
        return 0;
    }
    bytesRead += 4;
    uint32_t v = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    if (byteOrder != 1)
        v = (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
    return (int32_t)v;
}

TString TInputStream::readCString()
{
    TString result;
    char piece[64];
    int used = 0;
    while (!atEnd())
    {
        char c;
        // A failed read ends the text without setting error, unlike the typed reads.
        if (!read(&c, 1))
            break;
        bytesRead += 1;
        if (c == 0)
            break;
        piece[used++] = c;
        // Emptying the piece at 64 bytes keeps used inside the array: 70 characters are appended
        // as 64 and then 6.
        if (used == (int)sizeof(piece))
        {
            result.append(piece, used);
            used = 0;
        }
    }
    result.append(piece, used);
    return result;
}

bool TOutputStream::writeBuffered(const void* src, size_t size)
{
    bytesWritten += (int64_t)size;
    if (!buffer_)
        return write(src, size);
    size_t space = bufferCapacity_ - bufferUsed_;
    if (size <= space)
    {
        if (size)  // an empty write may come with a null pointer
            memcpy(buffer_ + bufferUsed_, src, size);
        bufferUsed_ += size;
        return true;
    }
    // Tops the buffer up before writing it, which keeps the byte order: with capacity 8, 6 used
    // and 5 new bytes, 2 complete the block and 3 start the next.
    memcpy(buffer_ + bufferUsed_, src, space);
    bufferUsed_ = 0;
    if (!write(buffer_, bufferCapacity_))
        return false;
    const uint8_t* rest = (const uint8_t*)src + space;
    size_t restSize = size - space;
    if (restSize < bufferCapacity_)
    {
        memcpy(buffer_, rest, restSize);
        bufferUsed_ = restSize;
        return true;
    }
    // A remainder of a whole buffer or more skips the copy; the buffer is empty by now, so order
    // holds.
    return write(rest, restSize);
}

bool TOutputStream::flushBuffer()
{
    if (!buffer_ || bufferUsed_ == 0)
        return true;
    size_t n = bufferUsed_;
    // Reset before the write, so the bytes of a failed write are dropped, not retried.
    bufferUsed_ = 0;
    return write(buffer_, n);
}

bool TOutputStream::copyFrom(TInputStream& in, int64_t size)
{
    uint8_t piece[4096];
    while (size > 0)
    {
        size_t n = size < (int64_t)sizeof(piece) ? (size_t)size : sizeof(piece);
        if (!in.read(piece, n) || !writeBuffered(piece, n))
            return false;
        size -= (int64_t)n;
    }
    return true;
}

TMemoryStream::TMemoryStream() : data_(inline_), capacity_(sizeof(inline_)) {}

TMemoryStream::~TMemoryStream()
{
    if (data_ != inline_)
        free(data_);
}

bool TMemoryStream::write(const void* src, size_t size)
{
    // A size beyond any real block would wrap the 64-bit sums below.
    if (size > (uint64_t)INT64_MAX / 4 - (uint64_t)writePos_)
        throw std::bad_alloc();
    // With 200 bytes written, 100 more exceed the 256 inline ones, and the new block gets 2*100 +
    // 2*200 + 32 = 632.
    if (capacity_ < writePos_ + (int64_t)size)
    {
        // Grows by at least doubling; 64-bit so that large blocks do not wrap.
        int64_t newCapacity = 2 * (int64_t)size + 2 * writePos_ + 32;
        uint8_t* block = (uint8_t*)malloc((size_t)newCapacity);
        if (!block)
            throw std::bad_alloc();
        memcpy(block, data_, (size_t)size_);
        if (data_ != inline_)
            free(data_);
        data_ = block;
        capacity_ = newCapacity;
    }
    if (size)
        memcpy(data_ + writePos_, src, size);
    writePos_ += (int64_t)size;
    if (writePos_ > size_)
        size_ = writePos_;
    return true;
}

bool TMemoryStream::read(void* dst, size_t size)
{
    // Unsigned so that a huge size cannot pass as a negative one.
    if (size > (uint64_t)(size_ - readPos_))
        return false;
    if (size)
        memcpy(dst, data_ + readPos_, size);
    readPos_ += (int64_t)size;
    return true;
}

TFileInputStream::TFileInputStream(const char* path) : path_(path)
{
    file_ = path ? fopen(path, "rb") : nullptr;
}

TFileInputStream::~TFileInputStream()
{
    if (file_)
        fclose(file_);
}

bool TFileInputStream::read(void* dst, size_t size)
{
    if (!file_)
        return false;
    uint8_t* p = (uint8_t*)dst;
    while (size > 0)
    {
        // fread may deliver less than asked; zero means end of file or an error, and bytes already
        // copied stay consumed.
        size_t n = fread(p, 1, size, file_);
        if (n == 0)
            return false;
        p += n;
        size -= n;
    }
    return true;
}

bool TFileInputStream::atEnd()
{
    // feof turns true only after a read has hit the end, so just after the last byte this can
    // still be false.
    return !file_ || feof(file_);
}

TFileOutputStream::TFileOutputStream(const char* path) : path_(path)
{
    file_ = path ? fopen(path, "wb") : nullptr;
}

TFileOutputStream::~TFileOutputStream()
{
    close();
}

bool TFileOutputStream::write(const void* src, size_t size)
{
    if (!file_)
        return false;
    const uint8_t* p = (const uint8_t*)src;
    while (size > 0)
    {
        size_t n = fwrite(p, 1, size, file_);
        if (n == 0)
        {
            failed_ = true;
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

bool TFileOutputStream::close()
{
    if (!file_)
        return false;
    // Must precede fclose, since the flush writes through file_. Clearing file_ afterwards turns
    // the destructor's second close into a no-op.
    if (!flushBuffer())
        failed_ = true;
    if (fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}
