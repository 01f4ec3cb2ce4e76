#pragma once
// Reading back what the exports wrote: the entries of a KMZ and the
// overlays of its doc.kml, and the output of GDAL's tools.
#include <QString>
#include <string>
#include <vector>

namespace kktest {

struct ZipEntry {
    std::string Name;
    std::string Bytes;
    bool Stored = false;  // no compression
};
// Every entry in archive order; empty when the file is no zip archive.
std::vector<ZipEntry> ReadZip(const std::string& path);

struct Overlay {
    QString Name, Href;
    int DrawOrder = -1;
    double North = 0, South = 0, East = 0, West = 0;
};
struct KmlDoc {
    QString Name;
    std::vector<Overlay> Overlays;
    QString Error;  // the XML parser's complaint, if any
};
KmlDoc ParseKml(const std::string& xml);

// A command's standard output; exit status in *status.
std::string RunCommand(const std::string& command, int* status);
bool HaveCommand(const std::string& name);
std::string Quoted(const std::string& path);

}  // namespace kktest
