#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds everything and runs every test:
#   0. the format check
#   1. the unit and integration tests with the two daemons under AddressSanitizer +
#      UndefinedBehaviorSanitizer (build-asan/), the bridge and service under
#      ThreadSanitizer (build-tsan/)
#   2. the programs with their integration, lab and GUI tests (build/), and beside
#      them clang-tidy and a short run of each fuzz target, built with clang and
#      libFuzzer (build-fuzz/)
#   3. the leftover check: interfaces, network namespaces, mounts, pidfiles and
#      temporary folders that exist after the run and did not before it
#      (scripts/leftovers.sh)
# Pass -k to keep going after a failing stage; the exit status is still non-zero.
set -uo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
keep_going=0
[ "${1:-}" = "-k" ] && keep_going=1

jobs=$(nproc)
failed=()
stage() {
    local name=$1; shift
    echo "==== $name"
    local t0=$SECONDS
    if "$@"; then
        echo "==== $name: ok ($((SECONDS - t0)) s)"
    else
        echo "==== $name: FAILED ($((SECONDS - t0)) s)"
        failed+=("$name")
        [ $keep_going -eq 1 ] || { echo "test.sh: failed in stage $name"; exit 1; }
    fi
}

# What the machine holds before the run; the leftover check at the end compares.
mkdir -p build
leftovers_before=$top/build/leftovers-before.txt
scripts/leftovers.sh snapshot "$leftovers_before"

stage deps scripts/install-deps.sh
stage format scripts/check-format.sh

# The three builds share the compiler cache; paths relative to the tree let a fresh
# clone reuse what an earlier clone compiled.
export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1

stage asan scripts/asan.sh
stage tsan scripts/tsan.sh

stage build bash -c "cmake -S . -B build -G Ninja >/dev/null && cmake --build build -j$jobs"

# The tests spend most of their time waiting on the lab (one client at a time,
# real timers), so clang-tidy and the fuzz targets run beside them, at the lowest
# priority: the tests keep the processor whenever they want it, and their timing
# stays what it is on an idle machine. Their output follows the tests'.
side_log=$top/build/side-stages.log
mkdir -p build
# Own process group (job control), so that a stop of this script stops them too.
set -m
(
    failed=()
    stage tidy nice -n 19 scripts/tidy.sh build
    stage fuzz-build nice -n 19 bash -c "cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDV_FUZZ=ON >/dev/null && cmake --build build-fuzz -j$jobs --target dv_fuzzers"
    stage fuzz nice -n 19 ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$jobs"
    [ ${#failed[@]} -eq 0 ] || { echo "side stages failed: ${failed[*]}"; exit 1; }
) >"$side_log" 2>&1 &
side_pid=$!
set +m
trap 'kill -- -$side_pid 2>/dev/null' EXIT

stage tests ctest --test-dir build --output-on-failure -j"$jobs"

echo "==== tidy, fuzz-build, fuzz (beside the tests)"
t0=$SECONDS
wait $side_pid
side_rc=$?
trap - EXIT
cat "$side_log"
echo "==== waited $((SECONDS - t0)) s for them after the tests"
[ $side_rc -eq 0 ] || failed+=("tidy/fuzz")

stage leftovers scripts/leftovers.sh compare "$leftovers_before"

if [ ${#failed[@]} -ne 0 ]; then
    echo "test.sh: failed stages: ${failed[*]}"
    exit 1
fi
echo "test.sh: all stages passed"
