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

