# The game looks for its assets beside its own executable (src/platform/core/assets.h):
# assets/ in the build tree, a link to the source tree's, and ../share/brunvale/assets once
# installed. The install layout below must keep that relative path.
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/assets ${CMAKE_BINARY_DIR}/assets SYMBOLIC)

install(TARGETS brunvale RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/ DESTINATION share/brunvale/assets)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/brunvale.desktop DESTINATION share/applications)
# Drawn by tools/make_icon.py.
foreach(size 48 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/brunvale-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME brunvale.png)
endforeach()

# `cpack -G DEB` in the build folder, or the `package` target: brunvale_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brunvale)
set(CPACK_PACKAGE_VENDOR Brunvale)
set(CPACK_PACKAGE_CONTACT "Brunvale developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "kart battle over one flag, the lollipop")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Your kart and one to seven computer karts share an arena: touch the lollipop\n"
    "to carry it, ram the carrier to take it, and hold it for more than 20 seconds\n"
    "or be the last kart alive to win. The computer karts are driven by\n"
    "neural-network policies.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debian 12 packages of the libraries the binary links (readelf -d, dpkg -S), with the lowest
# versions dpkg-shlibdeps gives for it; libgl1 and libegl1, which SDL and libepoxy open at run
# time (GLX windows; Wayland and the offscreen screenshot); the fonts the renderer reads from
# their system paths (the second one when the first cannot be read).
string(CONCAT CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libstdc++6 (>= 11), libgcc-s1 (>= 3.0), libbullet3.24 (>= 3.24+dfsg), "
    "libsdl2-2.0-0 (>= 2.0.12), libepoxy0 (>= 1.0), libopenal1 (>= 1.14), libstb0 (>= 0.0~git20180212.15.e6afb9c), "
    "libprotobuf32 (>= 3.21.12), libonnx1 (>= 1.12.0), libfreetype6, libpng16-16 (>= 1.6.2), libgl1, libegl1, "
    "fonts-wqy-microhei, fonts-dejavu-core")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git")
include(CPack)
