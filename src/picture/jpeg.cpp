// JPEG through libjpeg(-turbo), decoded straight into the picture's scanlines.
//
// libjpeg reports fatal errors through error_exit, which must not return. It
// longjmps back to Guarded(); only after that frame has returned do we throw,
// so no C++ exception ever unwinds through libjpeg's C frames, and the code
// between setjmp and longjmp creates no objects that need destructors.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "picture/cancel.h"
#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/imagealloc.h"
#include "picture/input.h"
#include "picture/limits.h"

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
    TInput* In;
    JOCTET* Buffer;
    std::size_t Capacity;
    bool StartOfFile;
};

constexpr std::size_t kSourceBuffer = 256 * 1024;

void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    std::longjmp(err->Jump, 1);
}

// Warnings (a file that ends early, corrupt data that libjpeg can step over)
// do not fail the load, and nothing goes to stderr.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

void ProgressMonitor(j_common_ptr cinfo) {
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    if (LoadCancelled()) {
        err->Cancelled = true;
        std::longjmp(err->Jump, 1);
    }
    if (dinfo->input_scan_number > kMaxJpegScans) {
        err->TooManyScans = true;
        std::longjmp(err->Jump, 1);
    }
}

void InitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<TJpegSource*>(cinfo->src)->StartOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<TJpegSource*>(cinfo->src);
    std::size_t n = src->In->ReadSome(src->Buffer, src->Capacity);
    if (n == 0) {
        if (src->StartOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->Buffer[0] = 0xFF;
        src->Buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->Mgr.next_input_byte = src->Buffer;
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

    [[noreturn]] void Fail() const {
        if (Err.Cancelled) throw TLoadCancelled();
        if (Err.TooManyScans) RaiseTooManyScans(kMaxJpegScans);
        // Out of memory, or over the limit set by LimitJpegMemory: the same
        // failure as a picture that does not fit.
        if (Err.Mgr.msg_code == JERR_OUT_OF_MEMORY || Err.Mgr.msg_code == JERR_NO_BACKING_STORE)
            RaiseOutOfMemory();
        RaiseJpegError(Err.Mgr.msg_code);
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
[[gnu::noinline]] bool Guarded(TJpeg& jpeg, F&& f) {
    if (setjmp(jpeg.Err.Jump) != 0) return false;
    f();
    return true;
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

}  // namespace

QImage DecodeJpeg(TInput& in, QSize box, QSize* natural) {
    TJpeg jpeg;
    jpeg.Info.err = jpeg_std_error(&jpeg.Err.Mgr);
    jpeg.Err.Mgr.error_exit = &ErrorExit;
    jpeg.Err.Mgr.emit_message = &EmitMessage;
    jpeg.Err.Mgr.output_message = &OutputMessage;
    jpeg.Progress.progress_monitor = &ProgressMonitor;

    const unsigned char* mem = in.Memory();
    if (!mem) {
        jpeg.Buffer.resize(kSourceBuffer);
        jpeg.Source.In = &in;
        jpeg.Source.Buffer = jpeg.Buffer.data();
        jpeg.Source.Capacity = jpeg.Buffer.size();
        jpeg.Source.Mgr.init_source = &InitSource;
        jpeg.Source.Mgr.fill_input_buffer = &FillInputBuffer;
        jpeg.Source.Mgr.skip_input_data = &SkipInputData;
        jpeg.Source.Mgr.resync_to_restart = &jpeg_resync_to_restart;
        jpeg.Source.Mgr.term_source = &TermSource;
    }
    const auto memSize = static_cast<unsigned long>(in.Remaining());
    const unsigned char* memStart = mem ? mem + in.Position() : nullptr;

    const bool headerOk = Guarded(jpeg, [&] {
        jpeg_create_decompress(&jpeg.Info);
        jpeg.Created = true;
        jpeg.Info.progress = &jpeg.Progress;
        if (memStart)
            jpeg_mem_src(&jpeg.Info, memStart, memSize);
        else
            jpeg.Info.src = &jpeg.Source.Mgr;
        jpeg_read_header(&jpeg.Info, TRUE);
    });
    if (!headerOk) jpeg.Fail();

    jpeg_decompress_struct& info = jpeg.Info;
    const QSize full(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    LimitJpegMemory(info);
    if (natural) *natural = full;

    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;

    // Previews decode at the smallest DCT scale that still covers the box fit.
    if (box.isValid()) {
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
    if (!Guarded(jpeg, [&] { jpeg_calc_output_dimensions(&info); })) jpeg.Fail();
    // At 1/8 scale only DC coefficients show. A progressive file sends them
    // first, so its preview can stop reading once every component has them.
    const bool dcOnly = box.isValid() && info.progressive_mode && info.scale_num == 1;
    if (dcOnly) {
        info.buffered_image = TRUE;
        info.do_block_smoothing = FALSE;
    }

    QImage image = AllocatePicture(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    unsigned char* const bits = image.bits();
    const auto stride = static_cast<std::size_t>(image.bytesPerLine());
    const bool inverted = info.saw_Adobe_marker != 0;

    const bool pixelsOk = Guarded(jpeg, [&] {
        jpeg_start_decompress(&info);
        if (dcOnly) {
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
            jpeg_start_output(&info, info.input_scan_number);
        }
        JSAMPROW rows[16];
        while (info.output_scanline < info.output_height) {
            const JDIMENSION first = info.output_scanline;
            JDIMENSION count = info.output_height - first;
            if (count > 16) count = 16;
            for (JDIMENSION i = 0; i < count; ++i) rows[i] = bits + (first + i) * stride;
            const JDIMENSION got = jpeg_read_scanlines(&info, rows, count);
            if (cmyk)
                for (JDIMENSION i = 0; i < got; ++i) CmykToBgrx(rows[i], info.output_width, inverted);
        }
    });
    if (!pixelsOk) jpeg.Fail();
    return image;
}

}  // namespace kk
