# The version of the newest debian/changelog entry ("fpx-import (2.0.6) ...")
# equals the project's (cmake -DCHANGELOG=... -DVERSION=... -P).
file(STRINGS "${CHANGELOG}" first LIMIT_COUNT 1)
if(NOT first MATCHES "^fpx-import \\(([^)]+)\\) ")
  message(FATAL_ERROR "no version in the first line of ${CHANGELOG}: ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog is at ${CMAKE_MATCH_1}, the project at ${VERSION}: add a changelog entry")
endif()
