-- Script-level cases of the path, version and shell utilities.

local path = GetObject("qv.filesystem.path_utility")
local file = GetObject("qv.filesystem.file_utility")
local dir = GetObject("qv.filesystem.dir_utility")
local disk = GetObject("qv.filesystem.disk_utility")
local version = GetObject("qv.win32.version_utility")
local shell = GetObject("qv.win32.shell_utility")
local ravelon = GetObject("qv.product.tovrin.ravelon_url")
local peerid = GetObject("qv.product.tovrin.peerid")
local factory = GetObject("qv.config.config.factory")

function test_path_utility_shares_methods()
  local other = GetObject("qv.pathsystem.path_utility")
  check(other ~= nil, "qv.pathsystem.path_utility")
  local methods = {"get_file_name", "get_file_main_name", "get_file_ext", "get_path_root", "get_path_dir",
                   "get_upper_dir", "get_current_exe_path", "get_current_exe_dir", "get_current_module_path",
                   "get_current_module_dir", "get_common_appdata_dir", "get_appdata_dir", "get_tmpdata_dir"}
  for _, m in ipairs(methods) do
    check(type(path[m]) == "function" and type(other[m]) == "function", "both objects have " .. m)
  end
  local cases = {
    {"get_file_main_name", "C:\\a.b\\c", "c"},
    {"get_file_ext", "C:\\a.tar.gz", "gz"},
    {"get_file_name", "C:\\a\\b.txt", "b.txt"},
    {"get_path_root", "C:\\a\\b", "C:\\"},
    {"get_path_dir", "file.txt", ""},
    {"get_upper_dir", "C:\\a\\b\\", "C:\\a\\"},
    {"get_upper_dir", "C:\\", ""},
  }
  for _, c in ipairs(cases) do
    check_eq(other[c[1]](other, c[2]), c[3], c[1] .. " " .. c[2])
    check_eq(path[c[1]](path, c[2]), c[3], "filesystem " .. c[1] .. " " .. c[2])
  end
end

function test_path_utility_folders()
  local exe = path:get_current_exe_path()
  check(exe ~= "" and exe:find("scriptlib_system_utility_script_test", 1, true), "exe path: " .. exe)
  check_eq(path:get_current_exe_dir(), path:get_upper_dir(exe), "exe dir")
  local module = path:get_current_module_path()
  check(module ~= "", "module path")
  for _, m in ipairs({"get_common_appdata_dir", "get_appdata_dir", "get_tmpdata_dir"}) do
    local d = path[m](path)
    check(d:sub(-8) == "\\Tovrin\\" or d:sub(-8) == "/Tovrin\\" or d:sub(-7) == "Tovrin\\", m .. ": " .. d)
    check(dir:is_dir(d), m .. " exists")
  end
end

function test_version_utility()
  local cases = {{"1.2.3.4", "1.2.3.10", -1}, {"1.2.3", "1.2.3.0", nil}, {"2-0-0-0", "2.0.0.0", 0}, {"3.0.0.0", "2.9.9.9", 1}}
  for _, c in ipairs(cases) do
    check_eq(version:compare_version(c[1], c[2]), c[3], c[1] .. " vs " .. c[2])
  end
  local a, b, c, d = version:get_file_version("")
  check(a == nil and d == nil, "empty path gives nils")
  a, b, c, d = version:get_file_version(temp_dir .. "/none.dll")
  check(a == nil, "missing file gives nils")
  a, b, c, d = version:get_product_version(out_dir .. "/QVLuaRuntime.dll")
  check(type(a) == "number" and type(d) == "number", "stamped library has a product version")
end

function test_shell_utility()
  local me = path:get_file_name(path:get_current_exe_path())
  check(shell:is_process_exist(me), "this test program runs: " .. me)
  check(shell:is_process_exist(me:upper()), "without regard to case")
  check(not shell:is_process_exist("no_such_program_here.exe"), "missing program")
end


-- Every method of every utility object answers nil when its self is not that object, whatever
-- arguments follow (a text that would be a valid path included).
function test_a_wrong_self_gives_nil()
  local url = GetObject("qv.win32.net.url_utility")
  local objects = {
    ["qv.filesystem.path_utility"] = {"get_file_name", "get_file_main_name", "get_file_ext", "get_path_root",
                                      "get_path_dir", "get_upper_dir", "get_current_exe_path", "get_current_exe_dir",
                                      "get_current_module_path", "get_current_module_dir", "get_common_appdata_dir",
                                      "get_appdata_dir", "get_tmpdata_dir"},
    ["qv.pathsystem.path_utility"] = {"get_file_name", "get_upper_dir"},
    ["qv.filesystem.file_utility"] = {"is_file", "is_file_exist", "get_filesize"},
    ["qv.filesystem.disk_utility"] = {"get_partition_capacity", "get_free_partition_space",
                                      "get_partition_utilization_ratio", "get_disk_format"},
    ["qv.filesystem.dir_utility"] = {"is_dir", "is_empty_directory", "get_current_working_directory",
                                     "set_current_working_directory", "delete_dir", "delete_dir_tree", "make_dir",
                                     "make_dir_tree"},
    ["qv.win32.version_utility"] = {"get_file_version", "get_product_version", "compare_version"},
    ["qv.win32.shell_utility"] = {"is_process_exist"},
    ["qv.product.tovrin.ravelon_url"] = {"is_ravelon_url", "encode", "decode"},
    ["qv.product.tovrin.peerid"] = {"acquire_peerid"},
    ["qv.win32.net.url_utility"] = {"url_encode", "url_decode"},
  }
  local wrong_selves = {{42, "42"}, {"a/b.txt", "a text"}, {nil, "nil"}, {{}, "a table"}, {true, "true"}}
  for name, methods in pairs(objects) do
    local object = GetObject(name)
    check(object ~= nil, name)
    -- Another utility object is a wrong self too (the URL utility's own methods get the path one).
    local other = name == "qv.win32.net.url_utility" and path or url
    for _, m in ipairs(methods) do
      local f = object[m]
      local selves = {unpack(wrong_selves)}
      selves[#selves + 1] = {other, "another utility object"}
      for _, s in ipairs(selves) do
        local n = select("#", f(s[1], temp_dir .. "/a/b.txt", "1.0.0.0"))
        local r = f(s[1], temp_dir .. "/a/b.txt", "1.0.0.0")
        check_eq(r, nil, name .. "." .. m .. " on " .. s[2])
        check(n >= 1, name .. "." .. m .. " gives its nil as a result")
      end
    end
  end
  -- The case that was seen: the path utility ignored its self.
  check_eq(path.get_file_name(42, "a/b.txt"), nil, "path.get_file_name(42, \"a/b.txt\")")
  check_eq(path:get_file_name("a/b.txt"), "b.txt", "the same call on the object")
  check(dir:is_dir(temp_dir), "the utilities still work afterwards")
end
