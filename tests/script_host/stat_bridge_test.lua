-- The statistics object Tovrin.QVStat.Obj as a UI package reaches it, read back from the
-- statistics library's storage file. The tests run in the order of their names and share the
-- one object and the one library, as a setup does. (stat_bridge_host.cpp gives the helpers.)

local stat = GetObject("Tovrin.QVStat.Obj")
local setup = GetObject("Tovrin.QVBexmere.Setup.obj")

-- The library records texts with tab, newline and backslash escaped.
local function esc(s)
  return (s:gsub("\\", "\\\\"):gsub("\t", "\\t"):gsub("\n", "\\n"))
end

local function records()
  local text = read_file(stat_storage_path)
  local out = {}
  if text then
    for line in text:gmatch("([^\n]*)\n") do
      out[#out + 1] = line
    end
  end
  return out
end

local function last_record()
  local r = records()
  return r[#r]
end

-- The records added by f(), which returns what the call returned, packed with its count.
local function added_by(f)
  local before = #records()
  local results = { n = 0 }
  local function pack(...)
    results = { n = select("#", ...), ... }
  end
  pack(f())
  local r, out = records(), {}
  for i = before + 1, #r do
    out[#out + 1] = r[i]
  end
  return out, results
end

local PEER = "0123456789ABCD\195\169Q" -- the script's bytes, UTF-8 included
local CHANNEL_GBK = "\199\254\181\192" -- 渠道 in code page 936
local CONTEXT_REST = "\tproduct=qvfiletransfer\tversion=%s\tchannel=" .. CHANNEL_GBK .. "\tpeer_id=" .. PEER

local function init_record(version)
  local work = esc(stat_work_dir)
  return "init\tapp_key=c3RhdGJyaWRnZWtleTAwMDEAAQ==\tproduct=qvfiletransfer\tversion=" .. version
    .. "\tchannel=" .. CHANNEL_GBK .. "\tpeer_id=" .. PEER .. "\tflag=1"
    .. "\tlocal=" .. work .. "\\\\local_stat.xml\tstorage=" .. work .. "\\\\storage_stat.xml"
    -- the members left at the library's defaults
    .. "\tserver=\tsend_interval=300\tmax_cached=1000\tuser=0\treserved=0"
end

function test_a_before_the_installer_entry_init_names_no_files_and_calls_are_refused()
  -- No work directory yet: the two file members keep the library's defaults instead of naming
  -- files at the root of the drive, so the library refuses to initialise.
  local calls = stat_call_count()
  local added, r = added_by(function() return stat:Init(PEER) end)
  check_eq(r.n, 1, "Init gives one result")
  check_eq(r[1], false, "refused without files")
  check_eq(#added, 0, "nothing recorded")
  check_eq(stat_handle(), 0, "no handle")
  -- prepare, initialise, start online statistics (with the empty handle: refused)
  check_eq(stat_call_count() - calls, 3, "the library was still called in order")

  -- Every call passes the empty handle, which the library refuses.
  calls = stat_call_count()
  check_eq(stat:TrackClick("x"), false)
  check_eq(stat:AddStat("a", "b"), false)
  check_eq(stat:TrackEvent("a", "b", "c", "d"), false)
  check_eq(select("#", stat:SetUserId(5)), 0, "SetUserId gives nothing")
  check_eq(select("#", stat:Uninit()), 0, "Uninit gives nothing")
  check_eq(stat_call_count() - calls, 5, "each call reached the library")
  check_eq(read_file(stat_storage_path), nil, "no storage file")
end

function test_b_init_fills_the_block_and_starts_online_statistics()
  install_init(stat_work_dir .. "\\QVBexmereSetup_\230\184\160\233\129\147(2).exe")
  -- 渠道 from the package's name; the setup object gives it in the ANSI code page too
  check_eq(setup:GetInstallChannel(), CHANNEL_GBK, "the install channel")
  local version = setup:GetVersion()
  check(version ~= nil and version:match("^%d+%.%d+%.%d+%.%d+$") ~= nil, "the program's file version: " .. tostring(version))

  local added, r = added_by(function() return stat:Init(PEER) end)
  check_eq(r.n, 1)
  check_eq(r[1], true, "initialised")
  check(stat_handle() ~= 0, "the object holds the handle")
  check_eq(#added, 2, "init and online")
  -- Before the install worker has started, the version is the one it will set (not empty).
  check_eq(added[1], init_record(version), "init record")
  check_eq(added[2], "online\tkind=0\tinterval=5", "online statistics started")
end

function test_c_reports_pass_the_scripts_bytes()
  local version = setup:GetVersion()
  local context = "\tuser=0" .. CONTEXT_REST:format(version)
  local rows = {
    -- call, expected record
    { function() return stat:TrackClick("\231\130\185\229\135\187") end, "click\tname=\231\130\185\229\135\187" .. context },
    { function() return stat:AddStat("a", "b") end, "event\ta=a\tb=\tc=\tn1=0\tn2=0\tn3=0\tn4=0\td=b" .. context },
    { function() return stat:TrackEvent("a", "b", "c", "d") end, "event\ta=a\tb=b\tc=c\tn1=0\tn2=0\tn3=0\tn4=0\td=d" .. context },
    -- Not strings: numbers as Lua writes them, anything else (missing included) as "".
    { function() return stat:TrackEvent(12, 1.5, {}, nil) end, "event\ta=12\tb=1.5\tc=\tn1=0\tn2=0\tn3=0\tn4=0\td=" .. context },
    { function() return stat:AddStat(true) end, "event\ta=\tb=\tc=\tn1=0\tn2=0\tn3=0\tn4=0\td=" .. context },
    { function() return stat:TrackClick() end, "click\tname=" .. context },
    { function() return stat:TrackClick("tab\there") end, "click\tname=tab\\there" .. context },
  }
  for i, row in ipairs(rows) do
    local added, r = added_by(row[1])
    check_eq(r.n, 1, "row " .. i .. ": one result")
    check_eq(r[1], true, "row " .. i .. ": the library's answer")
    check_eq(#added, 1, "row " .. i .. ": one record")
    check_eq(added[1], row[2], "row " .. i)
  end
end

function test_d_set_user_id_passes_the_number_modulo_2_to_the_32()
  local rows = {
    { 2 ^ 32 + 5, "5" },
    { -1, "4294967295" },
    { 3.9, "3" },
    { -3.9, "4294967293" },
    { 0 / 0, "0" },
    { 1 / 0, "0" },
    { -1 / 0, "0" },
    { 2 ^ 64 + 4096, "4096" },
    { 1e300, "0" },
    { "12", "12" }, -- a numeric string counts, as Lua converts it
    { "x", "0" },
    { nil, "0" },
    { 4294967295, "4294967295" },
  }
  for i, row in ipairs(rows) do
    local added, r = added_by(function() return stat:SetUserId(row[1]) end)
    check_eq(r.n, 0, "row " .. i .. ": no result")
    check_eq(added[1], "user\tid=" .. row[2], "row " .. i .. ": " .. tostring(row[1]))
  end
  -- Later reports carry the user id.
  stat:SetUserId(77)
  stat:TrackClick("u")
  check(last_record():find("\tuser=77\t", 1, true) ~= nil, last_record())
end

function test_e_methods_called_on_anything_else_give_nothing()
  local others = { {}, "Tovrin.QVStat.Obj", 5, setup }
  local methods = { "Init", "Uninit", "SetUserId", "TrackClick", "AddStat" }
  local calls = stat_call_count()
  for _, name in ipairs(methods) do
    for i, other in ipairs(others) do
      local added, r = added_by(function() return stat[name](other, "x", "y") end)
      check_eq(r.n, 0, name .. " on other " .. i .. ": no value at all")
      check_eq(#added, 0, name .. " on other " .. i .. ": nothing recorded")
    end
    local added, r = added_by(function() return stat[name]() end)
    check_eq(r.n, 0, name .. " without self")
    check_eq(#added, 0)
  end
  check_eq(stat_call_count(), calls, "the library was not called")

  -- TrackEvent is refused by the runtime's type check: a script error, and the host goes on.
  for i, other in ipairs(others) do
    local ok, message = pcall(function()
      local _ = stat.TrackEvent(other, "a", "b", "c", "d") -- not a tail call, so Lua names the function
    end)
    check_eq(ok, false, "other " .. i)
    local expected = "bad argument #1 to 'TrackEvent' (Tovrin.QVStat.Class expected, got " .. type(other) .. ")"
    check(tostring(message):find(expected, 1, true) ~= nil, tostring(message))
  end
  -- Called as a method of another object, the runtime names the bad self.
  local impostor = { TrackEvent = stat.TrackEvent }
  local ok, message = pcall(function()
    local _ = impostor:TrackEvent("a", "b", "c", "d")
  end)
  check_eq(ok, false)
  check(tostring(message):find("calling 'TrackEvent' on bad self (Tovrin.QVStat.Class expected, got table)", 1, true) ~= nil,
    tostring(message))
  check_eq(pcall(stat.TrackEvent), false, "without self")
  check_eq(stat_call_count(), calls, "the library was not called")
  check_eq(stat:TrackClick("still working"), true)
end

function test_f_uninit_then_init_again()
  local handle = stat_handle()
  local added, r = added_by(function() return stat:Uninit() end)
  check_eq(r.n, 0)
  check_eq(added[1], "uninit")
  check_eq(stat_handle(), handle, "the released handle is kept")

  -- After Uninit the library refuses the old handle.
  local rows = {
    function() return stat:TrackClick("late") end,
    function() return stat:AddStat("a", "b") end,
    function() return stat:TrackEvent("a", "b", "c", "d") end,
  }
  for i, f in ipairs(rows) do
    local late, lr = added_by(f)
    check_eq(lr[1], false, "row " .. i)
    check_eq(#late, 0, "row " .. i .. ": nothing recorded")
  end
  check_eq(#added_by(function() stat:SetUserId(1) end), 0)

  -- Init works again, with a new handle.
  local again, ar = added_by(function() return stat:Init(PEER) end)
  check_eq(ar[1], true)
  check(stat_handle() ~= handle, "a new handle")
  check_eq(#again, 2)
  check_eq(again[1], init_record(setup:GetVersion()))
  check_eq(stat:TrackClick("back"), true)
end

function test_g_a_second_init_keeps_the_new_handle()
  local first = stat_handle()
  check_eq(stat:Init(PEER), true)
  local second = stat_handle()
  check(second ~= first, "a new handle")
  stat:TrackClick("after second init")
  check(last_record():find("click\tname=after second init", 1, true) == 1, last_record())
end

function test_h_once_the_worker_set_the_package_version_init_passes_it()
  set_package_version("9.8.7.6")
  local added = added_by(function() return stat:Init(PEER) end)
  check_eq(added[1], init_record("9.8.7.6"))
  stat:TrackClick("v")
  check(last_record():find("\tversion=9.8.7.6\t", 1, true) ~= nil, last_record())
end

function test_i_init_while_the_real_install_worker_runs()
  -- The worker sets the package version when it starts (the running program's file version),
  -- while the scripts may initialise statistics from its events: every init record carries that
  -- text, whether the worker had set it yet or not.
  set_package_version("")
  local version = setup:GetVersion()
  local ended = false
  local before = #records()
  setup:AttachEvent("InstallProgerssChanged", function()
    stat:Init(PEER)
  end)
  setup:AttachEvent("InstallStatusChanged", function(status)
    if status == 3 or status == 4 then
      ended = true
    end
  end)
  set_7z_result(0)
  setup:StartInstall()
  check(run_loop_until(function() return ended end, 30000), "the install ended")
  wait_for_worker()
  -- The work folder holds no package: the copy step fails with a missing file.
  check_eq(setup:GetInstallErrorCode(), 4)
  local r, inits = records(), 0
  for i = before + 1, #r do
    if r[i]:find("init\t", 1, true) == 1 then
      inits = inits + 1
      check_eq(r[i], init_record(version), "init record " .. inits)
    end
  end
  check(inits >= 2, "initialised from several progress events: " .. inits)
end
