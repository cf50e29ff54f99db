/*
 * Builds a chain of shrinking images, each resampled from the level before it, and turns texel and
 * voxel distances into a level number. levelValue supplies the fractional value that selectLevel
 * truncates and limits to the chain.
 */
#include "io/MipChain.h"

#include "core/VoxFeedback.h"

#include <cmath>

namespace
{

constexpr int kMinLevelSize = 32;

int nextSize(int size, float scale)
{
    if (size <= kMinLevelSize)
        return size;
    int next = (int)((float)size * scale);
    return next > kMinLevelSize ? next : kMinLevelSize;
}

}  // namespace

bool MipChain::build(const Image& source, float scale, FilterType type, bool wrapEdges, VoxFeedback* feedback)
{
    levels.release();
    filter = type;
    wrap = wrapEdges;
    // An invalid source leaves an empty chain yet returns true; false means only cancelled.
    if (!source.isValid())
        return true;
    levels.add(source);
    // Estimated count, for progress only.
    int largest = source.width > source.height ? source.width : source.height;
    // Assumes halving: 1500 pixels give log2(1500) - 5 = 5.55, so 5, though six levels follow at
    // scale 0.5. Hence the cap on progress.
    int estimate = (int)(std::log((double)largest) / 0.6931472 - std::log(32.0) / 0.6931472);
    if (estimate > 0)
        levels.reserve(estimate + 1);
    // A scale that does not shrink would never reach the minimum size.
    if (!(scale > 0 && scale < 1))
        return true;
    for (;;)
    {
        if (feedback && feedback->isCancelled())
            return false;
        const Image& last = levels.last();
        if (last.width <= kMinLevelSize && last.height <= kMinLevelSize)
            break;
        int w = nextSize(last.width, scale), h = nextSize(last.height, scale);
        if (feedback)
        {
            float fraction = estimate > 0 ? (float)levels.count() / (float)estimate : 1.0f;
            feedback->progress(fraction < 1 ? fraction : 1.0f, "Mip[%i]: %ix%i", levels.count(), w, h);
        }
        Image next = last;
        next.resize(w, h, type, wrapEdges);
        levels.add(std::move(next));
    }
    return true;
}

float MipChain::levelValue(float texelDistanceSq, float voxelDistanceSq) const
{
    // Halving the logarithm undoes the squares: a ratio of 16 means 4 texels per voxel, so 2
    // before bias.
    return 0.5f * std::log2(texelDistanceSq / voxelDistanceSq) + bias;
}

int MipChain::selectLevel(float value) const
{
    int last = levels.count() - 1;
    // The negated test also catches NaN. Limiting before the cast keeps huge values out of the int
    // conversion.
    if (last <= 0 || !(value > 0))
        return 0;
    if (value >= (float)last)
        return last;
    return (int)value;
}
