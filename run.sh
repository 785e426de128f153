#!/usr/bin/env bash
# Installs what is missing, builds the installer and starts it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target hearthvale-installer
exec build/hearthvale-installer "$@"
