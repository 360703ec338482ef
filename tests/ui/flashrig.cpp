#include "flashrig.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "errorreport.h"
#include "programundertest.h"
#include "comport.h"
#include "portenumerator.h"
#include "usbwatcherbackend.h"

QString imageName(const char *minor) {
  return QStringLiteral("Zuvanto for EasyWave V1.%1.hex").arg(QLatin1String(minor));
}

quint32 RigTicks::milliseconds() { return realClock ? systemTickSource().milliseconds() : m_fake.milliseconds(); }

void RigTicks::sleepMs(quint32 ms) {
  if (onSleep) onSleep(ms);
  if (realClock)
    systemTickSource().sleepMs(ms);
  else
    m_fake.sleepMs(ms);
}

FlashRig::FlashRig() : env(std::make_unique<TestPlatform>()) {
  bus = env->path(QStringLiteral("bus"));
  QDir().mkpath(bus);
  // The hot-plug handling's settle waits and the reset wait take no real time; the
  // handshake reads its replies with the port's own time-outs all the same.
  ticks = std::make_shared<RigTicks>();
  env->platform.ticks = ticks;
  env->platform.ports = makeBusFolderPortEnumerator(bus);
  // English source texts in the log.
  env->writeConfig("[Application]\nLanguage=en\n");
  setErrorPresenter([this](const QString &text) { reports.append(text); });
}

FlashRig::~FlashRig() {
  setErrorPresenter({});
  destroyProgramWindows();
  box.reset();
  env.reset();
}

void FlashRig::writeFirmwareFile(const QString &name, const QByteArray &content) const {
  QDir().mkpath(firmwareDir());
  QFile f(QDir(firmwareDir()).filePath(name));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
    qFatal("cannot write %s", qPrintable(f.fileName()));
}

bool FlashRig::installStandIn(const FlasherStandInOptions &options) {
  QString error;
  const QString script = installFlasherStandIn(firmwareDir(), bus, options, &error);
  if (script.isEmpty()) qWarning("%s", qPrintable(error));
  return !script.isEmpty();
}

bool FlashRig::plugInBox(const BoxSimOptions &options) {
  box = std::make_unique<BoxSimulator>(options);
  QString error;
  if (!box->plugIn(bus, QStringLiteral("SIM1"), &error)) {
    qWarning("%s", qPrintable(error));
    return false;
  }
  return true;
}

void FlashRig::startProgram(bool withWatcher) {
  const QString folder = bus;
  if (withWatcher)
    env->platform.makeUsbBackend = [folder] { return makeBusFolderWatcherBackend(folder); };
  else
    env->platform.makeUsbBackend = nullptr;
  createProgramWindows(env->platform);
  mainWindow()->show();
  if (!QTest::qWaitForWindowExposed(mainWindow())) qWarning("the main window was not exposed");
}

QByteArray FlashRig::receivedUpToMarker() {
  const QByteArray marker = "*e";
  session().write(marker);
  QElapsedTimer clock;
  clock.start();
  while (!box->received().endsWith(marker) && clock.elapsed() < kBound) QTest::qWait(10);
  return box->received();
}

bool firmwareOffered() { return mainPart<QAction>("firmwareUpdateAction")->isEnabled(); }
bool firmwareButtonShown() { return !mainPart<QToolButton>("updateButton")->isHidden(); }

QStringList logLines() { return updatePart<QPlainTextEdit>("logView")->toPlainText().split(u'\n'); }

void whenReady(std::function<bool()> condition, std::function<void()> act) {
  auto *timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, condition, act] {
    if (!condition()) return;
    timer->stop();
    timer->deleteLater();
    act();
  });
  timer->start();
}

LogRecorder::LogRecorder() {
  auto *memo = updatePart<QPlainTextEdit>("logView");
  m_connection = QObject::connect(memo, &QPlainTextEdit::textChanged, memo,
                                  [this, memo] { snapshots.append(memo->toPlainText()); });
}

LogRecorder::~LogRecorder() { QObject::disconnect(m_connection); }

QStringList LogRecorder::fullLog() const {
  QStringList longest;
  for (const QString &s : snapshots) {
    const QStringList lines = s.split(u'\n');
    if (lines.size() >= longest.size()) longest = lines;
  }
  return longest;
}

bool LogRecorder::sawLastLine(const std::function<bool(const QString &)> &pred) const {
  for (const QString &s : snapshots)
    if (pred(s.section(u'\n', -1))) return true;
  return false;
}

bool linesInOrder(const QStringList &lines, const QStringList &patterns, QString *why) {
  qsizetype at = 0;
  for (const QString &line : lines) {
    if (at < patterns.size() &&
        QRegularExpression(QRegularExpression::anchoredPattern(patterns.at(at))).match(line).hasMatch())
      ++at;
  }
  if (at == patterns.size()) return true;
  if (why)
    *why =
        QStringLiteral("no line matching /%1/ after the earlier ones in:\n%2").arg(patterns.at(at), lines.join(u'\n'));
  return false;
}
