#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the tools need.
# Idempotent: apt-get runs only when something is missing.
#
#   scripts/bootstrap.sh run      what building and running the programs need, no more
#                                 (scripts/run.sh)
#   scripts/bootstrap.sh          besides, what the tests, the benchmarks and the build
#                                 machine's tools need: clang and its sanitizers and
#                                 libFuzzer, GoogleTest, Google Benchmark, Chromium and
#                                 Selenium, Hamlib's rigctl and rigctld, Xvfb, the package
#                                 checks' tools (scripts/test.sh)
#   scripts/bootstrap.sh cross    besides, the cross compilers, Qt and Hamlib for arm64 and
#                                 armhf (multiarch), and qemu-user to run what they build
#   scripts/bootstrap.sh windows  besides, MinGW-w64, NSIS, zip and Wine with its own fonts for
#                                 the Windows programs, their packages and their tests, and
#                                 tesseract, which reads texts off the Windows window's
#                                 screenshots
set -euo pipefail

# The build and the programs: the compiler, Qt and its German texts, the QR code's encoder,
# ALSA and Opus for the receive audio, a font for the window.
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev
  libqrencode-dev libasound2-dev libopus-dev
  qt6-translations-l10n fonts-dejavu-core
)

if [ "${1:-}" != run ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    python3 python3-fonttools
    xvfb xdotool x11-apps imagemagick
    libhamlib-utils
    desktop-file-utils appstream dpkg-dev file openssl man-db groff-base locales
    chromium chromium-driver python3-selenium
    strace zbar-tools
  )
fi

if [ "${1:-}" = windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix nsis zip wine64 fonts-wine tesseract-ocr
    tesseract-ocr-eng)
fi

cross_architectures=(arm64 armhf)
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if [ "${1:-}" = cross ]; then
  # Hamlib's library only: libhamlib-utils of another architecture would replace the
  # machine's own rigctl and rigctld (bench/cross_bench.py unpacks its rigctld instead).
  packages+=(qemu-user-static crossbuild-essential-arm64 crossbuild-essential-armhf)
  for arch in "${cross_architectures[@]}"; do
    packages+=("qt6-base-dev:$arch" "qt6-serialport-dev:$arch" "qt6-httpserver-dev:$arch"
      "qt6-websockets-dev:$arch" "libqrencode-dev:$arch" "libasound2-dev:$arch" "libopus-dev:$arch"
      "libgtest-dev:$arch" "libgmock-dev:$arch" "libhamlib4:$arch")
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      echo "bootstrap: adding the architecture $arch"
      "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
    fi
  done
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = cross ]; then
  # The tests start the programs they test, which are then the target's: the kernel hands
  # those to qemu when binfmt_misc knows it. qemu-user-static brings the entries, but only a
  # running systemd would load them; "F" in them keeps qemu reachable from any folder.
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ]; then
    "${sudo_cmd[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  for emulator in qemu-aarch64 qemu-arm; do
    if [ ! -e "$binfmt/$emulator" ]; then
      echo "bootstrap: registering $emulator with binfmt_misc"
      "${sudo_cmd[@]}" sh -c "cat /usr/lib/binfmt.d/$emulator.conf >$binfmt/register"
    fi
  done
fi
