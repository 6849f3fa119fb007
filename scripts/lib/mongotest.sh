# shellcheck shell=bash
# Sourced by scripts/run and scripts/dev: start_mongotest BINARY STATE_DIR starts the
# bundled MongoDB wire-protocol test server on a free loopback port, sets mongotest_pid
# and exports DBHOST for it. Returns 1 (with a message) when it does not come up.
start_mongotest() {
  local binary=$1 state=$2 line=
  env --default-signal=INT "$binary" --port 0 >"$state/mongotest.out" &
  mongotest_pid=$!
  # Its one line: "mongotest listening on ADDRESS:PORT".
  for _ in $(seq 200); do
    line=$(head -n 1 "$state/mongotest.out")
    [ -n "$line" ] && break
    kill -0 "$mongotest_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ $line != "mongotest listening on "* ]]; then
    echo "${0##*/}: the test MongoDB server did not start" >&2
    return 1
  fi
  export DBHOST=${line#mongotest listening on }
  echo "${0##*/}: test MongoDB server at $DBHOST" >&2
}
