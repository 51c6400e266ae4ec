#!/bin/sh
# check_generated.sh COMMITTED COMMAND...
# Runs COMMAND, which writes a fresh copy of the generated file COMMITTED to
# standard output, and fails with a unified diff when the two differ.
set -u
committed=$1
shift
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
"$@" >"$fresh" || { echo "check_generated: the generator failed: $*" >&2; exit 1; }
if ! diff -u --label "$committed (committed)" --label "$committed (generated now)" "$committed" "$fresh"; then
    echo "$committed is not what its surface gives (diff above). If the surface change is meant," >&2
    echo "regenerate the committed files with ./dev regenerate and commit them." >&2
    exit 1
fi
