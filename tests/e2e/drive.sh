# shellcheck shell=bash
# Sourced by the e2e scripts: runs a Windows program under the dialog driver so that a crash
# is seen whatever exit code Wine hands a Windows parent.
#
# e2e_drive DRIVER LOG PROGRAM [ARG...] -- STEP...
#   PROGRAM is a Windows path (Z:\...). The driver is started first and attaches to the
#   program, which this shell starts itself with wine: a process that Wine's own code kills
#   with a signal (a thread still being set up when the process ends, say) reads as exit
#   code 0 to a Windows parent, but its native parent sees the signal. Output of both goes
#   to LOG. Fails (status 1) when the driver fails or the program was killed by a signal.
e2e_drive() {
  local driver=$1 log=$2 program=$3
  shift 3
  local args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  local ready
  ready=$(mktemp -u "${TMPDIR:-/tmp}/e2e-ready.XXXXXX")
  wine "$driver" --attach "$program" "Z:${ready//\//\\}" "$@" </dev/null >>"$log" 2>&1 &
  local driver_pid=$!
  local waited=0
  until [ -e "$ready" ]; do
    if ! kill -0 "$driver_pid" 2>/dev/null || [ $waited -ge 600 ]; then
      wait "$driver_pid" || true
      echo "e2e_drive: the driver did not get ready" >>"$log"
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  rm -f "$ready"
  local outcome=0 driver_rc=0
  python3 "$(dirname "${BASH_SOURCE[0]}")/checks.py" run wine "$program" "${args[@]}" \
    </dev/null >>"$log" 2>&1 || outcome=$?
  wait "$driver_pid" || driver_rc=$?
  [ "$outcome" -eq 0 ] && [ "$driver_rc" -eq 0 ]
}
