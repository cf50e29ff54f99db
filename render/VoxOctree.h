// Octree over a dense voxel grid and the segment cast that every ray of the
// renderer goes through.
//
// Usage: build() once over a grid, then traceSegment() from any number of
// threads; the octree and the grid are only read. The grid must outlive the
// octree and must not change while it is in use (rebuild after an edit).
#pragma once

#include "core/TArray.h"
#include "vox/VoxTypes.h"

#include <cstdint>
#include <limits>

// First solid cell found on a segment.
struct RayHit
{
    float normal[3] = {0, 0, 0};  // signed unit axis of the face entered
    float t = 1.0f;               // fraction of the segment
    int32_t cell[3] = {0, 0, 0};
    uint8_t index = 0;  // palette index, 0 = no hit
};

struct VoxOctreeNode
{
    // Inclusive cell range: tight around the solid cells for a leaf, the union
    // of the children's boxes for an inner node.
    int32_t boxMin[3];
    int32_t boxMax[3];
    // The node's cube covers centre - half .. centre + half - 1 on each axis.
    float centre[3];
    int32_t half;
    // Octant i is on the + side of x when i & 1, of y when i & 2, of z when i & 4.
    int32_t children[8];
};

class VoxOctree
{
public:
    static const int kDefaultLeafSize = 16;
    // Scenes whose occupied box fits a cube of this side are walked as one
    // leaf: on scenes that small the node steps cost more than the empty
    // cells they skip (bench_render, primary rays against the plain walk).
    static const int kWholeSceneLeafSide = 128;

    // The leaf size the renderer builds with: the whole occupied box for a
    // small scene, kDefaultLeafSize otherwise.
    static int leafSizeFor(const VoxObject& grid);

    // Rebuilds over the grid; an empty grid gives an octree without nodes.
    // False only when the node array cannot grow.
    bool build(const VoxObject& grid, int leafSize = kDefaultLeafSize);

    // First solid cell on the segment first..last (grid cell units, cell c
    // spans [c, c + 1)). True on a hit with t <= 1; hit is filled then and
    // left as it was otherwise. Safe for any finite input.
    bool traceSegment(const double first[3], const double last[3], RayHit& hit) const;

    // Nodes in pre-order, the root first; empty for an empty grid.
    const TArray<VoxOctreeNode>& nodes() const { return nodes_; }
    int leafThreshold() const { return leafThreshold_; }
    const VoxObject* grid() const { return grid_; }

    // Node boxes as continuous ranges widened by the cull slack, one per node.
    struct CullBox
    {
        double lo[3];
        double hi[3];
    };

private:
    int buildNode(const int32_t centre[3], int32_t half);
    bool traceLeaf(const VoxOctreeNode& node, const double first[3], const double d[3], const double inv[3],
                   RayHit& hit) const;
    bool traceTree(const double first[3], const double d[3], const double inv[3], RayHit& hit) const;
    // Where a segment enters a leaf: the point, its cell and the cell's flat index.
    struct LeafEntry
    {
        double p[3];
        int cell[3];
        int64_t index;
    };
    bool walkLeaf(const VoxOctreeNode& node, const double first[3], const double d[3], const double inv[3], double f,
                  int entryAxis, RayHit& hit) const;
    static void setHit(RayHit& hit, uint8_t index, double t, int axis, int step, const int cell[3]);
    static bool boxEntry(const double lo[3], const double hi[3], const double first[3], const double d[3],
                         const double inv[3], double& entry, int& entryAxis);
    bool walkOn(const VoxOctreeNode& node, const double d[3], const double inv[3], double f, int entryAxis,
                const LeafEntry& entry, RayHit& hit) const;

    TArray<VoxOctreeNode> nodes_;
    TArray<CullBox> cull_;
    int leafThreshold_ = kDefaultLeafSize / 2;
    // The root's box as the cell range [lo, hi) for the one-leaf walk.
    double wholeLo_[3] = {0, 0, 0};
    double wholeHi_[3] = {0, 0, 0};
    const VoxObject* grid_ = nullptr;
    // The grid's cells and strides, kept here so that a ray reads them
    // without going through the grid.
    const uint8_t* cells_ = nullptr;
    int64_t strideY_ = 0;
    int64_t strideZ_ = 0;
};

// Entry fraction of the segment first + d*f into the box [lo, hi] on each
// axis, within the segment [0, 1]; a start inside the box enters at 0 on
// axis x. inv holds 1/d per axis (not read where d is 0).
inline bool VoxOctree::boxEntry(const double lo[3], const double hi[3], const double first[3], const double d[3],
                                const double inv[3], double& entry, int& entryAxis)
{
    // Clipped to the segment from the start, so that one test decides: a
    // miss that branches on which bound failed is mispredicted often.
    double tEnter = 0, tExit = 1;
    int axis = 0;
    for (int a = 0; a < 3; ++a)
    {
        if (d[a] == 0)
        {
            if (first[a] < lo[a] || first[a] > hi[a])
                return false;
            continue;
        }
        double ta = (lo[a] - first[a]) * inv[a];
        double tb = (hi[a] - first[a]) * inv[a];
        double t0 = ta < tb ? ta : tb;
        double t1 = ta < tb ? tb : ta;
        axis = t0 > tEnter ? a : axis;
        tEnter = t0 > tEnter ? t0 : tEnter;
        tExit = t1 < tExit ? t1 : tExit;
    }
    if (tEnter > tExit)
        return false;
    entry = tEnter;
    entryAxis = axis;
    return true;
}

// A hit in cell at fraction t, entered across axis while stepping by step
// (0 when the segment starts in the cell).
inline void VoxOctree::setHit(RayHit& hit, uint8_t index, double t, int axis, int step, const int cell[3])
{
    hit.index = index;
    hit.t = (float)t;
    hit.normal[0] = hit.normal[1] = hit.normal[2] = 0;
    hit.normal[axis] = (float)-step;
    for (int a = 0; a < 3; ++a)
        hit.cell[a] = cell[a];
}

inline bool VoxOctree::traceSegment(const double first[3], const double last[3], RayHit& hit) const
{
    if (nodes_.isEmpty())
        return false;
    const double d[3] = {last[0] - first[0], last[1] - first[1], last[2] - first[2]};
    // An axis the segment does not move along gets an infinite inverse,
    // which nothing reads: every use tests d first.
    const double inv[3] = {1.0 / d[0], 1.0 / d[1], 1.0 / d[2]};
    const VoxOctreeNode& rootNode = nodes_[0];
    // A non-finite difference (from coordinates near the double range) never
    // reaches a walk; a miss is decided before that check costs anything.
    auto finite = [&] { return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < std::numeric_limits<double>::infinity(); };
    if (rootNode.half > leafThreshold_)
        return finite() && traceTree(first, d, inv, hit);
    // A scene that is one leaf is walked straight after its box test, which
    // is inline so that a caller's ray costs no more than a plain grid walk.
    double entry;
    int entryAxis;
    if (!boxEntry(wholeLo_, wholeHi_, first, d, inv, entry, entryAxis) || !finite())
        return false;
    return walkLeaf(rootNode, first, d, inv, entry, entryAxis, hit);
}

// The cell a segment enters a leaf by, tested at once: many rays stop there,
// and a caller's inline copy of this test saves them the walk's set-up.
inline bool VoxOctree::walkLeaf(const VoxOctreeNode& node, const double first[3], const double d[3],
                                const double inv[3], double f, int entryAxis, RayHit& hit) const
{
    LeafEntry entry;
    for (int a = 0; a < 3; ++a)
    {
        entry.p[a] = first[a] + d[a] * f;
        // p lies on the box surface; rounding may put it one cell out. Cells
        // are never negative, so truncation clamps to the same cell as floor.
        int c = (int)entry.p[a];
        entry.cell[a] = c < node.boxMin[a] ? node.boxMin[a] : (c > node.boxMax[a] ? node.boxMax[a] : c);
    }
    entry.index = entry.cell[0] + entry.cell[1] * strideY_ + entry.cell[2] * strideZ_;
    if (uint8_t v = cells_[entry.index])
    {
        setHit(hit, v, f, entryAxis, d[entryAxis] > 0 ? 1 : (d[entryAxis] < 0 ? -1 : 0), entry.cell);
        return true;
    }
    return walkOn(node, d, inv, f, entryAxis, entry, hit);
}
