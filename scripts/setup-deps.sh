#!/usr/bin/env bash
# Install the Debian packages the build, the tests and the tools need.
# Safe to run again: it installs only what is missing.
set -euo pipefail
pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libncurses-dev libinih-dev clang-format valgrind
      clang libclang-rt-14-dev dosfstools mtools attr hyperfine tmux time python3
      dosbox qemu-system-x86 syslinux-common)
# The browser demo and its test (scripts/web-demo.sh): the PC's BIOS and
# VGA BIOS, a browser, and Node.js with npm where no Node.js is installed.
pkgs+=(seabios vgabios chromium fonts-dejavu-core)
command -v node >/dev/null || pkgs+=(nodejs)
command -v npm >/dev/null || pkgs+=(npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
