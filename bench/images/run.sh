#!/usr/bin/env bash
# Pictures: KEEP_BOX + SHOW_BOX of 512 x 512 (1000 times), BMP write + read of
# 1024 x 768 (100 times), and one 4000 x 3000 JPEG decoded, beside djpeg decoding the
# same file. Times are the best wall time of several runs, with and without the
# machine's start-up (the time of an empty program; for the JPEG, of a program that
# decodes an 8 x 8 JPEG, which starts the window toolkit as the big one does).
# Usage: bench/images/run.sh [BUILD_DIR] [RUNS]   (needs cjpeg and djpeg: libjpeg-turbo-progs)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
runs="${2:-3}"
kasm="$build/tools/kasm"
korvin="$build/korvin"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export QT_QPA_PLATFORM=offscreen

best() {  # best wall time in seconds of "$@" over $runs runs, run in $tmp
  local b=""
  for _ in $(seq "$runs"); do
    local s e t
    s=$(date +%s.%N); (cd "$tmp" && "$@" >/dev/null 2>&1); e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

python3 "$here/make_pictures.py" "$tmp"
cjpeg -quality 90 -outfile "$tmp/photo.jpg" "$tmp/photo.ppm"
cjpeg -quality 100 -outfile "$tmp/picture.jpg" "$tmp/picture.ppm"
python3 -c 'import sys; sys.stdout.buffer.write(b"P6 8 8 255\n" + bytes(range(192)))' > "$tmp/tiny.ppm"
cjpeg -outfile "$tmp/tiny.jpg" "$tmp/tiny.ppm"
djpeg -bmp -outfile "$tmp/picture.bmp" "$tmp/picture.jpg"
for p in empty keep_show bmp jpeg jpeg_tiny; do "$kasm" "$here/$p.kasm" -o "$tmp/$p.kvi"; done

base=$(best "$korvin" "$tmp/empty.kvi")
picture_base=$(best "$korvin" "$tmp/jpeg_tiny.kvi")
printf '%-28s %9s %9s\n' benchmark total "net"
for p in keep_show bmp jpeg; do
  t=$(best "$korvin" "$tmp/$p.kvi")
  b=$base
  [ "$p" = jpeg ] && b=$picture_base
  printf '%-28s %9.3f %9.3f\n' "$p" "$t" "$(echo "$t - $b" | bc -l)"
  [ "$p" = jpeg ] && k=$(echo "$t - $b" | bc -l)
done
d=$(best djpeg -outfile /dev/null "$tmp/photo.jpg")
printf '%-28s %9.3f\n' "djpeg (same file)" "$d"
printf '%-28s %9.2f\n' "jpeg net / djpeg" "$(echo "$k / $d" | bc -l)"
