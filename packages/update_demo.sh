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

# The account module keeps itself current: the client's Init of the account object fetches a
# description from the same server and, when it offers a newer build, puts that build in place of
# LuaQVAccount.dll (the old file kept as .bak); the next start of the client loads the new build.
module="$install_dir/Program/LuaQVAccount.dll"
client="$install_dir/Program/QVBexmere.exe"
if [ -f "$module" ] && [ -x "$client" ] && [ -x "$out/qv_trace_print" ]; then
  current="$(version_of "$module")"
  if [ -z "$current" ]; then
    # A module without a version block never updates (its version cannot be read): give it one.
    "$out/qv_stamp_version" "$module" 1.0.0.0
    current=1.0.0.0
  fi
  IFS=. read -r v1 v2 v3 v4 <<<"$current"
  offered="$v1.$v2.$v3.$((v4 + 1))"
  title "The account module updates itself: installed LuaQVAccount.dll $current, offered $offered"
  mkdir -p "$web/www/7.9/normal" "$web/www/modules"
  cp "$module" "$web/www/modules/LuaQVAccount.dll"
  "$out/qv_stamp_version" "$web/www/modules/LuaQVAccount.dll" "$offered"
  module_digest="$(sha256sum "$web/www/modules/LuaQVAccount.dll" | cut -d' ' -f1)"
  printf '[LuaQVAccount]\r\nversion=%s\r\nurl=%s\r\nsha256=%s\r\n' "$offered" "$url/modules/LuaQVAccount.dll" \
    "$module_digest" > "$web/www/7.9/normal/LuaQVAccount.ini"
  "$out/qv_prefix_setting" account_update_server "127.0.0.1:$port"
  echo "  serving $url/7.9/normal/LuaQVAccount.ini and the module (SHA-256 $module_digest)"
  update_folder="$QV_PREFIX/account_update"
  mkdir -p "$update_folder"
  cat > "$QV_PREFIX/demo_account_update.lua" <<LUA
io.stdout:setvbuf("line") -- the first run is ended from outside once the update is done
local user = GetObject("Tovrin.QVUser.Factory"):CreateInstance()
print("call  Init(..., update folder) ->", user:Init(1, "", "", "", 7, "$update_folder/"))
LUA
  trace_entry() { echo "{1796E7D4-7280-4B12-8295-2209A285BEC4},4,$1"; }
  # The client runs until the update is done (the new build in place) or 20 s have passed.
  QV_TRACE="$(trace_entry "$QV_PREFIX/account_update1.trace")" \
    "$client" "-script:$QV_PREFIX/demo_account_update.lua" -timeout:20000 >"$QV_PREFIX/client1.out" 2>"$QV_PREFIX/client1.err" &
  client_pid=$!
  for _ in $(seq 200); do
    [ -f "$module.bak" ] && [ "$(version_of "$module")" = "$offered" ] && break
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
  sed 's/^/  /' "$QV_PREFIX/client1.out"
  echo "  the module's log (level 4):"
  "$out/qv_trace_print" "$QV_PREFIX/account_update1.trace" | grep -F 'update_manager.cpp' | sed 's/^\[[^]]*\] /    /'
  echo "  LuaQVAccount.dll now $(version_of "$module"), LuaQVAccount.dll.bak $(version_of "$module.bak" || true)"

  title "Next start of the client: the module loaded is the new build"
  QV_TRACE="$(trace_entry "$QV_PREFIX/account_update2.trace")" \
    "$client" "-script:$QV_PREFIX/demo_account_update.lua" -timeout:3000 >"$QV_PREFIX/client2.out" 2>"$QV_PREFIX/client2.err" || true
  sed 's/^/  /' "$QV_PREFIX/client2.out"
  "$out/qv_trace_print" "$QV_PREFIX/account_update2.trace" | grep -F 'update_manager.cpp' |
    grep -E 'FileVersion' | sed 's/^\[[^]]*\] /    /'
  echo "  (the client ended after its 3 s limit; the offer equals the running module: nothing downloaded; Init removed the .bak:" \
    "$([ -e "$module.bak" ] && echo still there || echo gone))"
fi
