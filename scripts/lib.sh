# Shared helpers for run.sh, test.sh and their stages. Source, do not run.

QM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QM_JOBS="$(nproc 2>/dev/null || echo 2)"
_qm_apt_updated=0

say() { printf '== %s\n' "$*"; }

# need_packages PKG...: installs the Debian packages that are missing. As root
# through apt-get; otherwise prints the command and fails.
need_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  say "installing ${missing[*]}"
  if [ "$_qm_apt_updated" -eq 0 ]; then
    apt-get update -qq
    _qm_apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# need_i386: enables the i386 architecture (for 32-bit Wine).
need_i386() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "Enable the i386 architecture with:" >&2
      echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
      exit 1
    fi
    dpkg --add-architecture i386
    _qm_apt_updated=0
  fi
}

# package_list FILE...: the package names in the lists, one a line; blank
# lines and lines starting with # are left out.
package_list() {
  grep -hv -e '^#' -e '^[[:space:]]*$' "$@"
}

QM_BASE_PACKAGES=(cmake make g++ pkg-config libgtest-dev libgmock-dev libusb-1.0-0-dev umockdev libumockdev-dev libtomlplusplus-dev)
QM_GUI_PACKAGES=(qt6-base-dev libgl-dev fonts-nanum)
# Building and checking the Debian packages, and the files they install (the
# man pages among them: scdoc).
QM_PACKAGE_PACKAGES=(dpkg-dev lintian appstream desktop-file-utils scdoc)

# configure_build DIR [cmake args...]: configures and builds into DIR.
configure_build() {
  local dir="$1"; shift
  cmake -S "$QM_ROOT" -B "$QM_ROOT/$dir" "$@" >/dev/null
  cmake --build "$QM_ROOT/$dir" -j "$QM_JOBS"
}
