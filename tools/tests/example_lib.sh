# The pieces of the scripts that run a README worked example, sourced by
# them with ptsim, tool, readme and work set.

# Makes an empty work directory with ptsim and ptsim-inspect on PATH under
# the names the README uses, and enters it.
example_setup() {
  rm -rf "$work" && mkdir -p "$work/bin"
  ln -s "$ptsim" "$work/bin/ptsim"
  ln -s "$tool" "$work/bin/ptsim-inspect"
  export PATH=$work/bin:$PATH LC_ALL=C
  cd "$work" || exit 1
  fail=0
}

check() {  # what, status wanted, status got
  if [[ $3 != "$2" ]]; then echo "FAIL: $1: status $3, wanted $2"; fail=1; fi
}

same() {  # wanted file, got file
  if ! cmp -s "$1" "$2"; then
    echo "MISMATCH: $1 vs $2"; diff -u "$1" "$2" | head -n 40; fail=1
  fi
}

# Fails for each of its arguments that the README does not show verbatim.
readme_shows() {
  local text piece
  text=$(cat "$readme")
  for piece in "$@"; do
    if [[ $text != *"$piece"* ]]; then
      echo "FAIL: $readme does not show:"; echo "$piece"; fail=1
    fi
  done
}
