// GDAL, and so QGIS, must find the calibration in the files that
// "GIS-Dateien speichern" writes, without any manual step.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>
#include <filesystem>

#include "support/fileutil.h"
#include "calibfiles/gisfiles.h"
#include "gisexport/kmz.h"
#include "kmzread.h"

using namespace kk;
using namespace kktest;

namespace {

// Writes a small picture of the given kind (jpg or bmp).
void WritePicture(const std::string& path, const std::string& kind) {
    QImage img(300, 200, QImage::Format_RGB32);
    img.fill(QColor(200, 220, 180));
    if (kind == "bmp") {
        ASSERT_TRUE(img.save(QString::fromStdString(path), "BMP"));
        return;
    }
    // Our own tile encoder makes the JPEG, so no image plugin is needed.
    const TKmzPlan plan = PlanKmzTiles(300, 200, {8, 1e-4, 50, -1e-4});
    WriteFile(path, EncodeKmzTile(img, plan, plan.Tiles[0]));
}

struct GdalView {
    std::vector<double> GeoTransform;
    int Epsg = 0;  // 0: no coordinate system
    std::vector<int> AxisMapping;
};

GdalView GdalInfo(const std::string& path) {
    GdalView v;
    int status = 0;
    const std::string out = RunCommand("gdalinfo -json " + Quoted(path) + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << out;
    const QJsonObject info = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    for (const QJsonValue x : info.value(QStringLiteral("geoTransform")).toArray())
        v.GeoTransform.push_back(x.toDouble());
    const QJsonObject cs = info.value(QStringLiteral("coordinateSystem")).toObject();
    // The WKT's last ID is that of the whole system.
    const QString wkt = cs.value(QStringLiteral("wkt")).toString();
    const auto m = QRegularExpression(QStringLiteral("ID\\[\"EPSG\",(\\d+)\\]\\]\\s*$")).match(wkt);
    if (m.hasMatch()) v.Epsg = m.captured(1).toInt();
    for (const QJsonValue x : cs.value(QStringLiteral("dataAxisToSRSAxisMapping")).toArray())
        v.AxisMapping.push_back(x.toInt());
    return v;
}

void ExpectRelNear(double got, double want, double rel) {
    EXPECT_LE(std::fabs(got - want), rel * std::fabs(want)) << got << " vs " << want;
}

TEST(Gdal, FindsOriginPixelSizeAndCoordinateSystem) {
    if (!HaveCommand("gdalinfo")) GTEST_SKIP() << "gdalinfo not installed (gdal-bin)";
    struct Case {
        const char* picture;
        TCoordSystem system;
        TCalibration fit;
        int epsg;
    };
    const Case cases[] = {
        {"taunus ost.jpg", csWGS84, {8.06237542, 0.000511475, 50.21348716, -0.000329861}, 4326},
        {"taunus.JPEG", csWGS84, {-3.7 / 3, 1.0 / 7200, -33.5, -1.0 / 9000}, 4326},
        {"blatt 5716.bmp", csGaussKrueger, {3478912.3457, 1.000213629566332, 5613487.6523, -0.999715343011671},
         31467},
        {"zone2.jpg", csGaussKrueger, {2567890.25, 2.5, 5800000.75, -2.5}, 31466},
        {"zone5.bmp", csGaussKrueger, {5401234.0, 0.3333333333333333, 5300000.0, -0.3333333333333333}, 31469},
        {"ohne.bmp", csGaussKrueger, {678000.5, 1.25, 5600000.0, -1.25}, 0},
    };
    ScratchDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.picture);
        const std::string picture = dir / k.picture;
        WritePicture(picture, GdalWorldFileExt(picture) == ".bpw" ? "bmp" : "jpg");
        const TGisFiles files = PlanGisFiles(picture, k.system, k.fit, 300);
        WriteGisFiles(files);
        const GdalView v = GdalInfo(picture);
        ASSERT_EQ(v.GeoTransform.size(), 6u);
        // GDAL counts from the top-left corner, the world file from that pixel's centre.
        ExpectRelNear(v.GeoTransform[1], k.fit.ScaleX, 1e-9);
        ExpectRelNear(v.GeoTransform[5], k.fit.ScaleY, 1e-9);
        EXPECT_EQ(v.GeoTransform[2], 0);
        EXPECT_EQ(v.GeoTransform[4], 0);
        ExpectRelNear(v.GeoTransform[0], k.fit.OffsetX - 0.5 * k.fit.ScaleX, 1e-12);
        ExpectRelNear(v.GeoTransform[3], k.fit.OffsetY - 0.5 * k.fit.ScaleY, 1e-12);
        EXPECT_EQ(v.Epsg, k.epsg);
        if (k.epsg != 0) {
            EXPECT_EQ(v.AxisMapping, (std::vector<int>{2, 1}));  // east first
        }
    }
}

// A second save in a zone without a code: the first save's .aux.xml (zone 3)
// beside the new world file put the sheet about 2 200 km off in GDAL and QGIS.
TEST(Gdal, SecondSaveWithoutCodeLeavesNoContradiction) {
    if (!HaveCommand("gdalinfo")) GTEST_SKIP() << "gdalinfo not installed (gdal-bin)";
    for (const bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "stale .aux.xml removed" : "stale .aux.xml kept");
        ScratchDir dir;
        const std::string picture = dir / "karte.jpg";
        WritePicture(picture, "jpg");
        WriteGisFiles(PlanGisFiles(picture, csGaussKrueger, {3478912.5, 1.0, 5613487.5, -1.0}, 300));
        ASSERT_EQ(GdalInfo(picture).Epsg, 31467);
        TGisFiles second = PlanGisFiles(picture, csGaussKrueger, {6478912.5, 1.0, 5613487.5, -1.0}, 300);
        ASSERT_TRUE(second.AuxFile.empty());
        EXPECT_EQ(second.StaleAuxFile, picture + ".aux.xml");
        second.RemoveStaleAux = remove;
        WriteGisFiles(second);
        const GdalView v = GdalInfo(picture);
        ASSERT_EQ(v.GeoTransform.size(), 6u);
        EXPECT_EQ(v.GeoTransform[0], 6478912.0);
        // Kept only where the user said so (and was told what it means).
        EXPECT_EQ(v.Epsg, remove ? 0 : 31467);
        EXPECT_EQ(std::filesystem::exists(picture + ".aux.xml"), !remove);
    }
}

TEST(Gdal, OurWktIsGdalsOwnForEveryCode) {
    if (!HaveCommand("gdalsrsinfo")) GTEST_SKIP() << "gdalsrsinfo not installed (gdal-bin)";
    for (const int epsg : {4326, 31466, 31467, 31468, 31469}) {
        int status = 0;
        std::string wkt =
            RunCommand("gdalsrsinfo --single-line -o wkt1 EPSG:" + std::to_string(epsg) + " 2>/dev/null", &status);
        ASSERT_EQ(status, 0);
        while (!wkt.empty() && (wkt.back() == '\n' || wkt.back() == ' ')) wkt.pop_back();
        const std::optional<std::string> aux = AuxXmlText(epsg);
        ASSERT_TRUE(aux);
        EXPECT_NE(aux->find(">" + wkt + "</SRS>"), std::string::npos) << epsg << "\n" << wkt << "\n" << *aux;
    }
    EXPECT_FALSE(AuxXmlText(31465));
    EXPECT_FALSE(AuxXmlText(25832));
}

}  // namespace
