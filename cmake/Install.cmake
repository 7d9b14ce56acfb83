# Install rules: the three shared libraries (versioned, one libdir), the public
# headers, one pkg-config file per library, the FpxFilter CMake package,
# fpxconv with a run path relative to itself, and the filter's data files
# (version file beside the library, profile in the Windows directory). The
# target fpx_installables builds everything installed (make install builds it).
include(CMakePackageConfigHelpers)

add_custom_target(fpx_installables)
add_dependencies(fpx_installables win32 zavpic32 ir_fpx fpxconv fpxconv_draw)
if(TARGET pixbufloader-fpx)
  add_dependencies(fpx_installables pixbufloader-fpx fpx-thumbnailer)
endif()
if(TARGET fpxfilter_python)
  add_dependencies(fpx_installables fpxfilter_python)
endif()

set(FPX_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/FpxFilter")

# libX.so -> libX.so.2 -> libX.so.2.0.6. Each library finds its siblings
# beside itself, so an installed tree keeps working when moved.
set_target_properties(win32 zavpic32 ir_fpx PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN")
file(RELATIVE_PATH FPX_BIN_TO_LIB "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
set_target_properties(fpxconv PROPERTIES INSTALL_RPATH "$ORIGIN/${FPX_BIN_TO_LIB}")

# fpxconv's drawing module is fpxconv's own, unversioned: it lies in fpxconv's
# folder below the libraries' folder, where fpxconv looks for it.
install(TARGETS fpxconv_draw LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${FPXCONV_MODULE_DIR})

install(TARGETS win32 zavpic32 ir_fpx EXPORT FpxFilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# fpxconv in an export set of its own, so that the libraries' CMake package
# works where fpxconv is not installed (a distribution packages it apart).
install(TARGETS fpxconv EXPORT FpxFilterTools RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The public headers only: the test and host hooks (w32_test.h) and the
# headers shared inside the project stay in the source tree.
install(FILES include/ir_fpx.h include/zavpic32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/win32/windows.h include/win32/w32_module.h include/win32/w32_metafile.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/win32)

# The version information is read beside the library.
install(FILES ${CMAKE_BINARY_DIR}/lib/ir_fpx.version DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The filter's profile under its module name (libir_fpx.INI) in the Windows
# directory, the second place the filter looks after the library's own folder.
# Its values are the filter's defaults; it is there to be edited.
# Under the prefix it is installed relative to it (DESTDIR applies either way).
set(FPX_PROFILE_DESTINATION "${FPX_WINDOWS_DIR}")
string(FIND "${FPX_WINDOWS_DIR}" "${CMAKE_INSTALL_PREFIX}/" FPX_AT)
if(FPX_AT EQUAL 0)
  file(RELATIVE_PATH FPX_PROFILE_DESTINATION "${CMAKE_INSTALL_PREFIX}" "${FPX_WINDOWS_DIR}")
endif()
install(FILES data/libir_fpx.INI DESTINATION "${FPX_PROFILE_DESTINATION}")

# Man page and bash completion of fpxconv, when the tool's folder has them.
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/fpxconv/fpxconv.1)
  install(FILES tools/fpxconv/fpxconv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
file(GLOB FPX_COMPLETION CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tools/fpxconv/*.bash
  ${CMAKE_SOURCE_DIR}/tools/fpxconv/*completion*)
list(FILTER FPX_COMPLETION EXCLUDE REGEX "\\.(cpp|h)$")
if(FPX_COMPLETION)
  list(GET FPX_COMPLETION 0 FPX_COMPLETION)
  install(FILES ${FPX_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME fpxconv)
endif()

# pkg-config: ir_fpx requires zavpic32, which requires win32.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(FPX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(FPX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(FPX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(FPX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
foreach(pc win32 zavpic32 ir_fpx)
  configure_file(cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# find_package(FpxFilter): FpxFilter::ir_fpx, FpxFilter::zavpic32,
# FpxFilter::win32, and FpxFilter::fpxconv where fpxconv is installed.
install(EXPORT FpxFilterTargets NAMESPACE FpxFilter:: DESTINATION ${FPX_CMAKE_DIR})
install(EXPORT FpxFilterTools NAMESPACE FpxFilter:: DESTINATION ${FPX_CMAKE_DIR} FILE FpxFilterToolsTargets.cmake)
configure_package_config_file(cmake/FpxFilterConfig.cmake.in ${CMAKE_BINARY_DIR}/cmake/FpxFilterConfig.cmake
  INSTALL_DESTINATION ${FPX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/FpxFilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/FpxFilterConfig.cmake ${CMAKE_BINARY_DIR}/cmake/FpxFilterConfigVersion.cmake
  DESTINATION ${FPX_CMAKE_DIR})
