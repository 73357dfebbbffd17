#!/bin/bash
# The compilers' launcher (CMAKE_C_COMPILER_LAUNCHER and
# CMAKE_CXX_COMPILER_LAUNCHER, from the presets): runs the compiler through
# ccache, its cache kept beside the project's other caches and bounded in
# size, so that a build from nothing compiles only what no earlier build
# with the same compiler, flags and folders compiled. The compiler runs
# alone, as without the launcher:
#   - where ccache is not installed (a minimal root, the quick start);
#   - with CCACHE_DISABLE set: the reproducibility test's second build sets
#     it, since it must compile every file itself;
#   - where the cache would lie below a folder that another account may
#     change: the folder ccache writes must be the caller's, and each one
#     above it the caller's or root's, writable by no one else.
#
#   scripts/compiler-cache.sh COMPILER [ARGUMENT...]
set -u
cache=${OSTREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel-browser-tunnel}/ccache

usable() { # absolute folder: made where missing, refused where another account may change it
    local uid folder="" part owner mode
    uid=$(id -u)
    IFS=/ read -ra parts <<<"${1#/}"
    for part in "${parts[@]}"; do
        folder+=/$part
        [ -e "$folder" ] || [ -L "$folder" ] || mkdir -m 0755 "$folder" 2>/dev/null || return 1
        # A link's own mode lets everyone write it: refused, as any other
        # folder that a group or others may write.
        read -r owner mode < <(stat -c '%u %a' "$folder") || return 1
        [ "$owner" -eq "$uid" ] || { [ "$owner" -eq 0 ] && [ "$folder" != "$1" ]; } || return 1
        [ $((8#$mode & 022)) -eq 0 ] || return 1
        [ -d "$folder" ] || return 1
    done
}

if [ -z "${CCACHE_DISABLE:-}" ] && [[ "$cache" == /* ]] && command -v ccache >/dev/null \
    && usable "$cache"; then
    # About three runs' worth of every build the test command makes.
    CCACHE_DIR=$cache CCACHE_MAXSIZE=${OSTREL_COMPILER_CACHE_SIZE:-3G} exec ccache "$@"
fi
exec "$@"
