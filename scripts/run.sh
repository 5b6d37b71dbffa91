#!/usr/bin/env bash
# Builds qrpicture (optimised) and starts it in the current directory, where it saves the picture.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh" run
cmake -S "$here" -B "$here/build" -DQRPICTURE_BUILD_TESTS=OFF -DQRPICTURE_BUILD_BENCH=OFF >/dev/null
cmake --build "$here/build" -j "$(nproc)" >/dev/null
exec "$here/build/qrpicture"
