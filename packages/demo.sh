#!/usr/bin/env bash
# The main job, end to end, in a fresh prefix: a real self-extracting setup installs the
# product silently (progress on the terminal), then what the install produced is shown: the
# installed tree, the registry values, the shortcuts and config.ini; then the installed client
# hosts the account module for a short login script against the account-service double.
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

title "The installed client hosts the account module: a login against the account-service double"
client="$install_dir/Program/QVBexmere.exe"
if [ -n "$install_dir" ] && [ -x "$client" ] && [ -x "$out/qv_prefix_setting" ]; then
  # The double's accounts (the substitute QVAccount.dll reads them when the module loads it).
  cat > "$QV_PREFIX/demo_accounts.json" <<'JSON'
{
  "accounts": [
    { "user": "demo", "password": "demo-password", "user_id": 1001, "user_name": "demo",
      "nick_name": "Demo User", "session_id": "S-demo-1",
      "vip": { "7": { "is_vip": 1, "level": 3, "expire_date": "2027-12-31" } } }
  ],
  "results": { "wrong_password": { "result": 3, "text1": "password does not match", "text2": "" } }
}
JSON
  "$out/qv_prefix_setting" qvaccount_fixture "$QV_PREFIX/demo_accounts.json"
  # The module's self-update asks the product's plug-in server; the demo stays on loopback (a
  # closed port here; the update step below serves a newer module).
  "$out/qv_prefix_setting" account_update_server "127.0.0.1:9"
  cat > "$QV_PREFIX/demo_login.lua" <<'LUA'
local user = GetObject("Tovrin.QVUser.Factory"):CreateInstance()
user:Init(1, "", "", "", 7, host_folder .. "/update/")
local attempts = 0
user:AttachEvent("OnLoginFinish", function(result, text1, text2)
  print(string.format("event OnLoginFinish(%d, %q, %q)", result, text1, text2))
end)
user:AttachEvent("OnGetUserInfoFinish", function(object, result)
  if result ~= 0 then
    attempts = attempts + 1
    if attempts > 1 then HostExit(1) return end
    print('call  Login("demo", "demo-password") ->', user:Login("demo", "demo-password", "", false, false))
    return
  end
  print(string.format("user  id %d, nick name %q, logged in %s, VIP %d (level %d, until %s)", user:GetUserID(),
    user:GetNickName(), tostring(user:IsLogIn()), user:GetIsVip(), user:GetLevel(), user:GetExpireDate()))
  print('call  Logout() ->', user:Logout())
end)
user:AttachEvent("OnLogoutFinish", function(result)
  print(string.format("event OnLogoutFinish(%d); logged in %s", result, tostring(user:IsLogIn())))
  HostExit(0)
end)
print('call  Login("demo", "wrong") ->', user:Login("demo", "wrong", "", false, false))
LUA
  set +e
  "$client" "-script:$QV_PREFIX/demo_login.lua" -timeout:10000 2>&1 | sed 's/^/  /'
  code=${PIPESTATUS[0]}
  set -e
  echo "  (the client's exit code: $code)"
else
  echo "  (no installed client to run)"
fi

if [ -x "$(dirname "${BASH_SOURCE[0]}")/update_demo.sh" ]; then
  "$(dirname "${BASH_SOURCE[0]}")/update_demo.sh" "$out" "$install_dir"
fi
