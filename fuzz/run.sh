#!/usr/bin/env bash
# Coverage-guided fuzzing of image loading, validation and execution with AFL++.
#
#   fuzz/run.sh SECONDS
#
# Builds the harness (fuzz/harness.cpp) with AFL++'s compiler and the address and
# undefined-behaviour sanitizers in build-fuzz/, assembles the seed corpus from the
# test programs, the examples and fuzz/seeds/, writes the dictionary of opcodes,
# built-in slots and format words, and fuzzes for SECONDS on one core. A later call
# resumes the previous queue. Findings land in build-fuzz/out/default/crashes and
# hangs; fuzz/status.sh summarises a session. Needs AFL++ (Debian package afl++) and
# a kernel with Landlock (the harness refuses to run unconfined).
#
# Environment: KORVIN_FUZZ_DIR (default build-fuzz), KORVIN_FUZZ_TIMEOUT (ms, 2000).
set -euo pipefail
secs=${1:?usage: fuzz/run.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${KORVIN_FUZZ_DIR:-$root/build-fuzz}
timeout_ms=${KORVIN_FUZZ_TIMEOUT:-2000}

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

# --- seed corpus: every program of the tests (after its folder's prelude) and examples ---
seeds=$work/seeds
rm -rf "$seeds" && mkdir -p "$seeds"
for f in "$root"/tests/programs/*/*.kasm "$root"/examples/*.kasm "$root"/fuzz/seeds/*.kasm; do
  [ "$(basename "$f")" = prelude.kasm ] && continue
  prelude=$(dirname "$f")/prelude.kasm
  name=$(basename "$(dirname "$f")")-$(basename "$f" .kasm)
  { [ -f "$prelude" ] && cat "$prelude"; cat "$f"; } > "$seeds/$name.kasm"
  "$kasm" "$seeds/$name.kasm" -o "$seeds/$name.kvi" 2>/dev/null || echo "seed $name does not assemble" >&2
  rm -f "$seeds/$name.kasm"
done

# --- dictionary: opcodes, built-in calls of every native slot, frame-header and
#     line-table codes (all as src/format defines them) and the words of the header ---
fmt=$root/src/format
dict=$work/korvin.dict
{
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
} > "$dict"

# --- fuzzing: one process, resuming an earlier session's queue ---
mkdir -p "$work/scratch" "$work/out"
input=$seeds
[ -d "$work/out/default/queue" ] && input=-
export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
exec afl-fuzz -i "$input" -o "$work/out" -x "$dict" -m none -t "$timeout_ms" -V "$secs" \
  -- "$harness" "$work/scratch" @@
