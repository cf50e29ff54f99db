// The Animation tab's settings file: a full round trip with relative paths,
// and hostile files (numbers out of range or not finite, unsafe names,
// broken XML at every length).
#include "character/AnimationSettingsFile.h"
#include "io/XmlFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Every stored field away from its default.
CharacterAssetSettings everyField(const std::string& dir)
{
    // The paths are built below dir so that an export placed there can shorten them. They are only
    // names: nothing here creates the files, and the import must not ask for them. A new settings
    // field needs a value here and a check in expectSameSettings, or its loss goes unnoticed.
    CharacterAssetSettings s;
    s.tposeFbxPath = (dir + "/rig/tpose.fbx").c_str();
    s.tposeVoxPath = (dir + "/rig/tpose.vox").c_str();
    s.boneDirection = kBoneDirectionZ;
    s.tposeMeshPath = (dir + "/mesh.fbx").c_str();
    s.uniformScale = 2.5f;
    s.name = "hero";
    s.exportType = kExportPlayer;
    s.voxelScale = 0.25f;
    s.selfCollision = true;
    s.textureOverlay = false;
    s.shapeDensity = 2.0f;
    s.nodesTemplatePath = (dir + "/nodes.xml").c_str();
    s.boneMappingPath = (dir + "/map.xml").c_str();
    s.defaultSamplingRate = 12;
    s.defaultLooping = false;
    s.binaryOutput = false;
    ModelMaterial m;
    // The ampersand and the quotes must be escaped inside an XML attribute to come back unchanged.
    // The angle brackets in the first sequence's name do the same job.
    m.name = "Skin & \"bones\"";
    m.meshGroup = 3;
    m.texture = (dir + "/tex/skin.png").c_str();
    m.materialType = 7;
    m.colorRows = 4;
    m.alphaClip = 128;
    m.tonesBalance = 200;
    m.importColor[0] = 10;
    m.importColor[1] = 20;
    m.importColor[2] = 30;
    m.overwrite = m.pointSampling = m.clampTexture = true;
    m.mipFilter = (FilterType)3;
    m.mipBias = -1.5f;
    m.pbrType = 2;
    m.roughness = 0.25f;
    m.metalness = 0.75f;
    m.emissivity = 4.0f;
    s.modelSettings.materials.add(m);
    AnimationSequence walk;
    walk.file = (dir + "/anims/walk.fbx").c_str();
    walk.name = "walk <fast>";
    // 0 differs from the default rate of 12 set above. On import a sequence without its own rate
    // takes the default, so an export that left out the 0 as if it were unset would bring back 12.
    walk.samplingRate = 0;
    walk.looping = false;
    s.sequences.add(walk);
    // The second sequence differs from the defaults above in both values: 24 against 12, and
    // looping against not looping.
    walk.name = "run";
    walk.samplingRate = 24;
    walk.looping = true;
    s.sequences.add(walk);
    return s;
}

// Floats pass through decimal text, so they are compared to within four units in the last place,
// while the other fields must be equal.
void expectSameSettings(const CharacterAssetSettings& a, const CharacterAssetSettings& b)
{
    EXPECT_EQ(a.tposeFbxPath, b.tposeFbxPath);
    EXPECT_EQ(a.tposeVoxPath, b.tposeVoxPath);
    EXPECT_EQ(a.boneDirection, b.boneDirection);
    EXPECT_EQ(a.tposeMeshPath, b.tposeMeshPath);
    EXPECT_FLOAT_EQ(a.uniformScale, b.uniformScale);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.exportType, b.exportType);
    EXPECT_FLOAT_EQ(a.voxelScale, b.voxelScale);
    EXPECT_EQ(a.selfCollision, b.selfCollision);
    EXPECT_EQ(a.textureOverlay, b.textureOverlay);
    EXPECT_FLOAT_EQ(a.shapeDensity, b.shapeDensity);
    EXPECT_EQ(a.nodesTemplatePath, b.nodesTemplatePath);
    EXPECT_EQ(a.boneMappingPath, b.boneMappingPath);
    EXPECT_EQ(a.defaultSamplingRate, b.defaultSamplingRate);
    EXPECT_EQ(a.defaultLooping, b.defaultLooping);
    EXPECT_EQ(a.binaryOutput, b.binaryOutput);
    // Different counts end the helper here, before the loop indexes b's list by a's count. Only
    // this helper returns, so the calling test continues.
    ASSERT_EQ(a.modelSettings.materials.count(), b.modelSettings.materials.count());
    for (int i = 0; i < a.modelSettings.materials.count(); ++i)
    {
        const ModelMaterial &x = a.modelSettings.materials[i], &y = b.modelSettings.materials[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.meshGroup, y.meshGroup);
        EXPECT_EQ(x.texture, y.texture);
        EXPECT_EQ(x.materialType, y.materialType);
        EXPECT_EQ(x.colorRows, y.colorRows);
        EXPECT_EQ(x.alphaClip, y.alphaClip);
        EXPECT_EQ(x.tonesBalance, y.tonesBalance);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(x.importColor[k], y.importColor[k]);
        EXPECT_EQ(x.overwrite, y.overwrite);
        EXPECT_EQ(x.pointSampling, y.pointSampling);
        EXPECT_EQ(x.clampTexture, y.clampTexture);
        EXPECT_EQ(x.mipFilter, y.mipFilter);
        EXPECT_FLOAT_EQ(x.mipBias, y.mipBias);
        EXPECT_EQ(x.pbrType, y.pbrType);
        EXPECT_FLOAT_EQ(x.roughness, y.roughness);
        EXPECT_FLOAT_EQ(x.metalness, y.metalness);
        EXPECT_FLOAT_EQ(x.emissivity, y.emissivity);
    }
    ASSERT_EQ(a.sequences.count(), b.sequences.count());
    for (int i = 0; i < a.sequences.count(); ++i)
    {
        EXPECT_EQ(a.sequences[i].file, b.sequences[i].file);
        EXPECT_EQ(a.sequences[i].name, b.sequences[i].name);
        EXPECT_EQ(a.sequences[i].samplingRate, b.sequences[i].samplingRate);
        EXPECT_EQ(a.sequences[i].looping, b.sequences[i].looping);
    }
}

TEST(AnimationSettingsFile, ExportThenImportGivesEveryFieldBackWithPathsRelativeToTheFile)
{
    TempDir dir;
    CharacterAssetSettings s = everyField(dir.path());
    // The settings file sits in the very folder that everyField built its paths from, which is why
    // dir/rig/tpose.fbx is stored as rig/tpose.fbx.
    std::string file = dir.file("hero.xml");
    ASSERT_TRUE(exportAnimationSettings(s, file.c_str()));

    // Paths below the file's folder are written relative to it.
    XmlFile xml;
    ASSERT_TRUE(xml.load(file.c_str()));
    XmlNode* root = xml.root("quarrow");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(xmlAttribute(root, "version"), "3");
    EXPECT_STREQ(xmlAttribute(xmlFirstElement(root, "vox_input"), "bindpose"), "rig/tpose.fbx");
    XmlNode* material = xmlFirstElement(xmlFirstElement(root, "mesh_input"), "material");
    EXPECT_STREQ(xmlAttribute(material, "texture"), "tex/skin.png");
    // The file holds a fourth number, 255, which everyField does not set. The round trip compares
    // only the first three.
    EXPECT_STREQ(xmlAttribute(material, "color"), "10 20 30 255");
    EXPECT_STREQ(xmlAttribute(xmlFirstElement(xmlFirstElement(root, "animations"), "sequence"), "file"),
                 "anims/walk.fbx");

    CharacterAssetSettings read;
    TString message;
    ASSERT_TRUE(importAnimationSettings(read, file.c_str(), &message)) << message.c_str();
    expectSameSettings(s, read);

    // Moved with its files, the settings follow them.
    TempDir other;
    std::string moved = other.file("hero.xml");
    ASSERT_TRUE(writeFileBytes(moved, readFileBytes(file)));
    // Relative paths are joined to the folder of the file being read, not the one it was exported
    // to. `read` still holds the first import's values, so finding the new folder in tposeFbxPath
    // also shows that an import replaces them.
    ASSERT_TRUE(importAnimationSettings(read, moved.c_str(), &message));
    EXPECT_EQ(read.tposeFbxPath, TString((other.path() + "/rig/tpose.fbx").c_str()));
}

TEST(AnimationSettingsFile, HostileValuesAreHeldToTheRowsOrRefused)
{
    // Scales that are not finite keep their defaults, while finite numbers out of range move to
    // the nearest limit. Neither an unfamiliar root name nor a version of 99 refuses the file, and
    // the sections may come in another order, here with vox_input last.
    const std::string text =
        "<anything version=\"99\">"
        "<options name=\"hero\" voxelscale=\"nan\" shapedensity=\"1e30\" exporttype=\"-7\"/>"
        "<mesh_input scale=\"inf\"><material numrows=\"99999999999\" bias=\"-1e9\" mat_type=\"300\" "
        "color=\"-5 999 12\" filter=\"77\" pbr_emissive=\"nan\"/></mesh_input>"
        "<animations samplingrate=\"4000000000\" looping=\"false\"><sequence name=\"a\"/>"
        "<sequence samplingrate=\"-3\"/></animations>"
        "<vox_input bonedirection=\"12abc\"/>"
        "</anything>";
    CharacterAssetSettings s;
    TString message;
    ASSERT_TRUE(importAnimationSettingsText(s, text.data(), text.size(), "", &message)) << message.c_str();
    CharacterAssetSettings defaults;
    EXPECT_EQ(s.name, TString("hero"));
    EXPECT_FLOAT_EQ(s.voxelScale, defaults.voxelScale);      // nan refused
    EXPECT_FLOAT_EQ(s.uniformScale, defaults.uniformScale);  // inf refused
    EXPECT_FLOAT_EQ(s.shapeDensity, AnimationLimits::kMaxDensity);
    EXPECT_EQ(s.exportType, kExportMod);
    EXPECT_EQ(s.boneDirection, kBoneDirectionZ);
    // 4000000000 does not fit a signed 32-bit int. Wrapped, it would be -294967296 and end at the
    // low limit, so the range check must come before any narrowing.
    EXPECT_EQ(s.defaultSamplingRate, AnimationLimits::kMaxSamplingRate);
    ASSERT_EQ(s.modelSettings.materials.count(), 1);
    const ModelMaterial& m = s.modelSettings.materials[0];
    EXPECT_EQ(m.colorRows, AnimationLimits::kMaxColorRows);
    EXPECT_FLOAT_EQ(m.mipBias, -AnimationLimits::kMaxMipBias);
    // An index past the end of an enumeration is held to its last value: 300 here, and the
    // filter's 77 below.
    EXPECT_EQ(m.materialType, kMaterialTypeCount - 1);
    // The channels are held to 0..255 one by one, so -5 999 12 becomes 0 255 12.
    EXPECT_EQ(m.importColor[0], 0);
    EXPECT_EQ(m.importColor[1], 255);
    EXPECT_EQ(m.importColor[2], 12);
    EXPECT_EQ((int)m.mipFilter, kFilterTypeCount - 1);
    EXPECT_FLOAT_EQ(m.emissivity, 0);
    ASSERT_EQ(s.sequences.count(), 2);
    // A sequence without its own values takes the defaults read before it.
    EXPECT_EQ(s.sequences[0].samplingRate, AnimationLimits::kMaxSamplingRate);
    EXPECT_FALSE(s.sequences[0].looping);
    // An explicit -3 is held to 0 and not replaced by the default, so a value out of range is
    // treated differently from a missing one.
    EXPECT_EQ(s.sequences[1].samplingRate, 0);

    // Names that would leave the output folder refuse the whole file.
    for (const char* name : {"..", "a/b", "a\\b", "C:evil", "/abs", "../up"})
    {
        SCOPED_TRACE(name);
        CharacterAssetSettings kept;
        // The file's voxelscale of 0.2 stands in the same element as the bad name. Since 0.75 must
        // survive, the import may not store any option in the caller's settings before the name
        // has been accepted.
        kept.voxelScale = 0.75f;
        std::string hostile = std::string("<quarrow><options name=\"") + name + "\" voxelscale=\"0.2\"/></quarrow>";
        EXPECT_FALSE(importAnimationSettingsText(kept, hostile.data(), hostile.size(), "", &message));
        EXPECT_FLOAT_EQ(kept.voxelScale, 0.75f);
    }
}

TEST(AnimationSettingsFile, EveryTruncationOfAFileEndsCleanly)
{
    TempDir dir;
    std::string file = dir.file("hero.xml");
    ASSERT_TRUE(exportAnimationSettings(everyField(dir.path()), file.c_str()));
    std::vector<uint8_t> bytes = readFileBytes(file);
    ASSERT_FALSE(bytes.empty());
    // n is the length handed over: the bytes behind the cut are still in memory, but the parser
    // must not use them. A late cut, such as one that drops only a trailing newline, may still
    // import, so success is allowed and only the message of a failure is checked.
    for (size_t n = 0; n < bytes.size(); ++n)
    {
        CharacterAssetSettings s;
        TString message;
        if (!importAnimationSettingsText(s, (const char*)bytes.data(), n, file.c_str(), &message))
        {
            EXPECT_STREQ(message.c_str(), "xml file is corrupt") << n;
        }
    }
    CharacterAssetSettings s;
    TString message;
    // A file that does not exist gives the same message as a broken one, so callers cannot tell
    // the two apart by its text.
    EXPECT_FALSE(importAnimationSettings(s, dir.file("missing.xml").c_str(), &message));
    EXPECT_STREQ(message.c_str(), "xml file is corrupt");
}
}  // namespace
