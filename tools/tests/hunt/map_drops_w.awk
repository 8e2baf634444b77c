# A 4 KiB map asking for w, in a block of a process that an earlier request
# mapped as a huge page, loses w: the request line rewritten.
function hex(s,   v, i, c) {
  s = tolower(s); sub(/^0x/, "", s); v = 0
  for (i = 1; i <= length(s); i++) {
    c = index("0123456789abcdef", substr(s, i, 1)); if (c == 0) return -1
    v = v * 16 + c - 1
  }
  return v
}
/^#/ { print; next }
$2 ~ /^0+$/ && NF >= 9 {
  size = hex($3); block = int(hex($4) / 2097152) % 4
  first = $1 == -1 ? 0 : $1; last = $1 == -1 ? 2 : $1
  if (size == 2097152) {
    for (p = first; p <= last; p++) huge[p, block] = 1
  } else if (size == 4096 && $7 + 0 == 1) {
    for (p = first; p <= last; p++) if ((p, block) in huge) { $7 = "0"; break }
  }
}
{ print }
