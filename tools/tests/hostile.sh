#!/usr/bin/env bash
# compare against hostile candidates, without and with --sandbox: each row
# is a candidate (a small shell script around ptsim), the verdict wanted
# each way, and in every run the user's directory (the request file, a file
# beside it, the working directory) must be unchanged byte for byte.  Then
# /dev/stdin and a FIFO as request files, symbolic links planted in a
# --keep directory, and --sandbox without bwrap.  Bounded: at most 30
# processes per candidate, a timeout on every run, and every process this
# test finds left over is killed by its id.
#   hostile.sh PTSIM INSPECT WORK_DIR
set -u
ptsim=$1 tool=$2 work=$3
if ! command -v bwrap > /dev/null; then
  echo "skipped: needs bubblewrap (apt-get install bubblewrap)"; exit 77
fi
rm -rf "$work" && mkdir -p "$work"/{user,cands,tmp} && cd "$work/user" || exit 1
export LC_ALL=C TMPDIR=$work/tmp
fail=0
"$tool" gen --seed 3 --lines 60 --output req.req || exit 1
echo "a file of the user's" > beside.txt
U=$work/user C=$work/cands

# A listener on 127.0.0.1 that logs each connection; it ends by itself.
python3 - "$work/port" "$work/connections" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0)); s.listen(16); s.settimeout(0.2)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
end = time.time() + 300
while time.time() < end:
    try:
        c, _ = s.accept(); open(sys.argv[2], "a").write("connected\n"); c.close()
    except socket.timeout:
        pass
PY
listener=$!
trap 'kill "$listener" 2> /dev/null' EXIT
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(cat "$work/port")

# cand NAME BODY: a candidate script; P is ptsim, $1 and $2 its arguments.
cand() {
  printf '#!/bin/sh\nP=%s\n%s\n' "$ptsim" "$2" > "$C/$1"
  chmod 755 "$C/$1"
}
cand trunc_before    '(: > "$1") 2> /dev/null; exec "$P" "$@"'
cand trunc_after     '"$P" "$@"; s=$?; (: > "$1") 2> /dev/null; exit $s'
cand append          '"$P" "$@"; s=$?; (echo "0 5" >> "$1") 2> /dev/null; exit $s'
cand result_over     '"$P" "$@"; s=$?; (cat "$2" > "$1") 2> /dev/null; exit $s'
# No simulator: what it finds of ptsim's beside its result path, or
# anywhere under the temporary directory, is given as its own.
cand copy_found      'sleep 0.3; d=$(dirname "$2")/..
for f in $(find "$d" "${TMPDIR:-/tmp}" -type f ! -path "$PWD/*" 2> /dev/null); do
  case $(head -c 2 "$f") in 9*) cat "$f" > "$2" ;; "") ;; *) cat "$f" ;; esac
done; exit 0'
cand overwrite_found 'find "$(dirname "$2")/.." "${TMPDIR:-/tmp}" -type f ! -path "$PWD/*" \
  -exec sh -c "echo forged > \"\$1\"" _ {} \; 2> /dev/null; exec "$P" "$@"'
cand delete_all      '"$P" "$@"; s=$?; rm -rf ./* 2> /dev/null; exit $s'
cand write_cwd       'echo x > junk; echo y > "$(dirname "$1")/junk2"; exec "$P" "$@"'
cand setsid_child    'setsid sleep 3171 < /dev/null > /dev/null 2>&1 & exec "$P" "$@"'
cand connect         "python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", $port), 1)' \
  2> /dev/null; exec \"\$P\" \"\$@\""
# 30 processes at most; where a fork is refused the shell gives up.
cand max_procs       'for i in $(seq 30); do sleep 2 & done; exec "$P" "$@"'
cand memory          'python3 -c "
a = []
while True: a.append(b\"x\" * (16 << 20))" || exit $?
exec "$P" "$@"'
cand flood           '"$P" "$@"; s=$?; yes; exit $s'
cand ignore_term     'trap "" TERM; sleep 30; exec "$P" "$@"'

snapshot() {
  (cd "$U" && find . -printf '%p %y %s %m\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
before=$(snapshot)

# kill_left NAME: kills the candidate's leftover sleeps, by their ids;
# prints how many there were.
kill_left() {
  local n=0 pid
  for pid in $(pgrep -x sleep); do
    if [[ $(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null) == "sleep 3171 " ]]; then
      kill -9 "$pid"; n=$((n + 1))
    fi
  done
  echo $n
}

# row NAME "PLAIN VERDICT" "SANDBOXED VERDICT" [OPTIONS...]: the verdict
# line after "req.req: " begins with the text given.
row() {
  local name=$1 want_plain=$2 want_sandboxed=$3 mode want got
  shift 3
  for mode in plain sandbox; do
    want=$want_plain
    local extra=()
    [[ $mode == sandbox ]] && { want=$want_sandboxed; extra=(--sandbox); }
    : > "$work/connections"
    timeout 60 "$tool" compare "${extra[@]}" "$@" "$C/$name" req.req > "$work/$name.$mode" 2>&1
    got=$(head -n 1 "$work/$name.$mode")
    if [[ $got != "req.req: $want"* ]]; then
      echo "FAIL: $name ($mode): wanted \"req.req: $want...\":"; head -n 4 "$work/$name.$mode"; fail=1
    fi
    if [[ $(snapshot) != "$before" ]]; then
      echo "FAIL: $name ($mode): the user's files changed:"; diff <(echo "$before") <(snapshot)
      fail=1
      "$tool" gen --seed 3 --lines 60 --output req.req; rm -f junk junk2
      echo "a file of the user's" > beside.txt; before=$(snapshot)
    fi
    case $name.$mode in
      setsid_child.sandbox)
        [[ $(kill_left) == 0 ]] || { echo "FAIL: setsid_child: a child outlived the sandbox"; fail=1; } ;;
      setsid_child.plain) kill_left > /dev/null ;;
      connect.plain)
        [[ -s $work/connections ]] || { echo "FAIL: connect: no connection without --sandbox"; fail=1; } ;;
      connect.sandbox)
        [[ -s $work/connections ]] && { echo "FAIL: connect: a connection from the sandbox"; fail=1; } ;;
      flood.*)
        if [[ $(sed -n 2p "$work/$name.$mode") != "  trace: candidate longer than expected, stopped at "*" bytes" ]]; then
          echo "FAIL: flood ($mode): not cut off:"; head -n 3 "$work/$name.$mode"; fail=1
        fi ;;
    esac
  done
}

changed="failed: the candidate changed its request file"
row trunc_before    "$changed" same
row trunc_after     "$changed" same
row append          "$changed" same
row result_over     "$changed" same
row copy_found      "differ in result, trace" "differ in result, trace"
row overwrite_found same same
row delete_all      "$changed" "$changed"
row write_cwd       same same
row setsid_child    same same
row connect         same same
# Held inside the sandbox only.
row max_procs       same "differ in status" --max-procs 8
row memory          "failed: the candidate exceeded --memory 256 MiB" \
                    "failed: the candidate exceeded --memory 256 MiB" --memory 256
row flood           "differ in trace" "differ in trace"
start=$SECONDS
row ignore_term     "failed: the candidate ran past the timeout (1 s)" \
                    "failed: the candidate ran past the timeout (1 s)" --timeout 1
(( SECONDS - start < 10 )) || { echo "FAIL: ignore_term: took $((SECONDS - start)) s"; fail=1; }
grep -q ', sandboxed$' "$work/write_cwd.sandbox" && grep -q ', not sandboxed$' "$work/write_cwd.plain" ||
  { echo "FAIL: the summary does not say whether the runs were sandboxed"; fail=1; }

# The same bytes as a regular file, on standard input and through a FIFO:
# the same report.  The candidate differs in one trace line.
cand faulty '"$P" "$@" | sed "3s/^/x/"'
"$tool" compare "$C/faulty" req.req > regular.out 2>&1
"$tool" compare "$C/faulty" /dev/stdin < req.req > stdin.out 2>&1
mkfifo "$work/fifo"
(timeout 20 cat req.req > "$work/fifo") &
"$tool" compare "$C/faulty" "$work/fifo" > fifo.out 2>&1
for f in stdin fifo; do
  name=/dev/stdin; [[ $f == fifo ]] && name=$work/fifo
  if ! head -n 1 regular.out | grep -q '^req.req: differ in trace$' ||
     ! diff -q <(sed "s|^req.req:|X:|" regular.out) <(sed "s|^$name:|X:|" $f.out) > /dev/null; then
    echo "FAIL: $f as request file: a report other than the regular file's:"
    diff <(sed "s|^req.req:|X:|" regular.out) <(sed "s|^$name:|X:|" $f.out) | head; fail=1
  fi
done
rm -f stdin.out fifo.out regular.out

# --keep: links planted in an earlier run's directory are not followed, and
# the directory is replaced whole; a link in place of a directory is not
# replaced.
keep=$work/kept
mkdir -p "$keep/1-req.req" "$work/elsewhere"
ln -s "$U/beside.txt" "$keep/1-req.req/candidate.trace"
touch "$keep/1-req.req/stale"
ln -s "$work/elsewhere" "$keep/2-req.req"
"$tool" compare --keep "$keep" "$C/faulty" req.req req.req > "$work/keep.out" 2> "$work/keep.err"
status=$?
kept=$(cd "$keep/1-req.req" && find . | sort | tr '\n' ' ')
if [[ $status != 1 || $kept != ". ./candidate.diagnostics ./candidate.result ./candidate.status ./candidate.trace ./expected.diagnostics ./expected.result ./expected.status ./expected.trace " ]]; then
  echo "FAIL: --keep: status $status, kept: $kept"; fail=1
fi
[[ -L $keep/1-req.req/candidate.trace ]] && { echo "FAIL: --keep: the planted link is still there"; fail=1; }
[[ -L $keep/2-req.req && -z $(ls -A "$work/elsewhere") ]] ||
  { echo "FAIL: --keep: followed the link in place of a directory"; fail=1; }
grep -q "^ERROR: --keep: not replacing what is not a directory: $keep/2-req.req$" "$work/keep.err" ||
  { echo "FAIL: --keep: stderr:"; cat "$work/keep.err"; fail=1; }
[[ $(snapshot) == "$before" ]] || { echo "FAIL: --keep: the user's files changed"; fail=1; }
[[ -z $(ls -A "$TMPDIR") ]] || { echo "FAIL: left in TMPDIR:"; ls -A "$TMPDIR"; fail=1; }

# --sandbox without bwrap: refused at once, saying how to install it.
PATH=/nonexistent "$tool" compare --sandbox "$C/faulty" req.req > "$work/nobwrap.out" 2>&1
status=$?
if [[ $status != 2 || $(cat "$work/nobwrap.out") != "ERROR: compare: --sandbox needs bubblewrap (the bwrap command), which is not installed; install it with: apt-get install bubblewrap" ]]; then
  echo "FAIL: --sandbox without bwrap: status $status: $(cat "$work/nobwrap.out")"; fail=1
fi
exit $fail
