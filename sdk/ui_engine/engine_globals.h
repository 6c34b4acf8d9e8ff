// Global functions the headless engine gives every script of the state.
#pragma once

#include "QVLuaRuntime.h"

namespace ui_engine {

// IsTerminal(name), ExitLoop(code). Idempotent.
void install_engine_globals(lua_State* L);

}  // namespace ui_engine
