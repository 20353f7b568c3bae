#pragma once

#include <chrono>
#include <sys/types.h>

namespace tessel {

// Set by a self-update in the environment of the instance it relaunches: the process id of
// the instance being replaced.
inline constexpr char kReplacesPidVariable[] = "TESSEL_REPLACES_PID";

// True while `pid` names a process that has not ended (a zombie has ended).
bool process_alive(pid_t pid);

// When this process was relaunched by an update, waits (at most `limit`) until the replaced
// instance has ended, so that this one becomes the running instance instead of handing its
// launch to the one that is exiting. Clears the variable either way.
void wait_for_replaced_instance(std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace tessel
