// --check-files judges the files beside the program the way the program uses them:
// a catalogue must load, a manual must be a PDF, a helper must be executable. Each
// case starts from a copy of the built program folder and spoils one file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "installcheck.h"
#include "testsupport.h"

namespace {
const QStringList kFiles = {
    QStringLiteral("de.locale"),
    QStringLiteral("en.locale"),
    QStringLiteral("Zuvanto_for_Easywave_de.pdf"),
    QStringLiteral("Zuvanto_for_Easywave_en.pdf"),
#ifndef Q_OS_WIN
    QStringLiteral("zuvanto-box-sim"),
    QStringLiteral("zuvanto-flasher-sim"),
#endif
};
}  // namespace

class TestInstallCheck : public QObject {
  Q_OBJECT

 private slots:
  void judgesEachFile_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("spoil");  // remove, garbage, text, no-exec, folder, or "" for none
    QTest::addColumn<QString>("verdict");
    QTest::newRow("everything in place") << QString() << QString() << QStringLiteral("ok");
    QTest::newRow("German catalogue missing") << "de.locale"
                                              << "remove"
                                              << "missing";
    QTest::newRow("English catalogue damaged") << "en.locale"
                                               << "garbage"
                                               << "damaged";
    QTest::newRow("German manual missing") << "Zuvanto_for_Easywave_de.pdf"
                                           << "remove"
                                           << "missing";
    QTest::newRow("English manual no PDF") << "Zuvanto_for_Easywave_en.pdf"
                                           << "text"
                                           << "damaged";
    QTest::newRow("German manual a folder") << "Zuvanto_for_Easywave_de.pdf"
                                            << "folder"
                                            << "unreadable";
    QTest::newRow("box simulator missing") << "zuvanto-box-sim"
                                           << "remove"
                                           << "missing";
    QTest::newRow("flasher stand-in not executable") << "zuvanto-flasher-sim"
                                                     << "no-exec"
                                                     << "not executable";
  }

  void judgesEachFile() {
    QFETCH(QString, file);
    QFETCH(QString, spoil);
    QFETCH(QString, verdict);
#ifdef Q_OS_WIN
    if (!kFiles.contains(file) && !file.isEmpty()) QSKIP("the demo and its helper programs exist on Linux only");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &name : kFiles) {
      const QString to = dir.filePath(name);
      QVERIFY2(QFile::copy(QDir(builtProgramDir()).filePath(name), to), qPrintable(name));
    }
    const QString spoiled = dir.filePath(file);
    if (spoil == u"remove") {
      QVERIFY(QFile::remove(spoiled));
    } else if (spoil == u"garbage") {
      QVERIFY(writeFile(spoiled, QByteArray(64, '\xff')));
    } else if (spoil == u"text") {
      QVERIFY(writeFile(spoiled, "# Zuvanto for EasyWave - Manual\n"));
    } else if (spoil == u"folder") {
      QVERIFY(QFile::remove(spoiled));
      QVERIFY(QDir().mkpath(spoiled));
    } else if (spoil == u"no-exec") {
      QVERIFY(QFile::setPermissions(spoiled, QFile::ReadOwner | QFile::WriteOwner));
    }

    QStringList expected;
    for (const QString &name : kFiles)
      expected << dir.filePath(name) + QStringLiteral(": ") + (name == file ? verdict : QStringLiteral("ok"));
    bool allFound = false;
    QCOMPARE(checkProgramFiles(dir.path(), &allFound), expected);
    QCOMPARE(allFound, verdict == u"ok");
  }
};

QTEST_GUILESS_MAIN(TestInstallCheck)
#include "tst_installcheck.moc"
