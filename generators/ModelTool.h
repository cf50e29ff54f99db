// The Model tool: a textured mesh (.obj with its .mtl, or .fbx) into a .vox
// scene. The mesh is scaled into voxel units, every material gets palette
// rows filled from its textures, the materials' triangles are voxelized into
// one grid, optional fills and island bridges are applied, and the grid goes
// through the shared output stage.
//
//     ModelSettings s;
//     s.input = "chair.obj"; s.output = "chair.vox";
//     loadModelMaterials(s, &message);          // the mesh's materials
//     applyMaterialSettings(s, "*:rows=2,type=Wood", &message);
//     ModelOutput out;
//     generateModel(s, out, feedback);
//
// generateModel reports every failure through the feedback (an OK box) and
// returns false; with previewOnly it keeps the grid and palette in the
// output instead of saving. A fill over an open part is logged once per
// part (kMeshNotManifoldMessage, kPartNotManifoldMessage) and still runs.
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"
#include "core/TString.h"
#include "generators/PaletteLayout.h"
#include "generators/Voxelizer.h"
#include "io/Mesh.h"
#include "io/ResampleFilter.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;

// One material of the mesh ("Materials from source") or of the user's own
// list ("User defined materials", with a list of textures instead of one).
struct ModelMaterial
{
    TString name;
    TString texture;
    TArray<TString> textures;
    int32_t meshGroup = -1;  // index of the mesh material; -1 for user-defined
    uint8_t materialType = 0;  // 0 = not chosen
    int32_t colorRows = 0;
    uint8_t tonesBalance = 0;
    uint8_t importColor[3] = {255, 255, 255};
    bool solidFill = false;
    bool overwrite = false;
    bool pointSampling = false;
    bool clampTexture = false;
    int32_t pbrType = 0;  // PbrType
    float metalness = 0;
    float roughness = 0;
    float emissivity = 0;
    FilterType mipFilter = kFilterNone;
    float mipBias = 0;
    uint8_t alphaClip = 0;  // no control in the tab
};

// Reads a mesh file (OBJ or FBX by extension) scaled by scale, Y and Z
// swapped when zUp; the front ends hand in the FBX-capable reader.
using MeshLoader = bool (*)(Mesh& mesh, const char* path, float scale, bool zUp);

struct ModelSettings
{
    TString input;
    TString output;
    float voxelSize = 0.1f;  // mesh units per voxel
    float uniformScale = 1.0f;
    TVec3 rotation;  // degrees about X, then Y, then Z
    bool swapYZ = false;
    uint8_t fillMaterialType = 7;  // Rock
    float seedSearchDepth = 4.0f;
    float tessellation = 0.18f;
    int32_t connectAccuracy = 1;  // choice: VeryHigh, High, Medium, Low
    uint8_t fillColor[3] = {128, 128, 128};
    int32_t paletteIterations = 32;
    int32_t targetCount = 0;
    int32_t optimizeMethod = 2;  // 0 Terrain Split, 1 Terrain Uniform, 2 Model
    bool solidFill = false;
    bool connectVoxels = false;
    bool keepOrigin = false;
    bool showResults = false;
    bool previewOnly = false;
    int32_t colorRowsOffered = 29;
    bool userDefined = false;
    TArray<ModelMaterial> materials;
    // OBJ files are read without it; FBX files need one.
    MeshLoader loadMesh = nullptr;
};

// Grids above this many bytes are refused with the memory message (the job
// needs about twice the grid).
const uint64_t kModelMaxGridBytes = 4ull << 30;

struct ModelOutput
{
    int32_t shapeCount = 0;
    uint64_t totalVolume = 0;
    int32_t size[3] = {0, 0, 0};
    // Kept with previewOnly.
    VoxObject grid;
    VoxPalette palette;
};

// First failed check of the job's step 1 (and of the values the job could
// not work with), or null.
const char* validateModelSettings(const ModelSettings& settings, TString& message);

// The warnings for a fill switched on over a mesh that is not closed (an
// edge with one triangle only): the object fill, a material's own fill. The
// fill still runs; its flood then leaks out and fills little or nothing.
extern const char* const kMeshNotManifoldMessage;
extern const char* const kPartNotManifoldMessage;

// Which parts of the loaded mesh are closed.
struct ModelMeshClosure
{
    bool mesh = true;
    TArray<bool> parts;  // per mesh material (ModelMaterial::meshGroup)
    // True for a group the mesh does not have (a user-defined material).
    bool partClosed(int meshGroup) const;
};

// Loads the input mesh as the tab does when a file is chosen: "Materials
// from source" become the material list (previous settings of a material
// with the same name are kept) and size receives "Size in voxels"; closure,
// when given, which parts are closed. False with the tab's message on
// failure (closure then says closed).
bool loadModelMaterials(ModelSettings& settings, int32_t size[3], TString& message,
                        ModelMeshClosure* closure = nullptr);
// "X=%i, Y=%i, Z=%i" of a size.
TString modelSizeText(const int32_t size[3]);
// "Materials    [color rows: used=%i free=%i]" of the current list.
TString modelRowsTitle(const ModelSettings& settings);

// Per-material settings in text form, for scripts and the command line:
//   NAME:key=value,key=value;NAME2:key=value
// NAME is a material name, or * for every material. Keys: rows, type
// (material type name), tones, color (r,g,b), fill, overwrite, point, clamp
// (booleans), pbr (None, Normal, Glass, Emissive), metalness, roughness,
// emissivity, filter (mipmap filter name), bias, texture (user-defined: one
// more texture; from source: replaces the texture). False with a message
// naming the first bad entry.
bool applyMaterialSettings(ModelSettings& settings, const char* text, TString& message);

// The job. out.size receives the grid size even when it fails later.
bool generateModel(const ModelSettings& settings, ModelOutput& out, VoxFeedback* feedback);

// The parts of the job that tools voxelizing a mesh piece by piece share
// (the character model voxelizes one bone at a time).
//
// Materials, textures and palette of the job: a range per material with
// rows (slots[i] null otherwise), the object-fill index (0 without the
// fill) and the filled palette. False after reporting through the feedback.
struct ModelPaletteSetup
{
    PaletteLayout layout;
    TArray<MaterialSlot*> slots;  // per material of the settings; owned by layout
    VoxPalette palette;
    int fillIndex = 0;
};
bool prepareModelPalette(const ModelSettings& settings, ModelPaletteSetup& setup, VoxFeedback* feedback);
// The voxelizer's parameters for material i (which must have a slot), with
// its single texture.
VoxelizeParams modelVoxelizeParams(const ModelSettings& settings, const ModelPaletteSetup& setup, int material);
// Moves the mesh into voxel units as the job does (origin offset, rotation,
// placement) and gives the grid size. False when a number is not finite.
bool placeModelMesh(const ModelSettings& settings, Mesh& mesh, float offset[3], int64_t size[3]);
