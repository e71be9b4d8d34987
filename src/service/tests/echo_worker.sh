#!/bin/sh
# A stand-in for the Pandoc worker in the load tests: each conversion's
# output is its input, so a page that reaches the wrong client shows.
[ "$1" = --config ] && [ -f "$2" ] || { echo "bad arguments: $*" >&2; exit 9; }
while IFS= read -r line; do
    [ -z "$line" ] && exit 0
    input=$(printf '%s' "$line" | sed -n 's/.*"input":"\([^"]*\)".*/\1/p')
    output=$(printf '%s' "$line" | sed -n 's/.*"output":"\([^"]*\)".*/\1/p')
    cp "$input" "$output"
    echo '{"ok":true,"error":null,"elapsed_ms":1,"citeproc_cache_hit":false,"filters_ms":{}}'
done
