# Checks the Windows host as the browser will start it: graphical subsystem
# (no console window), only Windows' own DLLs imported (no MinGW runtime or
# Qt DLL to ship), the "asInvoker" manifest embedded and no version resource.
#   cmake -DPROGRAM=host.exe -DOBJDUMP=x86_64-w64-mingw32-objdump -P check_windows_executable.cmake
execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
if(NOT headers MATCHES "Subsystem[ \t]+0*2[ \t]+\\(Windows GUI\\)")
    message(FATAL_ERROR "${PROGRAM} is not built for the graphical subsystem")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    message(STATUS "imports ${dll}")
    if(dll MATCHES "^(lib|Qt|qt)")
        message(FATAL_ERROR "${PROGRAM} imports ${dll}, which Windows does not ship")
    endif()
endforeach()
file(READ "${PROGRAM}" binary HEX)
string(HEX "asInvoker" asInvoker)
if(NOT binary MATCHES "${asInvoker}")
    message(FATAL_ERROR "${PROGRAM} carries no asInvoker manifest")
endif()
# "VS_VERSION_INFO" in UTF-16, the key of a version resource.
if(binary MATCHES "560053005f00560045005200530049004f004e005f0049004e0046004f00")
    message(FATAL_ERROR "${PROGRAM} carries a version resource")
endif()
