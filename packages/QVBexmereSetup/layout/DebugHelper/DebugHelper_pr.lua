-- Debug hook of the setup package: the installer library runs RegisterObject before the
-- packages load. When QV_SETUP_EVENT_LOG names a file, every status and progress event of the
-- install is appended to it ("status N" / "progress N"), so the course of an install can be
-- followed from outside (tests, support).

function RegisterObject()
  local log_path = os.getenv("QV_SETUP_EVENT_LOG")
  if log_path == nil or log_path == "" then
    return
  end
  local setup = GetObject("Tovrin.QVBexmere.Setup.obj")
  local function append(kind, value)
    local f = io.open(log_path, "a")
    if f then
      f:write(kind, " ", tostring(value), "\n")
      f:close()
    end
  end
  setup:AttachEvent("InstallStatusChanged", function(status) append("status", status) end)
  setup:AttachEvent("InstallProgerssChanged", function(progress) append("progress", progress) end)
end
