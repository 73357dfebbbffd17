# Sourced by the scripts that build: every build folder of the project and
# how it is configured, in one place.
#
#   configure_build_folder NAME [CMAKE_OPTION...]   configures build/NAME
#
#   release    the quick start: Debian's shared Qt, Release, no tests
#   test       the test command: Debian's Qt, Debug, warnings as errors
#   sanitize   the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz       the libFuzzer harnesses, built with clang
#   bench      the benchmarks: Debian's Qt, Release
#   portable   the fully static Linux host, against a static Qt
#   windows    the Windows host, against a static Qt built for mingw-w64
#
# portable and windows need the prefix of their static Qt in
# OSTREL_QT_PREFIX (scripts/build-self-contained.sh sets it). The browser
# tests are configured in where OSTREL_BROWSER_TESTS=ON is set in the
# environment, as the full test command does.
configure_build_folder() {
    local name=$1
    shift
    local dir="build/$name"
    local cmake=(cmake)
    local options=(-G Ninja)
    local browser=${OSTREL_BROWSER_TESTS:-OFF}
    case "$name" in
        release) options+=(-DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF) ;;
        test)
            options+=(-DCMAKE_BUILD_TYPE=Debug -DOSTREL_WERROR=ON -DOSTREL_BROWSER_TESTS="$browser")
            # The benchmarks come with the full run, which installs what they need.
            [ "$browser" = OFF ] || options+=(-DOSTREL_BENCHMARKS=ON)
            ;;
        sanitize)
            options+=(-DCMAKE_BUILD_TYPE=Debug -DOSTREL_WERROR=ON -DOSTREL_SANITIZE=ON
                -DOSTREL_BROWSER_TESTS="$browser")
            ;;
        fuzz)
            cmake=(env CC=clang CXX=clang++ cmake)
            options+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WERROR=ON -DOSTREL_FUZZERS=ON
                -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_TOOLS=OFF)
            ;;
        bench) options+=(-DCMAKE_BUILD_TYPE=Release -DOSTREL_BENCHMARKS=ON -DOSTREL_BUILD_TESTS=OFF) ;;
        portable | windows)
            local qt=${OSTREL_QT_PREFIX:?set OSTREL_QT_PREFIX to the static Qt for $name}
            # CMake keeps the toolchain file of a folder's first configure, so
            # a folder made with another Qt (an older cache entry, say) is
            # started afresh.
            if [ -f "$dir/CMakeCache.txt" ] \
                && ! grep '^CMAKE_TOOLCHAIN_FILE:' "$dir/CMakeCache.txt" | grep -qF "=$qt/"; then
                rm -rf "$dir"
            fi
            cmake=("$qt/bin/qt-cmake")
            options+=(-DCMAKE_BUILD_TYPE=Release -DOSTREL_WERROR=ON)
            if [ "$name" = portable ]; then
                options+=(-DOSTREL_STATIC_HOST=ON -DOSTREL_BROWSER_TESTS="$browser"
                    -DCMAKE_EXE_LINKER_FLAGS=)
            else
                # -static: only Windows' own DLLs are imported, not even libgcc's.
                options+=(-DCMAKE_EXE_LINKER_FLAGS=-static -DCMAKE_CROSSCOMPILING_EMULATOR=wine)
            fi
            ;;
        *)
            echo "configure_build_folder: no build folder named $name" >&2
            return 2
            ;;
    esac
    "${cmake[@]}" -S . -B "$dir" "${options[@]}" "$@" >/dev/null
}
