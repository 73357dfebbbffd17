# Fails when a document made from the project's tables is not the one in
# the tree: run with -DDOCUMENT=<in the tree> -DMADE=<as the build made it>.
file(READ "${DOCUMENT}" document)
file(READ "${MADE}" made)
if(NOT document STREQUAL made)
    message(FATAL_ERROR "${DOCUMENT} is not what its sources make: "
        "copy ${MADE} over it (cmake -E copy \"${MADE}\" \"${DOCUMENT}\")")
endif()
