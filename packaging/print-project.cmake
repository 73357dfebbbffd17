# Prints the project's version and host name for the scripts, one
# "key=value" a line:  cmake -P packaging/print-project.cmake
include("${CMAKE_CURRENT_LIST_DIR}/project.cmake")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "version=${OSTREL_VERSION}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "host_name=${OSTREL_NATIVE_HOST_NAME}")
