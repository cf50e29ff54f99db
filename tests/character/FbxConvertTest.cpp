/*
 * Checks how an FBX file is rewritten as another FBX version chosen by index, and how indexes,
 * names and file versions map to each other. A conversion goes from file to file, and the tests
 * judge it by loading the result again, either as raw records or as a whole scene next to the
 * original. The index ties the parts together: 1 to 8 are the choices, and values outside that
 * range fall back to "None". The tests named Corpus need the corpus files on disk.
 */
#include "character/FbxConvert.h"
#include "character/FbxImport.h"
#include "core/TPath.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(FbxConvert, VersionTables)
{
    // Several indexes share a file version: 5 and 6 both write 7500, 7 and 8 both write 7700. The
    // export strings still differ. Indexes 0, 9 and -1 are outside the choices and get "None" with
    // the 7300 defaults.
    struct Case
    {
        int index;
        const char* name;
        const char* exportString;
        uint32_t fileVersion;
    } cases[] = {
        {0, "None", "FBX201300", 7300},     {1, "FBX_2011", "FBX201100", 7100}, {2, "FBX_2012", "FBX201200", 7200},
        {3, "FBX_2013", "FBX201300", 7300}, {4, "FBX_2014", "FBX201400", 7400}, {5, "FBX_2016", "FBX201600", 7500},
        {6, "FBX_2018", "FBX201800", 7500}, {7, "FBX_2019", "FBX201900", 7700}, {8, "FBX_2020", "FBX202000", 7700},
        {9, "None", "FBX201300", 7300},     {-1, "None", "FBX201300", 7300},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(fbxVersionName(c.index), c.name) << c.index;
        EXPECT_STREQ(fbxExportVersionString(c.index), c.exportString) << c.index;
        EXPECT_EQ(fbxFileVersionForIndex(c.index), c.fileVersion) << c.index;
        // The name lookup is tested for the real choices only, since "None" stands for several
        // indexes and cannot be turned back into one.
        if (c.index >= 1 && c.index <= 8)
        {
            EXPECT_EQ(fbxVersionIndexByName(c.name), c.index);
        }
    }
    // The lookup ignores case, and an unknown name gives -1, unlike the 0 that an unknown file
    // version gives below.
    EXPECT_EQ(fbxVersionIndexByName("fbx_2020"), 8);
    EXPECT_EQ(fbxVersionIndexByName("FBX_2015"), -1);

    // A shared file version is shown as the later choice: 7.5 gives 6, not 5, and 7.7 gives 8, not
    // 7. Version 7.0 counts as choice 1, and versions without a choice, such as 7.6 or 8.0, give
    // 0.
    struct Shown
    {
        int major, minor, index;
    } shown[] = {{7, 0, 1}, {7, 1, 1}, {7, 2, 2}, {7, 3, 3}, {7, 4, 4}, {7, 5, 6}, {7, 6, 0}, {7, 7, 8}, {6, 1, 0}, {8, 0, 0}};
    for (const Shown& s : shown)
        EXPECT_EQ(fbxVersionIndexFromFileVersion(s.major, s.minor), s.index) << s.major << "." << s.minor;
}

TEST(FbxConvert, FailuresLeaveTheOutputAlone)
{
    TempDir dir;
    std::string out = dir.file("out.fbx");
    // The output exists beforehand with known bytes, so a conversion that opened or emptied it
    // before reading its source would show up in the comparison below.
    ASSERT_TRUE(writeFileBytes(out, {1, 2, 3}));
    EXPECT_FALSE(convertFbxVersion(dir.file("missing.fbx").c_str(), out.c_str(), 8));
    std::string junk = dir.file("junk.fbx");
    ASSERT_TRUE(writeFileBytes(junk, {'n', 'o', 't'}));
    EXPECT_FALSE(convertFbxVersion(junk.c_str(), out.c_str(), 8));
    EXPECT_EQ(readFileBytes(out), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(inputFbxVersionIndex(junk.c_str()), 0);
    EXPECT_EQ(inputFbxVersionIndex(dir.file("missing.fbx").c_str()), 0);
}

TEST(FbxConvert, ExternalTexturesAreEmbedded)
{
    // Four clips: one beside the source by its relative name, one only in the
    // source's .fbm folder, one already embedded (kept as it is) and one whose
    // only name is an absolute path elsewhere (not followed).
    TempDir dir;
    ASSERT_TRUE(createFolders(dir.file("tex").c_str()));
    ASSERT_TRUE(createFolders(dir.file("rig.fbm").c_str()));
    ASSERT_TRUE(createFolders(dir.file("elsewhere").c_str()));
    ASSERT_TRUE(writeFileBytes(dir.file("tex/near.png"), {'n', 'e', 'a', 'r'}));
    ASSERT_TRUE(writeFileBytes(dir.file("rig.fbm/media.png"), {'m', 'e', 'd'}));
    // This file sits where clip 3 points but holds other bytes than the clip, so the test can tell
    // kept content from content loaded again from disk.
    ASSERT_TRUE(writeFileBytes(dir.file("embedded.png"), {'d', 'i', 's', 'k'}));
    ASSERT_TRUE(writeFileBytes(dir.file("elsewhere/far.png"), {'f', 'a', 'r'}));
    std::string far = dir.file("elsewhere/far.png");
    // Clip 2 has an empty Content, which counts as not embedded, and a relative path that leads
    // nowhere; the picture is found by its bare file name in the .fbm folder. The file of clip 4
    // does exist, so its missing Content shows that the path was not followed. Backslashes in the
    // paths must work as separators.
    std::string text =
        "; FBX 7.4.0 project file\nFBXHeaderExtension: {\n FBXVersion: 7400\n}\nObjects: {\n"
        " Video: 1, \"Video::near\", \"Clip\" {\n  Filename: \"D:\\art\\tex\\near.png\"\n"
        "  RelativeFilename: \"tex\\near.png\"\n  Type: \"Clip\"\n }\n"
        " Video: 2, \"Video::media\", \"Clip\" {\n  Filename: \"D:\\art\\media.png\"\n"
        "  RelativeFilename: \"gone\\media.png\"\n  Content: \"\"\n }\n"
        " Video: 3, \"Video::embedded\", \"Clip\" {\n  RelativeFilename: \"embedded.png\"\n"
        "  Content: , \"S0VQVA==\"\n }\n"
        " Video: 4, \"Video::far\", \"Clip\" {\n  Filename: \"" + far + "\"\n }\n"
        "}\nConnections: {\n}\n";
    std::string source = dir.file("rig.fbx");
    ASSERT_TRUE(writeFileBytes(source, std::vector<uint8_t>(text.begin(), text.end())));
    // The output goes to another folder than the source, so the textures can only be found by
    // searching from the source.
    std::string out = dir.file("out/converted.fbx");
    ASSERT_TRUE(createFolders(dir.file("out").c_str()));
    ASSERT_TRUE(convertFbxVersion(source.c_str(), out.c_str(), 8));

    FbxDocument doc;
    ASSERT_TRUE(loadFbxDocument(out.c_str(), doc));
    const FbxRecord* objects = doc.root.find("Objects");
    ASSERT_NE(objects, nullptr);
    ASSERT_EQ(objects->children.count(), 4);
    const char* expected[] = {"near", "med", "KEPT", nullptr};
    for (int i = 0; i < 4; ++i)
    {
        const FbxRecord* content = objects->children[i].find("Content");
        if (!expected[i])
        {
            EXPECT_EQ(content, nullptr);
            continue;
        }
        ASSERT_NE(content, nullptr) << i;
        EXPECT_EQ(content->values[0].type, 'R');
        EXPECT_EQ(content->values[0].asString(), expected[i]) << i;
    }
    // the content follows the file names, where FBX tools put it
    EXPECT_EQ(objects->children[0].children[2].name, "Content");
}

namespace
{
// What a user gets from a file: nodes with kinds and default-pose globals,
// meshes, materials and the skeleton.
void expectSameScene(const FbxLoader& a, const FbxLoader& b, const std::string& what)
{
    // Equal counts are required before b is indexed with a's positions. A failed ASSERT leaves
    // only this helper; the calling test goes on with the next version.
    ASSERT_EQ(a.nodes.count(), b.nodes.count()) << what;
    for (int i = 0; i < a.nodes.count(); ++i)
    {
        EXPECT_EQ(a.nodes[i].name, b.nodes[i].name) << what;
        EXPECT_EQ(a.nodes[i].kind, b.nodes[i].kind) << what;
        EXPECT_EQ(a.nodes[i].parent, b.nodes[i].parent) << what;
        EXPECT_TRUE(a.nodes[i].global.isNear(b.nodes[i].global, 1e-9)) << what << " " << a.nodes[i].name.c_str();
    }
    // From here on only the counts are compared, not what the meshes, materials, curves and videos
    // hold.
    EXPECT_EQ(a.scene.meshes.size(), b.scene.meshes.size()) << what;
    EXPECT_EQ(a.materials.count(), b.materials.count()) << what;
    EXPECT_EQ(a.scene.curves.size(), b.scene.curves.size()) << what;
    EXPECT_EQ(a.scene.videos.size(), b.scene.videos.size()) << what;
}
}  // namespace

TEST(CorpusFbxConvert, EveryFileInEveryVersionReadsBackTheSameScene)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    for (const std::string& f : corpusFiles("fbx", ".fbx"))
    {
        FbxLoader original;
        // Both loads use the same options, otherwise the two scenes could differ for reasons that
        // have nothing to do with the conversion.
        const FbxLoadOptions materialsOnly{true, false, false};
        ASSERT_TRUE(loadFbxScene(original, f.c_str(), materialsOnly)) << f;
        for (int index = 1; index <= 8; ++index)
        {
            // The same path is written again for each version, so the file has to be read back
            // before the next round.
            std::string out = dir.file("converted.fbx");
            ASSERT_TRUE(convertFbxVersion(f.c_str(), out.c_str(), index)) << f << " " << index;
            // Choices 5 and 7 share their file version with 6 and 8, and the file reads back as
            // the later one.
            int shown = index == 5 ? 6 : index == 7 ? 8 : index;
            EXPECT_EQ(inputFbxVersionIndex(out.c_str()), shown) << f;
            FbxLoader back;
            ASSERT_TRUE(loadFbxScene(back, out.c_str(), materialsOnly)) << f << " " << index;
            EXPECT_EQ(back.version, fbxFileVersionForIndex(index));
            expectSameScene(original, back, f + " as " + fbxVersionName(index));
        }
    }
}

TEST(CorpusFbxConvert, InputVersionOfTheCorpus)
{
    QX_REQUIRE_CORPUS();
    struct Case
    {
        const char* file;
        int index;
    } cases[] = {
        {"fbx/assimp-nonbsd/jeep1.fbx", 3},
        {"fbx/assimp/boxWithCompressedCTypeArray.FBX", 6},
        {"fbx/assimp/embedded_ascii/box.FBX", 4},
        {"fbx/three.js/mixamo.fbx", 8},
        {"fbx/ufbx/max_transformed_skin_7500_ascii.fbx", 6},
    };
    // The index follows from the version stored in the file, for binary and ASCII files alike:
    // 7300 in jeep1.fbx gives 3, and 7500 in the ASCII skin file gives 6.
    for (const Case& c : cases)
        EXPECT_EQ(inputFbxVersionIndex(corpusPath(c.file).c_str()), c.index) << c.file;
}
