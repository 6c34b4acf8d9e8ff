/*
 * Runs the updater from start to finish: other updater processes are ended, the command line is
 * parsed and the engine initialised, then one of two paths is taken. The initial start copies the
 * updater into its work directory and, unless downloading is allowed, hands over to
 * restart_temp_copy and ends. The restarted copy claims a mutex for its product and mode and
 * creates a hidden window. Both paths then set up statistics, authorise the program in the
 * firewall, attach the application as the engine's event sink and run the engine and the message
 * loop.
 */
#include "updater/entry.h"

#include "platform/message_loop.h"
#include "updater/command_line.h"
#include "updater/stat_data.h"
#include "updater/tupdapp.h"
#include "updater/tupdlib.h"

namespace qv::updater {

int updater_main(const std::vector<std::u16string>& args, updater_system& system) {
  system.terminate_other_updaters();

  const command_line cl = parse_command_line(args);
  tupdlib engine(system);
  // A failed init ends the program with 0 before any window, mutex or firewall entry exists.
  if (!engine.init(cl.product, cl.name, cl.module, cl.xml)) return 0;
  engine.set_download_ok(cl.download_ok);

  platform::window_handle window = 0;
  if (!cl.initial_start) {
    // The restarted copy: one per product and mode.
    if (!system.create_single_instance_mutex(single_instance_mutex_name(cl.product, cl.mode))) return 0;
    engine.set_mode(cl.mode);
    engine.set_pid(cl.pid);
    engine.set_event_sink(nullptr);
    window = platform::create_window([](platform::window_handle, std::uint32_t, platform::wparam,
                                        platform::lparam) -> platform::lresult { return 0; });
    if (!window) return 0;
  } else {
    if (!engine.self_copy()) {
      // A failed self copy asks a window of this class and title to close before the program ends.
      system.close_window(u"QVUEFrameHostWnd", u"TovrinBexmere");
      return 0;
    }
    if (cl.download_ok == 0) {
      engine.restart_temp_copy(cl);
      return 0;
    }
    engine.set_mode(cl.mode);
    engine.set_pid(cl.pid);
    engine.set_event_sink(nullptr);
  }

  stat_data stats(system);
  stats.initialise(args.empty() ? std::u16string() : args.front());

  system.firewall_authorize(system.module_file_name(), u"QVBexmereLiveUD");

  tupdapp app(system, stats, cl.module);
  // The sink is attached only here, once stats and app exist; app holds stats, which is declared
  // first and so outlives it.
  engine.set_event_sink(&app);
  engine.run();
  int result = platform::run_message_loop();

  if (window) platform::destroy_window(window);
  system.firewall_release();
  return result;
}

}  // namespace qv::updater
