# The 32-bit Windows build (mingw-w64): zavpic32.dll, the support library over
# the real kernel32/user32/gdi32, and ir_fpx.flt, the filter, both with static
# C and C++ runtimes and the exports of their .def files. Included from the top
# CMakeLists.txt when the target system is Windows; platform/ is not built here.
# Both files land in the top of the build folder.

set(FPX_WIN_OUT ${CMAKE_BINARY_DIR})
# SSE2 arithmetic, not the x87 unit's extended precision: the single- and
# double-precision results (colour conversion, placement) are then those of
# the Linux build, bit for bit.
add_compile_options(-msse2 -mfpmath=sse)
set(FPX_WIN_LINK_OPTIONS -static -static-libgcc -static-libstdc++ -Wl,--kill-at -Wl,--no-undefined
    -Wl,--enable-stdcall-fixup -Wl,--dynamicbase -Wl,--nxcompat)

# ---- zavpic32.dll
file(GLOB_RECURSE ZAV_SOURCES CONFIGURE_DEPENDS support/*.cpp)
add_library(zavpic32 SHARED ${ZAV_SOURCES} support/zavpic32.def)
set_target_properties(zavpic32 PROPERTIES PREFIX "" OUTPUT_NAME zavpic32
                      RUNTIME_OUTPUT_DIRECTORY ${FPX_WIN_OUT})
target_include_directories(zavpic32 PRIVATE include support)
target_compile_definitions(zavpic32 PRIVATE ZAV_BUILDING_LIBRARY=1)
target_link_options(zavpic32 PRIVATE ${FPX_WIN_LINK_OPTIONS})

# Import libraries of zavpic32.dll. The ones the linker writes with --kill-at
# name the decorated symbols the callers do not have; dlltool -k keeps the
# decorated symbols and imports the plain names. The filter takes the delay-load
# form, so that it finds zavpic32.dll beside itself (src/context/support_loader.cpp).
set(ZAV_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/libzavpic32.a)
set(ZAV_DELAY_LIB ${CMAKE_BINARY_DIR}/lib/libzavpic32_delay.a)
add_custom_command(OUTPUT ${ZAV_IMPORT_LIB} ${ZAV_DELAY_LIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${FPX_DLLTOOL} -k -D zavpic32.dll -d ${CMAKE_SOURCE_DIR}/support/zavpic32.def -l ${ZAV_IMPORT_LIB}
  COMMAND ${FPX_DLLTOOL} -k -D zavpic32.dll -d ${CMAKE_SOURCE_DIR}/support/zavpic32.def -y ${ZAV_DELAY_LIB}
  DEPENDS ${CMAKE_SOURCE_DIR}/support/zavpic32.def
  COMMENT "Import libraries of zavpic32.dll")
add_custom_target(zavpic32_import_libs DEPENDS ${ZAV_IMPORT_LIB} ${ZAV_DELAY_LIB})

# ---- ir_fpx.flt
file(GLOB_RECURSE FPX_SOURCES CONFIGURE_DEPENDS src/*.cpp)
add_library(ir_fpx SHARED ${FPX_SOURCES} data/ir_fpx.rc data/ir_fpx.def)
set_target_properties(ir_fpx PROPERTIES PREFIX "" OUTPUT_NAME ir_fpx SUFFIX ".flt"
                      RUNTIME_OUTPUT_DIRECTORY ${FPX_WIN_OUT} LINK_DEPENDS ${ZAV_DELAY_LIB})
target_include_directories(ir_fpx PRIVATE include src)
target_compile_options(ir_fpx PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
target_compile_definitions(ir_fpx PRIVATE FPX_BUILDING_FILTER=1)
target_link_options(ir_fpx PRIVATE ${FPX_WIN_LINK_OPTIONS})
add_dependencies(ir_fpx zavpic32_import_libs zavpic32)
target_link_libraries(ir_fpx PRIVATE ${ZAV_DELAY_LIB} user32 gdi32 kernel32)

# ---- the test host: a 32-bit Windows program that loads the filter by its
# full path (tests/windows, run under Wine by the Linux build's tests).
add_executable(fpx_host tests/windows/fpx_host.c)
set_target_properties(fpx_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host)
target_include_directories(fpx_host PRIVATE include)
target_compile_options(fpx_host PRIVATE -Wall -Wextra -Wno-cast-function-type)
target_link_options(fpx_host PRIVATE -static -static-libgcc)
target_link_libraries(fpx_host PRIVATE version gdi32 user32)
