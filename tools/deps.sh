# Sourced by test.sh and run.sh: installs the Debian packages the build needs,
# running apt only when one of them is missing.
tarnw_packages=(cmake g++ make pkg-config libgtest-dev libc-bin libicu-dev libssl-dev libpam0g-dev libpam-modules locales libbenchmark-dev unixodbc-dev unixodbc odbcinst python3-pyodbc libsqlite3-dev libsqliteodbc clang-format-14 libiodbc2 iodbc)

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

# The development files of the other driver manager (iODBC: headers with a
# 4-byte SQLWCHAR), which conflict with unixodbc-dev: fetched as a package
# file and unpacked into <dir> (only when not there yet), never installed.
tarnw_unpack_iodbc_dev() {
  local dir=$1
  if [ -f "$dir/usr/include/iodbc/sqltypes.h" ]; then
    return 0
  fi
  mkdir -p "$dir"
  rm -f "$dir"/libiodbc2-dev_*.deb
  # Package lists that are missing or old: read them once more.
  if ! (cd "$dir" && apt-get download libiodbc2-dev); then
    apt-get update
    (cd "$dir" && apt-get download libiodbc2-dev)
  fi
  dpkg-deb -x "$dir"/libiodbc2-dev_*.deb "$dir"
}
