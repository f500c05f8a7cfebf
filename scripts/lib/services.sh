# What scripts/test and the benchmarks share around the services they start (tests/services/*.sh):
# a 0755 work folder under /tmp named after PREFIX, the file that collects the services' process
# ids, and their stop on exit (TERM, up to 5 s, then KILL), with the work folder removed. HOME
# moves into the work folder and LPDEST/PRINTER are unset, so that no user's or machine's printer
# defaults reach the run.
#   source scripts/lib/services.sh; brannick_services_begin PREFIX     (sets $work)

brannick_stop_services() {
  local pid
  for pid in $(cat "$SERVICE_PIDS_FILE"); do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $(cat "$SERVICE_PIDS_FILE"); do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}

brannick_services_begin() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  chmod 755 "$work"
  export SERVICE_PIDS_FILE="$work/pids"
  : >"$SERVICE_PIDS_FILE"
  trap brannick_stop_services EXIT
  export HOME="$work/home"
  mkdir -p "$HOME"
  unset LPDEST PRINTER
}
