#!/usr/bin/env bash
# Builds kestrel with warnings as errors in a Debian 13 (trixie) root and runs its plain test suite there:
#   tools/debian13-root.sh [ctest options...]      (as root: debootstrap, chroot and mount need it)
# The root is made once with debootstrap from this machine's Debian mirror, given the packages that
# tools/install-deps.sh names for tests, and kept in $KESTREL_ROOT_CACHE (default ~/.cache/kestrel) under a
# key made of the package lists and the mirror's trixie Release file: a second run, with both unchanged,
# starts from the kept root. Each run works in an overlay over it, so the kept root stays as installed.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
[ "$(id -u)" -eq 0 ] || exec sudo -E "$0" "$@"
tools/install-deps.sh debian13

suite=trixie
mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}
cache=${KESTREL_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel}
mkdir -p "$cache"

log() { printf '%s debian13: %s\n' "$(date -u +%T)" "$*"; }

# The key: the package lists the root gets from tools/install-deps.sh, and the suite's Release file (it
# changes with every point release and names the hash of every package list).
release=$(wget -qO- --tries=3 "$mirror/dists/$suite/Release")
lists=$(awk '/^(build|test|package)_pkgs=\(/ { on = 1 } on { print } on && /\)$/ { on = 0 }' tools/install-deps.sh)
key=$(printf '%s\n%s\n' "$lists" "$release" | sha256sum | cut -c1-16)
base=$cache/debian13-$key

# The mounts below are undone whatever happens; the overlay's upper layer goes too.
work=$(mktemp -d "$cache/run.XXXXXX")
root=$work/root
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mountAt() {  # mountAt PATH mount-arguments...
  local at=$1; shift
  mkdir -p "$at"
  mount "$@" "$at"
  mounts+=("$at")
}
# proc, sys, dev, dev/pts and a fresh dev/shm: what builds, X servers and sway need in a chroot.
mountSystem() {
  local r=$1
  mountAt "$r/proc" -t proc proc
  mountAt "$r/sys" -t sysfs sys
  mountAt "$r/dev" --bind /dev
  mountAt "$r/dev/pts" --bind /dev/pts
  mountAt "$r/dev/shm" -t tmpfs -o mode=1777 tmpfs
}
unmountAll() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}"; done
  mounts=()
}
inRoot() {  # inRoot ROOT command: a login-like environment, nothing of the caller's
  local r=$1; shift
  chroot "$r" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive /bin/bash -c "$*"
}

if [ ! -f "$base/.complete" ]; then
  started=$SECONDS
  rm -rf --one-file-system "$cache"/debian13-*  # roots of older package lists or releases
  log "making a $suite root from $mirror"
  debootstrap --variant=minbase "$suite" "$base.new" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
  cp /etc/resolv.conf "$base.new/etc/resolv.conf"
  mountSystem "$base.new"
  log "installing kestrel's build and test packages"
  mkdir -p "$base.new/tmp/tools"
  cp tools/install-deps.sh "$base.new/tmp/tools/"
  inRoot "$base.new" "/tmp/tools/install-deps.sh test && rm -rf /tmp/tools && apt-get clean &&
    { [ -s /etc/machine-id ] || dbus-uuidgen --ensure=/etc/machine-id; }" >"$work/install.log" 2>&1 ||
    { tail -40 "$work/install.log"; exit 1; }
  unmountAll
  touch "$base.new/.complete"
  mv "$base.new" "$base"
  log "root ready in $((SECONDS - started)) s"
else
  log "using the root kept in $base"
fi

# A layer of this run's own over the kept root: the build and the tests write only there.
mkdir -p "$work/upper" "$work/overlay-work"
if mountAt "$root" -t overlay overlay -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/overlay-work" 2>/dev/null; then
  :
else
  log "no overlay file system here: copying the root"
  cp -a "$base" "$root"
fi
mountSystem "$root"
# Tests drop from root to an unprivileged user (sway refuses root): the shared folders must let them in.
install -d -m 1777 "$root/tmp" "$root/tmp/.X11-unix" "$root/var/tmp"
install -d -m 0755 "$root/run/user"

log "copying the source"
mkdir -p "$root/src"
tar -C "$src" --exclude=./build --exclude='./build-*' --exclude=./.git --exclude=./Testing -cf - . |
  tar -C "$root/src" -xf -

started=$SECONDS
log "building (GCC $(inRoot "$root" 'gcc -dumpfullversion'), warnings as errors)"
inRoot "$root" "cd /src && tools/build.sh build/debian13 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON"
log "built in $((SECONDS - started)) s; running the tests"
started=$SECONDS
status=0
inRoot "$root" "cd /src && ctest --test-dir build/debian13 --output-on-failure -j $(nproc) $(printf '%q ' "$@")" ||
  status=$?
log "tests ran in $((SECONDS - started)) s (ctest exit $status)"
exit "$status"
