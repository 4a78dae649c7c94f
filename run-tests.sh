#!/usr/bin/env bash
# Builds what changed, then runs every C++ (ctest) and Python (pytest) test.
set -uo pipefail
cd "$(dirname "$0")"
ROOT="$(pwd)"
# ccache rewrites the paths below the checkout relative to the build folder,
# so a fresh clone elsewhere reuses the objects of the same sources.
export CCACHE_BASEDIR="$ROOT"
PYTHON="${PYTHON:-python3}"
BUILD_DIR="${KORVALIN_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc 2>/dev/null || echo 2)"

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPython_EXECUTABLE="$(command -v "$PYTHON")" || exit 1
fi
cmake --build "$BUILD_DIR" || { echo "run-tests: build failed"; exit 1; }

status=0
echo "== Style (clang-format, ruff)"
tools/check_style.sh || status=1

echo "== C++ tests (ctest)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" 2>&1 | tee "$BUILD_DIR/ctest.log" | grep -vE '^ *([0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|Start +[0-9]+:)'
ctest_rc=${PIPESTATUS[0]}
[ "$ctest_rc" -eq 0 ] || status=1

echo "== Python tests (pytest)"
PYTHONPATH="$ROOT/python${PYTHONPATH:+:$PYTHONPATH}" "$PYTHON" -m pytest -q -p no:cacheprovider "$ROOT/tests/python"
pytest_rc=$?
# Exit code 5 means no tests were collected; that is not a failure of ours.
if [ "$pytest_rc" -ne 0 ] && [ "$pytest_rc" -ne 5 ]; then status=1; fi

if [ "$status" -eq 0 ]; then echo "run-tests: all passed"; else echo "run-tests: FAILED"; fi
exit "$status"
