#!/usr/bin/env bash
# The OpenWrt package's init script, run as a router runs it: /etc/init.d/ddnsd ACTION
# through its #!/bin/sh /etc/rc.common line, with busybox as /bin/sh, in a private mount
# namespace whose /etc is this test's own (rc.common's stand-in, the script, a ddns.conf or
# none). The stand-in records every procd call and what procd would do; the test checks the
# daemon's command line, respawn, term timeout, tracked file and log output, that no trigger
# is added, that start without a configuration registers nothing and says so once, and that
# reload restarts the daemon only when the configuration changed.
#   tests/openwrt/init_script_test.sh [FEED_DIR]     (default: openwrt/ddnsd; root)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
feed=${1:-$here/../../openwrt/ddnsd}
init=$feed/files/ddnsd.init
# 77: skipped, on a machine set up for the test suite alone (tools/setup-ci installs busybox).
busybox=$(command -v busybox) || { echo "init_script_test: busybox is missing (tools/setup-ci)" >&2; exit 77; }
[ -f "$init" ] || { echo "init_script_test: no $init" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/etc/init.d" "$tmp/state"
install -m 0644 "$here/rc.common" "$tmp/etc/rc.common"
install -m 0755 "$init" "$tmp/etc/init.d/ddnsd"
record=$tmp/record

failures=0
fail() {
  echo "FAIL: $case_name: $*" >&2
  failures=$((failures + 1))
}

# run ACTION: the init script's action, its procd calls in $record, its output in
# $tmp/stdout and $tmp/stderr, its exit status in $status.
run() {
  : >"$record"
  status=0
  timeout --kill-after=5 60 unshare --mount --propagation private -- bash -c '
    mount --bind "$1" /bin/sh && cmp -s /bin/sh "$1" && mount --bind "$2" /etc && shift 2 &&
      exec env -i "$@"' \
    run "$busybox" "$tmp/etc" \
    PATH="$here/bin:/usr/sbin:/usr/bin:/sbin:/bin" PROCD_RECORD="$record" PROCD_STATE="$tmp/state" \
    /etc/init.d/ddnsd "$1" </dev/null >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
}

count() { grep -cFx -- "$1" "$record" || true; }
expect_once() {
  [ "$(count "$1")" = 1 ] || fail "expected once: $1"
}
expect_none() {
  if grep -qE -- "$1" "$record"; then fail "expected no line matching $1: $(grep -E -- "$1" "$record" | head -1)"; fi
}
expect_status() {
  [ "$status" = "$1" ] || fail "exit status $status, expected $1"
}
expect_stderr_lines() {
  [ "$(wc -l <"$tmp/stderr")" = "$1" ] || fail "$(wc -l <"$tmp/stderr") lines on standard error, expected $1"
}
show_on_failure() {
  if [ "$failures" != "$1" ]; then
    sed 's/^/  record | /' "$record" >&2
    sed 's/^/  stderr | /' "$tmp/stderr" >&2
  fi
}

write_conf() {
  printf 'DDNS_ZUNA_USER = router-user\nDDNS_ZUNA_PWD = %s\nDDNS_SERVER = 192.0.2.1\nPORT = 80\nSCRIPT_NAME = /ddns/update\n' \
    "$1" >"$tmp/etc/ddns.conf"
  chmod 600 "$tmp/etc/ddns.conf"
}

case_name="start with a configuration"
before=$failures
write_conf first-password
run start
expect_status 0
expect_once 'procd_open_service [ddnsd] [/etc/init.d/ddnsd]'
expect_once 'procd_open_instance'
expect_once 'procd_set_param [command] [/usr/sbin/ddnsd] [--foreground]'
expect_none '^procd_append_param'
expect_once 'procd_set_param [respawn] [3600] [40] [0]'
expect_once 'procd_set_param [term_timeout] [10]'
expect_once 'procd_set_param [file] [/etc/ddns.conf]'
expect_once 'procd_set_param [stderr] [1]'
expect_once 'procd_close_instance'
expect_once 'procd: start instance'
# The daemon watches the addresses itself, drops root itself and fences itself in.
expect_none 'trigger|validat|\[netdev\]|\[user\]|\[group\]|\[seccomp\]|\[jail\]'
expect_none '^procd: error'
expect_stderr_lines 0
show_on_failure "$before"

case_name="reload with the configuration unchanged"
before=$failures
run reload
expect_status 0
expect_once 'procd_set_param [command] [/usr/sbin/ddnsd] [--foreground]'
expect_once 'procd: instance unchanged'
expect_none '^procd: (restart|stop|start)'
show_on_failure "$before"

case_name="reload with a changed configuration"
before=$failures
write_conf second-password
run reload
expect_status 0
expect_once 'procd: restart instance'
show_on_failure "$before"

case_name="reload after the configuration was removed"
before=$failures
rm "$tmp/etc/ddns.conf"
run reload
expect_status 0
expect_none '^procd_open_instance'
expect_once 'procd: stop instance'
show_on_failure "$before"

case_name="start without a configuration"
before=$failures
rm -f "$tmp/state/"*
run start
expect_status 0
expect_none '^procd_open_instance'
expect_none '^procd_set_param'
expect_once 'procd: no instance'
[ "$(grep -c '^logger ' "$record" || true)" = 1 ] || fail "expected one logger call"
grep '^logger ' "$record" | grep -qF '/etc/ddns.conf' || fail "the message does not name /etc/ddns.conf"
expect_stderr_lines 1
grep -qF /etc/ddns.conf "$tmp/stderr" || fail "standard error does not name /etc/ddns.conf"
show_on_failure "$before"

if ((failures)); then
  echo "init_script_test: $failures checks failed" >&2
  exit 1
fi
echo "init_script_test: all checks passed"
