// Reference implementations of the palette clustering and the shape optimizer,
// kept to check that the fast versions give the same results (tests) and to
// measure how much faster they are (benchmarks). Slow on purpose: do not
// optimise these.
#pragma once

#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "processing/KMeans.h"
#include "processing/ShapeOptimizer.h"
#include "vox/VoxTypes.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

namespace reference
{
// ---------------------------------------------------------------- k-means

inline void genPalette(TArray<VoxColor>& out, const VoxColor* colors, int count, int k, int iterations,
                       uint32_t seed)
{
    struct ColorItem
    {
        TVec3 lab;
        int32_t cluster;
    };
    // Threads only shorten the run: the work is split so that the result does not depend on how
    // many there are.
    TThreadPool pool(poolSizeLeaveTwo());
    std::vector<ColorItem> items(count);
    for (int i = 0; i < count; ++i)
    {
        items[i].lab = rgbToLab((uint8_t)colors[i], (uint8_t)(colors[i] >> 8), (uint8_t)(colors[i] >> 16));
        items[i].cluster = -1;
    }
    std::mt19937 generator(seed);
    std::vector<TVec3> centres(k);
    // Centres are drawn with replacement, so two may start on the same colour. drawIndex is shared
    // with the fast version, which turns the same generator output into the same sample. There
    // must be at least one sample.
    for (int i = 0; i < k; ++i)
        centres[i] = items[KMeans::drawIndex((uint32_t)generator(), count)].lab;

    // Compares every sample with every centre, without shortcuts. The range given to a worker
    // includes its end, hence the <= in the loop, and a worker writes only the items in its own
    // range, so no lock is needed.
    auto assignment = [&]() {
        ParallellForRangePool(pool, count, [&](int begin, int end) {
            for (int i = begin; i <= end; ++i)
            {
                float best = 1e20f;
                for (int c = 0; c < k; ++c)
                {
                    float d = KMeans::labDistance(items[i].lab, centres[c]);
                    // Strictly less, so the lowest centre index wins a tie. If centres 3 and 7 are
                    // equal, the samples go to 3 and 7 gets none; the fast version has to break
                    // ties the same way.
                    if (d < best)
                    {
                        best = d;
                        items[i].cluster = c;
                    }
                }
            }
        });
    };
    assignment();
    // The assignment above gives the first update its clusters; after that each round moves the
    // centres and then reassigns. With zero iterations the drawn centres are returned untouched.
    for (int h = 0; h < iterations; ++h)
    {
        ParallellForRangePool(pool, k, [&](int begin, int end) {
            for (int c = begin; c <= end; ++c)
            {
                // Each centre walks the whole item list in sample order and adds in double.
                // Floating-point sums depend on order, so this fixes the exact bits whichever
                // thread does it.
                double sx = 0, sy = 0, sz = 0;
                int64_t n = 0;
                for (int i = 0; i < count; ++i)
                    if (items[i].cluster == c)
                    {
                        sx += items[i].lab.x;
                        sy += items[i].lab.y;
                        sz += items[i].lab.z;
                        ++n;
                    }
                // A centre without samples stays where it was, which also avoids dividing by zero.
                if (n)
                    centres[c] = TVec3((float)(sx / (double)n), (float)(sy / (double)n), (float)(sz / (double)n));
            }
        });
        assignment();
    }
    // Appends in centre order without clearing out, so callers pass an empty array.
    for (int c = 0; c < k; ++c)
        out.add(labToRgb(centres[c]));
}

// ---------------------------------------------------------------- optimizer

inline int64_t volume(const VoxBox& b)
{
    return b.isEmpty() ? 0 : b.sizeX() * b.sizeY() * b.sizeZ();
}

// Returns a reference, so assigning through it moves that face of the box; hi does the same for
// the upper face.
inline int32_t& lo(VoxBox& b, int axis)
{
    return axis == 0 ? b.minX : axis == 1 ? b.minY : b.minZ;
}
inline int32_t& hi(VoxBox& b, int axis)
{
    return axis == 0 ? b.maxX : axis == 1 ? b.maxY : b.maxZ;
}

// Tries cut planes along one axis and returns the lowest score so far. outA and outB change only
// when a plane beats the best passed in, which lets bestSplit chain axes through one running
// minimum.
inline int64_t splitAlongAxis(const VoxObject& grid, const VoxBox& box, int axis, int step, int64_t best,
                              VoxBox& outA, VoxBox& outB)
{
    VoxBox b = box;
    int32_t l = lo(b, axis), h = hi(b, axis);
    // A step as long as the extent means no cut at all: a box 5 long with step 5 is left alone, as
    // is one that is a single cell thick.
    if (step >= h - l + 1 || l >= h)
        return best;
    // p is the first coordinate of the right half. With l = 0, h = 9 and step 4 the planes are 1,
    // 5 and 9. It is 64-bit so that adding the step near the top of the int32 range cannot
    // overflow.
    for (int64_t p = (int64_t)l + 1; p <= h; p += step)
    {
        VoxBox left = box, right = box;
        hi(left, axis) = (int32_t)p - 1;
        lo(right, axis) = (int32_t)p;
        // Each half shrinks to its voxels, and this is where volume is saved. A cut that leaves
        // one side empty separates nothing and is skipped.
        left = grid.occupiedBounds(left);
        right = grid.occupiedBounds(right);
        if (left.isEmpty() || right.isEmpty())
            continue;
        VoxBox slabV = box, slabW = box;
        lo(slabV, axis) = hi(slabV, axis) = (int32_t)p - 1;
        lo(slabW, axis) = hi(slabW, axis) = (int32_t)p;
        int64_t v = (int64_t)grid.countVoxels(slabV);
        int64_t w = (int64_t)grid.countVoxels(slabW);
        int64_t mid = ((int64_t)l + h) >> 1;
        int64_t diff = w - v < 0 ? v - w : w - v;
        int64_t off = p - 1 - mid < 0 ? mid - (p - 1) : p - 1 - mid;
        // Lower is better: small halves and a large change in voxel count across the cut help,
        // distance from the middle hurts. Halves of 100 and 50 with layer counts differing by 10,
        // cut at the middle, score 4 * (150 - 20) = 520; the same cut 4 cells off scores 560.
        int64_t score = 4 * (volume(left) + volume(right) - 2 * diff) + 10 * off;
        if (score < best)
        {
            best = score;
            outA = left;
            outB = right;
        }
    }
    return best;
}

inline bool bestSplit(const VoxObject& grid, const VoxBox& box, int step, const int32_t maxSize[3], VoxBox& outA,
                      VoxBox& outB)
{
    int64_t ex = box.sizeX(), ey = box.sizeY(), ez = box.sizeZ();
    // Orders the axes from longest to shortest, equal lengths going to the lower axis: extents 3,
    // 5, 5 give Y, Z, X. Order matters because an equal score on a later axis does not replace an
    // earlier one.
    int first = (ex >= ey && ex >= ez) ? 0 : (ey < ez ? 2 : 1);
    int64_t ext[3] = {ex, ey, ez};
    int order[3] = {first, -1, -1};
    if (first == 0)
    {
        order[1] = ey < ez ? 2 : 1;
        order[2] = ey < ez ? 1 : 2;
    }
    else if (first == 2)
    {
        order[1] = ex >= ey ? 0 : 1;
        order[2] = ex >= ey ? 1 : 0;
    }
    else
    {
        order[1] = ex < ez ? 2 : 0;
        order[2] = ex < ez ? 0 : 2;
    }
    outA = VoxBox();
    outB = VoxBox();
    int64_t best = INT64_MAX;
    best = splitAlongAxis(grid, box, order[0], step, best, outA, outB);
    // While the longest axis exceeds its limit only cuts across it are considered; otherwise the
    // other two compete as well.
    if (ext[first] <= maxSize[first])
    {
        best = splitAlongAxis(grid, box, order[1], step, best, outA, outB);
        best = splitAlongAxis(grid, box, order[2], step, best, outA, outB);
    }
    return !outA.isEmpty() && !outB.isEmpty();
}

// A box exactly at the limit fits.
inline bool oversized(const VoxBox& b, const int32_t maxSize[3])
{
    return b.sizeX() > maxSize[0] || b.sizeY() > maxSize[1] || b.sizeZ() > maxSize[2];
}

inline int64_t largestExtent(const VoxBox& b)
{
    return std::max(b.sizeX(), std::max(b.sizeY(), b.sizeZ()));
}

// Serial and literal; the sorts are stable so that its order is one the fast
// version must reproduce exactly.
inline uint64_t optimizeShapes(const VoxObject& grid, const VoxBox& bounds, const OptimizerSettings& s,
                               TArray<VoxBox>& out, bool* warned = nullptr)
{
    std::vector<VoxBox> boxes;
    if (s.type == kOptimizeTerrainUniform)
    {
        // Rounds up, so an extent of 100 with cells of 40 gives 3 cells. The last may reach past
        // the bounds, but it is then shrunk to the voxels it holds.
        int64_t nx = (bounds.sizeX() + s.maxSize[0] - 1) / s.maxSize[0];
        int64_t ny = (bounds.sizeY() + s.maxSize[1] - 1) / s.maxSize[1];
        int64_t nz = (bounds.sizeZ() + s.maxSize[2] - 1) / s.maxSize[2];
        for (int64_t k = 0; k < nz; ++k)
            for (int64_t j = 0; j < ny; ++j)
                for (int64_t i = 0; i < nx; ++i)
                {
                    VoxBox cell((int32_t)(bounds.minX + i * s.maxSize[0]), (int32_t)(bounds.minY + j * s.maxSize[1]),
                                (int32_t)(bounds.minZ + k * s.maxSize[2]),
                                (int32_t)(bounds.minX + (i + 1) * s.maxSize[0] - 1),
                                (int32_t)(bounds.minY + (j + 1) * s.maxSize[1] - 1),
                                (int32_t)(bounds.minZ + (k + 1) * s.maxSize[2] - 1));
                    VoxBox t = grid.occupiedBounds(cell);
                    if (!t.isEmpty())
                        boxes.push_back(t);
                }
    }
    else if (!bounds.isEmpty())
        boxes.push_back(bounds);

    bool reduced = false;
    // Works in two phases: cut until no box is oversized, then split one box per round until the
    // target count is reached or the chosen box cannot be split.
    for (;;)
    {
        bool anyOversized = false;
        for (const VoxBox& b : boxes)
            anyOversized = anyOversized || oversized(b, s.maxSize);
        if (anyOversized)
        {
            if (boxes.size() > 1)
                std::stable_sort(boxes.begin(), boxes.end(),
                                 [](const VoxBox& a, const VoxBox& b) { return largestExtent(a) > largestExtent(b); });
            // Fixed before the loop, so halves appended in this pass wait for the next one, after
            // the list has been sorted again.
            size_t n = boxes.size();
            for (size_t i = 0; i < n; ++i)
            {
                // A copy, because push_back below may move the vector's storage.
                VoxBox b = boxes[i];
                VoxBox h1, h2;
                if (oversized(b, s.maxSize) && bestSplit(grid, b, s.reduceStep, s.maxSize, h1, h2))
                {
                    boxes[i] = h1;
                    boxes.push_back(h2);
                }
            }
            continue;
        }
        // Runs once, when the boxes first all fit. Reaching the target already at that point means
        // the size limit alone used up the box count, and the caller is warned.
        if (!reduced)
        {
            reduced = true;
            if ((int)boxes.size() >= s.target && warned)
                *warned = true;
        }
        if ((int)boxes.size() >= s.target)
            break;
        if (boxes.size() > 1)
            std::stable_sort(boxes.begin(), boxes.end(),
                             [](const VoxBox& a, const VoxBox& b) { return volume(a) > volume(b); });
        // Starts at -1 so that a gain of 0 can still be chosen. On equal gains the earliest box
        // wins, which after the sort is the one with the largest volume.
        int64_t bestGain = -1;
        size_t chosen = 0;
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            VoxBox h1, h2;
            // Gain is the bounding volume saved: a box of 1000 split into 300 and 400 gains 300.
            int64_t gain = bestSplit(grid, boxes[i], s.bestStep, s.maxSize, h1, h2)
                               ? volume(boxes[i]) - volume(h1) - volume(h2)
                               : 0;
            if (gain > bestGain)
            {
                bestGain = gain;
                chosen = i;
            }
        }
        VoxBox h1, h2;
        // Repeats the split of the winner, since the loop kept its index and not its halves.
        if (boxes.empty() || !bestSplit(grid, boxes[chosen], s.bestStep, s.maxSize, h1, h2))
            break;
        boxes[chosen] = h1;
        boxes.push_back(h2);
    }
    uint64_t total = 0;
    for (const VoxBox& b : boxes)
    {
        out.add(b);
        total += (uint64_t)volume(b);
    }
    return total;
}
}  // namespace reference
