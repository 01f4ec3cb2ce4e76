#pragma once
// Stops a load from another thread. The thread that loads opens a scope on a
// flag; the readers poll it where they loop (JPEG rows and scans, bitmap
// rows, metafile records, byte searches that can walk gigabytes) and give
// up with TLoadCancelled once it is set. Helper threads of a load take the
// caller's flag.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

namespace kk {

class TLoadCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "load cancelled"; }
};

inline thread_local const std::atomic<bool>* tLoadCancelFlag = nullptr;

// Loads on this thread stop while the scope lives and flag is true.
class TCancelScope {
public:
    explicit TCancelScope(const std::atomic<bool>& flag) noexcept : TCancelScope(&flag) {}
    // A helper thread takes its caller's flag (tLoadCancelFlag there), which may be none.
    explicit TCancelScope(const std::atomic<bool>* flag) noexcept : outer_(tLoadCancelFlag) {
        tLoadCancelFlag = flag;
    }
    ~TCancelScope() { tLoadCancelFlag = outer_; }
    TCancelScope(const TCancelScope&) = delete;
    TCancelScope& operator=(const TCancelScope&) = delete;

private:
    const std::atomic<bool>* outer_;
};

// Whether this thread's load has been told to stop.
inline bool LoadCancelled() noexcept {
    return tLoadCancelFlag && tLoadCancelFlag->load(std::memory_order_relaxed);
}

inline void ThrowIfLoadCancelled() {
    if (LoadCancelled()) throw TLoadCancelled();
}

// How far a load got, for a progress bar: rows of the picture decoded so
// far of total. The loading thread opens a scope on one; helper threads take
// their caller's (tLoadProgress there). Report may run on any of them.
class TLoadProgress {
public:
    using TReport = std::function<void(std::int64_t done, std::int64_t total)>;
    explicit TLoadProgress(TReport report) : report_(std::move(report)) {}
    // A new pass over total rows (a picture decoded a second time starts again).
    void Start(std::int64_t total) noexcept {
        total_.store(total, std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
        Report(0, total);
    }
    void Add(std::int64_t rows) noexcept {
        const std::int64_t done = done_.fetch_add(rows, std::memory_order_relaxed) + rows;
        Report(done, total_.load(std::memory_order_relaxed));
    }

private:
    // A figure that does not get through is no reason to fail a load.
    void Report(std::int64_t done, std::int64_t total) noexcept {
        try {
            report_(done, total);
        } catch (...) {
        }
    }
    TReport report_;
    std::atomic<std::int64_t> done_{0};
    std::atomic<std::int64_t> total_{0};
};

inline thread_local TLoadProgress* tLoadProgress = nullptr;

class TProgressScope {
public:
    explicit TProgressScope(TLoadProgress* progress) noexcept : outer_(tLoadProgress) { tLoadProgress = progress; }
    ~TProgressScope() { tLoadProgress = outer_; }
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;

private:
    TLoadProgress* outer_;
};

inline void StartLoadRows(std::int64_t total) noexcept {
    if (tLoadProgress) tLoadProgress->Start(total);
}
inline void NoteLoadRows(std::int64_t rows) noexcept {
    if (tLoadProgress && rows > 0) tLoadProgress->Add(rows);
}

}  // namespace kk
