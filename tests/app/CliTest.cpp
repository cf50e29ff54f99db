// The quarrow program as a user runs it: help texts, validation messages with
// exit status 2, the four commands on real files.
#include "AppTestSupport.h"

#include "core/TPath.h"
#include "support/TestSupport.h"
#include "vox/VoxReader.h"

#include <fstream>

namespace
{
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The names as standard strings, which the test macros can compare and print. Their order is the
// one listFolder gives; the caller expects a single entry, so it does not depend on it.
std::vector<std::string> folderEntries(const std::string& dir)
{
    TArray<TString> names;
    listFolder(dir.c_str(), names, true);
    std::vector<std::string> out;
    for (const TString& n : names)
        out.push_back(n.c_str());
    return out;
}
}  // namespace

// The help is made from the same rows that the options are parsed by, so this test checks both
// sides: what a command lists, and that an option it does not list is refused with status 2.
TEST(Cli, HelpListsToolsAndEveryParameter)
{
    CliRun top = runQuarrow({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char* tool : {"compress", "decompress", "info", "unique-names", "resave"})
        EXPECT_TRUE(contains(top.out, tool)) << tool;

    CliRun help = runQuarrow({"compress", "--help"});
    EXPECT_EQ(help.status, 0);
    // Group titles, row labels, both spellings of an option, its default and its range each have
    // to appear. On failure the whole help text is printed beside the missing part.
    for (const char* part : {"Single file processing", "Batch processing", "Options", "Input vox-file",
                             "Single input vox-file", "-o,--output", "--path", "--recurse", "--level",
                             "Compress level(1-9): Level of compression. 0=(bigger files) and 9=(smaller files)",
                             "[default: 9]", "[range: 1..9]", "Recursive processing when 'Path' is selected",
                             "--quiet", "--yes", "--no"})
        EXPECT_TRUE(contains(help.out, part)) << part << "\n" << help.out;

    // Decompress reads neither the level nor the Recurse box.
    CliRun decompress = runQuarrow({"decompress", "--help"});
    EXPECT_EQ(decompress.status, 0);
    EXPECT_TRUE(contains(decompress.out, "--path")) << decompress.out;
    EXPECT_FALSE(contains(decompress.out, "--level")) << decompress.out;
    EXPECT_FALSE(contains(decompress.out, "--recurse")) << decompress.out;
    // The same option is fine for compress. Here it is a usage error, so the files named need not
    // exist.
    EXPECT_EQ(runQuarrow({"decompress", "--level", "3", "a.vox", "-o", "b.vox"}).status, 2);

    // An open file row names every type its picker takes.
    CliRun model = runQuarrow({"model", "--help"});
    EXPECT_TRUE(contains(model.out, "loads a single mesh [.obj, .fbx]")) << model.out;

    CliRun names = runQuarrow({"unique-names", "--help"});
    EXPECT_EQ(names.status, 0);
    EXPECT_TRUE(contains(names.out, "Output file")) << names.out;
    EXPECT_FALSE(contains(names.out, "Preview model"));

    // An unknown option, a value that is no number and an unknown command are usage errors. A
    // number outside the range is not: the corpus test below passes level 12 and expects success.
    EXPECT_EQ(runQuarrow({"compress", "--bogus"}).status, 2);
    EXPECT_EQ(runQuarrow({"compress", "--level", "high", "a.vox", "-o", "b.vox"}).status, 2);
    EXPECT_EQ(runQuarrow({"nosuchtool"}).status, 2);
}

// Each case is refused before any work starts. The folder holds nothing but in.vox, so comparing
// its listing after each run catches an output or a leftover temporary file.
TEST(Cli, ValidationMessagesExitTwoAndWriteNothing)
{
    TempDir dir;
    std::string in = dir.file("in.vox"), out = dir.file("out.vox");
    ASSERT_TRUE(makeSceneFile(in, {2}, {{0, 0, 0, 0, "a"}}));
    const std::string folder = dir.path();
    struct Case
    {
        std::vector<std::string> args;
        const char* message;
    };
    // The commands word the same mistake differently, so each is listed with its own text. For
    // unique-names an input that does not exist counts as none given. A target of 1 is the largest
    // count that is still too small.
    const Case cases[] = {
        {{"compress", in, "-o", out, "--path", folder}, "Pick either a file or path, not both"},
        {{"decompress", in, "--path", folder}, "Pick either a file or path, not both"},
        {{"compress"}, "No input specified"},
        {{"decompress", "-o", out}, "No input specified"},
        {{"compress", in}, "No output specified"},
        {{"decompress", in}, "No output specified"},
        {{"unique-names", "-o", out}, "No input-file provided"},
        {{"unique-names", dir.file("missing.vox"), "-o", out}, "No input-file provided"},
        {{"unique-names", in}, "No output-file provided"},
        {{"optimize", in}, "No out-file provided"},
        {{"optimize", in, "-o", out, "--target", "1"}, "Target-count must be greater than one"},
    };
    for (const Case& c : cases)
    {
        CliRun run = runQuarrow(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        // Compared as a whole, not searched: stderr has to hold the message and one line end, with
        // no usage text or progress around it.
        EXPECT_EQ(run.err, std::string(c.message) + "\n");
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"in.vox"}) << c.message;
    }
}

// Status 1 is for jobs that were accepted and then failed, as opposed to the status 2 of refused
// arguments. A warning alone is no failure, so the open mesh still exits with 0.
TEST(Cli, FailedJobsExitOneAndLogLinesEndOnce)
{
    TempDir dir;
    // Two faces of a tetrahedron: open, so the object fill warns.
    std::ofstream(dir.file("open.obj")) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\n";
    // A grid of 10^6 x 10^6 voxels at the default scale.
    std::ofstream(dir.file("huge.obj")) << "v 0 0 0\nv 100000 0 0\nv 0 100000 0\nf 1 2 3\n";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program reads it.
    std::ofstream(dir.file("junk.vox")) << "junk";

    // The mesh is 1 unit long on each axis. At ten voxels per unit plus one cell that gives the 11
    // 11 11 expected below.
    CliRun open = runQuarrow({"model", dir.file("open.obj"), "-o", dir.file("open.vox"), "--solid-fill"});
    EXPECT_EQ(open.status, 0) << open.err;
    EXPECT_TRUE(contains(open.err, "\nMesh is not manifold, filling will not work properly!\nDimensions: 11 11 11\n"))
        << open.err;
    // An empty line would mean that a message which already ends its line was given a second line
    // end.
    EXPECT_FALSE(contains(open.err, "\n\n")) << open.err;

    struct Case
    {
        std::vector<std::string> args;
        const char* message;  // on stderr, or on stdout for a check's rows
    };
    // The folder holds two .obj files beside junk.vox, and the check on it has to fail because of
    // that one vox file.
    const Case cases[] = {
        {{"model", dir.file("huge.obj"), "-o", dir.file("huge.vox")}, "Not enough memory, needs "},
        // A file that does not load was not checked.
        {{"check-connectivity", dir.file("junk.vox")}, "junk.vox: failed to load"},
        {{"check-connectivity", dir.path()}, "junk.vox: failed to load"},
    };
    for (const Case& c : cases)
    {
        CliRun run = runQuarrow(c.args);
        EXPECT_EQ(run.status, 1) << c.args[1];
        // The two streams are searched together because the message may be on either of them. The
        // closing line with the command's name is looked for on stderr alone.
        EXPECT_TRUE(contains(run.err + run.out, c.message)) << run.err << run.out;
        EXPECT_TRUE(contains(run.err, "quarrow " + c.args[0] + ": failed")) << run.err;
    }
    EXPECT_FALSE(fileExists(dir.file("huge.vox").c_str()));
}

// runQuarrow takes stdin from /dev/null, so nobody can answer the question. That has to count as a
// refusal, just as --no does. Input and output are the same file here, so a wrong answer would
// destroy the user's only copy.
TEST(Cli, OverwriteIsRefusedWithoutATerminalOrWithNo)
{
    TempDir dir;
    std::string in = dir.file("in.vox");
    ASSERT_TRUE(makeSceneFile(in, {3}, {{0, 0, 0, 0, "a"}}));
    // Kept as bytes: a file that was rewritten with equal voxels would still be a failure.
    std::vector<uint8_t> before = readFileBytes(in);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"compress", in, "-o", in}, std::vector<std::string>{"compress", in, "-o", in, "--no"}})
    {
        CliRun run = runQuarrow(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, "Overwrite existing file?")) << run.err;
        EXPECT_EQ(readFileBytes(in), before);
    }
    CliRun yes = runQuarrow({"compress", in, "-o", in, "--yes", "--quiet"});
    EXPECT_EQ(yes.status, 0) << yes.err;
    VoxDocument document;
    ASSERT_TRUE(loadVox(document, in.c_str()));
    // The scene has one model, so one QXCZ chunk is expected. It also proves that the file was
    // really replaced after --yes.
    EXPECT_EQ(document.countChunks(kChunkQXCZ), 1);
}

// Takes one real scene through the commands. Compressing and decompressing may change the chunks
// of the file, so the documents are compared by the sizes and voxels of their models.
TEST(CorpusCli, CompressDecompressInfoAndUniqueNames)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    std::string scene = corpusPath("vox/opengametools/test_multiple_model_scene.vox");
    std::string packed = dir.file("packed.vox"), plain = dir.file("plain.vox"), named = dir.file("named.vox");

    // Level 12 lies above the 1..9 of the help and the run must still succeed.
    CliRun compress = runQuarrow({"compress", scene, "-o", packed, "--level", "12"});
    EXPECT_EQ(compress.status, 0) << compress.err;
    // Progress goes to stderr as plain lines when it is not a terminal.
    EXPECT_TRUE(contains(compress.err, "[compressing file...]")) << compress.err;
    EXPECT_TRUE(contains(compress.err, "% Chunk ")) << compress.err;
    CliRun decompress = runQuarrow({"decompress", packed, "-o", plain, "-q"});
    EXPECT_EQ(decompress.status, 0) << decompress.err;
    // With -q the progress lines checked above have to be gone too, leaving stderr empty.
    EXPECT_EQ(decompress.err, "");
    VoxDocument a, b, c;
    ASSERT_TRUE(loadVox(a, scene.c_str()));
    ASSERT_TRUE(loadVox(b, packed.c_str()));
    ASSERT_TRUE(loadVox(c, plain.c_str()));
    // No model may remain in the plain XYZI form once the file is packed.
    EXPECT_EQ(b.countChunks(kChunkXYZI), 0);
    EXPECT_EQ(modelVoxels(b), modelVoxels(a));
    EXPECT_EQ(modelVoxels(c), modelVoxels(a));

    // The text form is asked about the packed file and the JSON form about the original, so the
    // compressed flag differs while both have to count 104 shapes.
    CliRun info = runQuarrow({"info", packed});
    EXPECT_EQ(info.status, 0) << info.err;
    for (const char* row : {"Num shapes: 104\n", "Is compressed: True\n", "Palette is remapped: True\n",
                            "Scene size in voxelunits: x=", "Num overlapping shapes: ", "Total shape volume: ",
                            "Layers:\n", "Palette:\n"})
        EXPECT_TRUE(contains(info.out, row)) << row << "\n" << info.out;
    CliRun json = runQuarrow({"info", scene, "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(contains(json.out, "\"shapeCount\": 104,")) << json.out;
    EXPECT_TRUE(contains(json.out, "\"isCompressed\": false,"));
    EXPECT_TRUE(contains(json.out, "\"Num shapes\": \"104\""));
    // A file that cannot be read is a failed job, status 1; naming no file at all is a usage
    // error, status 2.
    EXPECT_EQ(runQuarrow({"info", dir.file("missing.vox")}).status, 1);
    EXPECT_EQ(runQuarrow({"info"}).status, 2);

    CliRun names = runQuarrow({"unique-names", scene, "-o", named});
    EXPECT_EQ(names.status, 0) << names.err;
    VoxDocument d;
    ASSERT_TRUE(loadVox(d, named.c_str()));
    std::vector<std::string> seen;
    // Names are stored on transform nodes, and groups have those as well. Only transforms whose
    // child is a shape are collected.
    for (const VoxChunk* chunk : d.chunks())
        if (chunk->id == kChunknTRN)
        {
            const auto* t = static_cast<const VoxChunk_nTRN*>(chunk);
            const TString* name = t->attributes.find("_name");
            int child = d.findNodeIndex(t->childId);
            // The index is tested before it is used, because a negative one means that the child
            // was not found.
            if (child >= 0 && d.nodes()[child]->kind == kNodeShape)
            {
                ASSERT_NE(name, nullptr);
                seen.push_back(name->c_str());
            }
        }
    // adjacent_find sees only equal neighbours, so the names are sorted first: a, b, a becomes a,
    // a, b and the duplicate shows.
    std::sort(seen.begin(), seen.end());
    // Without this the check for duplicates would pass on a file in which no shape was found.
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

// render and resave are commands of descriptions too: the same grammar,
// ranges and usage errors as the tool commands.
TEST(CorpusCli, RenderAndResaveShareTheFrontEnd)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    std::string scene = corpusPath("vox/dot_vox/axes.vox");
    CliRun help = runQuarrow({"render", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"--ao-samples", "AO Samples", "[range: 0..256]", "--sun-color", "--frames", "--quiet"})
        EXPECT_TRUE(contains(help.out, part)) << part << "\n" << help.out;

    // An occlusion sample count far out of range is held to the window's
    // limit instead of rendering for hours.
    std::string image = dir.file("axes.png");
    // Values are given both after an equals sign and as a separate argument. The 64x48 expected in
    // the output shows that both forms were understood.
    CliRun render = runQuarrow({"render", scene, "-o", image, "--width=64", "--height", "48", "--enable-ao",
                                "--ao-samples", "100000", "--sun-color=10,20,30", "-q"});
    EXPECT_EQ(render.status, 0) << render.err;
    EXPECT_TRUE(fileExists(image.c_str()));
    EXPECT_TRUE(contains(render.out, "64x48 in")) << render.out;

    // Usage errors of both commands: an argument or value that is not accepted, a missing output,
    // and -o without its value.
    for (auto args : {std::vector<std::string>{"render", scene, "-o", image, "--size", "64x48"},
                      std::vector<std::string>{"render", scene, "-o", image, "--sun-color", "red"},
                      std::vector<std::string>{"render", scene}, std::vector<std::string>{"resave", scene},
                      std::vector<std::string>{"resave", scene, "-o"}})
        EXPECT_EQ(runQuarrow(args).status, 2) << args[2];

    std::string copy = dir.file("copy.vox");
    CliRun resave = runQuarrow({"resave", scene, "--output=" + copy, "--rebuild-scene"});
    EXPECT_EQ(resave.status, 0) << resave.err;
    VoxDocument a, b;
    ASSERT_TRUE(loadVox(a, scene.c_str()));
    ASSERT_TRUE(loadVox(b, copy.c_str()));
    // Rebuilding the scene may rewrite its nodes but must leave each model's size and voxels as
    // they were.
    EXPECT_EQ(modelVoxels(b), modelVoxels(a));
}

// fbx-info --json quotes names and paths of any length in full.
TEST(CorpusCli, FbxInfoJsonKeepsLongStrings)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    // Each round adds 201 characters and the loop stops at 2300 or more, so the path ends below
    // 2501 characters, within Linux's limit of 4096. Single names stay at 200 because a file
    // system commonly allows no more than 255 bytes for one.
    std::string folder = dir.path();
    // Nested folders whose path passes 2048 characters.
    while (folder.size() < 2300)
    {
        folder += "/" + std::string(200, 'd');
    }
    ASSERT_TRUE(createFolders(folder.c_str())) << folder.size();
    std::string file = folder + "/model.fbx";
    std::ifstream from(corpusPath("fbx/ufbx/max_transformed_skin_7500_ascii.fbx"), std::ios::binary);
    // The temporary stream closes here, so the copy is complete on disk before the program opens
    // it.
    std::ofstream(file, std::ios::binary) << from.rdbuf();
    CliRun info = runQuarrow({"fbx-info", file, "--json"});
    EXPECT_EQ(info.status, 0) << info.err;
    // The closing quote and comma are part of the search, so a path cut short would not match. On
    // failure only the first 200 characters are printed.
    EXPECT_TRUE(contains(info.out, "\"file\": \"" + file + "\",")) << info.out.substr(0, 200);
}
