# Fails when the README's browser table is not the one the browser table
# makes: run with -DREADME=<README.md> -DTABLE=<the generated table>.
file(READ "${README}" readme)
file(READ "${TABLE}" table)
set(begin "<!-- browser table: generated from packaging/browsers.cmake -->\n")
set(end "<!-- end of browser table -->")
string(FIND "${readme}" "${begin}" first)
string(FIND "${readme}" "${end}" last)
if(first EQUAL -1 OR last EQUAL -1)
    message(FATAL_ERROR "${README} has no browser table between \"${begin}\" and \"${end}\"")
endif()
string(LENGTH "${begin}" length)
math(EXPR first "${first} + ${length}")
math(EXPR length "${last} - ${first}")
string(SUBSTRING "${readme}" ${first} ${length} shown)
if(NOT shown STREQUAL table)
    message(FATAL_ERROR "The README's browser table differs from packaging/browsers.cmake; "
        "replace it with ${TABLE}:\n${table}")
endif()
