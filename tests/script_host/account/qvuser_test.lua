-- Tovrin.QVUser in-process: the account module registered into the installer library's runtime
-- (so the "int64" module is open), its component the substitute QVAccount.dll with the fixture
-- sdk/qvaccount/fixtures/accounts.json, the component's journal as the witness of every call.
-- qvuser_test_natives.cpp gives journal(), raise_event(), reload_component(),
-- fail_string_conversions() and now64(). Tests run in the order of their names.

local user = GetObject("Tovrin.QVUser.Factory"):CreateInstance()

local E_FAIL = -2147467259
local E_INVALIDARG = -2147024809
local E_OUTOFMEMORY = -2147024882

local function pack(...)
  return { n = select("#", ...), ... }
end

local function show(values)
  local out = {}
  for i = 1, values.n do
    out[#out + 1] = type(values[i]) == "string" and string.format("%q", values[i]) or tostring(values[i])
  end
  return "(" .. table.concat(out, ", ") .. ")"
end

local function lines(t)
  return table.concat(t, " | ")
end

-- Each row: the call, the journal lines it writes, the results it gives.
local function check_rows(rows)
  journal()
  for _, row in ipairs(rows) do
    local results = pack(row[1]())
    local written = journal()
    check_eq(lines(written), lines(row[2]), row.name .. ": journal")
    check_eq(show(results), show(pack(unpack(row[3], 1, row[3].n or #row[3]))), row.name .. ": results")
  end
end

local function none()
  return { n = 0 }
end

-- Handlers record "Name(arg, ...)" lines.
local seen = {}
-- The user object: each push is a new script object of the one instance.
local function is_user(v)
  if type(v) ~= "userdata" then return false end
  local ok, method = pcall(function() return v.IsInitCompleted end)
  return ok and method ~= nil and v:IsInitCompleted() == true
end

local function recorder(name)
  return function(...)
    local args = pack(...)
    for i = 1, args.n do
      if is_user(args[i]) then
        args[i] = "<user>"
      end
    end
    seen[#seen + 1] = name .. show(args)
  end
end

local event_names = {
  "OnNetError", "OnLoginFinish", "OnGetUserInfoFinish", "OnGetUserVipFinish", "OnLogoutFinish",
  "OnGetVerifyPicure", "OnKickOut", "OnFallLine", "OnSessionTimeout", "OnChannelMessage",
  "OnChannelMessageACK", "OnReportFileStatFinish", "OnNetworkAnomaly", "OnChannelMessageEx",
  "OnGetMobileVerifyFinish", "OnAuthUserResult", "OnDownloadFileReportedFinish",
}
local cookies = {}
for _, name in ipairs(event_names) do
  cookies[name] = user:AttachEvent(name, recorder(name))
end

local function take_seen()
  local out = seen
  seen = {}
  return out
end

function test_a_session_and_login_methods()
  check_rows({
    { name = "Init", function() return user:Init(5, "a", "b", "c", 7, "D:/update/") end,
      { 'login 3 5 "a" "b" "c" 7 "D:/update/"' }, { true } },
    { name = "GetVas", function() return user:GetVas() end, {}, { 7 } },
    { name = "SetDefaultVasID", function() return user:SetDefaultVasID(9) end, {}, none() },
    { name = "SetVasID", function() return user:SetVasID("12") end, { 'login 20 "12"' }, none() },
    { name = "GetVas after SetVasID", function() return user:GetVas() end, {}, { 7 } },
    { name = "UpdateUserInfo", function() return user:UpdateUserInfo() end, { "login 21" }, none() },
    { name = "Login", function() return user:Login("alice", "secret", "x", true, false) end,
      { 'login 5 "alice" "secret" "x" 1 0' }, { 0 } },
    { name = "Login, number flags", function() return user:Login("alice", "secret", "", 0, 2) end,
      { 'login 5 "alice" "secret" "" 0 1' }, { 0 } },
    { name = "LoginByVerifyCode", function() return user:LoginByVerifyCode("bob", "hunter2", "", "x7k", 1, 0) end,
      { 'login 16 "x7k"', 'login 5 "bob" "hunter2" "" 1 0' }, { 0 } },
    { name = "TokenLogin", function() return user:TokenLogin("T-alice", "b", "c", "d") end,
      { 'login 7 "T-alice" "b" "c" "d"' }, { 0 } },
    { name = "KeyLogin", function() return user:KeyLogin("K-alice") end, { 'login 8 "K-alice"' }, { 0 } },
    -- The fixture fails slot 9 with E_FAIL: the HRESULT comes back signed.
    { name = "KeyLoginEx", function() return user:KeyLoginEx(3.9, "K-alice") end, { 'login 9 3 "K-alice"' }, { E_FAIL } },
    { name = "JumpKeyLogin", function() return user:JumpKeyLogin("J-alice") end, { 'login 22 "J-alice"' }, { 0 } },
    { name = "RefreshVerifyCodePicture", function() return user:RefreshVerifyCodePicture() end, { "login 10" }, { 0 } },
    { name = "GetVerifyType", function() return user:GetVerifyType() end, { "login 17" }, { "picture" } },
    { name = "SendSms", function() return user:SendSms("13800000001", "a", "b", 2) end,
      { 'login 24 "13800000001" "a" "b" 2' }, { 0 } },
    { name = "SmsLogin", function() return user:SmsLogin("13800000001", "2468", 1, "t", 2, 3, "u") end,
      { 'login 25 "13800000001" "2468" 1 "t" 2 3 "u"' }, { 0 } },
    { name = "CancelLogin", function() return user:CancelLogin() end, { "login 12" }, { 0 } },
    -- Nobody is logged in yet: the component fails, the getter gives "".
    { name = "GetJumpKey", function() return user:GetJumpKey() end, { "login 13 0" }, { "" } },
    { name = "SendChannelMessageEx", function() return user:SendChannelMessageEx("a", "b", true, 3, 2 ^ 40, "c") end,
      { 'login 23 "a" "b" 1 3 1099511627776 "c"' }, { true, 1 } },
    { name = "GetDeviceID", function() return user:GetDeviceID() end, { "login 18" }, { "DEV-0001" } },
    { name = "GetDeviceSign", function() return user:GetDeviceSign() end, { "login 19" }, { "SIGN-0001" } },
    { name = "GetCommonParamData", function() return user:GetCommonParamData() end, { "login 26" }, { '{"os":"linux"}' } },
    { name = "GetAuthUserState", function() return user:GetAuthUserState() end, { "login 27" }, { 1 } },
    { name = "SetAuthUserState", function() return user:SetAuthUserState(2) end, { "login 28 2" }, none() },
    { name = "Logout", function() return user:Logout() end, { "login 11" }, { 0 } },
  })
  -- Numbers beyond the parameter's range saturate, NaN gives 0.
  check_rows({
    { name = "KeyLoginEx huge", function() return user:KeyLoginEx(1e300, "k") end, { 'login 9 2147483647 "k"' }, { E_FAIL } },
    { name = "KeyLoginEx NaN", function() return user:KeyLoginEx(0 / 0, "k") end, { 'login 9 0 "k"' }, { E_FAIL } },
    { name = "SendSms -inf", function() return user:SendSms("m", "", "", -1 / 0) end, { 'login 24 "m" "" "" -2147483648' }, { 0 } },
  })
  run_loop_until(function() return false end, 300)
  take_seen()
end

function test_b_channel_message_first_call()
  journal()
  local ok, number = user:SendChannelMessage("echo", true, 1, 2, "data", false)
  check_eq(lines(journal()), 'login 15 "echo" 1 1 2 "" "data" 0', "journal")
  check_eq(ok, true, "taken")
  check_eq(type(number), "number", "sequence number")
end

function test_c_session_login_ids()
  local rows = {
    { 42, 'login 6 42 "S-bob-1" 3 4' },
    { "9007199254740993", 'login 6 9007199254740993 "S-bob-1" 3 4' },
    { "18446744073709551615", 'login 6 18446744073709551615 "S-bob-1" 3 4' },
  }
  for _, row in ipairs(rows) do
    user:Logout()
    journal()
    local result = user:SessionLogin(row[1], "S-bob-1", 3, 4)
    check_eq(lines(journal()), row[2], "session id " .. tostring(row[1]))
    check_eq(type(result), "number", "result")
    check_eq(user:IsSessionLogin(), true, "session flag")
    check_eq(user:GetSessionUserID(), tonumber(row[1]), "session user id")
  end
  -- Not a user id: 1 at once, nothing called, the flags as they were.
  for _, bad in ipairs({ "18446744073709551616", "abc", "", "-5", " 42", "4.2", {}, true }) do
    user:Logout()
    journal()
    check_eq(user:SessionLogin(bad, "S", 1, 2), 1, "bad id " .. tostring(bad))
    check_eq(lines(journal()), "", "nothing called for " .. tostring(bad))
    check_eq(user:IsSessionLogin(), false, "flag untouched for " .. tostring(bad))
  end
  -- Login clears the session login; Logout also clears VIP-gained.
  user:SessionLogin(42, "S-bob-1", 0, 0)
  user:Login("alice", "secret", "", false, false)
  check_eq(user:IsSessionLogin(), false, "Login clears the flag")
  check_eq(user:GetSessionUserID(), 0, "Login clears the id")
  run_loop_until(function() return false end, 300)
  take_seen()
end

function test_d_getters()
  -- alice is logged in (test_c).
  check(run_loop_until(function() return user:IsLogIn() end, 3000), "logged in")
  user:SetDefaultVasID(7)
  check_rows({
    { name = "GetSessionID", function() return user:GetSessionID() end, { "identity 3" }, { "S-alice-1" } },
    { name = "LR_GetSessionID", function() return user:LR_GetSessionID() end, { "identity 3" }, { "S-alice-1" } },
    { name = "GetUserID", function() return user:GetUserID() end, { "identity 4" }, { 9007199254740992 } },
    { name = "LR_GetUserID", function() return user:LR_GetUserID() end, { "identity 4" }, { 9007199254740992 } },
    { name = "GetUserName", function() return user:GetUserName() end, { "identity 5" }, { "alice" } },
    { name = "LR_GetUserName", function() return user:LR_GetUserName() end, { "identity 5" }, { "alice" } },
    { name = "GetUserNewID", function() return user:GetUserNewID() end, { "identity 6" }, { 4294967301 } },
    { name = "LR_GetUserNewID", function() return user:LR_GetUserNewID() end, { "identity 6" }, { 4294967301 } },
    { name = "GetNickName", function() return user:GetNickName() end, { "identity 7" }, { "Alice Ö" } },
    { name = "GetAccount", function() return user:GetAccount() end, { "identity 8" }, { 3 } },
    { name = "IsLogIn", function() return user:IsLogIn() end, { "identity 4" }, { true } },
    { name = "GetJumpKey", function() return user:GetJumpKey() end, { "login 13 0" }, { "J-alice" } },
    { name = "LR_GetJumpKey", function() return user:LR_GetJumpKey() end, { "login 13 0" }, { "J-alice" } },
    { name = "GetJumpKeyNew", function() return user:GetJumpKeyNew(5) end, { "login 13 5" }, { "J-alice-5" } },
    { name = "GetRank", function() return user:GetRank() end, { "profile 3" }, { 12 } },
    -- The fixture fails profile slot 4: a failed getter gives 0.
    { name = "GetOrder", function() return user:GetOrder() end, { "profile 4" }, { 0 } },
    { name = "GetIsSubAccount", function() return user:GetIsSubAccount() end, { "profile 5" }, { false } },
    { name = "GetCountry", function() return user:GetCountry() end, { "profile 6" }, { "CN" } },
    { name = "GetProvince", function() return user:GetProvince() end, { "profile 7" }, { "Zhejiang" } },
    { name = "GetCity", function() return user:GetCity() end, { "profile 8" }, { "Hangzhou" } },
    { name = "GetBirthday", function() return user:GetBirthday() end, { "profile 9" }, { "1990-02-03" } },
    { name = "GetSex", function() return user:GetSex() end, { "profile 10" }, { "f" } },
    { name = "GetIsSpecialNum", function() return user:GetIsSpecialNum() end, { "profile 11" }, { true } },
    { name = "GetRole", function() return user:GetRole() end, { "profile 12" }, { 2 } },
    { name = "GetTodayScore", function() return user:GetTodayScore() end, { "profile 13" }, { 55 } },
    { name = "GetPersonalSign", function() return user:GetPersonalSign() end, { "profile 14" }, { "hello" } },
    { name = "GetImgURL", function() return user:GetImgURL() end, { "profile 15" }, { "http://127.0.0.1/alice.png" } },
    { name = "GetUserImage", function() return user:GetUserImage() end, { "profile 15" }, { "http://127.0.0.1/alice.png" } },
    { name = "LR_GetImgURL", function() return user:LR_GetImgURL() end, { "profile 15" }, { "http://127.0.0.1/alice.png" } },
    { name = "GetMobileNumber", function() return user:GetMobileNumber() end, { "profile 16" }, { "13800000001" } },
  })
  -- The int64 module is open here: GetUserIDEx carries its metatable and the exact id.
  local id = user:GetUserIDEx()
  check_eq(type(id), "userdata", "GetUserIDEx type")
  check(getmetatable(id) == int64, "the int64 module is its metatable")
  check_eq(tostring(id), "9007199254740993", "GetUserIDEx value")
end

function test_e_vip_getters()
  local plain = {
    { "GetIsVip", 18, 1 }, { "GetLevel", 20, 5 }, { "GetExpireDate", 22, "2027-01-01" }, { "GetVipType", 24, 2 },
    { "GetPayID", 26, 9 }, { "GetPayName", 28, "yearly" }, { "GetGrow", 30, 1200 }, { "GetDayGrow", 32, 15 },
    { "GetIsAutoDeduct", 34, true }, { "GetIsRemind", 36, false }, { "GetIsYear", 38, true },
    { "GetRegisterTime", 40, "2020-05-06 07:08:09" },
  }
  local neutral = { number = 0, string = "", boolean = false }
  for _, row in ipairs(plain) do
    local name, slot, value = row[1], row[2], row[3]
    -- The plain form passes the default vas id (Init set 7, SetDefaultVasID moves it).
    user:SetDefaultVasID(7)
    journal()
    check_eq(user[name](user), value, name .. " with the default 7")
    check_eq(lines(journal()), "vip " .. slot .. " 7", name .. " journal")
    user:SetDefaultVasID(3)
    check_eq(user[name](user), neutral[type(value)], name .. " for vas 3 (no row)")
    check_eq(lines(journal()), "vip " .. slot .. " 3", name .. " journal for 3")
    -- The Ex form passes its argument.
    check_eq(user[name .. "Ex"](user, 7), value, name .. "Ex(7)")
    check_eq(lines(journal()), "vip " .. slot .. " 7", name .. "Ex journal")
  end
  user:SetDefaultVasID(7)
end

function test_f_module_side_methods()
  local rows = {
    { "GetUserInfo", { user } }, { "GetUserVipInfo", { user } }, { "IsInitCompleted", { true } },
    { "GetAutoLoginSign", { "sign" } }, { "GetVelvetServerInfo", { "" } }, { "GetIsName2NewNo", { false } },
    { "IsRetryLogin", { false } }, { "GetFallCode", { 1 } }, { "InitServer", { 0 } }, { "GetAllowScore", { 0 } },
    { "GetVelvetUserID", { 0 } }, { "GetVelvetVipType", { 0 } }, { "GetVelvetDeadTime", { 0 } },
    { "GetVelvetIsAllowed", { 0 } }, { "GetDownloadScore", { 0 } }, { "LR_GetExpVersionFlag", { 0 } },
    { "LR_GetErrorCode", { 0 } }, { "UserEXPPointsReported", none() }, { "SetProxy", none() },
    { "SetAllowScore", none() }, { "LR_GetUserType", none() }, { "StartRetryLogin", none() },
    { "EndRetryLogin", none() }, { "GetCmdLine", none() },
  }
  journal()
  for _, row in ipairs(rows) do
    local results = pack(user[row[1]](user))
    check_eq(show(results), show(pack(unpack(row[2], 1, row[2].n or #row[2]))), row[1])
  end
  check_eq(lines(journal()), "", "module-side methods call nothing")
  -- Called on anything but the object: nil.
  check_eq(show(pack(user.GetVas({}))), "(nil)", "wrong self")
  check_eq(show(pack(user.Login(nil, "a", "b"))), "(nil)", "wrong self of a component method")
  -- The factory gives the one instance each time: what one object sets, another sees.
  local other = GetObject("Tovrin.QVUser.Factory"):CreateInstance()
  other:SetDefaultVasID(123)
  journal()
  user:GetIsVip()
  check_eq(lines(journal()), "vip 18 123", "one instance")
  user:SetDefaultVasID(7)
end

-- Events through the substitute's test entry: slots 3-15 through both interfaces, 16 and 17
-- through the second.
function test_g_events()
  local rows = {
    { 3, "[7]", { "OnNetError(7)" } },
    { 4, '[0, "ok", "x"]', { 'OnLoginFinish(0, "ok", "x")', 'OnGetUserInfoFinish("<user>", 0, "ok", "x")' } },
    { 5, '[2, "a", "b"]', { 'OnGetUserVipFinish("<user>", 2, "a", "b")' } },
    { 6, '[-3, "a", "b"]', { 'OnLogoutFinish(-3, "a", "b")' } },
    { 7, '[1, "pic"]', { 'OnGetVerifyPicure(true, "pic")' } },
    { 7, '[2, "pic"]', { 'OnGetVerifyPicure(false, "pic")' } },
    { 8, "[]", { "OnKickOut()" } },
    { 9, "[]", { "OnFallLine()" } },
    { 10, "[]", { "OnSessionTimeout()" } },
    { 11, '["t", "d"]', { 'OnChannelMessage("t", "d")' } },
    { 12, "[9]", { "OnChannelMessageACK(9)" } },
    { 13, '[1, "s", 2, 3, 4, 5]', { 'OnReportFileStatFinish(1, "s", 2, 3, 4, 5)' } },
    { 14, "[]", { "OnNetworkAnomaly()" } },
    { 15, '["a", "b", "c"]', { 'OnChannelMessageEx("a", "b", "c")' } },
  }
  for interface = 1, 2 do
    for _, row in ipairs(rows) do
      take_seen()
      check_eq(raise_event(interface, row[1], row[2]), 0, "raised " .. interface .. "/" .. row[1])
      check_eq(lines(take_seen()), lines(row[3]), "events of " .. interface .. "/" .. row[1])
    end
  end
  check_eq(raise_event(2, 16, '[4, "a", "b", "c"]'), 0, "raised 16")
  check_eq(lines(take_seen()), 'OnGetMobileVerifyFinish(4, "a", "b", "c")', "slot 16")
  check_eq(raise_event(2, 17, '[1, "t"]'), 0, "raised 17")
  check_eq(lines(take_seen()), 'OnAuthUserResult(1, "t")', "slot 17")
  check(raise_event(1, 16, '[4, "a", "b", "c"]') ~= 0, "slot 16 is not on the first interface")
end

function test_h_vip_gained_and_attach_order()
  user:Logout()
  check_eq(user:IsGainVip(), false, "cleared by Logout")
  local during
  local cookie = user:AttachEvent("OnGetUserVipFinish", function() during = user:IsGainVip() end)
  raise_event(1, 5, '[3, "", ""]')
  check_eq(during, false, "not gained after a failed query")
  raise_event(1, 5, '[0, "", ""]')
  check_eq(during, true, "gained before the handlers run")
  check_eq(user:IsGainVip(), true, "gained")
  check_eq(user:DetachEvent("OnGetUserVipFinish", cookie), 0, "DetachEvent")
  take_seen()
  -- Handlers of one name run in attach order, with cookies counting on; a detached one is gone.
  local order = {}
  local c1 = user:AttachEvent("OnNetError", function() order[#order + 1] = "first" end)
  local c2 = user:AttachEvent("OnNetError", function() order[#order + 1] = "second" end)
  check_eq(c1, cookies.OnNetError + 1, "cookies count on")
  check_eq(c2, c1 + 1, "next cookie")
  raise_event(1, 3, "[1]")
  check_eq(table.concat(order, ","), "first,second", "attach order")
  user:DetachEvent("OnNetError", c1)
  order = {}
  raise_event(1, 3, "[1]")
  check_eq(table.concat(order, ","), "second", "detached")
  user:DetachEvent("OnNetError", c2)
  check_eq(user:AttachEvent("OnNetError", "not a function"), 0, "only functions attach")
  -- A failing handler does not stop the others; its error goes to the runtime.
  take_script_errors()
  local c3 = user:AttachEvent("OnNetworkAnomaly", function() error("handler fails") end)
  take_seen()
  raise_event(1, 14, "[]")
  check_eq(lines(take_seen()), "OnNetworkAnomaly()", "the others still run")
  check_eq(table.concat(take_script_errors(), ","), "CLuaEvent::Call", "error context")
  user:DetachEvent("OnNetworkAnomaly", c3)
end

function test_i_download_response()
  local rows = {
    { '{"url":"http://h/f","dfScore":5,"allowScore":1}', { 'OnDownloadFileReportedFinish("http://h/f", 5, 1)' } },
    { '{"dfScore":"5","allowScore":4294967296,"url":7}', { 'OnDownloadFileReportedFinish("", 0, 0)' } },
    { '{"url":{"a":1},"dfScore":{},"allowScore":[1]}', { 'OnDownloadFileReportedFinish("", 0, 0)' } },
    { '{"url":"u","dfScore":-2147483648,"allowScore":2147483647}', { 'OnDownloadFileReportedFinish("u", -2147483648, 2147483647)' } },
    { "{}", { 'OnDownloadFileReportedFinish("", 0, 0)' } },
    { "not json {", {} },
    { '{"url":"u"} trailing', {} },
    { "[1, 2]", {} },
    { '"text"', {} },
  }
  for _, row in ipairs(rows) do
    take_seen()
    check_eq(raise_event(1, 11, string.format('["dlfile_response", %q]', row[1]):gsub("\\\n", "\\n")), 0, "raised")
    local expected = { unpack(row[2]) }
    expected[#expected + 1] = string.format("OnChannelMessage(%q, %q)", "dlfile_response", row[1])
    check_eq(lines(take_seen()), lines(expected), row[1])
  end
end

function test_j_download_file_reported()
  journal()
  local before = now64()
  local result = user:DownloadFileReported(99, 2 ^ 33 + 5, "CID1", "http://h/f", 3, 1700000000)
  local after = now64()
  local written = journal()
  check_eq(#written, 1, "one call")
  local time, json = (written[1] or ""):match('^login 15 "dlfile_report" 0 (%d+) 0 "" (".*") 1$')
  check(time ~= nil, "slot 15 with the report's constant arguments: " .. tostring(written[1]))
  check(tonumber(time) >= before and tonumber(time) <= after, "the current time")
  json = loadstring("return " .. json)()
  check_eq(json, '{"cid":"CID1","deadLinks":3,"dlFileSize":8589934597,"saveTime":1700000000,"url":"http://h/f"}',
    "the report")
  check_eq(type(result), "number", "the component's number")
  -- The substitute answers with a "dlfile_response" from its fixture.
  local function answer_index()
    for i, line in ipairs(seen) do
      if line:find("^OnDownloadFileReportedFinish") then return i end
    end
  end
  check(run_loop_until(function() local i = answer_index(); return i ~= nil and seen[i + 1] ~= nil end, 3000),
    "answered")
  local i = answer_index() or 0
  check_eq(seen[i], 'OnDownloadFileReportedFinish("http://127.0.0.1/file.bin", 5, 1)', "answer")
  check_eq((seen[i + 1] or ""):match("^OnChannelMessage%(\"dlfile_response\""), 'OnChannelMessage("dlfile_response"',
    "then the channel message")
  take_seen()
end

function test_k_out_of_memory()
  journal()
  fail_string_conversions(true)
  local rows = {
    { "Login", function() return user:Login("alice", "secret", "", 0, 0) end, E_OUTOFMEMORY },
    { "TokenLogin", function() return user:TokenLogin("a", "b", "c", "d") end, E_OUTOFMEMORY },
    { "SessionLogin", function() return user:SessionLogin(42, "S", 0, 0) end, E_OUTOFMEMORY },
    { "SendChannelMessage", function() return user:SendChannelMessage("t", 0, 0, 0, "d", 0) end, nil },
    { "DownloadFileReported", function() return user:DownloadFileReported(0, 1, "c", "u", 0, 0) end, nil },
    { "SetVasID", function() return user:SetVasID("1") end, nil },
  }
  for _, row in ipairs(rows) do
    check_eq(row[2](), row[3], row[1])
  end
  fail_string_conversions(false)
  check_eq(lines(journal()), "", "nothing reached the component")
  check_eq(user:IsSessionLogin(), false, "the failed SessionLogin set nothing")
  -- Getters need no conversion of arguments.
  check_eq(user:GetDeviceID(), "DEV-0001", "works again")
end

function test_l_uninit_ends_events()
  journal()
  check_eq(user:UnInit(), true, "UnInit")
  check_eq(lines(journal()), "login 4", "slot 4")
  take_seen()
  -- The test entry finds no connected sink any more.
  raise_event(1, 3, "[1]")
  raise_event(2, 3, "[1]")
  user:Login("alice", "secret", "", 0, 0)
  run_loop_until(function() return false end, 300)
  check_eq(lines(take_seen()), "", "no event after UnInit")
  local last = journal()
  check_eq(last[#last], 'login 5 "alice" "secret" "" 0 0', "calls still reach the component")
end

function test_m_without_component()
  reload_component(temp_dir .. "/")
  local fresh = GetObject("Tovrin.QVUser.Factory"):CreateInstance()
  check(fresh ~= nil, "CreateInstance still gives an object")
  for _, name in ipairs({ "Login", "SessionLogin", "GetUserID", "GetUserIDEx", "GetIsVip", "GetIsVipEx", "UnInit",
                          "GetDeviceID", "SendChannelMessage", "DownloadFileReported", "SetVasID", "Logout" }) do
    check_eq(show(pack(fresh[name](fresh, 1, "a", 1, 1))), "(nil)", name)
  end
  check_eq(fresh:IsLogIn(), false, "IsLogIn")
  check_eq(fresh:IsInitCompleted(), true, "IsInitCompleted")
  check_eq(fresh:GetFallCode(), 1, "GetFallCode")
  check_eq(type(fresh:AttachEvent("OnNetError", function() end)), "number", "AttachEvent")
  check_eq(fresh:Init(1, "a", "b", "c", 4, "d"), nil, "Init")
  check_eq(fresh:GetVas(), 4, "Init without the component still sets the vas id")
  reload_component()
  check(GetObject("Tovrin.QVUser.Factory"):CreateInstance():GetDeviceID() == "DEV-0001", "loaded again")
end

-- The user agent through the account object's events: created when the component loads, given
-- the user's data (keys in order, the VIP flag, Init with the business type) after a login with
-- result 0 only; a connection loss un-initialises it and makes a new agent without data.
local function agent_calls(t)
  local out = {}
  for _, line in ipairs(t) do
    local head, key = line:match('^(agent %d+ %d+) "([^"]*)"')
    if head and line:match("^agent %d+ 24 ") then
      out[#out + 1] = head .. " " .. key
    elseif line:match("^agent ") then
      out[#out + 1] = line
    end
  end
  return table.concat(out, "\n")
end

function test_n_user_agent_follows_login_and_connection_loss()
  check_eq(register_user_agent(), 0, "agent registered")
  reload_component() -- the agent is made at load
  check_eq(user:Init(5, "a", "b", "c", 7, ""), true, "Init")
  local agent = GetObject("Tovrin.UserAgent")
  journal()
  raise_event(1, 4, '[3, "", ""]')
  check_eq(agent_calls(journal()), "", "a failed login changes nothing")
  -- Raised by the test entry: the component itself has no user, so the VIP flag is 0.
  raise_event(1, 4, '[0, "", ""]')
  check_eq(agent_calls(journal()), table.concat({ "agent 1 24 UserNo", "agent 1 24 UserName", "agent 1 24 NickName",
    "agent 1 24 Sessionid", "agent 1 24 JumpKey", "agent 1 24 UserNewNumberName", "agent 1 36 0", "agent 1 18 5" },
    "\n"), "login with result 0")
  for _, row in ipairs({ { 8, 2 }, { 9, 3 }, { 10, 4 } }) do
    raise_event(1, row[1], "[]")
    check_eq(agent_calls(journal()), "agent " .. (row[2] - 1) .. " 28 5", "reset by slot " .. row[1])
    check_eq(agent:Init(9), true, "the new agent answers")
    check_eq(agent_calls(journal()), "agent " .. row[2] .. " 18 9", "a new agent after slot " .. row[1])
  end
end
