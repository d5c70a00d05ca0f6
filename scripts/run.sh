#!/usr/bin/env bash
# Builds Orvanta and starts it on its bundled demo databases.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
build=${ORVANTA_BUILD_DIR:-$here/build}
bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2
scratch=${ORVANTA_DEMO_DIR:-$here/scratch/demo}
mkdir -p "$scratch"
if [ ! -f "$scratch/engine.conf" ] && [ -x "$build/demo/orvanta-demo" ]; then
  "$build/demo/orvanta-demo" "$scratch"
fi
# The program reads its help file from the directory it starts in.
if [ ! -f "$scratch/notes.rtf" ] && [ -f "$here/demo/notes.rtf" ]; then
  cp "$here/demo/notes.rtf" "$scratch/notes.rtf"
fi
export ORVANTA_ENGINE_CONFIG="$scratch/engine.conf"
if [ -x "$build/app/orvanta" ]; then
  cd "$scratch" && exec "$build/app/orvanta" "$@"
fi
# Built without the windows: show the same comparison in the terminal.
exec "$build/cli/orvanta-cli" compare Dev Customer
