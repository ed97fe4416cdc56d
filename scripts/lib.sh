# Shared by scripts/run and scripts/test. Sourced, not run.
set -euo pipefail

TAVREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export DEBIAN_FRONTEND=noninteractive
# The compiler cache lives outside the clone so that fresh clones reuse it.
export CCACHE_DIR=${CCACHE_DIR:-${HOME:-/root}/.cache/tavrel-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
# Let clones in other folders share cached objects.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$TAVREL_ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The test programs share precompiled headers: the cache may take a unit
# that uses one (the header's own file is hashed, not its build time).
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
JOBS=${JOBS:-$(nproc)}

tavrel_packages() {
  cat "$TAVREL_ROOT/scripts/packages.txt" "$TAVREL_ROOT"/scripts/packages.d/*.txt 2>/dev/null |
    sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u
}

tavrel_install_deps() {
  local missing=()
  local pkg
  for pkg in $(tavrel_packages); do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

# tavrel_build <build dir> <cmake args...>
tavrel_build() {
  local dir=$1
  shift
  cmake -S "$TAVREL_ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$JOBS"
}
