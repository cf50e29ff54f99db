// The Hull tool: hollow .vox objects down to the voxels that touch the
// outside air.
#pragma once

#include "vox/VoxTypes.h"

class VoxFeedback;

// Removes every voxel of grid that has no face neighbour outside the object
// (with connectFaces: no outside cell among the 26 around it, so the shell
// stays closed face to face). Outside is what a flood from beyond the grid
// reaches; closed cavities do not count. Needs two bits per cell (at least
// 16 bytes per row along X) and 8 bytes per row; false (grid unchanged) when
// that cannot be allocated.
bool removeInterior(VoxObject& grid, bool connectFaces, VoxFeedback* feedback);

// The tool's job: loads input; in merged mode (individual off and more than
// one shape placed) hollows the world grid of all shapes and writes it
// through the output stage with the input's palette and materials; else
// hollows each shape in its own grid and writes one model per shape with the
// shape's name and world transform. Refuses inputs that use index 255. False
// (nothing written) on any failure or cancel; failures are reported through
// feedback.
bool hullFile(const char* input, const char* output, bool individual, bool connectFaces, VoxFeedback* feedback);

extern const char* const kReservedIndexMessage;
