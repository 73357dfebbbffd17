# The test fixture staged_install: installs the build in BUILD_DIR into
# STAGE under /usr, as a package's build lays it out, for the tests that
# read the installed files and run the installed register script. What an
# earlier run left there goes first.
file(REMOVE_RECURSE "${STAGE}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${STAGE}"
        ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr
    RESULT_VARIABLE result
    OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "installing ${BUILD_DIR} into ${STAGE} failed")
endif()
