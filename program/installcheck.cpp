#include "installcheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "motranslator.h"

namespace {

QString catalogueFault(const QString &path) {
  if (!QFileInfo::exists(path)) return QStringLiteral("missing");
  MoTranslator translator;
  return translator.loadCatalogue(path) ? QString() : QStringLiteral("damaged");
}

QString manualFault(const QString &path) {
  QFile file(path);
  if (!file.exists()) return QStringLiteral("missing");
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("unreadable");
  return file.read(5) == "%PDF-" ? QString() : QStringLiteral("damaged");
}

#ifndef Q_OS_WIN
QString programFault(const QString &path) {
  const QFileInfo info(path);
  if (!info.exists()) return QStringLiteral("missing");
  return info.isFile() && info.isExecutable() ? QString() : QStringLiteral("not executable");
}
#endif

}  // namespace

QStringList checkProgramFiles(const QString &programDir, bool *allFound) {
  const QDir dir(programDir);
  const struct {
    const char *name;
    QString (*fault)(const QString &);
  } files[] = {
      {"de.locale", catalogueFault},
      {"en.locale", catalogueFault},
      {"Zuvanto_for_Easywave_de.pdf", manualFault},
      {"Zuvanto_for_Easywave_en.pdf", manualFault},
#ifndef Q_OS_WIN
      // The helpers of --demo: the simulated box needs a pseudo-terminal, so Windows
      // has neither the demo nor its helpers to ship.
      {"zuvanto-box-sim", programFault},
      {"zuvanto-flasher-sim", programFault},
#endif
  };
  QStringList lines;
  *allFound = true;
  for (const auto &f : files) {
    const QString path = dir.filePath(QString::fromLatin1(f.name));
    const QString fault = f.fault(path);
    *allFound = *allFound && fault.isEmpty();
    lines << path + QStringLiteral(": ") + (fault.isEmpty() ? QStringLiteral("ok") : fault);
  }
  return lines;
}
