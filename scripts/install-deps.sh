#!/usr/bin/env bash
# Installs the Debian 12 packages Orvanta needs to build, test and run, when any is missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev qt6-base-dev-tools libgl-dev
          pxlib-dev pxlib1 libdbd-xbase-perl python3-dbfread libicu-dev
          nlohmann-json3-dev python3-html5lib cmark-gfm xvfb openbox x11-utils
          python3 librsvg2-bin man-db groff-base desktop-file-utils bash-completion dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
