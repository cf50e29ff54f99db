// Animation files: a character's skeleton and animations (no mesh), in the
// engine's binary format (magic "QX_ANIM", version 100) or as XML (root
// "voxanim").
//
//   VoxCharacter c;
//   if (readAnimationFile(c, "walk.xml"))          // by extension, any case
//       writeAnimationFile(c, "walk.bin", 1.0f);
//
// Writers multiply positions (bone locals and keys) by scale; rotations and
// times are written as they are. Readers never divide by a scale. The binary
// format keeps no events, root-motion flag, source path, name or type.
//
// Readers are safe on untrusted files: every count is bounded by the bytes
// left, a file cut short is refused, and so are bone parents outside
// [-1, own index) and track bones outside the skeleton. On false the
// character is left as it was; on true its bones and animations are replaced
// (globals left at identity, mesh, name and type untouched by the binary
// reader).
#pragma once

#include "character/VoxCharacter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Exactly the 8 bytes at the start of a binary file, terminator included.
extern const char kAnimationMagic[8];
constexpr int32_t kAnimationVersion = 100;

// True when the whole file was written (through a temporary file and a
// rename, so a failed write leaves an older file untouched).
bool writeAnimationBinary(const VoxCharacter& character, const char* path, float scale);
bool writeAnimationXml(const VoxCharacter& character, const char* path, float scale);
bool readAnimationBinary(VoxCharacter& character, const char* path);
bool readAnimationXml(VoxCharacter& character, const char* path);

// The same on memory: the binary image of a character, and the parse of one.
void encodeAnimationBinary(const VoxCharacter& character, float scale, std::vector<uint8_t>& out);
bool decodeAnimationBinary(VoxCharacter& character, const uint8_t* data, size_t size);
// The XML text of a character, and the parse of one (size bytes, no terminator needed).
TString printAnimationXml(const VoxCharacter& character, float scale);
bool parseAnimationXml(VoxCharacter& character, const char* text, size_t size);

enum AnimationFileKind
{
    kAnimationUnknown = 0,
    kAnimationXml,     // ".xml", any case
    kAnimationBinary,  // ".bin", any case
};
AnimationFileKind animationFileKind(const char* path);
// By the path's extension; false for any other extension.
bool readAnimationFile(VoxCharacter& character, const char* path);
bool writeAnimationFile(const VoxCharacter& character, const char* path, float scale);

// ---- conversion between the two formats (the "Anim bin<->xml" tab)

enum AnimationConvertOutcome
{
    kConvertWritten = 0,
    kConvertSkippedExisting,  // batch mode never replaces a file
    kConvertUnreadable,       // missing, damaged, or not an animation file
    kConvertUnwritable,
    kConvertUnknownKind,      // the input (or the single output) is neither .xml nor .bin
};

struct AnimationConvertStep
{
    TString input;
    TString output;  // empty when none could be chosen
    AnimationConvertOutcome outcome = kConvertWritten;
};

// With exactly one input and a non-empty singleOutput: reads the input and
// writes singleOutput, each by its extension, replacing an existing file.
// Otherwise every input is written beside itself in the other format
// (batchOutputPath), unless that file exists. Scale 1. One step per input.
void convertAnimationFiles(const TArray<TString>& inputs, const char* singleOutput,
                           TArray<AnimationConvertStep>& steps);
// a.xml -> a.bin and a.bin -> a.xml: only the extension changes, whatever
// the folders are called. Empty for any other extension.
TString batchOutputPath(const char* input);
