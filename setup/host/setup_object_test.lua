-- The setup object as a UI package sees it.
local setup = GetObject('Tovrin.QVBexmere.Setup.obj')

function test_object_and_every_method_exist()
  check(setup ~= nil, 'setup object')
  local methods = {'ExitApp', 'StartInstall', 'GetCommandLine', 'AttachEvent', 'DetachEvent', 'OpenURL',
    'GetFreePartitionSpace', 'FolderDialog', 'IsFilePathValid', 'PathFileExists', 'PathAppend', 'IsNewInstall',
    'GetDefaultInstallPath', 'SetInstallPath', 'RunProgram', 'RunDownLoad', 'SetAutoRun', 'SetDesktop',
    'GetDesktop', 'GetVersion', 'GetPeerId', 'GetIsSilentInstall', 'ReadRegString', 'GetTempPath',
    'GetPreInstallPath', 'GetWorkPath', 'IsInterNetConnected', 'SetQuickLunch', 'WriteValueToConfig',
    'IsAppRuning', 'GetInstallErrorCode', 'GetInstallChannel'}
  for _, name in ipairs(methods) do
    check(type(setup[name]) == 'function', 'method ' .. name)
  end
  check(GetObject('Tovrin.QVBexmere.Setup.obj') == setup, 'one instance')
end

function test_cookies_and_handler_calls()
  local calls = 0
  local function count(status) calls = calls + 1 end
  check_eq(setup:AttachEvent('InstallStatusChanged', count), 1, 'first cookie')
  check_eq(setup:AttachEvent('InstallStatusChanged', count), 2, 'second cookie')
  check_eq(setup:AttachEvent('InstallStatusChanged', 'not a function'), 0, 'non-function')
  setup:DetachEvent('InstallStatusChanged', 77)  -- never given: ignored
  setup:DetachEvent('NoSuchEvent', 1)           -- no handlers under that name: ignored
  local statuses, progress = {}, {}
  setup:AttachEvent('InstallStatusChanged', function(s) statuses[#statuses + 1] = s end)
  setup:AttachEvent('InstallProgerssChanged', function(p) progress[#progress + 1] = p end)
  setup:StartInstall()
  check_eq(calls, 2, 'the same function attached twice runs twice')
  check_eq(statuses[1], 1, 'status 1 first')
  check_eq(progress[1], 0, 'then progress 0')
  setup:DetachEvent('InstallStatusChanged', 1)
  setup:DetachEvent('InstallStatusChanged', 2.9)  -- truncated to 2
  -- While extraction has not ended, progress 0 comes again on the 100 ms timer.
  check(run_loop_until(function() return #progress >= 3 end, 5000), 'progress repeats while waiting')
  check_eq(progress[3], 0, 'still 0')
  check_eq(setup:GetInstallErrorCode(), 0, 'no error yet')
end

function test_paths()
  local folder = temp_dir .. '/a/b/c'
  check_eq(setup:PathFileExists(folder), false, 'missing at first')
  check_eq(setup:IsFilePathValid(folder), true, 'valid')
  check_eq(setup:PathFileExists(folder), true, 'created with its parents')
  check_eq(setup:IsFilePathValid(''), false, 'empty path')
  -- Drive roots, climbs above them and the system's folders are no install folders, and
  -- asking about one creates nothing.
  for _, refused in ipairs({'C:\\', 'C:', '/', 'D:\\', 'C:\\..\\..\\..\\tmp', 'C:\\windows\\QV',
                            'C:\\Program Files', 'relative\\folder'}) do
    check_eq(setup:IsFilePathValid(refused), false, 'refused: ' .. refused)
  end
  check_eq(setup:PathFileExists('C:\\windows\\QV'), false, 'a refused folder is not created')
  local default = setup:GetDefaultInstallPath()
  check_eq(setup:SetInstallPath('C:\\'), false, 'SetInstallPath refuses a drive root')
  check_eq(setup:SetInstallPath(temp_dir .. '/installed'), true, 'SetInstallPath takes a folder of its own')
  check_eq(setup:GetDefaultInstallPath(), default, 'the default stays')
  check_eq(setup:PathAppend('C:\\base', 'more'), 'C:\\base\\more', 'joined')
  check_eq(setup:PathAppend('', 'more'), nil, 'empty base')
  check_eq(setup:PathAppend('C:\\base', ''), nil, 'empty part')
  check_eq(setup:PathAppend('C:\\base', string.rep('x', 300)), nil, 'too long')
  check(setup:GetFreePartitionSpace(temp_dir) > 0, 'free space')
  check(#setup:GetTempPath() > 0, 'temp path')
  check_eq(setup:FolderDialog('Choose', temp_dir), nil, 'no dialog without a display')
end

function test_registry_roots()
  -- The native side of the test wrote HKLM\Software\QVTest "Name" = "value" and "Empty" = "".
  check_eq(setup:ReadRegString('hkey_local_machine', 'Software\\QVTest', 'Name'), 'value', 'any case')
  check_eq(setup:ReadRegString('HKEY_LOCAL_MACHINE', 'Software\\QVTest', 'Name'), 'value', 'exact')
  check_eq(setup:ReadRegString('HKLM', 'Software\\QVTest', 'Name'), nil, 'short names are unknown')
  check_eq(setup:ReadRegString('HKEY_CURRENT_CONFIG', 'Software\\QVTest', 'Name'), nil, 'not a script root')
  check_eq(setup:ReadRegString('HKEY_LOCAL_MACHINE', 'Software\\QVTest', 'Empty'), nil, 'empty is nil')
  check_eq(setup:ReadRegString('HKEY_LOCAL_MACHINE', 'Software\\QVTest', 'Missing'), nil, 'missing is nil')
end

function test_settings_and_queries()
  check_eq(setup:GetDesktop(), true, 'desktop shortcuts by default')
  setup:SetDesktop(false)
  check_eq(setup:GetDesktop(), false, 'switched off')
  setup:SetDesktop(true)
  check_eq(setup:GetIsSilentInstall(), false, 'not silent without a switch')
  check_eq(#setup:GetPeerId(), 16, 'a 16-character peer id')
  check_eq(setup:GetPeerId(), setup:GetPeerId(), 'kept')
  check_eq(type(setup:IsInterNetConnected()), 'boolean', 'connected state')
  check_eq(type(setup:IsAppRuning()), 'boolean', 'client state')
  check_eq(type(setup:GetCommandLine()), 'string', 'command line')
end

-- Without a display the folder browser asks on the terminal; the prefix can script the answers
-- (one line per question, as typed: Enter takes the offered folder, "<cancel>" cancels).
function test_folder_dialog_scripted_answers()
  local answers = os.getenv('QV_PREFIX') .. '/system/folder_dialog_answers.txt'
  local function script(text)
    local f = assert(io.open(answers, 'wb'))
    f:write(text)
    f:close()
  end
  check_eq(setup:IsFilePathValid('C:\\Games\\Existing'), true, 'start folder made')
  local cases = {
    {'typed folder', 'C:\\Games\\Chosen\n', 'C:\\Games\\Existing', 'C:\\Games\\Chosen'},
    {'enter takes the start folder', '\n', 'C:\\Games\\Existing', 'C:\\Games\\Existing'},
    {'start cut back to what exists', '\n', 'C:\\Games\\Existing\\not\\there', 'C:\\Games\\Existing'},
    {'cut back to the drive', '\r\n', 'C:\\Nothing\\Here', 'C:\\'},
    {'a relative answer asks again', 'relative\\folder\nD:\\Other\n', 'C:\\Games', 'D:\\Other'},
    {'cancel', '<cancel>\n', 'C:\\Games', nil},
    {'end of answers cancels', '', 'C:\\Games', nil},
  }
  for _, c in ipairs(cases) do
    script(c[2])
    check_eq(setup:FolderDialog('Choose a folder', c[3]), c[4], c[1])
  end
  script('C:\\One\nC:\\Two\n')
  check_eq(setup:FolderDialog('t', 'C:\\'), 'C:\\One', 'answers are taken in order')
  check_eq(setup:FolderDialog('t', 'C:\\'), 'C:\\Two', 'the next one')
  check_eq(setup:FolderDialog('t', 'C:\\'), nil, 'none left')
  os.remove(answers)
  check_eq(setup:FolderDialog('Choose', 'C:\\Games'), nil, 'no answers and no terminal: cancelled')
end

-- The results of a call as one comparable text: their count, then each value.
local function results(...)
  local parts = {tostring(select('#', ...))}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  return table.concat(parts, ' ')
end

-- Called on anything but the setup object, every method does nothing and gives its failure
-- result: no value where it gives nothing (or may give nothing), cookie 0, -1, false, else nil.
function test_wrong_self_gives_the_failure_result_and_changes_nothing()
  local folder = temp_dir .. '/wrong_self_folder'
  local install = temp_dir .. '/wrong_self_install'
  check(setup:IsFilePathValid(install .. '/Program'), 'an install folder with a program folder')
  local none, one_nil = '0', '1 nil'
  local cases = {
    {'ExitApp', {3}, none},
    {'StartInstall', {}, none},
    {'GetCommandLine', {}, one_nil},
    {'AttachEvent', {'WrongSelfEvent', function() end}, '1 0'},
    {'DetachEvent', {'WrongSelfEvent', 1}, none},
    {'OpenURL', {'http://127.0.0.1:1/'}, none},
    {'GetFreePartitionSpace', {temp_dir}, '1 -1'},
    {'FolderDialog', {'Choose', temp_dir}, none},
    {'IsFilePathValid', {folder}, '1 false'},
    {'PathFileExists', {temp_dir}, one_nil},
    {'PathAppend', {'C:\\base', 'more'}, none},
    {'IsNewInstall', {}, one_nil},
    {'GetDefaultInstallPath', {}, one_nil},
    {'SetInstallPath', {install}, '1 false'},
    {'RunProgram', {}, none},
    {'RunDownLoad', {'-x'}, none},
    {'SetAutoRun', {true}, none},
    {'SetDesktop', {false}, none},
    {'GetDesktop', {}, one_nil},
    {'GetVersion', {}, one_nil},
    {'GetPeerId', {}, one_nil},
    {'GetIsSilentInstall', {}, one_nil},
    {'ReadRegString', {'HKEY_LOCAL_MACHINE', 'Software\\QVTest', 'Name'}, none},
    {'GetTempPath', {}, one_nil},
    {'GetPreInstallPath', {}, one_nil},
    {'GetWorkPath', {}, one_nil},
    {'IsInterNetConnected', {}, one_nil},
    {'SetQuickLunch', {false}, none},
    {'WriteValueToConfig', {'Section', 'Key', 'Value'}, none},
    {'IsAppRuning', {}, one_nil},
    {'GetInstallErrorCode', {}, one_nil},
    {'GetInstallChannel', {}, one_nil},
  }
  local selves = {{'no self', nil}, {'a number', 42}, {'a text', 'Tovrin.QVBexmere.Setup.obj'}, {'a table', {}},
                  {'an object of another class', GetObject('qv.crypto.base64')}}
  check(selves[5][2] ~= nil, 'another class is registered')
  for _, c in ipairs(cases) do
    local method = setup[c[1]]
    for _, s in ipairs(selves) do
      local ok, got = pcall(function() return results(method(s[2], unpack(c[2]))) end)
      check(ok, c[1] .. ' on ' .. s[1] .. ' raised: ' .. tostring(got))
      if ok then check_eq(got, c[3], c[1] .. ' on ' .. s[1]) end
    end
  end
  -- Nothing happened: no folder made, the switch kept, no handler attached, the install folder
  -- not taken.
  check_eq(setup:PathFileExists(folder), false, 'IsFilePathValid made no folder')
  check_eq(setup:GetDesktop(), true, 'SetDesktop changed nothing')
  check_eq(setup:AttachEvent('WrongSelfEvent', function() end), 1, 'the first real attach gets cookie 1')
  check_eq(setup:IsNewInstall(), 1, 'SetInstallPath did not take the folder')
  check(setup:SetInstallPath(install), 'the real object takes it')
  check_eq(setup:IsNewInstall(), 0, 'and sees its program folder')
end

-- Arguments of the wrong type raise the runtime's "bad argument" error (the setup object's way),
-- before anything happens.
function test_wrong_argument_types_raise()
  local cases = {
    {function() return setup:OpenURL(nil) end, "bad argument #1 to 'OpenURL' (string expected, got nil)"},
    {function() return setup:OpenURL() end, "bad argument #1 to 'OpenURL' (string expected, got no value)"},
    {function() return setup:ExitApp('soon') end, "bad argument #1 to 'ExitApp' (number expected, got string)"},
    {function() return setup:DetachEvent('InstallStatusChanged', {}) end,
     "bad argument #2 to 'DetachEvent' (number expected, got table)"},
    {function() return setup:AttachEvent(7 == 7, function() end) end,
     "bad argument #1 to 'AttachEvent' (string expected, got boolean)"},
    {function() return setup:ReadRegString('HKEY_USERS', 'Key', {}) end,
     "bad argument #3 to 'ReadRegString' (string expected, got table)"},
    {function() return setup:WriteValueToConfig('Section', 'Key') end,
     "bad argument #3 to 'WriteValueToConfig' (string expected, got no value)"},
    {function() return setup:FolderDialog('Title', nil) end,
     "bad argument #2 to 'FolderDialog' (string expected, got nil)"},
  }
  for _, c in ipairs(cases) do
    local ok, message = pcall(c[1])
    check_eq(ok, false, c[2])
    check(type(message) == 'string' and message:find(c[2], 1, true) ~= nil, 'message: ' .. tostring(message))
  end
  -- Numbers stand for texts and numeric texts for numbers, as in Lua's own libraries.
  check_eq(setup:PathAppend('C:\\base', 42), 'C:\\base\\42', 'a number as text')
  check(pcall(function() setup:DetachEvent('NumericCookieEvent', '1') end), 'a numeric text as a cookie')
end
