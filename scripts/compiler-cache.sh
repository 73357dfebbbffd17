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
if [ -n "${CCACHE_DISABLE:-}" ] || ! command -v ccache >/dev/null; then
    exec "$@"
fi
# The same folder as scripts/lib.sh's ostrel_cache.
if [ -n "${OSTREL_CACHE_DIR:-}" ]; then
    cache=$OSTREL_CACHE_DIR/ccache
elif [ -n "${XDG_CACHE_HOME:-}" ]; then
    cache=$XDG_CACHE_HOME/ostrel-browser-tunnel/ccache
elif [ -n "${HOME:-}" ]; then
    cache=$HOME/.cache/ostrel-browser-tunnel/ccache
else
    exec "$@"
fi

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
[[ "$cache" == /* ]] && usable "$cache" || exec "$@"

# None of the caller's ccache settings: one that hashes less (base_dir,
# hash_dir, sloppiness) would hand a package an object compiled in
# another folder, whose debug information names that folder.
for variable in $(compgen -e); do
    case "$variable" in CCACHE_*) unset "$variable" ;; esac
done
# One run of the test command adds some 0.1 GB; the oldest objects go
# first once the bound is reached.
CCACHE_DIR=$cache CCACHE_MAXSIZE=${OSTREL_COMPILER_CACHE_SIZE:-1G} exec ccache "$@"
