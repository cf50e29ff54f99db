#include "generators/TerrainPasses.h"

struct TerrainColouring::State
{
};

bool extrusionSegment(const SurfaceVoxel&, const VoxelizeParams&, ExtrusionSegment&)
{
    return false;
}

PaletteRange terrainColourRange(const VoxelizeParams&, uint32_t)
{
    return makePaletteRange(1, kTerrainLastColour);
}

void colourTerrainVoxels(const TArray<SurfaceVoxel>&, float, const VoxelizeParams&, VoxObject&) {}

TerrainColouring::TerrainColouring(const VoxelizeParams&) : state_(new State) {}

TerrainColouring::~TerrainColouring()
{
    delete state_;
}

void TerrainColouring::colour(const SurfaceVoxel*, int64_t, float, const VoxObject&, TArray<uint64_t>&) {}

bool rasterLayerFill(VoxObject&, const Mesh&, int, const VoxelizeParams&, VoxFeedback*)
{
    return false;
}

uint64_t floodLayer(VoxObject&, const VoxCell&, const VoxBox&, const VoxPalette&, PaletteRange, uint8_t, VoxFeedback*)
{
    return 0;
}

uint64_t markerShell(VoxObject&, const VoxCell&, const VoxBox&, uint8_t)
{
    return 0;
}

bool postProcessDisplacement(VoxObject&, const Mesh&, int, const VoxelizeParams&, VoxFeedback*)
{
    return false;
}
