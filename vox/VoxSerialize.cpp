/*
 * Moves bytes between callers and files or memory, and builds little-endian int32 transfer on top.
 * Each stream keeps its own logical position, so a seek only records a number and the file is
 * touched at a later transfer or flush. FileWriter gathers output in one buffer window that slides
 * forward, while bytes before that window are patched directly in the file. Its write failures
 * collect in a sticky error flag, so a caller must call close() and test the result to learn
 * whether the data arrived.
 */
#include "vox/VoxSerialize.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <new>
#include <unistd.h>

static const int64_t kWriteBuffer = 4 << 20;

FileReader::FileReader(const char* path)
{
    file_ = path ? fopen(path, "rb") : nullptr;
    if (!file_)
        return;
    // setvbuf has to come before any other operation on the stream.
    setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    // The size from the open file itself: seeking to the end and back would
    // make the stream read the last block twice.
    struct stat info;
    if (fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode))
        size_ = (int64_t)info.st_size;
    else if (fseeko(file_, 0, SEEK_END) == 0)
    {
        size_ = ftello(file_);
        fseeko(file_, 0, SEEK_SET);
    }
    // ftello reports failure as -1; size 0 makes every later read deliver zeros.
    if (size_ < 0)
        size_ = 0;
}

FileReader::~FileReader()
{
    if (file_)
        fclose(file_);
}

void FileReader::serialize(void* data, int64_t size)
{
    if (size <= 0)
        return;
    int64_t got = 0;
    if (file_ && pos_ < size_)
    {
        // filePos_ is where the stream really stands. Seeking only when it differs from pos_ lets
        // sequential reads keep using the stdio buffer.
        if (filePos_ != pos_)
        {
            if (fseeko(file_, pos_, SEEK_SET) == 0)
                filePos_ = pos_;
        }
        if (filePos_ == pos_)
        {
            int64_t want = size < size_ - pos_ ? size : size_ - pos_;
            got = (int64_t)fread(data, 1, (size_t)want, file_);
            filePos_ += got;
        }
    }
    if (got < size)
        memset((uint8_t*)data + got, 0, (size_t)(size - got));
    // Advances by the full request even after a short read, so tell() matches what the caller
    // consumed; the next read then seeks again because filePos_ lags behind.
    pos_ += size;
}

void FileReader::seek(int64_t absolute)
{
    pos_ = absolute < 0 ? 0 : absolute;
}

// The bytes are borrowed, not copied, so they must outlive the reader.
void MemoryReader::serialize(void* data, int64_t size)
{
    if (size <= 0)
        return;
    int64_t got = 0;
    if (pos_ < size_)
    {
        got = size < size_ - pos_ ? size : size_ - pos_;
        memcpy(data, data_ + pos_, (size_t)got);
    }
    if (got < size)
        memset((uint8_t*)data + got, 0, (size_t)(size - got));
    pos_ += size;
}

FileWriter::FileWriter(const char* path)
{
    if (!path || !*path)
        return;
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return;
    buffer_ = (uint8_t*)malloc((size_t)kWriteBuffer);
    if (!buffer_)
    {
        ::close(fd_);
        // A negative fd_ is the closed state that isOpen(), serialize() and close() test.
        fd_ = -1;
    }
}

FileWriter::~FileWriter()
{
    close();
}

// pwrite may accept only part of the data, so this loops; explicit offsets leave the descriptor's
// own position out of play.
static bool writeAll(int fd, const uint8_t* data, int64_t size, int64_t offset)
{
    while (size > 0)
    {
        ssize_t n = pwrite(fd, data, (size_t)size, (off_t)offset);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

void FileWriter::flush()
{
    if (fd_ < 0 || bufferUsed_ == 0)
        return;
    if (!writeAll(fd_, buffer_, bufferUsed_, bufferStart_))
        error = true;
    // The window moves on even after a failed write, which keeps later file offsets right.
    bufferStart_ += bufferUsed_;
    bufferUsed_ = 0;
}

void FileWriter::serialize(void* data, int64_t size)
{
    if (size <= 0)
        return;
    if (fd_ < 0)
    {
        error = true;
        return;
    }
    const uint8_t* src = (const uint8_t*)data;
    if (pos_ < bufferStart_)
    {
        // Patching bytes that were already flushed to the file.
        int64_t n = size < bufferStart_ - pos_ ? size : bufferStart_ - pos_;
        if (!writeAll(fd_, src, n, pos_))
            error = true;
        pos_ += n;
        src += n;
        size -= n;
    }
    while (size > 0)
    {
        int64_t offset = pos_ - bufferStart_;
        // With 10 bytes buffered, a write at offset 50 would leave 40 stale bytes in between, so
        // the buffer is flushed and restarted at pos_. A full buffer takes the same path.
        if (offset > bufferUsed_ || offset >= kWriteBuffer)
        {
            // Past the buffered data: write it out and start a new buffer here.
            flush();
            bufferStart_ = pos_;
            offset = 0;
        }
        int64_t n = size < kWriteBuffer - offset ? size : kWriteBuffer - offset;
        memcpy(buffer_ + offset, src, (size_t)n);
        // Rewriting 4 bytes at offset 20 of 100 buffered ones must not shrink the used length.
        if (offset + n > bufferUsed_)
            bufferUsed_ = offset + n;
        pos_ += n;
        src += n;
        size -= n;
    }
}

void FileWriter::seek(int64_t absolute)
{
    pos_ = absolute < 0 ? 0 : absolute;
}

bool FileWriter::close()
{
    // A second call, or one on a file that never opened, returns false; the destructor relies on
    // this early exit after an explicit close.
    if (fd_ < 0)
        return false;
    flush();
    if (::close(fd_) != 0)
        error = true;
    fd_ = -1;
    free(buffer_);
    buffer_ = nullptr;
    return !error;
}

MemoryWriter::~MemoryWriter()
{
    free(data_);
}

void MemoryWriter::serialize(void* data, int64_t size)
{
    if (size <= 0)
        return;
    int64_t end = pos_ + size;
    if (end > capacity_)
    {
        // Doubling keeps repeated appends cheap: a first 4-byte write gives capacity 260, and
        // outgrowing that gives 520.
        int64_t cap = capacity_ * 2 > end ? capacity_ * 2 : end + 256;
        uint8_t* block = (uint8_t*)realloc(data_, (size_t)cap);
        if (!block)
            throw std::bad_alloc();
        // Zeroed growth makes gaps left by seeking forward read as zeros.
        memset(block + capacity_, 0, (size_t)(cap - capacity_));
        data_ = block;
        capacity_ = cap;
    }
    memcpy(data_ + pos_, data, (size_t)size);
    pos_ = end;
    if (end > size_)
        size_ = end;
}

int32_t readInt32(ISerialize& s)
{
    uint8_t b[4];
    s.serialize(b, 4);
    // Assembling by shifts gives the same value on any host byte order.
    return (int32_t)((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24));
}

void writeInt32(ISerialize& s, int32_t value)
{
    uint32_t v = (uint32_t)value;
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    s.serialize(b, 4);
}

void serializeInt32(ISerialize& s, int32_t& value)
{
    if (s.isReading())
        value = readInt32(s);
    else
        writeInt32(s, value);
}
