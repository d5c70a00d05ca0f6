#!/usr/bin/env bash
# Renders the HTML comparison report and the drift report of the demo databases in headless
# Chromium and saves the pictures as docs/report.png and docs/drift.png (shown in the README).
# Not part of the tests or CI; needs Debian's chromium.
#   scripts/report-screenshot.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
chromium="$(command -v chromium || command -v chromium-browser || true)"
if [ -z "$chromium" ]; then
  echo "report-screenshot: chromium is not installed (apt-get install chromium)" >&2
  exit 2
fi
cmake --build "$build" -j2 --target orvanta-cli orvanta-demo >/dev/null
# A fixed place, so that the paths shown in the picture stay the same from run to run.
work="${TMPDIR:-/tmp}/orvanta-report-demo"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
"$build/demo/orvanta-demo" "$work" >/dev/null
export ORVANTA_ENGINE_CONFIG="$work/engine.conf"
# The customer's copy travels as a snapshot, as it would from a customer's machine.
"$build/cli/orvanta-cli" snapshot Customer -o "$work/customer.json" >/dev/null
"$build/cli/orvanta-cli" compare Dev "$work/customer.json" --html "$work/report.html" >/dev/null || true
# Drift: the development copy against three sites (the customer's snapshot, the customer's
# directory, and a site still the same as the development copy).
"$build/cli/orvanta-cli" drift Dev "$work/customer.json" Customer "$work/dev" --html "$work/drift.html" >/dev/null || true
for page in report drift; do
  "$chromium" --headless --disable-gpu --no-sandbox --hide-scrollbars --force-device-scale-factor=1 \
    --window-size=1100,1500 --screenshot="$work/$page.png" "file://$work/$page.html" >/dev/null 2>&1
  cp "$work/$page.png" "$root/docs/$page.png"
  echo "Wrote $root/docs/$page.png"
done
