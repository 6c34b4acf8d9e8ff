#!/usr/bin/env bash
# The update half of the main job: after demo.sh installed the product into $QV_PREFIX, the
# newer setup is served with an update description from nginx on loopback, and the installed
# updater is started as the client starts it: once to check and download, once more to run the
# waiting setup silently.
#
#   update_demo.sh BUILD_OUT_DIR INSTALL_DIR(native)
set -euo pipefail
out="$1" install_dir="$2"
next="$out/setups/next/QVBexmereSetup_demo.exe"
[ -x "$next" ] || { echo "update demo: $next is missing" >&2; exit 1; }
unset http_proxy HTTP_PROXY all_proxy ALL_PROXY

title() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
version_of() { "$out/qv_stamp_version" --show "$1" 2>/dev/null | cut -d' ' -f1; }

old="$(version_of "$install_dir/Program/QVBexmere.exe")"
new="$(version_of "$next")"
title "Update: installed version $old, newer setup $new"

web="$(mktemp -d "${TMPDIR:-/tmp}/qv-demo-web.XXXXXX")"
nginx_pid=""
stop_web() { [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$web"; }
trap stop_web EXIT
mkdir -p "$web/www"
cp "$next" "$web/www/QVBexmereSetup_demo.exe"
port=""
for candidate in $(seq 18700 18760); do
  cat > "$web/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $web/nginx.pid; error_log $web/error.log warn;
events { worker_connections 64; }
http {
  access_log $web/access.log;
  client_body_temp_path $web/body; proxy_temp_path $web/proxy; fastcgi_temp_path $web/fastcgi;
  uwsgi_temp_path $web/uwsgi; scgi_temp_path $web/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$candidate; root $web/www; }
}
CONF
  nginx -p "$web/" -c "$web/nginx.conf" & nginx_pid=$!
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null && { port="$candidate"; break; }
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && break
  kill "$nginx_pid" 2>/dev/null || true; nginx_pid=""
done
[ -n "$port" ] || { echo "update demo: nginx did not start" >&2; exit 1; }
url="http://127.0.0.1:$port"
digest="$(sha256sum "$next" | cut -d' ' -f1)"
cat > "$web/www/update.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<update version="$new" update_type="auto"><update_version>$old</update_version><update_url>$url/QVBexmereSetup_demo.exe</update_url><update_peerid_range>0123456789</update_peerid_range><update_sha256>$digest</update_sha256></update>
XML
echo "serving $url/update.xml and the setup ($(stat -c %s "$next") bytes, SHA-256 $digest)"

program='C:\Program Files\Tovrin\QVBexmere\Program'
run_updater() {
  "$install_dir/Program/QVBexmereLiveUD.exe" -start:init -mode:auto "-module:$program\\QVBexmere.exe" \
    "-xml:$url/update.xml" -product:QVBexmere -name:Bexmere
  # The updater restarts itself from its work folder; wait for every copy and the setup.
  for _ in $(seq 1200); do
    pgrep -f 'QVBexmereLiveUD.exe|QVBexmereSetup_demo.exe' >/dev/null || break
    sleep 0.1
  done
}

title "Updater, first start: checks the description and downloads the setup"
run_updater
grep -E 'GET' "$web/access.log" | awk '{print "  " $6, $7, $9, $10 " bytes"}' | tr -d '"'
echo "  installed version now: $(version_of "$install_dir/Program/QVBexmere.exe") (the setup waits for the next start)"

title "Updater, next start: runs the waiting setup silently, then starts the client"
run_updater
echo "  installed version now: $(version_of "$install_dir/Program/QVBexmere.exe")"
"$out/qv_registry_dump" 'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\QVBexmere' |
  grep -E 'DisplayVersion' | sed 's/^/  /'
tr '\t' ' ' < "$QV_PREFIX/system/launches.log" 2>/dev/null | grep QVBexmere.exe | sed 's/^/  started: /' || true
