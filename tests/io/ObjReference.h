// The previous OBJ reader, the reference for the equivalence tests.
#pragma once

#include "io/Mesh.h"

// Same contract as loadObj.
int loadObjReference(const char* path, float scale, bool zUp, bool mergeSharedTextures, Mesh& out);
