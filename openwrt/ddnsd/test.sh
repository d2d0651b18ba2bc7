#!/bin/sh
# Runtime check for OpenWrt's CI, called with the package's name and version: the
# installed daemon runs on the target and reports the version it was packaged as.

case "$1" in
ddnsd)
	ddnsd --version | grep -Fx "ddnsd $2"
	;;
esac
