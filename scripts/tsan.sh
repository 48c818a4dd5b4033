#!/usr/bin/env bash
# ThreadSanitizer run of the parts with threads of their own: the bridge (capture
# and tunnel threads) and the service that hosts it. Builds build-tsan/ and runs
# the bridge and service test programs, then the service's and the bridge's
# integration tests against the ThreadSanitizer build of Velnorserv.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
targets=(bridge_test bridge_tap_test service_protocol_test service_host_test Velnorserv)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDV_TSAN=ON -DDV_BUILD_GUI=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target "${targets[@]}"

# Reports of the daemons the integration tests start land in files, since their
# standard error goes to the tests' harness; any report fails the stage.
reports=$PWD/build-tsan/reports
rm -rf "$reports" && mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp log_path=$reports/tsan"
rc=0
for t in bridge_test bridge_tap_test service_protocol_test service_host_test; do
    echo "---- $t"
    build-tsan/bin/$t --gtest_brief=1 || rc=1
done
for t in tests/service/test_velnorserv.py tests/bridge/test_bridge_service.py; do
    echo "---- $t"
    VELNORSERV=$PWD/build-tsan/bin/Velnorserv PYTHONDONTWRITEBYTECODE=1 \
        /usr/bin/python3 tests/pytest_ctest.py "$t" || rc=1
done
if compgen -G "$reports/tsan*" >/dev/null; then
    echo "tsan: reports:"; cat "$reports"/tsan*; rc=1
fi
exit $rc
