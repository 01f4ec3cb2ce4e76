#include "picture/jpegdc.h"

#include <QPainter>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "picture/cancel.h"
#include "picture/imagealloc.h"
#include "picture/input.h"

namespace kk {

namespace {

// A DC table in the form the decoder walks: per code length the largest
// code and where its symbols start.
struct THuffman {
    std::array<std::int32_t, 18> MaxCode{};  // -1: no code of that length
    std::array<std::int32_t, 17> ValueOffset{};
    std::array<std::uint8_t, 256> Values{};
};

// False for a table that no decoder could walk, or with a DC symbol over 15.
bool Build(const TDcComponent& c, THuffman& h) {
    int count = 0;
    for (int l = 1; l <= 16; ++l) count += c.Bits[l];
    if (count > 256) return false;
    std::int32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        if (c.Bits[l]) {
            h.ValueOffset[l] = k - code;
            code += c.Bits[l];
            k += c.Bits[l];
            if (code > (1 << l)) return false;
            h.MaxCode[l] = code - 1;
        } else {
            h.MaxCode[l] = -1;
        }
        code <<= 1;
    }
    h.MaxCode[17] = 0x7FFFFFFF;  // ends the walk past 16 bits
    for (int i = 0; i < count; ++i) {
        if (c.Values[i] > 15) return false;
        h.Values[i] = c.Values[i];
    }
    return true;
}

// The entropy-coded bytes, unstuffed. A marker other than a restart, or the
// end of the input, ends the data: from there on it reads zero bits.
class TBits {
public:
    TBits(const TInput& in, std::uint64_t pos) : in_(in), pos_(pos) {}

    std::uint32_t Peek16() {
        Fill();
        return static_cast<std::uint32_t>(acc_ >> (count_ - 16)) & 0xFFFF;
    }
    void Skip(int n) { count_ -= n; }
    std::uint32_t Get(int n) {
        if (n == 0) return 0;
        Fill();
        count_ -= n;
        return static_cast<std::uint32_t>(acc_ >> count_) & ((1u << n) - 1);
    }

    // At a restart boundary: the rest of the byte is padding, and the data
    // goes on behind the next restart marker, if that is what comes.
    void Restart() {
        acc_ = 0;
        count_ = 0;
        if (!ended_) {
            // Bytes before the marker would be garbage; libjpeg skips them too.
            for (int b; (b = Byte()) >= 0;)
                if (b == 0xFF && MarkerAhead()) break;
        }
        if (ended_ && marker_ >= 0xD0 && marker_ <= 0xD7) {
            ended_ = false;
            marker_ = -1;
        }
    }

private:
    const TInput& in_;
    std::uint64_t pos_;
    unsigned char buf_[16384];
    std::size_t bufPos_ = 0, bufLen_ = 0;
    std::uint64_t acc_ = 0;
    int count_ = 0;
    bool ended_ = false;
    int marker_ = -1;

    int Byte() {
        if (bufPos_ == bufLen_) {
            // The search for a restart marker can walk gigabytes: a cancelled
            // load finds the data ended here.
            bufLen_ = LoadCancelled() ? 0 : in_.ReadAt(pos_, buf_, sizeof buf_);
            pos_ += bufLen_;
            bufPos_ = 0;
            if (bufLen_ == 0) {
                ended_ = true;
                return -1;
            }
        }
        return buf_[bufPos_++];
    }

    // After an 0xFF: true (and the data ended) for a marker, false for a
    // stuffed zero, which is consumed.
    bool MarkerAhead() {
        int next;
        do next = Byte();
        while (next == 0xFF);
        if (next < 0) return true;
        if (next == 0) return false;
        ended_ = true;
        marker_ = next;
        return true;
    }

    void Fill() {
        while (count_ <= 48) {
            int b = ended_ ? -1 : Byte();
            if (b == 0xFF && MarkerAhead()) b = -1;
            acc_ = (acc_ << 8) | static_cast<std::uint64_t>(b < 0 ? 0 : b);
            count_ += 8;
        }
    }
};

int DecodeSymbol(TBits& bits, const THuffman& h) {
    const std::uint32_t peek = bits.Peek16();
    int l = 1;
    std::int32_t code = static_cast<std::int32_t>(peek >> 15);
    while (code > h.MaxCode[l]) {
        ++l;
        if (l > 16) {
            bits.Skip(16);
            return 0;  // no such code: taken as no change, as libjpeg does
        }
        code = static_cast<std::int32_t>(peek >> (16 - l));
    }
    bits.Skip(l);
    return h.Values[static_cast<std::size_t>(code + h.ValueOffset[l])];
}

std::int32_t Extend(std::uint32_t v, int s) {
    if (s == 0) return 0;
    return v < (1u << (s - 1)) ? static_cast<std::int32_t>(v) - (1 << s) + 1 : static_cast<std::int32_t>(v);
}

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// The level an 8 x 8 block of only this DC coefficient shows. The first scan
// leaves out its al lowest bits; the middle of what they may hold stands in
// for them, as for any coefficient whose last bits never come, so that a
// coarse scan is not darker on average than the picture.
int Level(std::int32_t prediction, int al, std::uint16_t q0) {
    // The coefficient is stored in 16 bits, as libjpeg stores it.
    const auto coef = static_cast<std::int16_t>(static_cast<std::uint32_t>(prediction) << al);
    // Twice the coefficient, so that half a step stays whole.
    const std::int64_t twice = 2 * std::int64_t{coef} + ((std::int64_t{1} << al) - 1);
    const std::int64_t v = twice * q0;
    return static_cast<int>(std::clamp<std::int64_t>((v + 8) >> 4, -1024, 1024)) + 128;
}

// Y, Cb, Cr to R, G, B with libjpeg's fixed-point factors and rounding.
QRgb YccToRgb(int y, int cb, int cr) {
    constexpr int kBits = 16;
    constexpr std::int64_t kHalf = std::int64_t{1} << (kBits - 1);
    const auto fix = [](double x) { return static_cast<std::int64_t>(x * (1 << kBits) + 0.5); };
    const std::int64_t cbx = cb - 128, crx = cr - 128;
    const int r = y + static_cast<int>((fix(1.40200) * crx + kHalf) >> kBits);
    const int g = y + static_cast<int>((-fix(0.34414) * cbx - fix(0.71414) * crx + kHalf) >> kBits);
    const int b = y + static_cast<int>((fix(1.77200) * cbx + kHalf) >> kBits);
    return qRgb(Clamp(r), Clamp(g), Clamp(b));
}

}  // namespace

QImage DcBlocks(const TInput& in, const TDcScan& scan, int blockColumns, int blockRows) {
    const std::size_t n = scan.Components.size();
    if ((n != 1 && n != 3) || scan.Width <= 0 || scan.Height <= 0 || scan.MaxH < 1 || scan.MaxV < 1 ||
        scan.MaxH > 4 || scan.MaxV > 4 || scan.Al < 0 || scan.Al > 13 || scan.RestartInterval < 0)
        return {};
    const int outW = std::min(blockColumns, (scan.Width + 7) / 8);
    const int outH = std::min(blockRows, (scan.Height + 7) / 8);
    if (outW <= 0 || outH <= 0) return {};

    // Each component's DC values for the blocks the view covers.
    struct TPlane {
        THuffman Table;
        int Columns, Rows;  // blocks kept
        std::vector<std::int32_t> Dc;
    };
    std::vector<TPlane> planes;
    try {
        planes.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const TDcComponent& c = scan.Components[i];
            if (c.Role < 0 || static_cast<std::size_t>(c.Role) >= n || c.H < 1 || c.V < 1 || c.H > scan.MaxH ||
                c.V > scan.MaxV || c.WidthInBlocks < 1 || c.HeightInBlocks < 1 || !Build(c, planes[i].Table))
                return {};
            planes[i].Columns = std::min(c.WidthInBlocks, (outW * c.H + scan.MaxH - 1) / scan.MaxH);
            planes[i].Rows = std::min(c.HeightInBlocks, (outH * c.V + scan.MaxV - 1) / scan.MaxV);
            planes[i].Dc.assign(static_cast<std::size_t>(planes[i].Columns) * planes[i].Rows, 0);
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    int blocksPerMcu = 0;
    for (const TDcComponent& c : scan.Components) blocksPerMcu += c.H * c.V;
    if (n > 1 && blocksPerMcu > 10) return {};  // the standard's limit, which libjpeg holds files to

    TBits bits(in, scan.DataStart);
    std::vector<std::int32_t> prediction(n, 0);
    int untilRestart = scan.RestartInterval;
    const auto restartIfDue = [&] {
        if (scan.RestartInterval == 0) return;
        if (untilRestart == 0) {
            bits.Restart();
            std::fill(prediction.begin(), prediction.end(), 0);
            untilRestart = scan.RestartInterval;
        }
        --untilRestart;
    };
    const auto decodeBlock = [&](std::size_t i, int bx, int by) {
        const int s = DecodeSymbol(bits, planes[i].Table);
        const std::int32_t diff = Extend(bits.Get(s), s);
        prediction[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(prediction[i]) +
                                                  static_cast<std::uint32_t>(diff));
        TPlane& p = planes[i];
        if (bx < p.Columns && by < p.Rows)
            p.Dc[static_cast<std::size_t>(by) * p.Columns + bx] = prediction[i];
    };

    if (n == 1) {
        // One component alone: its blocks in rows, one block an MCU.
        const TDcComponent& c = scan.Components[0];
        for (int by = 0; by < planes[0].Rows; ++by) {
            if (LoadCancelled()) return {};
            for (int bx = 0; bx < c.WidthInBlocks; ++bx) {
                restartIfDue();
                decodeBlock(0, bx, by);
            }
        }
    } else {
        const int mcuColumns = (scan.Width + 8 * scan.MaxH - 1) / (8 * scan.MaxH);
        const int mcuRows = std::min((outH + scan.MaxV - 1) / scan.MaxV, (scan.Height + 8 * scan.MaxV - 1) / (8 * scan.MaxV));
        for (int my = 0; my < mcuRows; ++my) {
            if (LoadCancelled()) return {};
            for (int mx = 0; mx < mcuColumns; ++mx) {
                restartIfDue();
                for (std::size_t i = 0; i < n; ++i) {
                    const TDcComponent& c = scan.Components[i];
                    for (int v = 0; v < c.V; ++v)
                        for (int h = 0; h < c.H; ++h) decodeBlock(i, mx * c.H + h, my * c.V + v);
                }
            }
        }
    }

    QImage out(outW, outH, QImage::Format_RGB32);
    if (out.isNull()) return {};
    // The planes in frame order, whatever order the scan gave them in.
    std::array<const TPlane*, 3> byRole{};
    std::array<const TDcComponent*, 3> compByRole{};
    for (std::size_t i = 0; i < n; ++i) {
        byRole[static_cast<std::size_t>(scan.Components[i].Role)] = &planes[i];
        compByRole[static_cast<std::size_t>(scan.Components[i].Role)] = &scan.Components[i];
    }
    const auto level = [&](std::size_t role, int x, int y) {
        const TPlane& p = *byRole[role];
        const TDcComponent& c = *compByRole[role];
        const int bx = std::min(x * c.H / scan.MaxH, p.Columns - 1);
        const int by = std::min(y * c.V / scan.MaxV, p.Rows - 1);
        return Clamp(Level(p.Dc[static_cast<std::size_t>(by) * p.Columns + bx], scan.Al, c.Q0));
    };
    for (int y = 0; y < outH; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < outW; ++x) {
            if (n == 1) {
                const int g = level(0, x, y);
                row[x] = qRgb(g, g, g);
            } else if (scan.Rgb) {
                row[x] = qRgb(level(0, x, y), level(1, x, y), level(2, x, y));
            } else {
                row[x] = YccToRgb(level(0, x, y), level(1, x, y), level(2, x, y));
            }
        }
    }
    return out;
}

QImage DcFirstLook(const TInput& in, const TDcScan& scan, int columns, int rows) {
    columns = std::min(columns, scan.Width);
    rows = std::min(rows, scan.Height);
    if (columns <= 0 || rows <= 0) return {};
    const QImage blocks = DcBlocks(in, scan, (columns + 7) / 8, (rows + 7) / 8);
    if (blocks.isNull()) return {};
    QImage view = AllocateScreenImage(columns, rows);
    if (view.isNull()) return {};
    QPainter painter(&view);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, blocks.width() * 8.0, blocks.height() * 8.0), blocks);
    painter.end();
    return view;
}

}  // namespace kk
