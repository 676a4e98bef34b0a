# Sourced by the scripts that run our Windows programs: a Wine prefix under the build
# folder (made once, reused), an Xvfb display and a persistent wineserver for this run.
# Only the processes started here are stopped again, by pid, however the run ends.
#
# TWINLEAF_WINEPREFIX names another prefix. A crash's backtrace from Wine's debugger goes
# to the crashing program's output, or into a file of its own in TWINLEAF_CRASH_FOLDER
# when that is set.

wine_session_start() {
  local build=$1
  export WINEPREFIX="${TWINLEAF_WINEPREFIX:-$build/wineprefix}"
  export WINEARCH=win32
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  mkdir -p "$WINEPREFIX"
  # Wine takes a prefix only from its owner. The test command, run as root, hands the
  # build folder's prefix to its ordinary user; root's own runs there (the demo, the fault
  # sweep) take it back.
  if [ "$(id -u)" = 0 ] && [ -z "${TWINLEAF_WINEPREFIX:-}" ] &&
      [ -n "$(find "$WINEPREFIX" -maxdepth 0 ! -user 0)" ]; then
    chown -R root: "$WINEPREFIX"
  fi

  local fdfile fresh=
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
  _XVFB_PID=$!
  if declare -F twinleaf_at_exit >/dev/null; then
    twinleaf_at_exit wine_session_stop
  else
    trap wine_session_stop EXIT
  fi
  trap 'exit 130' INT TERM
  local i
  for i in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  if [ ! -s "$fdfile" ]; then
    echo "Xvfb did not start" >&2
    rm -f "$fdfile"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile"

  wineserver -f -p >/dev/null 2>&1 &
  _WINESERVER_PID=$!

  # The marker holds the version of the settings below: a prefix made with older ones
  # is brought up to date.
  local settings=2
  if [ "$(cat "$WINEPREFIX/.twinleaf-ready" 2>/dev/null)" != "$settings" ]; then
    _wine_session_stage "Wine prefix: making $WINEPREFIX (once, about 10 s)"
    # Made as a Japanese Windows is installed, whichever script makes it first: the
    # prefix keeps the system fonts (captions, message boxes) of the locale it is made
    # in, and the pictures show the Japanese ones.
    LC_ALL=${TWINLEAF_WINE_LOCALE:-ja_JP.UTF-8} wineboot -i >/dev/null 2>&1
    # Without a window manager Wine waits ~2 s on every closing window; unmanaged
    # windows close at once.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    # A crash writes Wine's backtrace to the crashing program's output instead of
    # opening the crash dialog, which no one would close on this display.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >/dev/null 2>&1
    echo "$settings" >"$WINEPREFIX/.twinleaf-ready"
    fresh=1
  else
    _wine_session_stage "Wine prefix: $WINEPREFIX, made by an earlier run"
  fi
  # Title-bar buttons draw their glyphs from the symbol font Marlett, which Wine here
  # loads only from the prefix's own font folder, not from where fonts-wine puts it.
  local marlett=/usr/share/wine/fonts/marlett.ttf fonts=$WINEPREFIX/drive_c/windows/Fonts
  if [ -f "$marlett" ] && ! cmp -s "$marlett" "$fonts/marlett.ttf"; then
    mkdir -p "$fonts" && cp "$marlett" "$fonts/marlett.ttf"
  fi
  local debugger
  debugger=$(_wine_crash_debugger)
  if [ "$(cat "$WINEPREFIX/.twinleaf-debugger" 2>/dev/null)" != "$debugger" ]; then
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
      /t REG_SZ /d "$debugger" /f >/dev/null 2>&1
    echo "$debugger" >"$WINEPREFIX/.twinleaf-debugger"
  fi
  # Start Wine's background services now, away from the callers' output pipes: a
  # service that inherited a test's pipe would keep CTest waiting for its end. Wine's
  # own words go to the terminal when it cannot start in the prefix (one of another
  # user's, say).
  # (Into a file: the services would keep a pipe open for ever.)
  local said
  said=$(mktemp)
  if ! wine cmd.exe /c exit >"$said" 2>&1 </dev/null; then
    echo "Wine cannot start in $WINEPREFIX as $(id -un):" >&2
    grep -v '^$' "$said" | tail -n 5 | sed 's/^/    /' >&2
    rm -f "$said"
    return 1
  fi
  rm -f "$said"
  if [ -n "$fresh" ]; then
    # Making a prefix leaves a second set of Wine's services running beside the first
    # (two services.exe); while they run, a program with windows can wait for the
    # desktop, up to about 20 s under load. A fresh server starts them once.
    wineserver -k >/dev/null 2>&1 || true
    wait "$_WINESERVER_PID" 2>/dev/null || true
    wineserver -f -p >/dev/null 2>&1 &
    _WINESERVER_PID=$!
    wine cmd.exe /c exit >/dev/null 2>&1 </dev/null
  fi
}

# A stage line of a talking run (scripts/build.sh), when the caller has one.
_wine_session_stage() {
  if declare -F twinleaf_stage >/dev/null; then twinleaf_stage "$@"; fi
}

# The command Wine starts for a crashing program: by default its backtrace goes to the
# program's output; with TWINLEAF_CRASH_FOLDER a script writes it to crash-PID-N.txt there.
# The script names winedbg by its full path: the environment Wine 8 gives the debugger
# has lost PATH.
_wine_crash_debugger() {
  local folder=${TWINLEAF_CRASH_FOLDER:-}
  if [ -z "$folder" ]; then
    echo 'winedbg --auto %ld %ld'
    return
  fi
  mkdir -p "$folder"
  local target
  target="$(winepath -w "$folder" 2>/dev/null)\crash-%1-%RANDOM%%RANDOM%.txt"
  printf '@echo off\r\nC:\\windows\\system32\\winedbg.exe --auto %%1 %%2 >"%s" 2>&1\r\n' \
    "$target" >"$folder/debugger.cmd"
  echo "\"$(winepath -w "$folder/debugger.cmd" 2>/dev/null)\" %ld %ld"
}

wine_session_stop() {
  if [ -n "${_WINESERVER_PID:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    kill "$_WINESERVER_PID" 2>/dev/null || true
    wait "$_WINESERVER_PID" 2>/dev/null || true
    _WINESERVER_PID=
    _wine_server_folder_remove
  fi
  if [ -n "${_XVFB_PID:-}" ]; then
    kill "$_XVFB_PID" 2>/dev/null || true
    wait "$_XVFB_PID" 2>/dev/null || true
    _XVFB_PID=
  fi
}

# Debian's Wine keeps a server's folder for the prefix, wine-XXXXXX/server-DEVICE-INODE
# in the temporary folder, after the server has ended, and another user's Wine refuses
# the prefix while that folder is there: root's (the demo's), after the test command's
# user has run in the prefix. The folder goes when it is this user's and no server
# listens in it.
_wine_server_folder_remove() {
  local id folder
  id=$(stat -c %D "$WINEPREFIX")-$(printf '%x' "$(stat -c %i "$WINEPREFIX")") || return 0
  for folder in /tmp/wine-*/"server-$id"; do
    if [ -O "$folder" ] && [ ! -S "$folder/socket" ]; then
      rm -rf "$folder"
      rmdir "$(dirname "$folder")" 2>/dev/null || true
    fi
  done
}

# Our Windows programs run under the locale twinleaf_japanese_locale (scripts/build.sh)
# chose, if any; everything else keeps the user's.
wine() {
  env ${TWINLEAF_WINE_LOCALE:+LC_ALL=$TWINLEAF_WINE_LOCALE} wine "$@"
}

# The Windows path of a Linux path, as the Python drivers give it (scripts/stack.py).
winpath() { python3 "$(dirname "${BASH_SOURCE[0]}")/stack.py" winpath "$1"; }
