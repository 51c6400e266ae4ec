#!/usr/bin/env bash
# Runs a bounded pass over the libFuzzer targets that the build made
# (BUILD_DIR/fuzz, from fuzz/CMakeLists.txt): the PE parser and the
# runner's decoding of the host protocol, each for half the time.
#
#   fuzz/run.sh BUILD_DIR [--seconds S | --runs N] [--jobs J] [--images DIR] [--m32]
#
# BUILD_DIR is the project's build folder: the PE parser's seed corpus comes
# from the images built there (modules/*.dll, examples/**/*.exe; or in DIR)
# when present, plus the test builder's valid images, each also truncated
# and bit-flipped. Each target's seeds, growing corpus and any crash inputs
# live in BUILD_DIR/TARGET/. The default pass is 60 seconds, short enough
# for CI. --m32 fuzzes the i386 build of the PE parser, as the i386 guest
# has it. Exits non-zero when a fuzzer finds a crash, a leak, a timeout or
# a broken promise, and prints the input that shows it; make it a
# regression case (tests/pe_image_test.cpp, tests/runner_session_test.cpp)
# and fix the code.
set -euo pipefail

usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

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

build_dir=$(cd "$build_dir" && pwd)
targets=$build_dir/fuzz
for t in "pe-fuzz$bits" protocol-fuzz make-seeds; do
    if [ ! -x "$targets/$t" ]; then
        echo "fuzz/run.sh: $targets/$t is missing: build first (./dev build; the fuzz targets need clang)" >&2
        exit 1
    fi
done

images_dir=${images_dir:-$build_dir}
images=()
if [ -d "$images_dir/modules" ]; then
    while IFS= read -r -d '' f; do images+=("$f"); done < <(find "$images_dir/modules" -name '*.dll' -print0 | sort -z)
fi
if [ -d "$images_dir/examples" ]; then
    while IFS= read -r -d '' f; do images+=("$f"); done < <(find "$images_dir/examples" -name '*.exe' -print0 | sort -z)
fi
# Programs with DWARF line tables, for the reader of those.
if [ -d "$images_dir/test-programs" ]; then
    while IFS= read -r -d '' f; do images+=("$f"); done < <(find "$images_dir/test-programs" -name 'debugged-*.exe' -print0 | sort -z)
fi

half=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
budget=(-max_total_time="$half")
[ -n "$runs" ] && budget=(-runs="$runs")
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")

# fuzz NAME TARGET SEEDS...: one target's pass; exits on a finding.
fuzz() {
    local name=$1 target=$2
    shift 2
    local out=$build_dir/$name log
    mkdir -p "$out/corpus" "$out/crashes"
    log=$out/last-run.log
    echo "fuzz/run.sh: fuzzing $name (${budget[*]} ${parallel[*]}); log in $log"
    set +e
    "$target" "${budget[@]}" ${parallel[@]+"${parallel[@]}"} -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$out/crashes/" -print_final_stats=1 "$out/corpus" "$@" >"$log" 2>&1
    local status=$?
    set -e
    tail -n 12 "$log"
    if [ $status -ne 0 ]; then
        echo "fuzz/run.sh: $name failed (exit $status); see $log" >&2
        grep -o 'Test unit written to [^ ]*' "$log" | sed 's/^Test unit written to /fuzz\/run.sh: crash input: /' >&2 || true
        echo "fuzz/run.sh: reproduce with: $target <input>" >&2
        exit 1
    fi
    echo "fuzz/run.sh: $name: no crash; corpus: $(find "$out/corpus" -type f | wc -l) inputs"
}

pe_out=$build_dir/pe-fuzz$bits
mkdir -p "$pe_out"
rm -rf "$pe_out/seeds"
"$targets/make-seeds" "$pe_out/seeds" ${images[@]+"${images[@]}"}
fuzz "pe-fuzz$bits" "$targets/pe-fuzz$bits" "$pe_out/seeds"
fuzz protocol-fuzz "$targets/protocol-fuzz"
