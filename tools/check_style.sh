#!/usr/bin/env bash
# Checks the tracked sources against the committed style: every C++ file
# against .clang-format (clang-format-19) and every Python file against the
# ruff configuration in pyproject.toml. Prints the files that differ and
# exits 1 when any does. `tools/check_style.sh --fix` rewrites them instead.
set -uo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT="${CLANG_FORMAT:-clang-format-19}"
PYTHON="${PYTHON:-python3}"
JOBS="$(nproc 2>/dev/null || echo 2)"
fix=0
[ "${1:-}" = "--fix" ] && fix=1

status=0
if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
  echo "check-style: $CLANG_FORMAT is not installed (./setup.sh installs it)"
  exit 1
fi
if ((fix)); then
  git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 -r -P "$JOBS" -n 100 "$CLANG_FORMAT" -i
else
  differ="$(git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' |
    xargs -0 -r -P "$JOBS" -n 100 "$CLANG_FORMAT" --dry-run --Werror 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)"
  if [ -n "$differ" ]; then
    echo "check-style: these C++ files differ from their formatted form (tools/check_style.sh --fix):"
    echo "$differ" | sed 's/^/  /'
    status=1
  fi
fi

mapfile -d '' py_files < <(git ls-files -z '*.py')
if ((${#py_files[@]})); then
  ruff_args=(check -q)
  ((fix)) && ruff_args+=(--fix)
  if ! "$PYTHON" -m ruff "${ruff_args[@]}" "${py_files[@]}"; then
    echo "check-style: ruff finds the Python files above at fault"
    status=1
  fi
fi
exit "$status"
