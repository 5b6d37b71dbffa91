#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, generator tests against real decoders, and
# end-to-end runs of the program with the real file dialog under its own Xvfb; then the same for
# the Windows program, cross-built and run under Wine (scripts/build-windows.sh --test).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh" run test
cmake -S "$here" -B "$here/build" -DQRPICTURE_BUILD_TESTS=ON -DQRPICTURE_BUILD_BENCH=ON \
  -DQRPICTURE_FUZZ=ON
cmake --build "$here/build" -j "$(nproc)"
ctest --test-dir "$here/build" --output-on-failure -j "$(nproc)"
bash "$here/scripts/build-windows.sh" --test
