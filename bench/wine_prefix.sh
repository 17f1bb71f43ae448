# Sourced by the bench scripts that run programs under Wine: a 32-bit prefix of their own in
# build/bench/wineprefix (null graphics driver: headless), with a persistent wine server.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
export WINEPREFIX=$root/build/bench/wineprefix
unset DISPLAY LC_ALL
if [ ! -f "$WINEPREFIX/.bench-ready" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.bench-ready"
fi
wineserver -p || true
wine cmd /c exit </dev/null >/dev/null 2>&1
