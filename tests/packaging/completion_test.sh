#!/usr/bin/env bash
# The bash completion of morvane-cli, loaded as bash-completion loads it, on
# the built program.
#   completion_test.sh MORVANE_CLI COMPLETION_FILE
set -uo pipefail
cli=$1
completion=$2

registered=$(bash -c "source '$completion'; complete -p morvane-cli" 2>&1)
[ "$registered" = "complete -F _morvane_cli morvane-cli" ] || {
  echo "FAIL: complete -p morvane-cli: $registered" >&2
  exit 1
}

source /usr/share/bash-completion/bash_completion
source "$completion"
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$(realpath "$cli")" "$bin/morvane-cli"
PATH=$bin:$PATH
mkdir "$bin/databases" && touch "$bin/databases/shop.mdb" "$bin/databases/shop.ldb"

# What the completion offers for a command line ending where the cursor is;
# each word is typed as a user would, quoted with backslashes.
offered() {
  COMP_WORDS=()
  local word
  for word; do
    if [ -n "$word" ]; then COMP_WORDS+=("$(printf '%q' "$word")"); else COMP_WORDS+=(""); fi
  done
  COMP_CWORD=$(($# - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _morvane_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

failed=0
expect() {
  local want=$1
  shift
  local got
  got=$(offered "$@")
  if [ "$got" != "$want" ]; then
    echo "FAIL: [$*<TAB>] offered \"$got\", expected \"$want\"" >&2
    failed=1
  fi
}

expect "compact" morvane-cli com
expect "check compact dump info recover run search" morvane-cli ""
expect "--help --version" morvane-cli --
expect "--dry-run" morvane-cli run --d
expect "--jobs --json" morvane-cli run /srv --j
expect "csv json" morvane-cli dump a.mdb --format ""
expect "$bin/databases/shop.ldb $bin/databases/shop.mdb" morvane-cli check "$bin/databases/sh"
expect "$bin/databases/shop.mdb" morvane-cli compact --output "$bin/databases/shop.m"
# search and run take a directory, not a file.
expect "$bin/databases" morvane-cli run "$bin/data"
expect "" morvane-cli search "$bin/databases/sh"
[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
