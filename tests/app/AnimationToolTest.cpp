// The Animation tab through its description (what the window's grid does)
// and `quarrow generate-assets` as a user runs it, on the Blender-made rigs
// of tests/data/character.
#include "AppTestSupport.h"

#include "app/tools/AnimationTool.h"
#include "character/AnimationSettingsFile.h"
#include "character/CharacterModel.h"
#include "character/FbxImport.h"
#include "core/TPath.h"
#include "io/XmlFile.h"
#include "support/TestSupport.h"
#include "vox/VoxReader.h"

#include <set>

namespace
{
std::string rig(const char* name)
{
    return testDataPath(std::string("character/") + name);
}

// Stores a value in the row bound to field as the grid does, then runs the
// tool's hook; the rows are described again when it asks.
struct Tab
{
    const ToolDescription& tool = animationTool();
    std::unique_ptr<ToolSettings> record = tool.create();
    ToolParamList rows;
    Tab() { tool.describe(*record, rows); }
    AnimationToolSettings& t() { return static_cast<AnimationToolSettings&>(*record); }
    int rowOf(const void* field) const { return rows.rowOf(field); }
    void set(const void* field, const char* text)
    {
        int row = rowOf(field);
        ASSERT_GE(row, 0);
        ASSERT_TRUE(storeText(rows[row], text));
        if (tool.changed(*record, rows[row]))
        {
            rows.clear();
            tool.describe(*record, rows);
        }
    }
    // The choices a mapping row offers.
    std::set<std::string> offered(int bone)
    {
        int row = rowOf(&t().mappingValues[bone]);
        std::set<std::string> out;
        for (const char* o : rows[row].options)
            out.insert(o);
        return out;
    }
};

TEST(AnimationTab, ChoosingTheTPoseFileOrTheMeshSwitchesModesAndRows)
{
    Tab tab;
    AnimationToolSettings& t = tab.t();
    tab.set(&t.s.tposeFbxPath, rig("rig_tpose_yup.fbx").c_str());
    EXPECT_FALSE(t.s.meshMode);
    ASSERT_EQ(t.boneNames.count(), 6);
    EXPECT_EQ(t.s.nameMapping.size(), 6u);
    for (const auto& entry : t.s.nameMapping)
        EXPECT_TRUE(entry.second.isEmpty());

    // The mesh clears the T-pose file; its materials and size follow it.
    tab.set(&t.s.uniformScale, "10");
    tab.set(&t.s.tposeMeshPath, rig("rig_parts.fbx").c_str());
    EXPECT_TRUE(t.s.meshMode);
    EXPECT_TRUE(t.s.tposeFbxPath.isEmpty());
    ASSERT_EQ(t.boneNames.count(), 4);
    ASSERT_EQ(t.s.modelSettings.materials.count(), 1);
    EXPECT_EQ(t.s.modelSettings.materials[0].name, TString("Skin"));
    EXPECT_EQ(t.s.modelSettings.materials[0].meshGroup, 0);
    // The whole figure: 1.9 m wide (-0.3 ... 1.6), 3 m tall, 0.4 m deep, Y up,
    // as ceil(extent x 10 x scale) + 1 of float positions (one more cell
    // where a float lands just above the whole number).
    int size[3] = {0, 0, 0};
    ASSERT_EQ(sscanf(t.sizeText.c_str(), "X=%i, Y=%i, Z=%i", &size[0], &size[1], &size[2]), 3) << t.sizeText.c_str();
    const int expected[3] = {191, 301, 41};
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(size[a], expected[a], 1) << t.sizeText.c_str();
    EXPECT_TRUE(t.pendingMessage.isEmpty());

    // And back.
    tab.set(&t.s.tposeFbxPath, rig("rig_tpose_yup.fbx").c_str());
    EXPECT_FALSE(t.s.meshMode);
    EXPECT_TRUE(t.s.tposeMeshPath.isEmpty());

    // A file without a skinned mesh says so and changes no rows.
    tab.set(&t.s.tposeMeshPath, rig("rig_anim_yup.fbx").c_str());
    EXPECT_EQ(t.pendingMessage, TString("File is missing valid skinned mesh"));
    EXPECT_EQ(t.boneNames.count(), 6);
}

TEST(AnimationTab, ShapeNamesAreOfferedOnceAndABoneMapPreselectsItsRow)
{
    TempDir dir;
    // A T-pose model whose shapes are named body, left_arm and hand.
    ModelSettings model;
    model.input = rig("rig_parts.fbx").c_str();
    model.loadMesh = &loadMesh;
    int32_t size[3];
    TString message;
    ASSERT_TRUE(loadModelMaterials(model, size, message));
    ASSERT_TRUE(applyMaterialSettings(model, "*:rows=1,type=Plastic", message));
    std::string vox = dir.file("tpose.vox");
    ASSERT_TRUE(buildMeshCharacterModel(model, model.input.c_str(), 1.0f, vox.c_str(), nullptr));

    Tab tab;
    AnimationToolSettings& t = tab.t();
    tab.set(&t.s.tposeFbxPath, rig("rig_tpose_yup.fbx").c_str());
    tab.set(&t.s.tposeVoxPath, vox.c_str());
    ASSERT_EQ(t.shapeNames.count(), 3);
    std::set<std::string> all = {"", "body", "left_arm", "hand"};
    EXPECT_EQ(tab.offered(0), all);

    // "Spine" takes the body: no other row offers it any more.
    tab.set(&t.mappingValues[1], "body");
    EXPECT_EQ(t.s.nameMapping["Spine"], TString("body"));
    EXPECT_EQ(tab.offered(1), all);
    EXPECT_EQ(tab.offered(0), (std::set<std::string>{"", "left_arm", "hand"}));

    // A bone map whose rig_name is a rig bone preselects that row.
    std::string map = dir.file("map.xml");
    const char* text = "<bonemap global_offset=\"1 2 3\"><bone rig_name=\"Head\" name=\"hand\" offset=\"0 0 4\">"
                       "<shape name=\"hat\" offset=\"0 0 1\"/></bone></bonemap>";
    ASSERT_TRUE(writeFileBytes(map, std::vector<uint8_t>(text, text + strlen(text))));
    tab.set(&t.s.boneMappingPath, map.c_str());
    EXPECT_EQ(t.mappingValues[2], TString("hand"));
    EXPECT_EQ(t.s.nameMapping["Head"], TString("hand"));
    EXPECT_FLOAT_EQ(t.s.globalOffset.z, 3);
    ASSERT_EQ(t.s.boneMap.count("hat"), 1u);
    EXPECT_EQ(t.s.boneMap["hat"].bone, TString("hand"));
    EXPECT_FLOAT_EQ(t.s.boneMap["hat"].offset.z, 5);
    EXPECT_TRUE(t.s.boneMap["hat"].isShape);

    // A map that is no XML: the tab's box.
    ASSERT_TRUE(writeFileBytes(map, {'<', 'b'}));
    tab.set(&t.s.boneMappingPath, map.c_str());
    EXPECT_EQ(t.pendingMessage, TString("xml file is corrupt"));
}

TEST(AnimationTab, AddedSequencesAreNamedAfterTheirFilesAndImportReplaysTheLoads)
{
    TempDir dir;
    Tab tab;
    AnimationToolSettings& t = tab.t();
    tab.set(&t.s.tposeMeshPath, rig("rig_parts.fbx").c_str());
    t.s.modelSettings.materials[0].colorRows = 3;
    // Each pick is a new list.
    tab.set(&t.addFiles, (dir.path() + "/walk.fbx").c_str());
    t.addFiles.clear();
    tab.set(&t.addFiles, (dir.path() + "/run.fbx").c_str());
    ASSERT_EQ(t.s.sequences.count(), 2);
    EXPECT_EQ(t.s.sequences[0].name, TString("walk"));
    EXPECT_EQ(t.s.sequences[1].name, TString("run"));
    EXPECT_EQ(t.s.sequences[1].samplingRate, 30);
    EXPECT_TRUE(t.s.sequences[1].looping);
    EXPECT_EQ(t.sequencesTitle, TString("Sequences(2)"));
    EXPECT_GE(tab.rows.rowOf(&t.s.sequences[1].name), 0);

    std::string file = dir.file("tab.xml");
    ASSERT_TRUE(exportAnimationSettings(t.s, file.c_str()));
    Tab again;
    ASSERT_TRUE(importAnimationTab(again.t(), file.c_str()));
    const CharacterAssetSettings& s = again.t().s;
    EXPECT_TRUE(s.meshMode);  // the mesh was loaded again
    EXPECT_EQ(again.t().boneNames.count(), 4);
    ASSERT_EQ(s.modelSettings.materials.count(), 1);
    EXPECT_EQ(s.modelSettings.materials[0].colorRows, 3);  // the file's list, not the mesh's
    ASSERT_EQ(s.sequences.count(), 2);
    EXPECT_EQ(s.sequences[1].file, t.s.sequences[1].file);

    EXPECT_FALSE(importAnimationTab(again.t(), dir.file("missing.xml").c_str()));
    EXPECT_EQ(again.t().pendingMessage, TString("xml file is corrupt"));
}

TEST(AnimationCli, MeshModeWritesEveryAssetAndBadSettingsExitTwo)
{
    TempDir dir;
    std::string mesh = dir.file("parts.fbx");
    ASSERT_TRUE(writeFileBytes(mesh, readFileBytes(rig("rig_parts.fbx"))));
    CliRun run = runQuarrow({"generate-assets", "--tpose-mesh", mesh, "--scale", "10", "--materials",
                             "*:rows=2,type=Plastic", "--name", "hero", "--voxel-scale", "1", "-q"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* out : {"prefab.xml", "animation.lua", "animdata.bin", "model.vox"})
        EXPECT_TRUE(fileExists((dir.path() + "/hero/" + out).c_str())) << out;
    // One vox element per bone, naming the shapes of the model.
    XmlFile prefab;
    ASSERT_TRUE(prefab.load((dir.path() + "/hero/prefab.xml").c_str()));
    std::string xml = prefab.print().c_str();
    for (const char* object : {"object=\"body\"", "object=\"left_arm\"", "object=\"hand\""})
        EXPECT_NE(xml.find(object), std::string::npos) << object;

    // The settings it would use, written and read back by the command.
    std::string settings = dir.file("hero.xml");
    run = runQuarrow({"generate-assets", "--tpose-mesh", mesh, "--scale", "10", "--name", "again",
                      "--export-settings", settings, "-q"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(isFolder((dir.path() + "/again").c_str()));
    CharacterAssetSettings read;
    TString message;
    ASSERT_TRUE(importAnimationSettings(read, settings.c_str(), &message));
    EXPECT_EQ(read.tposeMeshPath, TString(mesh.c_str()));
    EXPECT_FLOAT_EQ(read.uniformScale, 10);

    // Broken or hostile settings files: exit 2, nothing generated.
    std::string bad = dir.file("bad.xml");
    for (const char* text : {"<quarrow><options", "<quarrow><options name=\"../escape\"/></quarrow>"})
    {
        ASSERT_TRUE(writeFileBytes(bad, std::vector<uint8_t>(text, text + strlen(text))));
        run = runQuarrow({"generate-assets", "--settings", bad, "-q"});
        EXPECT_EQ(run.status, 2) << text;
    }
    // A T-pose file that is no FBX fails the job: exit 1.
    run = runQuarrow({"generate-assets", "--tpose", bad, "-q"});
    EXPECT_EQ(run.status, 1) << run.err;
}
}  // namespace
