#include "picturedialog_loader.h"

#include <QMetaObject>
#include <QObject>
#include <exception>

#include "picture/picture.h"

namespace kk {

TPreviewLoader::~TPreviewLoader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        receiver_ = nullptr;
        pending_.reset();
    }
    wake_.notify_all();
    // Waits for a load in progress; only happens when the dialog object goes
    // at the end of the run.
    if (thread_.joinable()) thread_.join();
}

void TPreviewLoader::SetReceiver(QObject* receiver, Deliver deliver) {
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
    deliver_ = std::move(deliver);
}

std::uint64_t TPreviewLoader::Request(const QString& path, QSize box) {
    std::uint64_t ticket;
    {
        std::lock_guard lock(mutex_);
        ticket = ++ticket_;
        pending_ = Job{ticket, path, box};
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
    return ticket;
}

void TPreviewLoader::Forget() {
    std::lock_guard lock(mutex_);
    ++ticket_;
    pending_.reset();
}

std::uint64_t TPreviewLoader::CurrentTicket() const {
    std::lock_guard lock(mutex_);
    return ticket_;
}

void TPreviewLoader::Run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
            if (stop_) return;
            job = std::move(*pending_);
            pending_.reset();
        }

        TPreviewResult result;
        result.Ticket = job.Ticket;
        result.Path = job.Path;
        try {
            result.Image = LoadPicturePreview(job.Path.toStdString(), job.Box, &result.NaturalSize);
            result.Loadable = !result.Image.isNull() && !result.NaturalSize.isEmpty();
        } catch (...) {
            // Any failure just means "nothing to show"; the dialog reports no errors.
            result = TPreviewResult{job.Ticket, job.Path, false, {}, {}};
        }

        std::lock_guard lock(mutex_);
        // Posting under the lock: SetReceiver(nullptr) cannot slip in between
        // the check and the post, and Qt drops events of a deleted receiver.
        if (stop_ || !receiver_ || job.Ticket != ticket_) continue;
        QMetaObject::invokeMethod(
            receiver_, [deliver = deliver_, result = std::move(result)] { deliver(result); },
            Qt::QueuedConnection);
    }
}

}  // namespace kk
