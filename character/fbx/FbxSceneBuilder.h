// Building an FBX 7.x scene for export: the objects, their connections and
// the header records that FBX tools expect around them.
//
// Usage:
//   FbxSceneBuilder b("Quarrow");
//   b.setAxes(kFbxAxesZUp); b.setUnitScale(1);          // centimetres
//   int64_t geometry = b.addGeometry("box", data);       // FbxGeometryData
//   int64_t model = b.addMeshModel("box", t, r, s);      // child of the root
//   b.connect(geometry, model);
//   int64_t material = b.addPhongMaterial(phong);
//   b.connect(material, model);
//   ...
//   FbxDocument doc; b.finish(doc);                      // then saveFbxDocument
//
// Object ids are handed out in call order, so the same calls always give the
// same document. Nothing is checked against the arrays' meaning: the caller
// keeps indices in range.
#pragma once

#include "character/fbx/FbxDocument.h"

#include <cstdint>

// Axis system as GlobalSettings states it: axis 0 = X, 1 = Y, 2 = Z; signs +1
// or -1.
struct FbxAxes
{
    int up, upSign, front, frontSign, coord, coordSign;
};
// Z up, front -Y, right-handed (the axes of 3ds Max).
extern const FbxAxes kFbxAxesZUp;
// Y up, front +Z, right-handed (the axes of Maya and of most game engines).
extern const FbxAxes kFbxAxesYUp;

// One mesh geometry, in the arrays the file stores. Element arrays are
// mapped by polygon vertex with an index into the direct array, except
// smoothing and materials, which are per polygon (smoothing direct,
// materials an index into the model's materials). Empty arrays are left out.
struct FbxGeometryData
{
    TArray<double> vertices;           // x, y, z per control point
    TArray<int32_t> polygonVertices;   // the last index of each polygon stored as -(i + 1)
    TArray<double> normals;            // x, y, z per entry
    TArray<int32_t> normalIndex;
    TArray<double> uvs;                // u, v per entry
    TArray<int32_t> uvIndex;
    TString uvSetName = "DiffuseUV";
    TArray<double> colors;             // r, g, b, a per entry
    TArray<int32_t> colorIndex;
    TArray<int32_t> smoothing;         // per polygon
    TArray<int32_t> materials;         // per polygon
};

struct FbxPhongMaterial
{
    TString name;
    double emissive[3] = {0, 0, 0};
    double ambient[3] = {1, 1, 1};
    double diffuse[3] = {1, 1, 1};
    double specular[3] = {0, 0, 0};
    double transparencyFactor = 0;
    double shininess = 0.5;
};

class FbxSceneBuilder
{
public:
    explicit FbxSceneBuilder(const char* creator);

    void setAxes(const FbxAxes& axes) { axes_ = axes; }
    // Centimetres per unit of the file (1: centimetres, 100: metres).
    void setUnitScale(double centimetres) { unitScale_ = centimetres; }

    // The arrays are moved into the document.
    int64_t addGeometry(const char* name, FbxGeometryData& data);
    // A mesh node under the root: translation, rotation (Euler XYZ degrees)
    // and scaling.
    int64_t addMeshModel(const char* name, const double translation[3], const double rotation[3],
                         const double scaling[3]);
    int64_t addPhongMaterial(const FbxPhongMaterial& material);
    // The image file of a texture: path as written (absolute), relative path
    // from the FBX file, and the file's bytes when they are embedded (null:
    // referenced only).
    int64_t addVideo(const char* name, const char* path, const char* relativePath, const TArray<uint8_t>* content);
    // A file texture on UV set uvSet, standard use, UV mapping, no UV swap,
    // translation (0, 0), scale (1, 1), rotation (0, 0, 0). Connect its video
    // with connect(video, texture).
    int64_t addFileTexture(const char* name, const char* path, const char* relativePath, const char* uvSet);

    // child -> parent (object to object); parent 0 is the scene root.
    void connect(int64_t child, int64_t parent);
    // child -> a property of parent ("DiffuseColor" of a material).
    void connectProperty(int64_t child, int64_t parent, const char* property);

    // The whole document: header, global settings, documents, definitions,
    // objects, connections, takes. The builder is empty afterwards.
    void finish(FbxDocument& out);

private:
    FbxRecord& addObject(const char* recordName, const char* name, const char* className, const char* subClass,
                         int64_t& id);
    void countObject(const char* type, const char* templateName);

    TString creator_;
    FbxAxes axes_;
    double unitScale_ = 1;
    int64_t nextId_ = 1000000;
    FbxRecord objects_;
    FbxRecord connections_;
    struct TypeCount
    {
        TString type;
        TString templateName;
        int count;
    };
    TArray<TypeCount> counts_;
};
