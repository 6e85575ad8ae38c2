#!/usr/bin/env bash
# Builds the Debian packages of the plugin for Debian's Python 3 (qorv-python
# and qorv-python-dev), checks them (lintian among the checks), installs them
# with apt-get, uses them as a user would (qorv-host on the PATH, the demo from
# the installed examples), removes them, checking that dpkg keeps no record of
# them and that nothing of them is left. It changes the machine's installed packages: CI runs it, on a machine
# of its own.
source "$(dirname "$0")/setup.sh"
qorv_install_missing cmake ninja-build g++ python3-dev libreadline-dev dpkg-dev binutils groff-base \
  lintian
# The release build, as CI's other builds, treats a warning as an error.
qorv_build "$QORV_BUILD/package" -DQORV_PYTHON_VERSION=3 -DQORV_TESTS=OFF -DQORV_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Release -DQORV_PYTHONS=none -DQORV_WERROR=ON
fail() { echo "error: $*" >&2; exit 1; }

# The demo, run from the clone, leaves nothing there that git would see.
marker="$(mktemp)"
"$QORV_BUILD/package/qorv-host" -C "$QORV_ROOT/examples" -f session.txt >/dev/null 2>&1
left="$(find "$QORV_ROOT/examples" -newer "$marker" ! -type d)"
rm -f "$marker"
[ -z "$left" ] || fail "the demo left files in examples/: $left"

(cd "$QORV_BUILD/package" && cpack -G DEB >/dev/null)
deb="$(ls "$QORV_BUILD"/package/qorv-python_*.deb)"
dev="$(ls "$QORV_BUILD"/package/qorv-python-dev_*.deb)"
echo "== $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
bash "$QORV_ROOT/tests/install/check_package.sh" "$deb" "$dev"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt() { DEBIAN_FRONTEND=noninteractive $sudo apt-get "$@" -y -qq >/dev/null; }
apt install "$deb" "$dev"
trap 'apt purge qorv-python qorv-python-dev' EXIT
installed="$(dpkg -L qorv-python qorv-python-dev)"
[ -f /usr/lib/cmake/qorv_python/qorv_python-config.cmake ] || fail "qorv-python-dev installs no CMake package"

scratch="$(mktemp -d)"
answer="$(cd "$scratch" && qorv-host PyCallObject 'PYMOD=os.path PYOBJ=join a b')"
rmdir "$scratch"
[ "$answer" = "a/b" ] ||
  fail "the installed qorv-host ($(command -v qorv-host)) answered '$answer', not 'a/b'"
echo "The package installs, and $(command -v qorv-host) answers a/b."

# Run from the installed examples, as root, with byte code written as any
# module of the user's own would be: removal must take it away too.
examples=/usr/share/doc/qorv-python/examples
$sudo qorv-host -C "$examples" PyRunSimpleFile setup.py \
  PyRunSimpleString 'sys.dont_write_bytecode = False; import inventory' >/dev/null
[ -n "$(find "$examples" -name __pycache__)" ] || fail "the import wrote no byte code to remove"

# Removing the packages (not purging them) leaves no record of them: they
# have no configuration files and no postrm for a purge to run.
$sudo dpkg -r qorv-python-dev qorv-python >/dev/null
for package in qorv-python qorv-python-dev; do
  state="$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null || true)"
  [ -z "$state" ] || [ "$state" = not-installed ] ||
    fail "dpkg -r leaves $package in state $state ($(dpkg-query -W -f '${db:Status-Abbrev}' "$package"))"
done
trap - EXIT
left=()
while read -r path; do
  # A directory that another package also holds (/usr/bin, ...) stays.
  if [ -e "$path" ] && ! dpkg -S "$path" >/dev/null 2>&1; then left+=("$path"); fi
done <<<"$installed"
[ ${#left[@]} -eq 0 ] || fail "dpkg -r left ${left[*]}"
for doc in /usr/share/doc/qorv-python /usr/share/doc/qorv-python-dev; do
  [ ! -e "$doc" ] || fail "dpkg -r left $doc"
done
echo "dpkg -r leaves nothing of the packages, nor a record of them."
