# A Debian package of the installed files: `cpack -G DEB` in a build tree,
# or `make package` at the top for a lean release build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalibrieren)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "calibrate scanned maps for Quendal and GIS (German user interface)")
set(CPACK_PACKAGE_DESCRIPTION "Georeferences the picture of a north-aligned map: click reference points,
type their WGS-84 or Gauss-Krueger coordinates, check the least-squares fit on
the map and save a .map file for Quendal or a .tfw world file beside the picture.")
# A package built here is maintained by whoever builds it: the Debian
# convention's DEBFULLNAME/DEBEMAIL when set, else the builder's account on
# this host, never a made-up address.
set(KK_MAINTAINER "" CACHE STRING "Maintainer field of the Debian package (Name <address>)")
if(NOT KK_MAINTAINER STREQUAL "")
  set(CPACK_PACKAGE_CONTACT "${KK_MAINTAINER}")
elseif(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(CPACK_PACKAGE_CONTACT "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(CPACK_PACKAGE_CONTACT "$ENV{DEBEMAIL}")
  endif()
else()
  execute_process(COMMAND id -un OUTPUT_VARIABLE kk_builder OUTPUT_STRIP_TRAILING_WHITESPACE)
  cmake_host_system_information(RESULT kk_host QUERY FQDN)
  set(CPACK_PACKAGE_CONTACT "${kk_builder} <${kk_builder}@${kk_host}>")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
if(NOT KK_HOMEPAGE_URL STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KK_HOMEPAGE_URL}")
endif()
# Libraries come from the binary (dpkg-shlibdeps); the German Qt texts and
# the stand-in for the window font are loaded at run time, so they are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
include(CPack)
