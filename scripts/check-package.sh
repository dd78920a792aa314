#!/usr/bin/env bash
# Checks a built Debian package: its control fields (computed dependencies next to the listed
# ones), its file list, lintian (errors and warnings fail; the documented exceptions are the
# package's lintian overrides), and the installed programs run from a throw-away root the
# package is unpacked into.
#
# Usage: scripts/check-package.sh kivalo_<version>_<arch>.deb
set -euo pipefail

deb=${1:?usage: check-package.sh PACKAGE.deb}
[ -f "$deb" ] || { echo "check-package: no such file: $deb" >&2; exit 1; }
faults=0
fault() {
  echo "FAULT: $*" >&2
  faults=$((faults + 1))
}

echo "-- control"
dpkg-deb --info "$deb"
depends=$(dpkg-deb --field "$deb" Depends)
# libqt6widgets6 comes from dpkg-shlibdeps, the others are listed by hand.
for want in libqt6widgets6 fonts-ipafont-gothic qt6-translations-l10n libc-bin; do
  grep -qE "(^|, )$want( |,|$)" <<<"$depends" || fault "Depends lacks $want: $depends"
done
version=$(dpkg-deb --field "$deb" Version)

echo "-- contents"
contents=$(dpkg-deb --contents "$deb")
echo "$contents"
for path in ./usr/bin/KivaloVk ./usr/bin/kivalo-results ./usr/share/man/man1/kivalo-results.1.gz \
  ./usr/share/applications/ ./usr/share/metainfo/ ./usr/share/icons/hicolor/scalable/apps/ \
  ./usr/lib/udev/rules.d/ ./usr/share/doc/kivalo/copyright ./usr/share/doc/kivalo/changelog.gz; do
  grep -qF " $path" <<<"$contents" || fault "the package has no $path"
done
if grep -vE ' \./usr(/|$)' <<<"$contents" | grep -q .; then
  fault "files outside /usr: $(grep -vE ' \./usr(/|$)' <<<"$contents")"
fi
if grep -E '^[^ ]+ [^ ]+' <<<"$contents" | grep -vq ' root/root '; then
  fault "files not owned by root"
fi

echo "-- lintian"
if ! lintian --info --display-level '>=warning' --fail-on error,warning "$deb"; then
  fault "lintian reports errors or warnings"
fi

echo "-- installed programs, from an unpacked root"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  if ! QT_QPA_PLATFORM=offscreen "$program" --help >"$root/help.txt" 2>&1 || [ ! -s "$root/help.txt" ]; then
    fault "$name --help failed: $(cat "$root/help.txt")"
  fi
  printed=$(QT_QPA_PLATFORM=offscreen "$program" --version 2>&1) || fault "$name --version failed"
  [ "$printed" = "$name (Kivalo) $version" ] || fault "$name --version printed '$printed', expected '$name (Kivalo) $version'"
done
QT_QPA_PLATFORM=offscreen "$root/usr/bin/KivaloVk" --help | head -n 3

if [ "$faults" -ne 0 ]; then
  echo "check-package: $faults fault(s) in $deb" >&2
  exit 1
fi
echo "check-package: $deb is fine"
