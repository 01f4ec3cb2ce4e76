#pragma once
// A small copy of a big picture: every pixel of the copy is the exact
// average of the area of the picture it covers, partial pixels weighted by
// the part they contribute. One pass over the picture's rows, in row order,
// so that a 100 MP map is read once at memory speed.
#include <QImage>
#include <QSize>
#include <atomic>

namespace kk {

// The size of the copy: the picture scaled down, proportions kept, so that
// its longer side is at most longest; never scaled up; at least 1 x 1.
QSize ReducedSize(QSize picture, int longest);

// Format_RGB32 or Format_ARGB32_Premultiplied in, the same format out (other
// formats are converted first). Empty for an empty picture. Returns an empty
// image when stop becomes true on the way.
QImage ReducePicture(const QImage& picture, int longest, const std::atomic<bool>* stop = nullptr);

}  // namespace kk
