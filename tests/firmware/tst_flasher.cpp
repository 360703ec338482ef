// The outside flasher: finding it, its version check (against stand-in scripts and the
// system's own dfu-programmer), and judging one run by its console output.
#include "flasher.h"
#include "ptyrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kHangMs = 60000;

QString writeScript(const QString &path, const QByteArray &body, bool executable = true) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write("#!/bin/sh\n" + body);
  f.close();
  QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
  if (executable) p |= QFile::ExeOwner;
  f.setPermissions(p);
  return path;
}

// Replaces PATH for the lifetime of the object.
class PathOverride {
 public:
  explicit PathOverride(const QString &path) : m_saved(qgetenv("PATH")) { qputenv("PATH", path.toLocal8Bit()); }
  ~PathOverride() { qputenv("PATH", m_saved); }

 private:
  QByteArray m_saved;
};

}  // namespace

class TestFlasher : public QObject {
  Q_OBJECT
 private slots:
  void parseVersion_data();
  void parseVersion();
  void versionSufficient_data();
  void versionSufficient();
  void queryVersionOfStandIns_data();
  void queryVersionOfStandIns();
  void queryVersionOfMissingFlasher();
  void systemFlasherIsTooOld();
  void locate_data();
  void locate();
  void runSucceeded_data();
  void runSucceeded();
  void imageRunThroughStandIn();
};

void TestFlasher::parseVersion_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<bool>("known");
  QTest::addColumn<int>("major");
  QTest::addColumn<int>("minor");
  QTest::addColumn<int>("patch");
  QTest::newRow("1.1.0") << QStringLiteral("dfu-programmer 1.1.0\n") << true << 1 << 1 << 0;
  QTest::newRow("0.6.1") << QStringLiteral("dfu-programmer 0.6.1\n") << true << 0 << 6 << 1;
  QTest::newRow("two parts") << QStringLiteral("dfu-programmer 0.7\n") << true << 0 << 7 << 0;
  QTest::newRow("after other lines") << QStringLiteral("warning: x\ndfu-programmer 0.7.2\n") << true << 0 << 7 << 2;
  QTest::newRow("usage text") << QStringLiteral("Usage: dfu-programmer target[:usb-bus,usb-addr] command\n") << false
                              << 0 << 0 << 0;
  QTest::newRow("nothing") << QString() << false << 0 << 0 << 0;
  QTest::newRow("garbage") << QStringLiteral("\x01\x02 1.2.3") << false << 0 << 0 << 0;
}

void TestFlasher::parseVersion() {
  QFETCH(QString, output);
  QFETCH(bool, known);
  QFETCH(int, major);
  QFETCH(int, minor);
  QFETCH(int, patch);
  const FlasherVersion v = parseFlasherVersion(output);
  QCOMPARE(v.known, known);
  if (!known) return;
  QCOMPARE(v.major, major);
  QCOMPARE(v.minor, minor);
  QCOMPARE(v.patch, patch);
}

void TestFlasher::versionSufficient_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<bool>("sufficient");
  QTest::newRow("0.6.1") << QStringLiteral("dfu-programmer 0.6.1") << false;
  QTest::newRow("0.7.1") << QStringLiteral("dfu-programmer 0.7.1") << false;
  QTest::newRow("0.7.2") << QStringLiteral("dfu-programmer 0.7.2") << true;
  QTest::newRow("0.10.0 (ordered, not as text)") << QStringLiteral("dfu-programmer 0.10.0") << true;
  QTest::newRow("1.1.0") << QStringLiteral("dfu-programmer 1.1.0") << true;
  QTest::newRow("unknown") << QStringLiteral("something else") << false;
}

void TestFlasher::versionSufficient() {
  QFETCH(QString, output);
  QFETCH(bool, sufficient);
  const FlasherVersion v = parseFlasherVersion(output);
  QCOMPARE(flasherVersionSufficient(v), sufficient);
  QCOMPARE(flasherProblem(v).isEmpty(), sufficient);
  if (!sufficient) QVERIFY2(flasherProblem(v).contains(QStringLiteral("0.7.2")), qPrintable(flasherProblem(v)));
}

void TestFlasher::queryVersionOfStandIns_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<bool>("known");
  QTest::addColumn<QString>("version");
  QTest::addColumn<bool>("sufficient");
  // The real program prints its version on standard error.
  QTest::newRow("1.1.0, exit 0") << QByteArray("echo 'dfu-programmer 1.1.0' >&2\nexit 0\n") << true << "1.1.0" << true;
  QTest::newRow("0.6.1, exit 1") << QByteArray("echo 'dfu-programmer 0.6.1' >&2\nexit 1\n") << true << "0.6.1" << false;
  QTest::newRow("prints nothing") << QByteArray("exit 0\n") << false << QString() << false;
}

void TestFlasher::queryVersionOfStandIns() {
  QFETCH(QByteArray, body);
  QFETCH(bool, known);
  QFETCH(QString, version);
  QFETCH(bool, sufficient);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString flasher =
      writeScript(dir.filePath(QStringLiteral("dfu-programmer")), "[ \"$1\" = --version ] || exit 9\n" + body);
  const FlasherVersion v = queryFlasherVersion(flasher, kHangMs);
  QVERIFY(v.found);
  QCOMPARE(v.known, known);
  if (known) QCOMPARE(v.toString(), version);
  QCOMPARE(flasherVersionSufficient(v), sufficient);
  const QString problem = flasherProblem(v);
  QCOMPARE(problem.isEmpty(), sufficient);
  if (!sufficient) {
    QVERIFY2(problem.contains(QStringLiteral("0.7.2")), qPrintable(problem));
    QVERIFY2(problem.contains(flasher), qPrintable(problem));
    if (known) QVERIFY2(problem.contains(version), qPrintable(problem));
  }
}

void TestFlasher::queryVersionOfMissingFlasher() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  for (const QString &path : {QString(), dir.filePath(QStringLiteral("dfu-programmer"))}) {
    const FlasherVersion v = queryFlasherVersion(path, kHangMs);
    QVERIFY(!v.found);
    QVERIFY(!flasherVersionSufficient(v));
    const QString problem = flasherProblem(v);
    QVERIFY2(problem.contains(QStringLiteral("dfu-programmer")) && problem.contains(QStringLiteral("0.7.2")),
             qPrintable(problem));
  }
}

void TestFlasher::systemFlasherIsTooOld() {
  // Debian 12 ships dfu-programmer 0.6.1, which exits with 1 after printing its version
  // and knows none of the options the update needs.
  // Whether it is that version is asked apart from the code under test, so a reading
  // that went wrong fails instead of skipping.
  const QString system = QStringLiteral("/usr/bin/dfu-programmer");
  if (!QFileInfo(system).isExecutable()) QSKIP("the system's dfu-programmer is not installed");
  QProcess direct;
  direct.setProcessChannelMode(QProcess::MergedChannels);
  direct.start(system, {QStringLiteral("--version")});
  QVERIFY(direct.waitForFinished(kHangMs));
  if (direct.readAll().trimmed() != "dfu-programmer 0.6.1") QSKIP("the installed dfu-programmer is not 0.6.1");
  const FlasherVersion v = queryFlasherVersion(system, kHangMs);
  QVERIFY(v.found);
  QVERIFY2(v.known, qPrintable(v.text));
  QCOMPARE(v.toString(), QStringLiteral("0.6.1"));
  QVERIFY(!flasherVersionSufficient(v));
  QVERIFY(flasherProblem(v).contains(QStringLiteral("0.6.1")));

  // What the old program makes of the image run: its usage text, no success.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const PtyRunResult run =
      runInPty(system, imageRunArguments(QStringLiteral("Zuvanto for EasyWave V1.07.hex")), dir.path(), kHangMs);
  QVERIFY(run.started);
  QVERIFY2(run.output.contains(QStringLiteral("Usage")), qPrintable(run.output));
  QVERIFY(!flasherRunSucceeded(run.output));
}

void TestFlasher::locate_data() {
  QTest::addColumn<bool>("inFolder");  // a dfu-programmer lies in the firmware folder
  QTest::addColumn<bool>("folderExecutable");
  QTest::addColumn<bool>("onPath");
  QTest::addColumn<QString>("expected");  // "folder", "path" or empty
  QTest::newRow("firmware folder first") << true << true << true << "folder";
  QTest::newRow("not executable in folder") << true << false << true << "path";
  QTest::newRow("only on PATH") << false << false << true << "path";
  QTest::newRow("nowhere") << false << false << false << QString();
  QTest::newRow("only a non-executable one") << true << false << false << QString();
}

void TestFlasher::locate() {
  QFETCH(bool, inFolder);
  QFETCH(bool, folderExecutable);
  QFETCH(bool, onPath);
  QFETCH(QString, expected);
  QTemporaryDir fw, bin;
  QVERIFY(fw.isValid() && bin.isValid());
  const QString local = fw.filePath(QStringLiteral("dfu-programmer"));
  const QString global = bin.filePath(QStringLiteral("dfu-programmer"));
  if (inFolder) writeScript(local, "exit 0\n", folderExecutable);
  if (onPath) writeScript(global, "exit 0\n");
  PathOverride path(bin.path());
  const QString found = locateFlasher(fw.path());
  if (expected == QStringLiteral("folder"))
    QCOMPARE(found, local);
  else if (expected == QStringLiteral("path"))
    QCOMPARE(found, global);
  else
    QCOMPARE(found, QString());
}

void TestFlasher::runSucceeded_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<bool>("success");
  QTest::newRow("console success") << QStringLiteral(
                                          "0%                            100%  Programming 0x1A40 bytes...\n"
                                          "[>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>]  Success\n"
                                          "0x1A40 bytes written into 0x8000 bytes memory (20.51%).\n")
                                   << true;
  QTest::newRow("pipe output (no blank before Success)") << QStringLiteral("Success\n") << false;
  QTest::newRow("write error") << QStringLiteral("[>>>>>>> X  ERROR\nMemory write error, use debug for more info.\n")
                               << false;
  QTest::newRow("no device") << QStringLiteral("dfu-programmer: no device present.\n") << false;
  QTest::newRow("nothing") << QString() << false;
}

void TestFlasher::runSucceeded() {
  QFETCH(QString, output);
  QFETCH(bool, success);
  QCOMPARE(flasherRunSucceeded(output), success);
}

void TestFlasher::imageRunThroughStandIn() {
  // A stand-in that writes the bar only to a console, like the real flasher, and checks
  // that it got the image run's arguments with the bare image name found in its folder.
  QTemporaryDir fw;
  QVERIFY(fw.isValid());
  const QString image = QStringLiteral("Zuvanto for EasyWave V1.07.hex");
  QFile(fw.filePath(image)).open(QIODevice::WriteOnly);
  const QString flasher =
      writeScript(fw.filePath(QStringLiteral("dfu-programmer")),
                  "[ \"$*\" = \"atxmega32a4u flash --force --suppress-bootloader-mem --suppress-validation "
                  "Zuvanto for EasyWave V1.07.hex\" ] || { echo \"bad arguments: $*\" >&2; exit 2; }\n"
                  "[ -f \"$6\" ] || { echo 'no image' >&2; exit 2; }\n"
                  "if [ -t 2 ]; then printf '[>>>>]  Success\\n' >&2; else echo Success >&2; fi\n");
  QCOMPARE(locateFlasher(fw.path()), flasher);
  const PtyRunResult run = runInPty(flasher, imageRunArguments(image), fw.path(), kHangMs);
  QVERIFY(run.started);
  QVERIFY2(flasherRunSucceeded(run.output), qPrintable(run.output));
  QCOMPARE(run.exitCode, 0);
}

QTEST_GUILESS_MAIN(TestFlasher)
#include "tst_flasher.moc"
