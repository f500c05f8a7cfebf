# An isolated print server for the tests: a cupsd of its own under "$work/cups", on loopback only,
# with no browsing and no authentication, so that lpadmin and the tests need no credentials and the
# machine's own CUPS is never touched.
#
# Sourced by scripts/test (and bench/run-print) with $work set to a 0755 folder and
# $SERVICE_PIDS_FILE naming the file that collects the services' process ids. Exports CUPS_SERVER
# (127.0.0.1:<port>) and BRANNICK_TEST_CUPS_DIR (the server's folder; cupsd.conf and the logs are
# there).

brannick_start_cupsd() {
  local dir="$work/cups"
  local port pid attempt tries
  mkdir -p "$dir"/{etc,spool/tmp,cache,state,log,run}
  chmod 755 "$dir" "$dir"/{etc,cache,state,log,run}
  # cupsd, running as root, gives the spool to its own user; as anyone else it keeps it.
  chmod 710 "$dir/spool"
  chmod 1770 "$dir/spool/tmp"
  # Without these two a queue with no driver takes no raw data.
  cp /etc/cups/raw.types /etc/cups/raw.convs "$dir/etc/" 2>/dev/null ||
    printf 'application/octet-stream\n' >"$dir/etc/raw.types"

  cat >"$dir/etc/cups-files.conf" <<EOF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerBin /usr/lib/cups
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
Printcap $dir/etc/printcap
FileDevice No
SystemGroup root
LogFileGroup root
EOF
  [ "$(id -u)" -eq 0 ] && printf 'User lp\nGroup lp\n' >>"$dir/etc/cups-files.conf"

  for attempt in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    # Something already answers there: take another port.
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    cat >"$dir/etc/cupsd.conf" <<EOF
LogLevel info
MaxLogSize 0
Listen 127.0.0.1:$port
Listen $dir/run/cups.sock
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
DefaultEncryption Never
DefaultShared No
IdleExitTimeout 0
JobRetryInterval 5
MaxJobTime 0
PreserveJobHistory No
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow from 127.0.0.1
  Allow from @LOCAL
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
    pid=$!
    for tries in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      # lpstat -r ends with 0 whether the scheduler runs or not: its words tell.
      if [ "$(lpstat -h "127.0.0.1:$port" -r 2>/dev/null)" = "scheduler is running" ]; then
        echo "$pid" >>"$SERVICE_PIDS_FILE"
        export CUPS_SERVER="127.0.0.1:$port"
        export BRANNICK_TEST_CUPS_DIR="$dir"
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  echo "cups.sh: the test print server did not start; see $dir/log" >&2
  cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null
  return 1
}

brannick_start_cupsd
