#pragma once
// The flasher runs of a flash procedure, as a test awaits them. The procedure does not
// await its last run, the launch: it goes on after the procedure has returned. What
// the flasher was told is known once no run goes on any more, and what the box holds
// once it has taken the launch. A test waits for those moments and compares then, so
// that a wrong or missing run fails at once; a QTRY_COMPARE on the runs themselves
// would wait out its bound (and twice that again) when they settled wrong.

#include <QList>
#include <algorithm>

#include "flashprocedure.h"
#include "ptyrunner.h"

// Whether a flasher run of the procedure still goes on.
inline bool flasherRunning(const FlashProcedure &procedure) {
  const QList<PtyProcessRunner *> runners = procedure.findChildren<PtyProcessRunner *>();
  return std::any_of(runners.cbegin(), runners.cend(), [](const PtyProcessRunner *r) { return r->isRunning(); });
}
