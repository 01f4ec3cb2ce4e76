#pragma once
// A JPEG's first screen made ahead, while the user is still in the
// picture dialog with the file chosen: when the load starts, the first
// screen is there at once, whatever the picture's width. (Its decode has to
// pass every row above the view's bottom through the entropy decoder at
// full width, which grows with the width.)
#include <QImage>
#include <QSize>
#include <optional>
#include <string>

namespace kk {

// Starts making the first screen (top-left view.width() x view.height()) of
// the file at path on a thread of its own; an earlier one is dropped. Does
// nothing for what is not a baseline JPEG the load would show early.
void PrepareFirstScreen(const std::string& path, QSize view);

struct TFirstScreen {
    QImage Image;  // its rows may be a few columns wider than the view
    bool Final;    // final rows (baseline), or a coarse first look (progressive)
};

// The first screen prepared for the file at path (under whatever name) and
// exactly this view, once it is done (waits for it), if the file is still
// the one it was made from. Drops it either way.
std::optional<TFirstScreen> TakeFirstScreen(const std::string& path, QSize view);

// Drops whatever is prepared or being prepared.
void ForgetFirstScreen();

}  // namespace kk
