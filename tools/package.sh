#!/usr/bin/env bash
# Builds kestrel's Debian package from a release build: tools/package.sh [BUILD_DIR] (build/release).
# Installs what is missing, builds, runs cpack and prints the package's path; install it with
#   apt-get install ./build/release/kestrel_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/release}
tools/install-deps.sh package
tools/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF
out=$(cd "$dir" && cpack -G DEB)
deb=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<<"$out")
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "$out" >&2
  echo "package: cpack wrote no package" >&2
  exit 1
fi
echo "$deb"
