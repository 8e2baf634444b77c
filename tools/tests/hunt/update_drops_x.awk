# An attribute update of a 4 KiB page asking for x loses it: the request
# line rewritten.
/^#/ { print; next }
{ size = tolower($3); sub(/^0x/, "", size); sub(/^0+/, "", size) }
$2 ~ /^0*2$/ && size == "1000" && NF >= 8 && $7 + 0 == 1 { $7 = "0" }
{ print }
