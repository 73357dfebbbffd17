# Root runs the packages' maintainer scripts with root's PATH, on which a
# copy of the register program installed elsewhere (/usr/local/bin, say)
# may come first and act for its own installation: each call of it names
# the package's own, /usr/bin/ostrel-browser-tunnel-register.
#
#   cmake -DSCRIPTS="debian/postinst;debian/prerm;..." -P check_maintainer_scripts.cmake
#
# In an RPM recipe only the scriptlets count, not the %files list.
foreach(script IN LISTS SCRIPTS)
    file(STRINGS "${script}" lines)
    set(in_files OFF)
    set(calls 0)
    foreach(line IN LISTS lines)
        if(line MATCHES "^%files")
            set(in_files ON)
        elseif(line MATCHES "^%(pre|post|preun|postun|pretrans|posttrans|prep|build|install|check|changelog|description|package)([ \t]|$)")
            set(in_files OFF)
        endif()
        if(in_files OR line MATCHES "^[ \t]*#" OR NOT line MATCHES "ostrel-browser-tunnel-register")
            continue()
        endif()
        math(EXPR calls "${calls} + 1")
        if(NOT line MATCHES "(^|[ \t])/usr/bin/ostrel-browser-tunnel-register([ \t]|$)")
            message(FATAL_ERROR "${script}: calls the register program other than by "
                "/usr/bin/ostrel-browser-tunnel-register: ${line}")
        endif()
    endforeach()
    if(calls EQUAL 0)
        message(FATAL_ERROR "${script}: calls no register program")
    endif()
endforeach()
