// The settings file: atomic writes, hand edits, what survives a write, damaged files.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

#include "app/settingsstore.h"

template <size_t N>
QByteArray raw(const char (&bytes)[N]) {
  return QByteArray(bytes, N - 1);
}

class TestSettingsStore : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  QString configPath() const { return dir.filePath(QStringLiteral("cfg/Zuvanto Configurator/Config.ini")); }
  static QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void write(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
  }

 private slots:
  void init() { QDir(dir.filePath(QStringLiteral("cfg"))).removeRecursively(); }

  void firstWriteCreatesFolderAndFile() {
    SettingsStore store(configPath());
    QCOMPARE(store.ReadString(QStringLiteral("Language")), QString());
    QVERIFY(!QFile::exists(configPath()));
    store.WriteString(QStringLiteral("Language"), QStringLiteral("de"));
    QVERIFY(QFile::exists(configPath()));
    const QByteArray text = read(configPath());
    QVERIFY2(text.contains("[Application]"), text.constData());
    QVERIFY2(text.contains("Language"), text.constData());
    QCOMPARE(SettingsStore(configPath()).ReadString(QStringLiteral("Language")), QStringLiteral("de"));
  }

  void sectionsFromPaths() {
    SettingsStore store(configPath());
    store.WriteInteger(QStringLiteral("Form\\Left"), 42);
    store.WriteBoolean(QStringLiteral("Flash_EEPROM"), true);
    const QByteArray text = read(configPath());
    QVERIFY(text.contains("[Form]"));
    QVERIFY(text.contains("Flash_EEPROM = TRUE") || text.contains("Flash_EEPROM=TRUE"));
    QCOMPARE(store.ReadInteger(QStringLiteral("Form\\Left"), 0), 42);
    store.WriteBoolean(QStringLiteral("Flash_EEPROM"), false);
    QVERIFY(read(configPath()).contains("FALSE"));
  }

  void booleans_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");
    QTest::newRow("TRUE") << QByteArray("TRUE") << false << true;
    QTest::newRow("YES") << QByteArray("YES") << false << true;
    QTest::newRow("Y") << QByteArray("Y") << false << true;
    QTest::newRow("lower true") << QByteArray("true") << false << true;
    QTest::newRow("FALSE") << QByteArray("FALSE") << true << false;
    QTest::newRow("NO") << QByteArray("NO") << true << false;
    QTest::newRow("N") << QByteArray("N") << true << false;
    QTest::newRow("1 is no boolean") << QByteArray("1") << false << false;
    QTest::newRow("garbage keeps default") << QByteArray("maybe") << true << true;
    QTest::newRow("empty keeps default") << QByteArray("") << true << true;
  }
  void booleans() {
    QFETCH(QByteArray, value);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    write(configPath(), "[Application]\nFlash_Explicit=" + value + "\n");
    SettingsStore store(configPath());
    QCOMPARE(store.ReadBoolean(QStringLiteral("Flash_Explicit"), defaultValue), expected);
  }

  void handEditSeenAtNextRead() {
    SettingsStore store(configPath());
    store.WriteString(QStringLiteral("Language"), QStringLiteral("de"));
    QCOMPARE(store.ReadBoolean(QStringLiteral("Flash_Explicit"), false), false);
    // Same size, same second: only the content differs.
    write(configPath(), "[Application]\nLanguage=de\nFlash_Explicit=TRUE\n");
    QCOMPARE(store.ReadBoolean(QStringLiteral("Flash_Explicit"), false), true);
  }

  void handEditNotOverwrittenByWrite() {
    SettingsStore store(configPath());
    store.WriteString(QStringLiteral("Language"), QStringLiteral("de"));
    write(configPath(), "[Application]\nLanguage=de\nFlash_Explicit=YES\n");
    store.WriteString(QStringLiteral("Language"), QStringLiteral("en"));
    const QByteArray text = read(configPath());
    QVERIFY2(text.contains("Flash_Explicit=YES") || text.contains("Flash_Explicit = YES"), text.constData());
    QCOMPARE(store.ReadString(QStringLiteral("Language")), QStringLiteral("en"));
  }

  void commentsUnknownKeysAndOddLinesSurvive() {
    write(configPath(),
          "; written by hand\n"
          "[Application]\n"
          "; the language of the window\n"
          "Language=en\n"
          "SomethingNew=42\n"
          "a line without equals sign\n"
          "[Other]\n"
          "Key=Value with = sign\n");
    SettingsStore store(configPath());
    store.WriteBoolean(QStringLiteral("Flash_EEPROM"), true);
    const QByteArray text = read(configPath());
    for (const char *kept : {"; written by hand", "; the language of the window", "SomethingNew", "42",
                             "a line without equals sign", "[Other]", "Value with = sign"})
      QVERIFY2(text.contains(kept), kept);
    QCOMPARE(store.ReadString(QStringLiteral("Language")), QStringLiteral("en"));
    QCOMPARE(store.ReadString(QStringLiteral("Other\\Key")), QStringLiteral("Value with = sign"));
  }

  void damagedFileReadsAsDefaultsAndIsKept_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("binary") << raw("\x00\x01\x02" "[Application]\nLanguage=en\n" "\xff\xfe");
    QTest::newRow("nul in the middle") << raw("[Application]\nLanguage=en\n\0\nFlash_EEPROM=TRUE\n");
  }
  void damagedFileReadsAsDefaultsAndIsKept() {
    QFETCH(QByteArray, content);
    write(configPath(), content);
    SettingsStore store(configPath());
    QVERIFY(store.isDamaged());
    QCOMPARE(store.ReadString(QStringLiteral("Language"), QStringLiteral("x")), QStringLiteral("x"));
    store.WriteString(QStringLiteral("Language"), QStringLiteral("de"));
    QCOMPARE(read(configPath()), content);
  }

  void unreadableFileIsKept() {
    if (::geteuid() == 0)
      QSKIP("root reads every file");
    write(configPath(), "[Application]\nLanguage=en\n");
    QFile::setPermissions(configPath(), QFileDevice::WriteOwner);
    SettingsStore store(configPath());
    QCOMPARE(store.ReadString(QStringLiteral("Language")), QString());
    store.WriteString(QStringLiteral("Language"), QStringLiteral("de"));
    QFile::setPermissions(configPath(), QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    QCOMPARE(read(configPath()), QByteArray("[Application]\nLanguage=en\n"));
  }

  void folderInPlaceOfFileGivesDefaults() {
    QDir().mkpath(configPath());
    SettingsStore store(configPath());
    QCOMPARE(store.ReadString(QStringLiteral("Language"), QStringLiteral("d")), QStringLiteral("d"));
    store.WriteString(QStringLiteral("Language"), QStringLiteral("de"));  // must not crash
    QVERIFY(QFileInfo(configPath()).isDir());
  }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
