#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Zorvanti for 64-bit Windows on Debian and makes, in the Windows build directory,
# zorvanti-windows-x86_64.zip, which holds at its top zorvanti.exe and its watcher
# zorvanti-watch.exe, the DLLs they need, the Qt plugins (platforms/, styles/, imageformats/),
# logo.ico, an empty cookies folder, 使用说明.txt, the program's licence LICENSE.txt and in
# licenses/ the licence of every library it ships with where that library's source is, and
# zorvanti-setup-x86_64.exe, the installer of the same files (packaging/windows/zorvanti.nsi).
# Usage: scripts/build-windows.sh [build directory, default build-windows/]
#        scripts/build-windows.sh --tests BUILD_DIR [cmake options...]
# The first form builds the program alone. The second adds, in a build directory the first form
# has made the zip and installer in, the Windows test programs (scripts/test-windows.sh runs
# them) and, for the installer's test, installers of an older and a newer version into
# tests/windows/; the zip, the installer and the program they hold stay as the first form made
# them.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
tests=false
if [[ "${1:-}" == "--tests" ]]; then
    tests=true
    shift
    [[ $# -ge 1 ]] || { echo "build-windows.sh: --tests needs the build directory" >&2; exit 2; }
fi
build_dir="$(mkdir -p "${1:-$repo/build-windows}" && cd "${1:-$repo/build-windows}" && pwd)"
shift || true
if ! $tests && [[ $# -gt 0 ]]; then
    echo "build-windows.sh: only --tests takes cmake options" >&2
    exit 2
fi

toolchain="$("$repo/scripts/windows-toolchain.sh")"
"$repo/scripts/install-deps.sh" --windows
configure() {
    cmake -S "$repo" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/windows-x86_64.cmake" \
        -DCMAKE_PREFIX_PATH="$toolchain/qt;$toolchain/curl;$toolchain/httplib;$toolchain/zlib" \
        -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

# Where the DLLs of the Windows build live; Windows' own DLLs are found in none of them.
dll_dirs=("$toolchain/qt/bin" "$toolchain/curl/bin"
          /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib)

find_dll() {
    local dir
    for dir in "${dll_dirs[@]}"; do
        [[ -f "$dir/$1" ]] && { echo "$dir/$1"; return 0; }
    done
    return 1
}

imports_of() {
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'
}

# Copies every DLL the given files need, and what those need in turn, into the package.
copy_needed_dlls() {
    local pending=("$@") file dll found
    while [[ ${#pending[@]} -gt 0 ]]; do
        file="${pending[0]}"
        pending=("${pending[@]:1}")
        for dll in $(imports_of "$file"); do
            [[ -f "$package/$dll" ]] && continue
            found="$(find_dll "$dll")" || continue
            cp "$found" "$package/$dll"
            pending+=("$package/$dll")
        done
    done
}

fail() {
    echo "build-windows.sh: $*" >&2
    exit 1
}

# Every library the package ships and the Debian package it comes from: the licence is that
# package's copyright file, the source that of its source package, of the version installed (the
# Windows toolchain is built from the installed versions' sources). zlib, minizip and the JSON
# library are compiled into zorvanti.exe.
licensed_parts=(
    "Qt qtbase5-dev"
    "curl libcurl4-openssl-dev"
    "zlib zlib1g-dev"
    "minizip libminizip-dev"
    "nlohmann-json nlohmann-json3-dev"
    "gcc-runtime gcc-mingw-w64-x86-64-posix-runtime"
    "winpthreads mingw-w64-x86-64-dev"
)

# The part a shipped DLL belongs to; a DLL of none has no licence to ship and stops the build.
part_of_dll() {
    case "$1" in
        Qt5*.dll | qwindows.dll | qwindowsvistastyle.dll | qico.dll) echo Qt ;;
        libcurl*.dll) echo curl ;;
        libstdc++-6.dll | libgcc_s_seh-1.dll | libssp-0.dll | libatomic-1.dll) echo gcc-runtime ;;
        libwinpthread-1.dll) echo winpthreads ;;
        *) return 1 ;;
    esac
}

# Windows line ends, and a byte-order mark by which every Notepad knows it for UTF-8.
windows_text() {
    { printf '\xef\xbb\xbf'; sed 's/\r$//; s/$/\r/' "$1"; } >"$2"
}

# What the notice says of each part: its files in the package, its licence files, its source.
describe_part() {
    local part="$1" debian_package="$2" files="$3" licences="$4" source
    source="$(dpkg-query -W -f='${source:Package} ${source:Version}' "$debian_package")" \
        || fail "$debian_package is not installed"
    printf '%s\n  Files: %s\n  Licence: %s\n  Source: %s\n' "$part" "$files" "$licences" "$source"
    local built_from
    built_from="$(dpkg-query -W -f='${Built-Using}' "$debian_package")"
    [[ -z "$built_from" ]] || printf '  Built from: %s\n' "$built_from"
    echo
}

# licenses/: each part's licence as Debian's copyright file of its package, the full texts those
# files refer to, and README.txt, which names for every file of the package that is not
# Zorvanti's own the part it belongs to and where that part's source is.
add_licences() {
    local folder="$package/licenses" entry part debian_package dll files
    mkdir -p "$folder"
    windows_text "$repo/LICENSE" "$package/LICENSE.txt"
    windows_text /usr/share/common-licenses/GPL-3 "$folder/GPL-3.txt"
    windows_text /usr/share/common-licenses/LGPL-3 "$folder/LGPL-3.txt"
    declare -A files_of=([zlib]="zorvanti.exe (compiled in)" [minizip]="zorvanti.exe (compiled in)"
                         [nlohmann-json]="zorvanti.exe (compiled in)")
    while read -r dll; do
        part="$(part_of_dll "$(basename "$dll")")" || fail "no licence known for $dll: add it to part_of_dll"
        files_of[$part]+="${files_of[$part]:+ }${dll//\//\\}"
    done < <(cd "$package" && find . -name '*.dll' -printf '%P\n' | sort)
    # The commit, and whether the tree had changes beside it: the source is that tree's.
    local commit
    commit="$(git -C "$repo" describe --always --dirty --abbrev=40 2>/dev/null || true)"
    {
        echo "Zorvanti ${version} is free software: you can redistribute it and/or modify it under"
        echo "the terms of the GNU General Public License as published by the Free Software"
        echo "Foundation, either version 3 of the License, or (at your option) any later version."
        echo "It comes with no warranty. LICENSE.txt beside zorvanti.exe is that licence."
        echo "Its source is Zorvanti ${version}'s source tree, which also holds"
        echo "scripts/windows-toolchain.sh, the script that builds the Windows libraries below."
        [[ -z "$commit" ]] || echo "This build is of its commit $commit."
        echo
        echo "Zorvanti 是自由软件,按 GNU 通用公共许可证第 3 版或(由您选择)任何更新的版本发布."
        echo "它随附的各个库的许可证在本文件夹里,源代码的出处写在下面."
        echo
        echo "The libraries shipped with it, each under the licence in the files named with it, in"
        echo "this folder. Each comes, unchanged, from the Debian 12 source package named with it,"
        echo "which \"apt-get source NAME=VERSION\" fetches on Debian and"
        echo "https://snapshot.debian.org/package/NAME/VERSION/ keeps."
        echo
        for entry in "${licensed_parts[@]}"; do
            read -r part debian_package <<<"$entry"
            files="${files_of[$part]:-}"
            [[ -n "$files" ]] || continue
            local licences="licenses\\$part.txt"
            case "$part" in
                Qt) licences+=" licenses\\LGPL-3.txt licenses\\GPL-3.txt" ;;
                gcc-runtime) licences+=" licenses\\GPL-3.txt" ;;
            esac
            windows_text "/usr/share/doc/$debian_package/copyright" "$folder/$part.txt"
            describe_part "$part" "$debian_package" "$files" "$licences"
        done
    } >"$folder/README.unix.txt"
    windows_text "$folder/README.unix.txt" "$folder/README.txt"
    rm "$folder/README.unix.txt"
}

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"
}

staging="$build_dir/package"
package="$staging/zorvanti"
zip="$build_dir/zorvanti-windows-x86_64.zip"
setup="$build_dir/zorvanti-setup-x86_64.exe"

# Makes the installer of a package folder: make_installer VERSION PACKAGE_DIR OUTFILE
make_installer() {
    local version="$1" from="$2" setup="$3" lists
    lists="$(mktemp -d "$staging/installer.XXXXXX")"
    # What the uninstaller removes: the installed files one by one, then their folders if empty.
    # The cookies folder and the icon go to the user's data folder instead, which stays.
    (cd "$from"
     find . -path ./cookies -prune -o -type f ! -path ./logo.ico -printf 'Delete "$INSTDIR\\%P"\n'
     find . -mindepth 1 -path ./cookies -prune -o -type d -printf '%d %P\n' | sort -rn \
         | sed 's/^[0-9]* \(.*\)/RMDir "$INSTDIR\\\1"/') | sed 's|/|\\|g' >"$lists/installed-files.nsh"
    # The same for the installer of the next version, which removes these files before it puts
    # its own: one a line, folders after what they hold and ending in "\", in UTF-16 for NSIS.
    (cd "$from"
     find . -path ./cookies -prune -o -type f ! -path ./logo.ico -printf '%P\r\n'
     find . -mindepth 1 -path ./cookies -prune -o -type d -printf '%d %P\n' | sort -rn \
         | sed 's/^[0-9]* \(.*\)/\1\/\r/') | sed 's|/|\\|g' | iconv -f UTF-8 -t UTF-16LE \
        >"$lists/installed-files.txt"
    # makensis crashes in the C locale, which a clean environment such as CI's has.
    LC_ALL=C.UTF-8 makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" \
        -DCOMPANY="$(cache_value ZORVANTI_COMPANY)" -DCOPYRIGHT="$(cache_value ZORVANTI_COPYRIGHT)" \
        -DPACKAGE_DIR="$from" -DFILE_LIST="$lists/installed-files.nsh" \
        -DINSTALLED_FILES="$lists/installed-files.txt" -DOUTFILE="$setup" \
        "$repo/packaging/windows/zorvanti.nsi" >&2
    rm -rf "$lists"
    echo "Wrote $setup"
}

program_hashes() {
    (cd "$build_dir" && sha256sum zorvanti.exe zorvanti-watch.exe)
}

if $tests; then
    [[ -f "$zip" && -f "$setup" && -d "$package" ]] \
        || fail "no zip and installer in $build_dir: run scripts/build-windows.sh $build_dir first"
    made="$(program_hashes)"
    configure -DZORVANTI_TESTS=ON "$@"
    cmake --build "$build_dir" -j"$(nproc)"
    # The tests run the programs of the build directory and of the zip; they must be the same.
    [[ "$(program_hashes)" == "$made" ]] \
        || fail "the test build rebuilt zorvanti.exe or zorvanti-watch.exe, which the zip holds"
    # For the installer's tests: an older and a newer version, each with a file of its own that
    # the next installer must remove.
    version="$(cache_value CMAKE_PROJECT_VERSION)"
    for other in 0.0.1 99.0.0; do
        copy="$staging/$other/zorvanti"
        rm -rf "$staging/$other"
        mkdir -p "$copy"
        cp -a "$package/." "$copy/"
        mkdir -p "$copy/only-in-$other"
        echo "$other" >"$copy/only-in-$other/left-by-$other.txt"
        make_installer "$other" "$copy" "$build_dir/tests/windows/zorvanti-setup-$other.exe"
    done
    exit 0
fi

# The program alone: the tests need the Linux build's guard, which --tests names.
configure -DZORVANTI_TESTS=OFF
cmake --build "$build_dir" -j"$(nproc)" --target zorvanti
version="$(cache_value CMAKE_PROJECT_VERSION)"

rm -rf "$staging"
mkdir -p "$package/platforms" "$package/styles" "$package/imageformats" "$package/cookies"
cp "$build_dir/zorvanti.exe" "$build_dir/zorvanti-watch.exe" "$package/"
cp "$toolchain/qt/plugins/platforms/qwindows.dll" "$package/platforms/"
cp "$toolchain/qt/plugins/styles/qwindowsvistastyle.dll" "$package/styles/"
cp "$toolchain/qt/plugins/imageformats/qico.dll" "$package/imageformats/"  # logo.ico
copy_needed_dlls "$package/zorvanti.exe" "$package/zorvanti-watch.exe" "$package"/platforms/*.dll "$package"/styles/*.dll \
    "$package"/imageformats/*.dll
# Only what runs: the debugging symbols would be most of the zip.
find "$package" -name '*.dll' -o -name '*.exe' | xargs x86_64-w64-mingw32-strip --strip-unneeded
# The window's icon, read from the working directory.
cp "$repo/packaging/icons/logo.ico" "$package/"
windows_text "$repo/packaging/windows/使用说明.txt" "$package/使用说明.txt"
add_licences

# Unpacked into a folder of its own, the zip's files stand right in that folder.
rm -f "$zip"
(cd "$package" && python3 -m zipfile -c "$zip" *)
echo "Wrote $zip"

make_installer "$version" "$package" "$setup"
