// JPEG through libjpeg(-turbo), decoded straight into the picture's scanlines.
//
// libjpeg reports fatal errors through error_exit, which must not return. It
// longjmps back to RunCatchingErrorExit(); only after that frame has returned do we throw,
// so no C++ exception ever unwinds through libjpeg's C frames, and the code
// between setjmp and longjmp creates no objects that need destructors.
#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "picture/cancel.h"
#include "picture/decoders.h"
#include "picture/decodeshared.h"
#include "picture/failures.h"
#include "picture/imagealloc.h"
#include "picture/input.h"
#include "picture/jpegdc.h"
#include "picture/limits.h"
#include "picture/picture.h"

namespace kk {

namespace {

struct TJpegError {
    jpeg_error_mgr Mgr;  // first: libjpeg hands us a pointer to it
    std::jmp_buf Jump;
    bool TooManyScans;
    bool Cancelled;
};

struct TJpegSource {
    jpeg_source_mgr Mgr;  // first, as above
    const TInput* In;
    std::uint64_t Pos;  // next byte of the input to read
    JOCTET* Buffer;     // null for input in memory, which is handed out in place
    std::size_t Capacity;
    bool StartOfFile;
    bool Ended;     // the input ran out: libjpeg pads from there on
    bool InHeader;  // markers are read, no entropy-coded data
    std::uint64_t PastLastFF;  // just past the last 0xFF handed out while in the header
    JDIMENSION Next;        // the row after the last one this decoder wrote
    JDIMENSION PaddedRun;   // rows written in a row since the data's end was seen
};

constexpr std::size_t kSourceBuffer = 256 * 1024;
// A marker segment holds at most 65535 bytes after its 0xFF and code.
constexpr std::uint64_t kLongestSegment = 65537;

void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    std::longjmp(err->Jump, 1);
}

[[noreturn]] void ExitCancelled(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    err->Cancelled = true;
    std::longjmp(err->Jump, 1);
}

// Warnings (a file that ends early, corrupt data that libjpeg can step over)
// do not fail the load, and nothing goes to stderr.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

void ProgressMonitor(j_common_ptr cinfo) {
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    if (LoadCancelled()) ExitCancelled(cinfo);
    if (dinfo->input_scan_number > kMaxJpegScans) {
        err->TooManyScans = true;
        std::longjmp(err->Jump, 1);
    }
}

void InitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<TJpegSource*>(cinfo->src)->StartOfFile = true;
}

// Up to the source's capacity from pos on: a pointer into memory, or read
// into the buffer. Empty at the end.
std::size_t Chunk(TJpegSource& src, std::uint64_t pos, const JOCTET** at) {
    if (const unsigned char* mem = src.In->Memory()) {
        *at = mem + pos;
        return pos < src.In->Size() ? static_cast<std::size_t>(std::min<std::uint64_t>(src.Capacity, src.In->Size() - pos)) : 0;
    }
    *at = src.Buffer;
    return src.In->ReadAt(pos, src.Buffer, src.Capacity);
}

// Between markers libjpeg discards anything but 0xFF byte by byte, which
// over gigabytes of junk takes as long as a big decode. Once it has taken
// more bytes since the last 0xFF than any marker segment holds, it is doing
// just that, and the junk up to the next 0xFF is passed over at memory
// speed, and a sparse file's holes at once.
std::size_t PassJunk(TJpegSource& src, j_decompress_ptr cinfo, const JOCTET** at) {
    for (;;) {
        src.Pos = src.In->NextData(src.Pos);  // a hole reads as zeros
        const std::size_t n = Chunk(src, src.Pos, at);
        if (n == 0) return 0;
        if (const void* ff = std::memchr(*at, 0xFF, n)) {
            const auto skip = static_cast<std::size_t>(static_cast<const JOCTET*>(ff) - *at);
            src.Pos += skip;
            *at += skip;
            return n - skip;
        }
        src.Pos += n;
        if (LoadCancelled()) ExitCancelled(reinterpret_cast<j_common_ptr>(cinfo));
    }
}

// Positioned reads, so that a second decoder can share the open file; the
// load stops here when told to, since one chunk is at most a few
// milliseconds of libjpeg's work.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
    static const JOCTET kEoi[2] = {0xFF, JPEG_EOI};
    auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
    if (LoadCancelled()) ExitCancelled(reinterpret_cast<j_common_ptr>(cinfo));
    const JOCTET* at = nullptr;
    std::size_t n = src->InHeader && src->Pos - src->PastLastFF > kLongestSegment ? PassJunk(*src, cinfo, &at)
                                                                                  : Chunk(*src, src->Pos, &at);
    src->Pos += n;
    if (n == 0) {
        if (src->StartOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->Ended = true;
        at = kEoi;
        n = 2;
    } else if (src->InHeader) {
        for (std::size_t i = n; i-- > 0;)
            if (at[i] == 0xFF) {
                src->PastLastFF = src->Pos - n + i + 1;
                break;
            }
    }
    src->Mgr.next_input_byte = at;
    src->Mgr.bytes_in_buffer = n;
    src->StartOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    auto* src = &cinfo->src[0];
    if (count <= 0) return;
    auto left = static_cast<std::size_t>(count);
    while (left > src->bytes_in_buffer) {
        left -= src->bytes_in_buffer;
        FillInputBuffer(cinfo);
    }
    src->next_input_byte += left;
    src->bytes_in_buffer -= left;
}

void TermSource(j_decompress_ptr) {}

[[noreturn]] void RaiseFailure(bool tooManyScans, int messageCode) {
    if (tooManyScans) RaiseTooManyScans(kMaxJpegScans);
    // Out of memory, or over the limit set by LimitJpegMemory: the same
    // failure as a picture that does not fit.
    if (messageCode == JERR_OUT_OF_MEMORY || messageCode == JERR_NO_BACKING_STORE) RaiseOutOfMemory();
    RaiseJpegError(messageCode);
}

struct TJpeg {
    jpeg_decompress_struct Info{};
    TJpegError Err{};
    jpeg_progress_mgr Progress{};
    TJpegSource Source{};
    std::vector<JOCTET> Buffer;
    bool Created = false;

    TJpeg() = default;
    TJpeg(const TJpeg&) = delete;
    TJpeg& operator=(const TJpeg&) = delete;
    ~TJpeg() {
        if (Created) jpeg_destroy_decompress(&Info);
    }

    // Sets up the decompressor on the input from start on and reads the
    // header; false when libjpeg failed.
    bool Open(const TInput& in, std::uint64_t start);

    // Where libjpeg's next input byte lies in the input.
    std::uint64_t InputOffset() const { return Source.Pos - Info.src->bytes_in_buffer; }

    [[noreturn]] void Fail() const {
        if (Err.Cancelled) throw TLoadCancelled();
        RaiseFailure(Err.TooManyScans, Err.Mgr.msg_code);
    }
};

// A file of several scans is decoded through coefficient buffers for the
// whole picture, 128 bytes per 8 x 8 block of each component, allocated by
// jpeg_start_decompress on top of the picture. They are counted against the
// budget first, and libjpeg is held to that count: beyond it, it would need
// a backing store, which this build refuses with JERR_NO_BACKING_STORE.
void LimitJpegMemory(jpeg_decompress_struct& info) {
    std::uint64_t coefficients = 0;
    if (jpeg_has_multiple_scans(&info))
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& comp = info.comp_info[c];
            auto roundUp = [](std::uint64_t n, int m) { return (n + m - 1) / m * m; };
            coefficients += roundUp(comp.width_in_blocks, comp.h_samp_factor) *
                            roundUp(comp.height_in_blocks, comp.v_samp_factor) * sizeof(JBLOCK);
        }
    CheckLoadMemory(info.image_width, info.image_height, coefficients);
    info.mem->max_memory_to_use = static_cast<long>(coefficients + kLoadWorkingSet);
}

// Runs f with libjpeg's error exit landing here; false when it did.
template <class F>
[[gnu::noinline]] bool RunCatchingErrorExit(TJpeg& jpeg, F&& f) {
    if (setjmp(jpeg.Err.Jump) != 0) return false;
    f();
    return true;
}

bool TJpeg::Open(const TInput& in, std::uint64_t start) {
    Info.err = jpeg_std_error(&Err.Mgr);
    Err.Mgr.error_exit = &ErrorExit;
    Err.Mgr.emit_message = &EmitMessage;
    Err.Mgr.output_message = &OutputMessage;
    Progress.progress_monitor = &ProgressMonitor;

    if (!in.Memory()) Buffer.resize(kSourceBuffer);
    Source.In = &in;
    Source.Pos = start;
    Source.Buffer = Buffer.data();
    Source.Capacity = kSourceBuffer;
    Source.InHeader = true;
    Source.PastLastFF = start;
    Source.Mgr.init_source = &InitSource;
    Source.Mgr.fill_input_buffer = &FillInputBuffer;
    Source.Mgr.skip_input_data = &SkipInputData;
    Source.Mgr.resync_to_restart = &jpeg_resync_to_restart;
    Source.Mgr.term_source = &TermSource;

    const bool ok = RunCatchingErrorExit(*this, [&] {
        jpeg_create_decompress(&Info);
        Created = true;
        Info.progress = &Progress;
        Info.src = &Source.Mgr;
        jpeg_read_header(&Info, TRUE);
    });
    Source.InHeader = false;
    return ok;
}

// Adobe writes CMYK inverted (0 = full ink); others, rarely, do not.
void CmykToBgrx(JSAMPLE* row, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, row += 4) {
        unsigned c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        row[0] = static_cast<JSAMPLE>((y * k + 127) / 255);
        row[1] = static_cast<JSAMPLE>((m * k + 127) / 255);
        row[2] = static_cast<JSAMPLE>((c * k + 127) / 255);
        row[3] = 0xFF;
    }
}

// Where the decoded rows go.
struct TTarget {
    unsigned char* Bits;
    std::size_t Stride;
    bool Cmyk;
    bool Inverted;
};

// Whether libjpeg has met the end of the data (the input's end, or a marker
// other than a restart amid the entropy-coded data) and makes up every
// later block as all zero. Then every output row some block rows below the
// end is the same flat colour, which a one-pass Huffman decode is sure of.
bool PaddingFlat(jpeg_decompress_struct& info) {
    if (info.arith_code || info.buffered_image || jpeg_has_multiple_scans(&info)) return false;
    const auto* src = reinterpret_cast<const TJpegSource*>(info.src);
    const int marker = info.unread_marker;
    return src->Ended || (marker != 0 && (marker < 0xD0 || marker > 0xD7));
}

// Whether the next rows are copies of the flat row above them: this decoder
// has itself written enough rows of the padding right above.
bool CopyingPadding(jpeg_decompress_struct& info) {
    auto* src = reinterpret_cast<TJpegSource*>(info.src);
    if (info.output_scanline != src->Next) src->PaddedRun = 0;
    // Rows still in flight when the end was seen, and the upsampler's
    // context rows, lie within four block rows of it.
    return src->PaddedRun >= 4 * 8 * static_cast<JDIMENSION>(info.max_v_samp_factor);
}

// Reads output rows from the current one up to end; libjpeg errors longjmp.
// Where the data has ended, the rest is copied from the first flat row
// rather than decoded: a tiny file that claims a huge picture answers at
// once, with the same pixels.
void ReadRows(jpeg_decompress_struct& info, const TTarget& t, JDIMENSION end) {
    auto* src = reinterpret_cast<TJpegSource*>(info.src);
    JSAMPROW rows[16];
    while (info.output_scanline < end) {
        const JDIMENSION first = info.output_scanline;
        if (CopyingPadding(info)) {
            const unsigned char* model = t.Bits + (first - 1) * t.Stride;
            const std::size_t bytes = std::size_t{info.output_width} * 4;
            for (JDIMENSION y = first; y < end; ++y) {
                if ((y & 255) == 0 && LoadCancelled()) ExitCancelled(reinterpret_cast<j_common_ptr>(&info));
                std::memcpy(t.Bits + y * t.Stride, model, bytes);
            }
            jpeg_skip_scanlines(&info, end - first);
            src->Next = end;
            NoteLoadRows(end - first);
            return;
        }
        const bool padded = PaddingFlat(info);
        JDIMENSION count = end - first;
        if (count > 16) count = 16;
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = t.Bits + (first + i) * t.Stride;
        const JDIMENSION got = jpeg_read_scanlines(&info, rows, count);
        if (t.Cmyk)
            for (JDIMENSION i = 0; i < got; ++i) CmykToBgrx(rows[i], info.output_width, t.Inverted);
        src->Next = first + got;
        if (padded) src->PaddedRun += got;
        NoteLoadRows(got);
    }
}

// Reads the scans of a progressive file up to the first one after which
// every component has its DC coefficients: enough for a blocky full view.
void ConsumeUntilDcComplete(jpeg_decompress_struct& info) {
    bool dcComplete = false;  // as of the scan before the current one
    for (;;) {
        // jpeg_consume_input calls no progress monitor of its own.
        ProgressMonitor(reinterpret_cast<j_common_ptr>(&info));
        const int status = jpeg_consume_input(&info);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) break;
        if (status != JPEG_REACHED_SOS) continue;
        if (dcComplete) break;
        dcComplete = true;
        for (int c = 0; c < info.num_components; ++c)
            if (info.coef_bits[c][0] < 0) dcComplete = false;
    }
}

// Everything the decode steps share about one load.
struct TLoad {
    const TInput* In;
    std::uint64_t Start;  // where the JPEG data begins in the input
    const TEarlyRows* Early;
    bool Cmyk;
};

void SetOutputColour(jpeg_decompress_struct& info, bool cmyk) { info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX; }

// Previews decode at the smallest DCT scale that still covers the box fit.
void ChoosePreviewScale(jpeg_decompress_struct& info, QSize box) {
    const QSize full(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    const QSize target = FitPreviewSize(full, box);
    unsigned num = 8;
    for (unsigned n = 1; n < 8; ++n) {
        const auto w = (info.image_width * n + 7) / 8, h = (info.image_height * n + 7) / 8;
        if (w >= static_cast<unsigned>(target.width()) && h >= static_cast<unsigned>(target.height())) {
            num = n;
            break;
        }
    }
    info.scale_num = num;
    info.scale_denom = 8;
}

TTarget TargetOf(QImage& image, const jpeg_decompress_struct& info, bool cmyk) {
    return {image.bits(), static_cast<std::size_t>(image.bytesPerLine()), cmyk, info.saw_Adobe_marker != 0};
}

// The first screen of a big baseline picture, before any of the picture's
// own memory is touched: a decoder of its own, cropped to the columns the
// view shows, writes the top rows into a small buffer. Rows above the view's
// bottom still pass through the entropy decoder at full width (a file
// without restart markers cannot be entered in the middle of a row), but
// the inverse DCT, upsampling, colour conversion and the page faults stay
// with the view. The rows come a few columns wider than asked; null when
// there is nothing to show this way. A failure here stays silent: the full
// decode meets it again and reports it.
QImage CroppedFirstScreen(const TLoad& load, JDIMENSION width, JDIMENSION height) {
    const int rows = EarlyRowsWanted(load.Early, static_cast<int>(height));
    const int columns = EarlyColumnsWanted(load.Early, static_cast<int>(width));
    if (rows <= 0 || static_cast<JDIMENSION>(rows) >= height || columns <= 0) return {};
    if (std::uint64_t{static_cast<unsigned>(columns)} * static_cast<unsigned>(rows) * 4 > kLoadWorkingSet / 2)
        return {};
    TJpeg jpeg;
    QImage top;
    try {
        if (!jpeg.Open(*load.In, load.Start)) return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
    jpeg_decompress_struct& info = jpeg.Info;
    SetOutputColour(info, load.Cmyk);
    info.mem->max_memory_to_use = static_cast<long>(kLoadWorkingSet);
    // Upsampled chroma at the crop's right edge is taken as the picture's
    // edge there: two columns beyond the view keep the view's own exact.
    JDIMENSION left = 0, cropped = std::min(static_cast<JDIMENSION>(columns) + 2, width);
    if (!RunCatchingErrorExit(jpeg, [&] {
            jpeg_start_decompress(&info);
            jpeg_crop_scanline(&info, &left, &cropped);
        }))
        return {};
    top = AllocateScreenImage(static_cast<int>(info.output_width), rows);
    if (top.isNull()) return {};
    const std::jthread prefault = PrefaultAside(top);  // ahead of the rows
    const TTarget target = TargetOf(top, info, load.Cmyk);
    if (!RunCatchingErrorExit(jpeg, [&] { ReadRows(info, target, static_cast<JDIMENSION>(rows)); })) return {};
    return top;
}

bool ShowCroppedFirstScreen(const TLoad& load, JDIMENSION width, JDIMENSION height) {
    const QImage top = CroppedFirstScreen(load, width, height);
    if (top.isNull()) return false;
    const int columns = EarlyColumnsWanted(load.Early, static_cast<int>(width));
    ShowEarlyView(load.Early, QImage(top.constBits(), columns, top.height(), top.bytesPerLine(), top.format()));
    return true;
}

// A big baseline picture is decoded by two decoders at once. The calling
// thread takes the top rows, so the top of the picture is ready first; a
// helper thread runs its own decoder over the same file, skips the top part
// (entropy decoding only, which is several times cheaper than full decoding)
// and decodes the rest. Restart markers are not needed. When the calling
// thread is done with its part and the helper still has a good way to go,
// the calling thread skips ahead once more and takes the last rows too.
//
// The helper touches nothing but its own decoder, the input (positioned
// reads) and rows of the picture that no one else writes; it is joined
// before the load returns.
constexpr double kSkipCost = 0.3;  // skipping a row, relative to decoding it
constexpr JDIMENSION kMinSplitRows = 1024;
constexpr std::uint64_t kMinSplitPixels = std::uint64_t{4} << 20;

class TLowerPart {
public:
    TLowerPart(const TLoad& load, J_COLOR_SPACE colour, const TTarget& target, JDIMENSION first, JDIMENSION height)
        : Load(load), OutColour(colour), Target(target), First(first), stop_(height), next_(first) {}

    const TLoad Load;
    const J_COLOR_SPACE OutColour;
    const TTarget Target;
    const JDIMENSION First;  // rows from here on are the helper's
    const std::atomic<bool>* const CancelFlag = tLoadCancelFlag;  // the caller's
    TLoadProgress* const Progress = tLoadProgress;
    // The helper's outcome, read after the join.
    bool Failed = false;
    int MessageCode = 0;
    bool TooManyScans = false;
    bool OutOfMemory = false;

    // The helper's next band from row on: [row, returned end); the end is
    // row when it is to stop.
    JDIMENSION TakeBand(JDIMENSION row, JDIMENSION rows) {
        const std::scoped_lock lock(lock_);
        const JDIMENSION end = abort_ ? row : std::min(row + rows, stop_);
        if (end > row) next_ = end;
        return std::max(end, row);
    }
    // Where the caller takes over for the last rows (0: it does not), as
    // decided against the helper's progress; callerAt is the caller's row.
    JDIMENSION TakeOverFrom(JDIMENSION callerAt, JDIMENSION height) {
        const std::scoped_lock lock(lock_);
        const JDIMENSION row = TakeOverRow(next_, callerAt, height);
        if (row) stop_ = row;
        return row;
    }
    void Abort() {
        const std::scoped_lock lock(lock_);
        abort_ = true;
    }

    // Where the calling thread should take over from the helper, given the
    // helper's next free row and the row the caller stands at; 0: not worth it.
    static JDIMENSION TakeOverRow(JDIMENSION helperNext, JDIMENSION callerAt, JDIMENSION height) {
        // Balance (b - helperNext) decoded rows against (b - callerAt) skipped
        // and (height - b) decoded ones.
        const double b = (height + helperNext - kSkipCost * callerAt) / (2.0 - kSkipCost);
        const auto row = static_cast<JDIMENSION>(b) / 16 * 16;
        if (row < helperNext + 32 || row + 64 > height) return 0;
        return row;
    }

private:
    std::mutex lock_;  // guards the three below
    JDIMENSION stop_;  // the helper decodes up to here
    JDIMENSION next_;  // first row the helper has not yet taken on
    bool abort_ = false;
};

void DecodeLowerPart(TLowerPart& job) noexcept {
    const TCancelScope scope(job.CancelFlag);
    const TProgressScope progress(job.Progress);
    TJpeg jpeg;
    bool ok = false;
    try {
        ok = jpeg.Open(*job.Load.In, job.Load.Start);
    } catch (const std::bad_alloc&) {
        job.Failed = job.OutOfMemory = true;
        return;
    }
    jpeg_decompress_struct& info = jpeg.Info;
    if (ok) {
        info.out_color_space = job.OutColour;
        info.mem->max_memory_to_use = static_cast<long>(kLoadWorkingSet);  // one pass: no coefficient buffers
        ok = RunCatchingErrorExit(jpeg, [&] {
            jpeg_start_decompress(&info);
            jpeg_skip_scanlines(&info, job.First);
            // Copied rows in long bands: libjpeg's skip to a band's end decodes up to a block row.
            const auto band = [&] { return CopyingPadding(info) ? JDIMENSION{4096} : JDIMENSION{16}; };
            for (JDIMENSION end; (end = job.TakeBand(info.output_scanline, band())) > info.output_scanline;)
                ReadRows(info, job.Target, end);
        });
    }
    if (!ok) {
        job.Failed = true;
        job.MessageCode = jpeg.Err.Mgr.msg_code;
        job.TooManyScans = jpeg.Err.TooManyScans;
    }
}

bool Splittable(const jpeg_decompress_struct& info) {
    return !info.progressive_mode && !info.buffered_image && info.output_height >= kMinSplitRows &&
           std::uint64_t{info.output_width} * info.output_height >= kMinSplitPixels &&
           std::thread::hardware_concurrency() >= 2;
}

// The lower part's job and its thread; the thread is joined before the job goes.
struct THelper {
    std::unique_ptr<TLowerPart> Job;
    std::jthread Thread;
};

// The helper for the lower part, running; no job when the picture is
// decoded by one thread (too small, or no thread to be had).
THelper StartLowerPart(const TLoad& load, const jpeg_decompress_struct& info, const TTarget& target) {
    if (!Splittable(info)) return {};
    const JDIMENSION height = info.output_height;
    // A little below the middle: the helper's skip costs it time.
    const JDIMENSION first = static_cast<JDIMENSION>(height / (2.0 - kSkipCost * 0.5)) / 16 * 16;
    THelper helper{std::make_unique<TLowerPart>(load, info.out_color_space, target, first, height), {}};
    try {
        helper.Thread = std::jthread(&DecodeLowerPart, std::ref(*helper.Job));
    } catch (const std::system_error&) {
        return {};  // decode alone
    }
    return helper;
}

// One pass from the first row on, the lower part on a helper thread where
// that pays. The top rows go out early: cropped to the view before the
// picture is touched where the file allows, else once they are decoded.
QImage DecodeSequential(TJpeg& jpeg, const TLoad& load, QImage image) {
    jpeg_decompress_struct& info = jpeg.Info;
    const TTarget target = TargetOf(image, info, load.Cmyk);
    const JDIMENSION height = info.output_height;
    const bool shown = !info.progressive_mode && ShowCroppedFirstScreen(load, info.output_width, height);
    // Only now: on two cores the helper would take the core that the first
    // screen's paint and the display server need.
    StartLoadRows(height);
    THelper helper = StartLowerPart(load, info, target);
    TLowerPart* const lower = helper.Job.get();
    const int earlyRows = shown ? 0 : EarlyRowsWanted(load.Early, static_cast<int>(height));
    const auto upTo = [&](JDIMENSION end) {
        return RunCatchingErrorExit(jpeg, [&] {
            if (earlyRows > 0 && info.output_scanline < static_cast<JDIMENSION>(earlyRows) &&
                end >= static_cast<JDIMENSION>(earlyRows)) {
                ReadRows(info, target, static_cast<JDIMENSION>(earlyRows));
                ShowEarlyRows(load.Early, image, earlyRows);
            }
            ReadRows(info, target, end);
        });
    };
    if (!lower) {
        if (!upTo(height)) jpeg.Fail();
        return image;
    }
    bool ok = upTo(lower->First);
    if (ok) {
        if (const JDIMENSION takeOver = lower->TakeOverFrom(lower->First, height))
            ok = RunCatchingErrorExit(jpeg, [&] {
                jpeg_skip_scanlines(&info, takeOver - info.output_scanline);
                ReadRows(info, target, height);
            });
    } else {
        lower->Abort();
    }
    helper.Thread.join();
    // The error that comes first in the file wins, as in one pass.
    if (!ok) jpeg.Fail();
    ThrowIfLoadCancelled();
    if (lower->Failed) {
        if (lower->OutOfMemory) RaiseOutOfMemory();
        RaiseFailure(lower->TooManyScans, lower->MessageCode);
    }
    return image;
}

// The first scan of a progressive file as the quick first look reads it:
// false unless it carries the DC of every component, Huffman-coded, of a
// grey or three-component colour picture.
bool FirstDcScan(const TJpeg& jpeg, TDcScan& scan) {
    const jpeg_decompress_struct& info = jpeg.Info;
    if (!info.progressive_mode || info.arith_code || info.data_precision != 8) return false;
    if (info.comps_in_scan != info.num_components || info.Ss != 0 || info.Se != 0 || info.Ah != 0) return false;
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB)
        return false;
    scan.Width = static_cast<int>(info.image_width);
    scan.Height = static_cast<int>(info.image_height);
    scan.MaxH = info.max_h_samp_factor;
    scan.MaxV = info.max_v_samp_factor;
    scan.RestartInterval = static_cast<int>(info.restart_interval);
    scan.Al = info.Al;
    scan.Rgb = info.jpeg_color_space == JCS_RGB;
    scan.DataStart = jpeg.InputOffset();
    scan.Components.clear();
    for (int i = 0; i < info.comps_in_scan; ++i) {
        const jpeg_component_info& c = *info.cur_comp_info[i];
        const JHUFF_TBL* dc = c.dc_tbl_no >= 0 && c.dc_tbl_no < NUM_HUFF_TBLS ? info.dc_huff_tbl_ptrs[c.dc_tbl_no] : nullptr;
        const JQUANT_TBL* q = c.quant_tbl_no >= 0 && c.quant_tbl_no < NUM_QUANT_TBLS ? info.quant_tbl_ptrs[c.quant_tbl_no] : nullptr;
        if (!dc || !q) return false;
        TDcComponent d{};
        d.Role = c.component_index;
        d.H = c.h_samp_factor;
        d.V = c.v_samp_factor;
        d.WidthInBlocks = static_cast<int>(c.width_in_blocks);
        d.HeightInBlocks = static_cast<int>(c.height_in_blocks);
        d.Q0 = static_cast<std::uint16_t>(q->quantval[0]);
        std::copy(std::begin(dc->bits), std::end(dc->bits), d.Bits.begin());
        std::copy(std::begin(dc->huffval), std::end(dc->huffval), d.Values.begin());
        scan.Components.push_back(d);
    }
    return true;
}

// The quick first look of a progressive file; null when there is none. A
// failure stays silent: the full decode meets it and reports it.
QImage DcFirstLookOf(const TJpeg& jpeg, const TLoad& load, int rows) noexcept {
    try {
        TDcScan scan;
        if (!FirstDcScan(jpeg, scan)) return {};
        int columns = EarlyColumnsWanted(load.Early, scan.Width);
        if (columns == 0) columns = scan.Width;
        if (std::uint64_t{static_cast<unsigned>(columns)} * static_cast<unsigned>(rows) * 4 > kLoadWorkingSet / 2)
            return {};
        return DcFirstLook(*load.In, scan, columns, rows);
    } catch (...) {
        return {};
    }
}

bool ShowDcFirstLook(const TJpeg& jpeg, const TLoad& load, int rows) noexcept {
    const QImage look = DcFirstLookOf(jpeg, load, rows);
    if (look.isNull()) return false;
    ShowEarlyView(load.Early, look);
    return true;
}

// A progressive file is read whole into coefficients before its pixels can
// be final. With early rows wanted, the first look is drawn from the scans
// that give every component its DC coefficients; at 1/8 scale (a preview)
// those scans are all there is to read.
QImage DecodeBuffered(TJpeg& jpeg, const TLoad& load, QImage image, int earlyRows, bool dcOnly) {
    jpeg_decompress_struct& info = jpeg.Info;
    const TTarget target = TargetOf(image, info, load.Cmyk);
    const bool ok = RunCatchingErrorExit(jpeg, [&] {
        ConsumeUntilDcComplete(info);
        if (!dcOnly) {
            jpeg_start_output(&info, info.input_scan_number);
            ReadRows(info, target, static_cast<JDIMENSION>(earlyRows));
            jpeg_finish_output(&info);
            ShowEarlyRows(load.Early, image, earlyRows);
            while (!jpeg_input_complete(&info)) {
                ProgressMonitor(reinterpret_cast<j_common_ptr>(&info));
                const int status = jpeg_consume_input(&info);
                if (status == JPEG_SUSPENDED || status == JPEG_REACHED_EOI) break;
            }
        }
        jpeg_start_output(&info, info.input_scan_number);
        StartLoadRows(info.output_height);
        ReadRows(info, target, info.output_height);
    });
    if (!ok) jpeg.Fail();
    return image;
}

}  // namespace

QImage DecodeJpeg(TInput& in, QSize box, QSize* natural, const TEarlyRows* early) {
    TJpeg jpeg;
    if (!jpeg.Open(in, in.Position())) jpeg.Fail();
    jpeg_decompress_struct& info = jpeg.Info;
    LimitJpegMemory(info);
    if (natural) *natural = QSize(static_cast<int>(info.image_width), static_cast<int>(info.image_height));

    const bool preview = box.isValid();
    const TLoad load{&in, in.Position(), preview ? nullptr : early,
                     info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK};
    SetOutputColour(info, load.Cmyk);
    if (preview) ChoosePreviewScale(info, box);
    if (!RunCatchingErrorExit(jpeg, [&] { jpeg_calc_output_dimensions(&info); })) jpeg.Fail();
    const JDIMENSION width = info.output_width, height = info.output_height;

    if (!info.progressive_mode) {
        // Mapped, not yet touched: the first screen does not wait for the picture's pages.
        QImage image = AllocatePicture(static_cast<int>(width), static_cast<int>(height));
        if (!RunCatchingErrorExit(jpeg, [&] { jpeg_start_decompress(&info); })) jpeg.Fail();
        return DecodeSequential(jpeg, load, std::move(image));
    }

    // At 1/8 scale only DC coefficients show, and a progressive file sends them first.
    const bool dcOnly = preview && info.scale_num == 1;
    if (dcOnly) {
        // Without coefficient memory for the whole picture, which for a big
        // scan is hundreds of megabytes and seconds of work.
        TDcScan scan;
        if (FirstDcScan(jpeg, scan)) {
            QImage blocks = DcBlocks(in, scan, static_cast<int>(width), static_cast<int>(height));
            if (blocks.size() == QSize(static_cast<int>(width), static_cast<int>(height))) return blocks;
        }
        ThrowIfLoadCancelled();
    }
    // The quick first look comes before the coefficient memory for the
    // whole picture is set up; failing that, libjpeg's own once it has the DC.
    // After the quick look the top rows show once more when they are final,
    // well before the rest (the output pass is a good part of the load).
    int earlyRows = EarlyRowsWanted(load.Early, static_cast<int>(height));
    const bool firstLook = earlyRows > 0 && static_cast<JDIMENSION>(earlyRows) < height &&
                           (load.Early->FirstLookShown || ShowDcFirstLook(jpeg, load, earlyRows));
    if (firstLook) earlyRows = 0;
    if (dcOnly || earlyRows > 0) info.buffered_image = TRUE;
    if (dcOnly) info.do_block_smoothing = FALSE;

    QImage image = AllocatePicture(static_cast<int>(width), static_cast<int>(height));
    // The coefficients are read before any pixel is written; meanwhile the
    // other core has the picture's pages mapped.
    std::jthread prefault;
    if (!preview && std::uint64_t{width} * height >= kMinSplitPixels) prefault = PrefaultAside(image);
    if (!RunCatchingErrorExit(jpeg, [&] { jpeg_start_decompress(&info); })) jpeg.Fail();
    if (info.buffered_image) return DecodeBuffered(jpeg, load, std::move(image), earlyRows, dcOnly);
    return DecodeSequential(jpeg, load, std::move(image));
}

QImage DecodeJpegFirstScreen(TInput& in, int columns, int rows, bool* final) {
    TJpeg jpeg;
    if (!jpeg.Open(in, in.Position())) return {};
    jpeg_decompress_struct& info = jpeg.Info;
    TEarlyRows early;
    early.Rows = rows;
    early.Columns = columns;
    early.Ready = [](const QImage&) {};
    const TLoad load{&in, in.Position(), &early, info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK};
    SetOutputColour(info, load.Cmyk);
    if (!RunCatchingErrorExit(jpeg, [&] { jpeg_calc_output_dimensions(&info); })) return {};
    if (final) *final = !info.progressive_mode;
    const int wanted = EarlyRowsWanted(&early, static_cast<int>(info.output_height));
    if (info.progressive_mode)
        return wanted > 0 && static_cast<JDIMENSION>(wanted) < info.output_height ? DcFirstLookOf(jpeg, load, wanted)
                                                                                  : QImage();
    return CroppedFirstScreen(load, info.output_width, info.output_height);
}

}  // namespace kk
