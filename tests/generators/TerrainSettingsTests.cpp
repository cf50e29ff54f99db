/*
 * Checks how a terrain settings record is written to XML and read back. Two helpers carry the
 * traffic: one exports a record to a file and returns its bytes as text, the other imports from a
 * string in memory. A third builds a record with values away from the defaults, used for the round
 * trip and for the search of the written text. The remaining tests feed small hand-written
 * documents to the importer, to pin down clamping, refusal of whole documents and the resolving of
 * relative paths. Every import starts from a record whose earlier values are known, so that a
 * field left alone can be told from one that was read.
 */
#include "generators/TerrainSettings.h"

#include "io/XmlFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace
{
// Writes to disk and reads the file back, so the comparison covers the bytes a user would get. A
// failed export is only recorded here; the caller goes on with whatever the file holds.
std::string exportText(const TerrainToolSettings& s, const std::string& path)
{
    EXPECT_TRUE(exportTerrainSettings(s, path.c_str()));
    std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The empty string stands where the settings file's path would go, so use this helper only for
// text whose paths don't matter to the check. The message stays optional, as only the refusal test
// looks at it.
bool importText(TerrainToolSettings& s, const std::string& text, TString* message = nullptr)
{
    return importTerrainSettingsText(s, text.data(), text.size(), "", message);
}

// A record that differs from the defaults in every stored field.
TerrainToolSettings changedSettings(const TempDir& dir)
{
    TerrainToolSettings s;
    // Most paths lie under the temporary folder that also receives the settings file, so they are
    // written relative to it, as in color.png. The output path further down lies outside and must
    // stay absolute.
    s.meshPath = dir.file("mesh.obj").c_str();
    s.swapYZ = false;
    s.uniformScale = 2.5f;
    s.heightMapPath = dir.file("maps/height.png").c_str();
    s.outputMeshPath = dir.file("out.obj").c_str();
    s.normalizeHeightMap = true;
    s.sizeX = 300, s.sizeY = 200, s.sizeZ = 64, s.meshResolution = 3;
    s.outputPath = "/elsewhere/terrain.vox";
    s.colorMapPath = dir.file("color.png").c_str();
    s.defaultIndex = 17;
    s.defaultColor[0] = 1, s.defaultColor[1] = 2, s.defaultColor[2] = 3;
    s.colorFilter = kFilterLanczos3;
    s.colorMipBias = -1.25f;
    s.materialMapPath = dir.file("material.png").c_str();
    s.fixedIndexPalette = true;
    for (int i = 0; i < 4; ++i)
    {
        // Each channel gets its own values, so swapped channels show up. Channel 3, for example,
        // has type 10, 4 colour rows, roughness 0.75 and tones balance 120.
        TerrainMaterial& m = s.channels[i];
        m.materialType = (uint8_t)(i + 7);
        m.colorRows = i + 1;
        m.pbrType = i;
        m.roughness = 0.25f * i;
        m.metalness = 0.5f;
        m.emissivity = 1.5f;
        m.tonesBalance = (uint8_t)(40 * i);
    }
    s.displacementPath = dir.file("disp.png").c_str();
    s.displacementHeight = 12, s.displacementSigned = true, s.normalizeDisplacement = true;
    s.soilMapPath = dir.file("soil.png").c_str();
    s.soilDepth = 5, s.normalizeSoil = true;
    s.grassDensityPath = dir.file("density.png").c_str();
    s.grassColorPath = dir.file("grass.png").c_str();
    s.grassHeightPath = dir.file("grass_height.png").c_str();
    s.grassMaxHeight = 6, s.grassMaxDensity = 0.75f, s.grassMaterialType = kMaterialTypeFoliage;
    s.grassColorRows = 2, s.grassGroundBlend = 40, s.normalizeGrassDensity = true, s.normalizeGrassHeight = true;
    // Goes through the setter because the file holds the choice as two flags: this one must come
    // out as flood false and raster true.
    s.setFillType(kTerrainFillRaster);
    s.fillLayerCount = 3, s.fillMaterialType = kMaterialTypeDirt;
    s.fillBeginColor[1] = 99, s.fillEndColor[2] = 7;
    s.solidFill = true;
    s.trimNegX = 1, s.trimPosX = 2, s.trimNegY = 3, s.trimPosY = 4, s.trimNegZ = 5, s.trimPosZ = 6;
    s.paletteIterations = 64, s.compressedOutput = true, s.multifileOutput = true, s.gamma = true;
    s.transparencyClip = 128, s.optimizeScene = true, s.targetCount = 40, s.optimizeMethod = 2;
    s.connectivity = true;
    return s;
}

TEST(TerrainSettings, ExportThenImportGivesTheSameSettings)
{
    TempDir dir;
    const std::string path = dir.file("settings.xml");
    // The defaults, and a record that differs from them everywhere.
    for (const TerrainToolSettings& original : {TerrainToolSettings(), changedSettings(dir)})
    {
        // Both rounds use the same file name, so the second export has to replace the first one's
        // content.
        std::string text = exportText(original, path);
        // A fresh record, so that a value the importer skips falls back to its default and differs
        // from the changed record.
        TerrainToolSettings back;
        ASSERT_TRUE(importTerrainSettings(back, path.c_str()));
        // The second file must sit in the same folder as the first: stored paths are relative to
        // the settings file, and another folder would change the text although the settings agree.
        EXPECT_EQ(exportText(back, dir.file("again.xml")), text);
        // Fields checked one by one, so that a field missing from both
        // directions shows.
        EXPECT_EQ(back.meshPath, original.meshPath);
        EXPECT_EQ(back.heightMapPath, original.heightMapPath);
        EXPECT_EQ(back.outputPath, original.outputPath);
        EXPECT_EQ(back.sizeX, original.sizeX);
        EXPECT_EQ(back.meshResolution, original.meshResolution);
        EXPECT_EQ(back.swapYZ, original.swapYZ);
        EXPECT_FLOAT_EQ(back.uniformScale, original.uniformScale);
        EXPECT_EQ(back.defaultIndex, original.defaultIndex);
        EXPECT_EQ(back.colorFilter, original.colorFilter);
        EXPECT_FLOAT_EQ(back.colorMipBias, original.colorMipBias);
        EXPECT_EQ(back.channels[3].materialType, original.channels[3].materialType);
        EXPECT_EQ(back.channels[3].tonesBalance, original.channels[3].tonesBalance);
        EXPECT_FLOAT_EQ(back.channels[2].roughness, original.channels[2].roughness);
        EXPECT_EQ(back.fillType(), original.fillType());
        EXPECT_EQ(back.fillBeginColor[1], original.fillBeginColor[1]);
        EXPECT_EQ(back.grassMaterialType, original.grassMaterialType);
        EXPECT_EQ(back.trimPosZ, original.trimPosZ);
        EXPECT_EQ(back.optimizeMethod, original.optimizeMethod);
        EXPECT_EQ(back.connectivity, original.connectivity);
        EXPECT_EQ(back.gamma, original.gamma);
    }
}

TEST(TerrainSettings, FileHoldsTheNamedElementsAndRelativePaths)
{
    TempDir dir;
    TerrainToolSettings s = changedSettings(dir);
    std::string text = exportText(s, dir.file("settings.xml"));
    // These strings repeat values from changedSettings, down to the five decimals of the bias.
    // Change a value there and its text here has to follow.
    for (const char* part : {"<quarrow version=\"3\">", "<size x=\"300\" y=\"200\" z=\"64\"/>", "mesh_res=\"3\"",
                             "input_file=\"color.png\"", "input_file=\"maps/height.png\"",
                             "output_file=\"/elsewhere/terrain.vox\"", "filter=\"Lanczos3\"", "bias=\"-1.25000\"",
                             "optimize_accuracy=\"Model\"", "<fill_types flood=\"false\" raster=\"true\"/>",
                             "<mat_range max=\"9\"/>", "<default_color r=\"1\" g=\"2\" b=\"3\"/>"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // What the file does not store.
    for (const char* absent : {"snow", "replace_nans", "show", "preview"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST(TerrainSettings, ImportReadsValuesAsTheFileFormatSays)
{
    struct Case
    {
        const char* body;  // inside <quarrow version="3">
        // A plain function pointer is enough because the lambdas below capture nothing; each sees
        // only the imported record.
        void (*check)(const TerrainToolSettings&);
    };
    const Case cases[] = {
        // Booleans are true only for "true".
        {"<input_mesh swap_xy=\"True\"/>", [](const TerrainToolSettings& s) { EXPECT_FALSE(s.swapYZ); }},
        {"<input_mesh replace_nans=\"true\"/>", [](const TerrainToolSettings& s) { EXPECT_TRUE(s.acceptNaNs); }},
        // Text that is no number reads as 0; numbers are held to their row's range.
        {"<misc iterations=\"abc\"/>", [](const TerrainToolSettings& s) { EXPECT_EQ(s.paletteIterations, 0); }},
        {"<misc iterations=\"99999999999999\" trans_clip=\"300\" optimize_count=\"-4\"/>",
         [](const TerrainToolSettings& s) {
             // The text has more digits than 32 bits can hold and must end at the upper limit.
             EXPECT_EQ(s.paletteIterations, TerrainLimits::kMaxIterations);
             EXPECT_EQ(s.transparencyClip, 255);
             EXPECT_EQ(s.targetCount, 0);
         }},
        {"<color_map default_index=\"255\"><default_color r=\"999\" g=\"-1\" b=\"7\"/></color_map>",
         [](const TerrainToolSettings& s) {
             EXPECT_EQ(s.defaultIndex, TerrainLimits::kMaxDefaultIndex);
             EXPECT_EQ(s.defaultColor[0], 255);
             EXPECT_EQ(s.defaultColor[1], 0);
             EXPECT_EQ(s.defaultColor[2], 7);
         }},
        {"<trim negx=\"-3\" posz=\"4000000000\"/>",
         [](const TerrainToolSettings& s) {
             // 4000000000 doesn't fit a signed 32-bit integer. Wrapped, it would turn negative and
             // be held to 0, so reaching the upper limit shows that the range is applied to the
             // full number.
             EXPECT_EQ(s.trimNegX, 0);
             EXPECT_EQ(s.trimPosZ, TerrainLimits::kMaxTrim);
         }},
        {"<material_map><alpha_channel type=\"200\" slots=\"1000\" pbr_roughness=\"1e30\"/></material_map>",
         [](const TerrainToolSettings& s) {
             // The alpha channel is entry 3 of the array. 1e30 is large but finite, so it is held
             // to 1, unlike the infinities in the cases below, which are refused.
             EXPECT_EQ(s.channels[3].materialType, kMaterialTypeCount - 1);
             EXPECT_EQ(s.channels[3].colorRows, TerrainLimits::kMaxColorRows);
             EXPECT_FLOAT_EQ(s.channels[3].roughness, 1.0f);
         }},
        // Non-finite reals are refused: the field keeps its value.
        {"<input_mesh uniform_scale=\"nan\"/><color_map><mipmap bias=\"inf\"/></color_map>",
         [](const TerrainToolSettings& s) {
             // 1 and 0 are the defaults of these two fields, so they show that nothing was stored.
             EXPECT_FLOAT_EQ(s.uniformScale, 1.0f);
             EXPECT_FLOAT_EQ(s.colorMipBias, 0.0f);
         }},
        {"<grass_map density=\"-INF\"/>", [](const TerrainToolSettings& s) { EXPECT_FLOAT_EQ(s.grassMaxDensity, 0.5f); }},
        // Names: an unknown filter is None, an unknown method 0.
        {"<color_map><mipmap filter=\"Bicubic\"/></color_map><misc optimize_accuracy=\"Terrain Split\"/>",
         [](const TerrainToolSettings& s) {
             EXPECT_EQ(s.colorFilter, kFilterBicubic);
             EXPECT_EQ(s.optimizeMethod, 0);
         }},
        {"<color_map><mipmap filter=\"Sharpest\"/></color_map><misc optimize_accuracy=\"model\"/>",
         [](const TerrainToolSettings& s) {
             // Method names are matched with their case: "Model" is what the export writes for
             // method 2, while "model" counts as unknown.
             EXPECT_EQ(s.colorFilter, kFilterNone);
             EXPECT_EQ(s.optimizeMethod, 0);
         }},
        // Absent elements and attributes keep the defaults; a child of a
        // missing element is not looked for at the top level.
        {"<size x=\"50\"/><input_heightmap/>",
         [](const TerrainToolSettings& s) {
             // The size element stands directly under the root here, so its 50 must not reach
             // sizeX.
             EXPECT_EQ(s.sizeX, 0);
             EXPECT_EQ(s.paletteIterations, 32);
             EXPECT_TRUE(s.fillFlood);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        TerrainToolSettings s;
        // Each case supplies only the inside of the root element. An import that fails ends the
        // whole test, since the check would then look at bare defaults.
        ASSERT_TRUE(importText(s, std::string("<quarrow version=\"3\">") + c.body + "</quarrow>"));
        c.check(s);
    }
}

TEST(TerrainSettings, FilesThatCannotBeTakenChangeNothing)
{
    // Two inputs meant to strain a parser: 200000 opening brackets in a row, and below it 2000
    // nested elements that are never closed. Both must end in an ordinary refusal, not exhaust the
    // stack.
    const std::string deep = std::string(200000, '<') + "a>";
    std::string nested = "<quarrow version=\"3\">";
    for (int i = 0; i < 2000; ++i)
        nested += "<misc>";
    // The first two have versions above 3. The second also guards against wrapping: cut to a
    // signed 32-bit integer, 1000000000000 becomes -727379968 and would pass for an old version.
    const std::string texts[] = {
        "<quarrow version=\"4\"><misc iterations=\"5\"/></quarrow>",
        "<quarrow version=\"1000000000000\"><misc iterations=\"5\"/></quarrow>",
        "<quarrow version=\"3\"><misc iterations=\"5\"></quarrow>",  // not well-formed
        "",
        "<settings version=\"3\"><misc iterations=\"5\"/></settings>",
        "just text",
        deep,
        nested + "<misc iterations=\"5\"/>",
    };
    for (const std::string& text : texts)
    {
        // Cut to 60 characters, since the bracket text alone would flood a failure report.
        SCOPED_TRACE(text.substr(0, 60));
        TerrainToolSettings s;
        // 77 is neither the default of 32 nor the 5 in the texts, so it survives only if a refused
        // import leaves the record alone.
        s.paletteIterations = 77;
        TString message;
        EXPECT_FALSE(importText(s, text, &message));
        EXPECT_EQ(s.paletteIterations, 77);
        EXPECT_FALSE(message.isEmpty());
    }
    // An older version and one without a number are read.
    TerrainToolSettings s;
    EXPECT_TRUE(importText(s, "<quarrow version=\"2\"><misc iterations=\"5\"/></quarrow>"));
    EXPECT_EQ(s.paletteIterations, 5);
    // Reads into the same record with 6 instead of 5, so the value left by the import before can't
    // pass for this one.
    EXPECT_TRUE(importText(s, "<quarrow><misc iterations=\"6\"/></quarrow>"));
    EXPECT_EQ(s.paletteIterations, 6);
    TempDir dir;
    EXPECT_FALSE(importTerrainSettings(s, dir.file("missing.xml").c_str()));
}

TEST(TerrainSettings, PathsResolveAgainstTheSettingsFile)
{
    {
        // A path relative to the working folder is found again after the
        // round trip through a settings file elsewhere.
        TempDir elsewhere;
        TerrainToolSettings s;
        s.colorMapPath = "maps/c.png";
        const std::string path = elsewhere.file("settings.xml");
        ASSERT_TRUE(exportTerrainSettings(s, path.c_str()));
        TerrainToolSettings back;
        ASSERT_TRUE(importTerrainSettings(back, path.c_str()));
        // The expected path is absolute and starts at the working folder, not at the folder of the
        // settings file. The generic form gives forward slashes on every platform.
        EXPECT_EQ(std::string(back.colorMapPath.c_str()),
                  (std::filesystem::current_path() / "maps/c.png").generic_string());
    }
    TempDir dir;
    const std::string path = dir.file("sub/settings.xml");
    std::string text = "<quarrow version=\"3\"><color_map input_file=\"c.png\"/>"
                       "<output_vox output_file=\"/abs/out.vox\"/><soil_map input_file=\"\"/></quarrow>";
    TerrainToolSettings s;
    s.soilMapPath = "kept.png";
    // The text comes from memory; the path argument supplies the folder to resolve against, so
    // c.png becomes sub/c.png under the temporary folder while the absolute output path stays as
    // it is.
    ASSERT_TRUE(importTerrainSettingsText(s, text.data(), text.size(), path.c_str()));
    EXPECT_EQ(std::string(s.colorMapPath.c_str()), dir.file("sub/c.png"));
    EXPECT_EQ(std::string(s.outputPath.c_str()), "/abs/out.vox");
    // An attribute that is present but empty clears the field, whereas an absent one would have
    // kept "kept.png". The empty path must not be joined to the folder either.
    EXPECT_TRUE(s.soilMapPath.isEmpty());
}
}  // namespace
