#!/usr/bin/python3
# Run once by hand with Debian's python3-qgis (QGIS 3.22): writes the .points
# fixtures beside this script through QGIS's own functions, the way the
# Georeferencer's "Save GCP Points" puts them together (the CRS as
# toWkt(WKT_PREFERRED), every number through qgsDoubleToString, residuals in
# pixels from QGIS's linear transformer), and checks that QGIS reads the
# program's own files with each point on the pixel it was clicked on.
# Usage: make_fixtures.py [our.points our.fit ...]   (.fit: OffsetX ScaleX OffsetY ScaleY)
import math
import os
import sys

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
from qgis.analysis import QgsGcpTransformerInterface
from qgis.core import (QgsApplication, QgsCoordinateReferenceSystem, QgsPointXY, QgsRasterLayer,
                       qgsDoubleToString, Qgis)
from qgis.PyQt.QtGui import QImage, QColor

app = QgsApplication([], False)
app.initQgis()
here = os.path.dirname(os.path.abspath(__file__))
print("QGIS", Qgis.QGIS_VERSION)

# The frame of source coordinates: a picture without georeferencing spans
# x 0..width and y 0..-height, so pixel (c, r) has its centre at (c+0.5, -(r+0.5)).
img = QImage(300, 200, QImage.Format_RGB32)
img.fill(QColor(230, 230, 200))
picture = os.path.join("/tmp", "qgis-frame-check.jpg")
img.save(picture, "JPG")
extent = QgsRasterLayer(picture, "frame", "gdal").extent()
print("extent of a 300x200 picture:", extent.toString())
assert (extent.xMinimum(), extent.yMinimum(), extent.xMaximum(), extent.yMaximum()) == (0, -200, 300, 0)


def linear(sources, destinations):
    t = QgsGcpTransformerInterface.create(QgsGcpTransformerInterface.TransformMethod.Linear)
    assert t.updateParametersFromGcps(sources, destinations)
    return t


def write(name, header, epsg, points):
    """points: (mapX, mapY, sourceX, sourceY, enable)"""
    crs = QgsCoordinateReferenceSystem("EPSG:%d" % epsg)
    on = [p for p in points if p[4]]
    t = linear([QgsPointXY(p[2], p[3]) for p in on], [QgsPointXY(p[0], p[1]) for p in on])
    lines = ["#CRS: " + crs.toWkt(QgsCoordinateReferenceSystem.WKT_PREFERRED), header]
    for mx, my, sx, sy, enable in points:
        ok, x, y = t.transform(mx, my, True)  # map to source
        dx, dy = (x - sx, -(y - sy)) if ok and enable else (0.0, 0.0)
        lines.append("%s,%s,%s,%s,%d,%s,%s,%s" % (
            qgsDoubleToString(mx), qgsDoubleToString(my), qgsDoubleToString(sx), qgsDoubleToString(sy), enable,
            qgsDoubleToString(dx), qgsDoubleToString(dy), qgsDoubleToString(math.hypot(dx, dy))))
    with open(os.path.join(here, name), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote", name)


# Clicked positions as the Georeferencer records them: anywhere inside a pixel.
write("qgis322_gk.points", "mapX,mapY,pixelX,pixelY,enable,dX,dY,residual", 31467, [
    (3478912.0, 5613487.0, 12.25, -17.75, 1),
    (3479377.0, 5612999.0, 287.9, -190.1, 1),
    (3479150.0, 5613300.0, 150.5, -60.5, 1),
    (3479000.0, 5613000.0, 99.0, -150.0, 0),
])
write("qgis326_wgs84.points", "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual", 4326, [
    (8.02, 50.51, 12.5, -17.5, 1),
    (8.07, 50.49, 287.5, -190.5, 1),
    (8.0451, 50.5033, 150.01, -60.99, 1),
])

# The program's own files: QGIS reads the CRS line, and its linear fit of the
# points gives at each pixel centre the coordinates of the program's fit.
for points_path, fit_path in zip(sys.argv[1::2], sys.argv[2::2]):
    rows = open(points_path).read().splitlines()
    crs = QgsCoordinateReferenceSystem(rows[0].replace("#CRS: ", ""))
    assert crs.isValid(), rows[0]
    pts = [[float(v) for v in r.split(",")[:4]] for r in rows[2:]]
    t = linear([QgsPointXY(p[2], p[3]) for p in pts], [QgsPointXY(p[0], p[1]) for p in pts])
    ox, sx, oy, sy = map(float, open(fit_path).read().split())
    worst = 0.0
    for c, r in [(0, 0), (299, 199), (12, 17), (150, 60)]:
        ok, x, y = t.transform(c + 0.5, -(r + 0.5), False)
        worst = max(worst, abs(x - (ox + sx * c)) / abs(sx), abs(y - (oy + sy * r)) / abs(sy))
    print(points_path, crs.authid(), "largest difference from the program's fit: %.2g pixels" % worst)
    assert worst < 1e-6
