/*
 * Sizes previews and hands early views of a picture's top rows to early->Ready, swallowing any
 * exception so the decode carries on.
 */
#include "picture/decodeshared.h"

#include <algorithm>

#include "picture/picture.h"

namespace kk {

QSize FitPreviewSize(QSize natural, QSize box) {
    // Sides below 1 count as 1, so an empty box still has something to fit into.
    box = {std::max(1, box.width()), std::max(1, box.height())};
    if (natural.width() <= box.width() && natural.height() <= box.height()) return natural;
    // For example, 4000 x 3000 in an 800 x 800 box gives 800 x 600, and 10000 x 1 gives 800 x 0,
    // which is lifted to 800 x 1 below.
    const QSize fit = natural.scaled(box, Qt::KeepAspectRatio);
    return {std::max(1, fit.width()), std::max(1, fit.height())};
}

int EarlyRowsWanted(const TEarlyRows* early, int height) {
    if (!early || !early->Ready || early->Rows <= 0) return 0;
    return std::min(early->Rows, height);
}

int EarlyColumnsWanted(const TEarlyRows* early, int width) {
    if (!early || !early->Ready || early->Columns <= 0 || early->Columns >= width) return 0;
    return early->Columns;
}

void ShowEarlyView(const TEarlyRows* early, const QImage& view) noexcept {
    if (!early || !early->Ready) return;
    try {
        early->Ready(view);
    } catch (...) {
        // Only a look ahead: the load goes on regardless.
    }
}

void ShowEarlyRows(const TEarlyRows* early, const QImage& image, int rows) noexcept {
    if (rows <= 0 || rows >= image.height()) return;
    try {
        // The view shares the image's pixels rather than copying the first rows.
        ShowEarlyView(early, QImage(image.constBits(), image.width(), rows, image.bytesPerLine(), image.format()));
    } catch (...) {
        // as in ShowEarlyView
    }
}

}  // namespace kk
