#pragma once
#include <cstdint>

namespace kk {

// What the state needs to know of a loaded picture; the picture layer
// provides the real thing, so this library stays free of any GUI toolkit.
class TPictureBase {
public:
    virtual ~TPictureBase() = default;
    virtual std::int32_t Width() const = 0;
    virtual std::int32_t Height() const = 0;
};

}  // namespace kk
