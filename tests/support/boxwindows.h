#pragma once
// The program's windows talking to a simulated box through the real port layer: the
// box sits on a pseudo-terminal in a bus folder, the windows list its port at start-up
// and run the handshake, and the tests read back the bytes the box received.

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "mainwindow.h"
#include "programundertest.h"
#include "comport.h"
#include "protocol.h"
#include "faketicksource.h"
#include "ticksource.h"
#include "portenumerator.h"
#include "boxsimulator.h"
#include "testplatform.h"

template <class T>
T *mainComponent(const char *name) {
  T *c = mainWindow() ? mainWindow()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
  if (!c) qFatal("component %s missing", name);
  return c;
}

struct BoxWindows {
  // A command the box takes without a reply and no key of the program sends
  // (channel 255): written after an action, it shows when everything the action
  // wrote has arrived, because the port keeps the order of the bytes.
  static QByteArray marker() { return protocol::cmdEasyWaveKey(0xFF, 0xFF); }

  TestPlatform env;
  QByteArray language = "en";  // the language the windows start in
  std::shared_ptr<FakeTickSource> ticks;
  std::unique_ptr<BoxSimulator> box;

  ~BoxWindows() {
    destroyProgramWindows();
    box.reset();
  }

  // Plugs the box in, creates the windows (which connect to it while they are
  // created), shows the main window and forgets the handshake's bytes. The waits of
  // the program run on a counter that moves only when it is waited on, unless
  // realClock is set. created runs as soon as the windows exist, before any event
  // is processed.
  bool start(const BoxSimOptions &options = {}, bool realClock = false, const std::function<void()> &created = {}) {
    const QString bus = env.path(QStringLiteral("bus"));
    QDir().mkpath(bus);
    box = std::make_unique<BoxSimulator>(options);
    QString why;
    if (!box->plugIn(bus, QStringLiteral("SIM1"), &why)) {
      qWarning("box simulator: %s", qPrintable(why));
      return false;
    }
    env.writeConfig("[Application]\nLanguage=" + language + "\n");
    env.platform.ports = makeBusFolderPortEnumerator(bus);
    if (!realClock) {
      ticks = std::make_shared<FakeTickSource>();
      env.platform.ticks = ticks;
    }
    createProgramWindows(env.platform);
    if (created) created();
    mainWindow()->show();
    if (!QTest::qWaitForWindowExposed(mainWindow())) return false;
    if (!session().port().connected() || session().state().versionMajor < 0) {
      qWarning("the windows did not connect to the simulated box");
      return false;
    }
    box->clearReceived();
    return true;
  }

  // What the box received since the last call (or since the handshake).
  QByteArray takeSent() {
    session().write(marker());
    QElapsedTimer waited;
    waited.start();
    while (!box->received().endsWith(marker()) && waited.elapsed() < 10000)
      box->waitForReceived(box->received().size() + 1, 100);
    QByteArray all = box->received();
    box->clearReceived();
    if (!all.endsWith(marker())) return QByteArrayLiteral("<marker never arrived: ") + all.toHex(' ') + '>';
    all.chop(marker().size());
    return all;
  }

  // Waits until the box has received n more bytes than it held (at most 10 s).
  bool waitForMore(int n) { return box->waitForReceived(box->received().size() + n, 10000); }
};
