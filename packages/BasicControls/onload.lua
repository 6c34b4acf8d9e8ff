-- BasicControls: the small set of reusable terminal controls the setup package builds on.
-- Loaded before the setup package; everything is published in the global table BasicControls.

local controls = {}

local function is_terminal(stream)
  return type(IsTerminal) == "function" and IsTerminal(stream) == true
end

-- True when questions can be asked and answered: both input and output are terminals.
function controls.IsInteractive()
  return is_terminal("stdin") and is_terminal("stdout")
end

-- True when live progress may be drawn on standard error.
function controls.CanShowProgress()
  return is_terminal("stderr")
end

-- Prints a line of text to standard output.
function controls.Say(text)
  io.stdout:write(text, "\n")
  io.stdout:flush()
end

-- Asks a question and returns the answer without surrounding blanks; nil at end of input.
function controls.Ask(question)
  io.stdout:write(question)
  io.stdout:flush()
  local line = io.stdin:read("*l")
  if line == nil then
    return nil
  end
  return (line:gsub("^%s+", ""):gsub("%s+$", ""))
end

-- Asks a yes/no question; an empty answer takes the default. Anything else asks again.
function controls.AskYesNo(question, default)
  local hint = default and " [Y/n] " or " [y/N] "
  while true do
    local answer = controls.Ask(question .. hint)
    if answer == nil then
      return default
    end
    answer = answer:lower()
    if answer == "" then
      return default
    elseif answer == "y" or answer == "yes" then
      return true
    elseif answer == "n" or answer == "no" then
      return false
    end
    controls.Say("Please answer y or n.")
  end
end

-- A one-line progress bar on standard error. Progress is in hundredths of a percent.
local ProgressBar = {}
ProgressBar.__index = ProgressBar

function controls.NewProgressBar(width, live)
  return setmetatable({ width = width or 40, live = live, last = -1, label = "" }, ProgressBar)
end

function ProgressBar:SetLabel(label)
  self.label = label or ""
end

function ProgressBar:Update(progress)
  if progress < 0 then progress = 0 end
  if progress > 10000 then progress = 10000 end
  local percent = math.floor(progress / 100)
  if self.live and percent == self.last and self.label == self.drawn_label then
    return  -- nothing new to draw
  end
  if self.live then
    self.drawn_label = self.label
    local filled = math.floor(self.width * progress / 10000)
    local line = string.format("[%s%s] %3d%%  %s", string.rep("#", filled),
      string.rep(".", self.width - filled), percent, self.label)
    -- A shorter line than the one before is padded with blanks, so that nothing of the longer
    -- one stays visible, and the cursor goes back to the end of the text.
    local pad = math.max(0, (self.drawn_length or 0) - #line)
    io.stderr:write("\r", line, string.rep(" ", pad), string.rep("\b", pad))
    self.drawn_length = #line
    io.stderr:flush()
  elseif percent ~= self.last and percent % 10 == 0 then
    -- Without a live line, one line every ten percent keeps logs short.
    io.stderr:write(string.format("progress %3d%%\n", percent))
  end
  self.last = percent
end

function ProgressBar:Finish(text)
  if self.live then
    io.stderr:write("\n")
  end
  if text then
    io.stderr:write(text, "\n")
  end
  io.stderr:flush()
end

BasicControls = controls
