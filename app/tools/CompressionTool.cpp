/*
 * Offers two actions, compressing and decompressing .vox files, for either a single file or a
 * folder. Both share one record and one validate function, which makes sure that exactly one kind
 * of input is set. The run functions can therefore let inputOf pick the path and hand the work to
 * the routines of vox/VoxCompress.h.
 */
#include "app/tools/CompressionTool.h"

#include "vox/VoxCompress.h"

static void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<CompressionSettings&>(settings);
    p.header("Single file processing");
    p.openFile(s.input, kOpenVoxFilter, "Input vox-file", "Single input vox-file").cli("input").asPositional();
    p.saveFile(s.output, kSaveVoxFilter, "Output vox-file", "Output vox-file").cli("output");
    p.endHeader();
    p.header("Batch processing");
    p.openFolder(s.path, "Path", "Folder that contains vox-files to check").cli("path");
    p.boolean(s.recurse, "Recurse", "Recursive processing when 'Path' is selected").cli("recurse");
    p.endHeader();
    p.header("Options");
    p.integer(s.level, "Compress level(1-9)", "Level of compression. 0=(bigger files) and 9=(smaller files)", 1, 9,
              true)
        .cli("level");
}

// Returns the first problem found, or null. A single file needs an output, while a folder passes
// without one.
static const char* validate(const ToolSettings& settings)
{
    auto& s = static_cast<const CompressionSettings&>(settings);
    if (!s.input.isEmpty() && !s.path.isEmpty())
        return "Pick either a file or path, not both";
    if (s.input.isEmpty() && s.path.isEmpty())
        return "No input specified";
    if (!s.input.isEmpty() && s.output.isEmpty())
        return "No output specified";
    return nullptr;
}

// Relies on validate having refused records with both inputs or none; with both set, the file
// would win. The pointer belongs to the record, so the record must outlive its use.
static const char* inputOf(const CompressionSettings& s)
{
    return s.input.isEmpty() ? s.path.c_str() : s.input.c_str();
}

static bool runCompress(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<CompressionSettings&>(settings);
    return compressTool(inputOf(s), s.output.c_str(), s.recurse, s.level, feedback);
}

// Passes no level, which is why the action below lists "level" among its excluded options.
static bool runDecompress(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<CompressionSettings&>(settings);
    return decompressTool(inputOf(s), s.output.c_str(), s.recurse, feedback);
}

const ToolDescription& compressionTool()
{
    static const ToolDescription tool = {
        "Compression",
        "compression",
        &createSettings<CompressionSettings>,
        &describe,
        {
            {"Compress", "compress", "store the models of .vox files as compressed grids", &validate, &runCompress},
            // Decompressing always searches subfolders and has no level.
            {"Decompress", "decompress", "turn compressed models of .vox files back into voxel lists", &validate,
             &runDecompress, true, nullptr, {"level", "recurse"}},
        },
    };
    return tool;
}
