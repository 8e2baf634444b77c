#!/bin/sh
# Writes a request file of N lines to standard output: filler that never
# touches frame 5 nor process 0's tables beyond its a and d bits (maps,
# accesses, unmaps, swaps and attribute updates in processes 1 and 2,
# accesses everywhere, comments, blank lines), with two lines that matter
# to candidates/pa_off_by_one.sh: line MAP_AT maps va 0x3000 of process 0 to
# pa 0x5000, and line ACCESS_AT reads 4 bytes at va 0x3abc in every process,
# so that process 0's access is traced as "access OK, pa: 0x5abc".  Both are
# written in a roundabout form that reduce can simplify.
#   make_requests.sh N MAP_AT ACCESS_AT
awk -v n="$1" -v m="$2" -v a="$3" 'BEGIN {
  for (i = 1; i <= n; i++) {
    if (i == m) { print "0  0 0x1000 0x3000 0x5000 1 0 0 0"; continue }
    if (i == a) { print "-1 10 4 3ABC 1 0 0 0"; continue }
    k = i % 10; p = 1 + i % 2
    va = sprintf("%x", (i * 7 % 2048) * 4096)
    frame = sprintf("%x", (16 + i % 4000) * 4096)
    if (k == 0) print "# filler " i
    else if (k == 1) print p " 0 1000 " va " " frame " 1 1 0 0"
    else if (k == 2) print "0 10 4 " va " 1 0 0 0"
    else if (k == 3) print p " 3 1000 " va
    else if (k == 4) print p " 4 1000 " va
    else if (k == 5) print ""
    else if (k == 6) print p " 10 8 " va " 0 1 0 0"
    else if (k == 7) print p " 2 1000 " va " 1 0 0 1"
    else if (k == 8) print "-1 10 4 " va " 0 0 0 0"
    else print p " 1 1000 " va
  }
}'
