# Installs (as root, with apt-get) or names what the build, the tests and the
# expanders need.
ensure_tools() {
  local packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev googletest
                  zlib1g-dev liblhasa-dev
                  lhasa unzip zip arc nomarch jlha-utils python3 dosbox bubblewrap 7zip
                  groff dpkg-dev file)
  # The tools the rules of the example VENTIS.INI name (samples/VENTIS.INI).
  packages+=(arj unrar-free unar)
  # lintian: the package test checks the Debian package with it.
  packages+=(lintian)
  local missing=()
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    echo "${0##*/}: installing Debian packages with apt-get: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
}
