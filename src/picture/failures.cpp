/*
 * Each Raise function throws a core Exception that pairs a kind name (EInvalidGraphic, EReadError,
 * EJPEG, EOutOfMemory, EFOpenError) with the German text the user sees, so callers can rely on
 * none of them returning.
 */
#include "picture/failures.h"

#include "core/exception.h"

namespace kk {

void RaiseUnknownExtension(const std::string& extension) {
    // The extension is shown after a dot, so "xyz" appears as (.xyz).
    throw Exception("EInvalidGraphic", "Unbekannte Bilddateierweiterung (." + extension + ")");
}

void RaiseFileOpen(const std::string& path) {
    throw Exception("EFOpenError", "Datei " + path + " kann nicht geöffnet werden");
}

void RaiseReadError() { throw Exception("EReadError", "Stream-Read-Fehler"); }

void RaiseInvalidBitmap() { throw Exception("EInvalidGraphic", "Bitmap ist ungültig"); }

void RaiseInvalidIcon() { throw Exception("EInvalidGraphic", "Ungültiges Symbol"); }

void RaiseInvalidMetafile() { throw Exception("EInvalidGraphic", "Metadatei ist ungültig"); }

void RaiseMetafileTooComplex() { throw Exception("EInvalidGraphic", "Metadatei ist zu aufwendig"); }

void RaiseJpegError(int messageCode) {
    // Only the number reaches the text, so code 42 reads JPEG-Fehler #42.
    throw Exception("EJPEG", "JPEG-Fehler #" + std::to_string(messageCode));
}

void RaiseTooManyScans(int limit) {
    throw Exception("EJPEG", "JPEG-Fehler: mehr als " + std::to_string(limit) + " Scans");
}

void RaisePictureTooLarge(std::int64_t width, std::int64_t height) {
    // Both sides appear as given, so 70000 and 500 read (70000 x 500 Pixel).
    throw Exception("EOutOfMemory", "Bild zu groß (" + std::to_string(width) + " x " +
                                        std::to_string(height) + " Pixel)");
}

void RaiseOutOfMemory() { throw Exception("EOutOfMemory", "Zu wenig Arbeitsspeicher"); }

}  // namespace kk
