-- Script-level cases of the utility classes.

local path = GetObject("qv.filesystem.path_utility")
local file = GetObject("qv.filesystem.file_utility")
local dir = GetObject("qv.filesystem.dir_utility")
local disk = GetObject("qv.filesystem.disk_utility")
local version = GetObject("qv.win32.version_utility")
local shell = GetObject("qv.win32.shell_utility")
local ravelon = GetObject("qv.product.tovrin.ravelon_url")
local peerid = GetObject("qv.product.tovrin.peerid")
local factory = GetObject("qv.config.config.factory")

local function write_file(p, text)
  local f = assert(io.open(p, "wb"))
  f:write(text)
  f:close()
end

local function read_file(p)
  local f = io.open(p, "rb")
  if not f then return nil end
  local t = f:read("*a")
  f:close()
  return t
end

function test_file_and_dir_utility()
  local root = temp_dir .. "/u"
  check(dir:make_dir_tree(root .. "/a/b/c"), "make_dir_tree")
  check(dir:is_dir(root .. "/a/b/c"), "tree exists")
  check(not dir:make_dir(root .. "/x/y"), "make_dir needs the parent")
  check(dir:make_dir(root .. "/x"), "make_dir")
  check(dir:is_empty_directory(root .. "/x"), "empty directory")
  write_file(root .. "/x/.hidden", "")
  check(dir:is_empty_directory(root .. "/x"), "names beginning with '.' do not count")
  write_file(root .. "/x/f.bin", string.rep("z", 1234))
  check(not dir:is_empty_directory(root .. "/x"), "a file counts")
  check(file:is_file(root .. "/x/f.bin") and file:is_file_exist(root .. "/x/f.bin"), "is_file")
  check(not file:is_file(root .. "/x"), "a directory is no file")
  check_eq(file:get_filesize(root .. "/x/f.bin"), 1234, "size")
  check_eq(file:get_filesize(root .. "/x"), 0, "directory size")
  check_eq(file:get_filesize(""), 0, "empty path")
  check(not dir:delete_dir(root .. "/x"), "delete_dir refuses a full directory")
  write_file(root .. "/a/b/c/Thumbs.db", "t")
  check(dir:delete_dir_tree(root .. "/a"), "delete_dir_tree")
  check(not dir:is_dir(root .. "/a"), "tree gone")
  check(not dir:delete_dir_tree(root .. "/missing"), "missing tree")
  local cwd = dir:get_current_working_directory()
  check(cwd ~= "", "current directory")
  check(dir:set_current_working_directory(root .. "/x"), "set current directory")
  check(dir:get_current_working_directory():find("/u/x", 1, true), "current directory moved")
  check(dir:set_current_working_directory(cwd), "back")
end

function test_disk_utility()
  local root = temp_dir
  local total = disk:get_partition_capacity(root)
  local free = disk:get_free_partition_space(root)
  check(total > 0, "capacity")
  check(free >= 0 and free <= total, "free space")
  local ratio = disk:get_partition_utilization_ratio(root)
  check(ratio >= 0 and ratio <= 1, "ratio")
  check_eq(disk:get_partition_capacity(""), -1, "empty path")
  local fs = disk:get_disk_format(root)
  check(fs ~= "" and fs == fs:upper(), "file system name in upper case: " .. fs)
end

function test_ravelon_url()
  check(ravelon:is_ravelon_url("RAVELON://abc"), "scheme without case")
  check(not ravelon:is_ravelon_url(""), "empty")
  check_eq(ravelon:encode(""), "", "empty URL")
  local link = ravelon:encode("http://a.test/x")
  check_eq(link:sub(1, 10), "ravelon://", "prefix")
  check_eq(ravelon:decode(link), "http://a.test/x", "round trip")
  check_eq(ravelon:decode("ravelon://" .. GetObject("qv.crypto.base64"):encode("BBxZZ")), "", "no AA")
end

function test_peerid()
  local default = peerid:acquire_peerid(0)
  check_eq(default, "FFFFFFFFFFFFFFFF", "no nodemark.dll beside the module")
  check_eq(peerid:acquire_peerid(0, temp_dir), "FFFFFFFFFFFFFFFF", "none in the folder")
  for _, c in ipairs({{0, "1"}, {64, "9"}, {255, "A"}}) do
    local id = peerid:acquire_peerid(c[1], out_dir)
    check_eq(#id, 16, "length")
    check(id ~= "FFFFFFFFFFFFFFFF", "an id from nodemark.dll")
    check_eq(id:sub(16, 16), c[2], "product character of kind " .. c[1])
  end
end

function test_config()
  local c = factory:create_instance()
  check(c:is_empty() and not c:is_dirty(), "new store")
  check(c:set_string("s", "name", "value"), "set_string")
  check(c:set_uint32("s", "n32", -1), "set_uint32")
  check(c:set_uint64("s", "n64", 8589934592), "set_uint64")
  check(c:set_bool("s", "yes", true), "set_bool")
  check_eq(c:get_string("s", "name", "d"), "value", "get_string")
  check_eq(c:get_uint32("s", "n32", 0), 4294967295, "get_uint32")
  check_eq(c:get_uint64("s", "n64", 0), 8589934592, "get_uint64")
  check_eq(c:get_bool("s", "yes", false), true, "get_bool")
  check_eq(c:get_string("s", "absent", "dflt"), "dflt", "default")
  check_eq(c:get_section_count(), 1, "sections")
  check_eq(c:get_section(0), "s", "section name")
  check_eq(c:get_section(1), nil, "out of range")
  check_eq(c:get_item_count(0), 4, "items")
  local k, v = c:get_item(0, 1)
  check(k == "n32" and v == "4294967295", "get_item")
  k, v = c:get_item(0, 9)
  check(k == nil and v == nil, "get_item out of range")
  local file = temp_dir .. "/c.ini"
  check(c:save(file), "save")
  check_eq(read_file(file):sub(1, 2), "\255\254", "byte-order mark")
  check(not c:is_dirty(), "clean after save")
  local bools = {{"TRUE", true}, {"1", true}, {"yes", false}, {"true ", false}}
  write_file(file, "[b]\r\nk=v#note\r\n")
  local d = factory:create_instance()
  check(d:load(file), "load")
  check_eq(d:get_string("b", "k", ""), "v", "comment stripped")
  d:set_string("b", "k", "v")
  check(not d:is_dirty(), "same value keeps it clean")
  for _, b in ipairs(bools) do
    d:set_string("b", "flag", b[1])
    check_eq(d:get_bool("b", "flag", nil), b[2], "get_bool " .. b[1])
  end
  check(d:is_dirty(), "dirty after changes")
  check(d:del_item("b", "flag") and not d:is_item_exist("b", "flag"), "del_item")
  check(d:del_section("b") and not d:is_section_exist("b"), "del_section")
  check_eq(d:set_string("b", "k", "x\r\n[planted]\r\ny=z"), false, "a value with a line break is refused")
  check(not d:is_section_exist("planted"), "nothing planted")
  d:clear()
  check(d:is_empty(), "clear")
  check_eq(c.get_section_count(ravelon), nil, "a wrong self gives nil")
end
