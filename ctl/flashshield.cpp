#include "flashshield.h"

#include <QTextStream>

#include "boxsession.h"

namespace {

// The event loop runs through the flasher's runs and the procedure's waits; the notice
// follows a signal within this, or after the wait before the launch at the latest.
constexpr int WatchMs = 100;

}  // namespace

FlashShield::FlashShield(BoxSession &session, bool inBootloader, QTextStream &err) : m_err(err) {
  m_watch.setInterval(WatchMs);
  QObject::connect(&m_watch, &QTimer::timeout, [this] { tellOnce(); });
  if (inBootloader)
    raise();
  else  // emitted right before the bootloader command is written
    QObject::connect(&session, &BoxSession::leavingForBootloader, &m_watch, [this] { raise(); });
}

FlashShield::~FlashShield() { tellOnce(); }

void FlashShield::raise() {
  if (m_note) return;
  m_note.emplace();
  m_watch.start();
}

void FlashShield::tellOnce() {
  const int signal = received();
  if (signal == 0 || m_told) return;
  m_told = true;
  m_watch.stop();
  m_err << "zuvanto-ctl: "
        << tr("%1 received: the firmware update finishes first, so that the box is not left in its bootloader.")
               .arg(QLatin1String(SignalNote::name(signal)))
        << "\n"
        << Qt::flush;
}
