/*
 * Runs the command line program for the app tests and builds and dissects the small vox documents
 * they use. A run goes through the shell: the arguments are quoted, both output streams land in
 * files of a temporary folder, and these are read back beside the exit status. Scenes are built in
 * memory, models first because shapes refer to them by index, and then saved. For comparison a
 * document is reduced to sizes and voxels per model.
 */
#include "AppTestSupport.h"

#include "support/TestSupport.h"
#include "vox/VoxChunk.h"
#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

// Inside single quotes the shell expands nothing. A quote in s closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
static std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

CliRun runQuarrow(const std::vector<std::string>& args)
{
    TempDir dir;
    std::string command = quote(QUARROW_CLI_PATH);
    for (const std::string& a : args)
        command += " " + quote(a);
    command += " </dev/null >" + quote(dir.file("out")) + " 2>" + quote(dir.file("err"));
    CliRun run;
    int raw = std::system(command.c_str());
    // Exit codes lie in 0..255, so -1 for a run that did not exit normally matches no expected
    // status.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::vector<uint8_t> out = readFileBytes(dir.file("out"));
    std::vector<uint8_t> err = readFileBytes(dir.file("err"));
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}

bool makeSceneFile(const std::string& path, const std::vector<int>& cubeSizes, const std::vector<TestShape>& shapes)
{
    VoxDocument document;
    for (size_t m = 0; m < cubeSizes.size(); ++m)
    {
        VoxObject grid;
        int n = cubeSizes[m];
        if (!grid.allocate(n, n, n))
            return false;
        // Model 0 is filled with 1, model 1 with 2, so the voxels tell the models apart.
        for (uint64_t i = 0; i < grid.byteCount(); ++i)
            grid.data[i] = (uint8_t)(1 + m);
        document.insertModel(grid);
    }
    GroupNode* root = document.createRoot(nullptr, nullptr);
    for (const TestShape& s : shapes)
    {
        VoxTransform t;
        t.t[0] = s.x;
        t.t[1] = s.y;
        t.t[2] = s.z;
        document.addShape(root, s.name, s.model, t);
    }
    return saveVox(document, path.c_str(), true, nullptr);
}

std::vector<ModelVoxels> modelVoxels(const VoxDocument& document)
{
    std::vector<ModelVoxels> out;
    for (int m = 0; m < document.sizeChunkCount(); ++m)
    {
        ModelVoxels model;
        VoxObject grid;
        VoxDocument::ModelRef ref;
        // A model that is not found or does not decode still gets its entry, so positions in the
        // result stay model indices.
        if (document.findModel(m, ref))
        {
            model.sizeX = ref.size->sizeX;
            model.sizeY = ref.size->sizeY;
            model.sizeZ = ref.size->sizeZ;
        }
        if (document.decodeModel(m, grid))
            for (uint32_t v : encodeVoxels(grid))
                model.voxels.push_back(v);
        out.push_back(model);
    }
    return out;
}
