// FBX file versions as the Fbx tab names them, and rewriting a file in
// another version.
#pragma once

#include "core/VoxFeedback.h"

#include <cstdint>

// "FBX_2011" ... "FBX_2020" for indices 1 to 8, "None" for anything else.
const char* fbxVersionName(int index);
// "FBX201100" ... "FBX202000"; indices outside 1 to 8 as "FBX201300".
const char* fbxExportVersionString(int index);
// The file version written for an index: 7100 ... 7700 (outside 1 to 8 as 7300).
uint32_t fbxFileVersionForIndex(int index);
// The index shown for a file version: major 7 maps by minor (0 or 1 -> 1,
// 2 -> 2, 3 -> 3, 4 -> 4, 5 -> 6, 7 -> 8), anything else 0.
int fbxVersionIndexFromFileVersion(int major, int minor);
// Index of a name "FBX_2011" ... "FBX_2020" (any case), -1 when unknown.
int fbxVersionIndexByName(const char* name);
// The "Input version" of a file: 0 when it cannot be opened or is not FBX.
int inputFbxVersionIndex(const char* path);
// Embeds the files that the document's Video objects reference but do not
// hold: RelativeFilename resolved against the source file's folder, else the
// file part of the name in the source's ".fbm" folder. A stored absolute path
// is not followed, so a converted file never carries a file from elsewhere
// on this machine; files above kMaxEmbeddedBytes stay external. Media that is
// already embedded stays as it is. Returns the number of files embedded.
struct FbxDocument;
constexpr uint64_t kMaxEmbeddedBytes = 256u << 20;
int embedExternalMedia(FbxDocument& doc, const char* sourcePath);
// Reads any FBX (binary or ASCII) and writes it as binary in the version of
// versionIndex, its external media embedded (as embedExternalMedia) and its
// content otherwise unchanged. The output is replaced only when the whole
// file was written. Reports nothing.
bool convertFbxVersion(const char* inputPath, const char* outputPath, int versionIndex, VoxFeedback* feedback = nullptr);
