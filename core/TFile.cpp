/*
 * Loads whole files into memory and replaces files on disk by way of a temporary one. Reading
 * checks type and size on the open handle, asks the caller's callback for storage and then fills
 * it. The saves are layered: bytes go through the stream form and that through the path form,
 * which alone commits or removes the temporary file.
 */
#include "core/TFile.h"

#include "core/TPath.h"

#include <cstdio>
#include <sys/stat.h>

namespace
{
struct FileCloser
{
    FILE* f;
    ~FileCloser()
    {
        if (f)
            fclose(f);
    }
};
}  // namespace

bool readWholeFile(const char* path, uint64_t maxBytes, const std::function<void*(size_t size)>& storage)
{
    if (!path || !*path)
        return false;
    FileCloser file{fopen(path, "rb")};
    if (!file.f)
        return false;
    // The size of the file that is open, not of whatever the path names now.
    struct stat info;
    if (fstat(fileno(file.f), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return false;
    uint64_t size = (uint64_t)info.st_size;
    if (size > maxBytes || size > SIZE_MAX / 2)
        return false;
    uint8_t* dst = (uint8_t*)storage((size_t)size);
    // Null is accepted for an empty file, since the read loop then never runs.
    if (!dst && size > 0)
        return false;
    size_t done = 0;
    while (done < size)
    {
        size_t n = fread(dst + done, 1, (size_t)size - done, file.f);
        // Zero means end of file or a read error, so a file that shrank after fstat fails here
        // instead of looping forever.
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}

bool readWholeFile(const char* path, TArray<uint8_t>& bytes, uint64_t maxBytes)
{
    // Keeps the cast of size to int below in range.
    if (maxBytes > INT32_MAX)
        maxBytes = INT32_MAX;
    bool ok = readWholeFile(path, maxBytes, [&](size_t size) {
        bytes.clear();
        bytes.resizeForOverwrite((int)size);
        return bytes.data();
    });
    // A read that fails midway has already resized the array, so the partial contents are dropped.
    if (!ok)
        bytes.clear();
    return ok;
}

bool saveFileSafely(const char* path, const std::function<bool(const char* tempPath)>& writeTemp)
{
    if (!path || !*path)
        return false;
    TString temp = makeTempPath(path);
    bool ok;
    try
    {
        ok = writeTemp(temp.c_str());
    }
    catch (...)
    {
        removeFile(temp.c_str());
        throw;
    }
    if (!ok)
    {
        removeFile(temp.c_str());
        return false;
    }
    return commitTempFile(temp.c_str(), path);
}

bool saveStreamSafely(const char* path, const std::function<bool(TOutputStream& out)>& write)
{
    return saveFileSafely(path, [&](const char* temp) {
        TFileOutputStream file(temp);
        if (!file.isOpen())
            return false;
        bool ok = write(file);
        // close() stands first so that it runs even after a failed write, and its result is known
        // before the rename.
        return file.close() && ok;
    });
}

bool saveBytesSafely(const char* path, const void* data, size_t size)
{
    return saveStreamSafely(path, [&](TOutputStream& out) { return size == 0 || out.write(data, size); });
}
