#!/usr/bin/env bash
# Lays out an OpenWrt package's files the way its Makefile's Package/NAME/install does, without
# the SDK: $(1) is ROOT, $(PKG_INSTALL_DIR) the build's install (cmake --install with the prefix
# /usr, as cmake.mk does), $(PKG_BUILD_DIR) the source tree and ./ the feed directory. Each
# source must exist; a line it cannot read is an error, never skipped.
#   tests/openwrt/package_root.sh FEED_DIR SOURCE_DIR INSTALL_DIR ROOT [NAME]   (NAME: ddnsd)
set -euo pipefail
(($# >= 4)) || { echo "usage: package_root.sh FEED_DIR SOURCE_DIR INSTALL_DIR ROOT [NAME]" >&2; exit 2; }
feed=$1 source=$2 staged=$3 root=$4 name=${5:-ddnsd}

block=$(sed -n "\|^define Package/$name/install\$|,\|^endef\$|p" "$feed/Makefile" | sed '1d;$d')
[ -n "$block" ] || { echo "package_root: $feed/Makefile has no Package/$name/install" >&2; exit 1; }

# One path of the Makefile as a path here.
path_of() {
  local p=$1
  p=${p//'$(1)'/$root}
  p=${p//'$(PKG_INSTALL_DIR)'/$staged}
  p=${p//'$(PKG_BUILD_DIR)'/$source}
  [[ $p == ./* ]] && p=$feed/${p#./}
  if [[ $p == *'$'* ]]; then
    echo "package_root: cannot read the path $1" >&2
    return 1
  fi
  printf '%s\n' "$p"
}

mkdir -p "$root"
while read -r command args; do
  [ -n "$command" ] || continue
  read -ra words <<<"$args"
  paths=()
  for word in "${words[@]}"; do
    paths+=("$(path_of "$word")")
  done
  case "$command" in
    '$(INSTALL_DIR)') install -d -m 0755 "${paths[@]}"; continue ;;
    '$(INSTALL_BIN)') mode=(-m 0755) ;;
    '$(INSTALL_DATA)') mode=(-m 0644) ;;
    '$(INSTALL_CONF)') mode=(-m 0600) ;;
    '$(CP)') mode=() ;;
    *) echo "package_root: cannot read the line: $command $args" >&2; exit 1 ;;
  esac
  ((${#paths[@]} >= 2)) || { echo "package_root: no source in: $command $args" >&2; exit 1; }
  destination=${paths[-1]}
  unset 'paths[-1]'
  for pattern in "${paths[@]}"; do
    # A pattern (usr/sbin/*) must match something, as it would in the SDK.
    # shellcheck disable=SC2206
    matches=($pattern)
    for file in "${matches[@]}"; do
      [ -e "$file" ] || { echo "package_root: $name installs $pattern, which does not exist" >&2; exit 1; }
      if ((${#mode[@]})); then
        install "${mode[@]}" "$file" "$destination"
      else
        cp -fpR "$file" "$destination"
      fi
    done
  done
done <<<"$block"
