#!/usr/bin/env bash
# Builds the PE parser's libFuzzer target and runs a bounded pass over it.
#
#   fuzz/run.sh BUILD_DIR [--seconds S | --runs N] [--jobs J] [--images DIR] [--m32]
#
# BUILD_DIR is the project's build folder: the seed corpus comes from the
# images built there (modules/*.dll, examples/**/*.exe; or in DIR) when
# present, plus the test builder's valid images, each also truncated and
# bit-flipped. The target, the seeds, the growing corpus and any crash
# inputs live in BUILD_DIR/pe-fuzz/. The default pass is 60 seconds, short
# enough for CI. --m32 fuzzes an i386 build of the parser, as the i386 guest has it.
# Exits non-zero when the fuzzer finds a crash, a leak, a timeout or a
# broken promise, and prints the input that shows it; make it a regression
# case in tests/pe_image_test.cpp and fix the parser.
set -euo pipefail

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

[ $# -ge 1 ] || usage
build_dir=$1
shift
seconds=60
runs=
jobs=1
images_dir=
bits=
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=${2:?}; runs=; shift 2 ;;
        --runs) runs=${2:?}; shift 2 ;;
        --jobs) jobs=${2:?}; shift 2 ;;
        --images) images_dir=${2:?}; shift 2 ;;
        --m32) bits=32; shift ;;
        *) usage ;;
    esac
done

source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
out=$build_dir/pe-fuzz
mkdir -p "$out/corpus" "$out/crashes"

clang=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$clang" ]; then
    echo "fuzz/run.sh: clang++ is needed (Debian: clang, libclang-rt-14-dev)" >&2
    exit 1
fi

target=$out/pe-fuzz$bits
echo "fuzz/run.sh: building $target"
"$clang" ${bits:+-m32} -std=c++20 -g -O1 -Wall -Wextra -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$source_dir" "$source_dir/fuzz/pe_fuzz.cpp" "$source_dir"/host/pe/*.cpp -o "$target"
"$clang" -std=c++20 -O1 -Wall -Wextra -I"$source_dir" "$source_dir/fuzz/make_seeds.cpp" -o "$out/make-seeds"

images_dir=${images_dir:-$build_dir}
images=()
if [ -d "$images_dir/modules" ]; then
    while IFS= read -r -d '' f; do images+=("$f"); done < <(find "$images_dir/modules" -name '*.dll' -print0 | sort -z)
fi
if [ -d "$images_dir/examples" ]; then
    while IFS= read -r -d '' f; do images+=("$f"); done < <(find "$images_dir/examples" -name '*.exe' -print0 | sort -z)
fi
rm -rf "$out/seeds"
"$out/make-seeds" "$out/seeds" ${images[@]+"${images[@]}"}

budget=(-max_total_time="$seconds")
[ -n "$runs" ] && budget=(-runs="$runs")
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
log=$out/last-run$bits.log
echo "fuzz/run.sh: fuzzing (${budget[*]} ${parallel[*]}); log in $log"
set +e
"$target" "${budget[@]}" ${parallel[@]+"${parallel[@]}"} -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/crashes/" -print_final_stats=1 "$out/corpus" "$out/seeds" >"$log" 2>&1
status=$?
set -e
tail -n 12 "$log"
if [ $status -ne 0 ]; then
    echo "fuzz/run.sh: the fuzzer failed (exit $status); see $log" >&2
    grep -o 'Test unit written to [^ ]*' "$log" | sed 's/^Test unit written to /fuzz\/run.sh: crash input: /' >&2 || true
    echo "fuzz/run.sh: reproduce with: $target <input>" >&2
    exit 1
fi
echo "fuzz/run.sh: no crash; corpus: $(find "$out/corpus" -type f | wc -l) inputs"
