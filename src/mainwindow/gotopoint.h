#pragma once
// Keys 1 to 9: the view jumps so that reference point N stands in its middle
// (as far as the bars allow), and the point's cross flashes a few times.
#include <QObject>
#include <QTimer>

namespace kk {

class TForm1;

class TPointJump : public QObject {
    Q_OBJECT
public:
    static constexpr int kFlashes = 3;
    static constexpr int kFlashMs = 150;  // on, then off, per flash

    // Owned by form; adds the keys to it.
    explicit TPointJump(TForm1& form);

    // Point n, counted from 1; nothing for a point that does not exist.
    void GoTo(int n);

private:
    friend struct TTestAccess;

    void Tick();

    TForm1& form_;
    QTimer timer_;
    int point_ = 0;
    int ticks_ = 0;
};

}  // namespace kk
