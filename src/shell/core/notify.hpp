#pragma once
// Desktop notifications through the freedesktop notification service on
// the session bus.
#include <optional>
#include <string>

#include "util/result.hpp"

namespace tolv::shell {

class Notifier {
public:
    // `bus_address`: a private bus (tests); none for the session bus.
    explicit Notifier(std::string app_name, std::optional<std::string> bus_address = std::nullopt);

    // Notifications are permitted when a notification service answers.
    bool permission_granted();
    // "granted" or "denied": the desktop asks nobody, so this is the same
    // check as above.
    std::string request_permission();
    // Shows one notification; blocks until the service has taken it.
    Result<void> notify(const std::string& title, const std::string& body);

private:
    std::string app_name_;
    std::optional<std::string> address_;
};

}  // namespace tolv::shell
