// The input of the preview renderer: one grid holding the whole scene, its
// palette and where the world origin lies in it.
#pragma once

#include "vox/VoxTypes.h"

#include <cstdint>

class VoxDocument;
class VoxFeedback;

struct PreviewScene
{
    VoxObject grid;  // 0 empty, else the palette index
    VoxPalette palette;
    int32_t origin[3] = {0, 0, 0};  // grid cell of the world origin
};

// Largest merged grid the preview accepts, in bytes; a scene whose shapes lie
// far apart would otherwise ask for an absurd allocation.
const uint64_t kPreviewMaxGridBytes = 1ull << 31;

// Pastes every shape instance of the document into one grid whose cell
// (0, 0, 0) is the minimum of the scene box; rotated shapes are pasted
// rotated, later shapes overwrite earlier ones. The palette is the
// document's, or the format's default one when the file has none. Models
// that fail to decode are left out. False when no shape has a valid model or
// the grid would exceed kPreviewMaxGridBytes. Safe on any loaded document.
bool buildPreviewScene(const VoxDocument& document, PreviewScene& out, VoxFeedback* feedback);
