#include "picture/decodeshared.h"

#include <algorithm>

#include "picture/picture.h"

namespace kk {

QSize FitPreviewSize(QSize natural, QSize box) {
    box = {std::max(1, box.width()), std::max(1, box.height())};
    if (natural.width() <= box.width() && natural.height() <= box.height()) return natural;
    const QSize fit = natural.scaled(box, Qt::KeepAspectRatio);
    return {std::max(1, fit.width()), std::max(1, fit.height())};
}

int EarlyRowsWanted(const TEarlyRows* early, int height) {
    if (!early || !early->Ready || early->Rows <= 0) return 0;
    return std::min(early->Rows, height);
}

void ShowEarlyRows(const TEarlyRows* early, const QImage& image, int rows) noexcept {
    if (!early || !early->Ready || rows <= 0 || rows >= image.height()) return;
    try {
        const QImage top(image.constBits(), image.width(), rows, image.bytesPerLine(), image.format());
        early->Ready(top);
    } catch (...) {
        // Only a look ahead: the load goes on regardless.
    }
}

}  // namespace kk
