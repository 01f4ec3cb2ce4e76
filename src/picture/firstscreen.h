#pragma once
// A JPEG's first screen made ahead, while the user is still in the
// picture dialog with the file chosen: when the load starts, the first
// screen is there at once, whatever the picture's width. (Its decode has to
// pass every row above the view's bottom through the entropy decoder at
// full width, which grows with the width.)
#include <QImage>
#include <QSize>
#include <memory>
#include <optional>
#include <string>

namespace kk {

struct TFirstScreen {
    QImage Image;  // its rows may be a few columns wider than the view
    bool Final;    // final rows (baseline), or a coarse first look (progressive)
};

// At most one first screen in the making. Whoever offers the choice of a
// file owns one and hands what it made to the load. Dropping work, or the
// maker itself, never waits for the thread that makes it: that thread is
// told to stop and finishes on its own.
class TFirstScreenAhead {
public:
    TFirstScreenAhead();
    ~TFirstScreenAhead();
    TFirstScreenAhead(const TFirstScreenAhead&) = delete;
    TFirstScreenAhead& operator=(const TFirstScreenAhead&) = delete;

    // Starts making the first screen (top-left view.width() x view.height())
    // of the file at path on a thread of its own; an earlier one is dropped.
    // Does nothing for what is not a baseline JPEG the load would show early.
    void Prepare(const std::string& path, QSize view);

    // The first screen prepared for the file at path (under whatever name)
    // and exactly this view, once it is done (waits for it), if the file is
    // still the one it was made from. Drops it either way.
    std::optional<TFirstScreen> Take(const std::string& path, QSize view);

    // Drops whatever is prepared or being prepared.
    void Forget();

    struct TJob;

private:
    std::shared_ptr<TJob> job_;
};

}  // namespace kk
