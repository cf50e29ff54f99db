// Sequential byte streams: the abstract input/output streams, a memory stream
// that serves both directions, and buffered C files.
//
// Typed reads set a sticky error flag on failure and yield 0, so a caller can
// read a whole record and check error once at the end.
#pragma once

#include "core/TString.h"

#include <cstdint>
#include <cstdio>

class TInputStream
{
public:
    virtual ~TInputStream() = default;
    virtual bool atEnd() { return false; }
    // True only when all size bytes were delivered.
    virtual bool read(void* dst, size_t size) = 0;

    uint8_t readU8();
    uint16_t readU16();
    int32_t readInt32();
    // Bytes up to (not including) a NUL, or until a read fails or atEnd().
    TString readCString();

    int32_t byteOrder = 1;  // 1: little-endian as stored; anything else swaps
    int64_t bytesRead = 0;
    bool error = false;
};

class TOutputStream
{
public:
    virtual ~TOutputStream() = default;
    virtual bool write(const void* src, size_t size) = 0;

    // Goes through the write-behind buffer when one is set.
    bool writeBuffered(const void* src, size_t size);
    // Writes out what the buffer holds.
    bool flushBuffer();
    // Moves size bytes in pieces of at most 4096 bytes.
    bool copyFrom(TInputStream& in, int64_t size);
    // Uses caller-owned storage as the write-behind buffer; it must outlive
    // the stream when the stream's destructor flushes (TFileOutputStream).
    void setBuffer(uint8_t* buffer, size_t capacity)
    {
        buffer_ = buffer;
        bufferCapacity_ = capacity;
        bufferUsed_ = 0;
    }

    int32_t byteOrder = 1;
    int64_t bytesWritten = 0;

protected:
    uint8_t* buffer_ = nullptr;
    size_t bufferCapacity_ = 0;
    size_t bufferUsed_ = 0;
};

class TMemoryStream : public TInputStream, public TOutputStream
{
public:
    TMemoryStream();
    ~TMemoryStream() override;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    bool write(const void* src, size_t size) override;
    bool read(void* dst, size_t size) override;
    bool atEnd() override { return readPos_ == size_; }

    const uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }
    int64_t capacity() const { return capacity_; }
    int64_t readPosition() const { return readPos_; }
    void rewind() { readPos_ = 0; }

private:
    uint8_t* data_;
    int64_t capacity_;
    int64_t writePos_ = 0;
    int64_t size_ = 0;
    int64_t readPos_ = 0;
    uint8_t inline_[256];
};

class TFileInputStream : public TInputStream
{
public:
    explicit TFileInputStream(const char* path);
    ~TFileInputStream() override;
    bool isOpen() const { return file_ != nullptr; }
    bool read(void* dst, size_t size) override;
    bool atEnd() override;

private:
    FILE* file_ = nullptr;
    TString path_;
};

class TFileOutputStream : public TOutputStream
{
public:
    explicit TFileOutputStream(const char* path);
    // Writes out buffered bytes, then closes the file.
    ~TFileOutputStream() override;
    bool isOpen() const { return file_ != nullptr; }
    bool write(const void* src, size_t size) override;
    // Flushes and closes; false when any write or the close failed.
    bool close();

private:
    FILE* file_ = nullptr;
    TString path_;
    bool failed_ = false;
};
