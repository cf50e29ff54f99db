// CPU raytracer for voxel scenes: one ray per pixel through an octree over
// the scene grid, with flat model shading or ambient occlusion, sun shadows,
// emissive voxels and height fog.
//
// Usage: construct, setup() with a PreviewScene that outlives the renderer,
// then render() frames into any 3-byte-per-pixel buffer. render() blocks
// until the frame is complete; it spreads 32 x 32 tiles over the renderer's
// own pool and the calling thread. Calls on one renderer must not overlap.
#pragma once

#include "render/PreviewScene.h"
#include "render/RenderCamera.h"
#include "render/VoxOctree.h"

#include <cstdint>

class TThreadPool;
class VoxFeedback;

class VoxRenderer
{
public:
    struct RaytraceInfo
    {
        float orbitPolar = 0;
        float orbitRoll = 0;
        float orbitAzimuth = 0;
        float sunAngleB = 0.5235987f;
        float sunAngleC = 0;
        float sunAngleA = 0.43633226f;
        uint8_t sunColor[4] = {192, 192, 192, 255};
        uint8_t ambientColor[4] = {38, 38, 38, 255};  // also the sky
        uint8_t fogColor[4] = {127, 153, 178, 255};
        float sunMultiplier = 1.25f;
        float ambientMultiplier = 3.0f;
        float fogMultiplier = 1.0f;
        int32_t pivot[3] = {-1, -1, -1};  // x < 0: the grid centre
        int32_t origin[3] = {0, 0, 0};
        float fov = 1.0471976f;  // horizontal, radians
        float farDistance = 10000;
        float zoom = 1.0f;
        float sunRayLength = 1000;
        float aoRayLength = 320;
        float fogDensity = 0;  // used x 0.001
        float fogHeight = 100;
        int32_t aoSamples = 16;
        int32_t emissiveSamples = 128;
        int32_t pick[2] = {-1, -1};  // not used by render()
        bool modelShading = true;
        bool constantShading = false;
        bool emissiveLighting = false;
        bool enableAO = false;
        bool showAO = false;
        bool showOrigin = false;
    };

    // Row 0 is the top row; three bytes are written per pixel.
    struct RenderTarget
    {
        int32_t width = 0;
        int32_t height = 0;
        int32_t rowStride = 0;  // bytes
        int32_t pixelStride = 3;
        bool bgr = false;  // blue, green, red byte order
        uint8_t* pixels = nullptr;
    };

    VoxRenderer();
    ~VoxRenderer();
    VoxRenderer(const VoxRenderer&) = delete;
    VoxRenderer& operator=(const VoxRenderer&) = delete;

    // Stores the scene pointer, builds the octree (leaf size 16) and creates
    // the pool. The scene must stay alive and unchanged while in use.
    bool setup(const PreviewScene& scene);

    // Draws one frame. A target without pixels or with a side below 1 is left
    // alone. The feedback is not used.
    void render(RenderTarget& target, const RaytraceInfo& info, VoxFeedback* feedback);

    // First solid cell on a segment in grid cells; see VoxOctree.
    bool traceSegment(const double first[3], const double last[3], RayHit& hit) const
    {
        return octree_.traceSegment(first, last, hit);
    }

    // The primary ray through a pixel of a width x height image.
    bool pick(const RaytraceInfo& info, int width, int height, int column, int row, RayHit& hit) const;

    // Line between two grid points with the camera of the last frame,
    // clipped at the near plane and at the image border.
    void drawLine(RenderTarget& target, const double from[3], const double to[3], const uint8_t colour[3]) const;

    RenderCamera cameraFor(const RaytraceInfo& info, int width, int height) const;
    const RenderCamera& lastCamera() const { return camera_; }
    const VoxOctree& octree() const { return octree_; }
    // Threads that shade tiles: the pool's workers plus the caller.
    int threadCount() const;

    // Pool size from the processor count: min(max(P, 2), 32) - 2.
    static int poolWorkers(int processors);

private:
    const PreviewScene* scene_ = nullptr;
    VoxOctree octree_;
    TThreadPool* pool_ = nullptr;
    RenderCamera camera_;
    uint32_t frameCount_ = 0;
};

using RaytraceInfo = VoxRenderer::RaytraceInfo;
using RenderTarget = VoxRenderer::RenderTarget;

// Face index of a hit normal: the largest axis (ties x, y, z), 0..2 for +x,
// +y, +z and 3..5 for -x, -y, -z.
int faceIndex(const float normal[3]);
// Brightness of each face index under model shading.
extern const float kFaceFactors[6];

// The frame's random numbers: phi in 0..2pi and u in 0..1 per sample. Each
// tile owns one, seeded from the frame and the tile, so no state is shared
// between threads.
struct FrameRandom
{
    uint32_t x = 0;
    void next(float& phi, float& u)
    {
        uint32_t u1 = x * 214013u + 2531011u;
        x = u1 * 214013u + 2531011u;
        phi = ((u1 >> 16) & 0x7FFF) / 32767.0f * 6.2831855f;
        u = ((x >> 16) & 0x7FFF) / 32767.0f;
    }
};
uint32_t tileSeed(uint32_t frame, int tile);
