/*
 * Writes a rotated copy of a picture as BMP or JPEG, and carries reference points to the copy's
 * pixels. TStraightGeometry fixes the copy's size and the mapping both ways between picture and
 * copy about their centres. StraightRows resamples rows of the copy bilinearly in fixed point.
 * TStripPipe has helper threads, and the writer while it would wait, fill a ring of strip buffers
 * ahead of the writer, which takes the strips in order, writes them through WriteBmp or WriteJpeg
 * into a file descriptor and then releases each slot for a later strip. WriteStraightenedFile runs
 * this inside ReplaceFileWith.
 */
#include "gisexport/straighten.h"

#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "calibfiles/safefile.h"
#include "core/pathparts.h"

namespace kk {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The smallest size that holds `extent` and differs from `size` by an even number.
int CanvasSide(double extent, int size) {
    // The 1e-9 keeps an extent that rounding pushed just past a whole number, e.g.
    // 500.00000000000006, from growing a pixel.
    int n = static_cast<int>(std::ceil(extent - 1e-9));
    n = std::max(n, 1);
    // Equal parity makes the centres differ by whole pixels: width 101 with extent 140.2 gives
    // 141, width 100 gives 142.
    if ((n - size) % 2 != 0) ++n;
    return n;
}

}  // namespace

TStraightGeometry TStraightGeometry::For(int width, int height, double degrees) {
    TStraightGeometry g;
    g.Width = width;
    g.Height = height;
    // No rotation: the copy keeps the picture's size, and Cos and Sin keep their defaults.
    if (degrees == 0) {
        g.OutWidth = width;
        g.OutHeight = height;
        return g;
    }
    const double a = degrees * kPi / 180;
    g.Cos = std::cos(a);
    g.Sin = std::sin(a);
    const double c = std::fabs(g.Cos), s = std::fabs(g.Sin);
    // The rotated rectangle's bounding box; e.g. 1000 x 500 at 90° gives 500 x 1000.
    g.OutWidth = CanvasSide(width * c + height * s, width);
    g.OutHeight = CanvasSide(width * s + height * c, height);
    return g;
}

void TStraightGeometry::ToCopy(double x, double y, double& u, double& v) const {
    // A rotation about the two centres; ToPicture below applies the transposed matrix and undoes
    // it.
    const double dx = x - (Width - 1) / 2.0, dy = y - (Height - 1) / 2.0;
    u = (OutWidth - 1) / 2.0 + Cos * dx + Sin * dy;
    v = (OutHeight - 1) / 2.0 - Sin * dx + Cos * dy;
}

void TStraightGeometry::ToPicture(double u, double v, double& x, double& y) const {
    const double du = u - (OutWidth - 1) / 2.0, dv = v - (OutHeight - 1) / 2.0;
    x = (Width - 1) / 2.0 + Cos * du - Sin * dv;
    y = (Height - 1) / 2.0 + Sin * du + Cos * dv;
}

namespace {

// 0xAARRGGBB as four 16-bit lanes: B, R, G, A from the lowest up.
inline std::uint64_t Spread(std::uint32_t p) {
    // B and R stay in bits 0-7 and 16-23, while G and A move from 8-15 and 24-31 to 32-39 and
    // 48-55, so each 8-bit value times a weight up to 256 fits its 16-bit lane.
    return (p & 0x00ff00ffull) | static_cast<std::uint64_t>(p & 0xff00ff00u) << 24;
}

}  // namespace

// Bilinear: every weight is positive, so a line keeps its ink and its middle
// and nothing overshoots into a halo; a picture of the sheet's own pixel size
// needs no wider filter against aliasing.
void StraightRows(const QImage& picture, const TStraightGeometry& g, int first, int count, std::uint32_t* out) {
    // A pixel outside the picture is transparent; transparency lies over
    // white, as the map view shows it.
    const std::uint32_t opaque = picture.format() == QImage::Format_RGB32 ? 0xff000000u : 0u;
    // Reads raw 32-bit pixels; WriteStraightened admits only the two formats this works for.
    const uchar* bits = picture.constBits();
    const qsizetype bpl = picture.bytesPerLine();
    const std::int64_t w = g.Width, h = g.Height;
    // Positions are kept in 32.32 fixed point.
    constexpr double kOne = 4294967296.0;  // 32 fraction bits
    // Weights of 8 bits, rounded rather than cut: half a step is added once.
    constexpr double kHalfStep = 1.0 / 512;
    // One column to the right in the copy moves the source point by (Cos, Sin), as ToPicture
    // shows.
    const std::int64_t stepX = std::llround(g.Cos * kOne), stepY = std::llround(g.Sin * kOne);
    auto tap = [&](std::int64_t x, std::int64_t y) -> std::uint32_t {
        // Outside the picture a tap is 0, fully transparent, which later turns white.
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return reinterpret_cast<const std::uint32_t*>(bits + y * bpl)[x] | opaque;
    };
    for (int row = 0; row < count; ++row) {
        double x0, y0;
        // Each row starts from an exact ToPicture, so fixed-point error builds up across one row
        // only.
        g.ToPicture(0, first + row, x0, y0);
        // The half step rounds the 8-bit weight: fraction 0.3 gives weight 77 rather than the
        // truncated 76.
        std::int64_t fx = std::llround((x0 + kHalfStep) * kOne), fy = std::llround((y0 + kHalfStep) * kOne);
        std::uint32_t* o = out + static_cast<std::size_t>(row) * static_cast<std::size_t>(g.OutWidth);
        for (int u = 0; u < g.OutWidth; ++u, fx += stepX, fy += stepY) {
            // The shift floors, so a point left of or above the picture gives a negative index
            // that the taps reject.
            const std::int64_t x = fx >> 32, y = fy >> 32;
            // The top eight fraction bits are the weight, 0 to 255, of the right or lower
            // neighbour.
            const std::uint32_t ax = static_cast<std::uint32_t>(fx >> 24) & 0xffu;
            const std::uint32_t ay = static_cast<std::uint32_t>(fy >> 24) & 0xffu;
            std::uint32_t p00, p01, p10, p11;
            // The unsigned compare tests 0 <= x < w - 1 in one step; the fast path needs x + 1 and
            // y + 1 inside as well, so a one-pixel-wide picture always takes the taps.
            if (static_cast<std::uint64_t>(x) < static_cast<std::uint64_t>(w - 1) &&
                static_cast<std::uint64_t>(y) < static_cast<std::uint64_t>(h - 1)) {
                const auto* above = reinterpret_cast<const std::uint32_t*>(bits + y * bpl) + x;
                const auto* below = reinterpret_cast<const std::uint32_t*>(bits + (y + 1) * bpl) + x;
                p00 = above[0] | opaque, p01 = above[1] | opaque, p10 = below[0] | opaque, p11 = below[1] | opaque;
            } else {
                // At the edges each tap checks its own bounds.
                p00 = tap(x, y), p01 = tap(x + 1, y), p10 = tap(x, y + 1), p11 = tap(x + 1, y + 1);
            }
            // Four channels at once: across in 16-bit lanes, then down in 32-bit ones.
            const std::uint64_t top = Spread(p00) * (256 - ax) + Spread(p01) * ax;
            // Each lane holds at most 255 * 256 = 65280, so no lane spills into the next.
            const std::uint64_t bottom = Spread(p10) * (256 - ax) + Spread(p11) * ax;
            constexpr std::uint64_t kLanes = 0x0000ffff0000ffffull, kHalf = 0x0000800000008000ull;
            // The mask keeps the B and G lanes in 32-bit room; the total weight is 65536, and
            // kHalf, half of that, rounds the result into bits 16-23 of each 32-bit lane.
            const std::uint64_t bg = (top & kLanes) * (256 - ay) + (bottom & kLanes) * ay + kHalf;
            // Shifting by 16 brings R and A into the same two lanes.
            const std::uint64_t ra = (top >> 16 & kLanes) * (256 - ay) + (bottom >> 16 & kLanes) * ay + kHalf;
            // Premultiplied colour over white adds 255 - alpha to each channel; RGB32 forces alpha
            // 255 so white is 0, and a transparent tap gives a white pixel.
            const std::uint32_t white = 255 - static_cast<std::uint32_t>(ra >> 48 & 0xff);
            const auto b = static_cast<std::uint32_t>(bg >> 16 & 0xff), g8 = static_cast<std::uint32_t>(bg >> 48 & 0xff),
                       r = static_cast<std::uint32_t>(ra >> 16 & 0xff);
            // The copy is always opaque 0xffRRGGBB.
            o[u] = 0xff000000u | (r + white) << 16 | (g8 + white) << 8 | (b + white);
        }
    }
}

namespace {

constexpr int kStripRows = 16;  // a whole number of JPEG MCU rows

// Strips of the copy resampled ahead of the writer by helper threads, and by
// the writer itself while it would otherwise wait. A fixed ring of slots
// bounds the memory to a few strips whatever the picture's size.
class TStripPipe {
public:
    // Ring size 2 * (helpers + 1) + 1, e.g. 9 slots for 3 helpers; ready_ starts with every slot
    // empty.
    TStripPipe(const QImage& picture, const TStraightGeometry& g, int helpers, const std::atomic<bool>* cancel)
        : picture_(picture), g_(g), cancel_(cancel), strips_((g.OutHeight + kStripRows - 1) / kStripRows),
          slots_(2 * (helpers + 1) + 1), ready_(static_cast<std::size_t>(slots_), -1),
          buffers_(static_cast<std::size_t>(slots_)) {
        for (auto& b : buffers_) b.resize(static_cast<std::size_t>(kStripRows) * static_cast<std::size_t>(g.OutWidth));
        // Helpers start at once; the destructor joins them.
        for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { Help(); });
    }
    ~TStripPipe() {
        {
            const std::lock_guard lock(mutex_);
            // stop_ is set under the mutex, so a helper waiting on changed_ cannot miss it.
            stop_ = true;
        }
        changed_.notify_all();
        // A helper in the middle of a strip finishes it first; FillOne claims nothing once stop_
        // is set.
        for (std::thread& t : threads_) t.join();
    }
    TStripPipe(const TStripPipe&) = delete;
    TStripPipe& operator=(const TStripPipe&) = delete;

    int Strips() const { return strips_; }
    int Rows(int s) const { return std::min(kStripRows, g_.OutHeight - s * kStripRows); }

    // Strip s once it is resampled; null once the work is cancelled.
    const std::uint32_t* Wait(int s) {
        std::unique_lock lock(mutex_);
        // The writer fills a strip itself when one is claimable; otherwise the timed wait lets a
        // cancel be seen within about 20 ms even when nothing notifies.
        while (ready_[Slot(s)] != s) {
            if (Cancelled()) return nullptr;
            if (!FillOne(lock)) changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        // A strip that became ready is not returned once the work is cancelled.
        return Cancelled() ? nullptr : buffers_[Slot(s)].data();
    }
    // Strip s is written: its slot takes a later one.
    void Release(int s) {
        {
            const std::lock_guard lock(mutex_);
            ready_[Slot(s)] = -1;
            // Widens the claim window by one strip.
            consumed_ = s + 1;
        }
        changed_.notify_all();
    }

private:
    // Claimable keeps next_ below consumed_ + slots_, so no two unwritten strips share a slot:
    // with 9 slots and consumed_ 2, strip 10 takes slot 1, whose strip 1 has already been
    // released.
    std::size_t Slot(int s) const { return static_cast<std::size_t>(s % slots_); }
    bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
    bool Claimable() const { return next_ < strips_ && next_ < consumed_ + slots_; }

    bool FillOne(std::unique_lock<std::mutex>& lock) {
        // Nothing is claimed past the last strip or the window, or after stop.
        if (!Claimable() || stop_) return false;
        const int s = next_++;
        // The slot belongs to this claimer alone while it resamples without the lock.
        lock.unlock();
        StraightRows(picture_, g_, s * kStripRows, Rows(s), buffers_[Slot(s)].data());
        lock.lock();
        // Marks the strip ready only after its rows are complete.
        ready_[Slot(s)] = s;
        changed_.notify_all();
        return true;
    }

    void Help() {
        std::unique_lock lock(mutex_);
        // Ends when stopped, cancelled or all strips are claimed; otherwise it sleeps until a
        // release opens the window.
        while (!stop_ && next_ < strips_ && !Cancelled())
            if (!FillOne(lock)) changed_.wait(lock, [this] { return stop_ || Claimable(); });
    }

    const QImage& picture_;
    const TStraightGeometry& g_;
    const std::atomic<bool>* cancel_;
    const int strips_;
    const int slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int next_ = 0;      // the next strip to claim
    int consumed_ = 0;  // strips written
    bool stop_ = false;
    std::vector<int> ready_;  // per slot the strip it holds ready, -1: none
    std::vector<std::vector<std::uint32_t>> buffers_;
    std::vector<std::thread> threads_;
};

// Repeats through short writes and EINTR; returns 0 or an errno value, and a write of zero bytes
// counts as EIO so the loop cannot spin.
int WriteAt(int fd, const void* data, std::size_t size, off_t at) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n, size -= static_cast<std::size_t>(n), at += n;
    }
    return 0;
}

void Progress(const TStraightOptions& o, const TStraightGeometry& g, std::int64_t rows) {
    // Reports rows done out of the copy's height.
    if (o.Progress) o.Progress(rows, g.OutHeight);
}

// ------------------------------------------------------------------ BMP --

void Put16(unsigned char* p, std::uint32_t v) { p[0] = static_cast<unsigned char>(v), p[1] = static_cast<unsigned char>(v >> 8); }
// Little-endian, as BMP fields are.
void Put32(unsigned char* p, std::uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }

int WriteBmp(int fd, TStripPipe& pipe, const TStraightGeometry& g, const TStraightOptions& o) {
    // BMP rows are 3 bytes a pixel padded to a multiple of 4: width 5 gives 15 bytes, stored as
    // 16.
    const std::uint64_t stride = (3 * static_cast<std::uint64_t>(g.OutWidth) + 3) & ~std::uint64_t{3};
    const std::uint64_t image = stride * static_cast<std::uint64_t>(g.OutHeight);
    // BMP size fields have 32 bits; a larger file fails with EFBIG.
    if (54 + image > 0xffffffffu) return EFBIG;
    unsigned char header[54] = {'B', 'M'};
    // File size at 2, pixel offset 54 at 10, info header size 40 at 14, then width, height, 1
    // plane, 24 bits and the image size.
    Put32(header + 2, static_cast<std::uint32_t>(54 + image));
    Put32(header + 10, 54);
    Put32(header + 14, 40);
    Put32(header + 18, static_cast<std::uint32_t>(g.OutWidth));
    Put32(header + 22, static_cast<std::uint32_t>(g.OutHeight));  // bottom-up, as every reader takes it
    Put16(header + 26, 1);
    Put16(header + 28, 24);
    Put32(header + 34, static_cast<std::uint32_t>(image));
    if (int e = WriteAt(fd, header, sizeof header, 0)) return e;
    // One strip in file order; the padding bytes stay zero.
    std::vector<unsigned char> block(stride * kStripRows, 0);
    for (int s = 0; s < pipe.Strips(); ++s) {
        const std::uint32_t* rows = pipe.Wait(s);
        if (!rows) return ECANCELED;
        const int n = pipe.Rows(s);
        // The strip's rows, last first, lie together in the file.
        for (int r = 0; r < n; ++r) {
            // The file runs bottom-up, so the strip's row r goes to n - 1 - r.
            unsigned char* d = block.data() + static_cast<std::size_t>(n - 1 - r) * stride;
            const std::uint32_t* src = rows + static_cast<std::size_t>(r) * static_cast<std::size_t>(g.OutWidth);
            for (int x = 0; x < g.OutWidth; ++x, d += 3) {
                // Low byte first: B, G, R, as BMP stores them.
                d[0] = static_cast<unsigned char>(src[x]);
                d[1] = static_cast<unsigned char>(src[x] >> 8);
                d[2] = static_cast<unsigned char>(src[x] >> 16);
            }
        }
        // The block already holds the strip, so the slot is released before the write and can be
        // refilled meanwhile.
        pipe.Release(s);
        // Strip s covers rows s*16 to s*16+n-1; with height 40, strip 0 lies at file rows 24-39
        // and strip 2 (8 rows) at 0-7.
        const std::uint64_t firstRowInFile = static_cast<std::uint64_t>(g.OutHeight - s * kStripRows - n);
        if (int e = WriteAt(fd, block.data(), stride * static_cast<std::uint64_t>(n),
                            static_cast<off_t>(54 + firstRowInFile * stride)))
            return e;
        Progress(o, g, static_cast<std::int64_t>(s) * kStripRows + n);
    }
    return 0;
}

// ----------------------------------------------------------------- JPEG --

struct TJpegError {
    jpeg_error_mgr Mgr;  // first: libjpeg hands us a pointer to it
    std::jmp_buf Jump;
};

// libjpeg's output goes through this buffer to fd at a running offset; Errno keeps a write failure
// for the jump back.
struct TJpegDest {
    jpeg_destination_mgr Mgr;  // first, as above
    int Fd;
    off_t At;
    int Errno;
    JOCTET* Buffer;
    std::size_t Capacity;
};

// libjpeg requires error_exit not to return; the jump returns to EncodeJpeg's setjmp.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump, 1); }
// Warnings and messages are dropped.
void JpegMessage(j_common_ptr, int) {}
void JpegOutput(j_common_ptr) {}

// Hands libjpeg the whole buffer again.
void InitDest(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
    d->Mgr.next_output_byte = d->Buffer;
    d->Mgr.free_in_buffer = d->Capacity;
}

// Writes size bytes at At and advances; a failure ends the encoding through the error jump.
bool Flush(j_compress_ptr cinfo, std::size_t size) {
    auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
    d->Errno = WriteAt(d->Fd, d->Buffer, size, d->At);
    d->At += static_cast<off_t>(size);
    return d->Errno == 0;
}

// Called when the buffer is full, so the whole capacity is written, whatever free_in_buffer says.
boolean EmptyOutput(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
    if (!Flush(cinfo, d->Capacity)) JpegErrorExit(reinterpret_cast<j_common_ptr>(cinfo));
    InitDest(cinfo);
    return TRUE;
}

void TermDest(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
    // At the end only the part in use is written.
    if (!Flush(cinfo, d->Capacity - d->Mgr.free_in_buffer)) JpegErrorExit(reinterpret_cast<j_common_ptr>(cinfo));
}

// Only plain C objects live in this frame: a libjpeg error jumps back into it.
int EncodeJpeg(jpeg_compress_struct& info, TJpegError& err, TJpegDest& dest, TStripPipe& pipe,
               const TStraightGeometry& g, const TStraightOptions& o) {
    // A second return comes from the error jump: a failed write reports its errno, anything else
    // EIO.
    if (setjmp(err.Jump)) return dest.Errno ? dest.Errno : EIO;
    jpeg_create_compress(&info);
    info.dest = &dest.Mgr;
    info.image_width = static_cast<JDIMENSION>(g.OutWidth);
    info.image_height = static_cast<JDIMENSION>(g.OutHeight);
    // Four bytes a pixel straight from the strip, with no copy.
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;  // 0xffRRGGBB in memory on a little-endian machine
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kStraightJpegQuality, TRUE);
    // No chroma subsampling: every component at full resolution.
    for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    // Optimised Huffman tables would need the whole picture's coefficients.
    info.optimize_coding = FALSE;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&info, TRUE);
    // Row pointers for one strip.
    JSAMPROW rows[kStripRows];
    for (int s = 0; s < pipe.Strips(); ++s) {
        const std::uint32_t* strip = pipe.Wait(s);
        if (!strip) return ECANCELED;
        const int n = pipe.Rows(s);
        for (int r = 0; r < n; ++r)
            rows[r] = reinterpret_cast<JSAMPROW>(const_cast<std::uint32_t*>(strip) +
                                                 static_cast<std::size_t>(r) * static_cast<std::size_t>(g.OutWidth));
        // jpeg_write_scanlines may take fewer rows than offered; the loop passes on the rest.
        for (int done = 0; done < n;)
            done += static_cast<int>(jpeg_write_scanlines(&info, rows + done, static_cast<JDIMENSION>(n - done)));
        // The slot is released only after every row has gone to libjpeg.
        pipe.Release(s);
        Progress(o, g, static_cast<std::int64_t>(s) * kStripRows + n);
    }
    // Flushes the rest through TermDest.
    jpeg_finish_compress(&info);
    return 0;
}

int WriteJpeg(int fd, TStripPipe& pipe, const TStraightGeometry& g, const TStraightOptions& o) {
    // Too large for libjpeg: EFBIG before any encoding.
    if (g.OutWidth > JPEG_MAX_DIMENSION || g.OutHeight > JPEG_MAX_DIMENSION) return EFBIG;
    // The buffer lives outside the frame the error jump returns into, so it is freed normally.
    std::vector<JOCTET> buffer(256 * 1024);
    jpeg_compress_struct info{};
    TJpegError err{};
    info.err = jpeg_std_error(&err.Mgr);
    err.Mgr.error_exit = JpegErrorExit;
    err.Mgr.emit_message = JpegMessage;
    err.Mgr.output_message = JpegOutput;
    TJpegDest dest{};
    dest.Mgr.init_destination = InitDest;
    dest.Mgr.empty_output_buffer = EmptyOutput;
    dest.Mgr.term_destination = TermDest;
    dest.Fd = fd;
    dest.Buffer = buffer.data();
    dest.Capacity = buffer.size();
    const int result = EncodeJpeg(info, err, dest, pipe, g, o);
    // Runs after a normal return, a cancel or an error jump alike.
    jpeg_destroy_compress(&info);
    return result;
}

}  // namespace

int WriteStraightened(int fd, const QImage& picture, const TStraightGeometry& g, const TStraightOptions& options) {
    // StraightRows reads raw 32-bit pixels, so other formats are refused.
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32_Premultiplied)
        return EINVAL;
    // The geometry must have been made for this picture's size.
    if (picture.width() != g.Width || picture.height() != g.Height || g.OutWidth <= 0 || g.OutHeight <= 0) return EINVAL;
    int helpers = options.Threads;
    // One core is left for the writer, which also fills strips; at least one helper.
    if (helpers <= 0) helpers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    TStripPipe pipe(picture, g, helpers, options.Cancel);
    // Anything that is not JPEG goes out as BMP.
    return options.Format == TStraightFormat::Jpeg ? WriteJpeg(fd, pipe, g, options) : WriteBmp(fd, pipe, g, options);
}

namespace {

// ASCII letters only.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

TStraightFormat StraightenedFormat(const std::string& picturePath) {
    const std::string ext = Lower(ExtensionOf(picturePath));
    // Only these extensions keep JPEG; every other picture goes out as BMP.
    return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif" ? TStraightFormat::Jpeg
                                                                            : TStraightFormat::Bmp;
}

std::string StraightenedPath(const std::string& picturePath) {
    const std::string_view ext = ExtensionOf(picturePath);
    // The path without its extension.
    const std::string stem = picturePath.substr(0, picturePath.size() - ext.size());
    // JPEG and BMP keep their own extension as written: "map.JPG" gives "map_genordet.JPG",
    // "map.png" gives "map_genordet.bmp".
    if (StraightenedFormat(picturePath) == TStraightFormat::Jpeg || Lower(ext) == ".bmp")
        return stem + "_genordet" + std::string(ext);
    return stem + "_genordet.bmp";
}

int WriteStraightenedFile(const std::string& target, const QImage& picture, const TStraightGeometry& g,
                          const TStraightOptions& options) {
    // Written through the same replace as the other files; WriteStraightened's errno value comes
    // back.
    return ReplaceFileWith(target, [&](int fd) { return WriteStraightened(fd, picture, g, options); });
}

// The points keep everything but their pixel, which moves to its place in the copy.
std::vector<TRefPoint> CarryPoints(const std::vector<TRefPoint>& points, const TStraightGeometry& g) {
    std::vector<TRefPoint> out = points;
    for (TRefPoint& p : out) {
        double u, v;
        g.ToCopy(p.PixelX, p.PixelY, u, v);
        // Rounded and clamped, so a point that the rotation puts a fraction outside the copy stays
        // on its edge.
        p.PixelX = static_cast<std::int32_t>(std::clamp<long>(std::lround(u), 0, g.OutWidth - 1));
        p.PixelY = static_cast<std::int32_t>(std::clamp<long>(std::lround(v), 0, g.OutHeight - 1));
    }
    return out;
}

}  // namespace kk
