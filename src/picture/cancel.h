#pragma once
// Stops a load from another thread. The thread that loads opens a scope on a
// flag; the readers poll it where they loop (JPEG rows and scans, bitmap
// rows, metafile records, byte searches that can walk gigabytes) and give
// up with TLoadCancelled once it is set. Helper threads of a load take the
// caller's flag.
#include <atomic>
#include <exception>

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

}  // namespace kk
