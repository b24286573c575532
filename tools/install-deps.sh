#!/usr/bin/env bash
# Installs the Debian packages kestrel needs to build, package, test and benchmark.
# Only what is missing is installed; runs apt-get as root or through sudo.
set -euo pipefail

build_pkgs=(g++ cmake ninja-build pkg-config qt6-base-dev libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev
  libxcb-keysyms1-dev libxcb-xtest0-dev libx11-dev libjpeg62-turbo-dev zlib1g-dev libwayland-dev wayland-protocols
  libxkbcommon-dev libglib2.0-dev plasma-wayland-protocols)
# The tests' servers and tools; then a headless GNOME (gnome-shell, its settings daemon and portal), and a
# headless KDE Plasma: KWin, KDE's portal and what that portal needs not to crash on its first screenshot
# (its dialog's QML); plasma-wayland-protocols (a build package) also gives the tests KWin's fake-input.xml.
# The same names serve Plasma 6.3 on Debian 13, where KWin
# holds kglobalaccel itself (libkglobalacceld0, a dependency of kwin-wayland) and plasma-workspace and
# systemsettings bring the Qt 6 QML modules. plasma-workspace also holds kded's StatusNotifierWatcher,
# the tray the tray icon's tests register with.
test_pkgs=(libpng-dev libgtest-dev libgmock-dev xvfb xauth xdotool x11-xserver-utils x11-xkb-utils x11-utils
  dbus-daemon dbus-bin libglib2.0-bin fonts-dejavu-core sway xwayland swaybg grim foot wayland-utils
  xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk pipewire python3-dbus python3-gi dunst systemd
  openbox wtype
  gnome-shell gnome-settings-daemon xdg-desktop-portal-gnome xdg-user-dirs dconf-service dconf-gsettings-backend
  gsettings-desktop-schemas
  kwin-wayland xdg-desktop-portal-kde plasma-workspace breeze kde-cli-tools systemsettings qml-module-org-kde-kirigami2
  qml-module-qtquick-controls2 qml-module-qtquick-layouts)
# cpack's .deb: dpkg-shlibdeps computes the dependencies of the ELF files that file(1) finds; the
# package test checks it with the distribution's validators and reads the metainfo with xmllint.
package_pkgs=(dpkg-dev file lintian desktop-file-utils appstream libxml2-utils)
bench_pkgs=(libbenchmark-dev feh scrot maim imagemagick inotify-tools lomiri-wallpapers-20.04)
fuzz_pkgs=(clang libclang-rt-14-dev)
# tools/debian13-root.sh: what makes the Debian 13 root (the root itself gets the lists above).
debian13_pkgs=(debootstrap wget)

want=("${build_pkgs[@]}")
case "${1:-build}" in
  build) ;;
  package) want+=("${package_pkgs[@]}") ;;
  test) want+=("${test_pkgs[@]}" "${package_pkgs[@]}") ;;
  bench) want+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  fuzz) want+=("${test_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
  debian13) want=("${debian13_pkgs[@]}") ;;
  all) want+=("${test_pkgs[@]}" "${package_pkgs[@]}" "${bench_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
  *) echo "usage: $0 [build|package|test|bench|fuzz|debian13|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another apt or an unattended upgrade may hold dpkg's or the package lists' lock: wait for it (up to 10
# minutes, as apt's own lock time-out does) instead of failing at once.
wait_opt=(-o DPkg::Lock::Timeout=600)
apt_waiting() {
  local deadline=$((SECONDS + 600)) out rc
  while :; do
    out=$("${sudo[@]}" apt-get "${wait_opt[@]}" "$@" 2>&1 >/dev/null) && return 0
    rc=$?
    if grep -q 'Could not get lock' <<<"$out" && [ $SECONDS -lt $deadline ]; then
      echo "waiting for another package manager to finish ($(grep -m1 -o 'held by process [0-9]*.*' <<<"$out" || echo 'lock held'))"
      sleep 5
      continue
    fi
    echo "$out" >&2
    return $rc
  done
}
apt_waiting update -qq
apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
