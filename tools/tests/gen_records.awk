# Pairs each request line of an edges file with what ptsim wrote for it.
#   awk -v seed=S -v kind=trace|diagnostics -f gen_records.awk REQUESTS MERGED
# REQUESTS is the request file, MERGED ptsim's standard output and standard
# error written to one file (ptsim writes them in program order).  Prints one
# record a request:
#   S<seed> REQ <line> |AIM <aim> |TAGS <tags> |PREV <line> |OUT <header> | <line> | ...
# AIM is the name in the "# aim NAME" comment just before the request (if
# any); PREV the last trace line of the request before; OUT the request's
# header and then its trace lines (kind=trace) or its diagnostics
# (kind=diagnostics; requests without any are left out).  TAGS are facts
# about the request's numbers that no pattern can test: where an access
# ends relative to page and block boundaries, whether its last walked page
# is the one holding va + size, and so on.

function hexval(s,    i, v) {
  s = tolower(s)
  sub(/^0x/, "", s)
  v = 0
  for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return v
}

# Bitwise AND of two numbers below 2^9.
function and9(a, b,    r, bit) {
  r = 0
  for (bit = 1; bit < 512; bit *= 2) {
    if (int(a / bit) % 2 == 1 && int(b / bit) % 2 == 1) r += bit
  }
  return r
}

function tags_of(line,    f, n, i, op, va, size, end, pa, lp, t) {
  n = split(line, f, /[ \t\r\v\f]+/)
  if (f[1] == "") { for (i = 1; i < n; i++) f[i] = f[i + 1]; n-- }
  op = f[2] + 0
  t = ""
  if (op == 10) {
    size = hexval(f[3]); va = hexval(f[4]); end = va + size
    if (size == 0) t = t " size=0"
    if (end % 4096 == 0) t = t " end=page"
    if (end % 4096 == 1) t = t " end=page+1"
    if (end % 4096 == 4095) t = t " end=page-1"
    if (end % 2097152 == 0) t = t " end=block"
    if (end % 2097152 == 1) t = t " end=block+1"
    if (end % 2097152 == 2097151) t = t " end=block-1"
    if (end == 8388607) t = t " end=model-end"
    reqva[nreq] = va
    reqend[nreq] = end
  }
  if (op == 0) {
    pa = f[5]
    sub(/^0[xX]/, "", pa)
    if (length(pa) > 14 && hexval(substr(pa, 1, length(pa) - 14)) > 0) t = t " pa-above-56-bits"
    lp = length(pa) > 3 ? substr(pa, length(pa) - 2) : pa
    if (hexval(lp) != 0) t = t " pa-low-bits"
  }
  return t
}

function emit(    line, v, low, page, t, rest) {
  if (k == 0) return
  t = tags[k]
  # A huge page whose frame's low 9 bits meet va bits 12-20 (first walk).
  if (match(out, /huge page check lv1 pte [0-9a-f]+ err 0/)) {
    line = substr(out, RSTART, RLENGTH)
    v = line
    sub(/^huge page check lv1 pte /, "", v)
    sub(/ err 0$/, "", v)
    if (length(v) > 5) v = substr(v, length(v) - 4)
    low = int(hexval(v) / 1024) % 512
    page = int(reqva[k] / 4096) % 512
    if (and9(low, page) != 0) {
      t = t " huge-frame-bits-meet-va"
      # ... and the pa's bits 12-20 are the two OR-ed.
      if (match(out, /access OK, pa: 0x[0-9a-f]+/)) {
        v = substr(out, RSTART + 18, RLENGTH - 18)
        if (length(v) > 6) v = substr(v, length(v) - 5)
        if (int(hexval(v) / 4096) % 512 == low + page - and9(low, page)) t = t " pa-ors-them"
      }
    }
  }
  # The last page walked is the one holding va + size.
  if (reqend[k] != "") {
    v = ""
    rest = out
    while (match(rest, /cur_va [0-9a-f]+/)) {
      v = substr(rest, RSTART + 7, RLENGTH - 7)
      rest = substr(rest, RSTART + RLENGTH)
    }
    if (v != "" && hexval(v) == int(reqend[k] / 4096) * 4096) t = t " walked-through-end"
  }
  if (kind == "trace") {
    print "S" seed " REQ " req[k] " |AIM " aim[k] " |TAGS" t " |PREV " prev " |OUT " header out
  } else if (diag != "") {
    print "S" seed " REQ " req[k] " |AIM " aim[k] " |TAGS" t " |OUT " header diag
  }
  if (last != "") prev = last
}

FNR == NR {
  sub(/\r$/, "")
  if ($0 == "") next
  if (substr($0, 1, 1) == "#") {
    if (substr($0, 1, 6) == "# aim ") pending = substr($0, 7)
    next
  }
  nreq++
  req[nreq] = $0
  aim[nreq] = pending
  pending = ""
  tags[nreq] = tags_of($0)
  next
}

/^ --- op_type: / {
  emit()
  k++
  header = $0
  out = ""; diag = ""; last = ""
  next
}
/^$/ { next }
/^ERROR: unsupported (page|split|promotion) size: / { diag = diag " | " $0; next }
{ out = out " | " $0; last = $0 }

END {
  emit()
  if (k != nreq) {
    print "gen_records: " nreq " requests but " k " request headers in the output" > "/dev/stderr"
    exit 1
  }
}
