/*
 * Turns a triangle mesh file into a palette-indexed voxel grid and saves it as a scene or hands it
 * to a preview. generateModel drives one run: it validates the settings, reads and places the
 * mesh, lays out the palette, voxelizes the mesh groups, then fills, connects and saves. Settings
 * reach it from loadModelMaterials, which builds the material list out of the mesh's groups, and
 * applyMaterialSettings, which edits that list from text. ModelPaletteSetup carries the shared
 * state, with its slot list running parallel to the settings' materials. The order matters:
 * vertices must be in voxel units before voxelizing, every row placed before the palette is
 * coloured, and every wall drawn before a fill starts.
 */
#include "generators/ModelTool.h"

#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "generators/PaletteLayout.h"
#include "generators/Voxelizer.h"
#include "io/Image.h"
#include "io/MipChain.h"
#include "processing/GridWalk.h"
#include "processing/Palette.h"
#include "processing/ShapeOptimizer.h"
#include "processing/VoxIsland.h"
#include "processing/VoxScene.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

const char* const kMeshNotManifoldMessage = "Mesh is not manifold, filling will not work properly!";
const char* const kPartNotManifoldMessage = "Mesh-part is not manifold, filling will not work properly!";

namespace
{
const char* const kAllocateMessage = "Failed to allocate palette for material, all colors in palette are in use";
const char* const kNaNMessage = "File contained invalid numbers(NaN)";

// Before any fill runs: the object fill's warning for the whole mesh, or
// each per-part fill's for its own part, once each.
void warnOpenFills(const ModelSettings& s, const Mesh& mesh, VoxFeedback* feedback)
{
    // The object fill replaces the per-part fills in generateModel, so with it on only the mesh as
    // a whole (group -1) is worth testing.
    if (s.solidFill)
    {
        if (!isClosedMesh(mesh, -1))
            printMessage(feedback, "%s\n", kMeshNotManifoldMessage);
        return;
    }
    std::unique_ptr<MeshClosure> closure;
    for (const ModelMaterial& m : s.materials)
    {
        // These conditions mirror the per-part fill step: a material without rows gets no slot and
        // one without a mesh group has no part, so neither would be filled.
        if (!m.solidFill || m.colorRows <= 0 || m.meshGroup < 0)
            continue;
        // Built on first need, so a model without part fills skips the work, and then shared by
        // the remaining parts.
        if (!closure)
            closure.reset(new MeshClosure(mesh));
        if (!closure->closed(m.meshGroup))
            printMessage(feedback, "%s (%s)\n", kPartNotManifoldMessage, m.name.c_str());
    }
}


bool isFinite(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool allFinite(const TArray<TVec3>& points)
{
    for (const TVec3& p : points)
        if (!isFinite(p))
            return false;
    return true;
}

// Starts from positions[0], so the mesh needs at least one vertex; readMesh reports kNoVertices to
// stop its callers before they get here.
void boundsOf(const Mesh& mesh, TVec3& lo, TVec3& hi)
{
    lo = hi = mesh.positions[0];
    for (const TVec3& p : mesh.positions)
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
}

// Turns p about the origin by x, then y, then z, each step working on the result of the one
// before, so the order is part of the meaning of the angles. With degrees (0, 0, 90) the point (1,
// 0, 0) goes to (0, 1, 0).
TVec3 rotate(TVec3 p, const TVec3& degrees)
{
    const float k = 0.01745329f;
    float cx = std::cos(degrees.x * k), sx = std::sin(degrees.x * k);
    float cy = std::cos(degrees.y * k), sy = std::sin(degrees.y * k);
    float cz = std::cos(degrees.z * k), sz = std::sin(degrees.z * k);
    p = TVec3(p.x, p.y * cx - p.z * sx, p.y * sx + p.z * cx);
    p = TVec3(p.x * cy + p.z * sy, p.y, -p.x * sy + p.z * cy);
    p = TVec3(p.x * cz - p.y * sz, p.x * sz + p.y * cz, p.z);
    return p;
}

// The unreadable states are kept apart by format because the callers put the path and format in
// those messages. kNaNObj comes from the OBJ reader itself, kNotFinite from the check made here on
// the loaded vertices.
enum LoadStatus
{
    kLoaded,
    kNoVertices,
    kNotFinite,
    kUnreadableObj,
    kNaNObj,
    kUnreadableFbx,
};

LoadStatus readMesh(const ModelSettings& s, Mesh& mesh)
{
    TString path(s.input);
    // The extension alone picks the reader; whatever is not .fbx is read as OBJ.
    if (path.endsWith(".fbx", false))
    {
        // The FBX reader is a callback held by the settings, so with none set an FBX file counts
        // as unreadable.
        if (!s.loadMesh || !s.loadMesh(mesh, s.input.c_str(), s.uniformScale, s.swapYZ))
            return kUnreadableFbx;
    }
    else
    {
        int r = loadObj(s.input.c_str(), s.uniformScale, s.swapYZ, false, mesh);
        if (r == kObjNaN)
            return kNaNObj;
        if (r != kObjOk)
            return kUnreadableObj;
    }
    // Tested before the finite check, because allFinite returns true for an empty list.
    if (mesh.positions.isEmpty())
        return kNoVertices;
    if (!allFinite(mesh.positions))
        return kNotFinite;
    return kLoaded;
}

// Steps 3 to 6: the output offset, the rotation about the centre, the
// placement into voxel units and the grid size. False when a number is not
// finite after scaling and rotating.
bool placeMesh(const ModelSettings& s, Mesh& mesh, float offset[3], int64_t size[3])
{
    TVec3 lo, hi;
    boundsOf(mesh, lo, hi);
    float vs = s.voxelSize;
    offset[0] = offset[1] = offset[2] = 0;
    if (s.keepOrigin)
    {
        // Remembers where the model stood, in voxels and before any rotation: the middle of the
        // box in x and y, its bottom in z. With x from 2 to 6 and a voxel size of 0.5 the x offset
        // is (2 + 6) * 0.5 / 0.5 = 8.
        offset[0] = (lo.x + hi.x) * 0.5f / vs;
        offset[1] = (lo.y + hi.y) * 0.5f / vs;
        offset[2] = lo.z / vs;
    }
    if (s.rotation.x != 0 || s.rotation.y != 0 || s.rotation.z != 0)
    {
        // Positions turn about the box centre, while normals are directions and turn without it.
        // The box has to be measured again afterwards because the shift below subtracts its low
        // corner.
        TVec3 centre = (lo + hi) * 0.5f;
        for (TVec3& p : mesh.positions)
            p = rotate(p - centre, s.rotation) + centre;
        for (TVec3& n : mesh.normals)
            n = rotate(n, s.rotation);
        boundsOf(mesh, lo, hi);
    }
    // Moves the low corner of the box to voxelSize / 2 on each axis and scales to voxels. With lo
    // = 10 and a voxel size of 0.5, a coordinate of 13 becomes 3 / 0.5 + 0.25 = 6.25.
    for (TVec3& p : mesh.positions)
        p = (p - lo) / vs + TVec3(vs * 0.5f, vs * 0.5f, vs * 0.5f);
    // Finite input can still overflow when divided by a tiny voxel size, and the cell counts below
    // can only be computed from finite bounds.
    if (!allFinite(mesh.positions) || !std::isfinite(offset[0]) || !std::isfinite(offset[1]) ||
        !std::isfinite(offset[2]))
        return false;
    TVec3 plo, phi;
    boundsOf(mesh, plo, phi);
    // Takes the larger of two counts: one from the extent, one from where the highest placed
    // vertex really lands. For an extent of 10 at voxel size 4 the first gives ceil(2.5) + 1 = 4,
    // but the vertex lies at 2.5 + 2 = 4.5 and needs floor(4.5) + 1 = 5 cells.
    for (int a = 0; a < 3; ++a)
    {
        double extent = ((double)hi[a] - lo[a]) / vs;
        // The placed corners must all fall inside, whatever the rounding.
        double cells = std::max(std::ceil(extent) + 1, std::floor((double)phi[a]) + 1);
        // Converting a double beyond the int64 range is undefined, so the count is capped first. A
        // grid that large is refused later by generateModel's memory check.
        size[a] = cells > 4e18 ? (int64_t)4e18 : (int64_t)cells;
    }
    return true;
}

// Returns null for the unreadable states, whose messages need the path; callers must handle those
// before printing the result.
const char* loadMessage(LoadStatus status)
{
    switch (status)
    {
    case kNoVertices:
        return "File contains no vertices";
    case kNotFinite:
    case kNaNObj:
        return kNaNMessage;
    default:
        return nullptr;
    }
}

bool equalsIgnoringCase(const char* a, const char* b)
{
    return TString(a).compare(b, false) == 0;
}

// Copies only what the palette layout works with. The import colour and the texture list are put
// on the slot by prepareModelPalette, and the voxelizing switches go through voxelizeParams.
TerrainMaterial layoutMaterial(const ModelMaterial& m)
{
    TerrainMaterial t;
    t.name = m.name;
    t.texture = m.texture;
    t.pbrType = m.pbrType;
    t.roughness = m.roughness;
    t.metalness = m.metalness;
    t.emissivity = m.emissivity;
    t.colorRows = m.colorRows;
    t.materialType = m.materialType;
    t.mipFilter = m.mipFilter;
    t.mipBias = m.mipBias;
    t.tonesBalance = m.tonesBalance;
    t.clampTexture = m.clampTexture;
    return t;
}

// Loads one texture and its chain into image/mips; false after reporting.
bool loadTexture(const ModelMaterial& m, const TString& path, Image& image, MipChain& mips, VoxFeedback* feedback)
{
    if (!fileExists(path.c_str()))
        return failWith(feedback, "Texture file not found '%s'", path.c_str());
    if (!loadImage(image, path.c_str(), false) || !image.isValid())
        return failWith(feedback, "Failed to load texture '%s'", path.c_str());
    mips.clear();
    // A filter without a name is treated like no filter, which also keeps a null name out of the
    // stage text.
    if (m.mipFilter != kFilterNone && filterTypeName(m.mipFilter))
    {
        if (feedback)
            feedback->beginStage(1, "Generating mipmaps using '%s' filter", filterTypeName(m.mipFilter));
        if (!mips.build(image, 0.5f, m.mipFilter, !m.clampTexture, feedback))
            return false;
        // Limits the bias to -4 ... 4, so 9 becomes 4. The finite test is needed because a NaN
        // would pass through min and max as 4 instead of the neutral 0.
        mips.bias = std::max(-4.0f, std::min(4.0f, std::isfinite(m.mipBias) ? m.mipBias : 0.0f));
    }
    else
    {
        // Without a filter the chain is just the full-size image.
        mips.levels.add(image);
    }
    return true;
}

// The result points at the image, the chain and the palette without owning them, so all three must
// stay alive and in place for as long as it is used. An invalid image or an empty chain is passed
// as null.
VoxelizeParams voxelizeParams(const ModelSettings& s, const ModelMaterial& m, const MaterialSlot& slot,
                              const Image* image, const MipChain* mips, const VoxPalette& palette)
{
    VoxelizeParams p;
    p.texture = image && image->isValid() ? image : nullptr;
    p.mips = mips && mips->levelCount() > 0 ? mips : nullptr;
    p.range = slot.range();
    p.alphaClip = m.alphaClip;
    p.overwrite = m.overwrite;
    p.pointSampling = m.pointSampling;
    p.clampTexture = m.clampTexture;
    p.palette = &palette;
    p.subdivideLimit = s.tessellation;
    p.modelColouring = true;
    return p;
}

uint32_t rgb(const uint8_t c[3])
{
    return packRgba(c[0], c[1], c[2]);
}

// Indexed by the settings' optimizeMethod, so reordering the entries changes what existing
// settings select.
const int32_t kOptimizeTypeOfChoice[] = {kOptimizeTerrainUniform, kOptimizeTerrainSplit, kOptimizeModel};
}  // namespace

// Returns null when the settings can be run, otherwise the text of the first problem. That text
// may live inside message, so the caller must keep message alive and unchanged while using the
// pointer.
const char* validateModelSettings(const ModelSettings& s, TString& message)
{
    if (s.input.isEmpty())
        return "Input filename is missing";
    if (s.output.isEmpty() && !s.previewOnly)
        return "Output filename is missing";
    if (s.materials.isEmpty())
        return "Materials are missing";
    int rows = 0;
    for (const ModelMaterial& m : s.materials)
    {
        // A material without rows gets no slot and makes no voxels, so it may stay without a type.
        if (m.colorRows > 0 && m.materialType == 0)
        {
            message = TString::format("You must select a material type before continuing: %s", m.name.c_str());
            return message.c_str();
        }
        // A part is filled with the middle colour of its own rows, so it needs some. When the
        // object fill is on the part flag is ignored and the check does not apply.
        if (m.solidFill && !s.solidFill && m.colorRows <= 0)
        {
            message = TString::format("Solid fill needs color rows for its fill color: %s", m.name.c_str());
            return message.c_str();
        }
        rows += std::max(m.colorRows, 0);
    }
    // Negative counts were added as 0, so one entry cannot make room for another. With 30 rows
    // offered, materials asking for 20 and 12 are refused.
    if (rows > s.colorRowsOffered)
        return kAllocateMessage;
    if (!(std::isfinite(s.tessellation) && s.tessellation > 0))
        return "Tesselation factor must be a positive number";
    if (!(std::isfinite(s.voxelSize) && s.voxelSize > 0))
        return "Voxel size must be a positive number";
    return nullptr;
}

TString modelSizeText(const int32_t size[3])
{
    return TString::format("X=%i, Y=%i, Z=%i", size[0], size[1], size[2]);
}

TString modelRowsTitle(const ModelSettings& s)
{
    int used = 0;
    // The rows left over can go negative here, since the title is also made for settings that
    // validation would refuse: 33 used of 30 offered passes -3.
    for (const ModelMaterial& m : s.materials)
        used += std::max(m.colorRows, 0);
    return colorRowsTitle(used, s.colorRowsOffered - used, false);
}

// A group outside the recorded parts counts as closed, so a material tied to no part raises no
// alarm.
bool ModelMeshClosure::partClosed(int meshGroup) const
{
    return meshGroup < 0 || meshGroup >= parts.count() || parts[meshGroup];
}

bool loadModelMaterials(ModelSettings& s, int32_t size[3], TString& message, ModelMeshClosure* closure)
{
    // Cleared before reading, so after a failed load the caller sees a zero size and no old
    // closure data. The material list, by contrast, is left alone until every failure return has
    // been passed.
    size[0] = size[1] = size[2] = 0;
    if (closure)
        *closure = ModelMeshClosure();
    Mesh mesh;
    LoadStatus status = readMesh(s, mesh);
    if (status == kUnreadableObj)
        message = TString::format("Failed to load OBJ file '%s'", s.input.c_str());
    else if (status == kUnreadableFbx)
        message = TString::format("Failed to load FBX file '%s'", s.input.c_str());
    else if (status != kLoaded)
        message = loadMessage(status);
    if (status != kLoaded)
        return false;
    if (mesh.materials.isEmpty())
    {
        message = "No materials found in source model, must have at least one material assigned to it";
        return false;
    }
    TVec3 lo, hi;
    boundsOf(mesh, lo, hi);
    for (int a = 0; a < 3; ++a)
    {
        // An estimate from the box as loaded; the rotation setting plays no part in it.
        double cells = std::ceil(((double)hi[a] - lo[a]) / s.voxelSize) + 1;
        // The voxel size has not been validated at this point. Zero makes the quotient infinite or
        // NaN and the size then reads 0; the 2e9 limit keeps the cast within int32.
        size[a] = std::isfinite(cells) && cells < 2e9 ? (int32_t)cells : 0;
    }
    if (closure)
    {
        MeshClosure parts(mesh);
        closure->mesh = parts.closed(-1);
        // Added in mesh material order, so the position in parts equals the meshGroup given to the
        // materials below and partClosed can look it up directly.
        for (int i = 0; i < mesh.materials.count(); ++i)
            closure->parts.add(parts.closed(i));
    }
    // Loading again keeps the user's choices: each new entry starts from the old one of the same
    // name, the last if several match. Name, texture and group are then overwritten from the file.
    // Entries that had no mesh group are not carried over.
    TArray<ModelMaterial> previous = s.materials;
    s.materials.clear();
    s.userDefined = false;
    for (int i = 0; i < mesh.materials.count(); ++i)
    {
        const MeshMaterial& mm = mesh.materials[i];
        ModelMaterial m;
        for (const ModelMaterial& old : previous)
            if (old.name == mm.name && old.meshGroup >= 0)
                m = old;
        m.name = mm.name;
        m.texture = mm.texture;
        m.textures.clear();
        m.meshGroup = i;
        // A material that already has rows keeps the colour it carried over; otherwise the file's
        // colour is taken. Channels are scaled, rounded and clamped: 0.5 gives 128, and 1.0 gives
        // 255.5, which is cut to 255.
        if (!m.colorRows)
            for (int k = 0; k < 3; ++k)
                m.importColor[k] = (uint8_t)std::max(0.0f, std::min(255.0f, mm.color[k] * 255.0f + 0.5f));
        s.materials.add(m);
    }
    return true;
}

// Reads NAME:key=value,key=value;NAME2:... where * stands for every material. Each pair takes
// effect as soon as it is read, so after a false return the pairs before the bad one remain
// applied. Null or empty text succeeds and changes nothing.
bool applyMaterialSettings(ModelSettings& s, const char* text, TString& message)
{
    TString all(text ? text : "");
    const char* p = all.c_str();
    while (*p)
    {
        // Entries are cut at semicolons before anything else is looked at, so neither a name nor a
        // value can contain one.
        const char* end = strchr(p, ';');
        TString entry(p, end ? (size_t)(end - p) : strlen(p));
        p = end ? end + 1 : p + strlen(p);
        if (entry.isEmpty())
            continue;
        // The last colon ends the name, so names may contain colons themselves: "a:b:rows=2"
        // addresses the material "a:b". Values therefore cannot hold one.
        int colon = entry.findLast(":");
        if (colon < 0)
        {
            message = TString::format("Material settings need NAME:key=value: '%s'", entry.c_str());
            return false;
        }
        TString name(entry.c_str(), (size_t)colon);
        // Holds pointers into s.materials, so that list must not grow or shrink while this entry
        // is being applied.
        TArray<ModelMaterial*> targets;
        for (ModelMaterial& m : s.materials)
            if (name == "*" || m.name == name)
                targets.add(&m);
        if (targets.isEmpty())
        {
            message = TString::format("No material named '%s'", name.c_str());
            return false;
        }
        const char* q = entry.c_str() + colon + 1;
        while (*q)
        {
            const char* stop = q;
            // Colours take commas of their own: r,g,b after "color=".
            int commasLeft = !strncmp(q, "color=", 6) ? 2 : 0;
            // The counter is touched only at a comma. In "color=10,20,30,rows=2" the first two
            // commas use it up and the third ends the pair; for other keys the first comma does.
            while (*stop && (*stop != ',' || commasLeft-- > 0))
                ++stop;
            TString pair(q, (size_t)(stop - q));
            q = *stop ? stop + 1 : stop;
            int eq = pair.find("=");
            if (eq < 0)
            {
                message = TString::format("Material setting needs key=value: '%s'", pair.c_str());
                return false;
            }
            TString key(pair.c_str(), (size_t)eq);
            const char* value = pair.c_str() + eq + 1;
            char* endp = nullptr;
            double number = strtod(value, &endp);
            // The whole value must be a number, so "5x" and an empty value fail. "1" and "0" count
            // as both number and flag, and the key decides which reading is used.
            bool isNumber = endp != value && *endp == 0 && std::isfinite(number);
            bool flag = !strcmp(value, "on") || !strcmp(value, "true") || !strcmp(value, "1");
            bool isFlag = flag || !strcmp(value, "off") || !strcmp(value, "false") || !strcmp(value, "0");
            bool ok = true;
            // Whether a pair is accepted depends on its text alone, not on the target, so it is
            // applied to all targets or to none.
            for (ModelMaterial* m : targets)
            {
                // The range is checked before the cast, which drops any fraction: 2.7 gives 2
                // rows.
                if (key == "rows" && isNumber && number >= 0 && number <= 32)
                    m->colorRows = (int32_t)number;
                else if (key == "type")
                {
                    ok = false;
                    // Starts at 1 because type 0 stands for no choice, which validateModelSettings
                    // refuses for a material with rows.
                    for (int t = 1; t < kMaterialTypeCount; ++t)
                        if (equalsIgnoringCase(value, materialTypeInfo(t).displayName))
                        {
                            m->materialType = (uint8_t)t;
                            ok = true;
                        }
                }
                else if (key == "tones" && isNumber && number >= 0 && number <= 255)
                    m->tonesBalance = (uint8_t)number;
                else if (key == "color")
                {
                    int r, g, b;
                    char extra;
                    // The extra %c catches trailing text: "1,2,3" converts three items and passes,
                    // "1,2,3x" converts four and fails, "1,2" only two.
                    ok = sscanf(value, "%d,%d,%d%c", &r, &g, &b, &extra) == 3 && r >= 0 && r <= 255 && g >= 0 &&
                         g <= 255 && b >= 0 && b <= 255;
                    if (ok)
                    {
                        m->importColor[0] = (uint8_t)r;
                        m->importColor[1] = (uint8_t)g;
                        m->importColor[2] = (uint8_t)b;
                    }
                }
                else if (key == "fill" && isFlag)
                    m->solidFill = flag;
                else if (key == "overwrite" && isFlag)
                    m->overwrite = flag;
                else if (key == "point" && isFlag)
                    m->pointSampling = flag;
                else if (key == "clamp" && isFlag)
                    m->clampTexture = flag;
                else if (key == "pbr")
                {
                    ok = false;
                    for (int t = 0; t < kPbrTypeCount; ++t)
                        if (equalsIgnoringCase(value, pbrTypeName(t)))
                        {
                            m->pbrType = t;
                            ok = true;
                        }
                }
                else if (key == "metalness" && isNumber)
                    m->metalness = (float)number;
                else if (key == "roughness" && isNumber)
                    m->roughness = (float)number;
                else if (key == "emissivity" && isNumber)
                    m->emissivity = (float)number;
                else if (key == "filter")
                {
                    ok = false;
                    for (int t = 0; t < kFilterTypeCount; ++t)
                        if (equalsIgnoringCase(value, filterTypeName((FilterType)t)))
                        {
                            m->mipFilter = (FilterType)t;
                            ok = true;
                        }
                }
                else if (key == "bias" && isNumber)
                    m->mipBias = (float)number;
                else if (key == "texture" && *value)
                {
                    // A material tied to no mesh group collects a list, one path per texture key,
                    // which generateModel later matches to the mesh by file name. One tied to a
                    // group has a single texture, and a repeated key replaces it.
                    if (m->meshGroup < 0)
                        m->textures.add(TString(value));
                    else
                        m->texture = value;
                }
                else
                    ok = false;
                if (!ok)
                    break;
            }
            if (!ok)
            {
                message = TString::format("Invalid material setting '%s' for '%s'", pair.c_str(), name.c_str());
                return false;
            }
        }
    }
    return true;
}

// Places the materials' rows, loads their textures and colours the palette. False means an error
// already reported or a cancelled run.
bool prepareModelPalette(const ModelSettings& s, ModelPaletteSetup& setup, VoxFeedback* feedback)
{
    // 7. Ranges and textures, in list order.
    PaletteLayout& layout = setup.layout;
    layout.totalRows = s.colorRowsOffered;
    TArray<MaterialSlot*>& slots = setup.slots;
    slots.clear();
    for (const ModelMaterial& m : s.materials)
    {
        MaterialSlot* slot = nullptr;
        if (m.colorRows >= 1)
        {
            // Rows are handed out in list order, so reordering the materials changes their palette
            // indices.
            slot = layout.place(layoutMaterial(m));
            if (!slot)
                return failWith(feedback, "%s", kAllocateMessage);
            slot->color = rgb(m.importColor);
            // A texture list takes precedence; the single texture is then not loaded at all.
            if (!m.textures.isEmpty())
            {
                for (const TString& path : m.textures)
                {
                    SlotTexture t;
                    t.path = path;
                    if (!loadTexture(m, path, t.image, t.mips, feedback))
                        return false;
                    slot->textures.add(std::move(t));
                }
            }
            else if (!m.texture.isEmpty())
            {
                if (!loadTexture(m, m.texture, slot->texture, slot->mips, feedback))
                    return false;
            }
        }
        // Added even when null, because callers index slots with the material's position in the
        // settings.
        slots.add(slot);
        if (feedback && feedback->isCancelled())
            return false;
    }

    // 9 (placed first so that the palette pass colours its row). The
    // object fill takes the nearest entry of a material of the fill type, or
    // a row of its own.
    int& fillIndex = setup.fillIndex;
    // 0 means no object fill; generateModel tests for a value above 0.
    fillIndex = 0;
    VoxPalette& palette = setup.palette;
    palette.paletteIterations = s.paletteIterations;
    const MaterialSlot* fillSlot = nullptr;
    if (s.solidFill)
    {
        // The first slot of the fill type wins; later matches are ignored.
        for (const MaterialSlot* slot : slots)
            if (slot && slot->hasRange() && slot->material.materialType == s.fillMaterialType && !fillSlot)
                fillSlot = slot;
        if (!fillSlot)
        {
            // Lifts the limit from the rows offered to materials to the full 32, which at 8
            // colours a row is the whole palette, so the fill can use a row the user could not
            // assign.
            layout.totalRows = 32;
            MaterialSlot* row = layout.placeRows(s.fillMaterialType, 1);
            if (!row)
                return failWith(feedback,
                            "Failed to allocate palette for solid-fill, all colors in palette are in use, needs 8 free "
                            "colors(1 slot)");
            row->color = rgb(s.fillColor);
            fillIndex = row->firstIndex;
        }
    }

    // 8. Palette.
    if (!layout.fillPalette(palette, feedback))
        return false;
    // The nearest colour can only be searched for once fillPalette has written the entries, so a
    // shared range is resolved here while a row of its own was settled above.
    if (fillSlot)
        fillIndex = nearestPaletteIndex(palette, rgb(s.fillColor), fillSlot->range());
    return true;
}

// The material must have a slot, meaning at least one colour row, since the pointer is
// dereferenced unchecked. Only the slot's single texture is used, not its texture list.
VoxelizeParams modelVoxelizeParams(const ModelSettings& s, const ModelPaletteSetup& setup, int material)
{
    const MaterialSlot& slot = *setup.slots[material];
    return voxelizeParams(s, s.materials[material], slot, &slot.texture, &slot.mips, setup.palette);
}

bool placeModelMesh(const ModelSettings& s, Mesh& mesh, float offset[3], int64_t size[3])
{
    return placeMesh(s, mesh, offset, size);
}

bool generateModel(const ModelSettings& s, ModelOutput& out, VoxFeedback* feedback)
{
    // 1. Validation.
    TString message;
    // message is declared outside the condition because error may point into it.
    if (const char* error = validateModelSettings(s, message))
        return failWith(feedback, "%s", error);

    // 2. Loading.
    if (feedback)
        feedback->beginStage(0, "Loading '%s'... ", s.input.c_str());
    Mesh mesh;
    LoadStatus status = readMesh(s, mesh);
    if (status == kUnreadableObj)
        return failWith(feedback, "Failed to load OBJ file '%s'", s.input.c_str());
    if (status == kNaNObj)
        return failWith(feedback, "OBJ file contained NaNs");
    if (status == kUnreadableFbx)
        return failWith(feedback, "Failed to load FBX file '%s'", s.input.c_str());
    if (status != kLoaded)
        return failWith(feedback, "%s", loadMessage(status));
    // These are warnings only; the run goes on with an open mesh.
    warnOpenFills(s, mesh, feedback);

    // 3 - 6. Placement and the grid.
    float offset[3];
    int64_t size[3];
    if (!placeMesh(s, mesh, offset, size))
        return failWith(feedback, "%s", kNaNMessage);
    for (int a = 0; a < 3; ++a)
        out.size[a] = (int32_t)std::min<int64_t>(size[a], INT32_MAX);
    printMessage(feedback, "Dimensions: %i %i %i\n", out.size[0], out.size[1], out.size[2]);
    // Multiplied as doubles because three counts of up to 4e18 would overflow an integer. The
    // limit is tested first, so an oversized grid never reaches allocate. The message asks for
    // twice the cell count: 1024 cells on each axis reads as 2.00GB.
    double bytes = (double)size[0] * (double)size[1] * (double)size[2];
    VoxObject grid;
    if (bytes > (double)kModelMaxGridBytes || !grid.allocate((uint64_t)size[0], (uint64_t)size[1], (uint64_t)size[2]))
        return failWith(feedback, "Not enough memory, needs %.2fGB of memory", 2 * bytes / (double)(1ull << 30));

    // 7 - 9. Ranges, textures and the palette.
    ModelPaletteSetup setup;
    if (!prepareModelPalette(s, setup, feedback))
        return false;
    const TArray<MaterialSlot*>& slots = setup.slots;
    VoxPalette& palette = setup.palette;
    const int fillIndex = setup.fillIndex;
    PaletteLayout& layout = setup.layout;

    // 10 / 11. Voxelization.
    bool userLists = false;
    // One texture list is enough to switch the whole run from mesh groups to matching by texture
    // name.
    for (const ModelMaterial& m : s.materials)
        userLists = userLists || !m.textures.isEmpty();
    int64_t skipped = 0, capped = 0;
    // Totals are added up even when a group fails, and every call writes into the same grid, so
    // material order and each material's overwrite setting both reach the voxelizer.
    auto voxelize = [&](int group, const VoxelizeParams& params) {
        if (feedback)
            feedback->beginStage(0, "Generating voxels...");
        VoxelizeStats stats;
        bool ok = voxelizeGroup(grid, mesh, group, params, &stats, feedback);
        skipped += stats.skippedTriangles;
        capped += stats.cappedTriangles;
        return ok;
    };
    for (int i = 0; i < s.materials.count(); ++i)
    {
        const ModelMaterial& m = s.materials[i];
        const MaterialSlot* slot = slots[i];
        if (!slot || !slot->hasRange())
            continue;
        if (!userLists)
        {
            if (m.meshGroup < 0)
                continue;
            if (!voxelize(m.meshGroup, voxelizeParams(s, m, *slot, &slot->texture, &slot->mips, palette)))
                return false;
            continue;
        }
        // In this mode meshGroup is ignored and a material without a list adds no voxels. Each
        // listed texture looks for a mesh material whose texture has the same file name, ignoring
        // folder and case: "skins/Wood.png" finds "tex/wood.PNG".
        for (const SlotTexture& t : slot->textures)
        {
            TString name = fileName(t.path.c_str());
            for (int g = 0; g < mesh.materials.count(); ++g)
            {
                if (mesh.materials[g].texture.isEmpty() ||
                    !equalsIgnoringCase(fileName(mesh.materials[g].texture.c_str()).c_str(), name.c_str()))
                    continue;
                if (!voxelize(g, voxelizeParams(s, m, *slot, &t.image, &t.mips, palette)))
                    return false;
                // A listed texture is used for the first matching group only.
                break;
            }
        }
    }
    if (skipped)
        printMessage(feedback, "Skipped %lli triangles with an invalid index or number\n", (long long)skipped);
    if (capped)
        printMessage(feedback, "Skipped %lli triangles too large to voxelize\n", (long long)capped);

    // 12. Per-part fills.
    if (!s.solidFill)
    {
        // Runs after all groups are voxelized, so the walls of every part are already in the grid
        // when a fill spreads.
        for (int i = 0; i < s.materials.count(); ++i)
        {
            const ModelMaterial& m = s.materials[i];
            const MaterialSlot* slot = slots[i];
            if (!m.solidFill || !slot || !slot->hasRange() || m.meshGroup < 0)
                continue;
            // A part that cannot be filled is reported and passed over; it does not fail the run.
            if (mesh.normals.isEmpty())
            {
                printMessage(feedback, "Solid fill of '%s' skipped: the mesh has no normals\n", m.name.c_str());
                continue;
            }
            VoxelizeParams params = voxelizeParams(s, m, *slot, &slot->texture, &slot->mips, palette);
            int32_t seed[3];
            if (!findInteriorSeed(mesh, m.meshGroup, s.seedSearchDepth, params, grid, seed))
            {
                printMessage(feedback, "Solid fill of '%s' skipped: no inside found\n", m.name.c_str());
                continue;
            }
            // Halfway through the material's own range, rounded down: indices 8 to 23 give 15.
            uint8_t middle = (uint8_t)((slot->firstIndex + slot->lastIndex) / 2);
            floodFill(grid, VoxCell{seed[0], seed[1], seed[2]}, grid.bounds(), middle, feedback);
            if (feedback && feedback->isCancelled())
                return false;
        }
    }

    // 13. Island bridges.
    if (s.connectVoxels)
    {
        if (feedback)
            feedback->beginStage(0, "Connecting voxels...");
        // Done after the part fills, so filled insides count as connected, and before the object
        // fill, so that fill sees the bridges. Cancelling is checked separately because the call's
        // result is not used.
        VoxIsland::connectIslands(grid, VoxIsland::strideOf(s.connectAccuracy), feedback);
        if (feedback && feedback->isCancelled())
            return false;
    }

    // 14. Object fill.
    if (s.solidFill && fillIndex > 0)
    {
        if (!solidFill(grid, (uint8_t)fillIndex, feedback))
        {
            // A cancelled fill also returns false, so this is asked first to avoid reporting it as
            // an error.
            if (feedback && feedback->isCancelled())
                return false;
            return failWith(feedback, "Solid fill failed: every palette index is in use");
        }
    }

    // 15. Row names and per-index material values.
    TString notes[32];
    // One name for each of the 32 possible rows. Both calls come after prepareModelPalette, when
    // all rows, including one placed for the fill, are known.
    layout.rowNames(notes);
    layout.writeProperties(palette);

    // 16. Preview or save.
    if (s.previewOnly)
    {
        // The preview takes over the grid itself. Neither the optimizer nor the placement offset
        // is involved, and totalVolume and shapeCount are left as they were.
        out.grid = std::move(grid);
        out.palette = palette;
        return true;
    }
    VoxScene scene;
    scene.grid = std::move(grid);
    VoxScene::Params params;
    params.palette = palette;
    // A target count of 0 or less switches the optimizer off.
    params.optimize = s.targetCount > 0;
    params.optimizeCount = s.targetCount;
    // A method outside the table falls back to kOptimizeModel instead of reading past its end.
    params.optimizeType = s.optimizeMethod >= 0 && s.optimizeMethod < 3 ? kOptimizeTypeOfChoice[s.optimizeMethod]
                                                                        : kOptimizeModel;
    params.optimizeAccuracy = 0;
    params.trimShapes = true;
    params.notes = notes;
    // Puts the model back where it stood in its file when keepOrigin is set; otherwise placeMesh
    // left these at 0.
    for (int a = 0; a < 3; ++a)
        params.offset[a] = offset[a];
    uint64_t volume = 0;
    int shapes = 0;
    // The counts go through locals, so out receives them only when the scene was written.
    if (!scene.generate(s.output, params, &volume, &shapes, feedback))
        return false;
    out.totalVolume = volume;
    out.shapeCount = shapes;
    return true;
}
