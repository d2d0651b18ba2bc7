# What the system checks share (steps, failures, their end, the sandbox); each check
# sources it and calls check_begin first:
#   . "$(dirname "$0")/lib.sh"
#   check_begin NAME
# The working directory is then the tree's root ($repo), $tmp a directory of the check's
# own, and on any exit the steps given to at_exit run (the last given first), every
# process the check started and that still runs is killed, and $tmp goes.
# shellcheck shell=bash

# check_begin NAME: the check's name, its start, its directory and its exit.
check_begin() {
  check_name=$1
  check_start=$SECONDS
  failures=0
  exit_steps=()
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  cd "$repo" || exit 1
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/ddnsd-$check_name.XXXXXX")
  trap check_exit EXIT
  trap 'exit 130' INT TERM HUP
}

# at_exit COMMAND: a command line (one string) for the end of the check.
at_exit() { exit_steps+=("$1"); }

check_exit() {
  local status=$? i pid
  set +e
  trap - EXIT
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do eval "${exit_steps[i]}"; done
  # A sandbox that ends takes its namespaces, and all in them, with it.
  for pid in $(descendants); do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  # An overlay's work directory may hold entries without permissions.
  chmod -R u+rwx "$tmp" 2>/dev/null
  rm -rf "$tmp"
  exit "$status"
}

# Every process this shell started that still runs, by the parent links.
descendants() {
  local d stat
  for d in /proc/[0-9]*; do
    { read -r stat <"$d/stat"; } 2>/dev/null || continue
    # shellcheck disable=SC2086  # the fields after the name are words
    set -- ${stat##*) }
    echo "${d#/proc/} $2"
  done | awk -v root=$$ -v self="$BASHPID" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        q = p
        while (q in parent && q != root && q != self) q = parent[q]
        if (q == root && p != root) print p
      }
    }'
}

step() { echo "== $check_name: $* ($((SECONDS - check_start)) s)"; }
ok() { echo "$check_name: ok: $*"; }
# A failed check: counted, and the check goes on; check_end reports them.
fail() { echo "$check_name: FAIL: $*" >&2; failures=$((failures + 1)); }
# A failure after which nothing more can be checked.
die() { echo "$check_name: $*" >&2; exit 1; }
# check_end WHAT: exits 1 if a check failed, else says WHAT passed.
check_end() {
  if ((failures)); then
    echo "$check_name: $failures check(s) failed, in $((SECONDS - check_start)) s" >&2
    exit 1
  fi
  echo "$check_name: $*, in $((SECONDS - check_start)) s"
}

# wait_for SECONDS COMMAND...: until COMMAND succeeds, at most SECONDS.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# configured PRESET: configures build/PRESET unless it was (a configure that stopped
# halfway leaves a cache but no build.ninja); the output shows on failure.
configured() {
  [ -f "build/$1/build.ninja" ] && return 0
  cmake --preset "$1" >"$tmp/configure-$1.log" 2>&1 || { cat "$tmp/configure-$1.log" >&2; die "cmake --preset $1 failed"; }
}

# built PRESET [TARGET...]: configures and builds it (niced: the suites beside see the
# processor first).
built() {
  local preset=$1
  shift
  configured "$preset"
  local targets=()
  (($#)) && targets=(--target "$@")
  nice cmake --build --preset "$preset" ${DDNSD_BUILD_JOBS:+-j "$DDNSD_BUILD_JOBS"} "${targets[@]}"
}

# sandbox SECONDS DIR HOST COMMAND...: COMMAND in a sandbox of its own (tools/sandbox: DIR's
# files at /etc and /var/log, HOST at 127.0.0.1), killed with all in it after SECONDS.
sandbox() {
  local limit=$1
  shift
  # unshare ignores SIGTERM while it waits: KILL, whose end (--kill-child) takes the rest.
  timeout -s KILL "$limit" "$repo/tools/sandbox" "$@"
}

# fake_server_port FILE: the port the fake update server writing FILE listens on, once it
# says so (at most 10 s); nothing when it does not.
fake_server_port() {
  local port='' i
  for ((i = 0; i < 100; i++)); do
    port=$(sed -n 's/^ddnsd-fake-server: listening on 127.0.0.1 port \([0-9]*\)$/\1/p' "$1" 2>/dev/null)
    [ -n "$port" ] && break
    sleep 0.1
  done
  echo "$port"
}
