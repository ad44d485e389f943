/*
 * Delay waits in slices on the link's clock until the deadline passes or stop() turns true; a
 * negative ms counts as zero.
 */
#include "program/modulelink.h"

#include "core/clock.h"

bool TModuleLink::Delay(int ms, const std::function<bool()> &stop) {
  const qint64 end = Clock().NowMs() + (ms > 0 ? ms : 0);
  for (;;) {
    if (stop && stop()) return true;
    const qint64 left = end - Clock().NowMs();
    if (left <= 0) break;
    Wait(stop ? stop : [] { return false; }, int(left));
  }
  ProcessEvents();
  return stop ? stop() : false;
}
