#pragma once
// A map picture in drawable form, loaded by file extension.
#include <QImage>
#include <QPoint>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/picturebase.h"

class QPainter;

namespace kk {

// Lets the caller show the top of a big picture while the rest is still
// being decoded. Ready runs on the thread that called the load and in the
// middle of it, with a view of the picture's top rows (at least Rows of
// them) from its left edge on; with Columns set it may hold no more than the
// first Columns (or a few more) of each row, which spares the decoders the
// rest of a wide picture. It runs at most once with final rows; for a
// progressive JPEG it may run once before that with a coarse first look.
// The view is valid only during the call. Ready must not throw and must not
// touch the picture being loaded.
struct TEarlyRows {
    int Rows = 0;
    int Columns = 0;  // 0: whole rows
    // A coarse first look is on screen already: only final rows are wanted.
    bool FirstLookShown = false;
    std::function<void(const QImage& top)> Ready;
};

class TPicture : public TPictureBase {
public:
    std::int32_t Width() const override { return image_.width(); }
    std::int32_t Height() const override { return image_.height(); }
    bool Empty() const { return image_.isNull(); }
    const QImage& Image() const { return image_; }

    // Loads by extension; on failure raises kk::Exception with the loader's
    // kind name and text and leaves the picture empty.
    void LoadFromFile(const std::string& path, const TEarlyRows* early = nullptr);

    // The same for a file's content held in memory; extension without dot.
    void LoadFromMemory(const unsigned char* data, std::size_t size, const std::string& extension,
                        const TEarlyRows* early = nullptr);

    // Draws at natural size with the top-left corner at offset; only the part
    // inside the painter's target is touched. An empty picture draws nothing.
    void Draw(QPainter& painter, QPoint offset) const;

private:
    friend struct TPictureTestAccess;

    QImage image_;  // Format_RGB32 or Format_ARGB32_Premultiplied
};

// A picture scaled down (proportions kept) to fit into box, never scaled up.
// naturalSize receives the picture's full size. Raises like LoadFromFile.
QImage LoadPicturePreview(const std::string& path, QSize box, QSize* naturalSize);
QImage LoadPicturePreviewFromMemory(const unsigned char* data, std::size_t size,
                                    const std::string& extension, QSize box, QSize* naturalSize);

}  // namespace kk
