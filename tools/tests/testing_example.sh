#!/usr/bin/env bash
# The README's worked example of testing another implementation, command for
# command: compare a faulty candidate with ptsim on a request file, then
# reduce the file to the line that shows the fault.
#   testing_example.sh PTSIM INSPECT EXAMPLE_DIR README WORK_DIR
# EXAMPLE_DIR holds requests, the candidate faulty, and the expected output of
# each command (derived by hand from the request file).
set -u
ptsim=$1 tool=$2 ex=$3 readme=$4 work=$5
source "$(dirname "$0")/example_lib.sh"
example_setup
cp "$ex/requests" "$ex/faulty" .

ptsim-inspect compare ./faulty requests > compare.out 2> compare.err
check "ptsim-inspect compare" 1 $?
same "$ex/compare.stdout" compare.out
same /dev/null compare.err

ptsim-inspect reduce ./faulty requests > reduce.out 2> reduce.err
check "ptsim-inspect reduce" 0 $?
same "$ex/reduce.stdout" reduce.out
if [[ $(cat requests.reduced) != "0 3 1000 1000" ]]; then
  echo "FAIL: requests.reduced holds: $(cat requests.reduced)"; fail=1
fi
if [[ $(tail -n 1 reduce.err) != "reduce: done: 1 of 5 lines left, "* ]]; then
  echo "FAIL: reduce's progress ends: $(tail -n 1 reduce.err)"; fail=1
fi

# The README shows this very example: the candidate, the request file, the
# command and its output, verbatim.
readme_shows "$(cat faulty)" "$(cat requests)" \
             "$ ptsim-inspect compare ./faulty requests" \
             "$(cat "$ex/compare.stdout")" \
             "$ ptsim-inspect reduce ./faulty requests 2> /dev/null" \
             "$(cat "$ex/reduce.stdout")"
exit $fail
