#pragma once
// The preview pane of the picture open dialog and the "Vorschau" window.
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QSize>

namespace kk {

class TPicture;

// Shows a picture centred at natural size where it fits, otherwise scaled
// down with its proportions; "(Leer)" when there is nothing to show.
class TPreviewPane : public QFrame {
    Q_OBJECT
public:
    explicit TPreviewPane(QWidget* parent = nullptr);

    // image may be a scaled-down copy; natural is the picture's full size.
    void SetPicture(QImage image, QSize natural);
    void Clear();

    bool HasPicture() const { return !image_.isNull(); }
    QSize NaturalSize() const { return natural_; }
    const QImage& Image() const { return image_; }
    // Where the picture is drawn, in widget coordinates (empty without one).
    QRect PictureRect() const;
    // The box in device pixels that a preview for this pane should fit.
    QSize PreviewBox() const;

    static QString EmptyText() { return QStringLiteral("(Leer)"); }

signals:
    void DoubleClicked();  // left button
    void Resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage image_;
    QSize natural_;
};

// Modal, resizable, centred on the screen: the whole picture at natural size
// in a 5-pixel margin, stretched to the window once that is resized.
class TPreviewWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int Margin = 5;

    TPreviewWindow(QImage picture, QWidget* parent);

    QRect PictureRect() const;
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QImage picture_;
    bool centred_ = false;
};

}  // namespace kk
