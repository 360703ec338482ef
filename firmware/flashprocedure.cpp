#include "flashprocedure.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include "errorreport.h"
#include "busywait.h"
#include "flasher.h"
#include "imagecheck.h"
#include "imageselection.h"
#include "imageselection.h"
#include "ptyrunner.h"

namespace {

// One pass of the bootloader wait: a dot is added to the log per pass.
constexpr int BootloaderPassMs = 100;
// The bootloader wants a moment after the last write before it is told to launch.
constexpr quint32 ResetWaitMs = 3000;
// The version question is answered at once by any flasher; a longer wait means it hangs.
constexpr int VersionQueryLimitMs = 20000;

QString seconds(int ms) { return QString::number(ms / 1000.0, 'g', 4); }

// The last line of a run's output that holds more than blanks: what the flasher said last.
QString lastOutputLine(const QString &output) {
  const QStringList lines = output.split(u'\n');
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    const QString line = it->trimmed();
    if (!line.isEmpty()) return line;
  }
  return {};
}

}  // namespace

FlashProcedure::FlashProcedure(const Platform &platform, const QString &firmwareFolder, BoxLink box, QObject *parent)
    : QObject(parent), m_platform(platform), m_folder(firmwareFolder), m_box(std::move(box)) {}

FlashProcedure::Result FlashProcedure::start(const QString &image, bool writeEeprom) {
  return begin(image, writeEeprom, Entry::ByCommand);
}

FlashProcedure::Result FlashProcedure::startInBootloader(const QString &image, bool writeEeprom) {
  return begin(image, writeEeprom, Entry::InBootloader);
}

FlashProcedure::Result FlashProcedure::begin(const QString &image, bool writeEeprom, Entry entry) {
  m_running = true;
  m_reason.clear();
  emit runningChanged(true);
  auto ended = [this] {
    m_running = false;
    emit runningChanged(false);
  };
  try {
    const Result result = run(image, writeEeprom, entry);
    ended();
    return result;
  } catch (...) {
    ended();
    throw;
  }
}

FlashProcedure::Result FlashProcedure::run(const QString &image, bool writeEeprom, Entry entry) {
  // The image and the flasher are checked before the box leaves for its bootloader: a
  // damaged image or a missing or too old flasher would leave the box sitting there.
  checkImage(image);
  checkFlasher();

  emit logCleared();
  if (entry == Entry::ByCommand) {
    m_bootloaderReady = false;
    emit logLine(tr("Waiting for device ."));
    if (!m_box.requestBootloader) throw ZvError(tr("The box is not connected."));
    m_box.requestBootloader();
  }

  const bool success = writeImage(image, writeEeprom, entry);

  emit logLine(tr("Reset...."));
  busyWait(ResetWaitMs, m_platform.ticks.get());
  // The launch is made after a failure too, so a box sitting in its bootloader starts
  // whatever firmware it holds.
  emit logCleared();
  startLaunchRun();
  emit written(success, m_reason);
  // Whatever was written stands; only the user can still bring back a box whose
  // firmware did not start.
  const bool back =
      waitInPasses(m_platform.boxReturnTimeoutMs, [this] { return m_box.boxIsBack && m_box.boxIsBack(); });
  if (!success) {
    if (back) return end(Result::Failed, m_reason);
    return end(Result::Failed,
               m_reason + u' ' + tr("The box has not come back yet. Unplug the box and plug it in again."));
  }
  if (!back)
    return end(Result::BoxNotBack, tr("The firmware was written, but the box has not come back yet. "
                                      "Unplug the box and plug it in again."));
  return end(Result::Succeeded, QString());
}

FlashProcedure::Result FlashProcedure::end(Result result, const QString &reason) {
  m_reason = reason;
  emit finished(result, reason);
  return result;
}

void FlashProcedure::checkImage(const QString &image) {
  // The file may have gone, lost its permission or been damaged since the list was filled.
  const ImageCheck check = checkIntelHexImage(QDir(m_folder).filePath(image), kTargetFlashBytes);
  if (!check.ok())
    throw ZvError(check.problem == ImageCheck::Problem::Unreadable ? check.text
                                                                   : check.text + otherImagesAdvice(image));
}

// The newest image of the folder is the one offered: a damaged one would hide the good
// older ones for as long as it lies there. (One that cannot be read is gone from the
// offer at the next look at the folder.)
QString FlashProcedure::otherImagesAdvice(const QString &image) const {
  if (QFileInfo(image).fileName() != image) return {};  // a file from elsewhere
  QStringList images = listFileNames(m_folder, QString::fromLatin1(kImageNamePattern));
  images.removeAll(image);
  if (images.isEmpty()) return {};
  return u' ' + tr("To write an older image, delete %1 from the firmware folder, or choose the image yourself "
                   "(Flash_Explicit=TRUE in the settings file, see the manual).")
                    .arg(image);
}

void FlashProcedure::checkFlasher() {
  m_flasher = locateFlasher(m_folder);
  int versionLimit = VersionQueryLimitMs;
  if (m_platform.flasherTimeoutMs > 0) versionLimit = std::min(versionLimit, m_platform.flasherTimeoutMs);
  const FlasherVersion version = queryFlasherVersion(m_flasher, versionLimit);
  if (const QString problem = flasherProblem(version); !problem.isEmpty()) throw ZvError(problem);
}

bool FlashProcedure::writeImage(const QString &image, bool writeEeprom, Entry entry) {
  // Each pass adds its dot, also the pass in which the hot-plug handling (whose settle
  // waits hold up the loop) reported the bootloader.
  if (entry == Entry::ByCommand && !waitInPasses(
                                       m_platform.bootloaderTimeoutMs, [this] { return m_bootloaderReady; },
                                       [this] { emit bootloaderWaitPassed(); })) {
    m_reason = tr("The box's bootloader did not appear within %1 s.").arg(seconds(m_platform.bootloaderTimeoutMs));
    emit logLine(m_reason);
    return false;
  }
  emit logLine(tr("Writing ROM."));
  if (!runStep(imageRunArguments(image), tr("Writing the firmware failed.")))
    return false;  // nothing more is written after a failed image run
  if (!writeEeprom) return true;
  const QString eeprom = existingEepromFile(image);
  if (eeprom.isEmpty()) return true;
  emit logLine(tr("Writing EEPROM."));
  return runStep(eepromRunArguments(eeprom), tr("Writing the EEPROM failed."));
}

bool FlashProcedure::runStep(const QStringList &arguments, const QString &failedText) {
  const PtyRunResult run = runFlasher(arguments);
  logRunEnd(run);
  // Judged on the flasher's own output: its exit code is not reliable.
  if (run.timedOut) {
    m_reason = tr("The flasher did not finish within %1 s and was ended.").arg(seconds(m_platform.flasherTimeoutMs));
    return false;
  }
  if (flasherRunSucceeded(run.output) && !run.crashed) return true;
  const QString said = lastOutputLine(run.output);
  m_reason = said.isEmpty() ? failedText : failedText + u' ' + said;
  return false;
}

bool FlashProcedure::waitInPasses(int limitMs, const std::function<bool()> &done,
                                  const std::function<void()> &eachPass) {
  if (done()) return true;
  // The hot-plug handling reports from the event loop, so the wait lets events
  // through; between the passes it sleeps in the loop instead of spinning.
  QEventLoop loop;
  QTimer pass;
  pass.setInterval(BootloaderPassMs);
  QElapsedTimer clock;
  clock.start();
  bool arrived = false;
  connect(&pass, &QTimer::timeout, &loop, [&] {
    if (eachPass) eachPass();
    if (done()) {
      arrived = true;
      loop.quit();
    } else if (limitMs > 0 && clock.elapsed() >= limitMs) {
      loop.quit();
    }
  });
  pass.start();
  loop.exec();
  return arrived;
}

PtyRunResult FlashProcedure::runFlasher(const QStringList &arguments) {
  PtyRunResult run = runInPty(m_flasher, arguments, m_folder, m_platform.flasherTimeoutMs,
                              [this](const QString &piece) { emit flasherOutput(piece); });
  if (!run.started) throw ZvError(tr("The flasher %1 could not be started: %2").arg(m_flasher, run.error));
  return run;
}

void FlashProcedure::logRunEnd(const PtyRunResult &run) {
  // The exit code is only reported: dfu-programmer can end with an error code after a
  // good write, while it lets go of the device.
  if (run.timedOut)
    emit logLine(tr("The flasher did not finish within %1 s and was ended.").arg(seconds(m_platform.flasherTimeoutMs)));
  else if (run.crashed)
    emit logLine(tr("The flasher was ended by a signal."));
  else
    emit logLine(tr("Exit code %1.").arg(run.exitCode));
}

void FlashProcedure::startLaunchRun() {
  // Not awaited: the box leaves its bootloader and comes back as the serial device,
  // which the hot-plug handling connects.
  auto *runner = new PtyProcessRunner(this);
  runner->setTimeLimit(m_platform.flasherTimeoutMs);
  connect(runner, &PtyProcessRunner::finished, runner, &QObject::deleteLater);
  if (!runner->start(m_flasher, launchRunArguments(), m_folder)) {
    const QString error = runner->errorString();
    delete runner;
    throw ZvError(tr("The flasher %1 could not start the box's firmware: %2").arg(m_flasher, error));
  }
}
