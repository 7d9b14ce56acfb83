# Test-time setup of the loader tests: a loaders cache listing the system's
# GdkPixbuf loaders and the FlashPix one, and a MIME database with the FlashPix
# type, both under OUT, so that nothing outside the build tree is needed.
file(MAKE_DIRECTORY ${OUT}/share/mime/packages)
file(GLOB loaders ${SYSTEM_LOADERS}/*.so)
# A sanitized build's module needs its runtime preloaded into the tool.
set(run "")
if(PRELOAD)
  set(run ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()
execute_process(COMMAND ${run} ${QUERY_LOADERS} ${loaders} ${MODULE}
                OUTPUT_FILE ${OUT}/loaders.cache.new RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gdk-pixbuf-query-loaders failed: ${status}")
endif()
file(RENAME ${OUT}/loaders.cache.new ${OUT}/loaders.cache)
file(STRINGS ${OUT}/loaders.cache listed REGEX "libpixbufloader-fpx")
if(NOT listed)
  message(FATAL_ERROR "the FlashPix loader is missing from ${OUT}/loaders.cache")
endif()
configure_file(${MIME_XML} ${OUT}/share/mime/packages/fpx.xml COPYONLY)
execute_process(COMMAND update-mime-database ${OUT}/share/mime RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "update-mime-database failed: ${status}")
endif()
