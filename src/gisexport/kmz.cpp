#include "gisexport/kmz.h"

// libjpeg reports fatal errors through error_exit, which must not return: it
// longjmps back to the frame that called setjmp, where no object with a
// destructor lives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include <jpeglib.h>

#include "calibfiles/inifile.h"
#include "calibfiles/safefile.h"
#include "core/exception.h"
#include "core/fileio.h"
#include "core/pathparts.h"
#include "gisexport/kmztiles.h"

namespace kk {

namespace {

constexpr int kJpegQuality = 85;

// --- pixels ----------------------------------------------------------------

// One picture pixel as RGB on white.
struct TPixelReader {
    const QImage& Image;
    QImage::Format Format;

    explicit TPixelReader(const QImage& image) : Image(image), Format(image.format()) {}

    void Get(int x, int y, float rgb[3]) const noexcept {
        if (Format == QImage::Format_RGB32 || Format == QImage::Format_ARGB32_Premultiplied) {
            const QRgb p = reinterpret_cast<const QRgb*>(Image.constScanLine(y))[x];
            // Premultiplied colour over white: c + (255 - alpha); RGB32 is opaque.
            const int lift = Format == QImage::Format_RGB32 ? 0 : 255 - qAlpha(p);
            rgb[0] = static_cast<float>(qRed(p) + lift);
            rgb[1] = static_cast<float>(qGreen(p) + lift);
            rgb[2] = static_cast<float>(qBlue(p) + lift);
            return;
        }
        const QRgb p = Image.pixel(x, y);
        const float a = static_cast<float>(qAlpha(p)) / 255.0f;
        const float white = 255.0f * (1 - a);
        rgb[0] = static_cast<float>(qRed(p)) * a + white;
        rgb[1] = static_cast<float>(qGreen(p)) * a + white;
        rgb[2] = static_cast<float>(qBlue(p)) * a + white;
    }
};

// The source pixels that one reduced pixel covers along one axis, with the
// share of each: output pixel i covers [i * s, (i + 1) * s).
struct TCover {
    int First = 0;
    std::vector<float> Weights;
};

TCover CoverOf(long long i, long double s, int sourceSize) {
    const long double a = i * s;
    const long double b = std::min<long double>((i + 1) * s, sourceSize);
    TCover c;
    c.First = static_cast<int>(std::floor(a));
    const int last = std::min(sourceSize, static_cast<int>(std::ceil(b)));
    for (int j = c.First; j < last; ++j) {
        const long double w = std::min<long double>(b, j + 1) - std::max<long double>(a, j);
        c.Weights.push_back(static_cast<float>(w / (b - a)));
    }
    if (c.Weights.empty()) c.Weights.push_back(1.0f);  // rounding at the very end
    return c;
}

// Rounded half away from zero, as lround, which costs a call per channel;
// v + 0.5 is exact in double.
unsigned char ToByte(float v) noexcept {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<unsigned char>(static_cast<double>(v) + 0.5);
}

// Makes the tile's rows one at a time, averaging the source pixels that each
// reduced pixel covers. A source row's pixels are first averaged along the
// row, once for the two or so reduced rows that it falls into.
class TTileRows {
public:
    TTileRows(const QImage& image, const TKmzPlan& plan, const TKmzTile& tile)
        : reader_(image), plan_(plan), tile_(tile), acc_(static_cast<std::size_t>(tile.Width) * 3) {
        sx_ = static_cast<long double>(plan.SourceWidth) / plan.Width;
        sy_ = static_cast<long double>(plan.SourceHeight) / plan.Height;
        if (plan.Reduced())
            for (int x = 0; x < tile.Width; ++x) columns_.push_back(CoverOf(tile.X + x, sx_, plan.SourceWidth));
        for (TAlongRow& cached : cache_) cached.Sums.resize(acc_.size());
    }

    void Row(int y, unsigned char* out) noexcept {
        float rgb[3];
        if (!plan_.Reduced()) {
            for (int x = 0; x < tile_.Width; ++x) {
                reader_.Get(tile_.X + x, tile_.Y + y, rgb);
                for (int k = 0; k < 3; ++k) out[3 * x + k] = ToByte(rgb[k]);
            }
            return;
        }
        std::fill(acc_.begin(), acc_.end(), 0.0f);
        const TCover rows = CoverOf(tile_.Y + y, sy_, plan_.SourceHeight);
        for (std::size_t r = 0; r < rows.Weights.size(); ++r) {
            const int sy = std::min(rows.First + static_cast<int>(r), plan_.SourceHeight - 1);
            const float wy = rows.Weights[r];
            const std::vector<float>& sums = AlongRow(sy);
            for (std::size_t i = 0; i < acc_.size(); ++i) acc_[i] += wy * sums[i];
        }
        for (std::size_t i = 0; i < acc_.size(); ++i) out[i] = ToByte(acc_[i]);
    }

private:
    struct TAlongRow {
        int SourceRow = -1;
        std::vector<float> Sums;  // per reduced column and channel
    };

    // Source row sy averaged over each reduced column's cover.
    const std::vector<float>& AlongRow(int sy) noexcept {
        for (const TAlongRow& cached : cache_)
            if (cached.SourceRow == sy) return cached.Sums;
        TAlongRow& row = cache_[oldest_];
        oldest_ = 1 - oldest_;
        row.SourceRow = sy;
        const bool direct = reader_.Format == QImage::Format_RGB32 || reader_.Format == QImage::Format_ARGB32_Premultiplied;
        const auto* line = reinterpret_cast<const QRgb*>(reader_.Image.constScanLine(sy));
        float rgb[3];
        for (int x = 0; x < tile_.Width; ++x) {
            const TCover& col = columns_[static_cast<std::size_t>(x)];
            float sum[3] = {0, 0, 0};
            for (std::size_t c = 0; c < col.Weights.size(); ++c) {
                const int sx = std::min(col.First + static_cast<int>(c), plan_.SourceWidth - 1);
                if (direct) {
                    const QRgb p = line[sx];
                    const int lift = reader_.Format == QImage::Format_RGB32 ? 0 : 255 - qAlpha(p);
                    rgb[0] = static_cast<float>(qRed(p) + lift);
                    rgb[1] = static_cast<float>(qGreen(p) + lift);
                    rgb[2] = static_cast<float>(qBlue(p) + lift);
                } else {
                    reader_.Get(sx, sy, rgb);
                }
                for (int k = 0; k < 3; ++k) sum[k] += col.Weights[c] * rgb[k];
            }
            for (int k = 0; k < 3; ++k) row.Sums[static_cast<std::size_t>(3 * x + k)] = sum[k];
        }
        return row.Sums;
    }

    TPixelReader reader_;
    const TKmzPlan& plan_;
    const TKmzTile& tile_;
    long double sx_ = 1, sy_ = 1;
    std::vector<TCover> columns_;
    std::vector<float> acc_;
    std::array<TAlongRow, 2> cache_;
    int oldest_ = 0;
};

// --- JPEG ------------------------------------------------------------------

struct TJpegError {
    jpeg_error_mgr Mgr;  // first, so that libjpeg's pointer is ours
    std::jmp_buf Jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump, 1);
}
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

// Between setjmp and the last libjpeg call only plain data lives here.
bool Compress(TTileRows& rows, int width, int height, unsigned char* rowBuffer, unsigned char** data,
              unsigned long* size) {
    jpeg_compress_struct cinfo;
    TJpegError err;
    cinfo.err = jpeg_std_error(&err.Mgr);
    err.Mgr.error_exit = &ErrorExit;
    err.Mgr.emit_message = &EmitMessage;
    err.Mgr.output_message = &OutputMessage;
    if (setjmp(err.Jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, data, size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);  // baseline, as the devices want it
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < height; ++y) {
        rows.Row(y, rowBuffer);
        JSAMPROW row = rowBuffer;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// --- the archive -----------------------------------------------------------

// A tile that is encoded when the archive first asks for it and dropped once
// it has been read.
struct TTileSource {
    const QImage* Picture;
    const TKmzPlan* Plan;
    const TKmzTile* Tile;
    TKmzTileEncoder* Encoder;  // has it encoded ahead
    std::size_t Index;
    std::string Bytes;
    std::size_t Pos = 0;
    bool Encoded = false;
    zip_int64_t Size = -1;
    std::exception_ptr Failure;
    zip_error_t Error;
    time_t Time;
    const TKmzWatch* Watch;
    bool* Cancelled;  // the archive's, shared by its tiles
};

zip_int64_t TileCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
    auto* s = static_cast<TTileSource*>(userdata);
    auto encode = [s]() -> bool {
        if (s->Encoded) return true;
        if (s->Watch->Cancel && s->Watch->Cancel->load(std::memory_order_relaxed)) {
            *s->Cancelled = true;
            zip_error_set(&s->Error, ZIP_ER_INTERNAL, 0);
            return false;
        }
        try {
            std::optional<std::string> ahead = s->Encoder->Take(s->Index);
            s->Bytes = ahead ? std::move(*ahead) : EncodeKmzTile(*s->Picture, *s->Plan, *s->Tile);
            s->Encoded = true;
            // Asked first for the size, just before the entry is written.
            if (s->Size < 0 && s->Watch->TileWritten) s->Watch->TileWritten(s->Index + 1, s->Plan->Tiles.size());
            return true;
        } catch (...) {
            s->Failure = std::current_exception();
            zip_error_set(&s->Error, ZIP_ER_INTERNAL, 0);
            return false;
        }
    };
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            s->Pos = 0;
            return encode() ? 0 : -1;
        case ZIP_SOURCE_READ: {
            const std::size_t n = std::min<std::size_t>(len, s->Bytes.size() - s->Pos);
            std::copy_n(s->Bytes.data() + s->Pos, n, static_cast<char*>(data));
            s->Pos += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            std::string().swap(s->Bytes);  // gives the memory back (assignment may keep it)
            s->Encoded = false;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->mtime = s->Time;
            st->valid |= ZIP_STAT_MTIME;
            // The archive asks just before it writes the entry. With the size
            // known it writes plain zip headers, not the zip64 ones that
            // devices may not read.
            // It asks again after the write: the size is kept for that, the
            // bytes are not.
            if (s->Size < 0) {
                if (!encode()) return -1;
                s->Size = static_cast<zip_int64_t>(s->Bytes.size());
            }
            st->size = static_cast<zip_uint64_t>(s->Size);
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->Error, data, len);
        case ZIP_SOURCE_FREE:
            std::string().swap(s->Bytes);
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        default:
            zip_error_set(&s->Error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// The archive itself, written into the file descriptor that the safe replace
// hands over: no file of libzip's own, so an interrupted save leaves nothing
// but what the replace knows to clean up.
struct TArchiveFile {
    int Fd = -1;
    zip_uint64_t Pos = 0;  // of reading and of writing alike: libzip does one at a time
    zip_uint64_t End = 0;
    zip_error_t Error;
};

zip_int64_t ArchiveCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
    auto* a = static_cast<TArchiveFile*>(userdata);
    const auto failed = [a](int err) {
        zip_error_set(&a->Error, ZIP_ER_WRITE, err);
        return zip_int64_t{-1};
    };
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_BEGIN_WRITE:
            if (cmd == ZIP_SOURCE_BEGIN_WRITE) {
                if (::ftruncate(a->Fd, 0) != 0) return failed(errno);
                a->End = 0;
            }
            a->Pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const ssize_t n = ::pread(a->Fd, data, len, static_cast<off_t>(a->Pos));
            if (n < 0) return failed(errno);
            a->Pos += static_cast<zip_uint64_t>(n);
            return n;
        }
        case ZIP_SOURCE_WRITE: {
            const std::string_view bytes(static_cast<const char*>(data), len);
            if (const int err = WriteAllAt(a->Fd, bytes, static_cast<off_t>(a->Pos))) return failed(err);
            a->Pos += len;
            a->End = std::max(a->End, a->Pos);
            return static_cast<zip_int64_t>(len);
        }
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t at = zip_source_seek_compute_offset(a->Pos, a->End, data, len, &a->Error);
            if (at < 0) return -1;
            a->Pos = static_cast<zip_uint64_t>(at);
            return 0;
        }
        case ZIP_SOURCE_TELL:
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(a->Pos);
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = a->End;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_REMOVE:
            if (::ftruncate(a->Fd, 0) != 0) return failed(errno);
            a->Pos = a->End = 0;
            return 0;
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_COMMIT_WRITE:  // the replace syncs the file before it takes the name
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&a->Error, data, len);
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        default:
            zip_error_set(&a->Error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

struct TZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

[[noreturn]] void WriteFailed(const std::string& target) {
    throw Exception("EInOutError", IniWriteErrorText(target));
}

// doc.kml and the tiles into fd; 0 or an errno value, and a tile's own
// failure (out of memory) in failure.
int WriteArchive(int fd, const std::string& kml, const TKmzPlan& plan, const QImage& picture,
                 const TKmzWatch& watch, bool& cancelled, std::exception_ptr& failure) {
    TArchiveFile file;
    file.Fd = fd;
    zip_error_init(&file.Error);
    zip_error_t openError;
    zip_error_init(&openError);
    zip_source_t* archive = zip_source_function_create(&ArchiveCallback, &file, &openError);
    std::unique_ptr<zip_t, TZipCloser> zip(archive ? zip_open_from_source(archive, ZIP_CREATE | ZIP_TRUNCATE, &openError)
                                                   : nullptr);
    zip_error_fini(&openError);
    if (!zip) {
        if (archive) zip_source_free(archive);
        zip_error_fini(&file.Error);
        return EIO;
    }
    std::vector<std::unique_ptr<TTileSource>> sources;
    bool added = true;
    {
        zip_source_t* src = zip_source_buffer(zip.get(), kml.data(), kml.size(), 0);
        const zip_int64_t idx = src ? zip_file_add(zip.get(), "doc.kml", src, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            if (src) zip_source_free(src);
            added = false;
        }
    }
    const time_t now = std::time(nullptr);
    TKmzTileEncoder encoder(picture, plan);
    for (const TKmzTile& tile : plan.Tiles) {
        if (!added) break;
        auto s = std::make_unique<TTileSource>();
        s->Picture = &picture;
        s->Plan = &plan;
        s->Tile = &tile;
        s->Encoder = &encoder;
        s->Index = static_cast<std::size_t>(&tile - plan.Tiles.data());
        s->Time = now;
        s->Watch = &watch;
        s->Cancelled = &cancelled;
        zip_error_init(&s->Error);
        zip_source_t* src = zip_source_function(zip.get(), &TileCallback, s.get());
        const zip_int64_t idx = src ? zip_file_add(zip.get(), tile.Href.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            if (src) zip_source_free(src);
            added = false;
            break;
        }
        // JPEG data does not shrink any further.
        zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
        sources.push_back(std::move(s));
    }
    int err = 0;
    if (!added || zip_close(zip.get()) != 0) {
        err = zip_error_code_system(&file.Error) != 0 ? zip_error_code_system(&file.Error) : EIO;
        zip.reset();  // discards
        for (auto& s : sources)
            if (s->Failure) failure = s->Failure;
    } else {
        zip.release();  // zip_close freed it
    }
    for (auto& s : sources) zip_error_fini(&s->Error);
    zip_error_fini(&file.Error);
    return err;
}

}  // namespace

std::string EncodeKmzTile(const QImage& picture, const TKmzPlan& plan, const TKmzTile& tile) {
    TTileRows rows(picture, plan, tile);
    std::vector<unsigned char> rowBuffer(static_cast<std::size_t>(tile.Width) * 3);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    const bool ok = Compress(rows, tile.Width, tile.Height, rowBuffer.data(), &data, &size);
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
    if (!ok) throw Exception("EOutOfMemory", "Zu wenig Arbeitsspeicher");
    return std::string(reinterpret_cast<const char*>(data), size);
}

TKmzPlan WriteKmz(const std::string& target, const QImage& picture, const TCalibration& c,
                  const std::string& documentName, const TKmzWatch& watch) {
    const TKmzPlan plan = PlanKmzTiles(picture.width(), picture.height(), c);
    const std::string kml = KmlDocumentText(documentName, plan);

    // The same replace as every other file: links followed, a file that
    // refuses writing not got round, a long name's temporary name shortened,
    // nothing left behind by an interruption.
    std::exception_ptr failure;
    bool cancelled = false;
    const int err = ReplaceFileWith(
        target, [&](int fd) { return WriteArchive(fd, kml, plan, picture, watch, cancelled, failure); });
    if (cancelled && err != 0) throw TKmzCancelled();
    if (failure) std::rethrow_exception(failure);
    if (err != 0) WriteFailed(target);
    return plan;
}

}  // namespace kk
