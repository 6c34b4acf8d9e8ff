-- The relay client Tovrin.PathnetSetup.ShubClient as a UI package reaches it, against the loopback
-- relay server (relay_client_host.cpp gives the helpers and runs this file once per mode). The
-- real timer is paused: ticks are given one by one with relay_tick, so time-outs are counted, not
-- waited for.

local F = GetObject("Tovrin.PathnetSetup.ShubClient.Factory")
local kTimeout, kFormat, kUnzip, kZip, kNoTransport = 1460, 25000021, 25000019, 25000018, 20100001

local function fresh(plan)
  relay_reset()
  relay_pause_timer(true)
  relay_plan(plan or {})
  take_script_errors()
end

local function bytes_of(stream)
  local out = {}
  while true do
    local v, status = stream:ReadByte()
    if status ~= 0 then break end
    out[#out + 1] = string.char(v)
  end
  return table.concat(out)
end

local function buffer_with(text)
  local b = F:CreateBuffer(#text)
  if #text > 0 then F:CreateBufferStream(b):WriteUTF8String(text) end
  return b
end

-- A request header of `size` bytes; the flag at offset 16 asks for compression.
local function header_text(size, compressed)
  local t = {}
  for i = 1, size do t[i] = string.char((i * 7) % 256) end
  t[17] = string.char(compressed and 1 or 0)
  t[18] = string.char(0)
  return table.concat(t)
end

-- The answer header the client should see: offset 8 rewritten to header + body length - 12.
local function expected_header(body)
  local h = relay_answer_header()
  local v = #h + #body - 12
  local le = string.char(v % 256, math.floor(v / 256) % 256, math.floor(v / 65536) % 256, math.floor(v / 16777216) % 256)
  return h:sub(1, 8) .. le .. h:sub(13)
end

-- A client set up against the relay server. opts: host, port, mode, request (a function giving
-- the four values), failure (what the failure callback answers, or a function), body.
local function client(opts)
  opts = opts or {}
  local log = { failures = {}, requests = 0, states = {} }
  local c = F:CreateShubClient(opts.mode or relay_mode)
  log.client = c
  local body = opts.body or "request body"
  log.sent_header = header_text(opts.header_size or 20, opts.compressed)
  log.sent_body = body
  check_eq(c:SetServerInfo(opts.host or "127.0.0.1", opts.port or relay_port()), 1, "SetServerInfo")
  local request = opts.request or function()
    return buffer_with(log.sent_header), #log.sent_header, buffer_with(body), #body
  end
  check_eq(c:SetCallBack(function()
    log.requests = log.requests + 1
    log.states.request = relay_client_state(c)
    return request()
  end, function(h, b)
    log.states.answer = relay_client_state(c)
    log.answer = { header = bytes_of(h), body = bytes_of(b) }
  end, function(attempt, code)
    log.failures[#log.failures + 1] = attempt .. ":" .. code
    if type(opts.failure) == "function" then return opts.failure(attempt, code) end
    if opts.failure == nil then return true end
    return opts.failure
  end), 1, "SetCallBack")
  return c, log
end

local function settled(log)
  return function() return log.answer ~= nil or #log.failures > 0 end
end

function test_full_exchange_in_every_framing()
  for _, how in ipairs({ "length", "chunked", "until_close", "one_byte", "late" }) do
    fresh({ how = how, body = "answer body via " .. how })
    local requests_before = relay_requests()
    local c, log = client({ body = "hello relay " .. how })
    check_eq(c:Start(), 1, how .. ": Start")
    local seen = {}
    check(run_loop_until(function()
      seen[relay_client_state(c) or -1] = true
      return settled(log)()
    end, 5000), how .. ": the exchange ends")
    if how == "one_byte" then check(seen[5], "an answer arriving in pieces is incomplete (state 5) for a while") end
    check_eq(#log.failures, 0, how .. ": no failure " .. table.concat(log.failures, ","))
    if log.answer then
      check_eq(log.answer.body, "answer body via " .. how, how .. ": answer body")
      check_eq(log.answer.header, expected_header(log.answer.body), how .. ": answer header")
    end
    check_eq(log.states.request, 3, how .. ": the request callback runs connected")
    check_eq(log.states.answer, 6, how .. ": the answer callback runs in state 6")
    check_eq(relay_client_state(c), 8, how .. ": finished")
    check_eq(relay_requests(), requests_before + 1, how .. ": one request")
    local head, header, body = relay_request(relay_requests())
    check(head:find("^POST / HTTP/1.1\r\nConnection: Close\r\nHost: 127.0.0.1\r\nAccept: %*%.%*\r\nContent%-Length: %d+\r\n\r\n$") ~= nil,
      how .. ": the POST template: " .. tostring(head))
    -- The inner message's length field lies over H's bytes 8 to 11.
    check_eq(header and (header:sub(1, 8) .. header:sub(13)), log.sent_header:sub(1, 8) .. log.sent_header:sub(13),
      how .. ": the server read H")
    check_eq(body, "hello relay " .. how, how .. ": the server read B")
    relay_tick(1)
    check_eq(relay_client_count(), 0, how .. ": deleted at the next tick")
    check_eq(c:Start(), nil, how .. ": a deleted client answers nil")
  end
end

function test_compressed_request_and_answer()
  fresh({ compressed = true, long_header = true, body = string.rep("compressible answer ", 500) })
  local request_body = string.rep("compressible request ", 300)
  local c, log = client({ compressed = true, body = request_body, header_size = 20 })
  check_eq(c:Start(), 1, "Start")
  check(run_loop_until(settled(log), 5000), "the exchange ends")
  check_eq(#log.failures, 0, "no failure")
  check(log.answer ~= nil and log.answer.body == string.rep("compressible answer ", 500), "inflated answer body")
  check(log.answer ~= nil and #log.answer.header == 24, "24-byte header")
  if log.answer then check_eq(log.answer.header, expected_header(log.answer.body), "answer header") end
  local head, header, body = relay_request(relay_requests())
  check_eq(body, request_body, "the server inflated the request body")
  local length = tonumber(head:match("Content%-Length: (%d+)"))
  check(length < #request_body, "the request body went compressed")
end

function test_script_buffer_b_is_not_overwritten()
  fresh({})
  local text = string.rep("abcdefgh", 64)
  local B = buffer_with(text)
  local H = buffer_with(header_text(20, true))
  local c, log = client({ request = function() return H, 20, B, #text end })
  c:Start()
  check(run_loop_until(settled(log), 5000), "ends")
  check_eq(bytes_of(F:CreateBufferStream(B)), text, "B keeps the script's bytes")
  local _, _, body = relay_request(relay_requests())
  check_eq(body, text, "the server got B")
end

function test_silent_server_three_attempts_then_gone()
  fresh({ how = "never" })
  local before = relay_requests()
  local c, log = client({ failure = false })
  check_eq(c:Start(), 1, "Start")
  check(run_loop_until(function() return relay_requests() == before + 1 and relay_client_state(c) == 4 end, 5000), "sent")
  relay_tick(19)
  check_eq(#log.failures, 0, "nothing before the 20th tick")
  relay_tick(1)
  check_eq(table.concat(log.failures, ","), "1:1460", "first time-out at tick 20")
  check_eq(relay_client_ticks(c), 10, "counter set back to 10")
  check(run_loop_until(function() return relay_requests() == before + 2 end, 5000), "sent again")
  relay_tick(9)
  check_eq(#log.failures, 1, "nothing before tick 30")
  relay_tick(1)
  check_eq(table.concat(log.failures, ","), "1:1460,2:1460", "second time-out at tick 30")
  check(run_loop_until(function() return relay_requests() == before + 3 end, 5000), "sent a third time")
  relay_tick(10)
  check_eq(table.concat(log.failures, ","), "1:1460,2:1460,3:1460", "third time-out at tick 40")
  check_eq(relay_client_state(c), 8, "no attempt left")
  relay_tick(1)
  check_eq(relay_client_state(c), nil, "gone after the next tick")
  local seen = {}
  for i = before + 1, before + 3 do
    local _, _, _, connection = relay_request(i)
    check(not seen[connection], "one connection per attempt")
    seen[connection] = true
  end
  run_loop_until(function() return false end, 300)
  check_eq(relay_requests(), before + 3, "no fourth attempt")
end

function test_true_stops_after_one_report()
  fresh({ how = "never" })
  local c, log = client({ failure = true })
  c:Start()
  relay_tick(20)
  check_eq(table.concat(log.failures, ","), "1:1460", "one report")
  check_eq(relay_client_state(c), 8, "finished")
  relay_tick(30)
  check_eq(#log.failures, 1, "no more reports")
end

function test_retry_limit_from_script()
  fresh({ how = "never" })
  local c, log = client({ failure = false })
  check_eq(c:SetRetryTimes(1), 1, "SetRetryTimes")
  c:Start()
  relay_tick(20)
  check_eq(table.concat(log.failures, ","), "1:1460", "one attempt only")
  check_eq(relay_client_state(c), 8, "finished")
end

function test_unstarted_client_times_out_and_starts_through_retry()
  fresh({ body = "late start" })
  local c, log = client({ failure = false })
  relay_tick(20)
  check_eq(table.concat(log.failures, ","), "1:1460", "a ready client that was not started times out")
  check(run_loop_until(function() return log.answer ~= nil end, 5000), "the retry started it")
  check(log.answer ~= nil and log.answer.body == "late start", "answer")
end

function test_ticks_count_from_creation()
  fresh({ how = "never" })
  local c = F:CreateShubClient(relay_mode)
  relay_tick(5)
  check_eq(relay_client_ticks(c), 15, "counted before any setup")
  relay_tick(15)
  check_eq(relay_client_state(c), 8, "a client without callbacks is finished silently at its time-out")
  check_eq(#take_script_errors(), 0, "nothing was called")
end

function test_transport_failures_report_their_code()
  fresh({})
  local c, log = client({ port = relay_closed_port(), failure = true })
  c:Start()
  check(run_loop_until(settled(log), 5000), "refused")
  check_eq(table.concat(log.failures, ","), "1:10061", "connection refused")
  check_eq(relay_client_state(c), 8, "finished")

  fresh({})
  c, log = client({ port = relay_closed_port(), failure = false })
  c:Start()
  check(run_loop_until(function() return relay_client_state(c) == 8 end, 5000), "all attempts used")
  check_eq(table.concat(log.failures, ","), "1:10061,2:10061,3:10061", "each attempt reports")

  fresh({ how = "cut_short" })
  c, log = client({ failure = true })
  c:Start()
  check(run_loop_until(settled(log), 5000), "cut short")
  check_eq(table.concat(log.failures, ","), "1:26000001", "answer cut short")

  fresh({ status = 503 })
  c, log = client({ failure = false })
  c:Start()
  check(run_loop_until(settled(log), 5000), "status")
  check_eq(table.concat(log.failures, ","), "1:503", "a status other than 200 ends the client")
  check_eq(relay_client_state(c), 8, "no retry")
end

function test_decoding_failures_end_without_retry()
  local rows = {
    { harm = "wrong_key_text", code = kFormat },
    { harm = "bad_padding", code = kFormat },
    { harm = "not_relay", code = kFormat },
    { harm = "huge_inflate", code = kUnzip },
  }
  for _, row in ipairs(rows) do
    fresh({ harm = row.harm })
    local before = relay_requests()
    local c, log = client({ failure = false })
    c:Start()
    check(run_loop_until(settled(log), 10000), row.harm .. ": ends")
    check_eq(table.concat(log.failures, ","), "1:" .. row.code, row.harm .. ": its code")
    check_eq(relay_client_state(c), 8, row.harm .. ": finished")
    check(log.answer == nil, row.harm .. ": no answer")
    relay_tick(30)
    run_loop_until(function() return false end, 200)
    check_eq(relay_requests(), before + 1, row.harm .. ": no retry")
  end
end

function test_compression_failure_ends_with_zip_failed()
  fresh({})
  local before = relay_requests()
  relay_fail_compression(true)
  local c, log = client({ compressed = true, failure = false })
  c:Start()
  local ended = run_loop_until(settled(log), 5000)
  relay_fail_compression(false)
  check(ended, "ends")
  check_eq(table.concat(log.failures, ","), "1:" .. kZip, "zip failed")
  check_eq(relay_client_state(c), 8, "finished")
  relay_tick(30)
  run_loop_until(function() return false end, 200)
  check_eq(relay_requests(), before, "nothing was sent, and no retry")
end

function test_unusable_request_values_end_with_code_0()
  local H = function() return buffer_with(header_text(20)) end
  local rows = {
    { "nothing", function() end },
    { "h zero", function() return H(), 0, buffer_with("b"), 1 end },
    { "b zero", function() return H(), 20, buffer_with("b"), 0 end },
    { "h below 18", function() return buffer_with(header_text(17)), 17, buffer_with("b"), 1 end },
    { "h beyond H", function() return H(), 21, buffer_with("b"), 1 end },
    { "b beyond B", function() return H(), 20, buffer_with("b"), 2 end },
    { "b negative", function() return H(), 20, buffer_with("b"), -1 end },
    { "not a buffer", function() return "x", 20, buffer_with("b"), 1 end },
    { "the callback fails", function() error("request failed") end },
  }
  for _, row in ipairs(rows) do
    fresh({})
    local c, log = client({ request = row[2], failure = false })
    c:Start()
    check(run_loop_until(settled(log), 5000), row[1] .. ": ends")
    check_eq(table.concat(log.failures, ","), "1:0", row[1] .. ": code 0")
    check_eq(relay_client_state(c), 8, row[1] .. ": finished")
  end
  take_script_errors()
end

function test_wrong_call_orders()
  fresh({})
  -- SetCallBack before SetServerInfo.
  local c = F:CreateShubClient(relay_mode)
  local f = function() return true end
  check_eq(c:SetCallBack(f, f, f), 0, "SetCallBack first")
  check_eq(relay_client_state(c), 8, "finished")
  relay_tick(1)
  check_eq(relay_client_state(c), nil, "gone after the next tick")
  check_eq(c:SetServerInfo("127.0.0.1", 1), nil, "then nil")

  -- SetServerInfo twice.
  c = F:CreateShubClient(relay_mode)
  check_eq(c:SetServerInfo("127.0.0.1", relay_port()), 1, "first")
  check_eq(c:SetServerInfo("127.0.0.1", relay_port()), 0, "second")
  check_eq(relay_client_state(c), 8, "finished")

  -- Start from state 0 and 1: no failure callback yet, silently finished.
  c = F:CreateShubClient(relay_mode)
  check_eq(c:Start(), 0, "Start from 0")
  check_eq(relay_client_state(c), 8, "finished")
  c = F:CreateShubClient(relay_mode)
  c:SetServerInfo("127.0.0.1", relay_port())
  check_eq(c:Start(), 0, "Start from 1")
  check_eq(relay_client_state(c), 8, "finished")

  -- Start from state 8 tells the failure callback code 0.
  local log
  c, log = client({})
  check_eq(c:SetServerInfo("127.0.0.1", 1), 0, "wrong order finishes it")
  check_eq(c:Start(), 0, "Start from 8")
  check_eq(table.concat(log.failures, ","), "1:0", "told with code 0")
  check_eq(#take_script_errors(), 0, "no script error")
end

function test_function_expect()
  fresh({})
  local c = F:CreateShubClient(relay_mode)
  c:SetServerInfo("127.0.0.1", relay_port())
  local f = function() end
  for _, args in ipairs({ { 1, f, f }, { f, "x", f }, { f, f } }) do
    local ok, err = pcall(c.SetCallBack, c, args[1], args[2], args[3])
    check(not ok and tostring(err):find("function expect", 1, true) ~= nil, "raises: " .. tostring(err))
  end
  check_eq(relay_client_state(c), 1, "nothing changed")
  check_eq(c:SetCallBack(f, f, f), 1, "then accepted")
end

function test_boolean_expect_is_reported_and_stops()
  fresh({ how = "never" })
  local c, log = client({ failure = "yes" })
  c:Start()
  relay_tick(20)
  check_eq(table.concat(log.failures, ","), "1:1460", "told once")
  local errors = take_script_errors()
  check_eq(#errors, 1, "one error reported")
  check_eq(errors[1], "ShubClient::CallBack", "under the listener's context")
  check_eq(relay_client_state(c), 8, "taken as true")
  relay_tick(30)
  check_eq(#log.failures, 1, "no retry")

  -- A failure callback that fails counts as stop too.
  fresh({ how = "never" })
  c, log = client({ failure = function() error("broken") end })
  c:Start()
  relay_tick(20)
  check_eq(relay_client_state(c), 8, "stopped")
  take_script_errors()
end

function test_setters_return_1()
  fresh({})
  local c = F:CreateShubClient(relay_mode)
  check_eq(c:SetTimeOut(5000), 1, "SetTimeOut")
  check_eq(c:SetTimeOut(0), 1, "SetTimeOut(0)")
  check_eq(relay_client_timeout(c), 5000, "0 keeps the time-out")
  check_eq(c:SetRetryTimes(7), 1, "SetRetryTimes")
end

function test_wrong_object_gives_nil()
  fresh({})
  local c = F:CreateShubClient(relay_mode)
  for _, name in ipairs({ "SetServerInfo", "SetCallBack", "Start", "SetRetryTimes", "SetTimeOut" }) do
    check_eq(c[name]({}), nil, name .. " on a table")
    check_eq(c[name](F), nil, name .. " on the factory")
  end
  check_eq(F.CreateBufferStream(F, "x"), nil, "a stream needs a buffer")
  check_eq(F:CreateBuffer(-1), nil, "no negative buffer")
  check_eq(F:CreateBuffer(4):GetLength(), 4, "buffer length")
end

function test_mode_without_transport_refuses()
  fresh({})
  local c, log = client({ mode = 7 })
  check_eq(c:Start(), 0, "refused")
  check_eq(table.concat(log.failures, ","), "1:" .. kNoTransport, "told 20100001")
  check_eq(relay_client_state(c), 8, "finished")
end

function test_real_timer_ticks()
  fresh({ how = "never" })
  relay_pause_timer(false)
  local c = F:CreateShubClient(relay_mode)
  check(run_loop_until(function() return relay_timer_ticks() >= 2 end, 10000), "the timer fires")
  local ticks = relay_client_ticks(c)
  check(ticks ~= nil and ticks < 20, "and ticks the clients: " .. tostring(ticks))
  relay_pause_timer(true)
end

function test_client_deleted_while_its_request_is_under_way()
  fresh({ how = "never" })
  local c, log = client({})
  local before = relay_requests()
  c:Start()
  check(run_loop_until(function() return relay_client_state(c) == 4 and relay_requests() == before + 1 end, 5000),
    "sent")
  check_eq(c:SetServerInfo("127.0.0.1", 1), 0, "a wrong call finishes it")
  relay_tick(1)
  check_eq(relay_client_count(), 0, "deleted with its socket open")
  check_eq(c:Start(), nil, "the script object answers nil")
  -- The server sees the connection go and takes the next one.
  relay_plan({})
  local c2, log2 = client({})
  c2:Start()
  check(run_loop_until(settled(log2), 5000), "a new client works")
  check(log2.answer ~= nil, "and gets its answer")
  local _, _, _, first = relay_request(relay_requests() - 1)
  local _, _, _, second = relay_request(relay_requests())
  check(first ~= nil and second ~= nil and first ~= second, "on a new connection")
  check_eq(#log.failures, 0, "nothing was told for the deleted one")
end

function test_host_line_and_method()
  -- The second argument is the connection target, the fifth goes into "Host"; the method is kept
  -- in the request record while the wire head stays the POST template.
  fresh({})
  local c = F:CreateShubClient(relay_mode)
  local log = { failures = {} }
  check_eq(c:SetServerInfo("127.0.0.1", relay_port(), "GET", "relay.example"), 1, "SetServerInfo")
  local h = header_text(20)
  c:SetCallBack(function() return buffer_with(h), 20, buffer_with("x"), 1 end,
    function() log.answer = true end,
    function(a, code) log.failures[#log.failures + 1] = a .. ":" .. code return true end)
  c:Start()
  check(run_loop_until(settled(log), 5000), "ends")
  check_eq(#log.failures, 0, "no failure")
  local head = relay_request(relay_requests())
  check(head:find("^POST / HTTP/1.1\r\nConnection: Close\r\nHost: relay.example\r\n") ~= nil, "head: " .. head)
end

function test_names_resolve_through_the_hosts_file_first()
  -- The hosts file says 127.0.0.2, where the second server listens only; the resolver would say
  -- 127.0.0.1, where this file's own server listens on the same port.
  fresh({ body = "found by the resolver" })
  local before, before_hosts = relay_connections(), relay_hosts_connections()
  local c, log = client({ host = "relay.hosts.test" })
  c:Start()
  check(run_loop_until(settled(log), 5000), "ends")
  check_eq(#log.failures, 0, "no failure: " .. table.concat(log.failures, ","))
  check(log.answer ~= nil and log.answer.body == "found by name",
        "the hosts entry won: " .. tostring(log.answer and log.answer.body))
  check_eq(relay_hosts_connections(), before_hosts + 1, "one connection on 127.0.0.2")
  check_eq(relay_connections(), before, "none on 127.0.0.1")

  fresh({ body = "localhost" })
  c, log = client({ host = "localhost" })
  c:Start()
  check(run_loop_until(settled(log), 5000), "ends")
  check(log.answer ~= nil and log.answer.body == "localhost", "a name through the resolver")
end

function test_unresolvable_host_reports_403()
  fresh({})
  local c, log = client({ host = "nowhere.invalid", failure = true })
  check_eq(c:Start(), 1, "Start")
  check(run_loop_until(settled(log), 5000), "ends")
  check_eq(table.concat(log.failures, ","), "1:403", "not resolved")
  check_eq(relay_client_state(c), 8, "finished")
end
