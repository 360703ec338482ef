#pragma once
// The firmware update of a connected box as one operation: checks, the box into its
// bootloader, the flasher runs with their time limits, the launch of the new firmware
// and the wait for the box's return. The window only shows what it signals.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform.h"

struct PtyRunResult;

class FlashProcedure : public QObject {
  Q_OBJECT

 public:
  enum class Result {
    Succeeded,   // written, and the box is connected again
    Failed,      // nothing or not everything was written; reason() says why
    BoxNotBack,  // written, but the box did not come back within its limit
  };
  Q_ENUM(Result)

  // What the procedure needs of the box's link, handed in by whoever owns it, so that
  // the procedure needs no knowledge of it.
  struct BoxLink {
    // Sends the box the command that makes it restart into its bootloader (null: there
    // is no link, and a start is refused).
    std::function<void()> requestBootloader;
    // Whether the box is connected again and usable after the launch (null: never).
    std::function<bool()> boxIsBack;
  };

  FlashProcedure(const Platform &platform, const QString &firmwareFolder, BoxLink box, QObject *parent = nullptr);

  // Runs the whole procedure and returns once it has ended (events are let through
  // meanwhile). image is a name in the firmware folder or a full path; writeEeprom
  // adds the run for the image's EEPROM file when there is one. Problems found before
  // the box is touched (unreadable image, missing or old flasher, no link) and a
  // flasher that cannot be started throw ZvError.
  Result start(const QString &image, bool writeEeprom);
  // The same for a box that already waits in its bootloader (an update that did not
  // finish): no bootloader command is sent and the bootloader is not awaited.
  Result startInBootloader(const QString &image, bool writeEeprom);

  bool running() const { return m_running; }
  bool bootloaderReady() const { return m_bootloaderReady; }
  // Why the last run did not succeed; empty after a success.
  QString reason() const { return m_reason; }

 public slots:
  // The box's bootloader has appeared on the bus.
  void onBootloaderArrived() { m_bootloaderReady = true; }

 signals:
  void logCleared();
  void logLine(const QString &line);
  // One pass of the bootloader wait went by: a dot for the first log line.
  void bootloaderWaitPassed();
  // A piece of the flasher's output as it printed it (line ends and carriage returns included).
  void flasherOutput(const QString &piece);
  // The writing has ended and the launch is under way; reason is empty after a success.
  void written(bool ok, const QString &reason);
  void finished(FlashProcedure::Result result, const QString &reason);
  // A run began or ended, however it ended (also by an error).
  void runningChanged(bool running);

 private:
  enum class Entry { ByCommand, InBootloader };
  Result begin(const QString &image, bool writeEeprom, Entry entry);
  Result run(const QString &image, bool writeEeprom, Entry entry);
  void checkImage(const QString &image);
  QString otherImagesAdvice(const QString &image) const;
  void checkFlasher();
  bool writeImage(const QString &image, bool writeEeprom, Entry entry);
  bool runStep(const QStringList &arguments, const QString &failedText);
  bool waitInPasses(int limitMs, const std::function<bool()> &done, const std::function<void()> &eachPass = {});
  PtyRunResult runFlasher(const QStringList &arguments);
  void logRunEnd(const PtyRunResult &run);
  void startLaunchRun();
  Result end(Result result, const QString &reason);

  Platform m_platform;
  QString m_folder;
  BoxLink m_box;
  QString m_flasher;
  QString m_reason;
  bool m_running = false;
  bool m_bootloaderReady = false;
};
