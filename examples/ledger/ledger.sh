#!/bin/sh
# Korvin Ledger: assembles the program from its parts and runs it in DIR/ledger, the
# directory that keeps its database (LEDGER.DB), its driver-manager files and the text
# files it saves.
#
#   ledger.sh [DIR]          the application, in a window
#   ledger.sh [DIR] --tour   the scripted tour, headless: it adds 23 records, edits one,
#        resizes the window, selects with the keyboard, deletes one, saves, prints and
#        quits, leaving a snapshot of each screen in DIR/ledger/tour/shots and the
#        printout in DIR/ledger/tour/print
#
# DIR defaults to `build`. In a source tree DIR is the build directory, and its korvin
# and tools/kasm are used. Otherwise the machine and the assembler are taken from the
# installed tree this script belongs to (PREFIX/share/doc/korvin/examples/ledger next to
# PREFIX/bin), else from the PATH.
set -e
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "${1:-build}"
build=$(cd "${1:-build}" && pwd)
mode=${2:-}

installed_bin=
case "$here" in
  */share/doc/korvin/examples/ledger) installed_bin=${here%/share/doc/korvin/examples/ledger}/bin ;;
esac
if [ -x "$build/korvin" ] && [ -x "$build/tools/kasm" ]; then
  korvin="$build/korvin" kasm="$build/tools/kasm"
elif [ -n "$installed_bin" ] && [ -x "$installed_bin/korvin" ] && [ -x "$installed_bin/kasm" ]; then
  korvin="$installed_bin/korvin" kasm="$installed_bin/kasm"
elif command -v korvin >/dev/null && command -v kasm >/dev/null; then
  korvin=$(command -v korvin) kasm=$(command -v kasm)
else
  echo "ledger.sh: korvin and kasm are neither in $build nor installed nor on the PATH" >&2
  exit 1
fi

# The parts, in the order of parts.txt, make one source text.
cd "$here"
for part in $(cat parts.txt); do cat "$part.kasm"; done > "$build/ledger.kasm"
"$kasm" "$build/ledger.kasm" -o "$build/ledger.kvi"

work="$build/ledger"
[ "$mode" = --tour ] && work="$build/ledger/tour" && rm -rf "$work"
mkdir -p "$work"
cd "$work"

if [ "$mode" != --tour ]; then
  exec "$korvin" "$build/ledger.kvi"
fi

mkdir -p shots print
QT_QPA_PLATFORM=offscreen KORVIN_INPUT="$here/tour.script" KORVIN_SNAPSHOT_DIR="$work/shots" \
  KORVIN_PRINT_TO="$work/print" "$korvin" "$build/ledger.kvi"
echo "The tour of Korvin Ledger ran in $work:"
echo "  snapshots of each screen: $work/shots/ ($(ls shots | wc -l) PNG files; window-0.png is the last screen)"
echo "  printout:                 $work/print/print-1.pdf"
echo "  database:                 $work/LEDGER.DB"
echo "  saved text file:          $work/LEDGER.TXT"
