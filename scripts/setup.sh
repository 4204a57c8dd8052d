#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent; safe to run as root on a fresh machine.
set -euo pipefail

PKGS=(
  build-essential cmake pkg-config
  libgtest-dev googletest
  qt6-base-dev libqt6svg6 qt6-base-dev-tools libgl-dev
  fonts-liberation fonts-dejavu-core
  libjpeg62-turbo-dev
  unixodbc unixodbc-dev libsqliteodbc sqlite3
  mariadb-server odbc-mariadb postgresql odbc-postgresql
  lua5.4 luajit bc
  libjpeg-turbo-progs poppler-utils
  python3
  xvfb xdotool xclip x11-utils x11-apps libx11-dev libxtst-dev cups printer-driver-cups-pdf
  libncurses-dev tmux
  dpkg-dev man-db bsdextrautils xdg-utils shared-mime-info libfile-mimeinfo-perl desktop-file-utils
  clang libclang-rt-dev
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
