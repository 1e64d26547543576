#!/usr/bin/env bash
# Builds the Debian packages and checks them as the ecosystem does:
#   - the release package for the configured site origin (preset `package`): lintian (no
#     errors, no unexplained warnings), desktop-file-validate, appstreamcli (offline), and its
#     dependencies (from dpkg-shlibdeps: WebKitGTK 4.1, nothing from the build);
#   - the same package built for the bundled sample site (preset `package-sample`): unpacked
#     into a temporary root and started from there end-to-end against the sample site.
# Nothing is installed on the machine. The packages stay in build/<preset>/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for preset in package package-sample; do
  echo "== package: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  (cd "build/$preset" && cpack -G DEB >/dev/null)
done

version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="build/package/quorvane-desktop_${version}_amd64.deb"
sample_deb="build/package-sample/quorvane-desktop_${version}_amd64.deb"
ls -l build/package/*.deb build/package/*.ddeb

echo "== lintian"
# (As root, lintian says it is not recommended; it checks all the same.)
# Its own scratch files go with the run (lintian leaves some behind).
TMPDIR="$work" lintian --fail-on error,warning "$deb"

echo "== desktop entry and metainfo"
dpkg-deb -x "$deb" "$work/release"
desktop-file-validate "$work"/release/usr/share/applications/*.desktop
echo "== start-at-sign-in entry (off; the package's configuration file)"
autostart=("$work"/release/etc/xdg/autostart/*.desktop)
desktop-file-validate "${autostart[@]}"
grep -qx 'Hidden=true' "${autostart[@]}" || { echo "error: the sign-in entry is not off" >&2; exit 1; }
if ! dpkg-deb -I "$deb" conffiles | grep -qx "/etc/xdg/autostart/$(basename "${autostart[0]}")"; then
  echo "error: the sign-in entry is not a configuration file of the package" >&2
  exit 1
fi
appstreamcli validate --no-net "$work"/release/usr/share/metainfo/*.metainfo.xml

echo "== the shell's part in the web process"
extension=usr/lib/quorvane-desktop/web-extensions/quorvane-bridge.so
test -f "$work/release/$extension" || { echo "error: the package lacks $extension" >&2; exit 1; }

echo "== update installer"
helper=usr/libexec/quorvane-desktop/install-update
test -x "$work/release/$helper" || { echo "error: the package lacks $helper" >&2; exit 1; }
policies=("$work"/release/usr/share/polkit-1/actions/*.policy)
xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "${policies[@]}"
if ! grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">/$helper</annotate>" "${policies[@]}"; then
  echo "error: the polkit action does not name /$helper" >&2
  exit 1
fi

echo "== dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
if ! grep -q 'libwebkit2gtk-4\.1-0' <<<"$depends"; then
  echo "error: the package does not depend on WebKitGTK 4.1" >&2
  exit 1
fi
for needed in pkexec apt ca-certificates; do
  if ! grep -Eq "(^|, )$needed(\b|$)" <<<"$depends"; then
    echo "error: the package does not depend on $needed (the update install or TLS needs it)" >&2
    exit 1
  fi
done
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
for wanted in cups-client cups-daemon; do
  if ! grep -Eq "(^|, )$wanted(\b|$)" <<<"$recommends"; then
    echo "error: the package does not recommend $wanted (printing needs CUPS)" >&2
    exit 1
  fi
done

echo "== copyright: the libraries compiled in"
# Header-only libraries end up inside the executables: each must stand in the copyright file.
copyright="$work/release/usr/share/doc/quorvane-desktop/copyright"
for compiled_in in "Niels Lohmann" "tl::expected" "Victor Zverovich" "Gabi Melman"; do
  grep -qF "$compiled_in" "$copyright" || { echo "error: the copyright file lacks $compiled_in" >&2; exit 1; }
done
for licence in Expat CC0-1.0; do
  grep -qx "License: $licence" "$copyright" || { echo "error: the copyright file lacks the $licence text" >&2; exit 1; }
done
if grep -Eq -- '-dev\b|gtest|gmock|benchmark|xvfb|cups-pdf' <<<"$depends"; then
  echo "error: the package depends on build or test tools" >&2
  exit 1
fi

echo "== the installed package, end to end"
cmake --preset development >/dev/null
cmake --build --preset development --target quorvane_e2e_tests quorvane-sample-site sample-site-certificate sample-site-update
dpkg-deb -x "$sample_deb" "$work/sample"
QUORVANE_PACKAGE_ROOT="$work/sample" build/development/tests/e2e/quorvane_e2e_tests \
  --gtest_filter='InstalledPackageTest.*' --gtest_brief=1
