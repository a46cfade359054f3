#!/usr/bin/env bash
# steps_test.sh SOURCE_DIR: runs ./run and ./run-tests of SOURCE_DIR, copied
# with their scripts into a scratch tree, against stand-ins for cmake, ctest,
# dpkg-query and nproc that log their arguments, and checks the jobs passed
# on to the build and the tests and the step lines printed.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "steps test: $*" >&2
  exit 1
}

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/build/bin" "$work/stubs"
cp "$source/run" "$source/run-tests" "$tree/"
cp "$source/scripts/ensure-tools.sh" "$source/scripts/steps.sh" "$tree/scripts/"
stub() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/stubs/$1"
  chmod +x "$work/stubs/$1"
}
# Every package is installed; the machine has 7 cores.
stub dpkg-query 'printf "install ok installed"'
stub nproc 'echo 7'
# A build with work prints make's progress; STUB_UP_TO_DATE=1 gives the
# lines of a build that has none. STUB_CONFIGURE_FAILS=1 fails configuring.
stub cmake 'echo "cmake $*" >>"$STUB_LOG"
if [[ $1 == --build ]]; then
  [[ ${STUB_UP_TO_DATE:-0} == 1 ]] || echo "[ 50%] Building CXX object src/a.cc.o"
  echo "[100%] Built target a"
elif [[ ${STUB_CONFIGURE_FAILS:-0} == 1 ]]; then
  echo "CMake Error: no compiler"
  exit 1
else
  mkdir -p "$4" && touch "$4/CMakeCache.txt"
fi'
stub ctest 'echo "ctest $*" >>"$STUB_LOG"'
stub koldar 'echo "koldar $*"'
cp "$work/stubs/koldar" "$tree/build/bin/koldar"

# run_script VARIABLES... -- SCRIPT ARGUMENTS...: runs the script from a fresh
# build tree; sets out, err, rc and calls (the stand-ins' log).
run_script() {
  local settings=()
  while [[ $1 != -- ]]; do
    settings+=("$1")
    shift
  done
  local script=$2
  shift 2
  rm -rf "$tree/build-sanitize" "$tree/build/CMakeCache.txt" "$work/log"
  set +e
  out=$(cd "$work" && env -u CMAKE_BUILD_PARALLEL_LEVEL -u CTEST_PARALLEL_LEVEL \
        PATH="$work/stubs:$PATH" STUB_LOG="$work/log" KOLDAR_CORPUS="$work" "${settings[@]}" \
        "$tree/$script" "$@" 2>"$work/err")
  rc=$?
  set -e
  err=$(<"$work/err")
  calls=$(cat "$work/log" 2>/dev/null || true)
}
expect_line() {
  grep -qxF -- "$2" <<<"$3" || fail "$1: no line '$2' in:"$'\n'"$3"
}

# VARIABLES | build jobs | test jobs | build note | test note
cases=(
  "|7|7|every core; CMAKE_BUILD_PARALLEL_LEVEL sets the number|as many as the build; CTEST_PARALLEL_LEVEL sets the number"
  "CMAKE_BUILD_PARALLEL_LEVEL=3|3|3|CMAKE_BUILD_PARALLEL_LEVEL|as many as the build; CTEST_PARALLEL_LEVEL sets the number"
  "CTEST_PARALLEL_LEVEL=2|7|2|every core; CMAKE_BUILD_PARALLEL_LEVEL sets the number|CTEST_PARALLEL_LEVEL"
  "CMAKE_BUILD_PARALLEL_LEVEL=3 CTEST_PARALLEL_LEVEL=12|3|12|CMAKE_BUILD_PARALLEL_LEVEL|CTEST_PARALLEL_LEVEL"
)
for row in "${cases[@]}"; do
  IFS='|' read -r settings build_jobs test_jobs build_note test_note <<<"$row"
  read -ra words <<<"$settings"
  run_script "${words[@]}" -- run-tests
  what="run-tests with '$settings'"
  [[ $rc -eq 0 ]] || fail "$what ended with $rc: $err"
  expect_line "$what" "cmake --build build --parallel $build_jobs" "$calls"
  expect_line "$what" "ctest --test-dir build -j $test_jobs --output-on-failure --timeout 300" "$calls"
  expected_err="run-tests: configuring build/ (-DCMAKE_BUILD_TYPE=RelWithDebInfo)
run-tests: building build/ with $build_jobs jobs ($build_note)
[ 50%] Building CXX object src/a.cc.o
run-tests: testing build/ with $test_jobs jobs ($test_note)"
  [[ $err == "$expected_err" ]] || fail "$what printed:"$'\n'"$err"
done

run_script CMAKE_BUILD_PARALLEL_LEVEL=4 -- run-tests --sanitize
expect_line "run-tests --sanitize" "cmake --build build-sanitize --parallel 4" "$calls"
expect_line "run-tests --sanitize" "ctest --test-dir build-sanitize -j 4 --output-on-failure --timeout 300" "$calls"

# ./run: the step lines on standard error, koldar alone on standard output;
# a second run over a ready tree prints no line of its own.
run_script CMAKE_BUILD_PARALLEL_LEVEL=5 -- run
[[ $rc -eq 0 ]] || fail "run ended with $rc: $err"
expect_line run "cmake --build build --parallel 5" "$calls"
[[ $out == 'koldar /DOC /TOTAL /GTOTAL C:\ D:\' ]] || fail "run printed on standard output: $out"
[[ $err == "run: configuring build/ (-DCMAKE_BUILD_TYPE=RelWithDebInfo)
run: building build/ with 5 jobs (CMAKE_BUILD_PARALLEL_LEVEL)
[ 50%] Building CXX object src/a.cc.o" ]] || fail "run printed on standard error:"$'\n'"$err"
touch "$tree/build/CMakeCache.txt"
set +e
err=$(cd "$work" && env -u CMAKE_BUILD_PARALLEL_LEVEL PATH="$work/stubs:$PATH" STUB_LOG="$work/log" STUB_UP_TO_DATE=1 "$tree/run" 2>&1 >/dev/null)
set -e
[[ -z $err ]] || fail "run over a ready tree printed: $err"

# What stops before anything is built: a number of jobs that is none, and a
# configuration that fails, with cmake's own lines shown.
run_script CMAKE_BUILD_PARALLEL_LEVEL=many -- run-tests
[[ $rc -eq 1 && $err == "run-tests: CMAKE_BUILD_PARALLEL_LEVEL=many is no number of jobs" && -z $calls ]] ||
  fail "run-tests with CMAKE_BUILD_PARALLEL_LEVEL=many ended with $rc, printed '$err', called '$calls'"
run_script CTEST_PARALLEL_LEVEL=0 -- run-tests
[[ $rc -eq 1 && $err == "run-tests: CTEST_PARALLEL_LEVEL=0 is no number of jobs" && -z $calls ]] ||
  fail "run-tests with CTEST_PARALLEL_LEVEL=0 ended with $rc, printed '$err', called '$calls'"
run_script STUB_CONFIGURE_FAILS=1 -- run
[[ $rc -eq 1 && $err == "run: configuring build/ (-DCMAKE_BUILD_TYPE=RelWithDebInfo)
CMake Error: no compiler
run: configuring build/ failed" && $calls != *--build* ]] ||
  fail "run with a failing configuration ended with $rc, printed '$err', called '$calls'"
echo "run and run-tests pass CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL on and say each step"
