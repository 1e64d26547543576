#!/usr/bin/env bash
# Builds everything and runs every test: unit and end-to-end tests on the development build,
# then the unit tests again under AddressSanitizer+UndefinedBehaviorSanitizer and under
# ThreadSanitizer. Installs what it needs first.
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

# Nothing of the build, tests or scripts may read outside the repository.
if grep -rIn --exclude-dir=build --exclude-dir=.git -e '\.\./shared' . ; then
  echo "error: the files above read from outside the repository" >&2
  exit 1
fi

jobs=$(nproc)
echo "== build: development"
cmake --preset development >/dev/null
cmake --build --preset development -j "$jobs"
# Under the sanitizers only the unit tests run, so only they are built.
for preset in asan tsan; do
  echo "== build: $preset (unit tests)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target quorvane_unit_tests
done

# One process each: a process per test case would start the sanitizers a thousand times.
echo "== tests: unit, AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build/asan/tests/quorvane_unit_tests --gtest_brief=1

echo "== tests: unit, ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/quorvane_unit_tests --gtest_brief=1

echo "== tests: development (unit and end-to-end)"
ctest --preset development -j "$jobs"
