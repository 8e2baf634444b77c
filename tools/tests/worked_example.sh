#!/usr/bin/env bash
# The README's worked example, command for command: run ptsim on the request
# file, let ptsim-inspect diff find where a hand-written result file differs
# from ptsim's, look at the tables before the request that changed the entry.
#   worked_example.sh PTSIM INSPECT EXAMPLE_DIR README WORK_DIR
# EXAMPLE_DIR holds requests, expected.result (a hand-derived result with one
# line altered), correct.result (the hand-derived result, unaltered) and the
# expected output of both ptsim-inspect commands.
set -u
ptsim=$1 tool=$2 ex=$3 readme=$4 work=$5
source "$(dirname "$0")/example_lib.sh"
example_setup
cp "$ex/requests" "$ex/expected.result" .

# The altered file differs from the hand-derived one in exactly one line.
if [[ $(diff "$ex/correct.result" expected.result | grep -c '^[<>]') != 2 ]]; then
  echo "FAIL: expected.result must differ from correct.result in one line"; fail=1
fi

ptsim requests actual.result > /dev/null
check "ptsim requests actual.result" 0 $?
same "$ex/correct.result" actual.result

ptsim-inspect diff requests expected.result actual.result > diff.out 2> diff.err
check "ptsim-inspect diff" 1 $?
same "$ex/diff.stdout" diff.out
same /dev/null diff.err

ptsim-inspect state requests 3 > state.out 2> state.err
check "ptsim-inspect state" 0 $?
same "$ex/state.stdout" state.out
same /dev/null state.err

# The README shows this very example: the request file, the commands and
# both outputs, verbatim.
readme_shows "$(cat requests)" \
             "ptsim requests actual.result > /dev/null" \
             "ptsim-inspect diff requests expected.result actual.result" \
             "$(cat "$ex/diff.stdout")" \
             "ptsim-inspect state requests 3" \
             "$(cat "$ex/state.stdout")"
exit $fail
