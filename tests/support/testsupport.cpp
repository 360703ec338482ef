#include "testsupport.h"

#include <QCoreApplication>

QString builtProgramDir() { return qEnvironmentVariable("ZV_TEST_PROGRAM_DIR"); }
QString sourceDir() { return qEnvironmentVariable("ZV_SOURCE_DIR"); }

#include <QApplication>
#include <QTimer>

void answerNextMessageBox(std::function<void(QMessageBox *)> act) {
  auto *timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(box);
    }
  });
  timer->start();
}

#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

#include <QProcess>

QString programPath() { return QDir(builtProgramDir()).filePath(QStringLiteral("zuvanto-configurator")); }

void startProgram(QProcess &run, const QStringList &arguments, const QString &home) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("HOME"), home);
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
  run.setProcessEnvironment(environment);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(programPath(), arguments);
}
