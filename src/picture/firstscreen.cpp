#include "picture/firstscreen.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "picture/cancel.h"
#include "picture/decoders.h"
#include "picture/input.h"
#include "picture/registry.h"

namespace kk {

namespace {

// What tells one version of a file from another.
struct TFileStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;
    timespec Modified{};
    // A file rewritten in place with its modification time put back (cp -p,
    // rsync -t, touch -r) differs only here: the change time cannot be set.
    timespec Changed{};

    bool operator==(const TFileStamp& o) const {
        return Device == o.Device && Inode == o.Inode && Size == o.Size && Modified.tv_sec == o.Modified.tv_sec &&
               Modified.tv_nsec == o.Modified.tv_nsec && Changed.tv_sec == o.Changed.tv_sec &&
               Changed.tv_nsec == o.Changed.tv_nsec;
    }
};

std::optional<TFileStamp> StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return TFileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

}  // namespace

struct TFirstScreenAhead::TJob {
    std::string Path;
    QSize View;
    TFileStamp Stamp;
    std::atomic<bool> Cancel{false};
    // Written by the thread before it sets Done, read after Done.
    QImage Result;
    bool Final = true;
    std::mutex Lock;
    std::condition_variable Finished;
    bool Done = false;  // under Lock

    void Run() noexcept {
        {
            const TCancelScope scope(Cancel);
            try {
                const auto in = TInput::OpenFile(Path);
                Result = DecodeJpegFirstScreen(*in, View.width(), View.height(), &Final);
            } catch (...) {
                Result = QImage();  // the load meets the failure and reports it
            }
        }
        const std::scoped_lock lock(Lock);
        Done = true;
        Finished.notify_all();
    }

    void Wait() {
        std::unique_lock lock(Lock);
        Finished.wait(lock, [this] { return Done; });
    }
};

namespace {

bool IsJpegPath(const std::string& path) {
    try {
        return PictureKindFor(PictureFileExtension(path)) == TPictureKind::Jpeg;
    } catch (...) {
        return false;  // no picture the load would take
    }
}

// Told to stop, the job finishes on its thread, which holds it till then.
void Drop(std::shared_ptr<TFirstScreenAhead::TJob> job) {
    if (job) job->Cancel = true;
}

}  // namespace

TFirstScreenAhead::TFirstScreenAhead() = default;
TFirstScreenAhead::~TFirstScreenAhead() { Forget(); }

void TFirstScreenAhead::Prepare(const std::string& path, QSize view) {
    Forget();
    if (view.isEmpty() || !IsJpegPath(path)) return;
    const std::optional<TFileStamp> stamp = StampOf(path);
    if (!stamp) return;
    auto job = std::make_shared<TJob>();
    job->Path = path;
    job->View = view;
    job->Stamp = *stamp;
    try {
        std::thread([job] { job->Run(); }).detach();
    } catch (const std::system_error&) {
        return;  // then the load makes it, as without this
    }
    job_ = std::move(job);
}

std::optional<TFirstScreen> TFirstScreenAhead::Take(const std::string& path, QSize view) {
    std::shared_ptr<TJob> job = std::move(job_);
    if (!job) return std::nullopt;
    // The same file may be named another way (a link, a relative path).
    const std::optional<TFileStamp> now = StampOf(path);
    if (job->View != view || !now || !(*now == job->Stamp)) {
        Drop(std::move(job));
        return std::nullopt;
    }
    job->Wait();
    if (job->Result.isNull() || StampOf(path) != now) return std::nullopt;
    return TFirstScreen{std::move(job->Result), job->Final};
}

void TFirstScreenAhead::Forget() { Drop(std::move(job_)); }

}  // namespace kk
