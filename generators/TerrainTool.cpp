/*
 * Turns an OBJ mesh or a height map into a coloured voxel scene. The source becomes one triangle
 * mesh in voxel units, the maps become a palette, the mesh is voxelized into one grid, and later
 * passes fill, displace, plant, trim and snow on that grid before it is output. runTerrainTool
 * drives the steps in a fixed order and shares the palette, slot layout, mesh and grid among them.
 * Palette rows must be claimed before voxelizing, which needs their index ranges, and passes that
 * find voxels through the mesh must run before trimming changes the grid's origin. A failure or
 * cancel returns false, though the optional mesh file may already be written.
 */
#include "generators/TerrainTool.h"

#include "core/TRandom.h"
#include "core/VoxFeedback.h"
#include "generators/ModelTool.h"
#include "generators/SurfaceLayers.h"
#include "generators/TerrainPasses.h"
#include "generators/Voxelizer.h"
#include "io/MipChain.h"
#include "io/TextureSampling.h"
#include "processing/GridWalk.h"
#include "processing/KMeans.h"
#include "processing/Palette.h"
#include "processing/VoxIsland.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

const char* const kFloodNotManifoldMessage = "Mesh is not manifold, flood-filling will not work properly!";

namespace
{
// One voxel in model units.
constexpr float kVoxelSize = 0.1f;
// Largest grid edge in voxels; beyond it the extents of a mesh are refused.
constexpr double kMaxGridEdge = 65536;

// A null feedback counts as not cancelled, so a run without one goes through to the end.
bool cancelled(VoxFeedback* feedback)
{
    return feedback && feedback->isCancelled();
}

// The text goes through "%s", so a percent sign in it is printed and not read as a format.
void stage(VoxFeedback* feedback, const char* text)
{
    if (feedback)
        feedback->beginStage(0, "%s", text);
}

// trunc(255 (c / 255)^2.2), the linearization of the colour maps.
uint8_t linearize(uint8_t c)
{
    // The cast truncates instead of rounding: 128 gives 55.98 and so 55.
    return (uint8_t)std::clamp((int)(255.0 * std::pow(c / 255.0, 2.2)), 0, 255);
}

// Grass on the mesh surface: every surface sample of every triangle, in
// order, one generator per triangle so the result is reproducible.
void growGrass(VoxObject& grid, const Mesh& mesh, const GrassSurfaceRule& rule, const VoxPalette& palette,
               VoxFeedback* feedback)
{
    // One seed serves the whole run; each triangle mixes its own index into it. A skipped triangle
    // therefore does not change the random numbers of the ones after it.
    const uint32_t seed = randomRunSeed();
    TArray<SurfaceVoxel> samples;
    const int64_t count = mesh.triangles.count();
    int reported = -1;
    for (int64_t t = 0; t < count; ++t)
    {
        VoxelTriangle tri;
        // Triangles that cannot be loaded, or that give no samples below, also skip the progress
        // and cancel check at the end of the loop body.
        if (!loadVoxelTriangle(mesh, mesh.triangles[t], tri))
            continue;
        samples.clear();
        if (!rasterizeTriangle(tri, 0.18f, grid, samples))
            continue;
        TRandom15 random(deriveRandomSeed(seed, (uint64_t)t));
        for (const SurfaceVoxel& sv : samples)
        {
            // One random number is drawn for each sample, even where no blade grows, so the draw
            // for a sample depends only on its place in the triangle.
            GrassBlade blade = grassOnSurface(rule, palette, sv.u, sv.v, sv.normal, random.next());
            if (blade.length > 0)
                plantGrass(grid, sv.x, sv.y, sv.z, blade);
        }
        // Progress and the cancel check run only when the whole percentage changes: with 1000
        // triangles that is about every tenth one. Starting reported at -1 lets the first value,
        // even 0, count as a change.
        int percent = (int)(100 * (t + 1) / count);
        if (percent != reported)
        {
            reported = percent;
            if (feedback)
            {
                feedback->progress((float)percent / 100.0f, "%s", "");
                // Blades planted so far stay in the grid. Nothing is returned to tell of the
                // cancel, so the caller must ask the feedback itself.
                if (feedback->isCancelled())
                    return;
            }
        }
    }
}

// The grid after removing the trims' slices; false when nothing is left.
bool trimGrid(VoxObject& grid, const TerrainToolSettings& s)
{
    // With all six trims at zero the grid is left as it is and the crop is skipped.
    if (!(s.trimNegX | s.trimPosX | s.trimNegY | s.trimPosY | s.trimNegZ | s.trimPosZ))
        return true;
    // Both corners of the box are inclusive. With sizeX 100, trimNegX 10 and trimPosX 5 the box
    // runs from 10 to 94 and keeps 85 slices. The subtraction is done in 64 bits before it is
    // narrowed.
    VoxBox box((int32_t)std::min<int64_t>(s.trimNegX, INT32_MAX), (int32_t)std::min<int64_t>(s.trimNegY, INT32_MAX),
               (int32_t)std::min<int64_t>(s.trimNegZ, INT32_MAX), (int32_t)((int64_t)grid.sizeX - 1 - s.trimPosX),
               (int32_t)((int64_t)grid.sizeY - 1 - s.trimPosY), (int32_t)((int64_t)grid.sizeZ - 1 - s.trimPosZ));
    // Trims that meet or cross leave nothing: size 10 with 6 and 5 cut off gives the box 6 to 4.
    if (box.isEmpty())
        return false;
    // The crop goes into a separate object, and the grid is replaced only once it has succeeded.
    VoxObject trimmed;
    if (!grid.crop(box, trimmed))
        return false;
    grid = std::move(trimmed);
    return true;
}
}  // namespace

// Counts the triangles without building anything, so a caller can refuse a size before it loads or
// allocates. It must use the same vertex formula as buildHeightmapMesh, which sizes its triangle
// array from this result.
int64_t heightmapMeshTriangles(int32_t sizeX, int32_t sizeY, int32_t resolution)
{
    if (sizeX < 1 || sizeY < 1 || resolution < 1)
        return 0;
    // The division rounds up, so a shorter last cell covers the remainder. Size 10 by 6 at
    // resolution 4 gives 4 by 3 vertices, so 3 by 2 cells and 12 triangles. The 64-bit cast keeps
    // the sum from overflowing for sizes near the int32 limit.
    int64_t nx = ((int64_t)sizeX + resolution - 1) / resolution + 1;
    int64_t ny = ((int64_t)sizeY + resolution - 1) / resolution + 1;
    return 2 * (nx - 1) * (ny - 1);
}

// Builds a regular sheet of vertices, two triangles per cell, with x, y and z in voxels. Out is
// cleared first, so it is empty after a false return. Normals are summed over the faces and
// normalized at the end.
bool buildHeightmapMesh(const FloatImage& height, int32_t sizeX, int32_t sizeY, int32_t sizeZ, int32_t resolution,
                        Mesh& out)
{
    out.clear();
    if (!height.isValid() || sizeX < 1 || sizeY < 1 || sizeZ < 0 || resolution < 1 ||
        resolution > std::min(sizeX, sizeY))
        return false;
    // The limit is tested before the arrays are resized, so an oversized request costs no memory.
    const int64_t triangles = heightmapMeshTriangles(sizeX, sizeY, resolution);
    if (triangles > kMaxHeightmapTriangles)
        return false;
    const int32_t nx = (int32_t)(((int64_t)sizeX + resolution - 1) / resolution + 1);
    const int32_t ny = (int32_t)(((int64_t)sizeY + resolution - 1) / resolution + 1);
    const int64_t vertices = (int64_t)nx * ny;
    out.positions.resize(vertices);
    out.normals.resize(vertices);
    out.uvs.resize(vertices);
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i)
        {
            const int64_t k = (int64_t)j * nx + i;
            // The last column is clamped to the edge: size 10 at resolution 4 puts vertices at 0,
            // 4, 8 and 10, not 12. The same holds for y.
            const float x = (float)std::min<int64_t>((int64_t)i * resolution, sizeX);
            const float y = (float)std::min<int64_t>((int64_t)j * resolution, sizeY);
            const float u = x / (float)sizeX, v = y / (float)sizeY;
            // The image is read with v flipped: y = 0 samples at 1 and y = sizeY samples at 0,
            // while the stored uv keeps the unflipped v. A sample of 0.5 with sizeZ 200 gives a
            // height of 100.
            out.positions[k] = TVec3(x, y, (float)sizeZ * sampleBilinear(height, u, 1.0f - v, false));
            out.uvs[k] = MeshUv{u, v};
            // Normals start at zero because the triangles below add theirs on top.
            out.normals[k] = TVec3();
        }
    out.triangles.resize(triangles);
    int64_t t = 0;
    // Appends one triangle and adds its normal to its three vertices. It relies on t never passing
    // the count the array was sized for, which holds because the loops below make exactly two
    // calls per cell.
    auto add = [&](int64_t a, int64_t b, int64_t c) {
        MeshTriangle& tri = out.triangles[t++];
        const int64_t corner[3] = {a, b, c};
        // The cross product is left unnormalized, so its length is twice the area and larger faces
        // weigh more in the vertex normal. A flat cell at resolution 4 gives (0, 0, 16) for each
        // of its triangles.
        TVec3 n = (out.positions[b] - out.positions[a]).cross(out.positions[c] - out.positions[a]);
        for (int k = 0; k < 3; ++k)
        {
            // Positions, normals and uvs are parallel arrays here, so one index serves all three.
            tri.corners[k].position = tri.corners[k].normal = tri.corners[k].uv = (int32_t)corner[k];
            out.normals[corner[k]] = out.normals[corner[k]] + n;
        }
        tri.material = 0;
    };
    for (int32_t j = 0; j + 1 < ny; ++j)
        for (int32_t i = 0; i + 1 < nx; ++i)
        {
            // a and b lie on row j, c and d on the row above; the diagonal from a to d splits the
            // cell.
            const int64_t a = (int64_t)j * nx + i, b = a + 1, c = a + nx, d = c + 1;
            // Counter-clockwise seen from above: the face normals point up.
            add(a, b, d);
            add(a, d, c);
        }
    for (TVec3& n : out.normals)
    {
        // A sum with no length cannot be normalized, so such a vertex gets a normal that points
        // straight up.
        float length = n.length();
        n = length > 0 ? n * (1.0f / length) : TVec3(0, 0, 1);
    }
    MeshMaterial material;
    material.name = "default";
    out.materials.add(material);
    return true;
}

// Runs the whole tool for one set of settings and returns false on the first failure or cancel.
// Settings and files are checked step by step, so an error can come after earlier maps have been
// loaded. Palette slots are claimed in the order channels, grass, then fill or solid fill, and
// changing that order changes which indices each of them gets.
bool runTerrainTool(const TerrainToolSettings& s, ShapeStats* stats, GeneratedScene* preview, VoxFeedback* feedback)
{
    // 2. Material map.
    Image materialMap;
    if (!s.materialMapPath.isEmpty())
    {
        printMessage(feedback, "Loading materialmap '%s'... ", s.materialMapPath.c_str());
        if (!loadImage(materialMap, s.materialMapPath.c_str(), false))
            return failWith(feedback, "Failed to load materialmap '%s'", s.materialMapPath.c_str());
        // A material map is of use only if some channel has both a type and at least one row of
        // colours.
        bool any = false;
        for (const TerrainMaterial& c : s.channels)
            any = any || (c.materialType != kMaterialTypeNone && c.colorRows >= 1);
        if (!any)
            return failWith(feedback, "No valid material-channel input, must have at least one channel with \"num color "
                                  "rows\">0 and type!=none");
    }

    // 3. One input and an output.
    const bool fromMesh = !s.meshPath.isEmpty(), fromHeightmap = !s.heightMapPath.isEmpty();
    if (fromMesh && fromHeightmap)
        return failWith(feedback, "Multiple inputs defined, use either mesh or heightmap as input");
    if (!fromMesh && !fromHeightmap)
        return failWith(feedback, "No input provided, use either mesh or heightmap as input");
    if (s.outputPath.isEmpty() && !s.previewOnly)
        return failWith(feedback, "Output filename is missing");

    // 4-5. The mesh, in voxel units.
    Mesh mesh;
    if (fromMesh)
    {
        printMessage(feedback, "Loading '%s'... ", s.meshPath.c_str());
        int result = loadObj(s.meshPath.c_str(), s.uniformScale, s.swapYZ, false, mesh);
        if (result == kObjUnreadable)
            return failWith(feedback, "Failed to load OBJ file '%s'", s.meshPath.c_str());
        // With acceptNaNs set the mesh is kept; the extent loop in step 15 then skips points that
        // are not finite.
        if (result == kObjNaN && !s.acceptNaNs)
            return failWith(feedback, "OBJ file contained NaNs");
        // The file is in model units and the grid in voxels: 2.5 units become 25 voxels. A height
        // map's mesh is built in voxels and needs no such step.
        for (TVec3& p : mesh.positions)
            p = p * (1.0f / kVoxelSize);
        printMessage(feedback, "triangles(group 0)=%i, points=%i\n", (int)mesh.triangles.count(),
                     (int)mesh.positions.count());
    }
    else
    {
        if (s.sizeX <= 1 || s.sizeY <= 1)
            return failWith(feedback, "X/Y size must be > 1");
        if (s.meshResolution > std::min(s.sizeX, s.sizeY))
            return failWith(feedback, "Resolution must be <= heightmap size");
        if (s.meshResolution < 1)
            return failWith(feedback, "Resolution must be >= half voxelsize");
        // The count comes from the sizes alone, so a mesh that is too large is refused before the
        // image is read.
        const int64_t triangles = heightmapMeshTriangles(s.sizeX, s.sizeY, s.meshResolution);
        if (triangles > kMaxHeightmapTriangles)
        {
            if (feedback)
                feedback->ask(kAskOk,
                              "The mesh of this heightmap would have %lld triangles, more than %lld: use a larger "
                              "mesh resolution",
                              (long long)triangles, (long long)kMaxHeightmapTriangles);
            return false;
        }
        FloatImage height;
        if (!loadFloatImage(height, s.heightMapPath.c_str(), false) || !height.isValid())
            return failWith(feedback, "Failed to load heightmap '%s'", s.heightMapPath.c_str());
        if (s.normalizeHeightMap)
            height.normalize(0);
        stage(feedback, "Generating mesh...");
        if (!buildHeightmapMesh(height, s.sizeX, s.sizeY, s.sizeZ, s.meshResolution, mesh))
            return failWith(feedback, "Failed to load heightmap '%s'", s.heightMapPath.c_str());
        if (!s.outputMeshPath.isEmpty())
        {
            // Only this copy is scaled back to model units. The working mesh must stay in voxels,
            // because every later step measures in them.
            Mesh model;
            model.positions = mesh.positions;
            for (TVec3& p : model.positions)
                p = p * kVoxelSize;
            model.normals = mesh.normals;
            model.uvs = mesh.uvs;
            model.triangles = mesh.triangles;
            if (!saveObj(s.outputMeshPath.c_str(), model))
                return failWith(feedback, "Failed to write '%s'", s.outputMeshPath.c_str());
        }
    }
    if (cancelled(feedback))
        return false;

    // 6. Channel rows.
    VoxScene::Params out;
    // A reference into the output parameters: what the steps below write here is what
    // outputGeneratedObject receives.
    VoxPalette& palette = out.palette;
    resetPalette(palette);
    palette.paletteIterations = s.paletteIterations;
    PaletteLayout layout;
    layout.fixedIndex = s.fixedIndexPalette;
    MaterialChannel channels[4];
    for (int i = 0; i < 4; ++i)
    {
        if (s.channels[i].materialType == kMaterialTypeNone)
            continue;
        MaterialSlot* slot = layout.place(s.channels[i]);
        if (!slot)
            return failWith(feedback, "Failed to allocate palette for material, all colors in palette are in use");
        if (!slot->hasRange())
            continue;
        // The markers 253 ... 255 are never a channel's colour.
        int last = std::min<int>(slot->lastIndex, kTerrainLastColour);
        // A slot that starts among the markers has no usable colour left, so its channel stays
        // unused.
        if (last < slot->firstIndex)
            continue;
        channels[i].range = makePaletteRange(slot->firstIndex, last);
        channels[i].tonesBalance = s.channels[i].tonesBalance;
        channels[i].inUse = true;
    }

    // 7-10. Colour, displacement and soil maps; what the mesh must carry.
    Image colorMap;
    if (!s.colorMapPath.isEmpty())
    {
        printMessage(feedback, "Loading colormap '%s'... ", s.colorMapPath.c_str());
        if (!loadImage(colorMap, s.colorMapPath.c_str(), s.gamma))
            return failWith(feedback, "Failed to load colormap '%s'", s.colorMapPath.c_str());
    }
    FloatImage displacement;
    if (!s.displacementPath.isEmpty())
    {
        printMessage(feedback, "Loading displacementmap '%s'... ", s.displacementPath.c_str());
        if (!loadFloatImage(displacement, s.displacementPath.c_str(), s.displacementSigned))
            return failWith(feedback, "Failed to load displacementmap '%s'", s.displacementPath.c_str());
        if (s.normalizeDisplacement)
            displacement.normalize(0);
    }
    const TerrainFillType fillType = s.fillType();
    const bool colorValid = colorMap.isValid();
    // Clipping reads the colour map's alpha, so without a valid colour map the threshold has no
    // effect.
    const bool clipping = colorValid && s.transparencyClip > 0;
    const bool signedDisplacement = s.displacementSigned && s.displacementHeight > 0;
    // A height map's mesh has both normals and uvs, so only a loaded OBJ can fail this check and
    // the next.
    if (mesh.normals.isEmpty() && (signedDisplacement || fillType != kTerrainFillNone || s.solidFill))
        return failWith(feedback, "Mesh is missing normals");
    if (mesh.uvs.isEmpty() && clipping && fillType != kTerrainFillNone)
        return failWith(feedback, "Mesh is missing texcoords");
    // The floods leak out of a mesh that is not closed and fill little or
    // nothing: said once before they run (they still run).
    const bool floodLayers = fillType == kTerrainFillFlood && s.fillLayerCount > 0;
    // The two flood flags cannot both be true, since one needs the flood fill type and the other
    // needs no fill type. One warning text is therefore enough.
    const bool solidFlood = s.solidFill && fillType == kTerrainFillNone;
    // Only loaded meshes are tested: a height map gives an open sheet, which is not closed in any
    // case.
    if (fromMesh && (floodLayers || solidFlood) && !isClosedMesh(mesh, -1))
        printMessage(feedback, "%s\n", floodLayers ? kFloodNotManifoldMessage : kMeshNotManifoldMessage);
    FloatImage soil;
    if (!s.soilMapPath.isEmpty())
    {
        printMessage(feedback, "Loading groundmap '%s'... ", s.soilMapPath.c_str());
        if (!loadFloatImage(soil, s.soilMapPath.c_str(), false))
            return failWith(feedback, "Failed to load soilmap '%s'", s.soilMapPath.c_str());
        if (s.normalizeSoil)
            soil.normalize(0);
    }

    // 11. Palette colours.
    if (materialMap.isValid())
    {
        // The material map only says which channel a pixel belongs to; the channel's colours are
        // drawn from the colour map, so both are needed.
        if (!colorValid)
            return failWith(feedback, "Colormap is missing");
        genPaletteRangesFromChannels(palette, viewOf(materialMap), viewOf(colorMap), channels, feedback);
    }
    else if (colorValid)
    {
        stage(feedback, "Generating palette");
        TArray<VoxColor> centres;
        // Without a material map the whole colour map is clustered into at most 256 colours,
        // whatever rows the channels hold. The pixel count is capped because the call takes an
        // int.
        KMeans::genPalette(centres, colorMap.pixels.data(), (int)std::min<int64_t>(colorMap.pixels.count(), INT32_MAX), 256,
                   s.paletteIterations, feedback);
        // Fewer centres than 256 leave the remaining entries as the reset palette had them. The
        // top byte is set so that each colour is opaque.
        for (int i = 0; i < 256 && i < centres.count(); ++i)
            palette.colours[i] = centres[i] | 0xff000000u;
        sortByLightness(palette.colours, 0, 255);
        // Direct writes to palette.colours in this function are followed by this call, so the
        // tables match the colours before a later step looks any up. Keep the pair together when
        // adding a write.
        updateColourTables(palette);
    }
    if (cancelled(feedback))
        return false;

    // 12. Grass rows and maps.
    FloatImage grassDensity, grassHeight;
    Image grassColor;
    // Zero means no range. Step 20 tests it and plants nothing while it is zero.
    PaletteRange grassRange = 0;
    if (s.grassMaxHeight >= 1)
    {
        if (s.grassGroundBlend >= 1 && !colorValid)
            return failWith(feedback, "ColorMap needed for ground-blending is invalid or missing");
        if (!s.grassDensityPath.isEmpty())
        {
            if (!loadFloatImage(grassDensity, s.grassDensityPath.c_str(), false))
                return failWith(feedback, "Failed to load grass-densitymap '%s'", s.grassDensityPath.c_str());
            if (s.normalizeGrassDensity)
                grassDensity.normalize(0);
        }
        if (!s.grassHeightPath.isEmpty())
        {
            if (!loadFloatImage(grassHeight, s.grassHeightPath.c_str(), false))
                return failWith(feedback, "Failed to load grass-heightmap '%s'", s.grassHeightPath.c_str());
            if (s.normalizeGrassHeight)
                grassHeight.normalize(0);
        }
        MaterialSlot* slot = layout.placeRows(s.grassMaterialType, s.grassColorRows);
        if (!slot)
            return failWith(feedback, "Failed to allocate palette for grass, all colors in palette are in use");
        int last = std::min<int>(slot->lastIndex, kTerrainLastColour);
        if (slot->firstIndex <= last)
        {
            grassRange = makePaletteRange(slot->firstIndex, last);
            const FloatPixelView mask = viewOf(grassDensity);
            // Where a density map exists it is passed as a mask for picking the grass colours;
            // otherwise the pointer is null. The view refers to grassDensity, which must stay
            // alive and unchanged while it is used.
            const FloatPixelView* maskOf = grassDensity.isValid() ? &mask : nullptr;
            if (!s.grassColorPath.isEmpty())
            {
                printMessage(feedback, "Loading grass colormap '%s'... ", s.grassColorPath.c_str());
                if (!loadImage(grassColor, s.grassColorPath.c_str(), s.gamma))
                    return failWith(feedback, "Failed to load grass-colormap '%s'", s.grassColorPath.c_str());
                const int first = slot->firstIndex;
                // A row has eight colours, so four per row is half of the slot. Two rows at 17 to
                // 32 split at 17 + 8 - 1 = 24: ground colours take 17 to 24 and grass colours 25
                // to 32.
                const int split = std::min(last, first + 4 * std::max(0, s.grassColorRows) - 1);
                // A blend of 0 or less takes the colours from the grass map alone, 100 or more
                // from the colour map alone, and values between them fill half of the slot from
                // each.
                if (s.grassGroundBlend <= 0 || !colorValid)
                    genPaletteRange(palette, maskOf, viewOf(grassColor), grassRange, feedback);
                else if (s.grassGroundBlend >= 100)
                    genPaletteRange(palette, maskOf, viewOf(colorMap), grassRange, feedback);
                else
                {
                    genPaletteRange(palette, maskOf, viewOf(colorMap), makePaletteRange(first, split), feedback);
                    if (split < last)
                        genPaletteRange(palette, maskOf, viewOf(grassColor), makePaletteRange(split + 1, last),
                                        feedback);
                }
            }
            else if (colorValid)
                genPaletteRange(palette, maskOf, viewOf(colorMap), grassRange, feedback);
        }
    }

    // 13. Fill row, or the solid fill's slot.
    PaletteRange fillRange = 0;
    int solidIndex = 0;
    if (fillType != kTerrainFillNone)
    {
        MaterialSlot* slot = layout.placeRows(s.fillMaterialType, 1);
        // The row needs eight entries below the markers. A first index of 250 would need entry
        // 257, so the run fails here.
        if (!slot || !slot->hasRange() || slot->firstIndex + 7 > kTerrainLastColour)
            return failWith(feedback, "Failed to allocate palette for layers, all colors in palette are in use, needs 8 "
                                  "free colors(1 slot)");
        uint8_t begin[3], end[3];
        for (int k = 0; k < 3; ++k)
        {
            // With gamma on, step 25 turns the palette back from linear, so the two end colours
            // must be made linear first to come out near the values entered.
            begin[k] = s.gamma ? linearize(s.fillBeginColor[k]) : s.fillBeginColor[k];
            end[k] = s.gamma ? linearize(s.fillEndColor[k]) : s.fillEndColor[k];
        }
        fillLayerRowColours(palette, slot->firstIndex, begin, end);
        fillRange = makePaletteRange(slot->firstIndex, std::min<int>(slot->lastIndex, kTerrainLastColour));
    }
    else if (s.solidFill)
    {
        // A slot that already has the wanted material is reused, and the fill takes its last
        // colour. Only when there is none is a new row claimed and its last colour set to mid
        // grey.
        const MaterialSlot* found = nullptr;
        for (int i = 0; i < layout.slotCount() && !found; ++i)
            if (layout.slot(i).material.materialType == s.solidFillMaterialType && layout.slot(i).hasRange())
                found = &layout.slot(i);
        if (!found)
        {
            MaterialSlot* slot = layout.placeRows(s.solidFillMaterialType, 1);
            if (!slot || !slot->hasRange())
                return failWith(feedback, "Failed to allocate palette for solid-fill, all colors in palette are in use, "
                                      "needs 8 free colors(1 slot)");
            palette.colours[std::min<int>(slot->lastIndex, kTerrainLastColour)] = 0xff808080u;
            updateColourTables(palette);
            found = slot;
        }
        solidIndex = std::min<int>(found->lastIndex, kTerrainLastColour);
    }
    if (cancelled(feedback))
        return false;

    // 14. The default colour.
    if (s.defaultIndex > 0 && s.defaultIndex <= kTerrainLastColour)
    {
        // The first component goes in the lowest byte: 10, 20, 30 becomes 0xff1e140a.
        palette.colours[s.defaultIndex] =
            0xff000000u | s.defaultColor[0] | (uint32_t)s.defaultColor[1] << 8 | (uint32_t)s.defaultColor[2] << 16;
        updateColourTables(palette);
    }

    // 15. Margins and the grid: the mesh moves to the origin, then by the
    // margins, so that every corner lies inside the grid.
    double mh = 0, mv = 0;
    if (grassDensity.isValid() && s.grassMaxHeight >= 1)
        mv = std::ceil(s.grassMaxHeight + 1.0);
    if (displacement.isValid() && s.displacementHeight >= 1)
    {
        mh = std::ceil(s.displacementHeight + 1.0);
        mv += mh;
    }
    if (soil.isValid() && s.soilDepth >= 1)
    {
        mh += std::ceil(s.soilDepth + 1.0);
        mv += std::ceil(s.soilDepth + 1.0);
    }
    // Layers grow under the lowest point of the surface too: room for them,
    // or the grid's floor would cut them off there.
    if (fillType != kTerrainFillNone && s.fillLayerCount > 0)
        mv += s.fillLayerCount;
    // Starting from opposite infinities means a mesh without a finite point yields a size of minus
    // infinity, which the range check below refuses.
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const TVec3& p : mesh.positions)
    {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            continue;
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], (double)p[a]);
            hi[a] = std::max(hi[a], (double)p[a]);
        }
    }
    int64_t dims[3];
    for (int a = 0; a < 3; ++a)
    {
        const double margin = a == 2 ? mv : mh;
        // The extra cell holds a corner that lands exactly on the far edge: an extent of 20
        // without margin has coordinates 0 to 20 and needs 21 cells.
        const double cells = std::ceil(hi[a] - lo[a] + 2 * margin) + 1;
        // Written as a negated range so that NaN fails it too. It must come before the cast, which
        // is undefined for values that do not fit in the integer.
        if (!(cells >= 1 && cells <= kMaxGridEdge))
            return failWith(feedback, "The mesh's extent is not a finite size of at most 65536 voxels per axis");
        dims[a] = (int64_t)cells;
    }
    // The lowest corner moves to (mh, mh, mv). From here on mesh coordinates are grid coordinates,
    // which the voxelizer, the seed searches and the grass all rely on.
    for (TVec3& p : mesh.positions)
        p = TVec3((float)(p.x - lo[0] + mh), (float)(p.y - lo[1] + mh), (float)(p.z - lo[2] + mv));
    printMessage(feedback, "Dimensions: %i %i %i\n", (int)dims[0], (int)dims[1], (int)dims[2]);
    {
        // Each edge is at most 65536, or 2^16, so the product is at most 2^48 and cannot overflow
        // 64 bits.
        const uint64_t voxels = (uint64_t)dims[0] * (uint64_t)dims[1] * (uint64_t)dims[2];
        const uint64_t bytes = voxels * 2;
        // A trial block of two bytes per voxel is taken and freed at once, so a grid too large for
        // memory ends in a message here. Counts above the cap are refused without trying.
        void* trial = voxels <= kGeneratorMaxGridBytes ? malloc(bytes) : nullptr;
        free(trial);
        if (!trial)
        {
            if (feedback)
                feedback->ask(kAskOk, "Not enough memory, needs %.2fGB of memory", (double)(bytes >> 30));
            return false;
        }
    }
    VoxObject grid;
    if (!allocateGeneratedGrid(grid, dims[0], dims[1], dims[2], feedback))
        return false;

    // 16. Mip chain of the colour map.
    MipChain mips;
    if (colorValid && s.colorFilter != kFilterNone)
    {
        if (feedback)
            feedback->beginStage(0, "Generating mipmaps using '%s' filter", filterTypeName(s.colorFilter));
        if (!mips.build(colorMap, 0.5f, s.colorFilter, false, feedback))
            return false;
        mips.bias = s.colorMipBias;
    }
    if (cancelled(feedback))
        return false;

    // 17. Voxels.
    VoxelizeParams params;
    params.palette = &palette;
    params.modelColouring = false;
    params.subdivideLimit = 0.18f;
    params.colorMap = colorValid ? &colorMap : nullptr;
    // With filtering off no levels are built, and the null pointer tells the voxelizer that there
    // is no chain.
    params.mips = mips.levelCount() > 0 ? &mips : nullptr;
    params.materialMask = materialMap.isValid() ? &materialMap : nullptr;
    for (int i = 0; i < 4; ++i)
        params.channelRanges[i] = channels[i].range;
    params.defaultIndex = (uint8_t)std::clamp(s.defaultIndex, 0, kTerrainLastColour);
    params.alphaClip = clipping ? (uint8_t)std::clamp(s.transparencyClip, 0, 255) : 0;
    params.markerIndex = kTerrainClipMarker;
    params.soilMap = soil.isValid() ? &soil : nullptr;
    params.soilDepth = s.soilDepth;
    params.displacementMap = displacement.isValid() ? &displacement : nullptr;
    params.displacementHeight = s.displacementHeight;
    params.fillRange = fillRange;
    stage(feedback, "Generating voxels...");
    VoxelizeStats voxelized;
    // False can mean a cancel or a mesh with nothing to voxelize; only the second gets a message.
    if (!voxelizeGroup(grid, mesh, -1, params, &voxelized, feedback))
        return cancelled(feedback) ? false : failWith(feedback, "The mesh has no triangles to voxelize");
    if (voxelized.skippedTriangles)
        printMessage(feedback, "Skipped %lli triangles with an invalid index or number\n",
                     (long long)voxelized.skippedTriangles);
    if (cancelled(feedback))
        return false;

    // 18. Fill layers.
    const bool layers = fillType != kTerrainFillNone && s.fillLayerCount > 0;
    // The seed searches below (fill layers, signed displacement, solid fill)
    // share one order of the triangles: sorting a height map's millions of
    // them costs more than a search. The mesh does not change from here on.
    std::unique_ptr<InteriorSeedSearch> seedSearch;
    auto findSeed = [&](float searchDepth, int32_t seed[3]) {
        // Built at the first search, so runs that need no seed never pay for the ordering. A false
        // result means no seed, and the callers then skip their flood and carry on.
        if (!seedSearch)
            seedSearch.reset(new InteriorSeedSearch(mesh, -1));
        return seedSearch->find(searchDepth, params, grid, seed);
    };
    if (layers && fillType == kTerrainFillRaster)
    {
        stage(feedback, "Generating layer...");
        // A copy, so the layer depth and clip value do not carry over into the displacement pass,
        // which starts from params again.
        VoxelizeParams raster = params;
        raster.layerDepth = (float)s.fillLayerCount;
        raster.layerClip = colorValid ? (uint8_t)std::clamp(s.transparencyClip, 0, 255) : 0;
        if (!rasterLayerFill(grid, mesh, -1, raster, feedback))
            return false;
    }
    else if (layers)
    {
        const uint8_t ignored = clipping ? kTerrainClipMarker : 0;
        // Each layer is a flood of its own with a new seed, searched one voxel deeper every time:
        // layer 0 at depth 1, layer 2 at depth 3. Layers already filled are in the grid when the
        // next search runs.
        for (int j = 0; j < s.fillLayerCount; ++j)
        {
            if (feedback)
                feedback->beginStage(0, "Generating fill-layer %i...", j);
            int32_t seed[3];
            if (findSeed((float)(j + 1), seed))
                floodLayer(grid, VoxCell{seed[0], seed[1], seed[2]}, grid.bounds(), palette, fillRange, ignored,
                           feedback);
            if (cancelled(feedback))
                return false;
        }
    }

    // 19. Signed displacement.
    if (signedDisplacement)
    {
        stage(feedback, "Post-processing...");
        VoxelizeParams post = params;
        if (!layers)
        {
            // The bounds are taken before the shell is marked and then used both to limit the
            // shell and to clear it, so the two always cover the same box.
            const VoxBox bounds = grid.occupiedBounds(grid.bounds());
            int32_t seed[3];
            if (findSeed(1.0f, seed))
                markerShell(grid, VoxCell{seed[0], seed[1], seed[2]}, bounds, kTerrainClipMarker);
            // Without layers a temporary shell of markers is laid out from the seed, the
            // displacement pass runs in marker mode, and the markers are removed again. With
            // layers in the grid the pass runs on them directly. If no seed is found the pass
            // still runs, only without a shell.
            post.markerIndex = kTerrainClipMarker;
            post.markerMode = true;
            if (!postProcessDisplacement(grid, mesh, -1, post, feedback))
                return false;
            grid.clearValue(kTerrainClipMarker, bounds);
        }
        else if (!postProcessDisplacement(grid, mesh, -1, post, feedback))
            return false;
    }
    // The markers of alpha-clipped voxels are read by nothing after this
    // point; cleared now, none of them can pass for snow or a voxel.
    if (clipping)
        grid.clearValue(kTerrainClipMarker, grid.bounds());
    if (cancelled(feedback))
        return false;

    // 20. Grass.
    if (grassDensity.isValid() && s.grassMaxHeight > 0 && grassRange)
    {
        stage(feedback, "Generating grass...");
        GrassSurfaceRule rule;
        rule.colorMap = colorValid ? &colorMap : nullptr;
        rule.density = &grassDensity;
        rule.height = grassHeight.isValid() ? &grassHeight : nullptr;
        rule.grassColor = grassColor.isValid() ? &grassColor : nullptr;
        // The same threshold as in voxelizing, so grass and ground agree on which parts of the
        // colour map are cut out.
        rule.alphaClip = params.alphaClip;
        rule.maxDensity = std::clamp(s.grassMaxDensity, 0.01f, 1.0f);
        // The setting is a percentage: 35 becomes 0.35.
        rule.groundBlend = std::clamp((float)s.grassGroundBlend * 0.01f, 0.0f, 1.0f);
        rule.maxHeight = s.grassMaxHeight;
        rule.range = grassRange;
        growGrass(grid, mesh, rule, palette, feedback);
        if (cancelled(feedback))
            return false;
    }

    // 21. Solid fill.
    if (s.solidFill && fillType == kTerrainFillNone && !mesh.normals.isEmpty() && solidIndex > 0)
    {
        int32_t seed[3];
        if (findSeed(4.0f, seed))
            floodFill(grid, VoxCell{seed[0], seed[1], seed[2]}, grid.bounds(), (uint8_t)solidIndex, feedback);
        if (cancelled(feedback))
            return false;
    }

    // 22. Trim.
    if (!trimGrid(grid, s))
        return failWith(feedback, "Nothing is left after trimming");

    // 23. Island bridges.
    if (s.connectivity)
    {
        stage(feedback, "Connecting voxels...");
        // Runs after trimming, so pieces that a trim has cut apart are joined as well.
        VoxIsland::connectIslands(grid, 1, feedback);
        if (cancelled(feedback))
            return false;
    }

    // 24. Snow.
    if (s.snowCoverage > 0)
    {
        stage(feedback, "Applies snow...");
        if (!applySnow(grid, s.snowCoverage, s.snowSpreadAngle, s.snowPitch, s.snowYaw, s.snowExtraOnSides, feedback))
            return false;
        // The snow entry replaces whatever colour the palette held at that index, and is written
        // only when snow was applied.
        palette.colours[kSnowIndex] = kSnowColor;
        palette.materials[kSnowIndex] = VoxMaterial{kPbrNormal, 0.8f, 0, 0};
        palette.hasMaterials = true;
        updateColourTables(palette);
    }

    // 25. Back from linear colours.
    if (s.gamma)
    {
        // 0.45454544 is 1/2.2, the inverse of the power used by linearize. It covers the whole
        // palette and must run once, after the last colour has been picked from the linear maps.
        applyGamma(palette, 0.45454544f);
        updateColourTables(palette);
    }

    // An empty scene is no result: say so instead of writing one.
    if (grid.isEmpty(grid.bounds()))
        return failWith(feedback, "Nothing was generated: no voxel got a color (without a colormap, set 'Default "
                                  "index' above 0)");

    // 26-27. Row names, properties, output.
    TString names[32];
    if (!s.fixedIndexPalette)
        layout.rowNames(names);
    layout.writeProperties(palette);
    // Larger grids are split into shapes of at most 256 voxels per axis: a length of 600 needs at
    // least three.
    out.maxShapeSize[0] = out.maxShapeSize[1] = out.maxShapeSize[2] = 256;
    out.multiFile = s.multifileOutput;
    out.optimize = s.optimizeScene;
    out.optimizeCount = s.targetCount;
    out.optimizeType = std::clamp(s.optimizeMethod, 0, 2);
    out.optimizeAccuracy = 0;
    out.compress = s.compressedOutput;
    out.trimShapes = true;
    out.centerOnGrid = false;
    out.notes = s.fixedIndexPalette ? nullptr : names;
    // An empty output path can reach this call only with previewOnly set, since step 3 refuses it
    // otherwise.
    return outputGeneratedObject(grid, out, s.outputPath, s.previewOnly, preview, stats, feedback);
}
