#pragma once
// The picture as a KMZ overlay for Google Earth, GPS devices and phone apps.
#include <QImage>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "calibfiles/gisfiles.h"
#include "core/calibstate.h"

namespace kk {

// Writes `target`: doc.kml (PlanKmzTiles, KmlDocumentText) and one baseline
// JPEG per tile, transparent parts on white. The archive is written through
// ReplaceFileWith, as the other files are: it takes the target's place in one
// step once it is complete and on disk (a symbolic link is written through),
// so a failure leaves an existing file as it was and no new one. Tiles are
// encoded on every core, a few ahead of the archive, which takes them in
// order (see kmztiles.h). A target that refuses writing is not replaced.
// Fails with "nach <target> kann nicht geschrieben werden" when the archive
// cannot be written, and with PlanKmzTiles' errors. Returns the plan.
//
// watch, if given, is told each tile as it goes into the archive and may
// stop the save: the archive is then dropped, the target stays as it was,
// and TKmzCancelled is raised.
struct TKmzWatch {
    const std::atomic<bool>* Cancel = nullptr;
    std::function<void(std::size_t written, std::size_t total)> TileWritten;
};
class TKmzCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "KMZ save cancelled"; }
};
TKmzPlan WriteKmz(const std::string& target, const QImage& picture, const TCalibration& c,
                  const std::string& documentName, const TKmzWatch& watch = {});

// One tile as JPEG file bytes (exposed for tests).
std::string EncodeKmzTile(const QImage& picture, const TKmzPlan& plan, const TKmzTile& tile);

}  // namespace kk
