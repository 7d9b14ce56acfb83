# The GdkPixbuf loader module libpixbufloader-fpx.so, the sandboxed thumbnailer
# fpx-thumbnailer with its thumbnailer entry, the MIME definition, their install rules, and the test-time loaders cache.
# Included from the top-level CMakeLists.txt when pkg-config finds gdk-pixbuf-2.0.
include(GNUInstallDirs)

add_library(pixbufloader-fpx MODULE ${CMAKE_CURRENT_LIST_DIR}/io-fpx.cpp)
target_link_libraries(pixbufloader-fpx PRIVATE ir_fpx zavpic32 win32 fpx_emfplay fpx_reader fpx_picture_check fpx_import_notes PkgConfig::GDK_PIXBUF)
set_target_properties(pixbufloader-fpx PROPERTIES
  PREFIX "lib"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/pixbuf-loaders
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

# gdk-pixbuf's loader folder, taken relative to its own prefix and placed under
# ours: /usr gives the folder the system's gdk-pixbuf scans.
pkg_get_variable(GDK_PIXBUF_PREFIX gdk-pixbuf-2.0 prefix)
pkg_get_variable(GDK_PIXBUF_MODULEDIR gdk-pixbuf-2.0 gdk_pixbuf_moduledir)
pkg_get_variable(GDK_PIXBUF_QUERY_LOADERS gdk-pixbuf-2.0 gdk_pixbuf_query_loaders)
file(RELATIVE_PATH _fpx_loader_dir "${GDK_PIXBUF_PREFIX}" "${GDK_PIXBUF_MODULEDIR}")
set(FPX_PIXBUF_LOADER_DIR "${_fpx_loader_dir}" CACHE STRING "GdkPixbuf loader folder, relative to the install prefix")
file(RELATIVE_PATH _fpx_loader_to_libs "/${FPX_PIXBUF_LOADER_DIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(pixbufloader-fpx PROPERTIES INSTALL_RPATH "$ORIGIN/${_fpx_loader_to_libs}")

install(TARGETS pixbufloader-fpx LIBRARY DESTINATION ${FPX_PIXBUF_LOADER_DIR})

# The thumbnailer decodes through gdk-pixbuf (and so the loader) in a confined process.
add_executable(fpx-thumbnailer ${CMAKE_CURRENT_LIST_DIR}/fpx_thumbnailer.cpp ${CMAKE_CURRENT_LIST_DIR}/sandbox.cpp)
target_link_libraries(fpx-thumbnailer PRIVATE PkgConfig::GDK_PIXBUF)
install(TARGETS fpx-thumbnailer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/fpx-thumbnailer.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/fpx.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/fpx-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME fpx.xml)
# The desktop's caches after a real install (also run by make uninstall).
configure_file(${CMAKE_SOURCE_DIR}/cmake/desktop_caches.cmake.in ${CMAKE_BINARY_DIR}/desktop_caches.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/desktop_caches.cmake)
