#pragma once
// Loads preview pictures off the GUI thread so that large files never stall
// the open dialog. A load only reads the file and scales it down; its result
// comes back on the GUI thread, and one that arrives after a newer request is
// dropped. A superseded or forgotten load is told to stop, and nobody waits
// for it: closing the dialog never blocks on a decode.
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kk {

struct TPreviewResult {
    std::uint64_t Ticket = 0;
    QString Path;
    bool Loadable = false;  // false for any load failure
    QImage Image;           // scaled down to the requested box, never up
    QSize NaturalSize;      // the picture's full size
};

// The loading itself, as a worker runs it: never throws, stops early once
// cancel is set.
TPreviewResult LoadPreview(std::uint64_t ticket, const QString& path, QSize box,
                           const std::atomic<bool>& cancel);

class TPreviewLoader : public QObject {
    Q_OBJECT
public:
    explicit TPreviewLoader(QObject* parent = nullptr);
    ~TPreviewLoader() override;

    // Starts a load and returns its ticket; the load before it is stopped.
    std::uint64_t Request(const QString& path, QSize box);

    // Stops any load in progress; its result is dropped.
    void Forget();

    // Ticket of the newest request (0 before the first).
    std::uint64_t CurrentTicket() const { return ticket_; }

signals:
    // Only for the newest request.
    void Loaded(const kk::TPreviewResult& result);

private:
    void Finished();

    std::uint64_t ticket_ = 0;
    std::shared_ptr<std::atomic<bool>> cancel_;  // of the newest load
    QFutureWatcher<TPreviewResult> watcher_;
};

}  // namespace kk
