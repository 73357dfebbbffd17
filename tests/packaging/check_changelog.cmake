# The Debian package's version is the project's: the newest entry of
# CHANGELOG (debian/changelog) must be VERSION with a Debian revision.
file(STRINGS "${CHANGELOG}" first LIMIT_COUNT 1)
if(NOT first MATCHES "^[a-z0-9.+-]+ \\(([^)-]+)-[^)]+\\) ")
    message(FATAL_ERROR "cannot read the version of ${CHANGELOG}: ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "debian/changelog is at ${CMAKE_MATCH_1}, the project at ${VERSION}: "
        "add an entry with dch --newversion ${VERSION}-1")
endif()
