/*
 * Swaps the palette of a voxel scene for one from a 256x1 PNG or another scene, or bakes a scene's
 * own palette remapping into it. Both public functions load the input into a document in memory,
 * change it there and call saveVox last, so a failure in an earlier step leaves the output path
 * untouched. Loading, image and remapping failures go through one helper that reports and returns
 * false, which callers pass straight up.
 */
#include "generators/PaletteFile.h"

#include "core/VoxFeedback.h"
#include "io/Image.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

#include <cstring>

const char* const kNoRemappingMessage = "No palette remapping found";

namespace
{
bool endsWith(const char* text, const char* suffix)
{
    // The length test comes first because text + n - m would point before the string if the suffix
    // were longer. The match is case-sensitive, so ".PNG" does not count as ".png".
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && !memcmp(text + n - m, suffix, m);
}

// The IMAP chunk, or null.
const VoxChunk_IMAP* findImap(const VoxDocument& doc)
{
    return static_cast<const VoxChunk_IMAP*>(doc.findChunk(kChunkIMAP));
}

bool isIdentity(const VoxChunk_IMAP& imap)
{
    for (int j = 0; j < 256; ++j)
        if (imap.map[j] != j)
            return false;
    return true;
}

// Index 0 stays empty: entries 1...255 must use each of 1...255 once.
bool isPermutation(const VoxChunk_IMAP& imap)
{
    // With 255 entries that are all nonzero and never repeat, each of 1...255 must occur, so no
    // separate completeness check is needed. If map[1] and map[2] are both 2, the second finds
    // seen[2] set and the map is rejected.
    bool seen[256] = {};
    if (imap.map[0] != 0)
        return false;
    for (int j = 1; j < 256; ++j)
    {
        if (imap.map[j] == 0 || seen[imap.map[j]])
            return false;
        seen[imap.map[j]] = true;
    }
    return true;
}

// The format must hold exactly one %s, filled by path; a fixed message is passed as path with "%s"
// as the format. A null feedback only drops the message.
bool fail(VoxFeedback* feedback, const char* format, const char* path)
{
    if (feedback)
        feedback->ask(kAskOk, format, path);
    return false;
}

// Bakes the document's IMAP when it has one; false (reported) when the map
// is not a permutation or a compressed model cannot be remapped.
bool bakeImap(VoxDocument& doc, const char* path, VoxFeedback* feedback)
{
    const VoxChunk_IMAP* imap = findImap(doc);
    if (!imap)
        return true;
    if (!isPermutation(*imap))
        return fail(feedback, "The palette remapping of '%s' is not a permutation of the palette, nothing was written",
                    path);
    if (!doc.applyImap())
        return fail(feedback, "The compressed models of '%s' could not be remapped, nothing was written", path);
    return true;
}

bool paletteFromPng(VoxDocument& doc, const char* png, VoxFeedback* feedback)
{
    Image image;
    if (!loadImage(image, png, true) || image.width != 256 || image.height != 1)
        return fail(feedback, "Loading png '%s' failed, size must be 256x1", png);
    VoxPalette fresh;
    VoxPalette palette;
    palette.colours[0] = fresh.colours[0];
    // Pixel 0 becomes colour 1 and pixel 254 colour 255; pixel 255 is not read.
    for (int i = 0; i < 255; ++i)
        palette.colours[i + 1] = image.pixel(i, 0);
    updateColourTables(palette);
    VoxPalette current;
    // The colours read into current are not used; only the success of the read picks the branch.
    if (doc.readPalette(current))
        doc.updatePalette(palette);  // every colour and material from the image's palette
    else
        doc.writePalette(palette);
    return true;
}
}  // namespace

bool replacePalette(const char* input, const char* output, const char* source, VoxFeedback* feedback)
{
    if (!*input)
        return fail(feedback, "%s", "No input vox-file specified");
    if (!*source)
        return fail(feedback, "%s", "No input palette-file specified");
    if (!*output)
        return fail(feedback, "%s", "No output vox-file specified");
    const bool png = endsWith(source, ".png");
    if (!png && !endsWith(source, ".vox"))
        return false;
    VoxDocument doc;
    if (!loadVox(doc, input))
        return fail(feedback, "Loading input '%s' failed", input);
    if (png)
    {
        if (!paletteFromPng(doc, source, feedback))
            return false;
    }
    else
    {
        VoxDocument from;
        if (!loadVox(from, source))
            return fail(feedback, "Loading vox '%s' failed", source);
        // The remapping is baked into the in-memory source before its palette is copied; the
        // source file itself is not written.
        if (!bakeImap(from, source, feedback))
            return false;
        doc.copyPalette(from);
    }
    return saveVox(doc, output, false, feedback);
}

bool remapPalette(const char* input, const char* output, VoxFeedback* feedback)
{
    if (!*input || !*output)
        return false;
    VoxDocument doc;
    if (!loadVox(doc, input))
        return fail(feedback, "Loading input '%s' failed", input);
    const VoxChunk_IMAP* imap = findImap(doc);
    // A missing map and one that maps every index to itself both count as nothing to do, so no
    // output is written.
    if (!imap || isIdentity(*imap))
    {
        if (feedback)
            feedback->ask(kAskOk, "%s", kNoRemappingMessage);
        return false;
    }
    return bakeImap(doc, input, feedback) && saveVox(doc, output, false, feedback);
}
