#!/usr/bin/env bash
# Builds the plugin against every supported Python this machine has and runs
# every test on each: Debian's Python 3.11, and Python 2.7, 3.8, 3.9, 3.10,
# 3.12 and 3.13 from pyenv. Then the same under AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer on) for 3.11 and 2.7, with Python's
# objects allocated by malloc so that one freed too early is seen, and each
# fuzzer briefly.
#
# A Python the machine lacks is skipped with a line that says so; with
# QORV_REQUIRE_ALL_PYTHONS=1 (as CI sets it) a missing one is an error.
source "$(dirname "$0")/setup.sh"
echo "scripts/test.sh builds the plugin and runs every test for Python 3.11, 2.7, 3.8, 3.9, 3.10,"
echo "3.12 and 3.13 (the 3.11 build serves 2.7 too, and runs the benchmarks' build), then under"
echo "AddressSanitizer for 3.11 and 2.7, ThreadSanitizer for 3.11, and each fuzzer ${QORV_FUZZ_SECONDS:-20}s:"
echo "about 30 minutes on two cores, most of it building. Builds go to ${QORV_BUILD:-build}/."
qorv_install_missing cmake ninja-build g++ binutils python3-dev python3-numpy libgtest-dev \
  libgmock-dev libbenchmark-dev libreadline-dev clang libclang-rt-14-dev dpkg-dev \
  python3-virtualenv python3-debugpy

export LSAN_OPTIONS="suppressions=$QORV_ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1"
FUZZ_SECONDS="${QORV_FUZZ_SECONDS:-20}"

# Every build here treats a warning as an error.
werror=-DQORV_WERROR=ON
skipped=()
# select_python NAME: sets `options` to the CMake options that select Python
# NAME, or to nothing (noting it in `skipped`) when the machine lacks it.
select_python() {
  options=""
  if [ "$1" = 3.11 ]; then
    options="-DQORV_PYTHON_VERSION=3"  # Debian's python3-dev
    return 0
  fi
  local prefix
  prefix="$(qorv_pyenv_prefix "$1")"
  if [ -z "$prefix" ]; then
    skipped+=("Python $1 (not installed; 'pyenv install $1' adds it)")
    return 0
  fi
  options="-DQORV_PYTHON_VERSION=${1%%.*} -DQORV_PYTHON_PREFIX=$prefix"
}

run_tests() {
  echo "== tests: $1"
  ctest --test-dir "$QORV_BUILD/$1" --output-on-failure --no-tests=error -j "$QORV_JOBS"
}

# The default build (Debian's Python 3.11) also serves Python 2.7, and its
# tests choose each of them at Open (a bridge for every Python would cost CI
# minutes that the per-Python builds below spend already); the others build
# the one Python whose tests they run.
for python in 3.11 2.7 3.8 3.9 3.10 3.12 3.13; do
  select_python "$python"
  [ -z "$options" ] && continue
  bench=OFF
  others=none
  # The core's own tests, and the plugin optimised at link time, are Python's
  # business in one build only.
  lighter="-DQORV_CORE_TESTS=OFF -DQORV_LTO=OFF"
  if [ "$python" = 3.11 ]; then
    lighter=""
    bench=ON  # the benchmarks build once
    others="$(qorv_pyenv_prefix 2.7)"
    [ -z "$others" ] && others=all
  fi
  # shellcheck disable=SC2086
  qorv_build "$QORV_BUILD/test-py$python" $options -DQORV_TESTS=ON -DQORV_BENCH=$bench \
    "-DQORV_PYTHONS=$others" $lighter $werror
  run_tests "test-py$python"
done

for python in 3.11 2.7; do
  select_python "$python"
  [ -z "$options" ] && continue
  core_tests=ON
  [ "$python" = 3.11 ] || core_tests=OFF
  # shellcheck disable=SC2086
  qorv_build "$QORV_BUILD/asan-py$python" $options -DQORV_TESTS=ON -DQORV_SANITIZE=ON \
    -DQORV_BENCH=OFF -DQORV_PYTHONS=none -DQORV_CORE_TESTS=$core_tests $werror
  PYTHONMALLOC=malloc run_tests "asan-py$python"
done

# ThreadSanitizer sees the plugin's own threads and locks (Python's library
# is not instrumented, but its locks are seen through libc): the tests of
# concurrent callers, PyInterrupt, the time limit and host threads, with fewer
# rounds of requests, as each costs hundreds of times more there.
# Only the test program that runs is built.
echo "== ThreadSanitizer: concurrency tests (3.11)"
CC=clang CXX=clang++ cmake -S "$QORV_ROOT" -B "$QORV_BUILD/tsan-py3.11" -G Ninja -DQORV_PYTHON_VERSION=3 \
  -DQORV_TSAN=ON -DQORV_TESTS=ON -DQORV_BENCH=OFF -DQORV_PYTHONS=none -DQORV_CORE_TESTS=OFF $werror >/dev/null
cmake --build "$QORV_BUILD/tsan-py3.11" -j "$QORV_JOBS" --target lifecycle_test
QORV_STRESS_ROUNDS=20 TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  "$QORV_BUILD/tsan-py3.11/tests/lifecycle_test" \
  --gtest_filter='Turn.*:ManyCallers.*:Interrupt.*:HostThreads.*:Runs.RequestsFromInsideARequest:*TimeLimitTest*'

echo "== fuzzers, ${FUZZ_SECONDS}s each"
CC=clang CXX=clang++ qorv_build "$QORV_BUILD/fuzz" -DQORV_PYTHON_VERSION=3 -DQORV_FUZZ=ON \
  -DQORV_TESTS=OFF -DQORV_BENCH=OFF -DQORV_PYTHONS=none $werror
"$QORV_ROOT/fuzz/run.sh" "$QORV_BUILD/fuzz" "$FUZZ_SECONDS"

if [ ${#skipped[@]} -gt 0 ]; then
  mapfile -t skipped < <(printf '%s\n' "${skipped[@]}" | sort -u)
  for note in "${skipped[@]}"; do echo "skipped: $note"; done
  if [ "${QORV_REQUIRE_ALL_PYTHONS:-0}" = 1 ]; then
    echo "error: every supported Python is required here" >&2
    exit 1
  fi
  echo "All tests passed, but for the skipped Pythons above."
  exit 0
fi
echo "All tests passed."
