// The material side of reading an OBJ file: material libraries, usemtl and
// the finishing steps after the last statement.
#pragma once

#include "io/Mesh.h"

// The folder of path with a trailing '/', or empty for a bare file name;
// library and texture names are relative to it.
TString objFolderPrefix(const char* path);

// Reads the library `name` ("mtllib") into library, with texture names made
// absolute against prefix unless they are absolute already. A texture that
// is not where it is named is looked for as MTL files from Windows need:
// '\' as a separator, then its file name beside the MTL file, then that name
// in any case.
void loadObjLibrary(const TString& prefix, const TString& name, TArray<MeshMaterial>& library);

// The mesh's material called name ("usemtl"), added when it is new.
int useObjMaterial(Mesh& mesh, const TString& name);

// After the last statement: materials take texture and colour from the first
// library entry of their name, textures shared by several materials are merged
// when asked, and a mesh without materials gets "default" for every triangle.
void finishObjMaterials(Mesh& mesh, const TArray<MeshMaterial>& library, bool mergeSharedTextures);
