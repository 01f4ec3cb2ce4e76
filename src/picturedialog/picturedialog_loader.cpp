#include "picturedialog_loader.h"

#include <QtConcurrent/QtConcurrentRun>

#include "picture/cancel.h"
#include "picture/picture.h"

namespace kk {

TPreviewResult LoadPreview(std::uint64_t ticket, const QString& path, QSize box,
                           const std::atomic<bool>& cancel) {
    TPreviewResult result{ticket, path, false, {}, {}};
    try {
        const TCancelScope scope(cancel);
        result.Image = LoadPicturePreview(path.toStdString(), box, &result.NaturalSize);
        result.Loadable = !result.Image.isNull() && !result.NaturalSize.isEmpty();
    } catch (...) {
        // Any failure just means "nothing to show"; the dialog reports no errors.
        result = TPreviewResult{ticket, path, false, {}, {}};
    }
    return result;
}

TPreviewLoader::TPreviewLoader(QObject* parent) : QObject(parent) {
    connect(&watcher_, &QFutureWatcherBase::finished, this, &TPreviewLoader::Finished);
}

// The watcher lets go of its future without waiting; the stopped load ends
// on its own and its result goes nowhere.
TPreviewLoader::~TPreviewLoader() { Forget(); }

std::uint64_t TPreviewLoader::Request(const QString& path, QSize box) {
    Forget();
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The worker holds its own share of the flag: it may outlive this loader.
    watcher_.setFuture(QtConcurrent::run([ticket = ticket_, path, box, cancel = cancel_] {
        return LoadPreview(ticket, path, box, *cancel);
    }));
    return ticket_;
}

void TPreviewLoader::Forget() {
    ++ticket_;
    if (cancel_) cancel_->store(true, std::memory_order_relaxed);
    cancel_.reset();
}

void TPreviewLoader::Finished() {
    const QFuture<TPreviewResult> future = watcher_.future();
    if (future.isCanceled() || future.resultCount() == 0) return;
    const TPreviewResult result = future.result();
    if (result.Ticket == ticket_) emit Loaded(result);
}

}  // namespace kk
