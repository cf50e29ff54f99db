// Small documents and a runner for the quarrow program, shared by the app tests.
#pragma once

#include "vox/VoxDocument.h"

#include <string>
#include <vector>

struct CliRun
{
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the quarrow program with args (shell-quoted here), stdin from
// /dev/null so that no terminal is seen.
CliRun runQuarrow(const std::vector<std::string>& args);

// One model per entry of sizes (filled with index 1..), one shape per entry of
// shapes placed at the given translations, saved with a rebuilt scene and
// loaded back so the document is what a reader sees.
struct TestShape
{
    int model;
    int x, y, z;
    const char* name;
};
bool makeSceneFile(const std::string& path, const std::vector<int>& cubeSizes, const std::vector<TestShape>& shapes);

// Per model: its sizes and voxels as a sorted list, for deep comparisons.
struct ModelVoxels
{
    int sizeX = 0, sizeY = 0, sizeZ = 0;
    std::vector<uint32_t> voxels;
    bool operator==(const ModelVoxels& o) const
    {
        return sizeX == o.sizeX && sizeY == o.sizeY && sizeZ == o.sizeZ && voxels == o.voxels;
    }
};
std::vector<ModelVoxels> modelVoxels(const VoxDocument& document);
