#!/usr/bin/env bash
# Builds everything and runs every test: the unit and end-to-end tests under
# AddressSanitizer+UndefinedBehaviorSanitizer, the unit tests under ThreadSanitizer, and every
# other test (the unit tests again, the backend behaviour suite, the layer, guide and contract
# checks) on the development build; then builds the Debian packages and checks them (see
# scripts/package.sh). Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Every temporary file of the tests (their children's too, which may end without cleaning up)
# goes into one folder that is removed however the run ends.
TMPDIR=$(mktemp -d /tmp/quorvane-tests.XXXXXX)
chmod 711 "$TMPDIR"  # the printing tests' CUPS filters run as another user and must reach their files
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The tests print only on printers of their own: the machine's print system is out of their
# reach (a socket nothing serves), so no test can print on, or read the state of, a queue that
# the machine's users share.
export CUPS_SERVER="$TMPDIR/no-print-system.sock"

# Nothing of the build, tests or scripts may read outside the repository.
if grep -rIn --exclude-dir=build --exclude-dir=.git -e '\.\./shared' . ; then
  echo "error: the files above read from outside the repository" >&2
  exit 1
fi

jobs=$(nproc)
echo "== build: development"
cmake --preset development >/dev/null
cmake --build --preset development -j "$jobs"
# Under ThreadSanitizer only the unit tests run; under AddressSanitizer the end-to-end tests
# run too (the shell's own code under ASan, the web engine's processes as they are).
echo "== build: asan (unit and end-to-end tests)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs" --target quorvane_unit_tests Quorvane quorvane_e2e_tests \
  quorvane-test-shell quorvane-sample-site sample-site-certificate sample-site-update
# The optimised build the benchmarks run on: built (not run), so that it keeps building.
echo "== build: profile (the benchmarks' programs)"
cmake --preset profile >/dev/null
cmake --build --preset profile -j "$jobs" --target benchmarks
echo "== build: tsan (unit tests)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target quorvane_unit_tests

# One process each: a process per test case would start the sanitizers a thousand times.
echo "== tests: unit, AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build/asan/tests/quorvane_unit_tests --gtest_brief=1

echo "== tests: unit, ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/quorvane_unit_tests --gtest_brief=1

# GTK and WebKit keep allocations to the end of the process: leaks are not looked for here.
# Each end-to-end test has a loopback and a display of its own, so they run side by side.
echo "== tests: end-to-end, AddressSanitizer + UndefinedBehaviorSanitizer"
# (tests/ubsan-suppressions.txt: a mismatch the check reports inside the web engine's library.)
ASAN_OPTIONS=detect_leaks=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions="$PWD/tests/ubsan-suppressions.txt" \
  ctest --preset asan -L e2e -j "$jobs"

# The end-to-end tests ran above, on a build that checks the shell's own code as it runs; a
# second run on the development build would find nothing more and doubles the run's heaviest
# part (on a 2-core machine the run would near CI's limit).
echo "== tests: development (all but the end-to-end tests)"
ctest --preset development -LE e2e -j "$jobs"

echo "== the Debian packages"
bash scripts/package.sh

echo "== the Windows build, its tests under Wine"
windows_started=$(date +%s)
bash scripts/test-windows.sh -j "$jobs"
echo "== the Windows build and its tests took $(( $(date +%s) - windows_started )) s"
