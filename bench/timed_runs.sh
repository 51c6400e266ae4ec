#!/usr/bin/env bash
# Timed commands: the sample window program's whole run, and vantu batch on
# many copies of it, each set against /bin/true started and ended in the
# same session. Prints one Markdown table per architecture.
#
#   bench/timed_runs.sh [BUILD_DIR] [--runs N] [--copies N]
#
# BUILD_DIR defaults to build. The commands of a table row take turns, one
# run each a round (each round one hyperfine call), so that a machine whose
# speed drifts from one minute to the next slows a command and its floor
# alike: timed one after the other in blocks, their ratio moved with the
# minute more than with either of them. Medians are compared: the tail of a
# run on a shared machine says more about the machine than about the run.
# A batch's cost per program is set against the /bin/true of the single
# runs, timed seconds before it and many more times than a batch can be. A
# batch's start (the runner, its workers and their first guests) and its
# end (the last programs, which leave cores idle) cost the same at any
# length, so the table also gives the throughput they leave out: the time
# the second half of a batch of twice the copies adds, at every core
# against one job. And since a batch is bound by processor time, it gives
# the most the processor time allows: N cores finish at most N programs in
# the time one job takes for one, over the processor time a program costs
# with N jobs (the busy time of the cores the batch runs on, from
# /proc/stat: the machine should be otherwise idle). On 2 cores that is
# the two cores' own busy time, since the others, idle, still count the
# interrupts the batch sends them.
set -euo pipefail

build=build runs=60 copies=200
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=${2:?--runs takes a number}; shift 2 ;;
        --copies) copies=${2:?--copies takes a number}; shift 2 ;;
        -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
        -*) echo "timed_runs: unknown option $1" >&2; exit 2 ;;
        *) build=$1; shift ;;
    esac
done
for tool in hyperfine jq taskset; do
    command -v $tool >/dev/null || { echo "timed_runs: $tool is needed (./dev installs it)" >&2; exit 2; }
done
vantu=$(realpath "$build/bin/vantu")
[ -x "$vantu" ] || { echo "timed_runs: no $build/bin/vantu: build first" >&2; exit 2; }
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the commands in turn, ROUNDS times after WARMUP rounds left out,
# and writes each round's times (seconds, one array a line) to OUT.
alternated() {
    local warmup=$1 rounds=$2 out=$3
    shift 3
    local round="$work/round.json"
    : >"$out"
    for ((r = -warmup; r < rounds; r++)); do
        hyperfine -N --runs 1 --export-json "$round" "$@" >/dev/null 2>&1 ||
            { echo "timed_runs: a command failed; hyperfine shows which:" >&2; hyperfine -N --runs 1 "$@" >&2; exit 1; }
        [ $r -lt 0 ] || jq -c '[.results[].times[0]]' "$round" >>"$out"
    done
}
# median of command K (from 0) in an alternated() file, in ms
median() { jq -s ".|map(.[$2])|sort|.[length/2|floor] * 1000" "$1"; }
# The busy time so far (ms) of the machine, or of the cores named by a
# /proc/stat line pattern; and the mean of it a command takes over 5 runs.
busy_ms() {
    awk -v hz="$(getconf CLK_TCK)" -v lines="${1:-^cpu }" \
        '$0 ~ lines { busy += $2 + $3 + $4 + $7 + $8 } END { print busy * 1000 / hz }' /proc/stat
}
processor_ms() {
    local total=0 before after
    for _ in 1 2 3 4 5; do
        before=$(busy_ms "${2:-}")
        $1 >/dev/null 2>&1
        after=$(busy_ms "${2:-}")
        total=$(awk -v t="$total" -v a="$after" -v b="$before" 'BEGIN { print t + a - b }')
    done
    awk -v t="$total" 'BEGIN { print t / 5 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.2f ms", a }'; }

for arch in 32 64; do
    name=$([ $arch = 32 ] && echo i386 || echo x86-64)
    exe=$(realpath "$build/examples/window-clang.$arch.exe")
    list="$work/list-$arch"
    mkdir -p "$work/copies-$arch" "$work/frames"
    for i in $(seq -w 1 $((2 * copies))); do
        ln -sf "$exe" "$work/copies-$arch/sample-$i.exe"
        echo "$work/copies-$arch/sample-$i.exe"
    done >"$list-double"
    head -n "$copies" "$list-double" >"$list"

    one="$work/one-$arch.jsonl"
    alternated 5 "$runs" "$one" \
        /bin/true \
        "$vantu run --quiet $exe" \
        "$vantu run --quiet --frames $work/frames $exe"

    many="$work/many-$arch.jsonl"
    batch="$vantu batch --quiet --report /dev/null --from $list"
    alternated 1 5 "$many" \
        "$batch --jobs 1" \
        "$batch --jobs $cores" \
        "taskset -c 0,1 $batch --jobs 1" \
        "taskset -c 0,1 $batch --jobs 2" \
        "$batch-double --jobs 1" \
        "$batch-double --jobs $cores"

    cpuAll=$(processor_ms "$batch --jobs $cores")
    cpuTwo=$(processor_ms "taskset -c 0,1 $batch --jobs 2" '^cpu[01] ')

    floor=$(median "$one" 0)
    quiet=$(median "$one" 1)
    framed=$(median "$one" 2)
    jobs1=$(median "$many" 0)
    jobsAll=$(median "$many" 1)
    twoCores1=$(median "$many" 2)
    twoCores2=$(median "$many" 3)
    perProgram=$(awk -v t="$jobs1" -v n="$copies" 'BEGIN { print t / n }')
    cpuPerProgram=$(awk -v t="$cpuAll" -v n="$copies" 'BEGIN { print t / n }')
    # cores x (a program's wall time at --jobs 1) / (its processor time at every core)
    most=$(awk -v n="$cores" -v w="$perProgram" -v c="$cpuPerProgram" 'BEGIN { printf "%.2f", n * w / c }')
    twoPerProgram=$(awk -v t="$twoCores1" -v n="$copies" 'BEGIN { print t / n }')
    cpuTwoPerProgram=$(awk -v t="$cpuTwo" -v n="$copies" 'BEGIN { print t / n }')
    mostTwo=$(awk -v w="$twoPerProgram" -v c="$cpuTwoPerProgram" 'BEGIN { printf "%.2f", 2 * w / c }')
    # the second half of the double batch: what its start and end leave out
    laterAll=$(awk -v d="$(median "$many" 5)" -v t="$jobsAll" 'BEGIN { print d - t }')
    later1=$(awk -v d="$(median "$many" 4)" -v t="$jobs1" 'BEGIN { print d - t }')
    echo
    echo "$name ($cores cores; $runs runs of each single run, 5 of each batch of $copies)"
    echo
    echo "| what | time | floor | ratio |"
    echo "|---|---|---|---|"
    echo "| sample, start to exit (\`--quiet\`) | $(ms "$quiet") | /bin/true $(ms "$floor") | $(ratio "$quiet" "$floor") |"
    echo "| the same with its frame (\`--frames\`) | $(ms "$framed") | /bin/true $(ms "$floor") | $(ratio "$framed" "$floor") |"
    echo "| batch \`--jobs 1\`, per program | $(ms "$perProgram") | /bin/true $(ms "$floor") | $(ratio "$perProgram" "$floor") |"
    echo "| batch \`--jobs $cores\`: throughput | $(ms "$jobsAll") for $copies | \`--jobs 1\` $(ms "$jobs1") | $(ratio "$jobs1" "$jobsAll") |"
    echo "| the same, past the batch's start and end (the second $copies of $((2 * copies))) | $(ms "$laterAll") for $copies | \`--jobs 1\` $(ms "$later1") | $(ratio "$later1" "$laterAll") |"
    echo "| batch on 2 cores \`--jobs 2\`: throughput | $(ms "$twoCores2") for $copies | \`--jobs 1\` $(ms "$twoCores1") | $(ratio "$twoCores1" "$twoCores2") |"
    echo "| the most \`--jobs $cores\` could give: $cores cores over a program's processor time | $(ms "$cpuPerProgram") a program | \`--jobs 1\` $(ms "$perProgram") a program | $most |"
    echo "| the most \`--jobs 2\` could give on 2 cores: the same on them | $(ms "$cpuTwoPerProgram") a program | \`--jobs 1\` $(ms "$twoPerProgram") a program | $mostTwo |"
done
