#!/usr/bin/env bash
# The OpenWrt package's Makefile, read without the SDK: it names the licence and its file,
# its PKG_VERSION is the project's version, it creates the daemon's user, keeps both
# configurations as conffiles (the UCI one root's alone), builds the daemon alone, leaves
# to cmake.mk and the project what they already set (the build type among them: the
# project's own -Os wins over the SDK's Release flags), and every file that
# Package/ddnsd/install installs exists in the source tree or in BUILD_DIR's install
# (cmake --install with the prefix /usr, as the SDK's cmake.mk does).
#   tests/openwrt/makefile_test.sh BUILD_DIR [FEED_DIR]     (FEED_DIR: openwrt/ddnsd)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
(($# >= 1)) || { echo "usage: makefile_test.sh BUILD_DIR [FEED_DIR]" >&2; exit 2; }
build=$1
feed=${2:-$repo/openwrt/ddnsd}
makefile=$feed/Makefile

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# value NAME: the Makefile's NAME:=VALUE, exactly one.
value() {
  local found
  found=$(sed -n "s/^$1:=//p" "$makefile")
  [ "$(printf '%s' "$found" | grep -c '')" = 1 ] || { fail "$1 is not set exactly once"; return 0; }
  printf '%s\n' "$found"
}
has_line() {
  grep -qxF -- "$1" "$makefile" || fail "no line: $1"
}

[ "$(value PKG_NAME)" = ddnsd ] || fail "PKG_NAME is not ddnsd"
[ "$(value PKG_LICENSE)" = ISC ] || fail "PKG_LICENSE is not ISC"
license_files=$(value PKG_LICENSE_FILES)
grep -qw LICENSE <<<"$license_files" || fail "PKG_LICENSE_FILES does not name LICENSE"
for file in $license_files; do
  [ -f "$repo/$file" ] || fail "PKG_LICENSE_FILES names $file, which is not in the source tree"
done
project_version=$(sed -n 's/^project(ddnsd VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
[ -n "$project_version" ] || fail "no project version in CMakeLists.txt"
package_version=$(value PKG_VERSION)
[ "$package_version" = "$project_version" ] ||
  fail "PKG_VERSION is '$package_version', the project's version is '$project_version'"
[[ $(value PKG_RELEASE) =~ ^[1-9][0-9]*$ ]] || fail "PKG_RELEASE is not a positive number"
[ -n "$(value PKG_MAINTAINER)" ] || fail "PKG_MAINTAINER is empty"
has_line 'include $(TOPDIR)/rules.mk'
has_line 'include $(INCLUDE_DIR)/package.mk'
has_line 'include $(INCLUDE_DIR)/cmake.mk'
has_line '$(eval $(call BuildPackage,ddnsd))'
grep -qF -- '-DDDNSD_BUILD_TESTS=OFF' "$makefile" || fail "CMAKE_OPTIONS do not leave the tests out"
grep -qE '^  USERID:=_ddnsd=[0-9]+:_ddnsd=[0-9]+$' "$makefile" || fail "USERID does not create _ddnsd"
conffiles=$(sed -n '\|^define Package/ddnsd/conffiles$|,\|^endef$|p' "$makefile" | sed '1d;$d' | tr '\n' ' ')
[ "$conffiles" = "/etc/config/ddnsd /etc/ddns.conf " ] ||
  fail "the conffiles are not /etc/config/ddnsd and /etc/ddns.conf: $conffiles"
# What cmake.mk sets (PKG_INSTALL; PKG_BUILD_PARALLEL with ninja) or the project does
# (warnings are errors only in its own presets; -Os), a feed reviewer asks to drop.
for redundant in '^PKG_INSTALL:=' '^PKG_BUILD_PARALLEL:=' '-DCMAKE_BUILD_TYPE' '-DDDNSD_WERROR'; do
  if grep -qE -- "$redundant" "$makefile"; then fail "the Makefile sets ${redundant#^}"; fi
done

# Every file installed, from the tree or the build, and what the init script starts.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! DESTDIR="$tmp/install" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  fail "cmake --install $build failed"
elif ! "$here/package_root.sh" "$feed" "$repo" "$tmp/install" "$tmp/root"; then
  fail "Package/ddnsd/install installs a file that is neither in the tree nor in the build"
else
  for executable in usr/sbin/ddnsd etc/init.d/ddnsd; do
    if [ ! -f "$tmp/root/$executable" ] || [ ! -x "$tmp/root/$executable" ]; then
      fail "the package has no executable /$executable"
    fi
  done
  # The accounts' passwords: root's alone from the start.
  [ "$(stat -c %a "$tmp/root/etc/config/ddnsd" 2>/dev/null)" = 600 ] ||
    fail "the package's /etc/config/ddnsd is not mode 0600"
fi

# The SDK's build type (Release, or Debug) and none: the daemon's code is compiled -Os,
# after the build type's own -O, in all but Debug.
for build_type in Release ''; do
  configured=$tmp/configured-${build_type:-none}
  if ! cmake -S "$repo" -B "$configured" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DDDNSD_BUILD_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$tmp/configure.log" 2>&1; then
    cat "$tmp/configure.log" >&2
    fail "cmake cannot configure a build of type '$build_type'"
    continue
  fi
  command=$(grep -o '"command": "[^"]*service/main\.cpp[^"]*"' "$configured/compile_commands.json" | head -1)
  last_o=$(grep -oE '(^| )-O[0-9sgz]?( |$)' <<<"$command" | tr -d ' ' | tail -1)
  [ "$last_o" = -Os ] || fail "a build of type '${build_type:-none}' compiles the daemon with $last_o, not -Os"
done

if ((failures)); then
  echo "makefile_test: $failures checks failed" >&2
  exit 1
fi
echo "makefile_test: all checks passed ($makefile, version $package_version, installed from $build)"
