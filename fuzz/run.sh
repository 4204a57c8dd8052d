#!/usr/bin/env bash
# Coverage-guided fuzzing, two ways:
#
#   fuzz/run.sh targets [LIBFUZZER-OPTION...] [TARGET...]
#       The in-process targets of fuzz/targets/ (one per parser of outside input),
#       built with clang and -fsanitize=fuzzer,address,undefined in
#       build-fuzz/libfuzzer/ and run one after the other, each on its seed corpus
#       (build-fuzz/corpus/TARGET, kept between sessions) with its dictionary. Options
#       beginning with "-" go to every target (default -max_total_time=60); without
#       names every target runs. Findings land in build-fuzz/findings/TARGET/; each
#       target's last lines (executions, coverage) in build-fuzz/logs/TARGET.log.
#       Needs clang and its compiler runtime (libclang-rt-dev) and cjpeg.
#
#   fuzz/run.sh replay-queue [TARGET...]
#       Replays what the whole-run harness kept (build-fuzz/out/default: its queue, and
#       its crashes and hangs when there are any) through the in-process targets, in
#       libFuzzer's replay mode (-runs=0: every input once, no mutation): the queue's
#       program images through image_check unless other targets are named. A fault stops
#       the target's replay; the input is kept in build-fuzz/findings/TARGET/, the log in
#       build-fuzz/logs/TARGET.replay.log. Needs a queue: run fuzz/run.sh SECONDS first.
#
#   fuzz/run.sh SECONDS
#       The whole-run harness (fuzz/harness.cpp): image loading, validation and
#       execution with AFL++'s compiler and the address and undefined-behaviour
#       sanitizers in build-fuzz/, seeded from the test programs, the examples and
#       fuzz/seeds/, with the dictionary of opcodes, built-in slots and format words,
#       for SECONDS on one core. A later call resumes the previous queue. Findings land
#       in build-fuzz/out/default/crashes and hangs; fuzz/status.sh summarises a
#       session. Needs AFL++ (Debian package afl++) and a kernel with Landlock (the
#       harness refuses to run unconfined). The interpreter loop (src/vm/interp.cpp,
#       one threaded-dispatch function) is built at -O0 here: instrumented and
#       sanitized, clang 14 needs under a minute for it at -O0 and more than an hour
#       at -O1 or above.
#
# Environment: KORVIN_FUZZ_DIR (default build-fuzz), KORVIN_FUZZ_TIMEOUT (ms, 2000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${KORVIN_FUZZ_DIR:-$root/build-fuzz}
timeout_ms=${KORVIN_FUZZ_TIMEOUT:-2000}
[ $# -ge 1 ] || { echo "usage: fuzz/run.sh targets [OPTION...] [TARGET...] | fuzz/run.sh replay-queue [TARGET...] | fuzz/run.sh SECONDS" >&2; exit 2; }

# The dictionary of the image format: opcodes, built-in calls of every native slot,
# frame-header and line-table codes (all as src/format defines them) and the words of
# the header.
image_dictionary() {
  local fmt=$root/src/format
  grep -oE '^OP\([A-Z_]+, [a-z_]+, [0-9]+' "$fmt/opcodes.def" | awk -F', ' '{printf "op_%s=\"\\x%02x\"\n", $2, $3}'
  grep -rhoE 'BIF\(([0-9]+)' "$root/src" | grep -oE '[0-9]+' | sort -nu | while read -r s; do
    if [ "$s" -lt 256 ]; then printf 'bif_%d="\\x94\\x%02x"\n' "$s" "$s"
    else printf 'bif_%d="\\x9c\\x%02x"\n' "$s" $((s - 256)); fi
  done
  grep -oE '^  (FC|LT)_[A-Z_]+ = (0x)?[0-9A-F]+' "$fmt/image_format.h" |
    while read -r name _ value; do printf '%s="\\x%02x"\n' "$name" "$((value))"; done
  printf 'magic="\\xd4\\x42\\x55\\x58"\nversion="\\x98\\x08\\x00\\x00"\n'
  printf 'refs_2="\\x02\\x00\\x00\\x00"\nmax_int="\\xff\\xff\\xff\\x7f"\nmin_int="\\x00\\x00\\x00\\x80"\n'
  printf 'num_tag="\\xff\\xff\\xff\\xff"\ntrailer="OS2Magic\\x00"\n'
}

# Every program of the tests (after its folder's prelude) and examples, assembled by
# kasm into directory $2 ($1: the assembler).
assemble_programs() {
  local kasm=$1 seeds=$2 f name prelude
  for f in "$root"/tests/programs/*/*.kasm "$root"/examples/*.kasm "$root"/fuzz/seeds/*.kasm; do
    [ "$(basename "$f")" = prelude.kasm ] && continue
    prelude=$(dirname "$f")/prelude.kasm
    name=$(basename "$(dirname "$f")")-$(basename "$f" .kasm)
    { [ -f "$prelude" ] && cat "$prelude"; cat "$f"; } > "$seeds/$name.kasm"
    if ! "$kasm" "$seeds/$name.kasm" -o "$seeds/$name.kvi" 2>/dev/null; then
      # the picture programs use the file programs' prelude
      { cat "$root/tests/programs/files/prelude.kasm" "$f"; } > "$seeds/$name.kasm"
      "$kasm" "$seeds/$name.kasm" -o "$seeds/$name.kvi" 2>/dev/null || echo "seed $name does not assemble" >&2
    fi
    rm -f "$seeds/$name.kasm"
  done
}

# Builds the in-process targets named in $@ (and kasm) with clang and libFuzzer in
# $work/libfuzzer, and sets the sanitizers' options for running them.
build_targets() {
  for tool in clang clang++ cjpeg; do
    command -v "$tool" >/dev/null || { echo "fuzz/run.sh: $tool not found (scripts/setup.sh installs it)" >&2; exit 2; }
  done
  san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -gline-tables-only"
  CC=clang CXX=clang++ cmake -S "$root" -B "$work/libfuzzer" -DKORVIN_FUZZ=ON -DKORVIN_FUZZ_ENGINE=libfuzzer \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  local targets=() n
  for n in "$@"; do targets+=("fuzz_$n"); done
  cmake --build "$work/libfuzzer" -j2 --target "${targets[@]}" kasm >/dev/null
  export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:malloc_limit_mb=2048
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  export QT_QPA_PLATFORM=offscreen
}

if [ "$1" = replay-queue ]; then
  shift
  kept=$work/out/default
  [ -d "$kept/queue" ] || { echo "fuzz/run.sh: no queue in $kept (run fuzz/run.sh SECONDS first)" >&2; exit 2; }
  names=("$@")
  [ ${#names[@]} -gt 0 ] || names=(image_check)
  build_targets "${names[@]}"
  inputs=("$kept/queue")
  for d in crashes hangs; do
    [ -n "$(ls -A "$kept/$d" 2>/dev/null | grep -v README)" ] && inputs+=("$kept/$d")
  done
  status=0
  for n in "${names[@]}"; do
    mkdir -p "$work/findings/$n" "$work/logs"
    echo "== $n: $(find "${inputs[@]}" -path '*/.state' -prune -o -type f ! -name README.txt -print | wc -l) inputs"
    # Every input whole (-max_len above any the harness makes); -runs=0 replays and stops.
    "$work/libfuzzer/fuzz/fuzz_$n" -runs=0 -max_len=1048576 -rss_limit_mb=2560 -timeout=10 \
      -artifact_prefix="$work/findings/$n/" "${inputs[@]}" > "$work/logs/$n.replay.log" 2>&1 ||
      { status=1; echo "   finding: see $work/logs/$n.replay.log and $work/findings/$n/"; }
    grep -E '^#[0-9]+.*INITED|^Done|ERROR|SUMMARY' "$work/logs/$n.replay.log" | sed 's/^/   /'
  done
  exit "$status"
fi

if [ "$1" = targets ]; then
  shift
  all=(image_check bmp_reader jpeg_reader picture_string input_script object_call control_string tokenizer)
  opts=() names=()
  for a in "$@"; do
    case $a in -*) opts+=("$a") ;; *) names+=("$a") ;; esac
  done
  [ ${#opts[@]} -gt 0 ] || opts=(-max_total_time=60)
  [ ${#names[@]} -gt 0 ] || names=("${all[@]}")
  build_targets "${names[@]}"
  # Seeds and dictionaries: made afresh each time; what a session adds stays in the
  # corpus directory.
  rm -rf "$work/made" && mkdir -p "$work/made/seeds/image_check" "$work/made/dict"
  python3 "$root/fuzz/make_corpus.py" "$root" "$work/made"
  assemble_programs "$work/libfuzzer/tools/kasm" "$work/made/seeds/image_check"
  cp "$root"/tests/vm/fuzz_regressions/* "$work/made/seeds/image_check/"
  image_dictionary > "$work/made/dict/image_check.dict"
  status=0
  for n in "${names[@]}"; do
    corpus=$work/corpus/$n findings=$work/findings/$n
    mkdir -p "$corpus" "$findings" "$work/logs"
    seeds=("$work/made/seeds/$n")
    # The whole-run harness's queue (its inputs are program images) joins the images.
    [ "$n" = image_check ] && [ -d "$work/out/default/queue" ] && seeds+=("$work/out/default/queue")
    regressions=$root/tests/fuzz/$n
    [ -d "$regressions" ] && seeds+=("$regressions")
    # Inputs as large as the seeds need; a JPEG file's work grows with its size.
    case $n in image_check) max_len=65536 ;; jpeg_reader) max_len=4096 ;; *) max_len=16384 ;; esac
    echo "== $n"
    "$work/libfuzzer/fuzz/fuzz_$n" "${opts[@]}" -dict="$work/made/dict/$n.dict" -max_len=$max_len -rss_limit_mb=2560 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" \
      > "$work/logs/$n.log" 2>&1 || { status=1; echo "   finding: see $work/logs/$n.log and $findings/"; }
    grep -E '^#[0-9]+.*(DONE|INITED)|stat::number_of_executed_units|stat::average_exec_per_sec' "$work/logs/$n.log" | sed 's/^/   /'
  done
  exit "$status"
fi

secs=$1

for tool in afl-fuzz afl-clang-fast afl-clang-fast++; do
  command -v "$tool" >/dev/null || { echo "fuzz/run.sh: $tool not found (install the afl++ package)" >&2; exit 2; }
done

# --- the harness and the assembler ---
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S "$root" -B "$work/build" -DKORVIN_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" >/dev/null
cmake --build "$work/build" -j2 --target korvin_fuzz kasm >/dev/null
harness=$work/build/fuzz/korvin_fuzz
kasm=$work/build/tools/kasm
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:symbolize=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

# --- seed corpus and dictionary ---
seeds=$work/seeds
rm -rf "$seeds" && mkdir -p "$seeds"
assemble_programs "$kasm" "$seeds"
dict=$work/korvin.dict
image_dictionary > "$dict"

# --- fuzzing: one process, resuming an earlier session's queue ---
mkdir -p "$work/scratch" "$work/out"
input=$seeds
[ -d "$work/out/default/queue" ] && input=-
# Trimming costs hundreds of runs per input of a few KiB: the slow runs (a toolkit
# program per run) are better spent on mutations.
export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1 AFL_DISABLE_TRIM=1
exec afl-fuzz -i "$input" -o "$work/out" -x "$dict" -m none -t "$timeout_ms" -V "$secs" \
  -- "$harness" "$work/scratch" @@
