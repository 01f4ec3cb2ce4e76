#include "picture/firstscreen.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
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

struct TJob {
    std::string Path;
    QSize View;
    TFileStamp Stamp;
    std::atomic<bool> Cancel{false};
    QImage Result;  // these two written by the thread, read after the join
    bool Final = true;
    std::jthread Thread;

    void Run() noexcept {
        const TCancelScope scope(Cancel);
        try {
            const auto in = TInput::OpenFile(Path);
            Result = DecodeJpegFirstScreen(*in, View.width(), View.height(), &Final);
        } catch (...) {
            Result = QImage();  // the load meets the failure and reports it
        }
    }
};

bool IsJpegPath(const std::string& path) {
    try {
        return PictureKindFor(PictureFileExtension(path)) == TPictureKind::Jpeg;
    } catch (...) {
        return false;  // no picture the load would take
    }
}

std::mutex gLock;
std::unique_ptr<TJob> gJob;  // under gLock

std::unique_ptr<TJob> TakeJob() {
    const std::scoped_lock lock(gLock);
    return std::move(gJob);
}

void Drop(std::unique_ptr<TJob> job) {
    if (!job) return;
    job->Cancel = true;
    if (job->Thread.joinable()) job->Thread.join();
}

}  // namespace

void PrepareFirstScreen(const std::string& path, QSize view) {
    Drop(TakeJob());
    if (view.isEmpty() || !IsJpegPath(path)) return;
    const std::optional<TFileStamp> stamp = StampOf(path);
    if (!stamp) return;
    auto job = std::make_unique<TJob>();
    job->Path = path;
    job->View = view;
    job->Stamp = *stamp;
    try {
        job->Thread = std::jthread([raw = job.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        return;  // then the load makes it, as without this
    }
    const std::scoped_lock lock(gLock);
    gJob = std::move(job);
}

std::optional<TFirstScreen> TakeFirstScreen(const std::string& path, QSize view) {
    std::unique_ptr<TJob> job = TakeJob();
    if (!job) return std::nullopt;
    // The same file may be named another way (a link, a relative path).
    const std::optional<TFileStamp> now = StampOf(path);
    if (job->View != view || !now || !(*now == job->Stamp)) {
        Drop(std::move(job));
        return std::nullopt;
    }
    job->Thread.join();
    if (job->Result.isNull() || StampOf(path) != now) return std::nullopt;
    return TFirstScreen{std::move(job->Result), job->Final};
}

void ForgetFirstScreen() { Drop(TakeJob()); }

}  // namespace kk
