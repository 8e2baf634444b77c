# A 2 MiB map asking for u loses it: the request line rewritten.
/^#/ { print; next }
{ size = tolower($3); sub(/^0x/, "", size); sub(/^0+/, "", size) }
$2 ~ /^0+$/ && size == "200000" && NF >= 9 && $9 + 0 == 1 { $9 = "0" }
{ print }
