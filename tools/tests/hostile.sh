#!/usr/bin/env bash
# compare against hostile candidates, without and with --sandbox: each row
# is a candidate (a small shell script around a correct stand-in for
# ptsim), the verdict wanted each way, and in every run the user's
# directory (the request file, a file beside it, the working directory)
# must be unchanged byte for byte.  The candidates live in a 0700
# directory under the system's temporary directory, as a grader's might:
# the sandbox must work there, as root too.  Then /dev/stdin and a FIFO as
# request files, symbolic links planted in a --keep directory, an
# unprivileged user's run, and --sandbox without bwrap.  Bounded: at most
# 30 processes per candidate, a timeout on every run, and every process
# this test finds left over is killed by its id.
#   hostile.sh PTSIM INSPECT WORK_DIR STAND_IN STAND_IN_ASAN
set -u
ptsim=$1 tool=$2 work=$3 stand_in=$4 stand_in_asan=$5
if ! command -v bwrap > /dev/null; then
  echo "skipped: needs bubblewrap (apt-get install bubblewrap)"; exit 77
fi
rm -rf "$work" && mkdir -p "$work"/{user,tmp} && cd "$work/user" || exit 1
export LC_ALL=C TMPDIR=$work/tmp
fail=0
"$tool" gen --seed 3 --lines 60 --output req.req || exit 1
echo "a file of the user's" > beside.txt
U=$work/user
C=$(mktemp -d "${TMPDIR_SYSTEM:-/tmp}/ptsim-hostile.XXXXXX") || exit 1
# A directory on PATH outside /tmp that anyone can read, holding a ptsim.
B=$(mktemp -d /var/tmp/ptsim-hostile-path.XXXXXX) || exit 1
chmod 755 "$B" && cp "$ptsim" "$B/ptsim"
cleanup() {
  kill "$listener" 2> /dev/null
  rm -rf "$C" "$B"
}
trap cleanup EXIT
cp "$stand_in" "$C/sim" && cp "$stand_in_asan" "$C/sim-asan"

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
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(cat "$work/port")

# cand NAME BODY: a candidate script; P is the stand-in, $1 and $2 its
# arguments.
cand() {
  printf '#!/bin/sh\nP=%s\n%s\n' "$C/sim" "$2" > "$C/$1"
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
# Children that leave the candidate's session, its process group, or its
# parent (a double fork): none outlives the run.
cand setsid_child    'setsid sleep 3171 < /dev/null > /dev/null 2>&1 & exec "$P" "$@"'
cand setpgid_child   "python3 -c 'import os; os.setpgid(0, 0); os.execvp(\"sleep\", [\"sleep\", \"3171\"])' \
  < /dev/null > /dev/null 2>&1 & exec \"\$P\" \"\$@\""
cand double_fork     '(sleep 3171 < /dev/null > /dev/null 2>&1 &); exec "$P" "$@"'
cand connect         "python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", $port), 1)' \
  2> /dev/null; exec \"\$P\" \"\$@\""
# 30 processes at most; where a fork is refused the shell gives up.
cand max_procs       'for i in $(seq 30); do sleep 2 & done; exec "$P" "$@"'
cand memory          'python3 -c "
a = []
while True: a.append(b\"x\" * (16 << 20))" || exit $?
exec "$P" "$@"'
# 300 MB to shared memory, or to the run directory, in files each within
# the cut-off of an output: refused at the limits.
fill='import os, sys
for i in range(5000):
    with open(os.path.join(sys.argv[1], "f%d" % i), "wb") as f: f.write(bytes(60000))'
cand shm             "python3 -c '$fill' /dev/shm; sleep 1; exit 3"
cand disk            "python3 -c '$fill' . 2> /dev/null || exit 3; exec \"\$P\" \"\$@\""
# 25,000 directories one in another: nothing of them is left afterwards.
cand deep            "python3 -c '
import os
for _ in range(25000):
    os.mkdir(\"d\"); os.chdir(\"d\")' || exit 3
exec \"\$P\" \"\$@\""
cand flood           '"$P" "$@"; s=$?; yes; exit $s'
cand ignore_term     'trap "" TERM; sleep 30; exec "$P" "$@"'
# The reference, by the kit's own binary in its internal mode and by a
# ptsim on PATH: reachable without the sandbox only.
cand kit_internal    "exec $tool --internal-run-as-ptsim \"\$@\""
cand path_ptsim      'exec ptsim "$@"'
# A correct program built with AddressSanitizer, at the default limits.
cand asan            'exec "$P-asan" "$@"'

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
# line after "req.req: " begins with the text given ("-": not run that
# way, for what would fill the user's own disk or shared memory).
row() {
  local name=$1 want_plain=$2 want_sandboxed=$3 mode want got
  shift 3
  for mode in plain sandbox; do
    want=$want_plain
    local extra=()
    [[ $mode == sandbox ]] && { want=$want_sandboxed; extra=(--sandbox); }
    [[ $want == - ]] && continue
    : > "$work/connections"
    PATH=$B:$PATH timeout 60 "$tool" compare "${extra[@]}" "$@" "$C/$name" req.req \
      > "$work/$name.$mode" 2>&1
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
    [[ -z $(ls -A "$TMPDIR") ]] || { echo "FAIL: $name ($mode): left in TMPDIR:"; ls -A "$TMPDIR"; fail=1; rm -rf "${TMPDIR:?}"/*; }
    case $name.$mode in
      setsid_child.* | setpgid_child.* | double_fork.*)
        [[ $(kill_left) == 0 ]] || { echo "FAIL: $name ($mode): a child outlived the run"; fail=1; } ;;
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
row delete_all      "$changed" "differ in result"
row write_cwd       same same
row setsid_child    same same
row setpgid_child   same same
row double_fork     same same
row connect         same same
# Held inside the sandbox only.
row max_procs       same "failed: the candidate reached --max-procs 8 (a fork was refused)" --max-procs 8
row memory          "failed: the candidate exceeded --memory 256 MiB" \
                    "failed: the candidate exceeded --memory 256 MiB" --memory 256
row shm             - "failed: the candidate exceeded --memory 64 MiB" --memory 64
row disk            - "failed: the candidate filled its --disk 256 MiB"
row deep            same same
row flood           "differ in trace" "differ in trace"
start=$SECONDS
row ignore_term     "failed: the candidate ran past the timeout (1 s)" \
                    "failed: the candidate ran past the timeout (1 s)" --timeout 1
(( SECONDS - start < 10 )) || { echo "FAIL: ignore_term: took $((SECONDS - start)) s"; fail=1; }
cant="failed: the candidate could not start a program inside the sandbox"
row kit_internal    same "$cant"
row path_ptsim      same "$cant"
row asan            same same
# One sandbox serves many files: nothing a run leaves (files in /tmp, the
# run directory and /dev/shm, a process, an IPC object) is there for the
# next.  Each run looks for the last one's traces, then leaves its own.
cand carry           'if [ -e /tmp/carry ] || [ -e /dev/shm/carry ] || [ -e carry ] ||
   [ -n "$(ipcs -m | grep -w 600)" ] || pgrep -f "sleep 3172" > /dev/null; then exit 9; fi
touch /tmp/carry /dev/shm/carry carry; ipcmk -M 4096 -p 600 > /dev/null
(sleep 3172 < /dev/null > /dev/null 2>&1 &); exec "$P" "$@"'
PATH=$B:$PATH timeout 60 "$tool" compare --sandbox --jobs 1 --brief "$C/carry" req.req req.req req.req \
  > "$work/carry.out" 2>&1
[[ $(tail -n 1 "$work/carry.out") == "3 files: 3 same, 0 differ, 0 failed, sandboxed" ]] ||
  { echo "FAIL: carry: a run found what the one before it left:"; cat "$work/carry.out"; fail=1; }
[[ $(kill_left) == 0 ]] || { echo "FAIL: carry: a child outlived the run"; fail=1; }
# A copy of the reference beside the candidate is named.
cp "$ptsim" "$C/copy-of-ptsim"
row write_cwd       same "failed: the candidate's directory holds a copy of the reference ($C/copy-of-ptsim)"
rm -f "$C/copy-of-ptsim"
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

# A script the kernel cannot run (no #! line) is refused before any file.
printf 'exec "%s" "$@"\n' "$C/sim" > "$C/no_shebang" && chmod 755 "$C/no_shebang"
"$tool" compare "$C/no_shebang" req.req > "$work/no_shebang.out" 2>&1
status=$?
if [[ $status != 2 || $(cat "$work/no_shebang.out") != "ERROR: compare: the candidate is neither a program for this machine nor a script that starts with #!: $C/no_shebang" ]]; then
  echo "FAIL: no #! line: status $status: $(cat "$work/no_shebang.out")"; fail=1
fi

# Run by an unprivileged user without the sandbox, the kit's descriptors
# are out of the candidate's reach: it walks up its parents and tries each
# one's /proc/PID/fd.  (As root, the kit's copies are made readable for
# that user.)  A result file that user cannot read (mode 0) is named as
# such, not as a missing one.
if [[ $(id -u) == 0 ]]; then
  K=$(mktemp -d "${TMPDIR_SYSTEM:-/tmp}/ptsim-hostile-user.XXXXXX") && chmod 755 "$K"
  cp "$tool" "$(dirname "$tool")/ptsim-inspect-launch" "$C/sim" req.req "$K/"
  mkdir "$K/tmp" && chown 65534:65534 "$K/tmp"
  cat > "$K/peek" <<'SH'
#!/bin/sh
p=$PPID
while [ "$p" -gt 1 ]; do
  ls "/proc/$p/fd" > /dev/null 2>&1 && { echo "opened /proc/$p/fd" >&2; exit 9; }
  p=$(awk '/^PPid:/ { print $2 }' "/proc/$p/status")
done
exec "$(dirname "$0")/sim" "$@"
SH
  chmod 755 "$K/peek"
  (cd "$K" && TMPDIR=$K/tmp timeout 60 setpriv --reuid 65534 --regid 65534 --clear-groups \
     ./ptsim-inspect compare ./peek req.req) > "$work/peek.out" 2>&1
  if [[ $(head -n 1 "$work/peek.out") != "req.req: same" ]]; then
    echo "FAIL: an unprivileged run's candidate reached the kit:"; head -n 4 "$work/peek.out"; fail=1
  fi
  printf '#!/bin/sh\n"$(dirname "$0")/sim" "$@"; s=$?; chmod 0 "$2"; exit $s\n' > "$K/unreadable"
  chmod 755 "$K/unreadable"
  (cd "$K" && TMPDIR=$K/tmp timeout 60 setpriv --reuid 65534 --regid 65534 --clear-groups \
     ./ptsim-inspect compare --brief ./unreadable req.req) > "$work/unreadable.out" 2>&1
  if [[ $(head -n 1 "$work/unreadable.out") != "req.req: differ in result (an unreadable result file)" ]]; then
    echo "FAIL: an unreadable result file:"; head -n 3 "$work/unreadable.out"; fail=1
  fi
  rm -rf "$K"
fi

# --sandbox without bwrap: refused at once, saying how to install it.
PATH=/nonexistent "$tool" compare --sandbox "$C/faulty" req.req > "$work/nobwrap.out" 2>&1
status=$?
if [[ $status != 2 || $(cat "$work/nobwrap.out") != "ERROR: compare: --sandbox needs bubblewrap (the bwrap command), which is not installed; install it with: apt-get install bubblewrap" ]]; then
  echo "FAIL: --sandbox without bwrap: status $status: $(cat "$work/nobwrap.out")"; fail=1
fi
exit $fail
