#!/usr/bin/env bash
# AddressSanitizer + UndefinedBehaviorSanitizer run of everything that is not a
# window: the libraries with their unit tests, the two root daemons (Velnorserv
# with the bridge threads, ovpn-launcher) and the integration tests that drive
# them. Builds build-asan/ (Debug, no GUI); the lab and GUI tests run in the main
# build only.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDV_SANITIZE=ON -DDV_BUILD_GUI=OFF >/dev/null
cmake --build build-asan -j"$jobs"

# Reports of daemons started by the integration tests land in files, since their
# standard error belongs to the tests' harness; any report fails the stage.
reports=$PWD/build-asan/reports
rm -rf "$reports" && mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
rc=0
ctest --test-dir build-asan -L "unit|integration" --output-on-failure -j"$jobs" || rc=1
if compgen -G "$reports/*" >/dev/null; then
    echo "asan: reports:"; cat "$reports"/*; rc=1
fi
exit $rc
