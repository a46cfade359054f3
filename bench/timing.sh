# Shared by the benchmark scripts (sourced, POSIX sh): wall-clock timing
# with date and bc.

# now: the current time in seconds, with nanoseconds.
now() { date +%s.%N; }

# best BEST T: the smaller of the best so far (empty at first) and T.
best() {
  if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi
}

# best_of ROUNDS COMMAND...: the best wall-clock time of ROUNDS runs of the
# command, its output thrown away.
best_of() {
  rounds=$1
  shift
  fastest=
  for _ in $(seq "$rounds"); do
    start=$(now)
    "$@" > /dev/null
    end=$(now)
    fastest=$(best "$fastest" "$(echo "$end - $start" | bc -l)")
  done
  echo "$fastest"
}

# ratio A B: A / B with two decimals.
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
