-- The setup UI: asks where to install (in a terminal), then drives the install through the
-- setup object and reports its course. With /S or -silent, or without a terminal, it asks
-- nothing, shows progress only on a terminal, and leaves starting the client to the caller.
--
-- Statistics (Tovrin.QVStat.Obj, initialised at start with the machine's peer id), in
-- interactive and silent installs alike:
--   TrackEvent("SetupInstallStart", mode, "", "")            when the install starts
--   TrackEvent("SetupInstallEnd", mode, "success", "0")      when it has finished
--   TrackEvent("SetupInstallEnd", mode, "failure", <code>)   when it has failed (the error code)
-- where mode is "silent" or "interactive". A statistics call that fails or raises an error never
-- changes the course of the install.

local setup = GetObject("Tovrin.QVBexmere.Setup.obj")
local ui = BasicControls

local stat = GetObject("Tovrin.QVStat.Obj")
local function report(method, ...)
  if stat ~= nil then
    pcall(stat[method], stat, ...)
  end
end

local STATUS_INSTALLING, STATUS_FINISHED, STATUS_FAILED = 1, 3, 4

local interactive = ui ~= nil and not setup:GetIsSilentInstall() and ui.IsInteractive()
local show_progress = ui ~= nil and ui.CanShowProgress()
local mode = interactive and "interactive" or "silent"

report("Init", setup:GetPeerId())

local function choose_install_folder()
  local folder = setup:GetDefaultInstallPath()
  ui.Say("TovrinBexmere " .. setup:GetVersion() .. " setup")
  while true do
    ui.Say("Install folder: " .. folder)
    local answer = ui.Ask("Press Enter to accept, or type another folder: ")
    if answer == nil or answer == "" then
      answer = folder
    end
    if setup:IsFilePathValid(answer) then
      return answer
    end
    ui.Say("The folder '" .. answer .. "' cannot be used. Please choose another one.")
  end
end

local install_folder = setup:GetDefaultInstallPath()
if interactive then
  install_folder = choose_install_folder()
  if install_folder ~= setup:GetDefaultInstallPath() then
    setup:SetInstallPath(install_folder)
  end
  setup:SetDesktop(ui.AskYesNo("Create a desktop shortcut?", true))
end

local bar = ui and ui.NewProgressBar(40, show_progress and interactive) or nil
if bar then
  bar:SetLabel("Waiting for the package")
end

setup:AttachEvent("InstallProgerssChanged", function(progress)
  if bar and (interactive or show_progress) then
    if progress > 0 then
      bar:SetLabel("Installing")
    end
    bar:Update(progress)
  end
end)

setup:AttachEvent("InstallStatusChanged", function(status)
  if status == STATUS_FINISHED then
    report("TrackEvent", "SetupInstallEnd", mode, "success", "0")
    if bar and (interactive or show_progress) then
      bar:Update(10000)
      bar:Finish("TovrinBexmere is installed.")
    end
    if interactive and ui.AskYesNo("Start TovrinBexmere now?", true) then
      setup:RunProgram()
    end
    setup:ExitApp(0)
  elseif status == STATUS_FAILED then
    local code = setup:GetInstallErrorCode()
    report("TrackEvent", "SetupInstallEnd", mode, "failure", tostring(code))
    if bar then
      bar:Finish(string.format("The installation failed (error %d).", code))
    else
      io.stderr:write(string.format("The installation failed (error %d).\n", code))
    end
    setup:ExitApp(code ~= 0 and code or 1)
  elseif status == STATUS_INSTALLING and bar and interactive then
    ui.Say("Installing into " .. install_folder)
  end
end)

report("TrackEvent", "SetupInstallStart", mode, "", "")
setup:StartInstall()
