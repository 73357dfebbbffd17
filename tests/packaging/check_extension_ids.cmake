# Runs the configure-time check of the extension ids in script mode:
#   cmake -DCHROMIUM_IDS=... -DFIREFOX_IDS=... -P check_extension_ids.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../packaging/OstrelNativeMessaging.cmake")
ostrel_check_extension_ids("${CHROMIUM_IDS}" "${FIREFOX_IDS}")
