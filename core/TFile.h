// Whole files in and out: one read of a whole file into memory, and one safe
// save that writes a temporary file beside the target and renames it over the
// target only once every byte is written.
//
//   TArray<uint8_t> bytes;
//   if (!readWholeFile(path, bytes, limit)) ...
//   bool ok = saveFileSafely(path, [&](TOutputStream& out) { return writeMine(out); });
//
// A failed, cancelled or interrupted save (the writer returns false or
// throws) removes the temporary file and leaves the target as it was.
#pragma once

#include "core/TArray.h"
#include "core/TStream.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads the regular file at path whole. storage(size) is called once with the
// file's size and returns where size bytes go (null fails a non-empty read). False
// when path is not a readable regular file, is larger than maxBytes, or
// delivers fewer bytes than its size.
bool readWholeFile(const char* path, uint64_t maxBytes, const std::function<void*(size_t size)>& storage);
// The same into bytes; at most INT32_MAX bytes, the array's own bound.
bool readWholeFile(const char* path, TArray<uint8_t>& bytes, uint64_t maxBytes = INT32_MAX);

// The safe save. writeTemp(tempPath) creates and fills the temporary file with
// any writer and returns true only when it wrote and closed it completely.
bool saveFileSafely(const char* path, const std::function<bool(const char* tempPath)>& writeTemp);
// The same through a file stream: a short write or a failed close fails the
// save whatever write returns.
bool saveStreamSafely(const char* path, const std::function<bool(TOutputStream& out)>& write);
// The same for bytes held in memory.
bool saveBytesSafely(const char* path, const void* data, size_t size);
