# Sourced by the e2e scripts that run the patcher beside `erisa patch apply`; needs `root`,
# `jobs`, `say` and `fail` set by the caller.

# Builds the native tool, the Windows patcher stub and the dialog driver, and sets erisa,
# stub and driver to them.
e2e_build_programs() {
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$jobs" --target erisa >/dev/null
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$jobs" --target patch e2e_driver >/dev/null
  erisa=$root/build/native/tools/erisa/erisa
  stub=$root/build/win32/app/patch.exe
  driver=$root/build/win32/tests/e2e/e2e_driver.exe
  local f
  for f in "$erisa" "$stub" "$driver"; do [ -f "$f" ] || fail "$f was not built"; done
}

# e2e_template_prefix DIR: makes DIR a fresh headless prefix (null graphics driver) of
# WINEARCH; the caller marks it ready once it has checked it, and later runs copy it.
e2e_template_prefix() {
  local template=$1
  say "making the template prefix ($WINEARCH; takes a while the first time)"
  rm -rf "$template"
  WINEPREFIX=$template LANG=C.UTF-8 wineboot -i </dev/null >/dev/null 2>&1 || true
  WINEPREFIX=$template wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  WINEPREFIX=$template wineserver -w
}
