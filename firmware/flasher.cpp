#include "flasher.h"

#include "ptyrunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <tuple>

namespace {

QString flasherFileName() {
#ifdef Q_OS_WIN
  return QStringLiteral("dfu-programmer.exe");
#else
  return QStringLiteral("dfu-programmer");
#endif
}

QString tr(const char *text) { return QCoreApplication::translate("FirmwareUpdateDialog", text); }

QString neededVersion() {
  return QStringLiteral("%1.%2.%3").arg(kFlasherMinMajor).arg(kFlasherMinMinor).arg(kFlasherMinPatch);
}

}  // namespace

QString locateFlasher(const QString &firmwareFolder) {
  if (!firmwareFolder.isEmpty()) {
    const QFileInfo local(QDir(firmwareFolder).filePath(flasherFileName()));
    if (local.isFile() && local.isExecutable()) return local.absoluteFilePath();
  }
  return QStandardPaths::findExecutable(QStringLiteral("dfu-programmer"));
}

FlasherVersion parseFlasherVersion(const QString &output) {
  FlasherVersion v;
  v.found = true;
  v.text = output;
  static const QRegularExpression rx(
      QStringLiteral(R"((?:^|\s)dfu-programmer\s+(\d{1,4})\.(\d{1,4})(?:\.(\d{1,4}))?(?!\.?\d))"),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = rx.match(output);
  if (m.hasMatch()) {
    v.known = true;
    v.major = m.captured(1).toInt();
    v.minor = m.captured(2).toInt();
    v.patch = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
  }
  return v;
}

FlasherVersion queryFlasherVersion(const QString &flasherPath, int timeLimitMs) {
  if (flasherPath.isEmpty()) {
    FlasherVersion v;
    v.error = tr("program not found");
    return v;
  }
  const PtyRunResult run = runInPty(flasherPath, {QStringLiteral("--version")}, QString(), timeLimitMs);
  FlasherVersion v;
  if (!run.started) {
    v.error = run.error;
  } else {
    v = parseFlasherVersion(run.output);
  }
  v.program = flasherPath;
  return v;
}

bool flasherVersionSufficient(const FlasherVersion &v) {
  return v.found && v.known &&
         std::tie(v.major, v.minor, v.patch) >= std::tie(kFlasherMinMajor, kFlasherMinMinor, kFlasherMinPatch);
}

QString flasherProblem(const FlasherVersion &v) {
  if (flasherVersionSufficient(v)) return {};
  if (!v.found)
    return tr("The flasher dfu-programmer could not be started (%1). "
              "Please install dfu-programmer %2 or newer.")
        .arg(v.error, neededVersion());
  if (!v.known)
    return tr("The version of the flasher %1 could not be read. "
              "dfu-programmer %2 or newer is needed.")
        .arg(v.program, neededVersion());
  return tr("The flasher %1 is version %2, which is too old. "
            "dfu-programmer %3 or newer is needed.")
      .arg(v.program, v.toString(), neededVersion());
}

QStringList imageRunArguments(const QString &image) {
  return {QString::fromLatin1(kFlasherTarget),
          QStringLiteral("flash"),
          QStringLiteral("--force"),
          QStringLiteral("--suppress-bootloader-mem"),
          QStringLiteral("--suppress-validation"),
          image};
}

QStringList eepromRunArguments(const QString &eepromFile) {
  return {QString::fromLatin1(kFlasherTarget),
          QStringLiteral("flash"),
          QStringLiteral("--force"),
          QStringLiteral("--eeprom"),
          QStringLiteral("--suppress-validation"),
          eepromFile};
}

QStringList launchRunArguments() {
  return {QString::fromLatin1(kFlasherTarget), QStringLiteral("launch"), QStringLiteral("--no-reset")};
}

bool flasherRunSucceeded(const QString &runOutput) { return runOutput.contains(QStringLiteral(" Success")); }
