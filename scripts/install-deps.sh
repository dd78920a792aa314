#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Kivalo need,
# but only those that are missing. Runs apt-get as root, or through sudo.
set -euo pipefail

# qt6-charts-dev needs libqt6opengl6-dev to be found by CMake, but Debian 12 does not
# declare it; poppler-utils gives pdftotext and pdfinfo to the report tests.
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev libgl-dev poppler-utils
  qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  fonts-ipafont-gothic
  python3
  xvfb xauth xdotool
  # Installing and packaging: the man-page check renders with groff; the install test
  # validates the desktop entry and the metainfo; make package needs dpkg-shlibdeps (dpkg-dev)
  # and file (CPack finds the programs with it); CI checks the package with lintian.
  groff-base desktop-file-utils appstream dpkg-dev file lintian
  # The results archive: SQLite, libpq, libcrypto (SHA-256), and a PostgreSQL server
  # that the archive tests start for themselves.
  libsqlite3-dev libpq-dev libssl-dev postgresql
)
# Extra packages for the optional checks (screenshots under a real X server).
if [ "${KIVALO_WITH_X:-0}" = 1 ]; then
  packages+=(imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "error: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
