#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in fuzz/build/ and
# runs one of them, or all in turn, for the given number of seconds each.
#
#   fuzz/run.sh TARGET SECONDS     run one target (query, traj_binary, ...)
#   fuzz/run.sh all SECONDS        run every built target in turn
#   fuzz/run.sh list               list every target, with those that do not build here marked
#   fuzz/run.sh build              only build
#   fuzz/run.sh ci [TOTAL [SLOT]]  corpus replay on every target, then TOTAL seconds
#                                  (default 180) of exploration in SLOT-second turns
#                                  (default 30): targets changed since the last landing
#                                  first, then a rotation chosen from the commit (what CI runs)
#
# The corpus that grows while fuzzing lives in fuzz/corpus-TARGET/ (not
# committed); the committed seeds in fuzz/corpus/TARGET/ and the matching
# fixtures of tests/data/ are read as well. Crashing inputs are written to
# fuzz/build/artifacts/TARGET/. Extra libFuzzer flags may follow SECONDS.
# Exit status: 0 when every run finished clean, 1 otherwise.
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="${KORVALIN_FUZZ_BUILD_DIR:-$HERE/build}"
# ccache rewrites the paths below the checkout relative to the build folder,
# and the debug information names no folder (-fdebug-compilation-dir), so a
# fresh clone elsewhere reuses the objects of the same sources.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1

find_clang() {
  if [ -n "${CXX_FUZZ:-}" ]; then echo "$CXX_FUZZ"; return; fi
  # libstdc++'s std::expected needs a clang that announces C++20 concepts in full.
  for v in 21 20 19 18 17; do
    if command -v "clang++-$v" >/dev/null 2>&1; then echo "clang++-$v"; return; fi
  done
  echo clang++
}

build() {
  if [ ! -f "$BUILD/build.ninja" ]; then
    mkdir -p "$BUILD"
    CXX="$(find_clang)" cmake -S "$HERE" -B "$BUILD" -G Ninja >"$BUILD/configure.log" 2>&1 \
      || { cat "$BUILD/configure.log"; echo "run.sh: configure failed"; exit 1; }
  fi
  cmake --build "$BUILD" || { echo "run.sh: build failed"; exit 1; }
}

# Built targets that still have a source (a renamed target leaves its old
# executable behind in a reused build folder).
targets() {
  for exe in "$BUILD"/*_fuzz; do
    [ -x "$exe" ] && [ -f "$HERE/targets/$(basename "$exe").cpp" ] && basename "$exe" _fuzz
  done
}

# Per-target settings: input size cap (bytes), seed fixtures from tests/data.
max_len() {
  case "$1" in
    input) echo 65536 ;;
    motif) echo 32768 ;;
    *) echo 131072 ;;
  esac
}
# Per-input time limit (seconds). The structure readers take inputs of
# hundreds or thousands of one-atom models, read in linear time but at a fixed cost per
# model that the sanitizers multiply: a 100 kB ensemble seed takes over a
# second there (50 ms in the release build), which is no hang.
time_limit() {
  case "$1" in
    mmcif|pdb|pdbml) echo 5 ;;
    *) echo 1 ;;
  esac
}
dict_name() {
  case "$1" in
    cif_syntax|mmcif|xtal) echo cif ;;
    *) echo "$1" ;;
  esac
}
fixture_pattern() {
  case "$1" in
    cif_syntax|mmcif|xtal) echo '.*\.(cif|mmcif)$' ;;
    tables) echo '.*\.(cif|toml|json|radii)$' ;;
    batch) echo '.*\.(cif|mmcif|pdb|ent)$' ;;
    pdb) echo '.*\.(pdb|ent|pqr|pdbqt)$' ;;
    pdbml) echo '.*\.(xml|pdbml)$' ;;
    mmtf) echo '.*\.mmtf$' ;;
    input) echo '.*\.(cif|pdb|pqr|pdbqt|xml|gz|zst|sdf|mol2)$' ;;
    xtal_files) echo '.*\.(mtz|mrc|ccp4|map)$' ;;
    smallmol) echo '.*\.(mol|sdf|mol2)$' ;;
    traj_binary) echo '.*\.(xtc|trr|dcd|trz|coor|trc)$' ;;
    traj_text) echo '.*\.(lammpstrj|dump|gro|xyz|arc|crd|mdcrd|rst7|inpcrd|gms|in)$|.*/(CONFIG|HISTORY)$' ;;
    containers) echo '.*\.(gsd|tng|nc|ncdf|h5md|dms)$' ;;
    json) echo '.*\.json$' ;;
    motif) echo '.*\.(toml|json)$' ;;
    seq_text) echo '.*\.(matrix|nwk|fasta)$' ;;
    bcif) echo '.*\.bcif$' ;;
    *) echo '^$' ;;
  esac
}

# Stack traces need llvm-symbolizer; take the one beside the compiler.
symbolizer() {
  local cxx; cxx="$(grep -m1 '^CMAKE_CXX_COMPILER:' "$BUILD/CMakeCache.txt" 2>/dev/null | cut -d= -f2)"
  local dir; dir="$(dirname "$(readlink -f "$(command -v "$cxx" 2>/dev/null || echo /nonexistent)")")"
  if [ -x "$dir/llvm-symbolizer" ]; then echo "$dir/llvm-symbolizer"; else command -v llvm-symbolizer; fi
}

run_one() {
  local target="$1" seconds="$2"; shift 2
  local exe="$BUILD/${target}_fuzz"
  [ -x "$exe" ] || { echo "run.sh: no target '$target' (built: $(targets | tr '\n' ' '))"; return 1; }
  local corpus="$HERE/corpus-$target" seeds="$HERE/corpus/$target"
  local artifacts="$BUILD/artifacts/$target"
  mkdir -p "$corpus" "$seeds" "$artifacts"
  # Small fixtures of the test suite join the working corpus.
  if [ -d "$ROOT/tests/data" ]; then
    find "$ROOT/tests/data" -type f -size -$(( $(max_len "$target") / 1024 ))k \
      -regextype posix-extended -iregex "$(fixture_pattern "$target")" \
      -exec cp -n -t "$corpus" {} + 2>/dev/null
  fi
  local dict=()
  [ -f "$HERE/dict/$(dict_name "$target").dict" ] && dict=(-dict="$HERE/dict/$(dict_name "$target").dict")
  echo "== $target for ${seconds}s"
  export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(symbolizer)}"
  # Decoded inputs go to anonymous temporary files: keep them in memory.
  if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$HERE/lsan.supp}" \
    "$exe" "${dict[@]}" -max_len="$(max_len "$target")" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -timeout="$(time_limit "$target")" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$@" "$corpus" "$seeds"
}

# Every target that has a source here, in name order.
all_targets() {
  for source in "$HERE"/targets/*_fuzz.cpp; do
    [ -f "$source" ] && basename "$source" _fuzz.cpp
  done
}

# The components a target names on its first line (// fuzz-needs: a b).
needs() {
  sed -n '1s|^// fuzz-needs:||p' "$HERE/targets/$1_fuzz.cpp"
}

# The folder of a named component; the slices of fuzz/CMakeLists.txt
# (engine_data, validate_data) are folders of their component.
component_folder() {
  case "$1" in
    engine_data) echo cpp/engine/data/ ;;
    validate_data) echo cpp/validate/builtin/ ;;
    *) echo "cpp/$1/" ;;
  esac
}

list() {
  for t in $(all_targets); do
    if [ -x "$BUILD/${t}_fuzz" ]; then
      echo "$t"
    else
      echo "$t (not built here: needs$(needs "$t"))"
    fi
  done
}

# The commit of the last landing: for a merge commit its first parent (CI on
# the main line runs on the merge), otherwise the last merge on the
# first-parent line (where a branch left the main line). FUZZ_SINCE
# overrides it; nothing when git or the history is not at hand.
last_landing() {
  if [ -n "${FUZZ_SINCE:-}" ]; then echo "$FUZZ_SINCE"; return; fi
  git -C "$ROOT" rev-parse -q --verify HEAD >/dev/null 2>&1 || return 0
  if git -C "$ROOT" rev-parse -q --verify 'HEAD^2' >/dev/null 2>&1; then
    git -C "$ROOT" rev-parse 'HEAD^1' 2>/dev/null
  else
    git -C "$ROOT" rev-list --first-parent --merges -n1 HEAD 2>/dev/null
  fi
}

# The targets among $(targets) whose own files (source, seeds, dictionary) or
# named components changed since the last landing, working tree included.
changed_targets() {
  local base; base="$(last_landing)"
  [ -n "$base" ] || return 0
  local files; files="$(git -C "$ROOT" diff --name-only "$base" -- 2>/dev/null)" || return 0
  [ -n "$files" ] || return 0
  local t paths p c
  for t in $(targets); do
    paths="fuzz/targets/${t}_fuzz.cpp fuzz/corpus/$t/ fuzz/dict/$(dict_name "$t").dict"
    for c in $(needs "$t"); do paths="$paths $(component_folder "$c")"; done
    for p in $paths; do
      if grep -q -F -x -e "$p" <<<"$files" || { [ "${p%/}" != "$p" ] && grep -q -F -e "$p" <<<"$files"; }; then
        echo "$t"; break
      fi
    done
  done
}

# The targets CI explores: `slots` of them, those changed since the last
# landing first, then the built targets in turn from an offset taken from
# the commit hash, so that successive landings cover different targets.
exploration_plan() {
  local slots="$1" all changed offset hash n
  all=($(targets)); n=${#all[@]}
  [ "$n" -gt 0 ] || return 0
  changed=" $(changed_targets | tr '\n' ' ') "
  hash="$(git -C "$ROOT" rev-parse HEAD 2>/dev/null || true)"
  offset=0
  [ -n "$hash" ] && offset=$(( 16#${hash:0:7} % n ))
  local picked=() k t
  for (( k = 0; k < n; ++k )); do
    t="${all[$(( (offset + k) % n ))]}"
    [[ "$changed" == *" $t "* ]] && picked+=("$t:changed")
  done
  for (( k = 0; k < n; ++k )); do
    t="${all[$(( (offset + k) % n ))]}"
    [[ "$changed" == *" $t "* ]] || picked+=("$t:rotation")
  done
  printf '%s\n' "${picked[@]:0:$slots}"
}

# CI: replay every committed seed and test fixture on every target (a crash,
# sanitizer report, timeout or leak there is a regression and fails), then
# explore for TOTAL seconds in SLOT-second turns (see exploration_plan), so
# that CI's time does not grow with the number of targets; what exploration
# finds is reported and kept under fuzz/build/artifacts/ but does not fail
# the run, since it is not a regression of a known input.
ci() {
  local total="$1" slot="$2" status=0 found=0 logs="$BUILD/logs"
  mkdir -p "$logs"
  # The build's output is kept and shown when it fails (build exits on failure).
  ( build ) >"$logs/build.log" 2>&1 || { tail -60 "$logs/build.log"; echo "fuzz: build failed"; return 1; }
  for t in $(targets); do
    # The replay looks for crashes, sanitizer reports, hangs and leaks, not for
    # speed (benchmarks measure that): a seed read on a slow or busy 2-core
    # machine may take several times its usual second, so a hang is a seed
    # still running after REPLAY_TIMEOUT seconds.
    if run_one "$t" 0 -runs=0 -timeout="${REPLAY_TIMEOUT:-30}" >"$logs/$t-replay.log" 2>&1; then
      echo "fuzz: $t corpus replay passed ($(grep -m1 -o 'Done [0-9]* runs' "$logs/$t-replay.log"))"
    else
      echo "fuzz: REGRESSION in $t: a corpus input failed"; tail -40 "$logs/$t-replay.log"; status=1
    fi
  done
  # The turns (each on its own target) run side by side, one per core: the
  # same exploration in less time.
  local slots=$(( slot > 0 ? total / slot : 0 )) entry t why
  local cores; cores="$(nproc 2>/dev/null || echo 1)"
  local plan=($(exploration_plan "$slots"))
  for entry in "${plan[@]}"; do
    t="${entry%%:*}"
    rm -f "$logs/$t.status"
    while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n; done
    ( run_one "$t" "$slot" >"$logs/$t.log" 2>&1; echo $? >"$logs/$t.status" ) &
  done
  wait
  for entry in "${plan[@]}"; do
    t="${entry%%:*}"; why="${entry#*:}"
    if [ "$(cat "$logs/$t.status" 2>/dev/null)" = 0 ]; then
      echo "fuzz: $t explored for ${slot}s, $why ($(grep -m1 -o 'Done [0-9]* runs' "$logs/$t.log"))"
    else
      echo "fuzz: $t exploration found a new input, kept in $BUILD/artifacts/$t/"; tail -40 "$logs/$t.log"; found=1
    fi
  done
  [ "$found" -eq 0 ] || echo "fuzz: exploration found new inputs (above); the corpus replay decides the result"
  return "$status"
}

case "${1:-}" in
  build) build ;;
  ci) ci "${2:-180}" "${3:-30}" ;;
  list) build >/dev/null; list ;;
  "" | -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  *)
    [ $# -ge 2 ] || { echo "usage: fuzz/run.sh TARGET|all SECONDS [libFuzzer flags]"; exit 2; }
    target="$1"; seconds="$2"; shift 2
    build
    status=0
    if [ "$target" = all ]; then
      for t in $(targets); do run_one "$t" "$seconds" "$@" || status=1; done
    else
      run_one "$target" "$seconds" "$@" || status=1
    fi
    exit "$status"
    ;;
esac
