#!/usr/bin/env bash
# The README's worked example of testing another implementation, command for
# command: compare a faulty candidate with ptsim on a request file, then
# reduce the file to the line that shows the fault.
#   testing_example.sh PTSIM INSPECT EXAMPLE_DIR README WORK_DIR
# EXAMPLE_DIR holds requests, the candidate faulty, and the expected output of
# each command (derived by hand from the request file).
set -u
ptsim=$1 tool=$2 ex=$3 readme=$4 work=$5
rm -rf "$work" && mkdir -p "$work/bin"
ln -s "$ptsim" "$work/bin/ptsim"
ln -s "$tool" "$work/bin/ptsim-inspect"
export PATH=$work/bin:$PATH LC_ALL=C
cp "$ex/requests" "$ex/faulty" "$work/"
cd "$work" || exit 1
fail=0
check() {  # what, status wanted, status got
  if [[ $3 != "$2" ]]; then echo "FAIL: $1: status $3, wanted $2"; fail=1; fi
}
same() {  # wanted file, got file
  if ! cmp -s "$1" "$2"; then
    echo "MISMATCH: $1 vs $2"; diff -u "$1" "$2" | head -n 40; fail=1
  fi
}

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
text=$(cat "$readme")
for piece in "$(cat faulty)" "$(cat requests)" \
             "$ ptsim-inspect compare ./faulty requests" \
             "$(cat "$ex/compare.stdout")" \
             "$ ptsim-inspect reduce ./faulty requests 2> /dev/null" \
             "$(cat "$ex/reduce.stdout")"; do
  if [[ $text != *"$piece"* ]]; then
    echo "FAIL: $readme does not show:"; echo "$piece"; fail=1
  fi
done
exit $fail
