#!/usr/bin/env bash
# Checks the qorv-python Debian packages as their users and Debian's policy
# need them: the files a user (qorv-python) and a host author (qorv-python-dev)
# look for, each package's copyright file and changelog, the manual page
# (well-formed), stripped binaries, no byte code from a demo run, and, where
# lintian is installed, not one error or warning from it.
# usage: check_package.sh RUNTIME_DEB DEV_DEB
set -euo pipefail
runtime="$1"
dev="$2"
fail() { echo "check_package: $*" >&2; exit 1; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# has DEB FILE...: each FILE is in DEB.
has() {
  local deb="$1" contents file
  shift
  contents="$(dpkg-deb -c "$deb")"
  for file in "$@"; do
    grep -qE " $file( |$)" <<<"$contents" || fail "$(basename "$deb") lacks $file"
  done
}
has "$runtime" ./usr/lib/qorv/qorv_python.so ./usr/bin/qorv-host \
  ./usr/share/doc/qorv-python/README.md ./usr/share/doc/qorv-python/docs/host-authors.md \
  ./usr/share/doc/qorv-python/copyright \
  ./usr/share/doc/qorv-python/changelog.Debian.gz ./usr/share/doc/qorv-python/examples/session.txt \
  ./usr/share/man/man1/qorv-host.1.gz
has "$dev" ./usr/include/qorv/plugin_base.h ./usr/lib/cmake/qorv_python/qorv_python-config.cmake \
  ./usr/share/doc/qorv-python-dev/copyright ./usr/share/doc/qorv-python-dev/changelog.Debian.gz
contents="$(dpkg-deb -c "$runtime")"
grep -qE '/usr/lib/qorv/qorv_python-[0-9.]+\.so$' <<<"$contents" || fail "$(basename "$runtime") holds no bridge"
if grep -qE '/usr/include/|/cmake/' <<<"$contents"; then fail "$(basename "$runtime") holds development files"; fi
if grep -qE '__pycache__|\.pyc$' <<<"$contents"; then
  fail "$(basename "$runtime") holds byte code: $(grep -E '__pycache__|\.pyc$' <<<"$contents" | head -n 3)"
fi
dpkg-deb -f "$dev" Depends | grep -qF "qorv-python (= $(dpkg-deb -f "$runtime" Version))" ||
  fail "$(basename "$dev") does not depend on its qorv-python"

dpkg-deb -x "$runtime" "$scratch"
for binary in "$scratch"/usr/bin/qorv-host "$scratch"/usr/lib/qorv/*.so; do
  if readelf -S --wide "$binary" | grep -qE ' \.(symtab|debug_[a-z]+) '; then
    fail "${binary#"$scratch"/} is not stripped"
  fi
done
head -n 1 "$scratch/usr/share/doc/qorv-python/copyright" | grep -q '^Format: ' ||
  fail "the copyright file is not in Debian's machine-readable format"
if command -v groff >/dev/null; then
  warnings="$(gzip -dc "$scratch/usr/share/man/man1/qorv-host.1.gz" | groff -man -ww -z 2>&1)"
  [ -z "$warnings" ] || fail "the manual page has faults: $warnings"
fi
if command -v lintian >/dev/null; then
  # Run as root (CI), lintian needs to be told that this is meant.
  report="$(lintian --allow-root --fail-on error,warning "$runtime" "$dev" 2>&1)" ||
    fail "lintian reports: $report"
fi
echo "check_package: $(basename "$runtime") and $(basename "$dev") passed"
