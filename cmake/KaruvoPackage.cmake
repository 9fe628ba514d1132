# The Debian package: cpack -G DEB in the build folder (or the "package" target) writes karuvo_<version>_<arch>.deb.
set(KARUVO_PACKAGE_CONTACT "Karuvo developers <karuvo@example.org>"
    CACHE STRING "Maintainer of the Debian package (name <address>)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME karuvo)
set(CPACK_PACKAGE_VENDOR "The Karuvo developers")
set(CPACK_PACKAGE_CONTACT "${KARUVO_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; python3 runs the demo boards, which no binary links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
# Qt's own dialogs in Japanese, a font that has the window's Japanese text, and xdg-open, which opens a saved file
# when the window offers to (without it the window says that no application opens the file).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-ipafont-gothic | fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "collect LINE IDs from Japanese ID-exchange boards into CSV or Excel
Karuvo reads the postings of two Japanese ID-exchange bulletin boards and
writes each posting's LINE ID with what it says of its author (number,
region, name, sex, age group, comment, last update) as a row of a CSV file
in code page 932, or of an Excel workbook (.xlsx) in which every cell is
text, made from a CSV file kept beside it. One prefecture can be chosen,
and on the second board each posting's icon can be saved as a JPEG file.

The package holds the window (karuvo, in Japanese), the same job for the
terminal (karuvo-cli) and a pair of demo boards with invented postings
(karuvo-demo-board) that the default settings point to.")

include(CPack)
