#!/usr/bin/env bash
# Installs the Debian packages the build (and, with "test", the tests) need, when any is missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-l10n-tools libzip-dev zlib1g-dev
      libcurl4-openssl-dev libgtest-dev ca-certificates fonts-dejavu-core
      libhunspell-dev hunspell-en-us)
if [ "${1:-}" = test ]; then
  pkgs+=(xvfb xdotool x11-utils imagemagick openbox wmctrl tesseract-ocr tesseract-ocr-eng zip unzip e2fsprogs python3)
fi
if [ "${1:-}" = sanitize ] || [ "${2:-}" = sanitize ]; then
  pkgs+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
