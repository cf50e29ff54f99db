// Direct two-dimensional resampling: every target pixel sums its full
// (taps x taps) window of source pixels. Rows are independent, so large
// images spread them over a pool; each pixel is computed exactly as the
// serial loop computes it, whichever thread runs it.
#include "core/TThread.h"
#include "io/Image.h"
#include "io/ResampleFilter.h"

#include <algorithm>
#include <vector>

namespace
{

// Below this many weighted taps a resize is not worth a pool.
constexpr int64_t kParallelWork = 1 << 20;

// Source coordinate of a tap, or -1 when it lies outside and is skipped.
int tapCoordinate(int p, int size, bool wrap)
{
    if (p >= 0 && p < size)
        return p;
    if (!wrap)
        return -1;
    // A window wider than the image wraps more than once.
    int m = p % size;
    return m < 0 ? m + size : m;
}

struct AxisTaps
{
    std::vector<int> coordinate;
    std::vector<float> offset;

    void set(const ResampleFilter& f, float centre, int size)
    {
        int first = f.firstTap(), n = f.lastTap() - first + 1;
        int base = (int)centre;
        coordinate.resize((size_t)n);
        offset.resize((size_t)n);
        for (int k = 0; k < n; ++k)
        {
            int p = base + first + k;
            offset[(size_t)k] = centre - (float)p;
            coordinate[(size_t)k] = tapCoordinate(p, size, f.wrap);
        }
    }
};

// Weights of one window, recomputed only when the offsets change (with the
// mip scale of one half every pixel of a row shares them).
class WindowWeights
{
public:
    explicit WindowWeights(const ResampleFilter& f) : filter_(f)
    {
        n_ = std::max(0, f.lastTap() - f.firstTap() + 1);
        weights_.resize((size_t)n_ * (size_t)n_);
    }

    const float* get(const std::vector<float>& dx, const std::vector<float>& dy)
    {
        if (valid_ && dx == lastDx_ && dy == lastDy_)
            return weights_.data();
        for (int j = 0; j < n_; ++j)
            for (int i = 0; i < n_; ++i)
            {
                float w = filter_.weight(dx[(size_t)i], dy[(size_t)j]);
                if (w < 0)
                    w *= 0.5f;
                weights_[(size_t)(j * n_ + i)] = w;
            }
        lastDx_ = dx;
        lastDy_ = dy;
        valid_ = true;
        return weights_.data();
    }
    int taps() const { return n_; }

private:
    const ResampleFilter& filter_;
    int n_;
    std::vector<float> weights_;
    std::vector<float> lastDx_, lastDy_;
    bool valid_ = false;
};

// Runs rowBody(begin, end) over [0, rows - 1], on a pool when the work is big.
template <typename RowBody>
void forRows(int rows, int64_t work, const RowBody& rowBody)
{
    int workers = processorCount();
    if (work < kParallelWork || workers < 2 || rows < 2)
    {
        rowBody(0, rows - 1);
        return;
    }
    TThreadPool pool(workers);
    ParallellForRangePool(pool, rows, [&](int begin, int end) { rowBody(begin, end); });
}

// Channels: 4 for colour (bytes), 1 for float images.
template <int Channels, typename Fetch, typename Store>
void resampleRows(const ResampleFilter& f, int srcW, int srcH, int dstW, int dstH, const Fetch& fetch,
                  const Store& store)
{
    WindowWeights probe(f);
    int64_t work = (int64_t)dstW * dstH * probe.taps() * probe.taps();
    forRows(dstH, work, [&](int begin, int end) {
        WindowWeights weights(f);
        AxisTaps xs, ys;
        int n = weights.taps();
        for (int y = begin; y <= end; ++y)
        {
            ys.set(f, (float)y * f.sy + f.centre, srcH);
            for (int x = 0; x < dstW; ++x)
            {
                xs.set(f, (float)x * f.sx + f.centre, srcW);
                const float* w = weights.get(xs.offset, ys.offset);
                float sum[Channels] = {};
                float total = 0;
                for (int j = 0; j < n; ++j)
                {
                    int py = ys.coordinate[(size_t)j];
                    if (py < 0)
                        continue;
                    for (int i = 0; i < n; ++i)
                    {
                        int px = xs.coordinate[(size_t)i];
                        if (px < 0)
                            continue;
                        float wt = w[j * n + i];
                        fetch(px, py, wt, sum);
                        total += wt;
                    }
                }
                if (total > 0)
                    for (float& s : sum)
                        s /= total;
                store(x, y, sum);
            }
        }
    });
}

// Replaces data (width x height) by its resampled version; fetch adds one
// weighted source element to the channel sums, store turns the normalised
// sums into an element. Invalid input or target sizes leave an empty image.
template <int Channels, typename T, typename Fetch, typename Store>
void resizeArray(int32_t& width, int32_t& height, TArray<T>& data, int newWidth, int newHeight, FilterType type,
                 bool wrap, const Fetch& fetch, const Store& store)
{
    bool valid = width >= 1 && height >= 1 && data.count() == (int64_t)width * height;
    if (!valid || newWidth < 1 || newHeight < 1 || (int64_t)newWidth * newHeight > INT32_MAX)
    {
        width = height = 0;
        data.release();
        return;
    }
    TArray<T> result;
    result.resize(newWidth * newHeight);
    ResampleFilter f(width, height, newWidth, newHeight, type, wrap);
    const T* src = data.data();
    T* dst = result.data();
    int srcW = width;
    resampleRows<Channels>(
        f, width, height, newWidth, newHeight,
        [&](int px, int py, float w, float* sum) { fetch(src[px + py * srcW], w, sum); },
        [&](int x, int y, const float* sum) { dst[x + y * newWidth] = store(sum); });
    data = std::move(result);
    width = newWidth;
    height = newHeight;
}

}  // namespace

void Image::resize(int newWidth, int newHeight, FilterType type, bool wrap)
{
    bool keepAlpha = hasTransparency;
    resizeArray<4>(
        width, height, pixels, newWidth, newHeight, type, wrap,
        [](uint32_t p, float w, float* sum) {
            for (int k = 0; k < 4; ++k)
                sum[k] += w * (float)((p >> (8 * k)) & 0xFF);
        },
        [keepAlpha](const float* sum) {
            uint32_t c[4];
            for (int k = 0; k < 4; ++k)
                c[k] = (uint32_t)std::clamp(sum[k], 0.0f, 255.0f);
            if (!keepAlpha)
                c[3] = 255;
            return c[0] | (c[1] << 8) | (c[2] << 16) | (c[3] << 24);
        });
}

void FloatImage::resize(int newWidth, int newHeight, FilterType type)
{
    // A signed map keeps its negative half.
    float lo = isSigned ? -1.0f : 0.0f;
    resizeArray<1>(
        width, height, values, newWidth, newHeight, type, false,
        [](float v, float w, float* sum) { sum[0] += w * v; },
        [lo](const float* sum) { return std::clamp(sum[0], lo, 1.0f); });
}
