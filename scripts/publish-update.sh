#!/usr/bin/env bash
# Publishes an update of the desktop shell for the site's update endpoint: signs a built
# package with minisign and writes the release manifest the endpoint serves.
#
#   scripts/publish-update.sh --package build/package/quorvane-desktop_0.1.2_amd64.deb \
#       --version 0.1.2 --notes "Faster receipts" --secret-key ~/keys/quorvane-update.key \
#       --base-url https://quorvane.com/downloads --out site-updates/
#
# Writes into --out: the package, its signature (<package>.minisig) and latest.json:
#   {"version", "notes", "pub_date", "platforms": {"linux-x86_64-deb": {"url", "signature"}}}
# where url = <base-url>/<package file name> and signature = the Base64 of the .minisig file.
# The site's endpoint /api/desktop/updates/<target>/<arch>/<current_version> answers with
# latest.json (or 204 when there is nothing to offer); the package is served at url.
# The secret key's password, if it has one, is asked for by minisign itself.
set -euo pipefail

usage() {
  sed -n '2,17p' "$0" >&2
  exit 2
}

package="" version="" notes="" secret_key="" base_url="" out="" platform="linux-x86_64-deb"
while [ $# -gt 0 ]; do
  case "$1" in
    --package) package=$2 ;;
    --version) version=$2 ;;
    --notes) notes=$2 ;;
    --secret-key) secret_key=$2 ;;
    --base-url) base_url=${2%/} ;;
    --out) out=$2 ;;
    --platform) platform=$2 ;;  # the manifest's platform key (default linux-x86_64-deb)
    *) usage ;;
  esac
  shift 2 || usage
done
[ -n "$package" ] && [ -n "$version" ] && [ -n "$secret_key" ] && [ -n "$base_url" ] && [ -n "$out" ] || usage
[ -f "$package" ] || { echo "no such package: $package" >&2; exit 1; }
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]]; then
  echo "not a semantic version: $version" >&2
  exit 1
fi

mkdir -p "$out"
name=$(basename "$package")
cp "$package" "$out/$name"
# Prehashed signature (minisign's default); the trusted comment names what was signed.
minisign -S -s "$secret_key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "quorvane-desktop $version $name" >/dev/null

python3 - "$out/latest.json" "$version" "$notes" "$base_url/$name" "$out/$name.minisig" "$platform" <<'PY'
import base64, datetime, json, sys
path, version, notes, url, minisig, platform = sys.argv[1:]
with open(minisig, "rb") as f:
    signature = base64.b64encode(f.read()).decode("ascii")
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": url, "signature": signature}},
}
with open(path, "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY
echo "published $version: $out/latest.json, $out/$name"
