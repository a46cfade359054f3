# The steps of ./run and ./run-tests. Each step that has work to do says so
# in one line on standard error, named after the script, so a first run that
# configures and builds for minutes shows what it is doing, and a run over a
# ready tree prints nothing of its own.

step() {
  echo "${0##*/}: $*" >&2
}

# parallel_level VARIABLE DEFAULT: the number of jobs VARIABLE asks for, or
# DEFAULT when it is unset or empty; anything but a positive number stops.
parallel_level() {
  local value=${!1:-}
  if [[ -z $value ]]; then
    echo "$2"
  elif [[ $value =~ ^[1-9][0-9]*$ ]]; then
    echo "$value"
  else
    step "$1=$value is no number of jobs"
    return 1
  fi
}

# jobs_note VARIABLE DEFAULT: how the number of jobs was chosen, for the
# step line.
jobs_note() {
  if [[ -n ${!1:-} ]]; then
    echo "$1"
  else
    echo "$2; $1 sets the number"
  fi
}

# configure_build BUILD CMAKE_ARGUMENTS...: cmake's own lines are kept back
# and shown only when configuring fails.
configure_build() {
  local build=$1
  shift
  [[ -f $build/CMakeCache.txt ]] || step "configuring $build/ ($*)"
  local output
  if ! output=$(cmake -S . -B "$build" "$@" 2>&1); then
    printf '%s\n' "$output" >&2
    step "configuring $build/ failed"
    return 1
  fi
}

# build_tree BUILD JOBS NOTE: the build's own progress lines go to standard
# error, without the lines of targets that were up to date already. The
# scripts set pipefail, so a failed build fails the pipeline. Targets after
# NOTE, when given, are built instead of everything.
build_tree() {
  local build=$1 jobs=$2 note=$3
  shift 3
  if ! cmake --build "$build" --parallel "$jobs" ${1:+--target "$@"} 2>&1 |
    progress_lines "building $build/ with $jobs jobs ($note)"; then
    step "building $build/ failed"
    return 1
  fi
}

# progress_lines STEP: the lines read, after STEP's line once the first of
# them shows that the build has work to do.
progress_lines() {
  local said=0 line
  while IFS= read -r line; do
    case $line in
      *"Built target "* | "ninja: no work to do." | *"Consolidate compiler generated dependencies"*) continue ;;
    esac
    if [[ $said -eq 0 ]]; then
      step "$1"
      said=1
    fi
    printf '%s\n' "$line" >&2
  done
}
