#pragma once
// The KMZ's tiles encoded ahead on every core while the archive is written:
// the archive takes them in order, one after the other, and reducing and
// encoding a tile takes far longer than storing it.
#include <QImage>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calibfiles/gisfiles.h"

namespace kk {

class TKmzTileEncoder {
public:
    // Starts encoding plan's tiles in their order on up to threads threads
    // (0: one a core), each a few tiles ahead of the archive at most.
    // tileDone, if any, is called on an encoding thread whenever a tile is
    // done, with the number done (progress to show).
    TKmzTileEncoder(const QImage& picture, const TKmzPlan& plan, unsigned threads = 0,
                    std::function<void(std::size_t done)> tileDone = {});
    // Stops the threads (a tile in the works is finished first).
    ~TKmzTileEncoder();
    TKmzTileEncoder(const TKmzTileEncoder&) = delete;
    TKmzTileEncoder& operator=(const TKmzTileEncoder&) = delete;

    // Tile index's JPEG bytes, waiting for them; each is handed out once
    // (nullopt the second time). Raises what encoding it raised.
    std::optional<std::string> Take(std::size_t index);

private:
    struct TSlot {
        enum TState { Waiting, Working, Ready, Taken } State = Waiting;
        std::string Bytes;
        std::exception_ptr Failure;
    };
    void Work() noexcept;

    const QImage& picture_;
    const TKmzPlan& plan_;
    const std::function<void(std::size_t done)> tileDone_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<TSlot> slots_;  // under lock_
    std::size_t next_ = 0;      // the next tile to start, under lock_
    std::size_t taken_ = 0;     // tiles handed out, under lock_
    std::size_t done_ = 0;      // under lock_
    std::size_t ahead_ = 0;     // tiles encoded ahead of the archive at most
    bool stop_ = false;         // under lock_
    std::vector<std::jthread> threads_;
};

}  // namespace kk
