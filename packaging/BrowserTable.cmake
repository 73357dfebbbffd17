# Reads the browser table, packaging/browsers.cmake, and makes from it what
# each of its consumers takes: the rows as C++ (the doctor, the register
# program and the tests), the Windows registry keys (the installer), the
# system-wide folders, the lists of names the man pages and the Debian
# package's description print, and docs/browsers.md.
#
# Row i's fields are OSTREL_BROWSER_<i>_<FIELD>, i from 0 to
# OSTREL_BROWSER_COUNT - 1, in the table's order.

set(OSTREL_BROWSER_COUNT 0)

# One row of the table; see browsers.cmake for its fields.
function(ostrel_browser name)
    cmake_parse_arguments(PARSE_ARGV 1 row "ALWAYS"
        "FAMILY;USER_FOLDER;POLICY_FOLDER;FLATPAK;WINDOWS_KEY;WINDOWS_INSTALLED;WINDOWS_POLICY_KEY"
        "PROGRAMS;INSTALLED;SYSTEM_FOLDERS;PROXY_SINCE;PROXY_FOLDERS;SNAP")
    if(row_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "browser ${name}: unknown fields ${row_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT row_FAMILY MATCHES "^(chromium|firefox)$")
        message(FATAL_ERROR "browser ${name}: FAMILY is chromium or firefox, not \"${row_FAMILY}\"")
    endif()
    if(NOT row_USER_FOLDER)
        message(FATAL_ERROR "browser ${name}: no USER_FOLDER")
    endif()
    # The rows go into C++ strings and XML attributes as they are: none of
    # these characters may appear.
    foreach(value IN ITEMS ${name} ${row_PROGRAMS} ${row_INSTALLED} ${row_USER_FOLDER}
            ${row_SYSTEM_FOLDERS} ${row_POLICY_FOLDER} ${row_FLATPAK} ${row_WINDOWS_KEY}
            ${row_WINDOWS_INSTALLED} ${row_WINDOWS_POLICY_KEY} ${row_PROXY_SINCE}
            ${row_PROXY_FOLDERS} ${row_SNAP})
        string(FIND "${value}" "\\" backslash)
        if(value MATCHES "[\"'|<>&\n]" OR backslash GREATER -1)
            message(FATAL_ERROR "browser ${name}: \"${value}\" holds a character the table cannot")
        endif()
    endforeach()
    foreach(path IN ITEMS ${row_INSTALLED} ${row_USER_FOLDER})
        if(NOT path MATCHES "^\\$(HOME|XDG_CONFIG_HOME|CHROME_CONFIG_HOME|FLATPAK_APP)(/|$)")
            message(FATAL_ERROR "browser ${name}: \"${path}\" begins with none of $HOME, "
                "$XDG_CONFIG_HOME, $CHROME_CONFIG_HOME, $FLATPAK_APP")
        endif()
        if(path MATCHES "^\\$FLATPAK_APP" AND NOT row_FLATPAK)
            message(FATAL_ERROR "browser ${name}: $FLATPAK_APP without FLATPAK")
        endif()
    endforeach()
    foreach(path IN ITEMS ${row_SYSTEM_FOLDERS} ${row_POLICY_FOLDER})
        if(NOT IS_ABSOLUTE "${path}")
            message(FATAL_ERROR "browser ${name}: \"${path}\" is not absolute")
        endif()
    endforeach()
    if(row_FLATPAK AND (row_SYSTEM_FOLDERS OR row_POLICY_FOLDER OR row_ALWAYS))
        message(FATAL_ERROR "browser ${name}: a Flatpak application reads no system folder "
            "and is registered only where it is installed")
    endif()
    if(row_SNAP)
        list(LENGTH row_SNAP snap_fields)
        if(NOT snap_fields EQUAL 2 OR NOT row_SNAP MATCHES "^[a-z0-9-]+;(none|portal)$"
                OR row_FLATPAK OR row_ALWAYS OR row_PROGRAMS)
            message(FATAL_ERROR "browser ${name}: SNAP is a snap's name and none or portal, "
                "and a snap is no Flatpak application, has no program of its own on PATH and "
                "is registered only where it is installed")
        endif()
    endif()
    if(row_PROXY_SINCE OR row_PROXY_FOLDERS)
        list(LENGTH row_PROXY_SINCE since_fields)
        set(first_proxy_folder "")
        if(row_PROXY_FOLDERS)
            list(GET row_PROXY_FOLDERS 0 first_proxy_folder)
        endif()
        if(NOT row_FLATPAK OR NOT since_fields EQUAL 2 OR NOT row_PROXY_SINCE MATCHES "^[0-9]+;"
                OR NOT first_proxy_folder MATCHES "^\\$(HOME|XDG_CONFIG_HOME)/")
            message(FATAL_ERROR "browser ${name}: a Flatpak application's PROXY_SINCE is a "
                "version and a file, and its PROXY_FOLDERS begin with a per-user one")
        endif()
        foreach(path IN LISTS row_PROXY_FOLDERS)
            if(NOT path MATCHES "^(\\$(HOME|XDG_CONFIG_HOME)/|/)")
                message(FATAL_ERROR "browser ${name}: \"${path}\" is neither per-user nor absolute")
            endif()
        endforeach()
    endif()
    if(row_WINDOWS_INSTALLED AND NOT row_WINDOWS_INSTALLED MATCHES "^%(LOCALAPPDATA|APPDATA)%/")
        message(FATAL_ERROR "browser ${name}: WINDOWS_INSTALLED begins with %LOCALAPPDATA%/ "
            "or %APPDATA%/")
    endif()

    set(i ${OSTREL_BROWSER_COUNT})
    set(OSTREL_BROWSER_${i}_NAME "${name}" PARENT_SCOPE)
    set(OSTREL_BROWSER_${i}_ALWAYS ${row_ALWAYS} PARENT_SCOPE)
    foreach(field IN ITEMS FAMILY USER_FOLDER POLICY_FOLDER FLATPAK WINDOWS_KEY WINDOWS_INSTALLED
            WINDOWS_POLICY_KEY PROGRAMS INSTALLED SYSTEM_FOLDERS PROXY_SINCE PROXY_FOLDERS SNAP)
        set(OSTREL_BROWSER_${i}_${field} "${row_${field}}" PARENT_SCOPE)
    endforeach()
    math(EXPR count "${i} + 1")
    set(OSTREL_BROWSER_COUNT ${count} PARENT_SCOPE)
endfunction()

include(browsers)
math(EXPR OSTREL_BROWSER_LAST "${OSTREL_BROWSER_COUNT} - 1")

# The system-wide folders of each family, each once, in the table's order.
set(OSTREL_TABLE_CHROMIUM_SYSTEM_FOLDERS "")
set(OSTREL_TABLE_FIREFOX_SYSTEM_FOLDERS "")
foreach(i RANGE ${OSTREL_BROWSER_LAST})
    string(TOUPPER "${OSTREL_BROWSER_${i}_FAMILY}" family)
    list(APPEND OSTREL_TABLE_${family}_SYSTEM_FOLDERS ${OSTREL_BROWSER_${i}_SYSTEM_FOLDERS})
endforeach()
list(REMOVE_DUPLICATES OSTREL_TABLE_CHROMIUM_SYSTEM_FOLDERS)
list(REMOVE_DUPLICATES OSTREL_TABLE_FIREFOX_SYSTEM_FOLDERS)

# The rows as C++ initialisers, for the generated header browser_rows.h.
function(ostrel_browser_rows_cpp out)
    set(text "")
    foreach(i RANGE ${OSTREL_BROWSER_LAST})
        set(fields "")
        foreach(field IN ITEMS PROGRAMS INSTALLED USER_FOLDER SYSTEM_FOLDERS POLICY_FOLDER FLATPAK
                WINDOWS_KEY WINDOWS_INSTALLED WINDOWS_POLICY_KEY PROXY_SINCE PROXY_FOLDERS SNAP)
            string(APPEND fields ", \"${OSTREL_BROWSER_${i}_${field}}\"")
        endforeach()
        if(OSTREL_BROWSER_${i}_FAMILY STREQUAL "firefox")
            set(firefox true)
        else()
            set(firefox false)
        endif()
        if(OSTREL_BROWSER_${i}_ALWAYS)
            set(always true)
        else()
            set(always false)
        endif()
        string(APPEND text "    {\"${OSTREL_BROWSER_${i}_NAME}\", ${firefox}, ${always}${fields}},\n")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The Windows keys of one family, under Software and with "\", each once.
function(ostrel_browser_windows_keys family out)
    set(keys "")
    foreach(i RANGE ${OSTREL_BROWSER_LAST})
        if(OSTREL_BROWSER_${i}_FAMILY STREQUAL family AND OSTREL_BROWSER_${i}_WINDOWS_KEY)
            string(REPLACE "/" "\\" key "${OSTREL_BROWSER_${i}_WINDOWS_KEY}")
            list(APPEND keys "${key}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES keys)
    set(${out} "${keys}" PARENT_SCOPE)
endfunction()

# Joins names as a sentence: "a, b and c".
function(ostrel_join_names out)
    list(LENGTH ARGN count)
    if(count LESS 2)
        set(${out} "${ARGN}" PARENT_SCOPE)
        return()
    endif()
    list(POP_BACK ARGN last)
    list(JOIN ARGN ", " text)
    set(${out} "${text} and ${last}" PARENT_SCOPE)
endfunction()

# The lists of names the documents and man pages print, so that none of
# them is written by hand:
#   OSTREL_BROWSERS_ALWAYS           registered even before they are installed
#   OSTREL_BROWSERS_WHERE_INSTALLED  the other browsers outside Flatpak
#   OSTREL_BROWSERS_FLATPAK          the Flatpak applications' ids
#   OSTREL_BROWSERS_SNAP             the snaps' rows
#   OSTREL_BROWSERS_FOR_ALL_USERS    the first browser of each folder for
#                                    all users (the others are its channels)
#   OSTREL_BROWSERS_POLICY_FOLDERS   every managed policy folder, once
foreach(list IN ITEMS ALWAYS WHERE_INSTALLED FLATPAK SNAP FOR_ALL_USERS POLICY_FOLDERS)
    set(names_${list} "")
endforeach()
set(seen_folders "")
foreach(i RANGE ${OSTREL_BROWSER_LAST})
    set(name "${OSTREL_BROWSER_${i}_NAME}")
    if(OSTREL_BROWSER_${i}_FLATPAK)
        list(APPEND names_FLATPAK "${OSTREL_BROWSER_${i}_FLATPAK}")
    elseif(OSTREL_BROWSER_${i}_SNAP)
        list(APPEND names_SNAP "${name}")
    elseif(OSTREL_BROWSER_${i}_ALWAYS)
        list(APPEND names_ALWAYS "${name}")
    else()
        list(APPEND names_WHERE_INSTALLED "${name}")
    endif()
    foreach(folder IN LISTS OSTREL_BROWSER_${i}_SYSTEM_FOLDERS)
        string(REGEX REPLACE "^/usr/lib(64)?/" "/usr/lib/" folder "${folder}")
        if(NOT folder IN_LIST seen_folders)
            list(APPEND seen_folders "${folder}")
            list(APPEND names_FOR_ALL_USERS "${name}")
        endif()
    endforeach()
    if(OSTREL_BROWSER_${i}_POLICY_FOLDER)
        list(APPEND names_POLICY_FOLDERS "${OSTREL_BROWSER_${i}_POLICY_FOLDER}")
    endif()
endforeach()
list(REMOVE_DUPLICATES names_FOR_ALL_USERS)
list(REMOVE_DUPLICATES names_POLICY_FOLDERS)
foreach(list IN ITEMS ALWAYS WHERE_INSTALLED FLATPAK SNAP FOR_ALL_USERS POLICY_FOLDERS)
    ostrel_join_names(OSTREL_BROWSERS_${list} ${names_${list}})
endforeach()

# The table of where registering writes, as Markdown.
function(ostrel_browser_linux_table out)
    set(text "| browser | per-user folder | registered | for all users |\n")
    string(APPEND text "| --- | --- | --- | --- |\n")
    foreach(i RANGE ${OSTREL_BROWSER_LAST})
        if(OSTREL_BROWSER_${i}_ALWAYS)
            set(when "always")
        elseif(OSTREL_BROWSER_${i}_FLATPAK)
            set(when "where `~/.var/app/${OSTREL_BROWSER_${i}_FLATPAK}` exists")
        elseif(OSTREL_BROWSER_${i}_SNAP MATCHES "^([^;]+);none$")
            set(when "never: it starts no host outside its snap")
        elseif(OSTREL_BROWSER_${i}_SNAP MATCHES "^([^;]+);")
            set(when "where `/snap/${CMAKE_MATCH_1}/current` exists, or its profiles in `~/snap/${CMAKE_MATCH_1}`")
        else()
            set(when "where installed")
        endif()
        string(REPLACE ";" "`, `" system "${OSTREL_BROWSER_${i}_SYSTEM_FOLDERS}")
        if(system)
            set(system "`${system}`")
        endif()
        string(APPEND text "| ${OSTREL_BROWSER_${i}_NAME} | `${OSTREL_BROWSER_${i}_USER_FOLDER}` "
            "| ${when} | ${system} |\n")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The Windows rows, as Markdown: the keys, the file that shows the browser
# installed and the policies' key.
function(ostrel_browser_windows_table out)
    set(text "| browser | key under `Software` | installed when this exists | policies under `Software` |\n")
    string(APPEND text "| --- | --- | --- | --- |\n")
    foreach(i RANGE ${OSTREL_BROWSER_LAST})
        if(NOT OSTREL_BROWSER_${i}_WINDOWS_KEY)
            continue()
        endif()
        foreach(field IN ITEMS WINDOWS_KEY WINDOWS_INSTALLED WINDOWS_POLICY_KEY)
            string(REPLACE "/" "\\" ${field} "${OSTREL_BROWSER_${i}_${field}}")
            if(${field})
                set(${field} "`${${field}}`")
            endif()
        endforeach()
        string(APPEND text "| ${OSTREL_BROWSER_${i}_NAME} | ${WINDOWS_KEY} "
            "| ${WINDOWS_INSTALLED} | ${WINDOWS_POLICY_KEY} |\n")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# docs/browsers.md, whole: its words from browsers.md.in, its tables and
# lists from the table.
function(ostrel_browser_document template out)
    ostrel_browser_linux_table(OSTREL_BROWSER_LINUX_TABLE)
    ostrel_browser_windows_table(OSTREL_BROWSER_WINDOWS_TABLE)
    string(REPLACE ";" "`, `" OSTREL_BROWSER_POLICY_FOLDER_LIST "${names_POLICY_FOLDERS}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${template}")
    file(READ "${template}" text)
    string(CONFIGURE "${text}" text @ONLY)
    file(WRITE "${out}" "${text}")
endfunction()
