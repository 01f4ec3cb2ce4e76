#pragma once
// Puts a ready-made image into a TPicture without a file, for tests and
// benchmarks; kept out of the picture module's header. Needs only QtGui.
#include <QImage>
#include <utility>
#include "picture/picture.h"

namespace kk {

struct TPictureTestAccess {
    static void SetImage(TPicture& picture, QImage image) { picture.image_ = std::move(image); }
};

}  // namespace kk
