// The Palette tool: give a .vox file another palette, taken from a 256x1
// PNG image or from another .vox file ("Replace"), or bake the palette
// remapping MagicaVoxel stores in an IMAP chunk into the file ("Remap").
#pragma once

class VoxFeedback;

// Pixel i of a 256x1 PNG (read with linearisation) becomes palette index
// i + 1 (pixel 255 is unused), with default materials; a .vox source gives
// its palette, materials, notes and IMAP (baked first). The source is told
// by its name ending ".png" or ".vox" (case-sensitive); any other ending
// returns false without a message. Failures are reported through feedback
// (may be null) and write nothing.
bool replacePalette(const char* input, const char* output, const char* paletteSource, VoxFeedback* feedback);

// Bakes the input's IMAP into colours, materials and voxel indices
// (compressed models included) and saves to output. Reports "No palette
// remapping found" (nothing written) when there is no IMAP or it is the
// identity, and refuses an IMAP that is not a permutation of 1...255.
// Empty paths do nothing (false).
bool remapPalette(const char* input, const char* output, VoxFeedback* feedback);

extern const char* const kNoRemappingMessage;
