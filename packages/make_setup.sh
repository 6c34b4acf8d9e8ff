#!/usr/bin/env bash
# Builds a self-extracting setup from a built tree:
#
#   make_setup.sh --out BUILD_OUT_DIR --channel NAME [--version A.B.C.D] [--without FILE]...
#                 [--dest FOLDER]
#
# The result is FOLDER/QVBexmereSetup_NAME.exe (FOLDER defaults to BUILD_OUT_DIR/setups). Its
# payload is the work folder the installer library expects: Xar/ with both UI packages packed,
# the installer library and the libraries it loads, Program/ (copy entries 1-19 and the
# downloader), -preInstall/Program/ (entries 20-37 and the SDK folder), -preInstall/uninst.exe
# and -preInstall/QVBexmere/xar/. Our real built files are used wherever we have them; the
# Windows-only files of the product get a small placeholder that says what the file is.
# --without leaves a file out (to build a broken package on purpose).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="" channel="" version="" dest="" without=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    --channel) channel="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --without) without+=("$2"); shift 2 ;;
    --dest) dest="$2"; shift 2 ;;
    *) echo "make_setup.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] && [ -n "$channel" ] || { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ -n "$dest" ] || dest="$out/setups"
mkdir -p "$dest"

stage="$(mktemp -d "${TMPDIR:-/tmp}/qv-setup-stage.XXXXXX")"
trap 'rm -rf "$stage"' EXIT

left_out() {
  local name="$1" w
  for w in "${without[@]+"${without[@]}"}"; do [ "$w" = "$name" ] && return 0; done
  return 1
}

# put FILE_NAME DEST_FOLDER DESCRIPTION: our built file when it exists, else a placeholder.
put() {
  local name="$1" folder="$2" what="$3"
  left_out "$name" && return 0
  mkdir -p "$folder"
  if [ -f "$out/$name" ]; then
    cp "$out/$name" "$folder/$name"
  else
    printf 'Placeholder for %s: %s. The Windows product ships this file; the Linux build has no use for it.\n' \
      "$name" "$what" > "$folder/$name"
  fi
}

# Copy entry 13 is our own graphics extension library (icons), entries 27 and 29 the account
# module and the account component the installed client hosts: never placeholders.
for ours in QVGraphicPlus.dll:QVGraphicPlus LuaQVAccount.dll:LuaQVAccount QVAccount.dll:QVAccount; do
  name="${ours%%:*}"
  if ! left_out "$name" && [ ! -f "$out/$name" ]; then
    echo "make_setup.sh: $out/$name is missing (build the target ${ours##*:})" >&2
    exit 1
  fi
done

# The UI packages, packed.
mkdir -p "$stage/Xar"
"$out/qv_pack_xar" "$here/BasicControls" "$stage/Xar/BasicControls.xar"
"$out/qv_pack_xar" "$here/QVBexmereSetup" "$stage/Xar/QVBexmereSetup.xar"

# The installer library and what it loads, beside each other at the work folder's root.
for lib in QVBexmereSetupUI.dll QVLuaRuntime.dll QVFSIO.dll QVUE.dll QVGraphic.dll QVGraphicPlus.dll \
           qvstat4.dll nodemark.dll; do
  [ -f "$out/$lib" ] && ! left_out "$lib" && cp "$out/$lib" "$stage/$lib"
done

# Copy entries 1-19: ${QVWork}\Program\.
p="$stage/Program"
put atl90.dll "$p" "Microsoft ATL 9.0 runtime"
put libexpat.dll "$p" "expat XML parser library"
put libpng13.dll "$p" "libpng image library"
put Microsoft.VC90.ATL.manifest "$p" "side-by-side manifest of the ATL runtime"
put Microsoft.VC90.CRT.manifest "$p" "side-by-side manifest of the C runtime"
put minizip.dll "$p" "zip archive library"
put msvcp90.dll "$p" "Microsoft C++ runtime 9.0"
put msvcr90.dll "$p" "Microsoft C runtime 9.0"
put msvcr120.dll "$p" "Microsoft C runtime 12.0"
put msvcp120.dll "$p" "Microsoft C++ runtime 12.0"
put QVFSIO.dll "$p" "virtual file system"
put QVGraphic.dll "$p" "graphics library"
put QVGraphicPlus.dll "$p" "graphics extension library"
put QVLuaRuntime.dll "$p" "script runtime"
put QVUE.dll "$p" "UI engine"
put zlib1.dll "$p" "zlib compression library"
put nodemark.dll "$p" "peer-id library"
put qvstat4.dll "$p" "statistics library"
put mini_unzip_dll.dll "$p" "small unzip library"
# The downloader that RunDownLoad starts from the work folder.
put QVBexmereDownLoader.exe "$p" "the downloader"

# Copy entries 20-37: ${QVPreInstall}\Program\.
q="$stage/-preInstall/Program"
put sqlite3.dll "$q" "SQLite database library"
put QVBugHandler.dll "$q" "crash handler"
put QVBugReport.exe "$q" "crash report sender"
put QVBexmere.exe "$q" "the client"
put QVBexmereLiveUD.exe "$q" "the updater"
put QVUserS.dll "$q" "community base library"
put QVCrypto.dll "$q" "crypto library"
put LuaQVAccount.dll "$q" "account module"
put cacert.pem "$q" "certificate bundle"
put QVAccount.dll "$q" "account component"
put Hearthlink.dll "$q" "download kernel library"
put QVBexmere.ico "$q" "the client's icon"
put libeay32MD.dll "$q" "OpenSSL crypto library"
put ssleay32MD.dll "$q" "OpenSSL TLS library"
put libsasl2.dll "$q" "SASL library"
put libetpan.dll "$q" "mail library"
put Fetchcore.dll "$q" "fetch library"
if ! left_out SDK; then
  mkdir -p "$q/SDK/include"
  printf 'Bexmere SDK for plug-in developers.\n' > "$q/SDK/readme.txt"
  printf '/* Placeholder header of the Bexmere plug-in SDK. */\n' > "$q/SDK/include/bexmere_sdk.h"
fi
# Entry 38 and entries 39-40.
put uninst.exe "$stage/-preInstall" "the uninstaller"
if ! left_out QVBexmere.xar; then
  mkdir -p "$stage/-preInstall/QVBexmere/xar"
  cp "$stage/Xar/BasicControls.xar" "$stage/-preInstall/QVBexmere/xar/BasicControls.xar"
  # The client's own UI package: the client is a stand-in here, so its package only names itself.
  mkdir -p "$stage/client-ui"
  printf -- '-- UI package of the client (stand-in).\n' > "$stage/client-ui/onload.lua"
  "$out/qv_pack_xar" "$stage/client-ui" "$stage/-preInstall/QVBexmere/xar/QVBexmere.xar"
  rm -rf "$stage/client-ui"
fi

# Versions: every file of ours gets the chosen version (or keeps the build's).
if [ -n "$version" ]; then
  find "$stage" -type f \( -name '*.exe' -o -name '*.dll' \) -print0 |
    while IFS= read -r -d '' f; do "$out/qv_stamp_version" "$f" "$version" >/dev/null; done
fi

stub_copy="$stage.stub"
cp "$out/QVBexmereSetup.exe" "$stub_copy"
[ -n "$version" ] && "$out/qv_stamp_version" "$stub_copy" "$version" >/dev/null
result="$dest/QVBexmereSetup_${channel}.exe"
"$out/qv_make_setup" "$stub_copy" "$stage" "$result"
rm -f "$stub_copy"
echo "$result"
