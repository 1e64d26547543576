#!/usr/bin/env bash
# Everything the Windows cross-build needs: the mingw-w64 toolchain, Wine, icoutils, NSIS and
# the header-only libraries from Debian, and the libraries Debian has no mingw-w64 build of,
# cross-compiled from Debian's own source packages into build/windows-deps (kept between runs;
# rebuilt when this script changes):
#   ICU's common library with only the UTS #46 normalisation data compiled in,
#   libsodium (minimal, static),
#   minizip (unzip, zip and the Win32 file functions) over Debian's static mingw-w64 zlib.
# The machine's apt configuration is left as it is: the source entries live in a private list
# inside the build folder.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/windows-deps"
host=x86_64-w64-mingw32
stamp_value="$(sha256sum "$0" | cut -d' ' -f1)"

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
          libz-mingw-w64-dev wine wine64 icoutils nsis minisign python3 openssl
          dpkg-dev autoconf automake libtool icu-devtools cmake ninja-build
          nlohmann-json3-dev libexpected-dev libfmt-dev libspdlog-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "windows-deps: installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp_value" ]; then
  echo "windows-deps: libraries up to date in $out"
  exit 0
fi

rm -rf "$out"
mkdir -p "$out/apt/lists/partial" "$out/src" "$out/include" "$out/lib"
work="$out/src"
jobs="$(nproc)"

# ---- Debian's source packages, through a private source list ----
. /etc/os-release
cat > "$out/apt/sources.list" <<EOF
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian ${VERSION_CODENAME} main
EOF
apt_private=(-o "Dir::Etc::SourceList=$out/apt/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
             -o "Dir::State::Lists=$out/apt/lists" -o "Dir::Cache=$out/apt/cache" -o "APT::Sandbox::User=root")
mkdir -p "$out/apt/cache/archives/partial"
apt-get "${apt_private[@]}" update -q
(cd "$work" && apt-get "${apt_private[@]}" source -q --download-only icu libsodium zlib)
for dsc in "$work"/*.dsc; do
  (cd "$work" && dpkg-source -x --no-check "$(basename "$dsc")" >/dev/null)
done
icu_src="$(find "$work" -maxdepth 1 -type d -name 'icu-*' | head -1)/source"
sodium_src="$(find "$work" -maxdepth 1 -type d -name 'libsodium-*' | head -1)"
zlib_src="$(find "$work" -maxdepth 1 -type d -name 'zlib-*' | head -1)"

# ---- ICU: the common library and the UTS #46 data only ----
icu_major="$(sed -n 's/^#define U_ICU_VERSION_MAJOR_NUM \([0-9]*\).*/\1/p' "$icu_src/common/unicode/uvernum.h")"
icu_build="$work/icu-build"
mkdir -p "$icu_build/obj" "$out/include/unicode"
printf '%s\n' "$icu_src"/common/*.cpp | xargs -P "$jobs" -I{} sh -c \
  'f="$1"; o="$2/obj/$(basename "${f%.cpp}").o"; '"$host"'-g++-posix -std=gnu++17 -O2 -DU_STATIC_IMPLEMENTATION -DU_COMMON_IMPLEMENTATION -DU_ATTRIBUTE_DEPRECATED= -DUCONFIG_NO_FILE_IO=0 -I"$3/common" -c "$f" -o "$o"' \
  _ {} "$icu_build" "$icu_src"
# The data: a package holding uts46.nrm alone, compiled into an object file.
cp "$icu_src/data/in/uts46.nrm" "$icu_build/"
echo uts46.nrm > "$icu_build/items.txt"
(cd "$icu_build" && icupkg -tl -s . -a items.txt new "icudt${icu_major}l.dat" \
  && genccode --skip-dll-export -d . "icudt${icu_major}l.dat" \
  && sed -i "s/icudt${icu_major}l_dat/icudt${icu_major}_dat/g" "icudt${icu_major}l_dat.c" \
  && $host-gcc-posix -O2 -I"$icu_src/common" -c "icudt${icu_major}l_dat.c" -o obj/icudata.o)
$host-ar rcs "$out/lib/libicuuc.a" "$icu_build"/obj/*.o
cp "$icu_src"/common/unicode/*.h "$out/include/unicode/"

# ---- libsodium ----
(cd "$sodium_src" && ./autogen.sh -s >/dev/null 2>&1 || ./autogen.sh >/dev/null
 ./configure -q --host=$host CC=$host-gcc-posix --prefix="$out" --enable-static --disable-shared \
   --enable-minimal --disable-ssp
 make -s -j"$jobs" >/dev/null && make -s install >/dev/null)

# ---- minizip over Debian's mingw-w64 zlib ----
minizip_src="$zlib_src/contrib/minizip"
mkdir -p "$work/minizip-build" "$out/include/minizip"
for f in unzip zip ioapi iowin32; do
  $host-gcc-posix -O2 -DNOCRYPT -DNOUNCRYPT -I"$minizip_src" -c "$minizip_src/$f.c" -o "$work/minizip-build/$f.o"
  [ -f "$minizip_src/$f.h" ] && cp "$minizip_src/$f.h" "$out/include/minizip/"
done
cp "$minizip_src/crypt.h" "$out/include/minizip/" 2>/dev/null || true
$host-ar rcs "$out/lib/libminizip.a" "$work/minizip-build"/*.o

# ---- header-only libraries, without the rest of /usr/include ----
for h in nlohmann tl fmt spdlog; do
  ln -sfn "/usr/include/$h" "$out/include/$h"
done

# The sources are not needed once built.
rm -rf "$work" "$out/apt"
echo "$stamp_value" > "$out/stamp"
echo "windows-deps: built into $out"
