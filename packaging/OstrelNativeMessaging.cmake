# Native messaging host manifests: checks the extension ids and writes the
# manifests from their templates.

# The host's name, OSTREL_NATIVE_HOST_NAME, is set in
# packaging/project.cmake.

# Fails the configure step, naming the offending value, when a Chromium id is
# not 32 letters a to p, a Firefox id is neither name@domain nor a {GUID},
# or either list is empty.
function(ostrel_check_extension_ids chromium_ids firefox_ids)
    if(NOT chromium_ids)
        message(FATAL_ERROR "OSTREL_CHROMIUM_EXTENSION_IDS is empty: "
            "the host would accept no Chromium-family extension")
    endif()
    if(NOT firefox_ids)
        message(FATAL_ERROR "OSTREL_FIREFOX_EXTENSION_IDS is empty: "
            "the host would accept no Firefox extension")
    endif()
    foreach(id IN LISTS chromium_ids)
        if(NOT id MATCHES "^[a-p]+$" OR NOT id MATCHES "^................................$")
            message(FATAL_ERROR "OSTREL_CHROMIUM_EXTENSION_IDS: \"${id}\" is not a Chromium "
                "extension id (32 letters a to p)")
        endif()
    endforeach()
    set(hex "[0-9a-fA-F]")
    set(guid "^{${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}-${hex}${hex}${hex}${hex}-${hex}${hex}${hex}${hex}-${hex}${hex}${hex}${hex}-${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}}$")
    foreach(id IN LISTS firefox_ids)
        if(NOT id MATCHES "^[A-Za-z0-9._+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$"
                AND NOT id MATCHES "${guid}")
            message(FATAL_ERROR "OSTREL_FIREFOX_EXTENSION_IDS: \"${id}\" is not a Firefox "
                "extension id (name@domain or {GUID})")
        endif()
    endforeach()
endfunction()

# Writes <output_dir>/chromium/<host>.json and <output_dir>/firefox/<host>.json
# naming `host_path` and the given extension ids.
function(ostrel_write_manifests output_dir host_path chromium_ids firefox_ids)
    ostrel_check_extension_ids("${chromium_ids}" "${firefox_ids}")
    # The path goes into a JSON string as it is.
    if(host_path MATCHES "[\"\\]")
        message(FATAL_ERROR "The host's installed path must not hold quotes or backslashes: "
            "${host_path}")
    endif()
    set(OSTREL_HOST_PATH "${host_path}")
    set(origins "")
    foreach(id IN LISTS chromium_ids)
        list(APPEND origins "\"chrome-extension://${id}/\"")
    endforeach()
    list(JOIN origins ", " OSTREL_ALLOWED_ORIGINS)
    set(extensions "")
    foreach(id IN LISTS firefox_ids)
        list(APPEND extensions "\"${id}\"")
    endforeach()
    list(JOIN extensions ", " OSTREL_ALLOWED_EXTENSIONS)
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/manifest-chromium.json.in"
        "${output_dir}/chromium/${OSTREL_NATIVE_HOST_NAME}.json" @ONLY)
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/manifest-firefox.json.in"
        "${output_dir}/firefox/${OSTREL_NATIVE_HOST_NAME}.json" @ONLY)
endfunction()
