#pragma once
// Loads preview pictures on a worker thread so that large files never stall
// the open dialog. This is the program's one worker thread: the loader only
// reads the file and scales it down; everything it hands back is delivered on
// the GUI thread, and a result that arrives after a newer request is dropped.
#include <QImage>
#include <QSize>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class QObject;

namespace kk {

struct TPreviewResult {
    std::uint64_t Ticket = 0;
    QString Path;
    bool Loadable = false;  // false for any load failure
    QImage Image;           // scaled down to the requested box, never up
    QSize NaturalSize;      // the picture's full size
};

class TPreviewLoader {
public:
    using Deliver = std::function<void(const TPreviewResult&)>;

    TPreviewLoader() = default;
    ~TPreviewLoader();
    TPreviewLoader(const TPreviewLoader&) = delete;
    TPreviewLoader& operator=(const TPreviewLoader&) = delete;

    // Results go to deliver, called on receiver's thread while receiver
    // lives. Pass nullptr before the receiver goes away.
    void SetReceiver(QObject* receiver, Deliver deliver);

    // Queues a load and returns its ticket. A request still waiting is
    // replaced; one already running finishes but its result is dropped.
    std::uint64_t Request(const QString& path, QSize box);

    // Drops any queued or running request.
    void Forget();

    // Ticket of the newest request (0 before the first).
    std::uint64_t CurrentTicket() const;

private:
    struct Job {
        std::uint64_t Ticket;
        QString Path;
        QSize Box;
    };
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> pending_;
    std::uint64_t ticket_ = 0;
    bool stop_ = false;
    QObject* receiver_ = nullptr;
    Deliver deliver_;
    std::thread thread_;  // started with the first request
};

}  // namespace kk
