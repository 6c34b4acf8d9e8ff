-- Tovrin.ORN.Asyn.File and Tovrin.ORN.ASYN.FileHandle.Class through the installer library's
-- registration: each method's result, its callback's exact arguments, on the UI thread.
-- (asyn_file_test_natives.cpp gives the native helpers.)

local F = GetObject("Tovrin.ORN.Asyn.File")
local UI = current_thread_id()

local function path(name) return temp_dir .. "/" .. name end

-- Packs a call's results with their count.
local function pack(...) return { n = select("#", ...), ... } end

-- Calls F:method(...) with a recording callback appended (and `user` after it when given);
-- checks the result is 0 and an id; waits for the one callback and gives its arguments.
local function await(method, args, user, what)
  local calls = {}
  local full = { unpack(args, 1, args.n or #args) }
  local n = args.n or #args
  full[n + 1] = function(...)
    calls[#calls + 1] = { thread = current_thread_id(), args = pack(...) }
  end
  local nargs = n + 1
  if user ~= nil then
    full[n + 2] = user
    nargs = n + 2
  end
  local r = pack(F[method](F, unpack(full, 1, nargs)))
  what = method .. " " .. (what or "")
  check_eq(r.n, 2, what .. ": two results")
  check_eq(r[1], 0, what .. ": queued")
  check(type(r[2]) == "number" and r[2] > 0, what .. ": an operation id")
  check(run_loop_until(function() return #calls > 0 end, 10000), what .. ": called back")
  run_loop_until(function() return pending_operations() == 0 end, 10000)
  check_eq(#calls, 1, what .. ": exactly once")
  if calls[1] then
    check_eq(calls[1].thread, UI, what .. ": on the UI thread")
    return calls[1].args
  end
  return { n = -1 }
end

-- Checks the callback arguments `got` against `want` (a list with its n).
local function expect_args(got, want, what)
  check_eq(got.n, want.n, what .. ": argument count")
  for i = 1, want.n do
    if want[i] == "<any>" then
      -- present, whatever it is
    elseif want[i] == "<userdata>" then
      check_eq(type(got[i]), "userdata", what .. ": argument " .. i)
    elseif type(want[i]) == "table" then
      check_eq(type(got[i]), "table", what .. ": argument " .. i)
    else
      check_eq(got[i], want[i], what .. ": argument " .. i)
    end
  end
end

local GENERIC_RW = orn.GENERIC_READ + orn.GENERIC_WRITE -- 0xC0000000, beyond 32-bit signed

function test_a_the_orn_table_holds_the_documented_constants()
  local want = {
    GENERIC_READ = 2147483648, GENERIC_WRITE = 1073741824, DELETE = 65536,
    FILE_SHARE_READ = 1, FILE_SHARE_WRITE = 2, FILE_SHARE_DELETE = 4,
    CREATE_NEW = 1, CREATE_ALWAYS = 2, OPEN_EXISTING = 3, OPEN_ALWAYS = 4, TRUNCATE_EXISTING = 5,
    FILE_ATTRIBUTE_READONLY = 1, FILE_ATTRIBUTE_NORMAL = 128, FILE_FLAG_DELETE_ON_CLOSE = 67108864,
    FILE_OP_CREATE_DIRECTORY = 1, FILE_OP_DELETE_DIRECTORY = 2, FILE_OP_DELETE_FILE = 3,
    FILE_OP_COPY_FILE = 4, FILE_OP_MOVE_FILE = 5,
    ASYN_RESULT_QUEUED = 0, ASYN_RESULT_NOT_QUEUED = 50,
    QV_COLOR_TYPE_RGB24 = 24, QV_COLOR_TYPE_ARGB32 = 32,
  }
  check_eq(type(orn), "table", "orn is a table")
  for k, v in pairs(orn) do
    check_eq(v, want[k], "orn." .. tostring(k))
  end
  for k in pairs(want) do check(orn[k] ~= nil, "orn." .. k .. " is there") end
  check(F ~= nil, "Tovrin.ORN.Asyn.File is registered")
end

function test_b_create_file_gives_a_handle_object_or_nil()
  write_file(path("existing"), "x")
  local cases = {
    { "new file", { path("created"), GENERIC_RW, 0, nil, orn.CREATE_NEW, 0 }, true },
    { "the same bits as a negative number", { path("created2"), -1073741824, 0, nil, orn.CREATE_NEW, 0 }, true },
    { "security attributes table", { path("created3"), orn.GENERIC_READ, 0,
        { lpSecurityDescriptor = 0, bInheritHandle = true }, orn.CREATE_ALWAYS, orn.FILE_ATTRIBUTE_NORMAL }, true },
    { "create new on an existing file", { path("existing"), GENERIC_RW, 0, nil, orn.CREATE_NEW, 0 }, false },
    { "open a missing file", { path("missing"), orn.GENERIC_READ, 0, nil, orn.OPEN_EXISTING, 0 }, false },
    { "missing folder", { path("no/such/file"), GENERIC_RW, 0, nil, orn.CREATE_ALWAYS, 0 }, false },
    { "unknown disposition", { path("created4"), GENERIC_RW, 0, nil, 9, 0 }, false },
  }
  for _, c in ipairs(cases) do
    c[2].n = 6
    local got = await("AsynCreateFile", c[2], "u", c[1])
    expect_args(got, { n = 4, c[3] and "<userdata>" or nil, c[3], "u", false }, c[1])
    if c[3] and got[1] then
      check_eq(got[1]:Close(), true, c[1] .. ": Close closes")
      check_eq(got[1]:Close(), false, c[1] .. ": a second Close closes nothing")
    end
  end
  -- Without a user value the callback still gets four arguments.
  local got = await("AsynCreateFile", { path("created5"), GENERIC_RW, 0, nil, orn.CREATE_NEW, 0, n = 6 }, nil, "no user")
  expect_args(got, { n = 4, "<userdata>", true, nil, false }, "no user")
  got[1]:Close()
end

function test_c_security_attributes_other_than_a_table_or_nil_raise()
  for _, sa in ipairs({ "text", 5, true }) do
    local ok, err = pcall(F.AsynCreateFile, F, path("sa"), GENERIC_RW, 0, sa, orn.CREATE_ALWAYS, 0, function() end)
    check_eq(ok, false, type(sa) .. ": raises")
    check_eq(err, "SECURITY_ATTRIBUTES must a table", type(sa) .. ": the message")
  end
  check_eq(read_file(path("sa")), nil, "nothing was created")
end

function test_d_delete_on_close_flag_reaches_the_file()
  local got = await("AsynCreateFile", { path("doomed"), GENERIC_RW, 0, nil, orn.CREATE_NEW,
    orn.FILE_FLAG_DELETE_ON_CLOSE, n = 6 }, nil, "delete on close")
  check(got[1] ~= nil, "opened")
  check(read_file(path("doomed")) ~= nil, "there while open")
  got[1]:Close()
  check_eq(read_file(path("doomed")), nil, "gone with its handle")
end

function test_e_an_unshared_handle_blocks_a_copy_until_closed_or_collected()
  write_file(path("src"), "new content")
  write_file(path("held"), "old")
  local function open_unshared()
    local got = await("AsynCreateFile", { path("held"), orn.GENERIC_READ, 0, nil, orn.OPEN_EXISTING, 0, n = 6 })
    return got[1]
  end
  local function copy() return await("AsynCopyFile", { path("src"), path("held"), false, n = 3 }, "c") end

  local h = open_unshared()
  check(h ~= nil, "opened without sharing")
  expect_args(copy(), { n = 4, 4, false, "c", false }, "copy onto a held file")
  check_eq(read_file(path("held")), "old", "target untouched")
  check_eq(h:Close(), true, "closed")
  expect_args(copy(), { n = 4, 4, true, "c", false }, "copy after Close")
  check_eq(read_file(path("held")), "new content", "copied")

  write_file(path("src"), "third")
  h = open_unshared()
  expect_args(copy(), { n = 4, 4, false, "c", false }, "held again")
  h = nil
  collectgarbage("collect")
  collectgarbage("collect")
  expect_args(copy(), { n = 4, 4, true, "c", false }, "copy after the last handle object was collected")
  check_eq(read_file(path("held")), "third", "copied")
end

function test_f_file_exists_query()
  write_file(path("exists"), "x")
  local cases = {
    { "a file", path("exists"), true },
    { "a folder", temp_dir, true },
    { "missing", path("nothing here"), false },
  }
  for _, c in ipairs(cases) do
    expect_args(await("AsynQueryFileExists", { c[2] }, 7, c[1]), { n = 3, c[3], 7, false }, c[1])
  end
end

function test_g_read_to_buffer_and_write_from_buffer_round_trip()
  local content = "buffer\0bytes\255" .. string.rep("z", 5000)
  write_file(path("in.bin"), content)
  local got = await("AsynReadFileToBuffer", { path("in.bin") }, "r", "read")
  expect_args(got, { n = 4, "<userdata>", true, "r", false }, "read")
  local buffer = got[1]
  check_eq(buffer:GetLength(), #content, "the whole file")
  expect_args(await("AsynWriteFileFromBuffer", { path("out.bin"), buffer }, "w", "write"),
    { n = 3, true, "w", false }, "write")
  check_eq(read_file(path("out.bin")), content, "same bytes")

  write_file(path("empty"), "")
  got = await("AsynReadFileToBuffer", { path("empty") }, nil, "empty")
  expect_args(got, { n = 4, "<userdata>", true, nil, false }, "empty file")
  check_eq(got[1] and got[1]:GetLength(), 0, "empty buffer")

  expect_args(await("AsynReadFileToBuffer", { path("missing") }, "r", "missing"),
    { n = 4, nil, false, "r", false }, "missing file")
  expect_args(await("AsynReadFileToBuffer", { temp_dir }, "r", "folder"), { n = 4, nil, false, "r", false }, "folder")

  write_file(path("keep"), "old")
  expect_args(await("AsynWriteFileFromBuffer", { path("keep"), "not a buffer" }, "w", "no buffer"),
    { n = 3, false, "w", false }, "no buffer")
  check_eq(read_file(path("keep")), "old", "untouched")
  expect_args(await("AsynWriteFileFromBuffer", { path("no/folder/x"), buffer }, "w", "no folder"),
    { n = 3, false, "w", false }, "missing folder")
end

function test_h_a_file_of_4_gib_or_more_gives_no_buffer()
  for _, size in ipairs({ 4294967296, 4294967296 + 10 }) do
    check(make_sparse_file(path("huge"), size), "sparse file made")
    expect_args(await("AsynReadFileToBuffer", { path("huge") }, "h", "huge"), { n = 4, nil, false, "h", false },
      size .. " bytes")
  end
  os.remove(path("huge"))
end

function test_i_the_five_file_operations()
  write_file(path("ops_file"), "data")
  write_file(path("ops_other"), "other")
  local D = path("ops")
  local cases = {
    { "create with parents", "AsynCreateDirectory", { D .. "/a/b/c" }, 1, true },
    { "create existing", "AsynCreateDirectory", { D .. "/a/b/c" }, 1, true },
    { "create over a file", "AsynCreateDirectory", { path("ops_file") }, 1, false },
    { "copy", "AsynCopyFile", { path("ops_file"), D .. "/copy", false, n = 3 }, 4, true },
    { "copy fail-if-exists onto existing", "AsynCopyFile", { path("ops_other"), D .. "/copy", true, n = 3 }, 4, false },
    { "copy over existing", "AsynCopyFile", { path("ops_other"), D .. "/copy2", false, n = 3 }, 4, true },
    { "copy missing source", "AsynCopyFile", { path("nope"), D .. "/copy3", false, n = 3 }, 4, false },
    { "move", "AsynMoveFile", { D .. "/copy2", D .. "/moved" }, 5, true },
    { "move onto existing", "AsynMoveFile", { D .. "/moved", D .. "/copy" }, 5, false },
    { "move missing", "AsynMoveFile", { D .. "/copy2", D .. "/x" }, 5, false },
    { "delete file", "AsynDeleteFile", { D .. "/moved" }, 3, true },
    { "delete missing file", "AsynDeleteFile", { D .. "/moved" }, 3, false },
    { "delete folder not recursive, not empty", "AsynDeleteDirectory", { D, false }, 2, false },
    { "delete empty folder", "AsynDeleteDirectory", { D .. "/a/b/c", false }, 2, true },
    { "delete recursive", "AsynDeleteDirectory", { D, true }, 2, true },
    { "delete missing folder", "AsynDeleteDirectory", { D, true }, 2, false },
  }
  local checks = {
    ["create with parents"] = function()
      expect_args(await("AsynQueryFileExists", { D .. "/a/b/c" }), { n = 3, true, nil, false }, "the folder is there")
    end,
    ["copy fail-if-exists onto existing"] = function() check_eq(read_file(D .. "/copy"), "data", "target kept") end,
    ["move"] = function()
      check_eq(read_file(D .. "/moved"), "other", "moved")
      check_eq(read_file(D .. "/copy2"), nil, "source gone")
    end,
    ["delete recursive"] = function() check_eq(read_file(D .. "/copy"), nil, "tree gone") end,
  }
  for _, c in ipairs(cases) do
    expect_args(await(c[2], c[3], { c[1] }, c[1]), { n = 4, c[4], c[5], {}, false }, c[1])
    if checks[c[1]] then checks[c[1]]() end
  end
end

function test_j_recursive_delete_removes_a_link_not_its_target()
  local outside = path("outside")
  await("AsynCreateDirectory", { outside }, nil)
  write_file(outside .. "/keep.txt", "precious")
  await("AsynCreateDirectory", { path("tree/sub") }, nil)
  write_file(path("tree/sub/f"), "f")
  check(make_symlink(outside, path("tree/sub/link")), "link made")
  expect_args(await("AsynDeleteDirectory", { path("tree"), true }, "t", "tree"), { n = 4, 2, true, "t", false }, "tree")
  check_eq(read_file(path("tree/sub/f")), nil, "tree gone")
  check_eq(read_file(outside .. "/keep.txt"), "precious", "the link's target is untouched")
end

function test_k_sub_files()
  local D = path("listing")
  await("AsynCreateDirectory", { D .. "/folder" }, nil)
  await("AsynCreateDirectory", { path("empty_folder") }, nil)
  write_file(D .. "/a.txt", "a")
  write_file(D .. "/no_extension", "b")
  local got = await("AsynGetSubFiles", { D }, "s", "listing")
  expect_args(got, { n = 5, {}, {}, true, "s", false }, "listing")
  local seen = {}
  if type(got[1]) == "table" and type(got[2]) == "table" then
    check_eq(#got[1], 3, "three entries, no . or ..")
    check_eq(#got[2], #got[1], "a flag per name")
    for i, name in ipairs(got[1]) do seen[name] = got[2][i] end
  end
  check_eq(seen["a.txt"], false, "a file")
  check_eq(seen["no_extension"], false, "a name without a dot matches *.*")
  check_eq(seen["folder"], true, "a folder")

  got = await("AsynGetSubFiles", { path("empty_folder") }, "e", "empty")
  expect_args(got, { n = 5, {}, {}, true, "e", false }, "empty folder")
  check_eq(got[1] and #got[1], 0, "no names")
  check_eq(got[2] and #got[2], 0, "no flags")

  expect_args(await("AsynGetSubFiles", { path("missing_folder") }, "m"), { n = 5, nil, nil, false, "m", false },
    "missing folder")
  expect_args(await("AsynGetSubFiles", { D .. "/a.txt" }, "m"), { n = 5, nil, nil, false, "m", false }, "a file")
end

-- Deterministic bytes of every value.
local function bytes_of(size)
  local parts, chunk = {}, {}
  for i = 0, 255 do chunk[#chunk + 1] = string.char((i * 7 + 3) % 256) end
  chunk = table.concat(chunk)
  local s = string.rep(chunk, math.floor(size / 256)) .. chunk:sub(1, size % 256)
  return s
end

function test_l_read_binary_data_gives_the_same_bytes()
  for _, size in ipairs({ 0, 1023, 1024, 1025, 3 * 1024 * 1024 + 7 }) do
    local content = bytes_of(size)
    write_file(path("bin"), content)
    local got = await("AsynReadBinaryDataFromFile", { path("bin") }, "ignored", size)
    check_eq(got.n, 3, size .. ": success, data, cancelled")
    check_eq(got[1], true, size .. ": success")
    check(got[2] == content, size .. ": the same bytes")
    check_eq(got[3], false, size .. ": not cancelled")
  end
  expect_args(await("AsynReadBinaryDataFromFile", { path("no such") }), { n = 3, false, nil, false }, "missing")
end

function test_m_write_binary_data_writes_length_bytes_and_never_more()
  local target = path("wb")
  local cases = {
    { "part", "abcdef", 3, true, "abc" },
    { "all", "abcdef", 6, true, "abcdef" },
    { "nothing", "abcdef", 0, true, "" },
    { "fraction", "abcdef", 2.7, true, "ab" },
    { "beyond the data", "abcdef", 7, false },
    { "far beyond", "ab", 1e12, false },
    { "negative", "abcdef", -1, false },
    { "no length", "abcdef", nil, false },
    { "length text", "abcdef", "3", false },
    { "data not a string", {}, 3, false },
  }
  for _, c in ipairs(cases) do
    write_file(target, "old")
    local got = await("AsynWriteBinaryDataToFile", { target, c[2], c[3], n = 3 }, nil, c[1])
    expect_args(got, { n = 2, c[4], false }, c[1])
    check_eq(read_file(target), c[5] or "old", c[1] .. ": the file")
  end
end

function test_n_a_failed_write_keeps_the_old_content()
  local big = bytes_of(1024 * 1024)
  write_file(path("big"), big)
  local buffer = await("AsynReadFileToBuffer", { path("big") })[1]
  write_file(path("kept1"), "old one")
  write_file(path("kept2"), "old two")
  check(limit_file_size(4096), "limited")
  local a = await("AsynWriteBinaryDataToFile", { path("kept1"), big, #big, n = 3 }, nil, "binary")
  local b = await("AsynWriteFileFromBuffer", { path("kept2"), buffer }, "u", "buffer")
  check(limit_file_size(nil), "unlimited")
  expect_args(a, { n = 2, false, false }, "binary data beyond the limit")
  expect_args(b, { n = 3, false, "u", false }, "buffer beyond the limit")
  check_eq(read_file(path("kept1")), "old one", "binary: old content kept")
  check_eq(read_file(path("kept2")), "old two", "buffer: old content kept")
  -- and nothing left beside them
  local listing = await("AsynGetSubFiles", { temp_dir })[1] or {}
  for _, name in ipairs(listing) do check(not name:match("%.tmp$"), "no temporary left: " .. name) end
end

function test_o_a_callback_that_is_not_a_function_is_reported_under_its_binding()
  take_script_errors()
  write_file(path("e"), "e")
  local W = "LuaAsynWriteFileFromBufferCallBack::OnWriteFileFromBufferComplete"
  local O = "LuaAsynFileOperateCallBack::OnFileOperateComplete"
  local buffer = await("AsynReadFileToBuffer", { path("e") })[1]
  local cases = {
    { "AsynCreateFile", { path("e2"), GENERIC_RW, 0, nil, orn.CREATE_ALWAYS, 0 }, "LuaAsynCreateFileCallBack::OnCreateFileComplete" },
    { "AsynQueryFileExists", { path("e") }, W },
    { "AsynReadFileToBuffer", { path("e") }, "LuaAsynReadFileToBufferCallBack::OnReadFileToBufferComplete" },
    { "AsynWriteFileFromBuffer", { path("e3"), buffer }, W },
    { "AsynCreateDirectory", { path("e_dir") }, O },
    { "AsynDeleteDirectory", { path("e_dir"), false }, O },
    { "AsynDeleteFile", { path("e3") }, O },
    { "AsynCopyFile", { path("e"), path("e4"), false }, O },
    { "AsynMoveFile", { path("e4"), path("e5") }, O },
    { "AsynGetSubFiles", { temp_dir }, "LuaAsynGetSubFilesCallBack::OnGetSubFilesComplete" },
    { "AsynReadBinaryDataFromFile", { path("e") }, "LuaAsynReadBinaryDataFromFileCallback::OnReadBinaryDataFromFileComplete" },
    { "AsynWriteBinaryDataToFile", { path("e6"), "abc", 3 }, "LuaAsynWriteBinaryDataToFileCallback::OnWriteBinaryDataToFileComplete" },
  }
  for _, c in ipairs(cases) do
    local args = c[2]
    local n = #args
    if c[1] == "AsynCreateFile" then n = 6 end
    args[n + 1] = 42 -- the callback: a number
    args[n + 2] = "user"
    local r = pack(F[c[1]](F, unpack(args, 1, n + 2)))
    check_eq(r[1], 0, c[1] .. ": queued all the same")
    check(run_loop_until(function() return pending_operations() == 0 end, 10000), c[1] .. ": completed")
    local errors = take_script_errors()
    check_eq(#errors, 1, c[1] .. ": one script error")
    check_eq(errors[1], c[3], c[1] .. ": under its binding's name")
  end
  check_eq(read_file(path("e6")), "abc", "the work itself was done")
end

function test_p_a_hundred_operations_each_call_back_once_on_the_ui_thread()
  local calls, ids = {}, {}
  for i = 1, 100 do
    local code, id = F:AsynQueryFileExists(temp_dir, function(exists, user, cancelled)
      calls[#calls + 1] = { user = user, thread = current_thread_id(), exists = exists, cancelled = cancelled }
    end, i)
    check_eq(code, 0, "queued")
    check(ids[id] == nil, "a new id")
    ids[id] = true
  end
  check(run_loop_until(function() return #calls >= 100 and pending_operations() == 0 end, 20000), "all came back")
  run_loop_until(function() return false end, 100)
  check_eq(#calls, 100, "no more than one each")
  local seen = {}
  for _, c in ipairs(calls) do
    check(not seen[c.user], "once: " .. tostring(c.user))
    seen[c.user] = true
    check_eq(c.thread, UI, "on the UI thread")
    check_eq(c.exists, true, "exists")
    check_eq(c.cancelled, false, "not cancelled")
  end
end

function test_q_a_wrong_self_is_not_queued()
  local r = pack(F.AsynDeleteFile(nil, path("x"), function() end))
  check_eq(r.n, 2, "two results")
  check_eq(r[1], 50, "not queued")
  check_eq(r[2], 0, "no id")
end

function test_y_operations_stopped_before_they_ran_call_back_cancelled_or_not_at_all()
  local big = bytes_of(256 * 1024)
  write_file(path("y"), big)
  take_script_errors()
  for _, notify in ipairs({ true, false }) do
    stop_controller()
    check(start_controller(1, 1), "one worker")
    local got = {}
    for i = 1, 100 do
      F:AsynGetSubFiles(temp_dir, function(...) got[#got + 1] = pack(...) end, i)
      F:AsynReadBinaryDataFromFile(path("y"), function(...) got[#got + 1] = pack(...) end)
    end
    stop_controller(notify) -- right away: most are still queued
    run_loop_until(function() return false end, 200)
    if notify then
      check(#got >= 1, "queued operations were called back")
    else
      check_eq(#got, 0, "without notify nothing is called")
    end
    check(#got <= 200, "at most once each")
    for _, a in ipairs(got) do
      if a.n == 5 then
        check(a[1] == nil and a[2] == nil and a[3] == false and type(a[4]) == "number" and a[5] == true,
          "sub files: nil, nil, false, user, cancelled")
      else
        check(a.n == 3 and a[1] == false and a[2] == nil and a[3] == true, "binary data: false, nil, cancelled")
      end
    end
  end
  check_eq(#take_script_errors(), 0, "no script errors")
  check(start_controller(), "the usual controller again")
  expect_args(await("AsynQueryFileExists", { path("y") }, 1), { n = 3, true, 1, false }, "works again")
end

function test_z_without_a_controller_every_method_answers_50_and_never_calls_back()
  stop_controller()
  local called = 0
  local cb = function() called = called + 1 end
  write_file(path("nc"), "x")
  local calls = {
    { "AsynCreateFile", path("nc2"), GENERIC_RW, 0, nil, orn.CREATE_ALWAYS, 0, cb },
    { "AsynQueryFileExists", path("nc"), cb },
    { "AsynReadFileToBuffer", path("nc"), cb },
    { "AsynWriteFileFromBuffer", path("nc"), nil, cb },
    { "AsynCreateDirectory", path("nc_dir"), cb },
    { "AsynDeleteDirectory", path("nc_dir"), true, cb },
    { "AsynDeleteFile", path("nc"), cb },
    { "AsynCopyFile", path("nc"), path("nc3"), false, cb },
    { "AsynMoveFile", path("nc"), path("nc4"), cb },
    { "AsynGetSubFiles", temp_dir, cb },
    { "AsynReadBinaryDataFromFile", path("nc"), cb },
    { "AsynWriteBinaryDataToFile", path("nc"), "abc", 3, cb },
  }
  for _, c in ipairs(calls) do
    local n = 0
    for k in pairs(c) do if type(k) == "number" and k > n then n = k end end
    local r = pack(F[c[1]](F, unpack(c, 2, n)))
    check_eq(r.n, 2, c[1] .. ": two results")
    check_eq(r[1], 50, c[1] .. ": not queued")
    check_eq(r[2], 0, c[1] .. ": no id")
  end
  run_loop_until(function() return false end, 300)
  check_eq(called, 0, "no callback")
  check_eq(read_file(path("nc")), "x", "nothing was done")
  check_eq(read_file(path("nc3")), nil, "nothing was copied")
  check(start_controller(), "a new controller for what follows")
end
