// Random-access, direction-neutral serializers used by the chunk code, so one
// per-chunk routine can serve reading, writing and the size dry run.
//
// Reads past the end fill the missing bytes with zeros. While a chunk reads
// its content, limit() is the end of that content (clipped to the stream),
// and every count a chunk reads is bounded by remaining() before it allocates.
#pragma once

#include <cstdint>
#include <cstdio>

class ISerialize
{
public:
    virtual ~ISerialize() = default;
    // Moves size bytes in the stream's direction.
    virtual void serialize(void* data, int64_t size) = 0;
    virtual bool isReading() const = 0;
    virtual int64_t tell() const = 0;
    virtual void seek(int64_t absolute) = 0;
    virtual int64_t size() const { return 0; }

    int64_t limit() const { return limit_; }
    void setLimit(int64_t end) { limit_ = end; }
    int64_t remaining() const
    {
        int64_t r = limit_ - tell();
        return r > 0 ? r : 0;
    }

    bool error = false;

protected:
    int64_t limit_ = INT64_MAX;
};

// Buffered reading of a file with the position kept here, so tell() costs no
// system call.
class FileReader : public ISerialize
{
public:
    explicit FileReader(const char* path);
    ~FileReader() override;
    bool isOpen() const { return file_ != nullptr; }
    void serialize(void* data, int64_t size) override;
    bool isReading() const override { return true; }
    int64_t tell() const override { return pos_; }
    void seek(int64_t absolute) override;
    int64_t size() const override { return size_; }

private:
    FILE* file_ = nullptr;
    int64_t pos_ = 0;
    int64_t filePos_ = 0;
    int64_t size_ = 0;
};

// Reading from bytes in memory (the fuzzer and tests use it).
class MemoryReader : public ISerialize
{
public:
    MemoryReader(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
    void serialize(void* data, int64_t size) override;
    bool isReading() const override { return true; }
    int64_t tell() const override { return pos_; }
    void seek(int64_t absolute) override { pos_ = absolute < 0 ? 0 : absolute; }
    int64_t size() const override { return size_; }

private:
    const uint8_t* data_;
    int64_t size_;
    int64_t pos_ = 0;
};

// Writing a file through a large buffer; seeking back to patch bytes that
// were already flushed uses positioned writes. Any failed write sets error.
class FileWriter : public ISerialize
{
public:
    explicit FileWriter(const char* path);
    ~FileWriter() override;
    bool isOpen() const { return fd_ >= 0; }
    void serialize(void* data, int64_t size) override;
    bool isReading() const override { return false; }
    int64_t tell() const override { return pos_; }
    void seek(int64_t absolute) override;
    // Flushes, syncs nothing, closes; false when anything failed.
    bool close();

private:
    void flush();
    int fd_ = -1;
    uint8_t* buffer_ = nullptr;
    int64_t bufferStart_ = 0;  // file offset of buffer_[0]
    int64_t bufferUsed_ = 0;
    int64_t pos_ = 0;
};

// Tracks positions only: the dry run of a whole write.
class FileWriterChecker : public ISerialize
{
public:
    explicit FileWriterChecker(int64_t start = 0) : pos_(start) {}
    void serialize(void*, int64_t size) override { pos_ += size; }
    bool isReading() const override { return false; }
    int64_t tell() const override { return pos_; }
    void seek(int64_t absolute) override { pos_ = absolute; }

private:
    int64_t pos_;
};

// Writing into a growable memory block (tests, and callers that want bytes).
class MemoryWriter : public ISerialize
{
public:
    MemoryWriter() = default;
    ~MemoryWriter() override;
    MemoryWriter(const MemoryWriter&) = delete;
    MemoryWriter& operator=(const MemoryWriter&) = delete;
    void serialize(void* data, int64_t size) override;
    bool isReading() const override { return false; }
    int64_t tell() const override { return pos_; }
    void seek(int64_t absolute) override { pos_ = absolute; }
    const uint8_t* data() const { return data_; }
    int64_t size() const override { return size_; }

private:
    uint8_t* data_ = nullptr;
    int64_t capacity_ = 0;
    int64_t size_ = 0;
    int64_t pos_ = 0;
};

// Little-endian helpers on top of serialize().
int32_t readInt32(ISerialize& s);
void writeInt32(ISerialize& s, int32_t value);
// Reads or writes an int32 in place, in the stream's direction.
void serializeInt32(ISerialize& s, int32_t& value);
