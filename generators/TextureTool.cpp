/*
 * Turns images into voxel slabs, one column per output pixel, with colours matched to a palette
 * and an optional height from a displacement map. runTextureTool checks the settings, loads the
 * displacement map once for the whole batch and passes each image to convertTexture. That function
 * settles the palette, slab size, grid and mip chain in this order, then generateTextureSlab fills
 * the grid and the shared output stage takes it. The palette must be complete before the fill,
 * because each column stores the index of its nearest palette entry. A failed image makes the
 * batch return false but does not stop the images after it.
 */
#include "generators/TextureTool.h"

#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "io/TextureSampling.h"
#include "processing/Palette.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace
{
bool endsWith(const TString& text, const char* suffix)
{
    // The length test comes first, so the pointer never starts before a text shorter than the
    // suffix. The comparison is case-sensitive.
    size_t n = strlen(text.c_str()), m = strlen(suffix);
    return n >= m && !strcmp(text.c_str() + n - m, suffix);
}

// The slab colour of column (u, v): mixed from two mip levels when the level
// value is above 0, else sampled from the chosen image.
uint32_t slabColor(const TextureSlabParams& p, float u, float v)
{
    // Point sampling has no effect on this branch: p.pointSampling is read only when there are no
    // mips or the level is 0 or below.
    if (p.mips && p.mips->levelCount() > 0 && p.level > 0)
    {
        int n = p.mips->levelCount();
        float fl = std::floor(p.level);
        // Both indices are clamped to the chain, so at or past the last level i equals j. Then b
        // is never filled and a is used alone.
        int i = std::clamp((int)fl, 0, n - 1), j = std::clamp((int)fl + 1, 0, n - 1);
        float f = p.level - fl;
        float a[4], b[4];
        sampleBilinear(p.mips->level(i), u, v, false, a);
        if (i != j)
            sampleBilinear(p.mips->level(j), u, v, false, b);
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c)
        {
            float x = i != j ? f * a[c] + (1.0f - f) * b[c] : a[c];
            // Channel c goes to byte c, which puts alpha in the top byte, where the alpha
            // threshold test reads it.
            out |= (uint32_t)std::clamp((int)(x * 255.0f), 0, 255) << (8 * c);
        }
        return out;
    }
    return p.pointSampling ? samplePoint(*p.image, u, v, false) : sampleBilinear(*p.image, u, v, false);
}
}  // namespace

// A zero width or height is derived from the other through the image's aspect and rounded up. For
// a 640x480 image, height 100 with width 0 gives 100 / 0.75 = 133.3, so 134; width 100 with height
// 0 gives 75. The outputs are left untouched when it returns false.
bool textureSlabSize(int32_t width, int32_t height, int imageWidth, int imageHeight, int32_t& outWidth,
                     int32_t& outHeight)
{
    if (width < 0 || height < 0 || (width == 0 && height == 0) || imageWidth < 1 || imageHeight < 1)
        return false;
    double w = width, h = height;
    // In floating point: an integer aspect would be 0 for wide images.
    if (width == 0)
        w = std::ceil(h / ((double)imageHeight / (double)imageWidth));
    if (height == 0)
        h = std::ceil(w * (double)imageHeight / (double)imageWidth);
    // Written as a negated conjunction so that a NaN fails too. The upper bounds keep the casts to
    // int32_t in range.
    if (!(w >= 1 && h >= 1 && w <= 2147483647.0 && h <= 2147483647.0))
        return false;
    outWidth = (int32_t)w;
    outHeight = (int32_t)h;
    return true;
}

// The grid must already be allocated; its dimensions set the slab size. Without grid data, a
// palette or a valid image it returns without writing or reporting anything.
void generateTextureSlab(VoxObject& object, const TextureSlabParams& p)
{
    if (!object.data || !p.palette || !p.image || !p.image->isValid())
        return;
    const int64_t W = (int64_t)object.sizeX, H = (int64_t)object.sizeY, D = (int64_t)object.sizeZ;
    const bool displaced = p.displacement && p.displacement->isValid();
    // Signed displacement is measured from the middle layer. With maxHeight 10 convertTexture
    // allocates 21 layers, so base is 10: a sample of 1 gives top 19, 0 gives 9, and -1 is clamped
    // to 0.
    const int64_t base = displaced && p.isSigned && p.maxHeight > 0 ? D / 2 : 0;
    TThreadPool pool(poolSizeCappedAt24());
    ParallellForRangePool(pool, (int)H, [&](int begin, int end) {
        // The end of the range is inclusive here. A task writes only to columns in its own rows.
        for (int64_t y = begin; y <= end; ++y)
            for (int64_t x = 0; x < W; ++x)
            {
                float u = std::clamp(((float)x + 0.5f) / (float)W, 0.0f, 1.0f);
                // Grid y runs opposite to v: with H = 4, row 0 samples v = 0.875 and row 3 samples
                // 0.125.
                float v = 1.0f - std::clamp(((float)y + 0.5f) / (float)H, 0.0f, 1.0f);
                uint32_t colour = slabColor(p, u, v);
                if (p.alphaThreshold > 0 && (colour >> 24) < p.alphaThreshold)
                    continue;
                int64_t top = base;
                if (p.maxHeight > 0)
                {
                    int64_t h = p.maxHeight;
                    if (displaced)
                        h = (int64_t)((float)p.maxHeight * sampleBilinear(*p.displacement, u, v, true));
                    // The clamp to 0 keeps at least one voxel in a column even where the
                    // displacement is zero or strongly negative.
                    top = std::max<int64_t>(0, h - 1 + base);
                }
                top = std::min(top, D - 1);
                uint8_t index = (uint8_t)nearestPaletteIndex(*p.palette, colour, p.range);
                // Index 0 means an empty voxel, so the column is left out.
                if (!index)
                    continue;
                for (int64_t z = 0; z <= top; ++z)
                    object.at((uint64_t)x, (uint64_t)y, (uint64_t)z) = index;
            }
    });
}

TString textureOutputPath(const TString& imagePath)
{
    std::string path = imagePath.c_str();
    size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder name: "a.b/photo" becomes "a.b/photo.vox",
    // while "photo.png" becomes "photo.vox".
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return TString((path + ".vox").c_str());
    return TString((path.substr(0, dot + 1) + "vox").c_str());
}

bool convertTexture(const TextureToolSettings& s, const Image& image, const FloatImage* displacement,
                    const TString& outputPath, ShapeStats* stats, GeneratedScene* preview, VoxFeedback* feedback)
{
    VoxScene::Params params;
    resetPalette(params.palette);
    params.palette.paletteIterations = s.paletteIterations;
    PaletteLayout layout;
    layout.fixedIndex = s.fixedIndexPalette;
    PaletteRange range = 0;
    const bool voxPalette = endsWith(s.paletteVoxPath, ".vox");
    if (voxPalette)
    {
        VoxDocument source;
        if (!loadVox(source, s.paletteVoxPath.c_str()) || !source.readPalette(params.palette))
        {
            if (feedback)
                feedback->ask(kAskOk, "Failed to load voxfile for palette: '%s'", s.paletteVoxPath.c_str());
            return false;
        }
        updateColourTables(params.palette);
        // A loaded palette is used whole, and the material settings and layout are then left out
        // of the job.
        range = makePaletteRange(1, 255);
    }
    else
    {
        MaterialSlot* slot = layout.place(s.material);
        if (!slot)
        {
            if (feedback)
                feedback->ask(kAskOk, "Failed to allocate palette for material, all colors in palette are in use");
            return false;
        }
        if (!slot->hasRange())
        {
            if (feedback)
                feedback->ask(kAskOk, "The material has no palette colors: set 'Num colors rows' (or pick a material "
                                      "type with the fixed-index palette)");
            return false;
        }
        range = slot->range();
    }

    int32_t W = 0, H = 0;
    if (!textureSlabSize(s.width, s.height, image.width, image.height, W, H))
    {
        if (feedback)
            feedback->ask(kAskOk, "Invalid texture size %ix%i for an image of %ix%i", s.width, s.height, image.width,
                          image.height);
        return false;
    }
    const bool displaced = displacement && displacement->isValid();
    const int64_t maxHeight = std::max(0, s.maxHeight);
    // Computed in 64 bits, since doubling a large maxHeight would overflow int32_t. Signed maps
    // need room on both sides of the middle layer.
    const int64_t D = displaced && displacement->isSigned && maxHeight > 0 ? 2 * maxHeight + 1 : maxHeight + 1;
    VoxObject object;
    if (!allocateGeneratedGrid(object, W, H, D, feedback))
        return false;

    MipChain mips;
    float level = 0;
    const Image* chosen = &image;
    if (s.filter != kFilterNone && image.isValid())
    {
        if (feedback)
            feedback->beginStage(0, "Generating mipmaps using '%s' filter", filterTypeName(s.filter));
        if (!mips.build(image, 0.5f, s.filter, false, feedback))
            return false;
        // Half the log2 of the squared diagonals' ratio is the log2 of the diagonals' ratio.
        // Shrinking 1024x1024 to 256x256 gives 0.5 * log2(16) = 2 before the bias; enlarging gives
        // a negative level. The float casts keep the squares from overflowing int.
        level = 0.5f * std::log2(((float)image.width * image.width + (float)image.height * image.height) /
                                 ((float)W * W + (float)H * H)) +
                s.mipBias;
        int n = mips.levelCount();
        if (n > 0)
            chosen = &mips.level(std::min(std::max((int)level, 0), n - 1));
    }

    // Colours come from the full-size image, not from the chosen mip level.
    if (!voxPalette)
        genPaletteFromImage(params.palette, viewOf(image), range, s.material.tonesBalance, feedback);
    if (feedback && feedback->isCancelled())
        return false;

    if (feedback)
        feedback->beginStage(0, "Generating texture...");
    TextureSlabParams slab;
    slab.palette = &params.palette;
    slab.range = range;
    slab.image = chosen;
    slab.mips = mips.levelCount() > 0 ? &mips : nullptr;
    slab.displacement = displaced ? displacement : nullptr;
    slab.level = level;
    slab.maxHeight = (int32_t)maxHeight;
    slab.alphaThreshold = s.alphaThreshold;
    slab.isSigned = displaced && displacement->isSigned;
    slab.pointSampling = s.pointSampling;
    generateTextureSlab(object, slab);

    // Declared outside the branch because params.notes points into this array, which must live
    // until the output call returns.
    TString names[32];
    if (!voxPalette && !s.fixedIndexPalette)
    {
        layout.rowNames(names);
        params.notes = names;
    }
    if (!voxPalette)
        layout.writeProperties(params.palette);
    return outputGeneratedObject(object, params, outputPath, s.previewOnly, preview, stats, feedback);
}

bool runTextureTool(const TextureToolSettings& s, ShapeStats* stats, GeneratedScene* preview, VoxFeedback* feedback)
{
    if (s.width == 0 && s.height == 0)
    {
        if (feedback)
            feedback->ask(kAskOk, "At least one of (width, height) must be non-zero");
        return false;
    }
    if (s.width < 0 || s.height < 0)
    {
        if (feedback)
            feedback->ask(kAskOk, "The width and height of the texture must not be negative");
        return false;
    }
    FloatImage displacement;
    if (!s.displacementPath.isEmpty())
    {
        printMessage(feedback, "Loading displacementmap '%s'... ", s.displacementPath.c_str());
        if (!loadFloatImage(displacement, s.displacementPath.c_str(), s.displacementSigned))
        {
            if (feedback)
                feedback->ask(kAskOk, "Failed to load displacementmap '%s'", s.displacementPath.c_str());
            return false;
        }
        if (s.normalizeDisplacement)
            displacement.normalize(0);
    }

    bool allDone = true;
    std::set<std::string> written;
    ShapeStats total;
    for (int i = 0; i < s.images.count(); ++i)
    {
        const TString& path = s.images[i];
        // The configured output path applies only to a single image; in a batch each name is
        // derived from its image.
        TString output = s.images.count() == 1 && !s.outputPath.isEmpty() ? s.outputPath : textureOutputPath(path);
        // Two images of one stem (photo.png, photo.jpg) would write one file.
        if (!s.previewOnly && !written.insert(output.c_str()).second)
        {
            if (feedback)
                feedback->ask(kAskOk, "Skipped '%s': another image already wrote '%s'", path.c_str(), output.c_str());
            allDone = false;
            continue;
        }
        Image image;
        if (!loadImage(image, path.c_str(), false))
        {
            // Shown as a message, not a log line: a skipped image must not
            // pass unnoticed (the run goes on with the next one).
            if (feedback)
                feedback->ask(kAskOk, "Failed to load image: %s", path.c_str());
            allDone = false;
            continue;
        }
        ShapeStats one;
        if (!convertTexture(s, image, displacement.isValid() ? &displacement : nullptr, output, &one, preview,
                            feedback))
            allDone = false;
        total.shapeCount += one.shapeCount;
        total.totalVolume += one.totalVolume;
        // Cancelling ends the whole batch, unlike a failed image. The totals gathered so far are
        // still handed back.
        if (feedback && feedback->isCancelled())
        {
            allDone = false;
            break;
        }
    }
    if (stats)
        *stats = total;
    return allDone;
}
