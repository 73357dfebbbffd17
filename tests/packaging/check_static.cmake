# Fails unless PROGRAM is a fully static, position-independent executable:
# no program interpreter (the dynamic loader), no shared library needed, and
# loaded at a random address like any PIE. Such a host runs on any x86-64
# Linux, whatever its C library, and even in an empty root.
#   cmake -DPROGRAM=path -P check_static.cmake
function(read_elf option output)
    execute_process(COMMAND readelf ${option} "${PROGRAM}" OUTPUT_VARIABLE text
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "readelf ${option} ${PROGRAM} failed")
    endif()
    set(${output} "${text}" PARENT_SCOPE)
endfunction()

read_elf(--file-header header)
if(NOT header MATCHES "Type:[ \t]+DYN")
    message(FATAL_ERROR "${PROGRAM} is not position-independent")
endif()
read_elf(--program-headers segments)
if(segments MATCHES "INTERP")
    message(FATAL_ERROR "${PROGRAM} needs a program interpreter (the dynamic loader)")
endif()
read_elf(--dynamic dynamic)
if(dynamic MATCHES "\\(NEEDED\\)[^\n]*")
    message(FATAL_ERROR "${PROGRAM} needs a shared library: ${CMAKE_MATCH_0}")
endif()
message(STATUS "${PROGRAM}: static PIE")
