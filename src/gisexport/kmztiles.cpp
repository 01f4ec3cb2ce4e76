/*
 * Encodes the KMZ tiles on worker threads while the archive takes them by index. Workers claim
 * tiles in order through next_, never more than ahead_ past taken_, the count handed out. Take
 * hands each slot's bytes out once: it waits on changed_ for a worker, or encodes the tile itself
 * when no worker will reach it in time. Every slot change is made under lock_ and followed by a
 * notify, so both sides recheck their conditions.
 */
#include "gisexport/kmztiles.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "gisexport/kmz.h"

namespace kk {

TKmzTileEncoder::TKmzTileEncoder(const QImage& picture, const TKmzPlan& plan, unsigned threads,
                                 std::function<void(std::size_t done)> tileDone)
    : picture_(picture), plan_(plan), tileDone_(std::move(tileDone)), slots_(plan.Tiles.size()) {
    // hardware_concurrency may report 0, hence at least one thread.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // A tile is at most 1024 x 1024: a few megabytes each in the works.
    ahead_ = 2 * threads;
    // No more threads than tiles.
    for (unsigned i = 0; i < threads && i < slots_.size(); ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // Take encodes what no thread does
        }
    }
}

TKmzTileEncoder::~TKmzTileEncoder() {
    {
        const std::scoped_lock lock(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    // stop_ was set under the lock before the notify, so no waiting worker misses it; jthread
    // joins on destruction.
    threads_.clear();  // joins
}

void TKmzTileEncoder::Work() noexcept {
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || (next_ < slots_.size() && next_ < taken_ + ahead_); });
        if (stop_) return;
        const std::size_t i = next_++;
        // Take may already have claimed this tile; the worker skips to the next.
        if (slots_[i].State != TSlot::Waiting) continue;  // the archive took it itself
        slots_[i].State = TSlot::Working;
        // Encoding runs unlocked so other workers and Take can proceed.
        lock.unlock();
        std::string bytes;
        std::exception_ptr failure;
        try {
            bytes = EncodeKmzTile(picture_, plan_, plan_.Tiles[i]);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        slots_[i].Bytes = std::move(bytes);
        slots_[i].Failure = failure;
        slots_[i].State = TSlot::Ready;
        const std::size_t done = ++done_;
        changed_.notify_all();
        if (tileDone_) {
            // The callback runs without the lock, so it cannot block the other threads.
            lock.unlock();
            tileDone_(done);
            lock.lock();
        }
    }
}

std::optional<std::string> TKmzTileEncoder::Take(std::size_t index) {
    std::unique_lock lock(lock_);
    if (index >= slots_.size()) return std::nullopt;
    TSlot& slot = slots_[index];
    if (slot.State == TSlot::Taken) return std::nullopt;
    // E.g. with ahead_ 8 and taken_ 0, tile 8 stays out of the workers' reach until tile 0 is
    // taken, so Take encodes it here.
    if (slot.State == TSlot::Waiting && (threads_.empty() || index >= taken_ + ahead_)) {
        // No thread will get to it before the archive moves on: encode it here.
        slot.State = TSlot::Working;
        lock.unlock();
        std::string bytes = EncodeKmzTile(picture_, plan_, plan_.Tiles[index]);
        lock.lock();
        slot.State = TSlot::Taken;
        taken_ = std::max(taken_, index + 1);
        ++done_;
        changed_.notify_all();
        return bytes;
    }
    // A worker has the tile or will claim it within the window: wait for it.
    changed_.wait(lock, [&] { return slot.State == TSlot::Ready; });
    slot.State = TSlot::Taken;
    taken_ = std::max(taken_, index + 1);
    changed_.notify_all();
    // The slot is already Taken, so a failed tile is raised once and a second Take gets nullopt.
    if (slot.Failure) std::rethrow_exception(slot.Failure);
    return std::move(slot.Bytes);
}

}  // namespace kk
