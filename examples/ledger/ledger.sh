#!/bin/sh
# Korvin Ledger: assembles the program from its parts and runs it in BUILD_DIR/ledger,
# the directory that keeps its database (LEDGER.DB), its driver-manager files and the
# text files it saves.
#
#   examples/ledger/ledger.sh [BUILD_DIR]          the application, in a window
#   examples/ledger/ledger.sh [BUILD_DIR] --tour   the scripted tour, headless: it adds
#        23 records, edits one, resizes the window, selects with the keyboard, deletes
#        one, saves, prints and quits, leaving a snapshot of each screen in
#        BUILD_DIR/ledger/tour/shots and the printout in BUILD_DIR/ledger/tour/print
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
mode=${2:-}

# The parts, in the order of parts.txt, make one source text.
cd "$here"
for part in $(cat parts.txt); do cat "$part.kasm"; done > "$build/ledger.kasm"
"$build/tools/kasm" "$build/ledger.kasm" -o "$build/ledger.kvi"

work="$build/ledger"
[ "$mode" = --tour ] && work="$build/ledger/tour" && rm -rf "$work"
mkdir -p "$work"
cd "$work"

if [ "$mode" != --tour ]; then
  exec "$build/korvin" "$build/ledger.kvi"
fi

mkdir -p shots print
QT_QPA_PLATFORM=offscreen KORVIN_INPUT="$here/tour.script" KORVIN_SNAPSHOT_DIR="$work/shots" \
  KORVIN_PRINT_TO="$work/print" "$build/korvin" "$build/ledger.kvi"
echo "The tour of Korvin Ledger ran in $work:"
echo "  snapshots of each screen: $work/shots/ ($(ls shots | wc -l) PNG files; window-0.png is the last screen)"
echo "  printout:                 $work/print/print-1.pdf"
echo "  database:                 $work/LEDGER.DB"
echo "  saved text file:          $work/LEDGER.TXT"
