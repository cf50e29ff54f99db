#include "render/VoxOctree.h"

#include <cmath>
#include <limits>

namespace
{
const double kSlack = 0.001;
const double kInfinity = std::numeric_limits<double>::infinity();

// Entry fraction of the segment first + d*f into a node's box, the cells taken
// as [min, max + span]. A start inside the box enters at 0 on axis x.
// inv holds 1/d per axis (unused where d is 0).
bool slabTest(const VoxOctreeNode& node, const double first[3], const double d[3], const double inv[3],
              double slack, double span, double& entry, int& entryAxis)
{
    double tEnter = -kInfinity, tExit = kInfinity;
    int axis = 0;
    for (int a = 0; a < 3; ++a)
    {
        double lo = node.boxMin[a] - slack;
        double hi = node.boxMax[a] + span + slack;
        if (d[a] == 0)
        {
            if (first[a] < lo || first[a] > hi)
                return false;
            continue;
        }
        double t0 = (lo - first[a]) * inv[a];
        double t1 = (hi - first[a]) * inv[a];
        if (inv[a] < 0)
        {
            double s = t0;
            t0 = t1;
            t1 = s;
        }
        if (t0 > tEnter)
        {
            tEnter = t0;
            axis = a;
        }
        if (t1 < tExit)
            tExit = t1;
    }
    if (tEnter > tExit || tExit < 0)
        return false;
    if (tEnter <= 0)
    {
        tEnter = 0;
        axis = 0;
    }
    if (tEnter > 1)
        return false;
    entry = tEnter;
    entryAxis = axis;
    return true;
}

int clampInt(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}
}  // namespace

bool VoxOctree::build(const VoxObject& grid, int leafSize)
{
    grid_ = &grid;
    nodes_.clear();
    if (leafSize < 2)
        leafSize = 2;
    leafThreshold_ = leafSize / 2;
    VoxBox box = grid.occupiedBounds(grid.bounds());
    if (box.isEmpty())
        return true;
    int64_t extent = box.sizeX();
    if (box.sizeY() > extent)
        extent = box.sizeY();
    if (box.sizeZ() > extent)
        extent = box.sizeZ();
    int64_t m = 1;
    while (m < extent || m < leafSize)
        m *= 2;
    int32_t centre[3] = {(int32_t)(box.minX + m / 2), (int32_t)(box.minY + m / 2), (int32_t)(box.minZ + m / 2)};
    buildNode(centre, (int32_t)(m / 2));
    return true;
}

// Appends the node before its subtrees, so the array comes out in pre-order;
// an empty cube takes its placeholder back.
int VoxOctree::buildNode(const int32_t centre[3], int32_t half)
{
    int index = nodes_.count();
    VoxOctreeNode node;
    for (int a = 0; a < 3; ++a)
    {
        node.centre[a] = (float)centre[a];
        node.boxMin[a] = INT32_MAX;
        node.boxMax[a] = INT32_MIN;
    }
    node.half = half;
    for (int i = 0; i < 8; ++i)
        node.children[i] = -1;
    nodes_.add(node);

    if (half <= leafThreshold_)
    {
        VoxBox cube((int64_t)centre[0] - half, (int64_t)centre[1] - half, (int64_t)centre[2] - half,
                    (int64_t)centre[0] + half - 1, (int64_t)centre[1] + half - 1, (int64_t)centre[2] + half - 1);
        VoxBox solid = grid_->occupiedBounds(cube);
        if (solid.isEmpty())
        {
            nodes_.resize(index);
            return -1;
        }
        VoxOctreeNode& leaf = nodes_[index];
        leaf.boxMin[0] = solid.minX;
        leaf.boxMin[1] = solid.minY;
        leaf.boxMin[2] = solid.minZ;
        leaf.boxMax[0] = solid.maxX;
        leaf.boxMax[1] = solid.maxY;
        leaf.boxMax[2] = solid.maxZ;
        return index;
    }

    int32_t quarter = half / 2;
    bool any = false;
    for (int i = 0; i < 8; ++i)
    {
        int32_t c[3];
        for (int a = 0; a < 3; ++a)
            c[a] = centre[a] + ((i >> a) & 1 ? quarter : -quarter);
        int child = buildNode(c, quarter);
        if (child < 0)
            continue;
        any = true;
        VoxOctreeNode& self = nodes_[index];
        const VoxOctreeNode& built = nodes_[child];
        self.children[i] = child;
        for (int a = 0; a < 3; ++a)
        {
            if (built.boxMin[a] < self.boxMin[a])
                self.boxMin[a] = built.boxMin[a];
            if (built.boxMax[a] > self.boxMax[a])
                self.boxMax[a] = built.boxMax[a];
        }
    }
    if (!any)
    {
        nodes_.resize(index);
        return -1;
    }
    return index;
}

// The inner nodes cull with a widened box; the leaf walk starts from the
// exact box so that its first cell is the one the segment really enters.
bool VoxOctree::traceLeaf(const VoxOctreeNode& node, const double first[3], const double d[3], const double inv[3],
                          const double n[3], double length, RayHit& hit) const
{
    double f;
    int entryAxis;
    if (!slabTest(node, first, d, inv, 0.0, 1.0, f, entryAxis))
        return false;
    double p[3];
    int cell[3], step[3];
    double tMax[3], tDelta[3];
    for (int a = 0; a < 3; ++a)
    {
        p[a] = first[a] + d[a] * f;
        // p lies on the box surface; rounding may put floor(p) one cell out.
        cell[a] = clampInt((int)std::floor(p[a]), node.boxMin[a], node.boxMax[a]);
        step[a] = n[a] > 0 ? 1 : (n[a] < 0 ? -1 : 0);
        if (step[a] == 0)
        {
            tMax[a] = kInfinity;
            tDelta[a] = kInfinity;
            continue;
        }
        tDelta[a] = std::fabs(1.0 / n[a]);
        double boundary = step[a] > 0 ? (cell[a] + 1) - p[a] : p[a] - cell[a];
        tMax[a] = tDelta[a] * (boundary > 0 ? boundary : 0);
    }

    const VoxObject& grid = *grid_;
    const int64_t strideY = (int64_t)grid.sizeX;
    const int64_t strideZ = (int64_t)(grid.sizeX * grid.sizeY);
    double startFraction = f * length;
    double D = 0;
    int lastAxis = entryAxis;
    while (cell[0] >= node.boxMin[0] && cell[0] <= node.boxMax[0] && cell[1] >= node.boxMin[1] &&
           cell[1] <= node.boxMax[1] && cell[2] >= node.boxMin[2] && cell[2] <= node.boxMax[2])
    {
        double t = length > 0 ? (startFraction + D) / length : 0.0;
        if (t > 1)
            return false;
        uint8_t v = grid.data[cell[0] + cell[1] * strideY + cell[2] * strideZ];
        if (v)
        {
            hit.index = v;
            hit.t = (float)t;
            hit.normal[0] = hit.normal[1] = hit.normal[2] = 0;
            hit.normal[lastAxis] = (float)-step[lastAxis];
            hit.cell[0] = cell[0];
            hit.cell[1] = cell[1];
            hit.cell[2] = cell[2];
            return true;
        }
        int axis;
        if (tMax[0] < tMax[1] && tMax[0] < tMax[2])
            axis = 0;
        else if (tMax[1] <= tMax[0] && tMax[1] < tMax[2])
            axis = 1;
        else
            axis = 2;
        D = tMax[axis];
        if (!(D < kInfinity))
            return false;
        cell[axis] += step[axis];
        tMax[axis] += tDelta[axis];
        lastAxis = axis;
    }
    return false;
}

bool VoxOctree::traceSegment(const double first[3], const double last[3], RayHit& hit) const
{
    if (nodes_.isEmpty())
        return false;
    double d[3] = {last[0] - first[0], last[1] - first[1], last[2] - first[2]};
    double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double length = std::sqrt(len2);
    double n[3] = {d[0], d[1], d[2]};
    if (len2 >= 1e-8)
        for (int a = 0; a < 3; ++a)
            n[a] /= length;
    if (!(len2 < kInfinity))
        return false;
    double inv[3];
    for (int a = 0; a < 3; ++a)
        inv[a] = d[a] != 0 ? 1.0 / d[a] : 0.0;

    double f;
    int axis;
    if (!slabTest(nodes_[0], first, d, inv, kSlack, 0.9999, f, axis))
        return false;

    // Depth-first, near to far; the depth is bounded by log2 of the grid size,
    // so a fixed stack of pending children suffices.
    struct Pending
    {
        double entry;
        int node;
    };
    const int kMaxDepth = 40;
    Pending stack[kMaxDepth * 8];
    int top = 0;
    stack[top++] = {f, 0};
    while (top > 0)
    {
        const VoxOctreeNode& node = nodes_[stack[--top].node];
        if (node.half <= leafThreshold_)
        {
            if (traceLeaf(node, first, d, inv, n, length, hit))
                return true;
            continue;
        }
        Pending list[8];
        int count = 0;
        for (int i = 0; i < 8; ++i)
        {
            int child = node.children[i];
            if (child < 0)
                continue;
            double entry;
            int entryAxis;
            if (!slabTest(nodes_[child], first, d, inv, kSlack, 0.9999, entry, entryAxis))
                continue;
            // A child goes before the entries of equal fraction.
            int at = count;
            while (at > 0 && list[at - 1].entry >= entry)
            {
                list[at] = list[at - 1];
                --at;
            }
            list[at] = {entry, child};
            ++count;
        }
        if (top + count > kMaxDepth * 8)
            return false;
        // Pushed far to near so that the nearest is popped first.
        for (int k = count - 1; k >= 0; --k)
            stack[top++] = list[k];
    }
    return false;
}
