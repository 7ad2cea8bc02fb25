#!/usr/bin/env bash
# Installs the build dependencies from Debian's packages (needs root or sudo).
set -euo pipefail
pkgs=(build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev libblas-dev nlohmann-json3-dev binutils
      libxml2-dev libxml2-utils postgresql-15 postgresql-contrib unixodbc unixodbc-dev odbc-postgresql
      chromium python3-pil clang-format)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  # the tests start a server of their own: no cluster is created at install time
  if [ ! -e /etc/postgresql-common/createcluster.conf ]; then
    $SUDO mkdir -p /etc/postgresql-common
    echo "create_main_cluster = false" | $SUDO tee /etc/postgresql-common/createcluster.conf >/dev/null
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# The database tests connect through the Unicode driver of the PostgreSQL package.
if ! odbcinst -q -d -n "PostgreSQL Unicode" >/dev/null 2>&1; then
  driver=$(find /usr/lib -name psqlodbcw.so 2>/dev/null | head -n 1)
  [ -n "$driver" ] || { echo "setup: psqlodbcw.so not found" >&2; exit 1; }
  printf '[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver (Unicode)\nDriver=%s\n' "$driver" >/tmp/vm-odbcinst.ini
  $SUDO odbcinst -i -d -f /tmp/vm-odbcinst.ini
  rm -f /tmp/vm-odbcinst.ini
fi
