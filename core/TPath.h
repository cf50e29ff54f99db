// Path helpers. Results use '/' as separator. All functions take and return
// TString; the file-system queries go through std::filesystem.
#pragma once

#include "core/TArray.h"
#include "core/TString.h"

#include <cstdint>

// '\' becomes '/' (a leading "\\" is kept), "//" collapses to "/", one
// trailing '/' is removed.
TString normalizePath(const char* p);
// True when p holds a colon followed by '\' or '/'; also true for a path
// starting with '/', the absolute form on this platform.
bool isAbsolutePath(const char* p);
TString parentFolder(const char* p);
TString fileName(const char* p);
// p relative to the folder of baseFile when it lies inside it (ASCII case
// ignored; "C:/data" does not contain "C:/database/x"); otherwise p
// normalized. A relative p comes back unchanged, and so does an absolute one
// when baseFile has no folder.
TString relativePath(const char* baseFile, const char* p);
// p resolved against the folder of baseFile; empty or absolute p unchanged.
// A baseFile without a folder leaves p relative (not rooted at "/").
TString resolvePath(const char* baseFile, const char* p);
// Creates p and missing parents ('\' counts as a separator, a trailing one
// is ignored). False when the last creation failed, including when p
// already exists.
bool createFolders(const char* p);
// Entry names of dir without "." and ".."; without includeFolders only
// regular files. False when dir is not an existing folder.
bool listFolder(const char* dir, TArray<TString>& names, bool includeFolders);
// Appends dir + "/" + name for every entry ending in ".vox" (any case);
// folders are descended into when recurse is set. The order of entries within
// a folder is sorted by name so that batch runs are repeatable.
void collectVoxFiles(const char* dir, bool recurse, TArray<TString>& paths);
bool fileExists(const char* p);
bool isFolder(const char* p);
int64_t fileSize(const char* p);  // -1 when p is not a regular file

// Saving through a temporary file: the data go to a fresh file beside the
// target, which replaces the target only once it is complete.
TString makeTempPath(const char* target);
// Renames temp over target; removes temp and returns false when that fails.
bool commitTempFile(const char* temp, const char* target);
void removeFile(const char* p);
