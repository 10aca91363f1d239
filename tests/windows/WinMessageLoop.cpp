/*
 * Runs this thread's message loop until the span has passed, dispatching every queued message and
 * then waiting up to 10 ms for more.
 */
#include "tests/windows/WinMessageLoop.h"

#include "platform/win/KofWin.h"

namespace kof::test {

void PumpMessages(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

}  // namespace kof::test
