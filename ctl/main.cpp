// zuvanto-ctl: the box's operations for scripts, without a display.

#include <QCoreApplication>
#include <QLocale>
#include <QTextStream>
#include <csignal>

#include "motranslator.h"
#include "systemfolders.h"
#include "consoletext.h"
#include "ctlprogram.h"
#include "devicesources.h"

int main(int argc, char **argv) {
#ifdef SIGPIPE
  // A reader that goes away (zuvanto-ctl flash IMAGE | head -1) must not end a command
  // midway, least of all a firmware update: the lost output is told at the end instead.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Zuvanto Configurator"));
  Platform platform;
  setSystemFolders(platform);
  useSystemDevices(platform);
  // A command-line tool speaks the language of the user's locale; the windows' choice in
  // the settings file is theirs. English needs no catalogue: it is the source text.
  MoTranslator translator;
  if (QLocale::system().language() == QLocale::German &&
      translator.loadCatalogue(catalogueFilePath(platform.programDir, QStringLiteral("de"))))
    QCoreApplication::installTranslator(&translator);
  ConsoleText standardOutput(ConsoleText::Channel::Output);
  ConsoleText standardError(ConsoleText::Channel::Error);
  QTextStream out(&standardOutput);
  QTextStream err(&standardError);
  return ctl::run(app.arguments().mid(1), platform, out, err);
}
