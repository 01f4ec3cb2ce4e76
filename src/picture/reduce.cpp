#include "picture/reduce.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kk {

QSize ReducedSize(QSize picture, int longest) {
    longest = std::max(1, longest);
    if (picture.width() <= longest && picture.height() <= longest) return picture;
    const QSize fit = picture.scaled(longest, longest, Qt::KeepAspectRatio);
    return {std::max(1, fit.width()), std::max(1, fit.height())};
}

namespace {

// Positions are counted in units small enough that both grids fall on whole
// units: along an axis of n source and m target pixels, a source pixel is m
// units wide and a target pixel n. Where a source pixel straddles a target
// border, its weight splits into the two overlaps.
struct TSplit {
    int Target;       // the target pixel this source pixel starts in
    std::uint32_t A;  // weight there (m when wholly inside)
    std::uint32_t B;  // weight in Target + 1
};

TSplit SplitAt(std::uint64_t s, std::uint64_t n, std::uint64_t m) {
    const std::uint64_t t = s * m / n;
    const std::uint64_t end = (t + 1) * n;  // the target pixel's right edge, in units
    if ((s + 1) * m <= end) return {static_cast<int>(t), static_cast<std::uint32_t>(m), 0};
    return {static_cast<int>(t), static_cast<std::uint32_t>(end - s * m),
            static_cast<std::uint32_t>((s + 1) * m - end)};
}

}  // namespace

QImage ReducePicture(const QImage& picture, int longest, const std::atomic<bool>* stop) {
    if (picture.isNull()) return {};
    const bool alpha = picture.hasAlphaChannel();
    const QImage::Format format = alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (picture.format() != format) return ReducePicture(picture.convertToFormat(format), longest, stop);

    const int W = picture.width(), H = picture.height();
    const QSize size = ReducedSize(picture.size(), longest);
    if (size == picture.size()) return picture.copy();
    const int w = size.width(), h = size.height();

    std::vector<TSplit> columns(static_cast<std::size_t>(W));
    for (int x = 0; x < W; ++x) columns[static_cast<std::size_t>(x)] = SplitAt(x, W, w);

    const std::size_t bytes = std::size_t{4} * static_cast<std::size_t>(W);
    // Per byte of a source row: the sum of the rows wholly inside the current
    // target row, and the weighted sum of the rows that straddle its edges.
    std::vector<std::uint32_t> whole(bytes), part(bytes);
    // Whole rows are summed in 16 bits first, twice as many to an instruction,
    // and carried into whole before 257 of them could overflow it.
    std::vector<std::uint16_t> recent(bytes);
    int recentRows = 0;
    const auto carry = [&] {
        for (std::size_t k = 0; k < bytes; ++k) whole[k] += recent[k];
        std::fill(recent.begin(), recent.end(), 0);
        recentRows = 0;
    };
    std::vector<std::uint64_t> sums(std::size_t{4} * static_cast<std::size_t>(w));
    QImage out(size, format);
    if (out.isNull()) return {};
    const std::uint64_t area = std::uint64_t{static_cast<std::uint32_t>(W)} * static_cast<std::uint32_t>(H);

    const auto finishRow = [&](int row) {
        if (recentRows) carry();
        std::fill(sums.begin(), sums.end(), 0);
        for (int x = 0; x < W; ++x) {
            const TSplit& c = columns[static_cast<std::size_t>(x)];
            const std::size_t s = std::size_t{4} * static_cast<std::size_t>(x);
            const std::size_t t = std::size_t{4} * static_cast<std::size_t>(c.Target);
            for (int k = 0; k < 4; ++k) {
                const std::uint64_t v = std::uint64_t{whole[s + k]} * static_cast<std::uint32_t>(h) + part[s + k];
                sums[t + k] += v * c.A;
                if (c.B) sums[t + 4 + k] += v * c.B;
            }
        }
        uchar* line = out.scanLine(row);
        for (std::size_t k = 0; k < sums.size(); ++k) line[k] = static_cast<uchar>((sums[k] + area / 2) / area);
        std::fill(whole.begin(), whole.end(), 0);
        std::fill(part.begin(), part.end(), 0);
    };
    const auto addWeighted = [&](const uchar* src, std::uint32_t weight) {
        std::uint32_t* acc = part.data();
        for (std::size_t k = 0; k < bytes; ++k) acc[k] += weight * src[k];
    };

    for (int y = 0; y < H; ++y) {
        if (stop && stop->load(std::memory_order_relaxed)) return {};
        const uchar* src = picture.constScanLine(y);
        const TSplit r = SplitAt(y, H, h);
        if (r.B == 0) {
            if (recentRows == 256) carry();
            std::uint16_t* acc = recent.data();
            for (std::size_t k = 0; k < bytes; ++k) acc[k] = static_cast<std::uint16_t>(acc[k] + src[k]);
            ++recentRows;
            if (std::uint64_t(y + 1) * h == std::uint64_t(r.Target + 1) * H) finishRow(r.Target);
        } else {
            addWeighted(src, r.A);
            finishRow(r.Target);
            addWeighted(src, r.B);
        }
    }
    return out;
}

}  // namespace kk
