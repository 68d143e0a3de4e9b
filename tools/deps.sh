# Sourced by test.sh and run.sh: installs the Debian packages the build needs,
# running apt only when one of them is missing.
tarnw_packages=(cmake g++ make pkg-config libgtest-dev libc-bin libicu-dev libssl-dev libpam0g-dev libpam-modules locales libbenchmark-dev unixodbc-dev unixodbc odbcinst python3-pyodbc libsqlite3-dev libsqliteodbc clang-format-14)

tarnw_install_missing() {
  local missing=() p
  for p in "${tarnw_packages[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}
