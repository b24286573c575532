#!/usr/bin/env bash
# Builds kestrel's .deb from a build folder with cpack and checks it the way a Debian system would take
# it: the files it installs and their modes, the dependencies read from the binary, the names that tie
# the desktop entry, icons and metainfo together, the validators (desktop-file-validate, appstreamcli,
# lintian), that apt can install it, and that the packaged binary starts and shows its window.
#   package_test.sh BUILD_DIR VERSION WEB_ADDRESS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app_id=org.example.kestrel

# Run by with-xvfb.sh below: starts the packaged kestrel on the private display and waits for its
# window; kestrel still running 2 s later counts as started.
if [ "${1:-}" = --shows-window ]; then
  binary=$2 work=$3
  mkdir -p "$work/home" && mkdir -m 700 -p "$work/kestrel-runtime"
  # No session bus: kestrel says so and goes on, and never reaches the bus of whoever runs the tests.
  env -i PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY" HOME="$work/home" XDG_RUNTIME_DIR="$work/kestrel-runtime" \
    QT_QPA_PLATFORM=xcb KESTREL_HOTKEYS=x11 DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
    "$binary" >"$work/kestrel.log" 2>&1 &
  kestrel=$!
  shown=
  for _ in $(seq 60); do
    if xdotool search --name '^kestrel V1$' >/dev/null 2>&1; then shown=yes; break; fi
    kill -0 "$kestrel" 2>/dev/null || break
    sleep 0.5
  done
  [ -n "$shown" ] && sleep 2
  alive=no
  kill -0 "$kestrel" 2>/dev/null && alive=yes
  kill "$kestrel" 2>/dev/null
  wait "$kestrel" 2>/dev/null
  if [ -z "$shown" ] || [ "$alive" != yes ]; then
    echo "FAIL: the packaged kestrel did not show its window and stay up (window: ${shown:-no}," \
         "running 2 s later: $alive); its output:" >&2
    cat "$work/kestrel.log" >&2
    exit 1
  fi
  exit 0
fi

build=$(cd "$1" && pwd) version=$2 web=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

echo "== cpack"
if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
deb=$work/out/kestrel_${version}_amd64.deb
if [ ! -f "$deb" ]; then
  cat "$work/cpack.log" >&2
  echo "FAIL: no $deb; cpack wrote: $(ls "$work/out")" >&2
  exit 1
fi
root=$work/root
dpkg-deb -x "$deb" "$root"
field() { dpkg-deb -f "$deb" "$1"; }

echo "== files, modes and owners"
expected=(
  ./usr/bin/kestrel
  ./usr/share/applications/$app_id.desktop
  ./usr/share/icons/hicolor/16x16/apps/$app_id.png
  ./usr/share/icons/hicolor/32x32/apps/$app_id.png
  ./usr/share/icons/hicolor/64x64/apps/$app_id.png
  ./usr/share/icons/hicolor/128x128/apps/$app_id.png
  ./usr/share/metainfo/$app_id.metainfo.xml
  ./usr/share/doc/kestrel/copyright
  ./usr/share/doc/kestrel/changelog.gz
  ./usr/share/man/man1/kestrel.1.gz
)
dpkg-deb -c "$deb" >"$work/contents"
if ! diff <(printf '%s\n' "${expected[@]}" | sort) <(awk '$1 !~ /^d/ {print $6}' "$work/contents" | sort) \
    >"$work/files.diff"; then
  fail "the package's files differ from the expected ones (< missing, > unexpected):"
  cat "$work/files.diff" >&2
fi
# Folders and the program 755, every other file 644, everything root's.
bad_modes=$(awk '{want = ($1 ~ /^d/ || $6 == "./usr/bin/kestrel") ? "rwxr-xr-x" : "rw-r--r--"}
                 substr($1, 2) != want || $2 != "root/root"' "$work/contents")
[ -z "$bad_modes" ] || fail "wrong mode or owner: $bad_modes"
file "$root/usr/bin/kestrel" | grep -q ', stripped' || fail "the binary is not stripped: $(file "$root/usr/bin/kestrel")"

echo "== control fields"
for name_value in "Package=kestrel" "Version=$version" "Architecture=amd64" "Homepage=$web" \
                  "Section=graphics" "Priority=optional"; do
  got=$(field "${name_value%%=*}")
  [ "$got" = "${name_value#*=}" ] || fail "${name_value%%=*} is '$got', not '${name_value#*=}'"
done
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer is not 'name <address>': $(field Maintainer)"

echo "== dependencies of the binary"
depends=$(field Depends | tr ',' '\n' | sed 's/(.*//; s/|.*//; s/[[:space:]]//g' | grep .)
echo "Depends: $(field Depends)"
needed=$(readelf -d "$root/usr/bin/kestrel" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf finds no shared library the binary needs"
ldd "$root/usr/bin/kestrel" >"$work/ldd" 2>&1
grep 'not found' "$work/ldd" >&2 && fail "libraries the packaged binary needs are missing"
# Each library the binary names must come from a package in Depends: the one dpkg says owns the file
# the loader picks (searched under /lib and /usr/lib alike: Debian 12 merges them).
for soname in $needed; do
  path=$(awk -v s="$soname" '$1 == s {print $3}' "$work/ldd")
  owner=
  for p in "$path" "${path#/usr}" "/usr$path"; do
    owner=$(dpkg -S "$p" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break
  done
  if [ -z "$owner" ]; then fail "no installed package owns $soname ($path)"; continue; fi
  grep -qx "$owner" <<<"$depends" || fail "Depends lacks $owner, the package of $soname"
done
# A floor that does not lean on readelf and dpkg: the libraries kestrel cannot start or shoot without.
for pkg in libqt6widgets6 libqt6dbus6 libxcb1 libxcb-shm0 libjpeg62-turbo zlib1g libwayland-client0 libc6; do
  grep -qx "$pkg" <<<"$depends" || fail "Depends lacks $pkg"
done

# The commands the key bindings run come with gapplication.
[ "$(field Recommends)" = libglib2.0-bin ] || fail "Recommends is '$(field Recommends)', not 'libglib2.0-bin'"

echo "== names that tie the files together"
desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 32 64 128; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png
  if [ ! -f "$png" ]; then fail "Icon=$icon has no ${size}x$size icon"; continue; fi
  file "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not $size x $size: $(file "$png")"
  # Software centres show the large icons large: drawn at their size, not a small one pixel-doubled.
  if [ "$size" -ge 64 ]; then
    python3 "$here/icon_blocks.py" "$png"
    case $? in 0) ;; 1) fail "$png is a smaller icon enlarged (blocky)" ;; *) fail "$png is not an 8-bit RGB(A) PNG" ;; esac
  fi
done
# Each group's Exec: the entry's own, then its actions', which ask the running kestrel.
[ "$(sed -n 's/^Exec=\(.*\)/\1/p' "$desktop" | tr '\n' ';')" = "kestrel;kestrel --shot;kestrel --show-hide;" ] ||
  fail "the desktop entry and its actions do not run kestrel, kestrel --shot and kestrel --show-hide"
xml() { xmllint --xpath "$1" "$metainfo" 2>/dev/null; }
[ "$(xml 'string(/component/id)')" = "$app_id" ] || fail "the metainfo's id is not $app_id"
[ "$(xml 'string(/component/launchable[@type="desktop-id"])')" = "$app_id.desktop" ] ||
  fail "the metainfo's launchable is not $app_id.desktop"
[ "$(xml 'string(/component/url[@type="homepage"])')" = "$web" ] || fail "the metainfo's homepage is not $web"
[ "$(xml 'string(/component/releases/release[1]/@version)')" = "$version" ] ||
  fail "the metainfo's newest release is not $version"
copyright=$root/usr/share/doc/kestrel/copyright
for line in '^License: Expat$' '^ Permission is hereby granted' '^ \.$' '^ THE SOFTWARE IS PROVIDED "AS IS"'; do
  grep -q "$line" "$copyright" || fail "the copyright file lacks the license's text ($line)"
done
zcat "$root/usr/share/doc/kestrel/changelog.gz" | head -n1 | grep -q "^kestrel ($version) " ||
  fail "the changelog's newest entry is not $version: $(zcat "$root/usr/share/doc/kestrel/changelog.gz" | head -n1)"

echo "== desktop-file-validate"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
echo "== appstreamcli validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"
echo "== lintian"
lintian_args=(--tag-display-limit 0)
[ "$(id -u)" -eq 0 ] && lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb" >"$work/lintian.log" 2>&1
lintian_rc=$?
cat "$work/lintian.log"
if [ $lintian_rc -ne 0 ] || grep -q '^E: ' "$work/lintian.log"; then
  fail "lintian reports errors (exit status $lintian_rc)"
fi

echo "== apt-get install --simulate"
# On this machine, and on a fresh one: with an empty package database every dependency has to come
# from the archive apt knows (Debian 12's), none from what happens to be installed here.
: >"$work/no-packages"
for status in /var/lib/dpkg/status "$work/no-packages"; do
  if apt-get -o Dir::State::status="$status" install --simulate "$deb" >"$work/apt.log" 2>&1 &&
     grep -q '^Inst kestrel ' "$work/apt.log"; then
    echo "installs with $status as the installed packages: $(grep -c '^Inst ' "$work/apt.log") to install"
  else
    cat "$work/apt.log" >&2
    fail "apt cannot install the package with $status as the installed packages" \
         "(on a fresh machine apt's lists must be there: apt-get update)"
  fi
done

echo "== the packaged kestrel starts"
"$here/../support/with-xvfb.sh" -s 1024x768x24 -- "$0" --shows-window "$root/usr/bin/kestrel" "$work" ||
  fail "the packaged kestrel does not start"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
