#pragma once
// The host's message loop, for a while: window timers fire from it. Without
// <windows.h>, for tests that include the plugin's headers too.
#include <chrono>

namespace kof::test {

void PumpMessages(std::chrono::milliseconds span);

}  // namespace kof::test
