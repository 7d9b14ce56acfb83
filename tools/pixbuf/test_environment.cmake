# Test-time setup of the loader tests: a loaders cache listing the system's
# GdkPixbuf loaders and the FlashPix one, and a MIME database with the FlashPix
# type, both under OUT, so that nothing outside the build tree is needed.
file(MAKE_DIRECTORY ${OUT}/share/mime/packages)
file(GLOB loaders ${SYSTEM_LOADERS}/*.so)
execute_process(COMMAND ${QUERY_LOADERS} ${loaders} ${MODULE}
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
