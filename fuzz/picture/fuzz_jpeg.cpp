#include "fuzz_reader.h"
#include "picture/decoders.h"
#include "picture/input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kk::fuzz::RunPictureReader(data, size, "jpg");
    // The first screen made ahead of a load, as the picture dialog has it made.
    try {
        kk::TInput in(data, size);
        bool final = false;
        const QImage top = kk::DecodeJpegFirstScreen(in, 8, 4, &final);
        if (!top.isNull() && (top.height() != 4 || top.width() < 8)) __builtin_trap();
    } catch (const kk::Exception&) {
    }
    return 0;
}
