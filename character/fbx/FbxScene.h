// The FBX object graph on top of the node tree: models and their node
// attributes, meshes with layer elements, materials, textures and videos,
// skins and clusters, animation stacks, layers, curve nodes and curves, and
// the global settings. Node transforms are evaluated with the FBX transform
// model (pivots, offsets, pre/post rotation, rotation order, inherit type) at
// any time or at the default pose.
//
// buildFbxScene works on any document that parsed: missing or malformed
// objects are skipped, indices into arrays are checked where they are used,
// and cyclic parent links are cut. The scene points into the document, which
// must outlive it.
#pragma once

#include "character/fbx/FbxDocument.h"
#include "character/fbx/FbxMatrix.h"

#include <vector>

// FBX time: 46186158000 ticks per second.
constexpr int64_t kFbxTicksPerSecond = 46186158000LL;
// The default pose: properties as stored, no animation.
constexpr int64_t kFbxTimeInfinite = INT64_MAX;

enum FbxNodeKind
{
    kFbxKindNone = 0,      // no attribute
    kFbxKindNull = 1,
    kFbxKindSkeleton = 2,  // LimbNode, Limb, Root
    kFbxKindMesh = 3,
    kFbxKindOther = 4,     // camera, light, ...
};

struct FbxObject
{
    int64_t id = 0;
    TString name;       // the part before "\x00\x01"
    TString className;  // record name: Model, Geometry, Material, ...
    TString subClass;   // third value: Mesh, LimbNode, Null, ...
    const FbxRecord* record = nullptr;
    const FbxRecord* properties = nullptr;  // Properties70, may be null
    const FbxRecord* templateProperties = nullptr;
};

// Where an attribute of a mesh is stored and how it is indexed.
struct FbxLayerElement
{
    enum Mapping
    {
        kByPolygonVertex,
        kByControlPoint,
        kByPolygon,
        kByEdge,
        kAllSame,
    };
    bool present = false;
    TString name;
    Mapping mapping = kByPolygonVertex;
    bool indexed = false;  // IndexToDirect
    int components = 3;
    TArray<double> direct;
    TArray<int32_t> index;

    // Index into direct for polygon p, polygon-vertex pv, control point cp;
    // -1 when the file does not hold it.
    int lookup(int polygon, int polygonVertex, int controlPoint) const;
};

struct FbxMeshData
{
    int object = -1;
    TArray<double> vertices;  // x, y, z per control point
    TArray<int32_t> indices;  // control point per polygon vertex
    TArray<int32_t> polygonStart;  // first polygon vertex of each polygon; one extra at the end
    FbxLayerElement normals, uvs, colors, materials, smoothing;
    int skin = -1;
    int controlPointCount() const { return vertices.count() / 3; }
    int polygonCount() const { return polygonStart.count() > 0 ? polygonStart.count() - 1 : 0; }
};

struct FbxCluster
{
    int object = -1;
    int linkNode = -1;
    TArray<int32_t> indexes;
    TArray<double> weights;
    FbxMatrix transform, transformLink;
};

struct FbxSkin
{
    int object = -1;
    TArray<FbxCluster> clusters;
};

struct FbxTextureData
{
    int object = -1;
    TString fileName, relativeFileName;
    int video = -1;
    bool layered = false;
    TArray<int> layers;  // textures of a layered texture
};

struct FbxVideoData
{
    int object = -1;
    TString fileName, relativeFileName;
    const FbxValue* content = nullptr;  // embedded bytes, null when absent or empty
};

struct FbxMaterialData
{
    int object = -1;
    TString name;
    TString shadingModel;
    bool hasDiffuse = false;  // Lambert or Phong
    double diffuse[3] = {1, 1, 1};
    int diffuseTexture = -1;  // first file texture on DiffuseColor, inside a layered one first
};

// The key arrays of the curves a scene reads live in the scene's arena.
struct FbxAnimCurve
{
    int object = -1;
    double defaultValue = 0;
    FbxBlockArray<int64_t> times;
    FbxBlockArray<float> values;
    FbxBlockArray<int32_t> flags;        // per key
    FbxBlockArray<float> rightSlope;     // per key
    FbxBlockArray<float> nextLeftSlope;  // per key
    double evaluate(int64_t time) const;
};

struct FbxAnimCurveNode
{
    int object = -1;
    double defaults[3] = {0, 0, 0};
    int curves[3] = {-1, -1, -1};
    int node = -1;           // animated scene node
    int channel = -1;        // 0 translation, 1 rotation, 2 scaling
};

struct FbxAnimStack
{
    int object = -1;
    TString name;
    int64_t localStart = 0, localStop = 0;
    int64_t referenceStart = 0, referenceStop = 0;
    bool hasLocalSpan = false;
    TArray<int> layers;  // indices into layers
};

struct FbxAnimLayer
{
    int object = -1;
    TArray<int> curveNodes;
};

struct FbxSceneNode
{
    int object = -1;  // -1 for the scene root
    int64_t id = 0;
    TString name;
    int parent = -1;
    TArray<int> children;
    int kind = kFbxKindNone;
    int mesh = -1;
    TArray<int> materials;  // scene material indices, in the node's order
    // Local properties.
    FbxVec3 translation, rotation, scaling{1, 1, 1};
    FbxVec3 rotationOffset, rotationPivot, preRotation, postRotation;
    FbxVec3 scalingOffset, scalingPivot;
    FbxVec3 geometricTranslation, geometricRotation, geometricScaling{1, 1, 1};
    int rotationOrder = kRotXYZ;
    int inheritType = 0;
    int curveNodes[3] = {-1, -1, -1};  // T, R, S in the current animation layer
};

struct FbxGlobalSettings
{
    int upAxis = 1, upAxisSign = 1;
    int frontAxis = 2, frontAxisSign = 1;
    int coordAxis = 0, coordAxisSign = 1;
    double unitScaleFactor = 1;  // centimetres per file unit
    double originalUnitScaleFactor = 1;
    int timeMode = 0;
    double customFrameRate = -1;
    int64_t timeSpanStart = 0, timeSpanStop = 0;
    bool hasTimeSpan = false;
    double frameRate() const;
};

// Target axis systems of the importer.
enum FbxAxisTarget
{
    kFbxAxesAsStored = 0,
    kFbxAxesYUp = 1,  // Y up, front +Z, right-handed
    kFbxAxesZUp = 2,  // Z up, front -Y, right-handed
};

class FbxScene
{
public:
    // Builds the graph of doc; false only when the document has no Objects.
    bool build(const FbxDocument& doc);

    // Unit and axis conversion of the whole scene, applied at the scene root
    // as the FBX toolkit does: metres when toMetres, and the chosen axes.
    void setConversion(bool toMetres, int axisTarget);
    const FbxMatrix& conversion() const { return conversion_; }

    // Transforms at a time in FBX ticks, or kFbxTimeInfinite for the
    // default pose. The scene root's global transform is the conversion.
    // One node costs its depth; globalTransforms gives every node's global
    // (indexed like nodes) at the cost of one each, parents reused.
    FbxMatrix globalTransform(int node, int64_t time = kFbxTimeInfinite) const;
    void globalTransforms(int64_t time, std::vector<FbxMatrix>& out) const;
    FbxMatrix localTransform(int node, int64_t time = kFbxTimeInfinite) const;
    // A node's global transform given its parent's global at the same time.
    FbxMatrix globalFromParent(int node, const FbxMatrix& parentGlobal, int64_t time) const;
    // The geometric offset of a node (applies to its mesh, not its children).
    FbxMatrix geometricTransform(int node) const;

    // Union of the key ranges of the curves that animate node; false when
    // none does.
    bool animationInterval(int node, int64_t& start, int64_t& stop) const;

    const FbxObject* objectById(int64_t id) const;
    int objectIndex(int64_t id) const;
    // Property lookup in the object's Properties70, then its class template.
    const FbxRecord* findProperty(const FbxObject& obj, const char* name) const;
    double propertyDouble(const FbxObject& obj, const char* name, double fallback) const;
    FbxVec3 propertyVec3(const FbxObject& obj, const char* name, const FbxVec3& fallback) const;
    TString propertyString(const FbxObject& obj, const char* name) const;

private:
    friend struct FbxSceneReader;
    // Storage of the curves' keys; declared before the lists that use it.
    FbxArena arena_;

public:
    TString creator;  // the application that wrote the file
    bool isBlender() const;

    FbxGlobalSettings settings;
    std::vector<FbxObject> objects;
    std::vector<FbxSceneNode> nodes;  // nodes[0] is the scene root
    std::vector<int> depthFirst;      // node indices, root first, children in file order
    std::vector<FbxMeshData> meshes;
    std::vector<FbxSkin> skins;
    std::vector<FbxMaterialData> materials;
    std::vector<FbxTextureData> textures;
    std::vector<FbxVideoData> videos;
    std::vector<FbxAnimStack> stacks;
    std::vector<FbxAnimLayer> layers;
    std::vector<FbxAnimCurveNode> curveNodes;
    std::vector<FbxAnimCurve> curves;
    // The stack that Takes/Current names, else the first; -1 without stacks.
    // Node animation (curveNodes of FbxSceneNode) comes from its first layer.
    int currentStack = -1;

private:
    FbxVec3 channelValue(const FbxSceneNode& n, int channel, const FbxVec3& stored, int64_t time) const;

    // Object indices by id: open addressing over a power-of-two table with
    // the ids mixed (file ids are large and often share their low bits);
    // -1 marks a free slot. A flat table instead of a node per id.
    struct IdSlot
    {
        int64_t id;
        int object;
    };
    std::vector<IdSlot> idSlots_;
    // false when the id already has an object (the first one keeps it)
    bool addId(int64_t id, int object);
    FbxMatrix conversion_;
};

// Polygon-vertex normal/UV/colour of a mesh element: the component values
// at element index i (components of them), false when i is out of range.
bool fbxElementValue(const FbxLayerElement& e, int i, double* out);
