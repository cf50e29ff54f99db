/*
 * Renders a voxel scene into a pixel buffer by casting a ray through each pixel, and draws lines
 * over the result. setup() has to come first, since render() leaves the target alone until a scene
 * is stored. render() gathers the camera, palette and light colours into one FrameContext; pool
 * tasks and the calling thread then claim tiles from a shared atomic counter and shade them pixel
 * by pixel. The threads only read that context and write different pixels. The frame's camera
 * stays in camera_, which drawLine() projects with, so lines match the last rendered view.
 */
#include "render/VoxRenderer.h"

#include "core/TThread.h"

#include <atomic>
#include <cmath>
#include <vector>

// The order must match faceIndex(): entry 2 is +z, the brightest, and entry 5 is -z.
const float kFaceFactors[6] = {0.8f, 0.75f, 1.0f, 0.6666667f, 0.9f, 0.8333333f};

namespace
{
const int kTileGrid = 32;
const int kTileCount = kTileGrid * kTileGrid;

// Tangent and bitangent of each face index, for the hemisphere rays.
const float kTangents[6][2][3] = {
    {{0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}},
    {{0, -1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 1, 0}},
};

// Built once per frame by render() and read by all shading threads without a lock, so nothing may
// change it while tiles are running. The pointers are borrowed and hold only for the duration of
// that render() call.
struct FrameContext
{
    const VoxOctree* octree;
    const RaytraceInfo* info;
    RenderCamera camera;
    RenderTarget* target;
    uint32_t frame;
    float albedo[256][3];
    float emission[256];
    bool emissive[256];
    float sunDir[3];
    float sun[3];
    float ambient[3];
    float fog[3];
    bool fogOn;
};

void colourToFloat(const uint8_t c[4], float scale, float out[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = c[k] / 255.0f * scale;
}

// Cosine-weighted rays over the hemisphere of a hit face, starting just off
// the surface so that they do not hit their own voxel.
struct Hemisphere
{
    double start[3];
    const float* normal;
    int face;

    // Keeps the normal by pointer, so the caller's array must outlive this object.
    Hemisphere(const double point[3], const float n[3], int f) : normal(n), face(f)
    {
        for (int a = 0; a < 3; ++a)
            start[a] = point[a] + n[a] * 0.1;
    }

    void ray(FrameRandom& rng, double length, double end[3]) const
    {
        float phi, u;
        rng.next(phi, u);
        // The square roots give the cosine weighting and keep the direction at unit length,
        // because su² + cn² = 1. For u = 0.25 the ray leans 0.5 along the surface and 0.866 along
        // the normal.
        float su = std::sqrt(u);
        float cn = std::sqrt(u < 1 ? 1 - u : 0.0f);
        float cp = std::cos(phi) * su, sp = std::sin(phi) * su;
        const float* t = kTangents[face][0];
        const float* b = kTangents[face][1];
        for (int a = 0; a < 3; ++a)
            end[a] = start[a] + (cp * t[a] + sp * b[a] + cn * normal[a]) * length;
    }
};

// The range tests come before the cast because converting an out-of-range float to uint8_t is
// undefined. Writing the first test as a negation sends NaN to 0 as well. The fraction is dropped:
// 0.5 becomes 127.5 and is stored as 127.
uint8_t toByte(float v)
{
    float s = v * 255.0f;
    if (!(s > 0))
        return 0;
    if (s >= 255)
        return 255;
    return (uint8_t)s;
}

// Does no bounds check; the caller must pass a column and row inside the target. The casts to 64
// bits keep the offset of a large image from overflowing int.
void writeBytes(RenderTarget& target, int column, int row, uint8_t r, uint8_t g, uint8_t b)
{
    uint8_t* p = target.pixels + (int64_t)row * target.rowStride + (int64_t)column * target.pixelStride;
    p[0] = target.bgr ? b : r;
    p[1] = g;
    p[2] = target.bgr ? r : b;
}

void writePixel(RenderTarget& target, int column, int row, const float colour[3])
{
    writeBytes(target, column, row, toByte(colour[0]), toByte(colour[1]), toByte(colour[2]));
}

void shadePixel(const FrameContext& ctx, FrameRandom& rng, int column, int row, float colour[3])
{
    const RaytraceInfo& info = *ctx.info;
    const RenderCamera& cam = ctx.camera;
    double dir[3];
    cameraRayDirection(cam, column, row, dir);
    double last[3];
    for (int a = 0; a < 3; ++a)
        last[a] = cam.eye[a] + dir[a] * cam.farDistance;
    // Starts as the sky colour, which a ray without a hit keeps, apart from fog.
    for (int k = 0; k < 3; ++k)
        colour[k] = ctx.ambient[k];

    RayHit hit;
    double distance = cam.farDistance;
    if (ctx.octree->traceSegment(cam.eye, last, hit) && hit.index)
    {
        // The segment ran from the eye to eye + dir * farDistance, so its fraction times
        // farDistance is the factor for dir that leads to the hit. On a miss, distance stays at
        // farDistance and the sky is fogged over that full length.
        distance = hit.t * cam.farDistance;
        const float* albedo = ctx.albedo[hit.index];
        bool emissive = ctx.emissive[hit.index];
        double point[3];
        for (int a = 0; a < 3; ++a)
            point[a] = cam.eye[a] + dir[a] * distance;
        int face = faceIndex(hit.normal);

        float ao = 1;
        // Requiring at least one sample also protects the division below. When the block is
        // skipped ao stays 1, meaning unoccluded.
        if (!info.modelShading && info.enableAO && info.aoSamples >= 1 && !emissive)
        {
            Hemisphere hemisphere(point, hit.normal, face);
            double end[3];
            float sum = 0;
            for (int s = 0; s < info.aoSamples; ++s)
            {
                hemisphere.ray(rng, info.aoRayLength, end);
                RayHit occluder;
                // Near occluders darken more than far ones, as each ray adds the fraction it
                // travelled. Two misses and two hits at half length average to (1 + 1 + 0.5 + 0.5)
                // / 4 = 0.75.
                sum += ctx.octree->traceSegment(hemisphere.start, end, occluder) ? occluder.t : 1.0f;
            }
            ao = sum / info.aoSamples;
        }

        if (emissive)
        {
            for (int k = 0; k < 3; ++k)
                colour[k] = albedo[k] * ctx.emission[hit.index];
        }
        else if (info.modelShading)
        {
            float factor = info.constantShading ? 1.0f : kFaceFactors[face];
            for (int k = 0; k < 3; ++k)
                colour[k] = albedo[k] * factor;
        }
        else if (info.showAO)
        {
            colour[0] = colour[1] = colour[2] = ao;
        }
        else
        {
            float gathered[3] = {0, 0, 0};
            if (info.emissiveLighting && info.emissiveSamples > 0)
            {
                Hemisphere hemisphere(point, hit.normal, face);
                double end[3];
                int lit = 0;
                for (int s = 0; s < info.emissiveSamples; ++s)
                {
                    hemisphere.ray(rng, 320.0, end);
                    RayHit source;
                    if (!ctx.octree->traceSegment(hemisphere.start, end, source) || !ctx.emissive[source.index])
                        continue;
                    // Turns the fraction back into cells, so 320 must equal the ray length passed
                    // above. The falloff is the squared distance, held at 1 or more so that a very
                    // close emitter cannot blow up: 10 cells away divides by 100.
                    float d = source.t * 320.0f;
                    float falloff = d * d > 1 ? d * d : 1.0f;
                    for (int k = 0; k < 3; ++k)
                        gathered[k] += ctx.albedo[source.index][k] * ctx.emission[source.index] / falloff;
                    ++lit;
                }
                // The mean is over the rays that found an emitter, not over all samples; with
                // none, the sum stays 0 and the division is skipped.
                if (lit)
                    for (int k = 0; k < 3; ++k)
                        gathered[k] /= lit;
            }
            float s = hit.normal[0] * ctx.sunDir[0] + hit.normal[1] * ctx.sunDir[1] + hit.normal[2] * ctx.sunDir[2];
            if (s > 0)
            {
                double start[3], end[3];
                for (int a = 0; a < 3; ++a)
                {
                    // Half a cell along the normal puts the start in the middle of the layer in
                    // front of the face, clear of the voxel being shaded.
                    start[a] = point[a] + hit.normal[a] * 0.5;
                    end[a] = start[a] + ctx.sunDir[a] * (double)info.sunRayLength;
                }
                RayHit blocker;
                if (!ctx.octree->traceSegment(start, end, blocker))
                    for (int k = 0; k < 3; ++k)
                        gathered[k] += s * ctx.sun[k];
            }
            // Occlusion dims only the ambient part, never below 30 percent: ao = 0.5 gives 0.65.
            // Sun and emissive light are added undimmed.
            float ambientScale = 0.7f * ao + 0.3f;
            for (int k = 0; k < 3; ++k)
                colour[k] = (ambientScale * ctx.ambient[k] + gathered[k]) * albedo[k];
        }
    }

    if (ctx.fogOn)
    {
        double h = 1.0 / info.fogHeight;
        double dzs = dir[2] * distance;
        double c = dzs * h;
        // Corrects for fog that thins exponentially with height along the ray. With fogHeight 100
        // and a climb of 100, c = 1 and f = 0.632. For a nearly level ray the quotient approaches
        // 0 / 0, so its limit 1 is used.
        double f = std::fabs(dzs) > 0.01 ? (1 - std::exp(-c)) / c : 1.0;
        double t = std::exp(-info.fogDensity * 0.001 * std::exp(-h * cam.eye[2]) * f * distance);
        // The negated test also catches NaN, which then shows as full fog.
        if (!(t > 0))
            t = 0;
        if (t > 1)
            t = 1;
        for (int k = 0; k < 3; ++k)
            colour[k] = (float)((colour[k] - ctx.fog[k]) * t + ctx.fog[k]);
    }
}

// Tile (r, c) of the 32 x 32 grid; the last row and column take the rest.
void tileRange(int size, int index, int& first, int& last)
{
    // Integer division leaves a remainder for the last tile: size 100 gives steps of 3, and tile
    // 31 covers 93..99. Below 32 the step is 0, so tiles 0..30 are empty (last = first - 1) and
    // tile 31 covers everything.
    int step = size / kTileGrid;
    first = index * step;
    last = index == kTileGrid - 1 ? size - 1 : (index + 1) * step - 1;
}

void shadeTile(const FrameContext& ctx, int tile)
{
    RenderTarget& target = *ctx.target;
    int x0, x1, y0, y1;
    tileRange(target.width, tile % kTileGrid, x0, x1);
    tileRange(target.height, tile / kTileGrid, y0, y1);
    if (x0 > x1 || y0 > y1)
        return;
    // One generator runs through the whole tile in row order, so the noise depends on the frame
    // number and the tile, not on which thread takes it.
    FrameRandom rng;
    rng.x = tileSeed(ctx.frame, tile);
    float colour[3];
    for (int row = y0; row <= y1; ++row)
        for (int column = x0; column <= x1; ++column)
        {
            shadePixel(ctx, rng, column, row, colour);
            writePixel(target, column, row, colour);
        }
}

struct TileWorker : TTask
{
    const FrameContext* ctx = nullptr;
    std::atomic<int>* next = nullptr;

    void run() override { work(*ctx, *next); }

    static void work(const FrameContext& ctx, std::atomic<int>& next)
    {
        // Each fetch_add hands out a tile number once, so no tile is shaded twice. Every thread
        // stops at its first number past the end.
        for (int tile = next.fetch_add(1); tile < kTileCount; tile = next.fetch_add(1))
            shadeTile(ctx, tile);
    }
};

// Liang-Barsky clip of a screen segment to [lo, hi] on both axes.
bool clipToRect(double& x0, double& y0, double& x1, double& y1, double loX, double loY, double hiX, double hiY)
{
    double t0 = 0, t1 = 1;
    double dx = x1 - x0, dy = y1 - y0;
    double p[4] = {-dx, dx, -dy, dy};
    double q[4] = {x0 - loX, hiX - x0, y0 - loY, hiY - y0};
    for (int k = 0; k < 4; ++k)
    {
        if (p[k] == 0)
        {
            if (q[k] < 0)
                return false;
            continue;
        }
        // A negative p means the line enters across that border, a positive one that it leaves.
        // From x = -5 to 5 with loX = -1, r = -4 / -10 = 0.4 raises t0, and the clipped start is x
        // = -1.
        double r = q[k] / p[k];
        if (p[k] < 0)
        {
            if (r > t1)
                return false;
            if (r > t0)
                t0 = r;
        }
        else
        {
            if (r < t0)
                return false;
            if (r < t1)
                t1 = r;
        }
    }
    // The new start is held back in ax and ay because the end point is still computed from the old
    // x0 and y0.
    double ax = x0 + dx * t0, ay = y0 + dy * t0;
    x1 = x0 + dx * t1;
    y1 = y0 + dy * t1;
    x0 = ax;
    y0 = ay;
    return true;
}
}  // namespace

int faceIndex(const float normal[3])
{
    int axis = 0;
    float best = std::fabs(normal[0]);
    for (int a = 1; a < 3; ++a)
        if (std::fabs(normal[a]) > best)
        {
            best = std::fabs(normal[a]);
            axis = a;
        }
    return normal[axis] < 0 ? axis + 3 : axis;
}

uint32_t tileSeed(uint32_t frame, int tile)
{
    // Mix so that neighbouring tiles and frames start far apart in the sequence.
    uint32_t h = frame * 0x9E3779B1u ^ ((uint32_t)tile + 1) * 0x85EBCA77u;
    // Without the + 1 above, frame 0 and tile 0 would give 0, which these shifts and the
    // multiplication would leave at 0.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

int VoxRenderer::poolWorkers(int processors)
{
    // Examples: 2 processors give 0, 8 give 6, and 64 are capped to 32 and give 30.
    int p = processors < 2 ? 2 : (processors > 32 ? 32 : processors);
    return p - 2;
}

VoxRenderer::VoxRenderer() = default;

VoxRenderer::~VoxRenderer()
{
    delete pool_;
}

bool VoxRenderer::setup(const PreviewScene& scene)
{
    scene_ = &scene;
    if (!octree_.build(scene.grid, VoxOctree::leafSizeFor(scene.grid)))
        return false;
    // The pool is created once and reused by later setup() calls, while the octree is rebuilt on
    // each.
    if (!pool_)
    {
        // With one or two processors the formula leaves no worker; one
        // worker plus the calling thread still share the tiles.
        int workers = poolWorkers(processorCount());
        pool_ = new TThreadPool(workers < 1 ? 1 : workers);
    }
    return true;
}

int VoxRenderer::threadCount() const
{
    return pool_ ? pool_->workerCount() + 1 : 1;
}

RenderCamera VoxRenderer::cameraFor(const RaytraceInfo& info, int width, int height) const
{
    uint64_t size[3] = {0, 0, 0};
    if (scene_)
    {
        size[0] = scene_->grid.sizeX;
        size[1] = scene_->grid.sizeY;
        size[2] = scene_->grid.sizeZ;
    }
    return makeRenderCamera(info.orbitAzimuth, info.orbitPolar, info.orbitRoll, info.pivot, info.fov, info.zoom,
                            info.farDistance, size, width, height);
}

bool VoxRenderer::pick(const RaytraceInfo& info, int width, int height, int column, int row, RayHit& hit) const
{
    if (width < 1 || height < 1)
        return false;
    RenderCamera cam = cameraFor(info, width, height);
    double dir[3], last[3];
    cameraRayDirection(cam, column, row, dir);
    for (int a = 0; a < 3; ++a)
        last[a] = cam.eye[a] + dir[a] * cam.farDistance;
    return octree_.traceSegment(cam.eye, last, hit) && hit.index;
}

void VoxRenderer::render(RenderTarget& target, const RaytraceInfo& info, VoxFeedback* feedback)
{
    (void)feedback;
    if (!scene_ || !target.pixels || target.width < 1 || target.height < 1)
        return;
    camera_ = cameraFor(info, target.width, target.height);

    // Large (about 6 kB); kept off the stack of the caller.
    std::vector<FrameContext> holder(1);
    FrameContext& ctx = holder[0];
    ctx.octree = &octree_;
    ctx.info = &info;
    ctx.camera = camera_;
    ctx.target = &target;
    ctx.frame = frameCount_++;
    const VoxPalette& palette = scene_->palette;
    for (int i = 0; i < 256; ++i)
    {
        // Red sits in the lowest byte: 0x000080FF gives red 1, green 0.502 and blue 0.
        uint32_t c = palette.colours[i];
        ctx.albedo[i][0] = (c & 0xff) / 255.0f;
        ctx.albedo[i][1] = ((c >> 8) & 0xff) / 255.0f;
        ctx.albedo[i][2] = ((c >> 16) & 0xff) / 255.0f;
        ctx.emissive[i] = palette.materials[i].kind == kMaterialEmit;
        ctx.emission[i] = palette.materials[i].emission;
    }
    double rows[3][3];
    orbitRotation(info.sunAngleA, info.sunAngleB, info.sunAngleC, rows);
    double len = std::sqrt(rows[2][0] * rows[2][0] + rows[2][1] * rows[2][1] + rows[2][2] * rows[2][2]);
    for (int a = 0; a < 3; ++a)
        ctx.sunDir[a] = (float)(rows[2][a] / len);
    // Model shading uses the plain colours. With the defaults the ambient sky is 38 / 255 = 0.149
    // there and three times that, 0.447, otherwise.
    bool scaled = !info.modelShading;
    colourToFloat(info.sunColor, scaled ? info.sunMultiplier : 1.0f, ctx.sun);
    colourToFloat(info.ambientColor, scaled ? info.ambientMultiplier : 1.0f, ctx.ambient);
    colourToFloat(info.fogColor, scaled ? info.fogMultiplier : 1.0f, ctx.fog);
    ctx.fogOn = !info.modelShading && !info.showAO && info.fogDensity > 0;

    std::atomic<int> next{0};
    int workers = pool_ ? pool_->workerCount() : 0;
    // Sized up front because the pool is given the addresses of the elements; growing the vector
    // later would move them.
    std::vector<TileWorker> tasks(workers);
    for (TileWorker& task : tasks)
    {
        task.ctx = &ctx;
        task.next = &next;
        pool_->addTask(&task);
    }
    TileWorker::work(ctx, next);
    // Must precede the return, since the tasks point to ctx, next and tasks in this call, and also
    // the axis lines, which unfinished tiles could paint over.
    if (pool_)
        pool_->waitAll();

    if (info.showOrigin)
    {
        static const uint8_t kAxisColours[3][3] = {{255, 0, 0}, {150, 210, 0}, {30, 130, 210}};
        double from[3] = {(double)info.origin[0], (double)info.origin[1], (double)info.origin[2]};
        for (int a = 0; a < 3; ++a)
        {
            double to[3] = {from[0], from[1], from[2]};
            to[a] += 50;
            drawLine(target, from, to, kAxisColours[a]);
        }
    }
}

void VoxRenderer::drawLine(RenderTarget& target, const double from[3], const double to[3],
                           const uint8_t colour[3]) const
{
    if (!target.pixels || target.width < 1 || target.height < 1)
        return;
    const RenderCamera& cam = camera_;
    double a[3], b[3];
    toCameraSpace(cam, from, a);
    toCameraSpace(cam, to, b);
    // Keep the part in front of the near plane z = -1.
    if (a[2] > -1 && b[2] > -1)
        return;
    if (a[2] > -1 || b[2] > -1)
    {
        // Exactly one end is beyond the plane here, so the divisor is not 0. For z = 1 and z = -3,
        // t = -2 / -4 = 0.5.
        double t = (-1 - a[2]) / (b[2] - a[2]);
        double c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = a[k] + (b[k] - a[k]) * t;
        // a[2] picks the end to replace and is itself overwritten only in the last pass, so the
        // choice stays the same for all three components.
        for (int k = 0; k < 3; ++k)
            (a[2] > -1 ? a : b)[k] = c[k];
    }
    // Screen positions, y counted from the bottom.
    double w = cam.width, h = cam.height;
    double x0 = (a[0] / -a[2] / cam.tanHalfX + 1) * 0.5 * w;
    double y0 = (a[1] / -a[2] / cam.tanHalfY + 1) * 0.5 * h;
    double x1 = (b[0] / -b[2] / cam.tanHalfX + 1) * 0.5 * w;
    double y1 = (b[1] / -b[2] / cam.tanHalfY + 1) * 0.5 * h;
    // The margin of one pixel keeps lines that round onto the border. Clipping also bounds the
    // step count below, however far the ends lie outside the image.
    if (!clipToRect(x0, y0, x1, y1, -1, -1, w + 1, h + 1))
        return;
    double dx = x1 - x0, dy = y1 - y0;
    // One step per pixel of the longer axis leaves no gaps: dx = 10 and dy = 4 give 10 steps and
    // 11 points. Coinciding ends give 0 steps and a single point.
    int steps = (int)std::ceil(std::fabs(dx) > std::fabs(dy) ? std::fabs(dx) : std::fabs(dy));
    for (int k = 0; k <= steps; ++k)
    {
        double f = steps ? (double)k / steps : 0.0;
        int column = (int)std::floor(x0 + dx * f + 0.5);
        int row = (int)std::floor(h - (y0 + dy * f) + 0.5);
        // The clip margin and the rounding can still land outside the image, and writeBytes() does
        // not check.
        if (column < 0 || row < 0 || column >= target.width || row >= target.height)
            continue;
        writeBytes(target, column, row, colour[0], colour[1], colour[2]);
    }
}
