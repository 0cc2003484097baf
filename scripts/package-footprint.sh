#!/usr/bin/env bash
# Measures what the two Debian packages bring onto a bare Debian 12 (bookworm) system: how many
# packages apt installs and how much they take, for velmo-station alone and for velmo-terminal
# (which pulls velmo-station), each without and with recommends, and Hamlib's rigctld
# (libhamlib-utils) beside them for comparison. It also lists any desktop, graphics or font
# package that velmo-station pulls in, which should be none.
#
# A manual tool, not run in CI: it needs root (debootstrap, chroot, mount), a Debian mirror and
# some minutes. Nothing outside the scratch folder changes, apart from installing debootstrap
# on this machine when it is missing.
#
#   sudo scripts/package-footprint.sh STATION.deb TERMINAL.deb [FOLDER]
#
# FOLDER (default: a temporary folder, removed at the end) receives the bare root `root`, one
# installed copy of it per measurement, and for each measurement the packages it pulled
# (NAME.packages) and apt's output (NAME.log). A given FOLDER is kept, and a finished `root` in
# it is used again. VELMO_FOOTPRINT_MIRROR overrides the mirror, which otherwise is the first
# Debian one this machine's apt sources name.
set -euo pipefail

if (($# < 2 || $# > 3)); then
  sed -n 's/^#   //p' "$0" >&2
  exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "package-footprint: needs root (debootstrap, chroot, mount)" >&2; exit 1; }
station_deb=$(realpath "$1")
terminal_deb=$(realpath "$2")
for deb in "$station_deb" "$terminal_deb"; do
  [ -f "$deb" ] || { echo "package-footprint: no such file: $deb" >&2; exit 1; }
done

if (($# == 3)); then
  mkdir -p "$3"
  work=$(realpath "$3")
  keep=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/velmo-footprint.XXXXXX")
  keep=0
fi

mounts=()
mount_in() { # mount_in <mount arguments>... <mount point>: mounts and remembers for unmount_all
  mount "$@"
  mounts+=("${!#}")
}
unmount_all() {
  # In reverse order, so that nothing is left mounted inside a root; removing a temporary
  # folder with /proc still mounted in it would try to delete from the live /proc.
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    if mountpoint -q "${mounts[i]}"; then umount "${mounts[i]}" || umount -l "${mounts[i]}"; fi
  done
  mounts=()
}
cleanup() {
  unmount_all || return
  if ((keep == 0)); then rm -rf "$work"; fi
}
trap cleanup EXIT

if ! command -v debootstrap >/dev/null; then
  echo "package-footprint: installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null
fi

# The machine may reach no other site than its configured mirror, so take that one.
mirror=${VELMO_FOOTPRINT_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
    2>/dev/null | grep -v '^[[:space:]]*#' | grep -Eo 'https?://[^ ]+/debian/?' | head -n 1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
fi
mirror=${mirror%/}
# The security archive sits beside the main one on deb.debian.org and on most mirrors.
security_mirror=${mirror%/debian}/debian-security

# Runs a command in a root with what Debian's maintainer scripts expect to find.
in_root() { # in_root <root> <command>...
  local root=$1
  shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

root=$work/root
if [ ! -e "$work/root.ready" ]; then
  if [ -e "$root" ]; then
    echo "package-footprint: $root is an unfinished root; remove it first" >&2
    exit 1
  fi
  echo "== debootstrap --variant=minbase bookworm from $mirror"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
  # A bare installed system follows its point release and security updates; measuring
  # against the older debootstrap set would count their upgrades as the packages' weight.
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security_mirror bookworm-security main
EOF
  # Services must not start inside the chroot: they would outlive the measurement and keep
  # its mounts busy.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  mount_in -t proc proc "$root/proc"
  in_root "$root" apt-get update -q >"$work/root.log" 2>&1 || { tail -n 20 "$work/root.log" >&2; exit 1; }
  in_root "$root" apt-get upgrade -y -q >>"$work/root.log" 2>&1 || { tail -n 20 "$work/root.log" >&2; exit 1; }
  in_root "$root" apt-get clean
  unmount_all
  touch "$work/root.ready"
fi

# Installed packages with their Installed-Size (KiB), read from the root's dpkg database.
installed() { # installed <root>
  dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${db:Status-Abbrev} ${Package} ${Installed-Size}\n' |
    awk '$1 == "ii" {print $2, $3}' | sort
}
kib_sum() { awk '{s += $2} END {print s + 0}'; }
disk_kib() { du -sxk "$1" | cut -f1; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

installed "$root" >"$work/root.packages"
base_count=$(wc -l <"$work/root.packages")
base_kib=$(kib_sum <"$work/root.packages")
base_disk=$(disk_kib "$root")

# All copies share one download folder, so each package comes over the network only once.
mkdir -p "$work/archives/partial"

rows=()
measure() { # measure <name> <recommends: yes|no> <what apt-get install gets>...
  local name=$1 recommends=$2 copy=$work/$1
  shift 2
  echo "== $name, recommends $recommends"
  rm -rf "$copy"
  cp -a "$root" "$copy"
  cp "$station_deb" "$copy/tmp/velmo-station.deb"
  cp "$terminal_deb" "$copy/tmp/velmo-terminal.deb"
  mount_in -t proc proc "$copy/proc"
  mount_in --bind "$work/archives" "$copy/var/cache/apt/archives"
  local install_recommends=false
  [ "$recommends" = yes ] && install_recommends=true
  in_root "$copy" apt-get install -y -q -o APT::Install-Recommends="$install_recommends" "$@" \
    >"$work/$name.log" 2>&1 || { tail -n 20 "$work/$name.log" >&2; exit 1; }
  unmount_all
  # apt's binary caches (some 80 MiB) come back with every apt run, whatever it installs.
  rm -f "$copy/tmp/velmo-station.deb" "$copy/tmp/velmo-terminal.deb" "$copy"/var/cache/apt/*.bin
  installed "$copy" >"$work/$name.all"
  # Packages new in this copy; the upgraded root leaves nothing for apt to upgrade.
  join -v 1 "$work/$name.all" <(cut -d' ' -f1 "$work/root.packages") >"$work/$name.packages"
  local count kib disk
  count=$(wc -l <"$work/$name.packages")
  kib=$(($(kib_sum <"$work/$name.all") - base_kib))
  disk=$(($(disk_kib "$copy") - base_disk))
  rows+=("$(printf '%-34s %-10s %8d %12s %10s' "$name" "$recommends" "$count" "$(mib "$kib")" "$(mib "$disk")")")
}

measure velmo-station no /tmp/velmo-station.deb
measure velmo-station+rec yes /tmp/velmo-station.deb
measure velmo-terminal no /tmp/velmo-station.deb /tmp/velmo-terminal.deb
measure velmo-terminal+rec yes /tmp/velmo-station.deb /tmp/velmo-terminal.deb
measure libhamlib-utils no libhamlib-utils
measure libhamlib-utils+rec yes libhamlib-utils

# What a computer without a screen should never get from the station: Qt's Gui, Widgets or
# platform plugins, OpenGL and Mesa, X11 and xcb, Wayland, fontconfig, FreeType and fonts.
desktop_prefixes=(
  libqt6gui libqt6widgets libqt6opengl libqt6xcbqpa libqt6waylandclient qt6-qpa qt6-gtk qt6-wayland
  libgl1 libgl- libglx libglvnd libglapi libegl libgles libopengl libdrm mesa libgbm libvulkan
  libx11 libxcb libxau libxdmcp libxext libxrender libxkb libxi6 libxfixes libxrandr libxcursor
  libxinerama libxshmfence libxxf86 libxdamage libxcomposite libxv libxt6 libxmu libxpm libxft
  libxss libxtst x11- xkb-data libice6 libsm6 libwayland libinput libmtdev libts0
  libfontconfig fontconfig libfreetype fonts- libharfbuzz libpng libjpeg libcairo libpango libgtk
)
desktop="^($(IFS='|'; echo "${desktop_prefixes[*]}"))"
mapfile -t desktop_found < <(cut -d' ' -f1 "$work/velmo-station.packages" \
  "$work/velmo-station+rec.packages" | grep -E "$desktop" | sort -u)

echo
echo "bare bookworm minbase root: $base_count packages, $(mib "$base_kib") MiB Installed-Size, $(mib "$base_disk") MiB on disk"
printf '%-34s %-10s %8s %12s %10s\n' "installed" recommends packages "size MiB" "disk MiB"
printf '%s\n' "${rows[@]}"
echo "(packages: newly installed, the .deb files included; size: sum of Installed-Size;"
echo " disk: growth of the root as du measures it, generated files included)"
if ((${#desktop_found[@]})); then
  echo "velmo-station pulls desktop, graphics or font packages:"
  printf '  %s\n' "${desktop_found[@]}"
else
  echo "velmo-station pulls no desktop, graphics or font package"
fi
if ((keep)); then echo "lists and logs: $work"; fi
((${#desktop_found[@]} == 0))
