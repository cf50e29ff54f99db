// The "Model" tab and `quarrow model`: a textured mesh (.obj or .fbx) into a
// .vox scene. The rows below are the tab's fixed rows; the material list of
// the chosen mesh follows them, and the command line sets the materials with
// --materials (see applyMaterialSettings in generators/ModelTool.h).
#include "app/tools/ModelTool.h"
#include "character/FbxImport.h"
#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "generators/PaletteLayout.h"
#include "render/PreviewScene.h"

#include <algorithm>

// The table in modelTool stores the address of this hook, not its content, so the window may fill
// it before or after the first call of modelTool.
ToolPageHook modelPage;

namespace
{
// Position i of the result is the type kMaterialTypeDisplayOrder[i]. typeChoiceOf, storeChoices
// and runGenerate convert through the same table, so the names must keep its order or a row would
// show one type and store another.
std::vector<const char*> materialTypeNames()
{
    std::vector<const char*> names;
    for (int i = 0; i < kMaterialTypeCount; ++i)
        names.push_back(materialTypeInfo(kMaterialTypeDisplayOrder[i]).displayName);
    return names;
}

// The way back from a type code to its row position, by linear search. A code that the table does
// not hold gives 0, the first choice.
int typeChoiceOf(int type)
{
    for (int i = 0; i < kMaterialTypeCount; ++i)
        if (kMaterialTypeDisplayOrder[i] == type)
            return i;
    return 0;
}

// The option rows' positions into the material records.
void storeChoices(ModelToolSettings& t)
{
    // describe sizes the choice arrays, so they can be shorter than the list when no rows were
    // built for it; the loop stops at the shorter one and later materials keep their types. With 3
    // materials and no choices nothing is written. Only typeChoice is measured, so filterChoice
    // must have the same length.
    for (int i = 0; i < t.model.materials.count() && i < t.typeChoice.count(); ++i)
    {
        ModelMaterial& m = t.model.materials[i];
        int type = t.typeChoice[i];
        // Positions outside the table fall back to its first entry: -1 and kMaterialTypeCount both
        // select position 0.
        m.materialType = kMaterialTypeDisplayOrder[type >= 0 && type < kMaterialTypeCount ? type : 0];
        int filter = t.filterChoice[i];
        // Unlike the type, the filter needs no table: its names are listed in enum order, so the
        // position is the enum value itself.
        m.mipFilter = (FilterType)(filter >= 0 && filter < kFilterTypeCount ? filter : 0);
    }
}

const char* const kMaterialTextHelp =
    "Per-material settings: NAME:key=value,...;NAME2:... with * for every material. Keys: rows, type (Rock, Wood, "
    "...), tones, color (r,g,b), fill, overwrite, point, clamp (on/off), pbr (None, Normal, Glass, Emissive), "
    "metalness, roughness, emissivity, filter (mipmap filter), bias, texture";

// Binds each row to the address of a field, and changed recognises a row by that address. Rows for
// the materials point into s.materials, typeChoice and filterChoice, so after the list is replaced
// the rows have to be described again before they are used.
void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& t = static_cast<ModelToolSettings&>(settings);
    ModelSettings& s = t.model;
    p.header("Input mesh");
    p.openFile(s.input, kOpenMeshFilter, "Input file", "Input mesh-file, loads a single mesh")
        .cli("input")
        .asPositional();
    p.boolean(s.swapYZ, "Swap YZ",
              "Swap if necessary to use MagicaVoxel coordinate system(Z=up). Some OBJ-exporters, like Blender, has "
              "default Y=up")
        .cli("swap-yz");
    p.real(s.uniformScale, "Uniform scale", "Uniform scaling factor").cli("scale");
    p.info(t.sizeText, "Size in voxels", "Size expressed in voxels");
    p.vec3(s.rotation, "Mesh rotation",
           "Rotate input mesh around x, y, z axes(in that order), expressed in degrees")
        .cli("rotation");
    p.endHeader();
    // Computed only here, so a new color row count reaches the title when describe runs again.
    // That is why changed returns true for colorRows.
    t.rowsTitle = modelRowsTitle(s);
    p.header(t.rowsTitle.c_str());
    p.options(t.assignment, "Material assignment", "", {"Materials from source", "User defined materials"})
        .cli("assignment");
    if (!t.loadMessage.isEmpty())
        p.info(t.loadMessage, "Mesh", "");
    p.text(t.materialText, "Material settings", kMaterialTextHelp).cli("materials");
    if (t.assignment == 1)
    {
        p.header("User defined");
        // The upper limit is the material count of the mesh when it was last loaded: a mesh with 5
        // materials allows 0 to 5, and without a loaded mesh the limit is 0.
        p.integer(t.userMaterials, "Num materials", "", 0, std::max(t.meshMaterials, 0), true)
            .cli("user-materials");
        p.endHeader();
    }
    // One group per material of the list, bound to its record.
    t.typeChoice.resize(s.materials.count());
    // Both arrays get their full size before the loop, because the rows bind to their elements and
    // a later resize could move elements that are already bound.
    t.filterChoice.resize(s.materials.count());
    static const std::vector<const char*> filterNames = [] {
        std::vector<const char*> names;
        for (int i = 0; i < kFilterTypeCount; ++i)
            names.push_back(filterTypeName((FilterType)i));
        return names;
    }();
    for (int i = 0; i < s.materials.count(); ++i)
    {
        ModelMaterial& m = s.materials[i];
        // The choices are refilled from the records on each call, so an edit that storeChoices has
        // not yet written back would be lost here. changed therefore calls storeChoices before
        // anything else.
        t.typeChoice[i] = typeChoiceOf(m.materialType);
        t.filterChoice[i] = m.mipFilter;
        p.header(m.name.c_str());
        // A negative meshGroup marks a record that belongs to no part of the mesh. It takes a list
        // of textures, while a material of a mesh part takes a single one.
        if (m.meshGroup < 0)
            p.openFiles(m.textures, kImageExtensions, "Textures", "");
        else
            p.openFile(m.texture, kOpenImageFilter, "Texture", "");
        // The count before the row is added is the index that the row will get. It lets the empty
        // option list be replaced by names built at run time; a row added in between would not
        // disturb the index, but one added before it would.
        int type = p.count();
        p.options(t.typeChoice[i], "Material", "", {});
        p[type].options = materialTypeNames();
        p.integer(m.colorRows, "Num colors rows", "", 0, 32, true);
        p.byte(m.tonesBalance, "Tones-color balance", "0=max tones(default), 255=more color less tones");
        p.color(m.importColor, "Import color", "Color that will be set at default-index");
        p.boolean(m.solidFill, "Solid fill",
                  "This will fill entire sub-mesh with a 'floodfilling' method, that means the sub-mesh needs to be "
                  "closed/watertight with no transparency");
        p.boolean(m.overwrite, "Overwrite overlapping", "Overwrite existing voxels during voxelization");
        p.boolean(m.pointSampling, "Use point sampling", "Use point sampling, instead of linear, during voxelization");
        p.boolean(m.clampTexture, "Use texture clamping", "Use texure clamping instead of wrap, during voxelization");
        p.header("Pbr");
        p.options(m.pbrType, "Type", "", {"None", "Normal", "Glass", "Emissive"});
        p.real(m.metalness, "Metalness", "");
        p.real(m.roughness, "Roughness", "");
        p.real(m.emissivity, "Emissivity", "");
        p.endHeader();
        p.header("Mipmap generation");
        int filter = p.count();
        p.options(t.filterChoice[i], "Filter", "", {});
        p[filter].options = filterNames;
        p.real(m.mipBias, "Mip bias", "[-2.0,2.0] range");
        p.endHeader();
        p.endHeader();
    }
    p.endHeader();
    p.header("Solid Fill");
    p.boolean(s.solidFill, "Enable",
              "Use solidfill. This will fill entire object, mesh needs to be closed/watertight with no transparency")
        .cli("solid-fill");
    // The row index is taken before the row is added, as for the material types. The row edits a
    // position, which runGenerate turns into a type code.
    int fill = p.count();
    p.options(t.fillChoice, "Filling material", "", {}).cli("fill-material");
    p[fill].options = materialTypeNames();
    p.color(s.fillColor, "Fill color", "Color of the material").cli("fill-color");
    p.endHeader();
    p.header("Options");
    p.integer(s.paletteIterations, "Palette iterations",
              "Higher value gives more accurate results but takes more time", 8, 256, true)
        .cli("palette-iterations");
    p.boolean(s.connectVoxels, "Connect voxels in object",
              "Connect all voxels. This is useful for example in models with voxels only connecting diagonally or "
              "edge-to-edge like in vegetation")
        .cli("connect");
    p.options(s.connectAccuracy, "Connectivity Accuracy",
              "Level of accuracy. 'VeryHigh' is slowest but best. 'High,Medium,Low' are faster but less accurate",
              {"VeryHigh", "High", "Medium", "Low"})
        .cli("connect-accuracy");
    p.real(s.tessellation, "Tesselation factor", "").cli("tessellation");
    p.boolean(s.keepOrigin, "Keep origin", "Keeps the origin of the mesh").cli("keep-origin");
    p.boolean(s.showResults, "Show results", "Popup showing results").cli("show-results");
    p.boolean(s.previewOnly, "Preview only", "Preview without saving").cli("preview");
    p.endHeader();
    p.header("Output vox");
    p.saveFile(s.output, kSaveVoxFilter, "Vox file", "Output file").cli("output");
    p.endHeader();
    p.header("Optimization");
    p.options(s.optimizeMethod, "Method",
              "Optimizing type. 'Model' is slowest but is good for smaller models(like buildings) to detect details. "
              "'Terrain' is faster and can be used on bigger models like terrains etc",
              {"Terrain Uniform", "Terrain Split", "Model"})
        .cli("method");
    p.integer(s.targetCount, "Target Count", "The number of shapes the optimize process will try to achieve")
        .cli("target");
    p.endHeader();
}

// The material list follows the chosen mesh, its scale and the assignment;
// the rows' title follows the row counts.
bool changed(ToolSettings& settings, const ToolParam& row)
{
    auto& t = static_cast<ModelToolSettings&>(settings);
    ModelSettings& s = t.model;
    // Must come first: the records copied into the user list below have to carry the type and
    // filter last chosen in their rows.
    storeChoices(t);
    bool reload = row.field == &s.input || row.field == &s.uniformScale || row.field == &s.swapYZ;
    bool assign = row.field == &t.assignment || row.field == &t.userMaterials;
    // Going back to "Materials from source" loads the mesh again as well, because the user list
    // has taken the place of the mesh's own materials.
    if (reload || (assign && t.assignment == 0))
    {
        int32_t size[3] = {0, 0, 0};
        t.loadMessage = "";
        t.closure = ModelMeshClosure();
        // An empty path skips the load, so the size stays 0, 0, 0 and the message stays empty. In
        // both failing cases the list is cleared, so no material of the previous mesh remains.
        if (s.input.isEmpty() || !loadModelMaterials(s, size, t.loadMessage, &t.closure))
        {
            s.materials.clear();
            t.meshMaterials = 0;
        }
        else
            t.meshMaterials = s.materials.count();
        t.sizeText = modelSizeText(size);
        // The load has put the mesh's materials into the list, so with user materials selected the
        // user list is built again below, now against the new material count.
        if (t.assignment == 1)
            assign = true;
    }
    if (assign && t.assignment == 1)
    {
        // Fits the count to the current mesh: 6 user materials on a mesh with 4 become 4, and a
        // failed load, which sets meshMaterials to 0, leaves none.
        t.userMaterials = std::max(0, std::min(t.userMaterials, t.meshMaterials));
        TArray<ModelMaterial> list;
        // Built in a separate list because the old records are still read. Raising the count from
        // 2 to 4 keeps records 0 and 1 and adds "Material 2" and "Material 3"; the meshGroup test
        // keeps records of mesh parts out.
        for (int i = 0; i < t.userMaterials; ++i)
        {
            ModelMaterial m;
            m.name = TString::format("Material %i", i);
            // Records already there keep their settings.
            if (i < s.materials.count() && s.materials[i].meshGroup < 0)
                m = s.materials[i];
            list.add(m);
        }
        s.materials = list;
        // Tells runGenerate that the list already holds the user's materials, so it does not
        // replace them with fresh records.
        s.userDefined = true;
        return true;
    }
    if (reload || assign)
        return true;
    // Switching a fill on over an open mesh or part warns (the page shows
    // it once the rows are rebuilt); the fill stays on.
    if (row.field == &s.solidFill && s.solidFill && !t.closure.mesh)
    {
        t.pendingWarning = kMeshNotManifoldMessage;
        return true;
    }
    // The edited row is found by comparing its address with the fields of each record, so this
    // loop must see the same list that the rows were bound to.
    for (const ModelMaterial& m : s.materials)
    {
        if (row.field == &m.colorRows)
            return true;
        // Only switching the fill on is tested, and only against the part that this material
        // fills; an open part elsewhere in the mesh raises no warning here.
        if (row.field == &m.solidFill && m.solidFill && !t.closure.partClosed(m.meshGroup))
        {
            t.pendingWarning = kPartNotManifoldMessage;
            return true;
        }
    }
    return false;
}

// Checks that need no file; the job checks the materials once the mesh is
// loaded.
const char* validate(const ToolSettings& settings)
{
    // A preview needs no output path, since previewPathOf derives a name from the input when the
    // output is empty.
    auto& s = static_cast<const ModelToolSettings&>(settings).model;
    if (s.input.isEmpty())
        return "Input filename is missing";
    if (s.output.isEmpty() && !s.previewOnly)
        return "Output filename is missing";
    return nullptr;
}

// Returns false whether or not there is feedback to show the message, so a caller can fail with a
// single return statement.
bool report(VoxFeedback* feedback, const TString& message)
{
    if (feedback)
        feedback->ask(kAskOk, "%s", message.c_str());
    return false;
}

// "<output stem>.png", or "<input file stem>_preview.png" in the current
// folder when there is no output (never beside the input, which may be a
// folder the user cannot or should not write to).
TString previewPathOf(const ModelSettings& s)
{
    // A dot counts as an extension only after the last slash. "out/castle.vox" has its dot at 10
    // and slash at 3 and gives "out/castle.png"; "my.dir/castle" has them at 2 and 6, so the whole
    // name is kept and gives "my.dir/castle.png". Without an output, "meshes/castle.obj" gives
    // "castle_preview.png".
    TString base = s.output.isEmpty() ? fileName(s.input.c_str()) : s.output;
    int dot = base.findLast(".");
    int slash = std::max(base.findLast("/"), base.findLast("\\"));
    TString stem = dot > slash ? TString(base.c_str(), (size_t)dot) : base;
    if (s.output.isEmpty())
        stem += "_preview";
    stem += ".png";
    return stem;
}

bool runGenerate(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback)
{
    auto& t = static_cast<ModelToolSettings&>(settings);
    storeChoices(t);
    // The rest of the run changes this local record, so the loaded materials, the text settings
    // and the cleared fills do not show up in the tab's fields.
    ModelSettings s = t.model;
    s.loadMesh = &loadMesh;
    // Clamped to the nearest end of the table: a negative position selects the first type and one
    // that is too large the last, whereas storeChoices sends both to the first.
    s.fillMaterialType = kMaterialTypeDisplayOrder[std::max(0, std::min(t.fillChoice, kMaterialTypeCount - 1))];
    TString message;
    // changed fills the list when a mesh is chosen. If it is still empty the mesh is read here,
    // and a failed load ends the run with the loader's message.
    if (s.materials.isEmpty())
    {
        int32_t size[3];
        if (!loadModelMaterials(s, size, message))
            return report(feedback, message);
    }
    if (t.assignment == 1 && !s.userDefined)
    {
        // The command line without the window's list: records named
        // "Material %i", at most one per material of the mesh.
        int meshMaterials = s.materials.count();
        s.materials.clear();
        // With 5 user materials asked for and 3 in the mesh, 3 records are made; a negative number
        // makes none. The mesh count had to be read before the list was cleared.
        for (int i = 0; i < std::min(t.userMaterials, meshMaterials); ++i)
        {
            ModelMaterial m;
            m.name = TString::format("Material %i", i);
            s.materials.add(m);
        }
        s.userDefined = true;
    }
    // Runs once the list is final, because the text addresses records by name, "Material 0"
    // included. It also comes before the object fill below, which would otherwise not override a
    // fill switched on by the text.
    if (!applyMaterialSettings(s, t.materialText.c_str(), message))
        return report(feedback, message);
    // The object fill replaces every per-part fill.
    if (s.solidFill)
        for (ModelMaterial& m : s.materials)
            m.solidFill = false;
    ModelOutput out;
    bool ok = generateModel(s, out, feedback);
    // The totals are copied even when generation fails; ok alone tells the caller whether the run
    // succeeded.
    result.totalVolume = out.totalVolume;
    result.shapeCount = out.shapeCount;
    if (ok && s.previewOnly)
    {
        auto scene = std::make_shared<PreviewScene>();
        // The origin is the middle cell, rounded down: a size of 101 gives 50. The sizes are read
        // before the grid is moved into the scene, as they may not be relied on afterwards.
        scene->origin[0] = (int32_t)(out.grid.sizeX / 2);
        scene->origin[1] = (int32_t)(out.grid.sizeY / 2);
        scene->origin[2] = (int32_t)(out.grid.sizeZ / 2);
        scene->grid = std::move(out.grid);
        scene->palette = out.palette;
        result.preview = scene;
        result.previewPath = previewPathOf(s);
    }
    return ok;
}

bool showSummary(const ToolSettings& settings)
{
    auto& s = static_cast<const ModelToolSettings&>(settings).model;
    return s.showResults && !s.previewOnly;
}
}  // namespace

ModelToolSettings::ModelToolSettings()
{
    // The model holds a type code and the row a position, so the default has to be looked up. Left
    // at 0, the choice would mean the first type in display order, whatever the model's default
    // is.
    fillChoice = typeChoiceOf(model.fillMaterialType);
}

const ToolDescription& modelTool()
{
    static const ToolDescription tool = {
        "Model",
        "model",
        &createSettings<ModelToolSettings>,
        &describe,
        {
            {"Generate Vox", "model", "turn a textured mesh (.obj or .fbx) into a .vox scene", &validate, &runGenerate,
             true, &showSummary},
        },
        &changed,
        &modelPage,
    };
    return tool;
}
