#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kk::fuzz::RunPictureReader(data, size, "bmp");
}
