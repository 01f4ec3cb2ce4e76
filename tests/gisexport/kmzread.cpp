/*
 * Reads back what the exports wrote, for the tests to check. ReadZip opens an archive with libzip
 * and copies out each entry's name, bytes and whether it was stored uncompressed. ParseKml walks a
 * KML text with QXmlStreamReader and collects the document name and each GroundOverlay's fields.
 * RunCommand, HaveCommand and Quoted let the tests call GDAL's tools through the shell.
 */
#include "kmzread.h"

#include <zip.h>

#include <QXmlStreamReader>
#include <cstdio>
#include <memory>

namespace kktest {

std::vector<ZipEntry> ReadZip(const std::string& path) {
    std::vector<ZipEntry> entries;
    int err = 0;
    // ZIP_CHECKCONS makes libzip check the archive's consistency on open, so a damaged archive
    // yields an empty list.
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) return entries;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        // Any failed stat, open or short read stops the loop, so the result keeps only the entries
        // read before it.
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) break;
        ZipEntry e;
        e.Name = st.name;
        e.Stored = st.comp_method == ZIP_CM_STORE;
        e.Bytes.resize(st.size);
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (!f) break;
        const zip_int64_t got = zip_fread(f, e.Bytes.data(), st.size);
        zip_fclose(f);
        if (got != static_cast<zip_int64_t>(st.size)) break;
        entries.push_back(std::move(e));
    }
    // zip_discard closes the archive without writing anything back.
    zip_discard(z);
    return entries;
}

KmlDoc ParseKml(const std::string& xml) {
    KmlDoc doc;
    QXmlStreamReader r(QByteArray::fromStdString(xml));
    Overlay current;
    bool inOverlay = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const auto name = r.name();
            if (name == QLatin1String("GroundOverlay")) {
                inOverlay = true;
                // Fields are reset at each overlay's start; elements outside an overlay still land
                // in current but are only stored at an overlay's end tag.
                current = Overlay();
            } else if (name == QLatin1String("name")) {
                (inOverlay ? current.Name : doc.Name) = r.readElementText();
            } else if (name == QLatin1String("href")) {
                current.Href = r.readElementText();
            } else if (name == QLatin1String("drawOrder")) {
                current.DrawOrder = r.readElementText().toInt();
            } else if (name == QLatin1String("north")) {
                current.North = r.readElementText().toDouble();
            } else if (name == QLatin1String("south")) {
                current.South = r.readElementText().toDouble();
            } else if (name == QLatin1String("east")) {
                current.East = r.readElementText().toDouble();
            } else if (name == QLatin1String("west")) {
                current.West = r.readElementText().toDouble();
            }
        } else if (r.isEndElement() && r.name() == QLatin1String("GroundOverlay")) {
            inOverlay = false;
            // An overlay is stored only at its end tag.
            doc.Overlays.push_back(current);
        }
    }
    // Overlays read before a parse error stay in the result beside the error text.
    if (r.hasError()) doc.Error = r.errorString();
    return doc;
}

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = ::pclose(p);
    return out;
}

bool HaveCommand(const std::string& name) {
    int status = 0;
    RunCommand("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

std::string Quoted(const std::string& path) {
    std::string q = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'.
    for (const char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace kktest
