#!/bin/sh
# compile.sh INCLUDE_DIR SOURCE
# Compiles SOURCE, which includes vantu/kernel_calls.h, as C11 for i386 and
# x86-64 with every compiler a kernel's or a program's developer may use,
# warnings as errors. A compiler that is not installed is named and skipped.
set -u
include=$1
source=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
tried=0
try() {
    compiler=$1
    shift
    if ! command -v "$compiler" >/dev/null 2>&1; then
        echo "skipped: $compiler is not installed"
        return
    fi
    tried=$((tried + 1))
    if "$compiler" "$@" -Wall -Wextra -Werror -pedantic -I "$include" -c "$source" -o "$out/use.o"; then
        echo "ok: $compiler $*"
    else
        echo "FAILED: $compiler $*"
        failed=1
    fi
}
for arch in -m32 -m64; do
    try gcc -std=c11 "$arch"
    try clang -std=c11 "$arch"
    try clang -std=c11 "$arch" --target="$( [ "$arch" = -m32 ] && echo i686 || echo x86_64 )-w64-windows-gnu"
done
try i686-w64-mingw32-gcc -std=c11
try x86_64-w64-mingw32-gcc -std=c11
try g++ -x c++ -std=c++11 -m32
try g++ -x c++ -std=c++11 -m64
[ "$tried" -gt 0 ] || { echo "no compiler found"; exit 1; }
exit $failed
