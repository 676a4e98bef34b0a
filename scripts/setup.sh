#!/usr/bin/env bash
# Brings a Debian 12 machine (run as root) to the state the build and the tests need;
# packages named as arguments are installed too (the benchmark names its own).
# Idempotent: when everything is present it changes nothing and runs no apt-get update.
set -euo pipefail

packages=(
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
  libz-mingw-w64-dev libstb-dev
  cmake make googletest
  wine wine32:i386
  xvfb xauth x11-utils imagemagick unpaper
  locales fonts-ipafont-gothic fonts-wine
  python3 time git
  exfatprogs exfat-fuse
  pandoc chromium qpdf poppler-utils fontconfig osslsigncode openssl
  "$@"
)

# Commands the build runs, with the package that provides each. dpkg can list a package
# as installed while its files are gone; such a package is installed again.
tools=(
  "i686-w64-mingw32-gcc-posix|gcc-mingw-w64-i686-posix"
  "i686-w64-mingw32-g++-posix|g++-mingw-w64-i686-posix"
  "i686-w64-mingw32-ar|binutils-mingw-w64-i686"
  "i686-w64-mingw32-windres|binutils-mingw-w64-i686"
  "i686-w64-mingw32-dlltool|binutils-mingw-w64-i686"
  "i686-w64-mingw32-objdump|binutils-mingw-w64-i686"
  "cmake|cmake"
  "wine|wine"
  "Xvfb|xvfb"
  "pandoc|pandoc"
  "chromium|chromium"
  "qpdf|qpdf"
  "pdffonts|poppler-utils"
  "fc-list|fontconfig"
  "osslsigncode|osslsigncode"
  "openssl|openssl"
)

need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "setup: missing: $*; run as root (or install them) first" >&2
    exit 1
  fi
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
run_quiet() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup: failed: $*" >&2
    exit 1
  fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_root "i386 architecture"
  run_quiet dpkg --add-architecture i386
fi

# apt_install WHAT [--reinstall] PACKAGE...: installs as root, after a fresh package list.
apt_install() {
  local what=$1
  shift
  need_root "$what"
  echo "setup: installing $what with apt-get (a few minutes, more on a slow mirror)"
  export DEBIAN_FRONTEND=noninteractive
  run_quiet apt-get update
  run_quiet apt-get install -y --no-install-recommends "$@"
}

# Packages of tools that are gone, however dpkg lists them.
tools_missing() {
  local entry
  for entry in "${tools[@]}"; do
    command -v "${entry%%|*}" >/dev/null || echo "${entry#*|}"
  done
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  apt_install "${missing[*]}" "${missing[@]}"
fi

mapfile -t broken < <(tools_missing | sort -u)
if [ ${#broken[@]} -gt 0 ]; then
  apt_install "files of ${broken[*]}" --reinstall "${broken[@]}"
  mapfile -t broken < <(tools_missing | sort -u)
  if [ ${#broken[@]} -gt 0 ]; then
    echo "setup: commands still missing after reinstalling ${broken[*]}" >&2
    exit 1
  fi
fi

if ! locale -a 2>/dev/null | grep -qiE '^ja_JP\.utf-?8$'; then
  need_root "ja_JP.UTF-8 locale"
  echo "setup: making the ja_JP.UTF-8 locale"
  if ! grep -qE '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
  fi
  run_quiet locale-gen
fi
