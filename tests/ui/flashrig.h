#pragma once
// The firmware windows on the simulated hardware: a bus folder with the simulated box
// plugged in, a firmware folder with images and the dfu-programmer stand-in, the five
// real windows (offscreen), and the error reports collected instead of shown.

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "mainwindow.h"
#include "faketicksource.h"
#include "ticksource.h"
#include "firmwareparts.h"
#include "boxsimulator.h"
#include "flasherstandin.h"
#include "testplatform.h"

// Generous bound that only turns a hang into a failure.
inline constexpr int kBound = 60000;

// A small Intel HEX image and EEPROM content the stand-in accepts, and one it rejects.
inline const QByteArray kImageHex = ":100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n";
inline const QByteArray kEepromHex = ":0400000001020304F2\n:00000001FF\n";
inline const QByteArray kBrokenHex = ":0400000001020304FF\n:00000001FF\n";

QString imageName(const char *minor);  // "Zuvanto for EasyWave V1.<minor>.hex"

// The tick counter of the program's busy waits. By default it only moves when it is
// slept on, so the hot-plug settle waits and the reset wait take no real time; with
// realClock it is the system's clock, as in the program. onSleep sees every rest.
class RigTicks final : public TickSource {
 public:
  bool realClock = false;
  std::function<void(quint32 ms)> onSleep;
  quint32 milliseconds() override;
  void sleepMs(quint32 ms) override;

 private:
  FakeTickSource m_fake;
};

struct FlashRig {
  FlashRig();
  ~FlashRig();

  std::unique_ptr<TestPlatform> env;
  std::unique_ptr<BoxSimulator> box;
  std::shared_ptr<RigTicks> ticks;
  QString bus;
  QStringList reports;  // error reports that reached the user

  QString firmwareDir() const { return env->firmwareDir(); }
  // Writes a file into the firmware folder (creating the folder).
  void writeFirmwareFile(const QString &name, const QByteArray &content) const;
  // Puts the stand-in into the firmware folder as its dfu-programmer.
  bool installStandIn(const FlasherStandInOptions &options = {});
  // Plugs the simulated box into the bus folder; the windows see it at start-up.
  bool plugInBox(const BoxSimOptions &options = {});
  // Creates the windows on the bus folder (with or without the USB watcher) and shows
  // the main window, which connects to the box if one is plugged in.
  void startProgram(bool withWatcher = true);
  // Everything the box received up to a marker sent behind it, so that what is
  // missing was not sent.
  QByteArray receivedUpToMarker();
};

// Components by name.
template <class T>
T *mainPart(const char *name) {
  T *c = mainWindow() ? mainWindow()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
  if (!c) qFatal("main window component %s missing", name);
  return c;
}
template <class T>
T *updatePart(const char *name) {
  T *c = firmwareUpdateDialog() ? firmwareUpdateDialog()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
  if (!c) qFatal("firmware window component %s missing", name);
  return c;
}
template <class T>
T *chooserPart(const char *name) {
  T *c = firmwareFileDialog() ? firmwareFileDialog()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
  if (!c) qFatal("chooser component %s missing", name);
  return c;
}

bool firmwareOffered();      // the action is enabled
bool firmwareButtonShown();  // updateButton is not hidden
QStringList logLines();      // logView, line by line

// Runs act once, from the event loop, as soon as condition holds (checked every few
// milliseconds). Used to act while a modal window or the procedure runs.
void whenReady(std::function<bool()> condition, std::function<void()> act);

// Records logView's text at each change, so that a log cleared at the end of the
// procedure can still be read.
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  QStringList snapshots;  // logView's whole text after each change
  // The longest log seen, line by line: the one just before it was cleared.
  QStringList fullLog() const;
  // Whether some snapshot's last line satisfies pred.
  bool sawLastLine(const std::function<bool(const QString &)> &pred) const;

 private:
  QMetaObject::Connection m_connection;
};

// True when the wanted lines appear in lines in this order, each matched by a regular
// expression (other lines may lie between).
bool linesInOrder(const QStringList &lines, const QStringList &patterns, QString *why = nullptr);
