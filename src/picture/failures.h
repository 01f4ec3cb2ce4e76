#pragma once
// The picture loader's failures: kind names and texts as the user sees them.
#include <cstdint>
#include <string>

namespace kk {

[[noreturn]] void RaiseUnknownExtension(const std::string& extension);
[[noreturn]] void RaiseFileOpen(const std::string& path);
[[noreturn]] void RaiseReadError();
[[noreturn]] void RaiseInvalidBitmap();
[[noreturn]] void RaiseInvalidIcon();
[[noreturn]] void RaiseInvalidMetafile();
// A metafile whose drawing would take longer than any user waits.
[[noreturn]] void RaiseMetafileTooComplex();
[[noreturn]] void RaiseJpegError(int messageCode);
[[noreturn]] void RaiseTooManyScans(int limit);
[[noreturn]] void RaisePictureTooLarge(std::int64_t width, std::int64_t height);
[[noreturn]] void RaiseOutOfMemory();

}  // namespace kk
