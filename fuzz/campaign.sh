#!/usr/bin/env bash
# A long fuzzing campaign over the libFuzzer targets, one target after another.
# Not part of CI (CI runs each target briefly through `ctest -L fuzz`).
#
#   fuzz/campaign.sh [options] [target...]
#
#   --runs N          executions per target (default 10000000)
#   --max-time S      time cap per target in seconds (default 900)
#   --timeout S       one input running longer than this is a finding (default 10)
#   --rss-limit MB    a fuzzer process using more memory than this is a finding
#                     (default 2048, libFuzzer's own)
#   --nice N          niceness of the build and the fuzzer processes (default 10)
#   --jobs N          parallel compile jobs for the build (default 1: the other
#                     core stays free for whoever shares the machine)
#   --workers N       fuzzer processes per target on its one working corpus
#                     (default 1); --runs is shared out between them
#   --update-seeds    afterwards, minimise each working corpus into its in-tree
#                     seed corpus (at most --max-seeds files per target)
#   --seeds-only      only the seed update, no fuzzing
#   --max-seeds N     size limit of an in-tree seed corpus (default 40)
#   --list            list the targets and their seed corpora, then exit
#   -h, --help        this text
#
# Without targets every target runs. The clang build lives in build-fuzz/ and is
# configured and brought up to date first. The working corpus of a target is
# build-fuzz/campaign/<target>/, findings land in build-fuzz/campaign/artifacts/
# as <target>-crash-*, -leak-*, -timeout-*, -oom-*, and each run's output in
# build-fuzz/campaign/logs/<target>.log. Exit status 1 when a target had a finding.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
top=$(pwd)
build=$top/build-fuzz
camp=$build/campaign

runs=10000000
max_time=900
unit_timeout=10
rss_limit=2048
niceness=10
jobs=1
workers=1
update_seeds=0
seeds_only=0
max_seeds=40
list_only=0
chosen=()

usage() { sed -n '2,/^set -uo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --max-time) max_time=$2; shift 2 ;;
    --timeout) unit_timeout=$2; shift 2 ;;
    --rss-limit) rss_limit=$2; shift 2 ;;
    --nice) niceness=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --update-seeds) update_seeds=1; shift ;;
    --seeds-only) update_seeds=1; seeds_only=1; shift ;;
    --max-seeds) max_seeds=$2; shift 2 ;;
    --list) list_only=1; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "campaign.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) chosen+=("$1"); shift ;;
    esac
done
for n in "$runs" "$max_time" "$unit_timeout" "$rss_limit" "$max_seeds" "$jobs" "$workers"; do
    case $n in '' | *[!0-9]*) echo "campaign.sh: not a number: '$n'" >&2; exit 2 ;; esac
done
if [ "$workers" -lt 1 ]; then
    echo "campaign.sh: --workers must be at least 1" >&2
    exit 2
fi

# Targets and seed corpora, read from the dv_add_fuzzer() calls in fuzz/*/CMakeLists.txt:
# lines of "<target> <seed folder>".
declare -A seed_of=()
all=()
while read -r name dir; do
    all+=("$name")
    seed_of[$name]=$dir
done < <(for f in fuzz/*/CMakeLists.txt; do
    awk -v area="$(dirname "$f")" '
        /dv_add_fuzzer\(/ { sub(/.*dv_add_fuzzer\(/, ""); name = $1; corpus = "" }
        name != "" && /CORPUS/ {
            for (i = 1; i <= NF; i++) if ($i == "CORPUS") corpus = $(i + 1)
            sub(/\$\{CMAKE_CURRENT_SOURCE_DIR\}/, area, corpus)
            sub(/\)$/, "", corpus)
        }
        name != "" && /\)[[:space:]]*$/ { print name, (corpus == "" ? "-" : corpus); name = "" }
    ' "$f"
done)

if [ $list_only = 1 ]; then
    for t in "${all[@]}"; do printf '%-28s %s\n' "$t" "${seed_of[$t]}"; done
    exit 0
fi
if [ ${#chosen[@]} -eq 0 ]; then
    chosen=("${all[@]}")
fi
for t in "${chosen[@]}"; do
    if [ -z "${seed_of[$t]+x}" ]; then
        echo "campaign.sh: unknown target '$t' (see --list)" >&2
        exit 2
    fi
done

export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1
if [ ! -f "$build/build.ninja" ]; then
    echo "== configuring $build"
    cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DDV_FUZZ=ON >/dev/null || exit 1
fi
echo "== building ${chosen[*]}"
nice -n "$niceness" cmake --build "$build" -j"$jobs" --target "${chosen[@]}" >"$build/campaign-build.log" 2>&1 || {
    tail -n 30 "$build/campaign-build.log"
    exit 1
}

mkdir -p "$camp/artifacts" "$camp/logs"
# Leaks and UBSan reports count as findings: stop at the first and keep the input.
# ASan keeps freed memory in a quarantine (256 MiB by default) to catch uses
# after free; with the allocator's caches on top, a long run of a target that
# allocates much grows past libFuzzer's 2 GiB limit and ends in a false
# out-of-memory report. 64 MiB still holds the memory freed by many inputs.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=64
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# "#N <EVENT> cov: C ..." -> C for the first line with that event.
cov_at() { grep -m1 -E "^#[0-9]+[[:space:]]+$1 " "$2" | sed -nE 's/.* cov: ([0-9]+).*/\1/p'; }
last_cov() { grep -E '^#[0-9]+.* cov: ' "$1" | tail -n1 | sed -nE 's/.* cov: ([0-9]+).*/\1/p'; }
stat_of() { sed -nE "s/^stat::$1:[[:space:]]*([0-9]+).*/\1/p" "$2" | tail -n1; }

summary=()
status=0
if [ $seeds_only = 0 ]; then
    for t in "${chosen[@]}"; do
        work=$camp/$t
        log=$camp/logs/$t.log
        mkdir -p "$work"
        seed=${seed_of[$t]}
        seed_args=()
        [ "$seed" != - ] && seed_args=("$top/$seed")
        marker=$(mktemp)
        echo "== $t: up to $runs executions, at most $max_time s, $workers worker(s)"
        t0=$(date +%s)
        # Worker 1 writes <target>.log, the others <target>.w<k>.log. All of them
        # read and add to the one working corpus; each runs its share of --runs.
        logs=()
        pids=()
        for k in $(seq 1 "$workers"); do
            wlog=$log
            [ "$k" -gt 1 ] && wlog=$camp/logs/$t.w$k.log
            logs+=("$wlog")
            share=$((runs / workers + (k <= runs % workers ? 1 : 0)))
            nice -n "$niceness" "$build/bin/$t" -runs="$share" -max_total_time="$max_time" \
                -timeout="$unit_timeout" -rss_limit_mb="$rss_limit" -print_final_stats=1 \
                -artifact_prefix="$camp/artifacts/$t-" "$work" "${seed_args[@]}" >"$wlog" 2>&1 &
            pids+=($!)
        done
        rc=0
        for p in "${pids[@]}"; do
            wait "$p" || rc=$?
        done
        secs=$(($(date +%s) - t0))
        execs=0
        added=0
        for wlog in "${logs[@]}"; do
            n=$(stat_of number_of_executed_units "$wlog")
            if [ -z "$n" ]; then
                # No final statistics after a finding: the last progress line tells.
                n=$(grep -E '^#[0-9]+' "$wlog" | tail -n1 | sed -nE 's/^#([0-9]+).*/\1/p')
            fi
            a=$(stat_of new_units_added "$wlog")
            execs=$((execs + ${n:-0}))
            added=$((added + ${a:-0}))
        done
        cov0=$(cov_at INITED "$log")
        cov1=$(for wlog in "${logs[@]}"; do last_cov "$wlog"; done | sort -n | tail -n1)
        findings=$(find "$camp/artifacts" -maxdepth 1 -name "$t-*" -newer "$marker" -printf '%f ')
        rm -f "$marker"
        kind=$(grep -h -m1 -oE 'ERROR: [A-Za-z]+Sanitizer: [a-z-]+|ERROR: libFuzzer: [a-z -]*[a-z]|runtime error: .*' "${logs[@]}" | head -n1)
        if [ $rc -ne 0 ] || [ -n "$findings" ]; then
            status=1
            result="FINDING ${kind:-exit $rc}: ${findings:-no artifact}"
        else
            result="no findings"
        fi
        line=$(printf '%-28s execs %10s  %5ss  cov %s -> %s  new units %s  %s' "$t" "${execs:-?}" "$secs" \
            "${cov0:-?}" "${cov1:-?}" "${added:-?}" "$result")
        echo "$line"
        summary+=("$line")
    done
fi

if [ $update_seeds = 1 ]; then
    for t in "${chosen[@]}"; do
        seed=${seed_of[$t]}
        work=$camp/$t
        if [ "$seed" = - ] || [ ! -d "$work" ]; then
            echo "== $t: no seed folder or no working corpus, seeds unchanged"
            continue
        fi
        # The working-corpus inputs that add coverage beyond the seeds (a merge
        # into a copy of the seeds); the curated seeds stay, the smallest of the
        # new inputs fill up to the limit.
        tmp=$(mktemp -d)
        cp "$top/$seed"/* "$tmp"/ 2>/dev/null
        nice -n "$niceness" "$build/bin/$t" -merge=1 "$tmp" "$work" \
            >"$camp/logs/$t.merge.log" 2>&1 || {
            echo "== $t: merge failed, see $camp/logs/$t.merge.log"
            rm -rf "$tmp"
            status=1
            continue
        }
        have=$(find "$top/$seed" -maxdepth 1 -type f | wc -l)
        room=$((max_seeds - have))
        added=0
        # Content already in the seed folder (under its curated name) is not new.
        known=$(find "$top/$seed" -maxdepth 1 -type f -exec sha1sum {} + | cut -d' ' -f1)
        while read -r _ f; do
            [ $room -le 0 ] && break
            sum=$(sha1sum "$f" | cut -d' ' -f1)
            if ! grep -qx "$sum" <<<"$known"; then
                cp "$f" "$top/$seed/$sum"
                room=$((room - 1))
                added=$((added + 1))
            fi
        done < <(find "$tmp" -maxdepth 1 -type f -printf '%s %p\n' | sort -n)
        found=$(($(find "$tmp" -maxdepth 1 -type f | wc -l) - have))
        echo "== $t: $found inputs add coverage; $added new seeds in $seed (now $((have + added)), limit $max_seeds)"
        rm -rf "$tmp"
    done
fi

if [ ${#summary[@]} -gt 0 ]; then
    echo "== summary (logs in $camp/logs, findings in $camp/artifacts)"
    printf '%s\n' "${summary[@]}"
fi
exit $status
