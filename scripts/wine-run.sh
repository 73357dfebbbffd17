#!/bin/bash
# Runs a Windows program under Wine with the project's Wine settings, in the
# prefix WINEPREFIX names: the Windows build's emulator
# (CMAKE_CROSSCOMPILING_EMULATOR), which CTest puts before each test.
#
#   scripts/wine-run.sh PROGRAM [ARGUMENT...]
#   scripts/wine-run.sh --boot    creates and boots the prefix (a test fixture)
#   scripts/wine-run.sh --stop    ends the prefix's Wine processes
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
case "${1:-}" in
    --boot) wine_prefix "$WINEPREFIX" ;;
    --stop) wineserver -k 2>/dev/null || true ;;
    *)
        wine_env
        exec wine "$@"
        ;;
esac
