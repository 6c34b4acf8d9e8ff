#!/usr/bin/env bash
# The main job, end to end, in a fresh prefix: a real self-extracting setup installs the
# product silently (progress on the terminal), then what the install produced is shown: the
# installed tree, the registry values, the shortcuts and config.ini.
#
#   demo.sh BUILD_OUT_DIR
set -euo pipefail
out="$(cd "$1" && pwd)"
setup="$out/setups/QVBexmereSetup_demo.exe"
[ -x "$setup" ] || { echo "demo: $setup is missing (build first)" >&2; exit 1; }

export QV_PREFIX
QV_PREFIX="$(mktemp -d "${TMPDIR:-/tmp}/qv-demo-prefix.XXXXXX")"
keep="${QV_DEMO_KEEP:-}"
cleanup() { [ -n "$keep" ] || rm -rf "$QV_PREFIX"; }
trap cleanup EXIT

title() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

title "Installing $(basename "$setup") silently into the prefix $QV_PREFIX"
status=0
"$setup" /S || status=$?
echo "setup exit code: $status"
[ "$status" -eq 0 ] || exit "$status"

install_dir="$(find "$QV_PREFIX/drive_c" -type d -name Program -path '*Bexmere*' -printf '%h\n' 2>/dev/null | head -n 1)"
title "Installed tree: ${install_dir:-?}"
if [ -n "$install_dir" ]; then
  (cd "$install_dir" && find . -mindepth 1 | sort | sed 's|^\./|  |')
fi

title "Registry values written by the install"
"$out/qv_registry_dump" | sed 's/^/  /'

title "Shortcuts"
find "$QV_PREFIX/drive_c" -name '*.lnk' -print0 2>/dev/null | sort -z |
  while IFS= read -r -d '' link; do
    echo "  ${link#"$QV_PREFIX"/}"
    grep -E '^(Target|Arguments|ShowCommand)=' "$link" | tr -d '\r' | sed 's/^/      /'
  done

title "config.ini"
config="$(find "$QV_PREFIX" -name config.ini -path '*Profiles*' | head -n 1)"
if [ -n "$config" ]; then
  echo "  ${config#"$QV_PREFIX"/}"
  # The file is UTF-16 when Windows would write it so; show it as text either way.
  if head -c 2 "$config" | od -An -tx1 | grep -q 'ff fe'; then
    iconv -f UTF-16 -t UTF-8 "$config" | tr -d '\r' | sed 's/^/      /'
  else
    tr -d '\r' < "$config" | sed 's/^/      /'
  fi
fi

title "Programs the install started"
if [ -s "$QV_PREFIX/system/launches.log" ]; then
  tr '\t' ' ' < "$QV_PREFIX/system/launches.log" | sed 's/^/  /'
else
  echo "  (none: a silent install leaves starting the client to its caller)"
fi

if [ -x "$(dirname "${BASH_SOURCE[0]}")/update_demo.sh" ]; then
  "$(dirname "${BASH_SOURCE[0]}")/update_demo.sh" "$out" "$install_dir"
fi
