#include "render/VoxOctree.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <limits>

namespace
{
const double kSlack = 0.001;
const double kInfinity = std::numeric_limits<double>::infinity();

// Entry fraction into a widened box, clamped to the segment [0, 1]; the
// inner nodes only need that for culling and ordering. Axes the segment does
// not move along carry a huge inverse, which rejects or accepts them whole.
[[gnu::always_inline]] inline bool cullTest(const VoxOctree::CullBox& box, const double first[3],
                                            const double inv[3], double& entry, double& exit)
{
    double tEnter = 0, tExit = 1;
    for (int a = 0; a < 3; ++a)
    {
        double ta = (box.lo[a] - first[a]) * inv[a];
        double tb = (box.hi[a] - first[a]) * inv[a];
        double t0 = ta < tb ? ta : tb;
        double t1 = ta < tb ? tb : ta;
        tEnter = t0 > tEnter ? t0 : tEnter;
        tExit = t1 < tExit ? t1 : tExit;
    }
    entry = tEnter;
    exit = tExit;
    return tEnter <= tExit;
}

struct Pending
{
    double entry;
    double exit;
    int node;
};
}  // namespace

int VoxOctree::leafSizeFor(const VoxObject& grid)
{
    VoxBox box = grid.occupiedBounds(grid.bounds());
    if (box.isEmpty())
        return kDefaultLeafSize;
    int64_t extent = std::max(box.sizeX(), std::max(box.sizeY(), box.sizeZ()));
    if (extent > kWholeSceneLeafSide)
        return kDefaultLeafSize;
    int side = kDefaultLeafSize;
    while (side < extent)
        side *= 2;
    // build() makes the root a leaf when its half is at most leafSize / 2.
    return side;
}

bool VoxOctree::build(const VoxObject& grid, int leafSize)
{
    grid_ = &grid;
    cells_ = grid.data;
    strideY_ = (int64_t)grid.sizeX;
    strideZ_ = (int64_t)(grid.sizeX * grid.sizeY);
    nodes_.clear();
    cull_.clear();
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
    for (int a = 0; a < 3; ++a)
    {
        wholeLo_[a] = nodes_[0].boxMin[a];
        wholeHi_[a] = nodes_[0].boxMax[a] + 1.0;
    }

    cull_.resize(nodes_.count());
    for (int i = 0; i < nodes_.count(); ++i)
        for (int a = 0; a < 3; ++a)
        {
            cull_[i].lo[a] = nodes_[i].boxMin[a] - kSlack;
            cull_[i].hi[a] = nodes_[i].boxMax[a] + 0.9999 + kSlack;
        }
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
                          RayHit& hit) const
{
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a)
    {
        lo[a] = node.boxMin[a];
        hi[a] = node.boxMax[a] + 1.0;
    }
    double f;
    int entryAxis;
    if (!boxEntry(lo, hi, first, d, inv, f, entryAxis))
        return false;
    return walkLeaf(node, first, d, inv, f, entryAxis, hit);
}

// The cell walk on from the empty cell a segment enters a leaf by, at
// fraction f. Every distance is a fraction of the segment, so a hit's t
// needs no division and the segment needs no normalising.
bool VoxOctree::walkOn(const VoxOctreeNode& node, const double d[3], const double inv[3], double f, int entryAxis,
                       const LeafEntry& entry, RayHit& hit) const
{
    const int64_t strideY = strideY_;
    const int64_t strideZ = strideZ_;
    const uint8_t* data = cells_;
    const int* cell = entry.cell;
    const double* p = entry.p;
    int64_t index = entry.index;
    int step[3];
    for (int a = 0; a < 3; ++a)
        step[a] = d[a] > 0 ? 1 : (d[a] < 0 ? -1 : 0);
    double tMax[3], tDelta[3];
    for (int a = 0; a < 3; ++a)
    {
        if (step[a] == 0)
        {
            tMax[a] = kInfinity;
            tDelta[a] = kInfinity;
            continue;
        }
        tDelta[a] = std::fabs(inv[a]);
        double boundary = step[a] > 0 ? (cell[a] + 1) - p[a] : p[a] - cell[a];
        tMax[a] = f + tDelta[a] * (boundary > 0 ? boundary : 0);
    }
    // One step moves the flat index by a fixed offset and can only leave
    // the box on the axis it steps along, at the cell past its far side.
    const int64_t offset[3] = {step[0], step[1] * strideY, step[2] * strideZ};
    int limit[3];
    for (int a = 0; a < 3; ++a)
        limit[a] = step[a] > 0 ? node.boxMax[a] + 1 : node.boxMin[a] - 1;
    // The walk's state lives in registers: one branch per step picks the axis.
    double tx = tMax[0], ty = tMax[1], tz = tMax[2];
    int cx = cell[0], cy = cell[1], cz = cell[2];
    double t = f;
    int lastAxis = entryAxis;
    // One step across the boundary at tAxis; false past the segment's end
    // (an infinite t is past it too) or out of the box.
    auto advance = [&](int axis, double& tAxis, int& c) {
        t = tAxis;
        if (!(t <= 1.0))
            return false;
        c += step[axis];
        if (c == limit[axis])
            return false;
        index += offset[axis];
        tAxis += tDelta[axis];
        lastAxis = axis;
        return true;
    };
    for (;;)
    {
        // The nearest boundary; ties go to the later axis.
        if (tx < ty && tx < tz)
        {
            if (!advance(0, tx, cx))
                return false;
        }
        else if (!(tx < ty) && ty < tz)
        {
            if (!advance(1, ty, cy))
                return false;
        }
        else if (!advance(2, tz, cz))
            return false;
        if (uint8_t v = data[index])
        {
            const int at[3] = {cx, cy, cz};
            setHit(hit, v, t, lastAxis, step[lastAxis], at);
            return true;
        }
    }
}

bool VoxOctree::traceTree(const double first[3], const double d[3], const double inv[3], RayHit& hit) const
{
    double cullInv[3];
    for (int a = 0; a < 3; ++a)
        cullInv[a] = d[a] != 0 ? inv[a] : 1e300;
    Pending root = {0, 1, 0};
    if (!cullTest(cull_[0], first, cullInv, root.entry, root.exit))
        return false;

    // Depth-first, near to far; the depth is bounded by log2 of the grid size,
    // so a fixed stack of pending children suffices.
    const int kMaxDepth = 40;
    Pending stack[kMaxDepth * 4];
    int top = 0;
    stack[top++] = root;
    while (top > 0)
    {
        Pending current = stack[--top];
        const VoxOctreeNode& node = nodes_[current.node];
        if (node.half <= leafThreshold_)
        {
            if (traceLeaf(node, first, d, inv, hit))
                return true;
            continue;
        }
        // The octants the segment passes inside this node's box, in the order
        // it meets them: the one holding the entry point, then one more at
        // each crossing of a mid plane. The children's boxes lie in disjoint
        // octants, so this order is also the order of their entry fractions.
        int octant = 0;
        double cross[3];
        int order[3] = {0, 1, 2};
        for (int a = 0; a < 3; ++a)
        {
            double p = first[a] + d[a] * current.entry;
            double c = node.centre[a];
            if (p > c || (p == c && d[a] >= 0))
                octant |= 1 << a;
            cross[a] = d[a] != 0 ? (c - first[a]) * inv[a] : kInfinity;
        }
        if (cross[order[0]] > cross[order[1]])
            std::swap(order[0], order[1]);
        if (cross[order[1]] > cross[order[2]])
            std::swap(order[1], order[2]);
        if (cross[order[0]] > cross[order[1]])
            std::swap(order[0], order[1]);

        // Leaves test their exact box themselves; the octant order already
        // puts them near to far.
        bool leafChildren = node.half / 2 <= leafThreshold_;
        Pending list[4];
        int count = 0;
        for (int k = 0; k <= 3; ++k)
        {
            if (k > 0)
            {
                int a = order[k - 1];
                if (!(cross[a] > current.entry && cross[a] <= current.exit))
                    continue;
                octant ^= 1 << a;
            }
            int child = node.children[octant];
            if (child < 0)
                continue;
            Pending next = {0, 1, child};
            if (leafChildren || cullTest(cull_[child], first, cullInv, next.entry, next.exit))
                list[count++] = next;
        }
        if (top + count > kMaxDepth * 4)
            return false;
        // Pushed far to near so that the nearest is popped first.
        for (int k = count - 1; k >= 0; --k)
            stack[top++] = list[k];
    }
    return false;
}
