# An isolated Firebird server for the tests: /usr/sbin/firebird with a root folder of its own under
# "$work/firebird" (its own firebird.conf, security database, lock folder and databases), listening
# on a free port of loopback only. The machine's own Firebird (its security database, its
# /tmp/firebird lock folder) is never touched.
#
# Sourced by scripts/test with $work set to a 0755 folder and $SERVICE_PIDS_FILE naming the file
# that collects the services' process ids. Sourced with BRANNICK_FIREBIRD_FUNCTIONS_ONLY set, it
# only defines brannick_start_firebird_in (tests/services/private-firebird). Exports:
#   BRANNICK_TEST_FB_HOST      "127.0.0.1/<port>", the server part of a database name ("host/port:path")
#   BRANNICK_TEST_FB_PORT      the port
#   BRANNICK_TEST_FB_DIR       the server's folder; it serves databases only in its db/ subfolder
#   BRANNICK_TEST_FB_PASSWORD  SYSDBA's password on that server
#   BRANNICK_TEST_FB_ALIAS     an alias of its databases.conf, naming db/etichette.fdb (not created)
#   BRANNICK_TEST_FB_USER2, BRANNICK_TEST_FB_PASSWORD2
#                              a second user, allowed to create databases, whose password holds a
#                              double quote
#   FIREBIRD_LOCK              a lock folder of the tests' own for the embedded engine

brannick_firebird_conf() {
  cat >"$1/firebird.conf" <<EOF
RemoteServicePort = $2
RemoteBindAddress = 127.0.0.1
DatabaseAccess = Restrict $1/db
SecurityDatabase = $1/security3.fdb
UdfAccess = None
ServerMode = Super
EOF
}

# Starts a server rooted at the folder DIR and prints "PID PORT PASSWORD PASSWORD2" (SYSDBA's and
# OPERATORE's passwords, neither with blanks) on one line; it exports nothing.
brannick_start_firebird_in() {
  local dir="$1"
  local lib=/usr/lib/x86_64-linux-gnu/firebird/3.0
  local conf=/etc/firebird/3.0
  local port pid password password2
  mkdir -p "$dir"/{lock,db,intl,log,embedded-lock}
  chmod 755 "$dir" "$dir/db"
  # Copies, not links: the server resolves its files under its own root.
  cp /var/lib/firebird/3.0/system/security3.fdb "$dir/security3.fdb"
  chmod 644 "$dir/security3.fdb"
  cp "$lib/firebird.msg" "$dir/firebird.msg"
  cp "$conf/plugins.conf" "$dir/plugins.conf"
  cp "$lib/intl/libfbintl.so" "$dir/intl/libfbintl.so"
  cp "$conf/fbintl.conf" "$dir/intl/fbintl.conf"
  printf 'Etichette = %s\n' "$dir/db/etichette.fdb" >"$dir/databases.conf"
  brannick_firebird_conf "$dir" 3050

  # SYSDBA's password is random, letters and digits; the second user's holds a double quote.
  password="T$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  password2='Op"'"$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
  # Embedded, under the server's own root, so that the users go into the copy that
  # SecurityDatabase names (without FIREBIRD they would land in the machine's security database).
  printf '%s\n' \
    "CREATE OR ALTER USER SYSDBA PASSWORD '$password' USING PLUGIN Srp;" \
    "CREATE OR ALTER USER OPERATORE PASSWORD '$password2' USING PLUGIN Srp;" \
    "GRANT CREATE DATABASE TO USER OPERATORE;" \
    "COMMIT;" >"$dir/log/users.sql"
  # isql-fb exits 0 after some failed statements: anything it says is a failure.
  if ! FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" isql-fb -q -b -user SYSDBA -i "$dir/log/users.sql" \
    "$dir/security3.fdb" >"$dir/log/isql.out" 2>&1 || [ -s "$dir/log/isql.out" ]; then
    echo "firebird.sh: could not set the users of the test server" >&2
    cat "$dir/log/isql.out" >&2
    return 1
  fi

  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    # Something already answers there: take another port.
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    brannick_firebird_conf "$dir" "$port"
    FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" /usr/sbin/firebird >"$dir/log/firebird.out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "$pid $port $password $password2"
        return 0
      fi
      sleep 0.1
    done
    # scripts/test runs with set -e: a server that is already gone must not end it here.
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "firebird.sh: the test Firebird server did not start; see $dir/log" >&2
  cat "$dir/log/firebird.out" "$dir/firebird.log" >&2 2>/dev/null
  return 1
}

brannick_start_firebird() {
  local dir="$work/firebird" started pid port password password2
  started=$(brannick_start_firebird_in "$dir") || return 1
  read -r pid port password password2 <<<"$started"
  echo "$pid" >>"$SERVICE_PIDS_FILE"
  export BRANNICK_TEST_FB_HOST="127.0.0.1/$port"
  export BRANNICK_TEST_FB_PORT="$port"
  export BRANNICK_TEST_FB_DIR="$dir"
  export BRANNICK_TEST_FB_PASSWORD="$password"
  export BRANNICK_TEST_FB_ALIAS="Etichette"
  export BRANNICK_TEST_FB_USER2="OPERATORE"
  export BRANNICK_TEST_FB_PASSWORD2="$password2"
  export FIREBIRD_LOCK="$dir/embedded-lock"
}

[ -n "${BRANNICK_FIREBIRD_FUNCTIONS_ONLY:-}" ] || brannick_start_firebird
