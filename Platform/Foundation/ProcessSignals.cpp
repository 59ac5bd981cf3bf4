/*
 * Makes the whole process ignore SIGXFSZ through one std::signal call.
 */
#include "Platform/Foundation/ProcessSignals.hpp"

#include <csignal>

namespace platform {

void ignoreFileSizeLimitSignal() { std::signal(SIGXFSZ, SIG_IGN); }

} // namespace platform
