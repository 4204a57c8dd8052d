#!/usr/bin/env bash
# The installed machine: what `cmake --install` puts where, that it runs from wherever
# the tree lands, the manual pages, the Debian package and the MIME entry.
#
#   install_test.sh PART BUILD_DIR SOURCE_DIR VERSION
#
# PART is one of: tree, manual, package, mime (the tests), system (a CI step). Every
# part installs afresh into a temporary place and removes it again, so the parts run side
# by side.
set -u
part=$1 build=$2 source=$3 version=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected [$3], got [$2]"; }
expect_has() { case "$2" in *"$3"*) ;; *) fail "$1: [$3] missing in: ${2:0:400}" ;; esac; }

# Installs into $tmp/dest with the prefix /opt/korvin, then moves the tree to
# $tmp/moved: what runs afterwards runs from a place the build never knew.
install_tree() {
  DESTDIR="$tmp/dest" cmake --install "$build" --prefix /opt/korvin > "$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
  mv "$tmp/dest/opt/korvin" "$tmp/moved"
  root=$tmp/moved
  doc=$root/share/doc/korvin
}

part_tree() {
  install_tree
  for f in bin/korvin bin/kasm bin/kdis bin/kbind; do
    [ -x "$root/$f" ] || fail "$f is not an installed executable"
  done
  for f in share/man/man1/korvin.1 share/man/man1/kasm.1 share/man/man1/kdis.1 share/man/man1/kbind.1 \
           share/doc/korvin/README.md share/doc/korvin/docs/tools.md share/doc/korvin/docs/headless.md \
           share/doc/korvin/examples/hello.kasm share/doc/korvin/examples/ledger/tour.script \
           share/doc/korvin/examples/ledger/parts.txt share/mime/packages/korvin.xml \
           share/applications/korvin.desktop share/icons/hicolor/scalable/apps/korvin.svg \
           share/icons/hicolor/scalable/mimetypes/application-x-korvin-image.svg; do
    [ -f "$root/$f" ] || fail "$f is not installed"
  done
  [ -x "$doc/examples/ledger/ledger.sh" ] || fail "ledger.sh is not executable"
  # One file: the interface library travels inside the machine, nothing else is installed
  # beside the executables.
  expect_eq "files in bin" "$(ls "$root/bin" | tr '\n' ' ')" "kasm kbind kdis korvin "
  expect_eq "installed libraries" "$(find "$root" -name '*.so*' | wc -l)" "0"

  expect_eq "korvin --version" "$("$root/bin/korvin" --version)" "korvin $version"

  # A program assembled, run, bound and run as itself, with the installed tools only.
  cd "$tmp" || exit 1
  "$root/bin/kasm" "$doc/examples/hello.kasm" -o hello.kvi || fail "kasm of hello.kasm"
  err=$("$root/bin/korvin" hello.kvi 2>&1 >/dev/null); status=$?
  expect_eq "status of hello.kvi" "$status" 0
  expect_has "debug output of hello.kvi" "$err" "Hello from Korvin"
  "$root/bin/kbind" --machine "$root/bin/korvin" hello.kvi -o hello || fail "kbind"
  err=$(./hello --version 2>&1 >/dev/null); status=$?
  expect_eq "status of the bound hello" "$status" 0
  expect_has "debug output of the bound hello (options belong to the program)" "$err" "Hello from Korvin"
  "$root/bin/kdis" hello -o back.kasm && "$root/bin/kasm" back.kasm -o back.kvi && cmp -s hello.kvi back.kvi ||
    fail "kdis of the bound program does not assemble back to its image"

  # The ledger's tour, from the installed example, with nothing of the build on the PATH:
  # the script finds the machine in the tree it was installed with. Its windows need the
  # interface library from inside the installed machine. It must leave what the same tour
  # leaves when run by the build's machine from the source tree.
  out=$(cd / && env -u ODBCSYSINI -u ODBCINSTINI -u ODBCINI PATH=/usr/bin:/bin \
        sh "$doc/examples/ledger/ledger.sh" "$tmp/work" --tour 2>"$tmp/tour.err"); status=$?
  expect_eq "status of the installed ledger's tour" "$status" 0
  expect_eq "standard error of the tour" "$(cat "$tmp/tour.err")" ""
  expect_has "the tour's summary" "$out" "The tour of Korvin Ledger ran in $tmp/work/ledger/tour"
  mkdir -p "$tmp/build/tools"
  ln -s "$build/korvin" "$tmp/build/korvin" && ln -s "$build/tools/kasm" "$tmp/build/tools/kasm"
  (cd / && env -u ODBCSYSINI -u ODBCINSTINI -u ODBCINI \
     sh "$source/examples/ledger/ledger.sh" "$tmp/build" --tour >/dev/null 2>&1) || fail "the tour in the build"
  tour=$tmp/work/ledger/tour
  expect_has "the saved ledger" "$(head -1 "$tour/LEDGER.TXT" 2>/dev/null)" "# Korvin Ledger"
  expect_eq "the saved ledger against the build's" "$(cat "$tour/LEDGER.TXT" 2>/dev/null)" \
    "$(cat "$tmp/build/ledger/tour/LEDGER.TXT" 2>/dev/null)"
  expect_eq "the screens against the build's" "$(ls "$tour/shots" 2>/dev/null)" \
    "$(ls "$tmp/build/ledger/tour/shots" 2>/dev/null)"
  [ -s "$tour/print/print-1.pdf" ] || fail "the tour left no printout"
  [ -s "$tour/shots/window-0.png" ] || fail "the tour left no final screen"

  # A copy of the example outside any installed tree takes korvin and kasm from the PATH,
  # and says so plainly when they are not there.
  cp -r "$doc/examples/ledger" "$tmp/copy"
  out=$(printf q | PATH="$root/bin:/usr/bin:/bin" sh "$tmp/copy/ledger.sh" "$tmp/work2" 2>&1); status=$?
  expect_eq "status of the ledger found on the PATH (quit at once): $out" "$status" 0
  [ -f "$tmp/work2/ledger/ODBCINST.INI" ] || fail "the ledger found on the PATH did not start"
  err=$(PATH=/usr/bin:/bin sh "$tmp/copy/ledger.sh" "$tmp/work3" 2>&1 </dev/null); status=$?
  if [ -x /usr/bin/korvin ]; then
    echo "note: korvin is installed in /usr/bin; the case without a machine is skipped" >&2
  else
    expect_eq "status of the ledger without a machine" "$status" 1
    expect_has "message of the ledger without a machine" "$err" "korvin and kasm are neither"
  fi
}

part_manual() {
  install_tree
  # Every KORVIN_* setting the machine reads (names built at run time, such as
  # KORVIN_COM1 from "KORVIN_COM", appear with their number).
  settings=$(grep -rhoE '"KORVIN_[A-Z0-9_]+"' "$source/src" | tr -d '"' | sort -u)
  [ -n "$settings" ] || fail "no KORVIN_ settings found in the source"
  for tool in korvin kasm kdis kbind; do
    page=$root/share/man/man1/$tool.1
    text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$tmp/warnings" | col -bx | tr -s ' '); status=$?
    expect_eq "man -l $tool.1" "$status" 0
    expect_eq "warnings of $tool.1" "$(cat "$tmp/warnings")" ""
    expect_has "$tool.1 NAME" "$text" "$tool - "
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
      printf '%s\n' "$text" | grep -qx " *$section *" || fail "$tool.1 has no section $section"
    done
    # Every option of the usage the program prints is explained on its page.
    usage=$("$root/bin/$tool" 2>&1 </dev/null); usage_status=$?
    opts=$(printf '%s\n' "$usage" | grep -oE '(^|[ [])--?[a-z]+' | tr -d ' [')
    [ -n "$opts" ] || fail "$tool prints no options in its usage: $usage"
    for opt in $opts; do
      expect_has "$tool.1 explains $opt" "$text" "$opt"
    done
    # The status of a usage error is among the page's exit statuses.
    printf '%s\n' "$text" | sed -n '/^EXIT STATUS/,/^FILES/p' | grep -qE "^ *$usage_status " ||
      fail "$tool.1 does not give the exit status $usage_status of a usage error"
  done
  korvin_text=$(MANWIDTH=80 man -l "$root/share/man/man1/korvin.1" 2>/dev/null | col -bx)
  for s in $settings; do
    expect_has "korvin.1 explains $s" "$korvin_text" "$s"
  done
}

part_package() {
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" > "$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
  deb=$(ls "$tmp"/pkg/korvin_"$version"_*.deb 2>/dev/null)
  [ -f "$deb" ] || { ls -R "$tmp/pkg" >&2; echo "FAIL: no korvin_${version}_*.deb" >&2; exit 1; }
  info=$(dpkg-deb --info "$deb")
  echo "$info"
  field() { dpkg-deb --field "$deb" "$1"; }
  expect_eq "Package" "$(field Package)" korvin
  expect_eq "Version" "$(field Version)" "$version"
  expect_eq "Architecture" "$(field Architecture)" "$(dpkg --print-architecture)"
  expect_has "Description" "$(field Description)" "run-time machine for Korvin"
  # The libraries the machine and its interface library link, and the driver manager
  # it opens by name; the drivers are suggested.
  depends=$(field Depends)
  depends_names=$(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//')
  for p in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libqt6printsupport6 libjpeg62-turbo libodbc2; do
    printf '%s\n' "$depends_names" | grep -qxF "$p" || fail "Depends has no $p: $depends"
  done
  suggests=$(field Suggests)
  for p in libsqliteodbc odbc-mariadb odbc-postgresql; do
    expect_has "Suggests" "$suggests" "$p"
  done

  contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
  for f in ./usr/bin/korvin ./usr/bin/kasm ./usr/bin/kdis ./usr/bin/kbind \
           ./usr/share/man/man1/korvin.1 ./usr/share/man/man1/kbind.1 \
           ./usr/share/doc/korvin/README.md ./usr/share/doc/korvin/examples/ledger/ledger.sh \
           ./usr/share/mime/packages/korvin.xml ./usr/share/applications/korvin.desktop \
           ./usr/share/icons/hicolor/scalable/apps/korvin.svg; do
    printf '%s\n' "$contents" | grep -qx "$f" || fail "the package has no $f"
  done
  outside=$(printf '%s\n' "$contents" | grep -vE '^\./(usr/?)?$|^\./usr/(bin|share)(/|$)')
  expect_eq "files outside /usr/bin and /usr/share" "$outside" ""

  # The packaged machine runs where the package is unpacked, and still carries the
  # interface library after stripping: a window opens and is pictured.
  dpkg-deb -x "$deb" "$tmp/root"
  expect_eq "packaged korvin --version" "$("$tmp/root/usr/bin/korvin" --version)" "korvin $version"
  printf '.routine main\n  .main\n  .num n\n    BUILTIN 437, "debug", "packaged", n\n    STOP #0\n.end\n' > "$tmp/p.kasm"
  "$tmp/root/usr/bin/kasm" "$tmp/p.kasm" -o "$tmp/p.kvi" || fail "packaged kasm"
  mkdir -p "$tmp/shots"
  err=$(KORVIN_SNAPSHOT_DIR="$tmp/shots" QT_QPA_PLATFORM=offscreen "$tmp/root/usr/bin/korvin" "$tmp/p.kvi" 2>&1 >/dev/null)
  expect_has "packaged korvin runs a program" "$err" "packaged"
  [ -s "$tmp/shots/window-0.png" ] || fail "the packaged machine pictured no window (interface library lost?)"
}

part_mime() {
  install_tree
  share=$root/share
  export XDG_DATA_HOME=$tmp/home-data XDG_DATA_DIRS=$share:/usr/share XDG_CONFIG_HOME=$tmp/home-config
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  # The generic desktop: xdg-mime asks the shared MIME database (through `mimetype`).
  unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID
  update-mime-database "$share/mime" || fail "update-mime-database"
  update-desktop-database "$share/applications" || fail "update-desktop-database"
  desktop-file-validate "$share/applications/korvin.desktop" || fail "desktop-file-validate"

  cd "$tmp" || exit 1
  "$root/bin/kasm" "$share/doc/korvin/examples/hello.kasm" -o hello.kvi || fail "kasm"
  cp hello.kvi hello                                         # a bare image without its extension
  cp hello.kvi hello.data
  "$root/bin/kbind" --machine "$root/bin/korvin" hello.kvi -o bound  # an executable: stays one
  { printf '\324BUX\231\010\000\000'; tail -c +9 hello.kvi; } > other-version
  printf 'not an image\n' > notes
  # file | expected type ("!" + type: anything but that type)
  while read -r file expected; do
    got=$(xdg-mime query filetype "$file" 2>&1)
    case "$expected" in
      !*) [ "$got" != "${expected#!}" ] || fail "xdg-mime query filetype $file: $got" ;;
      *) expect_eq "xdg-mime query filetype $file" "$got" "$expected" ;;
    esac
  done <<'CASES'
hello.kvi application/x-korvin-image
hello application/x-korvin-image
hello.data application/x-korvin-image
bound !application/x-korvin-image
other-version !application/x-korvin-image
notes text/plain
CASES
  expect_eq "default application" "$(xdg-mime query default application/x-korvin-image)" korvin.desktop
}

# The package installed on this machine with dpkg, run from /usr/bin and removed again
# (CI only: it needs root, or sudo, and a machine where korvin is not installed).
part_system() {
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  if dpkg-query -W korvin >/dev/null 2>&1 || [ -e /usr/bin/korvin ]; then
    echo "korvin is already installed on this machine: the system part is skipped" >&2
    return
  fi
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" > "$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
  deb=$(ls "$tmp"/pkg/korvin_"$version"_*.deb)
  $SUDO dpkg -i "$deb" || fail "dpkg -i: the declared dependencies are not what this machine has"
  expect_eq "/usr/bin/korvin --version" "$(/usr/bin/korvin --version)" "korvin $version"
  expect_eq "the package's files on the machine" "$(dpkg -L korvin | grep -c '^/usr/bin/k')" 4
  $SUDO dpkg -r korvin || fail "dpkg -r"
  [ ! -e /usr/bin/korvin ] || fail "/usr/bin/korvin is left after the package was removed"
}

case "$part" in
  tree|manual|package|mime|system) "part_$part" ;;
  *) echo "unknown part: $part" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "install $part: ok"
