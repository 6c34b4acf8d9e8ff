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
