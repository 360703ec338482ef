// The pseudo-terminal runner against real child processes (shell scripts).
#include "ptyrunner.h"

#include "errorreport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Generous bound on waits that should end much sooner; only a hang reaches it.
constexpr int kHangMs = 60000;

// Writes "#!/bin/sh\n" followed by body to name inside dir and sets read, write and execute for
// the owner and read and execute for the group. An empty path is returned only when the file
// cannot be opened; a failed write or chmod still returns the path.
QString writeScript(const QTemporaryDir &dir, const QString &name, const QByteArray &body) {
  const QString path = dir.filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write("#!/bin/sh\n" + body);
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
  return path;
}

// Shell text that waits until the test creates the file `name` in the working folder.
QByteArray awaitFile(const char *name) { return QByteArray("while [ ! -e ") + name + " ]; do sleep 0.02; done\n"; }

// Creates an empty file, or truncates an existing one, and closes it when f goes out of scope; the
// open's result is ignored. The scripts poll for the file every 20 ms, so it only needs to exist.
void touch(const QString &path) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
}

}  // namespace

// Each private slot is one Qt Test case; a slot ending in _data supplies the rows for the slot of
// the same name, which reads them with QFETCH.
class TestPtyRunner : public QObject {
  Q_OBJECT
 private slots:
  void outputArrivesPieceByPiece();
  void lineBreaks_data();
  void lineBreaks();
  void crLfSplitAcrossPieces();
  void outputDrainedAfterQuickExit();
  void consoleForBothStreams();
  void argumentsAndWorkingFolder();
  void exitStatus_data();
  void exitStatus();
  void timeLimitEndsHangingProgram_data();
  void timeLimitEndsHangingProgram();
  void leftoverProcessDoesNotHoldTheRun();
  void cannotStart_data();
  void cannotStart();
  void waitingProcessesEvents();
  void exceptionFromOutputHandlerEndsRun();
  void secondStartWhileRunningRefused();
};

void TestPtyRunner::outputArrivesPieceByPiece() {
  // A progress bar built as the flasher builds it; each piece is printed only after the
  // previous one has reached us, so every piece must arrive on its own, before the end.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString script = writeScript(dir, "bar",
                                     "printf '['\n" + awaitFile("go1") + "printf '>'\n" + awaitFile("go2") +
                                         "printf '>'\n" + awaitFile("go3") + "printf ']  Success\\n'\n");
  PtyProcessRunner runner;
  runner.setTimeLimit(kHangMs);
  QStringList pieces;
  bool finishedEarly = false;
  connect(&runner, &PtyProcessRunner::output, this, [&](const QString &text) {
    pieces << text;
    // After the n-th piece arrives, goN is created, which lets the script print piece n+1. If the
    // runner held pieces back until more output came, the script would stay blocked and the
    // comparison below would fail.
    touch(dir.filePath(QStringLiteral("go%1").arg(pieces.size())));
  });
  QSignalSpy finished(&runner, &PtyProcessRunner::finished);
  // finished is set only if the end is reported while fewer than four pieces have arrived, that
  // is, if output were delivered after finished.
  connect(&runner, &PtyProcessRunner::finished, this, [&] { finishedEarly = pieces.size() < 4; });
  QVERIFY2(runner.start(script, {}, dir.path()), qPrintable(runner.errorString()));
  QVERIFY(finished.wait(kHangMs));
  QCOMPARE(pieces, (QStringList{"[", ">", ">", "]  Success\n"}));
  QVERIFY(!finishedEarly);
  // The finished signal carries the exit code as argument 0 and the kind of end as argument 1.
  QCOMPARE(finished.at(0).at(0).toInt(), 0);
  QCOMPARE(finished.at(0).at(1).value<PtyProcessRunner::End>(), PtyProcessRunner::End::Exited);
}

void TestPtyRunner::lineBreaks_data() {
  QTest::addColumn<QByteArray>("printed");  // printf format
  QTest::addColumn<QString>("expected");
  QTest::newRow("plain lines") << QByteArray("one\\ntwo\\n") << QStringLiteral("one\ntwo\n");
  QTest::newRow("program's own CR LF") << QByteArray("one\\r\\ntwo\\n") << QStringLiteral("one\ntwo\n");
  // "%%" is printf's escape for a literal %, so the script prints "50%\r100%\n". A CR that is not
  // part of a line break must reach the output unchanged.
  QTest::newRow("lone CR kept") << QByteArray("50%%\\r100%%\\n") << QStringLiteral("50%\r100%\n");
  QTest::newRow("no final line break") << QByteArray("last") << QStringLiteral("last");
  QTest::newRow("CR at the very end") << QByteArray("last\\r") << QStringLiteral("last\r");
  // printf turns these octal escapes into UTF-8 bytes, and the expected QString shows that the
  // output is decoded as UTF-8.
  QTest::newRow("UTF-8") << QByteArray("Gr\\303\\266\\303\\237e\\n") << QStringLiteral("Größe\n");
}

void TestPtyRunner::lineBreaks() {
  QFETCH(QByteArray, printed);
  QFETCH(QString, expected);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The format sits inside single quotes, so the shell passes the backslashes on and printf
  // interprets them.
  const QString script = writeScript(dir, "print", "printf '" + printed + "'\n");
  // runInPty runs the program to its end and returns everything in one PtyRunResult; kHangMs is
  // its time limit.
  const PtyRunResult r = runInPty(script, {}, dir.path(), kHangMs);
  QVERIFY2(r.started, qPrintable(r.error));
  QCOMPARE(r.output, expected);
}

void TestPtyRunner::crLfSplitAcrossPieces() {
  // The program's "\r" and the terminal's "\r\n" reach us in two pieces; no piece may
  // carry a "\r" that belongs to a line break.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The script prints "x\r" and then waits for go. Because the handler creates go only once a
  // piece has arrived, the "\n" is sent only after the first piece has been delivered.
  const QString script = writeScript(dir, "split", "printf 'x\\r'\n" + awaitFile("go") + "printf '\\ny\\n'\n");
  QStringList pieces;
  const PtyRunResult r = runInPty(script, {}, dir.path(), kHangMs, [&](const QString &text) {
    pieces << text;
    touch(dir.filePath(QStringLiteral("go")));
  });
  QVERIFY2(r.started, qPrintable(r.error));
  // The "\r" from the first printf and the "\n" printed later combine into one line break.
  QCOMPARE(r.output, QStringLiteral("x\ny\n"));
  // The trailing "\r" is held back until the runner knows whether a "\n" follows, so the first
  // piece is just "x".
  QCOMPARE(pieces.first(), QStringLiteral("x"));
  for (const QString &p : pieces) QVERIFY2(!p.contains(u'\r'), qPrintable(p));
}

void TestPtyRunner::outputDrainedAfterQuickExit() {
  // The program exits right after printing; what it printed last must still be in the
  // output when the run is reported ended (and long output must not be cut short).
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The output has no final line break and is followed at once by a non-zero exit, the case most
  // likely to lose buffered output.
  const QString quick = writeScript(dir, "quick", "printf ']  Success\\n0x1A40 bytes written'\nexit 3\n");
  // The race between exit and the last read may show up only on some runs, so the check is
  // repeated 20 times.
  for (int i = 0; i < 20; ++i) {
    const PtyRunResult r = runInPty(quick, {}, dir.path(), kHangMs);
    QVERIFY2(r.started, qPrintable(r.error));
    QCOMPARE(r.output, QStringLiteral("]  Success\n0x1A40 bytes written"));
    QCOMPARE(r.exitCode, 3);
  }
  const QString lots = writeScript(dir, "lots", "i=0\nwhile [ $i -lt 20000 ]; do i=$((i+1)); echo \"line $i\"; done\n");
  const PtyRunResult r = runInPty(lots, {}, dir.path(), kHangMs);
  QVERIFY2(r.started, qPrintable(r.error));
  const QStringList lines = r.output.split(u'\n');
  QCOMPARE(lines.size(), 20001);
  QCOMPARE(lines.at(19999), QStringLiteral("line 20000"));
  QCOMPARE(lines.last(), QString());
}

void TestPtyRunner::consoleForBothStreams() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // [ -t N ] succeeds only when descriptor N is a terminal. The expected text also shows stdout
  // and stderr merged into one output in the order they were written.
  const QString script = writeScript(dir, "streams",
                                     "[ -t 1 ] && echo 'stdout is a terminal'\n"
                                     "[ -t 2 ] && echo 'stderr is a terminal' >&2\n"
                                     "echo out; echo err >&2\n");
  const PtyRunResult r = runInPty(script, {}, dir.path(), kHangMs);
  QVERIFY2(r.started, qPrintable(r.error));
  QCOMPARE(r.output, QStringLiteral("stdout is a terminal\nstderr is a terminal\nout\nerr\n"));
}

void TestPtyRunner::argumentsAndWorkingFolder() {
  // Arguments pass unchanged, blanks and an empty one included (an image name has
  // blanks; an explicit choice of nothing gives an empty one), and a bare name is
  // found in the working folder.
  QTemporaryDir dir, other;
  QVERIFY(dir.isValid() && other.isValid());
  // The file is created in other, not in dir where the script lives, so the [ -f "$1" ] test finds
  // it only if the working folder is other.
  touch(other.filePath(QStringLiteral("Zuvanto for EasyWave V1.07.hex")));
  const QString script = writeScript(dir, "args",
                                     "for a in \"$@\"; do printf '<%s>' \"$a\"; done\necho\npwd\n"
                                     "[ -f \"$1\" ] && echo found\n");
  const PtyRunResult r =
      runInPty(script, {QStringLiteral("Zuvanto for EasyWave V1.07.hex"), QString(), QStringLiteral("--x")},
               other.path(), kHangMs);
  QVERIFY2(r.started, qPrintable(r.error));
  QCOMPARE(
      r.output,
      QStringLiteral("<Zuvanto for EasyWave V1.07.hex><><--x>\n%1\nfound\n").arg(QDir(other.path()).canonicalPath()));
}

void TestPtyRunner::exitStatus_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<bool>("crashed");
  QTest::newRow("success") << QByteArray("exit 0\n") << 0 << false;
  QTest::newRow("error code") << QByteArray("echo 'no device present.'; exit 3\n") << 3 << false;
  // The shell kills itself with SIGKILL. The expected result is exit code -1 with crashed set.
  QTest::newRow("killed by a signal") << QByteArray("kill -KILL $$\n") << -1 << true;
}

void TestPtyRunner::exitStatus() {
  QFETCH(QByteArray, body);
  QFETCH(int, exitCode);
  QFETCH(bool, crashed);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const PtyRunResult r = runInPty(writeScript(dir, "s", body), {}, dir.path(), kHangMs);
  QVERIFY2(r.started, qPrintable(r.error));
  QCOMPARE(r.exitCode, exitCode);
  QCOMPARE(r.crashed, crashed);
  // In every row the run ends on its own, so none may be reported as timed out.
  QVERIFY(!r.timedOut);
}

void TestPtyRunner::timeLimitEndsHangingProgram_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::newRow("hangs") << QByteArray("echo started\nsleep 1000\n");
  // trap '' TERM makes the shell ignore SIGTERM, so this row ends only if the runner goes further
  // once the kill grace has passed.
  QTest::newRow("ignores SIGTERM") << QByteArray("trap '' TERM\necho started\nwhile :; do sleep 1; done\n");
}

void TestPtyRunner::timeLimitEndsHangingProgram() {
  QFETCH(QByteArray, body);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  PtyProcessRunner runner;
  // A 300 ms limit and a 300 ms kill grace keep both rows short while still leaving a measurable
  // delay.
  runner.setTimeLimit(300);
  runner.setKillGrace(300);
  QString output;
  connect(&runner, &PtyProcessRunner::output, this, [&](const QString &t) { output += t; });
  QSignalSpy finished(&runner, &PtyProcessRunner::finished);
  QElapsedTimer clock;
  clock.start();
  QVERIFY(runner.start(writeScript(dir, "hang", body), {}, dir.path()));
  QVERIFY(finished.wait(kHangMs));
  QVERIFY(clock.elapsed() >= 250);  // ended by the limit, not at once (timers may round)
  QCOMPARE(finished.at(0).at(1).value<PtyProcessRunner::End>(), PtyProcessRunner::End::TimedOut);
  // Output printed before the limit is still delivered, and nothing is added when the program is
  // ended.
  QCOMPARE(output, QStringLiteral("started\n"));
  QVERIFY(!runner.isRunning());
}

void TestPtyRunner::leftoverProcessDoesNotHoldTheRun() {
  // A program that leaves a process behind which keeps the terminal open: the run still
  // ends, with the program's own exit status and output.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  PtyProcessRunner runner;
  runner.setDrainGrace(300);
  QString output;
  connect(&runner, &PtyProcessRunner::output, this, [&](const QString &t) { output += t; });
  QSignalSpy finished(&runner, &PtyProcessRunner::finished);
  // The background sleep keeps the terminal open after the shell exits with 5. Its pid is written
  // to left.pid in the working folder so the test can find it later.
  QVERIFY(runner.start(writeScript(dir, "leave", "sleep 1000 &\necho $! > left.pid\necho 'parent done'\nexit 5\n"), {},
                       dir.path()));
  QVERIFY(finished.wait(kHangMs));
  QCOMPARE(finished.at(0).at(0).toInt(), 5);
  QCOMPARE(finished.at(0).at(1).value<PtyProcessRunner::End>(), PtyProcessRunner::End::Exited);
  QCOMPARE(output, QStringLiteral("parent done\n"));
  // Waits for a while and then checks that the end was reported exactly once.
  QTest::qWait(100);
  QCOMPARE(finished.size(), 1);

  // The process left behind has been ended (it is gone, or a zombie nobody reaps here).
  QFile pidFile(dir.filePath(QStringLiteral("left.pid")));
  QVERIFY(pidFile.open(QIODevice::ReadOnly));
  const QByteArray pid = pidFile.readAll().trimmed();
  QVERIFY(!pid.isEmpty());
  const auto leftoverAlive = [&] {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    // If the stat file cannot be opened, the process no longer exists.
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    // The state letter follows the command name in parentheses and one space. lastIndexOf is used
    // because the name itself may contain ')'.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) != "Z";
  };
  // Retries until the leftover process is gone or is a zombie, failing only after kHangMs.
  QTRY_VERIFY_WITH_TIMEOUT(!leftoverAlive(), kHangMs);
}

void TestPtyRunner::cannotStart_data() {
  // Each "@" is replaced with the temporary folder's path before use, in both program and folder.
  QTest::addColumn<QString>("program");  // "@" stands for the temporary folder
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("reason");
  QTest::newRow("missing file") << QStringLiteral("@/dfu-programmer") << QStringLiteral("@")
                                << QString::fromLocal8Bit(strerror(ENOENT));
  QTest::newRow("not on PATH") << QStringLiteral("zv-no-such-flasher") << QStringLiteral("@")
                               << QStringLiteral("program not found");
  QTest::newRow("not executable") << QStringLiteral("@/plain") << QStringLiteral("@")
                                  << QString::fromLocal8Bit(strerror(EACCES));
  QTest::newRow("missing working folder")
      << QStringLiteral("@/ok") << QStringLiteral("@/FWUpdate") << QStringLiteral("working folder");
  // An empty program name is refused with the same reason as a name that is not found on PATH.
  QTest::newRow("empty name") << QString() << QStringLiteral("@") << QStringLiteral("program not found");
}

void TestPtyRunner::cannotStart() {
  QFETCH(QString, program);
  QFETCH(QString, folder);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  writeScript(dir, "ok", "echo ok\n");
  // plain is written with QFile's default permissions, which do not include execute, so starting
  // it gives EACCES.
  QFile plain(dir.filePath(QStringLiteral("plain")));
  QVERIFY(plain.open(QIODevice::WriteOnly));
  plain.write("#!/bin/sh\necho hi\n");
  plain.close();
  program.replace(u'@', dir.path());
  folder.replace(u'@', dir.path());

  PtyProcessRunner runner;
  QSignalSpy finished(&runner, &PtyProcessRunner::finished);
  QSignalSpy output(&runner, &PtyProcessRunner::output);
  // A refused start returns false at once, sets errorString and does not leave the runner running.
  QVERIFY(!runner.start(program, {}, folder));
  QVERIFY2(runner.errorString().contains(reason), qPrintable(runner.errorString()));
  QVERIFY(!runner.isRunning());
  // The event loop runs for a while so that any queued finished or output signal would have time
  // to arrive.
  QTest::qWait(100);
  QCOMPARE(finished.size(), 0);
  QCOMPARE(output.size(), 0);

  // runInPty reports the same failure through started being false and error, without throwing.
  const PtyRunResult r = runInPty(program, {}, folder, kHangMs);
  QVERIFY(!r.started);
  QVERIFY2(r.error.contains(reason), qPrintable(r.error));
}

void TestPtyRunner::waitingProcessesEvents() {
  // The program waits for something only an event of ours provides; a wait that did not
  // process events would end by the time limit instead.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString script = writeScript(dir, "wait", awaitFile("go") + "echo ' Success'\n");
  bool timerRan = false;
  // This timer can fire only if runInPty processes events while it waits. Without that, the script
  // would never see go.
  QTimer::singleShot(50, this, [&] {
    timerRan = true;
    touch(dir.filePath(QStringLiteral("go")));
  });
  const PtyRunResult r = runInPty(script, {}, dir.path(), kHangMs);
  QVERIFY(timerRan);
  QVERIFY(!r.timedOut);
  QCOMPARE(r.output, QStringLiteral(" Success\n"));
}

void TestPtyRunner::exceptionFromOutputHandlerEndsRun() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString script = writeScript(dir, "talk", "echo first\nsleep 1000\n");
  QElapsedTimer clock;
  clock.start();
  // The exception thrown by the output handler must come out of runInPty. The script would
  // otherwise sleep for 1000 s.
  QVERIFY_THROWS_EXCEPTION(ZvError, runInPty(script, {}, dir.path(), kHangMs,
                                             [](const QString &) { throw ZvError(QStringLiteral("log full")); }));
  // Staying under kHangMs shows the run ended when the exception was thrown, not when the time
  // limit expired.
  QVERIFY(clock.elapsed() < kHangMs);
}

void TestPtyRunner::secondStartWhileRunningRefused() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  PtyProcessRunner runner;
  QSignalSpy finished(&runner, &PtyProcessRunner::finished);
  const QString script = writeScript(dir, "slow", awaitFile("go") + "echo done\n");
  QVERIFY(runner.start(script, {}, dir.path()));
  // The first script is still waiting for go, so this second start is refused, and the first run
  // goes on unaffected.
  QVERIFY(!runner.start(script, {}, dir.path()));
  QVERIFY(runner.isRunning());
  touch(dir.filePath(QStringLiteral("go")));
  QVERIFY(finished.wait(kHangMs));
  QCOMPARE(finished.size(), 1);
  // Once the end has been reported, the same runner accepts a new start and reports that run's end
  // too.
  QVERIFY(runner.start(writeScript(dir, "again", "echo again\n"), {}, dir.path()));
  QVERIFY(finished.wait(kHangMs));
  QCOMPARE(finished.size(), 2);
}

// QTEST_GUILESS_MAIN provides main() with a QCoreApplication, whose event loop the signal waits
// and timers need.
QTEST_GUILESS_MAIN(TestPtyRunner)
#include "tst_ptyrunner.moc"
