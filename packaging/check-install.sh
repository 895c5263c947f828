#!/usr/bin/env bash
# Installs the build into a staging folder the way a package would (DESTDIR,
# prefix /usr) and checks what lands there: the program, the desktop entry,
# the icons and the AppStream metadata, validated by the desktop tools.
set -euo pipefail
build=$1 app_id=$2 desktop_validate=${3:-} appstream=${4:-}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
root=$stage/usr
status=0
expect() { [[ -e $1 ]] || { echo "missing: ${1#"$stage"}"; status=1; }; }
expect "$root/bin/threadkeep"
expect "$root/share/applications/$app_id.desktop"
expect "$root/share/metainfo/$app_id.metainfo.xml"
expect "$root/share/icons/hicolor/128x128/apps/$app_id.png"
expect "$root/share/icons/hicolor/256x256/apps/$app_id.png"
for unwanted in threadkeep-testbuild threadkeep-invoke; do
  [[ ! -e $root/bin/$unwanted ]] || { echo "installed by mistake: $unwanted"; status=1; }
done
[[ -x $root/bin/threadkeep ]] || { echo "not executable: bin/threadkeep"; status=1; }

if [[ -z $desktop_validate || ! -x $desktop_validate ]]; then
  echo "desktop-file-validate is missing (scripts/install-deps.sh installs it)"; status=1
else
  "$desktop_validate" "$root/share/applications/$app_id.desktop" || status=1
fi
if [[ -z $appstream || ! -x $appstream ]]; then
  echo "appstreamcli is missing (scripts/install-deps.sh installs it)"; status=1
else
  "$appstream" validate --no-net --pedantic "$root/share/metainfo/$app_id.metainfo.xml" || status=1
fi
exit $status
