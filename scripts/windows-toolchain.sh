#!/usr/bin/env bash
# Builds the Windows side of the cross toolchain, Qt (qtbase), libcurl with Schannel, and zlib
# with its minizip (static, for unpacking a fetched driver), from Debian's own
# source packages of the versions installed for the Linux build, with Debian's mingw-w64, and
# takes the header-only form of cpp-httplib (the tests' web server) from its source package. The
# result is kept in a cache directory outside the clone, named by a hash of everything that goes
# into it (this script, the source and compiler package versions), and
# is built only when no finished toolchain of that hash is there.
#
# Prints the toolchain directory on standard output (its qt/, curl/ and zlib/ go on
# CMAKE_PREFIX_PATH);
# progress goes to standard error. Uses sudo when not run as root.
set -euo pipefail
jobs="$(nproc)"
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
apt_get="$(cd "$(dirname "$0")" && pwd)/apt-get.sh"

say() { echo "windows-toolchain: $*" >&2; }

installed_version() {
    dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true
}

# apt-get source needs deb-src beside deb on the Types line of the machine's Debian source, or,
# where the machine lists its sources one a line in sources.list, a deb-src line beside each deb.
enable_source_packages() {
    local sources=/etc/apt/sources.list.d/debian.sources one_a_line=/etc/apt/sources.list
    if [[ -f $sources ]] && grep -qE '^Types: deb$' "$sources"; then
        say "adding deb-src to $sources"
        "${as_root[@]}" sed -i -E 's/^Types: deb$/Types: deb deb-src/' "$sources"
        "${as_root[@]}" "$apt_get" update -q >&2
    elif [[ -f $one_a_line ]] && grep -qE '^deb ' "$one_a_line" && ! grep -qE '^deb-src ' "$one_a_line"; then
        say "adding deb-src lines to $one_a_line"
        grep -E '^deb ' "$one_a_line" | sed 's/^deb /deb-src /' | "${as_root[@]}" tee -a "$one_a_line" >/dev/null
        "${as_root[@]}" "$apt_get" update -q >&2
    fi
}

install_missing() {
    local packages=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev cmake make perl python3
                    qtbase5-dev libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev xz-utils
                    zlib1g-dev libminizip-dev)
    local missing=() package
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    say "installing ${missing[*]}"
    "${as_root[@]}" "$apt_get" update -q >&2
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" "$apt_get" install -y -q "${missing[@]}" >&2
}

enable_source_packages
install_missing

# The Windows Qt and curl match the Linux ones the rest of the project builds against.
qt_version="$(installed_version qtbase5-dev)"
curl_version="$(installed_version libcurl4-openssl-dev)"
httplib_version="$(installed_version libcpp-httplib-dev)"
zlib_version="$(installed_version zlib1g-dev)"
minizip_version="$(installed_version libminizip-dev)"

qt_configure=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -opensource -confirm-license -release -shared -silent
    -nomake examples -nomake tests
    # Debian's source leaves out wintab.h, sqlite and the IAccessible2 sources.
    -no-feature-tabletevent -no-sql-sqlite -no-sql-odbc
    # Only Core, Gui, Widgets, Network and Test are used.
    -no-feature-sql -no-feature-xml -no-feature-concurrent -no-feature-printer -no-dbus
    -no-opengl -no-vulkan -no-feature-direct2d -no-icu -no-openssl
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype
)
# The transport talks to chromedriver on 127.0.0.1 over plain HTTP; a missing driver is fetched
# over HTTPS, checked against Windows' own certificate store by Schannel.
curl_configure=(
    -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
    -DHTTP_ONLY=ON -DCURL_ENABLE_SSL=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF
    -DCMAKE_BUILD_TYPE=Release
)

key_inputs() {
    sha256sum "$0" | cut -d' ' -f1
    echo "qtbase-opensource-src $qt_version"
    echo "curl $curl_version"
    echo "cpp-httplib $httplib_version"
    echo "zlib $zlib_version"
    echo "minizip $minizip_version"
    local package
    for package in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 g++ cmake; do
        echo "$package $(installed_version "$package")"
    done
}
key="$(key_inputs | sha256sum | cut -c1-16)"

if [[ $(id -u) -eq 0 ]]; then
    cache_root=/var/cache/zorvanti
else
    cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/zorvanti"
fi
toolchain="$cache_root/windows-toolchain-$key"
mkdir -p "$cache_root"

# One build at a time; a second caller waits and then finds the finished toolchain.
exec 9>"$cache_root/windows-toolchain.lock"
flock 9

if [[ -f $toolchain/complete ]]; then
    say "cached: $toolchain"
    echo "$toolchain"
    exit 0
fi

say "building $toolchain (qtbase $qt_version, curl $curl_version, zlib $zlib_version) with $jobs jobs"
started=$SECONDS
# Built in place, so that the installed files hold their final paths; "complete" is written last.
work="$toolchain"
rm -rf "$work"
mkdir -p "$work/sources" "$work/build"

(cd "$work/sources" && apt-get source -q "qtbase-opensource-src=$qt_version" "curl=$curl_version" \
    "cpp-httplib=$httplib_version" "zlib=$zlib_version" "minizip=$minizip_version" \
    >"$work/build/sources.log" 2>&1) || { tail -n 20 "$work/build/sources.log" >&2; exit 1; }
qt_source="$(find "$work/sources" -maxdepth 1 -type d -name 'qtbase-opensource-src-*' | head -n1)"
curl_source="$(find "$work/sources" -maxdepth 1 -type d -name 'curl-*' | head -n1)"
httplib_source="$(find "$work/sources" -maxdepth 1 -type d -name 'cpp-httplib-*' | head -n1)"
zlib_source="$(find "$work/sources" -maxdepth 1 -type d -name 'zlib-*' | head -n1)"
minizip_source="$(find "$work/sources" -maxdepth 1 -type d -name 'minizip-*' | head -n1)"

# Debian's own header is the half of a split build whose other half is a Linux library; the
# source's header is the whole library.
mkdir -p "$work/httplib/include"
cp "$httplib_source/httplib.h" "$work/httplib/include/"

# Qt names its compilers by the prefix alone; these links make sure they are the posix-thread ones
# (std::thread needs them) whatever the system's alternatives say.
mkdir -p "$work/bin"
for tool in gcc g++ c++ cpp; do
    ln -s "/usr/bin/x86_64-w64-mingw32-$tool-posix" "$work/bin/x86_64-w64-mingw32-$tool"
done
export PATH="$work/bin:$PATH"

say "qtbase: configure"
mkdir -p "$work/build/qtbase"
(cd "$work/build/qtbase" && MAKEFLAGS="-j$jobs" "$qt_source/configure" -prefix "$work/qt" \
    "${qt_configure[@]}" >"$work/build/qtbase-configure.log" 2>&1) \
    || { tail -n 60 "$work/build/qtbase-configure.log" >&2; exit 1; }
say "qtbase: build ($((SECONDS - started)) s so far)"
make -C "$work/build/qtbase" -j"$jobs" >"$work/build/qtbase-make.log" 2>&1 \
    || { grep -E 'error|Error' "$work/build/qtbase-make.log" | head -n 40 >&2; exit 1; }
make -C "$work/build/qtbase" install >"$work/build/qtbase-install.log" 2>&1 \
    || { tail -n 40 "$work/build/qtbase-install.log" >&2; exit 1; }

say "curl: build ($((SECONDS - started)) s so far)"
cmake -S "$curl_source" -B "$work/build/curl" -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres \
    -DCMAKE_INSTALL_PREFIX="$work/curl" "${curl_configure[@]}" >"$work/build/curl.log" 2>&1 \
    && cmake --build "$work/build/curl" -j"$jobs" >>"$work/build/curl.log" 2>&1 \
    && cmake --install "$work/build/curl" >>"$work/build/curl.log" 2>&1 \
    || { tail -n 40 "$work/build/curl.log" >&2; exit 1; }

# zlib and minizip are a few plain C files each: compiled straight into static libraries (Debian's
# zlib source leaves out zlib's own Windows makefile).
say "zlib, minizip: build ($((SECONDS - started)) s so far)"
build_static() {
    local name="$1" source="$2" objects="$work/build/$1" file
    shift 2
    mkdir -p "$objects"
    for file in "$@"; do
        x86_64-w64-mingw32-gcc-posix -O2 -I"$zlib_source" -c "$source/$file.c" -o "$objects/$file.o" \
            >>"$work/build/zlib.log" 2>&1 || { tail -n 20 "$work/build/zlib.log" >&2; exit 1; }
    done
    x86_64-w64-mingw32-ar rcs "$work/zlib/lib/lib$name.a" "$objects"/*.o
}
mkdir -p "$work/zlib/lib" "$work/zlib/include/minizip"
build_static z "$zlib_source" adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback \
    inffast inflate inftrees trees uncompr zutil
build_static minizip "$minizip_source" ioapi unzip zip
cp "$zlib_source/zlib.h" "$zlib_source/zconf.h" "$work/zlib/include/"
cp "$minizip_source"/{ioapi.h,unzip.h,zip.h,crypt.h} "$work/zlib/include/minizip/"

# Keep the logs and the inputs' list, drop the sources and objects.
mkdir -p "$work/logs"
mv "$work/build/"*.log "$work/logs/"
rm -rf "$work/sources" "$work/build"
key_inputs >"$work/inputs"
touch "$work/complete"
say "built in $((SECONDS - started)) s: $toolchain"
echo "$toolchain"
