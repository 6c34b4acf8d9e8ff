// The firewall's authorised-application list of the current profile (INetFwMgr /
// INetFwAuthorizedApplications), kept in the prefix's state folder. The prefix setting
// "firewall_available=0" makes the firewall unreachable, as when its service is stopped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct authorized_application {
  std::u16string image_path;  // ProcessImageFileName
  std::u16string name;
  bool enabled = true;
};

// nullopt (last error 5) when the firewall cannot be reached.
std::optional<std::vector<authorized_application>> firewall_authorized_applications();
// Whether `image_path` (compared without case) is an enabled authorised application.
std::optional<bool> firewall_is_authorized(std::u16string_view image_path);
// Adds or replaces the entry for `image_path`. False when the firewall cannot be reached or
// the list cannot be stored.
bool firewall_add_authorized_application(const authorized_application& app);

}  // namespace platform
