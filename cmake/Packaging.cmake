# A Debian package of the installed files: `cpack -G DEB` in a build tree,
# or `make package` at the top for a lean release build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalibrieren)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "calibrate scanned maps for Quendal and GIS (German user interface)")
set(CPACK_PACKAGE_DESCRIPTION "Georeferences the picture of a north-aligned map: click reference points,
type their WGS-84 or Gauss-Krueger coordinates, check the least-squares fit on
the map and save a .map file for Quendal or a .tfw world file beside the picture.")
set(CPACK_PACKAGE_CONTACT "${KK_DEVELOPER_NAME}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KK_HOMEPAGE_URL}")
# Libraries come from the binary (dpkg-shlibdeps); the German Qt texts and
# the stand-in for the window font are loaded at run time, so they are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
include(CPack)
