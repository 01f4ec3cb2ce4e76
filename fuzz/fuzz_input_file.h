#pragma once
// The current fuzz input as a file that the real loader opens by path: a
// memfd behind a symlink that carries the reader's extension, so nothing
// touches the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kk::fuzz {

class TInputFile {
public:
    explicit TInputFile(const char* extension) {
        fd_ = ::memfd_create("fuzz-input", MFD_CLOEXEC);
        char dir[] = "/tmp/kk-fuzz-XXXXXX";
        if (fd_ < 0 || !::mkdtemp(dir)) std::abort();
        dir_ = dir;
        path_ = dir_ + "/input." + extension;
        const std::string target = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
        if (::symlink(target.c_str(), path_.c_str()) != 0) std::abort();
    }
    ~TInputFile() {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    const std::string& Write(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    int fd_ = -1;
    std::string dir_;
    std::string path_;
};

}  // namespace kk::fuzz
