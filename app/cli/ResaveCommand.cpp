// quarrow resave: load a .vox file and write it back chunk for chunk.
#include "app/cli/CliCommand.h"
#include "core/VoxFeedback.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

#include <cstdio>
#include <cstring>

// Arguments are checked first, then the file is loaded and saved. Each stage has its own exit
// status: 2 for the arguments, 1 for a failed load or save.
static int runResave(int argc, char** argv)
{
    const char* in = nullptr;
    const char* out = nullptr;
    bool rebuild = false;
    for (int i = 1; i < argc; ++i)
    {
        // An -o at the very end has no value, so this test fails and the argument falls through to
        // the error branch. If -o is given twice, the last path counts.
        if ((!strcmp(argv[i], "-o") || !strcmp(argv[i], "--output")) && i + 1 < argc)
            out = argv[++i];
        else if (!strcmp(argv[i], "--rebuild-scene"))
            rebuild = true;
        else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h"))
        {
            printf("Usage: quarrow resave IN.vox -o OUT.vox [--rebuild-scene]\n"
                   "\n"
                   "Loads IN.vox and writes it to OUT.vox. Every chunk is written back in\n"
                   "its order, unknown chunks byte for byte. With --rebuild-scene the scene\n"
                   "graph chunks are regenerated from the decoded node list.\n");
            return 0;
        }
        else if (!in && argv[i][0] != '-')
            in = argv[i];
        else
        {
            fprintf(stderr, "resave: unexpected argument '%s'\n", argv[i]);
            return 2;
        }
    }
    if (!in || !out)
    {
        fprintf(stderr, "resave: needs IN.vox and -o OUT.vox (see quarrow resave --help)\n");
        return 2;
    }
    VoxDocument doc;
    if (!loadVox(doc, in))
    {
        fprintf(stderr, "Loading vox '%s' failed\n", in);
        return 1;
    }
    ConsoleFeedback feedback;
    // rebuild selects whether the scene graph chunks are regenerated from the decoded nodes on
    // saving.
    if (!saveVox(doc, out, rebuild, &feedback))
    {
        fprintf(stderr, "Saving vox '%s' failed\n", out);
        return 1;
    }
    // The summary describes the document in memory and is printed only after saving has worked, so
    // its presence on stdout means both steps succeeded.
    printf("loaded %s: version %d, %d chunks, %d models, %d scene nodes, %d shape instances, %llu voxels\n", in,
           doc.root().fileVersion, doc.root().children.count(), doc.root().modelCount, doc.root().nodes.count(),
           doc.shapeInstances().count(), (unsigned long long)doc.totalVoxelCount());
    printf("saved %s\n", out);
    return 0;
}

static CliCommandRegistration registration({"resave", "load a .vox file and save it again, chunk for chunk", runResave});
