#!/bin/sh
# A stand-in for the Pandoc worker in the service tests: it appends every
# request line to requests.log beside its configuration file, writes a small
# HTML body naming the request's number into the requested output (with a
# table of an invalid cell margin when the input says BAD_MARGIN), and
# reports a citation cache hit when the asset fingerprint repeats.
[ "$1" = --config ] && [ -f "$2" ] || { echo "bad arguments: $*" >&2; exit 9; }
log="$(dirname "$2")/requests.log"
previous=""
while IFS= read -r line; do
    [ -z "$line" ] && exit 0
    printf '%s\n' "$line" >> "$log"
    output=$(printf '%s' "$line" | sed -n 's/.*"output":"\([^"]*\)".*/\1/p')
    fingerprint=$(printf '%s' "$line" | sed -n 's/.*"assetFingerprint":"\([^"]*\)".*/\1/p')
    hit=false
    [ -n "$fingerprint" ] && [ "$fingerprint" = "$previous" ] && hit=true
    previous=$fingerprint
    input=$(printf '%s' "$line" | sed -n 's/.*"input":"\([^"]*\)".*/\1/p')
    table=""
    grep -q BAD_MARGIN "$input" 2>/dev/null && table='<table cell_margin="4px"></table>'
    printf '<p>converted %s</p>%s\n' "$(wc -l < "$log" | tr -d ' ')" "$table" > "$output"
    echo "{\"ok\":true,\"error\":null,\"elapsed_ms\":1,\"citeproc_cache_hit\":$hit,\"filters_ms\":{\"dorvel-embedded-citeproc\":1.5,\"b.lua\":2}}"
done
