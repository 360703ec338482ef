// The settings file: atomic writes, hand edits, what survives a write, damaged files.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#ifdef Q_OS_WIN
// Windows has no symbolic links among these files, so a plain stat sees the same.
static int lstat(const char *path, struct stat *info) { return ::stat(path, info); }
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "settingsstore.h"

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
  // Runs a system tool; true when it ended well.
  static bool runs(const QStringList &command) {
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(command.first(), command.mid(1));
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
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
    QCOMPARE(store.readString(QStringLiteral("Language")), QString());
    QVERIFY(!QFile::exists(configPath()));
    store.writeString(QStringLiteral("Language"), QStringLiteral("de"));
    QVERIFY(QFile::exists(configPath()));
    QCOMPARE(read(configPath()), QByteArray("[Application]\nLanguage=de\n"));
    QCOMPARE(SettingsStore(configPath()).readString(QStringLiteral("Language")), QStringLiteral("de"));
  }

  void sectionsFromPaths() {
    SettingsStore store(configPath());
    store.writeInteger(QStringLiteral("Form\\Left"), 42);
    store.writeBoolean(QStringLiteral("Flash_EEPROM"), true);
    QCOMPARE(read(configPath()), QByteArray("[Form]\nLeft=42\n\n[Application]\nFlash_EEPROM=TRUE\n"));
    QCOMPARE(store.readInteger(QStringLiteral("Form\\Left"), 0), 42);
    store.writeBoolean(QStringLiteral("Flash_EEPROM"), false);
    QCOMPARE(read(configPath()), QByteArray("[Form]\nLeft=42\n\n[Application]\nFlash_EEPROM=FALSE\n"));
  }

  // Each write changes only the value of its own key's line, or adds the key to the
  // end of its section, or the section to the end of the file; every other byte stays.
  void writeChangesOnlyItsOwnLine_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    const QString language = QStringLiteral("Language");
    const QString eeprom = QStringLiteral("Flash_EEPROM");
    QTest::newRow("empty file") << QByteArray() << language << "de" << QByteArray("[Application]\nLanguage=de\n");
    QTest::newRow("comment at the end") << QByteArray("[Application]\nLanguage=en\n; last words\n") << language << "de"
                                        << QByteArray("[Application]\nLanguage=de\n; last words\n");
    QTest::newRow("line without equals sign gets no value")
        << QByteArray("[Application]\nLanguage=en\nkey only\n") << eeprom << "TRUE"
        << QByteArray("[Application]\nLanguage=en\nkey only\nFlash_EEPROM=TRUE\n");
    QTest::newRow("repeated key: the first is written, both kept")
        << QByteArray("[Application]\nLanguage=en\nLanguage=fr\n") << language << "de"
        << QByteArray("[Application]\nLanguage=de\nLanguage=fr\n");
    QTest::newRow("byte-order mark and CRLF")
        << raw("\xEF\xBB\xBF[Application]\r\nLanguage=en\r\n; note\r\n") << language << "de"
        << raw("\xEF\xBB\xBF[Application]\r\nLanguage=de\r\n; note\r\n");
    QTest::newRow("new key in a CRLF file goes to the end of its section")
        << QByteArray("[Application]\r\nLanguage=en\r\n\r\n[Form]\r\nLeft=1\r\n") << eeprom << "TRUE"
        << QByteArray("[Application]\r\nLanguage=en\r\nFlash_EEPROM=TRUE\r\n\r\n[Form]\r\nLeft=1\r\n");
    QTest::newRow("new section after a last line without line end")
        << QByteArray("[Application]\nLanguage=en") << QStringLiteral("Form\\Left") << "5"
        << QByteArray("[Application]\nLanguage=en\n\n[Form]\nLeft=5\n");
    QTest::newRow("new key after a last line without line end")
        << QByteArray("[Application]\nLanguage=en") << eeprom << "TRUE"
        << QByteArray("[Application]\nLanguage=en\nFlash_EEPROM=TRUE");
    // A lone CR already ends the last line; a second one would join its value.
    QTest::newRow("new key after a last line ending in a lone CR")
        << QByteArray("[Application]\r\nLanguage=en\r") << eeprom << "TRUE"
        << QByteArray("[Application]\r\nLanguage=en\r\nFlash_EEPROM=TRUE");
    QTest::newRow("new section after a last line ending in a lone CR")
        << QByteArray("[Application]\nLanguage=en\r") << QStringLiteral("Form\\Left") << "5"
        << QByteArray("[Application]\nLanguage=en\r\n\n[Form]\nLeft=5\n");
    QTest::newRow("blanks around the value") << QByteArray("[Application]\n  Language = en  \n") << language << "de"
                                             << QByteArray("[Application]\n  Language = de  \n");
    QTest::newRow("section and key in other case")
        << QByteArray("[APPLICATION]\nlanguage=en\n") << language << "de" << QByteArray("[APPLICATION]\nlanguage=de\n");
    QTest::newRow("empty value") << QByteArray("[Application]\nLanguage=\n") << language << "de"
                                 << QByteArray("[Application]\nLanguage=de\n");
    QTest::newRow("key in a second block of its section")
        << QByteArray("[Application]\nA=1\n[Form]\nLeft=1\n[Application]\nLanguage=en\n") << language << "de"
        << QByteArray("[Application]\nA=1\n[Form]\nLeft=1\n[Application]\nLanguage=de\n");
    QTest::newRow("commented-out key is no key") << QByteArray("[Application]\n;Language=en\n") << language << "de"
                                                 << QByteArray("[Application]\n;Language=en\nLanguage=de\n");
    QTest::newRow("same key in another section")
        << QByteArray("[Form]\nLanguage=x\n[Application]\nLanguage=en\n") << language << "de"
        << QByteArray("[Form]\nLanguage=x\n[Application]\nLanguage=de\n");
    QTest::newRow("text before the first section and UTF-8 comments")
        << QByteArray("loose line\n[Application]\n; Grüße\nLanguage=en\n") << language << "de"
        << QByteArray("loose line\n[Application]\n; Grüße\nLanguage=de\n");
    QTest::newRow("line end inside the value")
        << QByteArray("[Application]\nLanguage=en\n") << language << "de\nFlash_EEPROM=TRUE"
        << QByteArray("[Application]\nLanguage=de Flash_EEPROM=TRUE\n");
    // U+FEFF is a character like any other inside a value, not a byte-order mark.
    QTest::newRow("value opening with U+FEFF")
        << QByteArray("[Application]\nLanguage=en\n") << language << QStringLiteral("\uFEFFde")
        << QByteArray(
               "[Application]\nLanguage=\xEF\xBB\xBF"
               "de\n");
  }
  void writeChangesOnlyItsOwnLine() {
    QFETCH(QByteArray, before);
    QFETCH(QString, path);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    write(configPath(), before);
    SettingsStore store(configPath());
    store.writeString(path, value);
    QCOMPARE(read(configPath()), after);
    QCOMPARE(SettingsStore(configPath()).readString(path), QString(value).replace(u'\n', u' '));
  }

  void firstOfRepeatedKeysCounts() {
    write(configPath(), "[Application]\nkey only\nLanguage=en\nLanguage=fr\n[Application]\nLanguage=it\n");
    SettingsStore store(configPath());
    QCOMPARE(store.readString(QStringLiteral("Language")), QStringLiteral("en"));
    QCOMPARE(store.readString(QStringLiteral("key only"), QStringLiteral("none")), QStringLiteral("none"));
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
    QCOMPARE(store.readBoolean(QStringLiteral("Flash_Explicit"), defaultValue), expected);
  }

  void handEditSeenAtNextRead() {
    SettingsStore store(configPath());
    store.writeString(QStringLiteral("Language"), QStringLiteral("de"));
    QCOMPARE(store.readBoolean(QStringLiteral("Flash_Explicit"), false), false);
    // Same size, same second: only the content differs.
    write(configPath(), "[Application]\nLanguage=de\nFlash_Explicit=TRUE\n");
    QCOMPARE(store.readBoolean(QStringLiteral("Flash_Explicit"), false), true);
  }

  void handEditNotOverwrittenByWrite() {
    SettingsStore store(configPath());
    store.writeString(QStringLiteral("Language"), QStringLiteral("de"));
    write(configPath(), "[Application]\nLanguage=de\nFlash_Explicit=YES\n");
    store.writeString(QStringLiteral("Language"), QStringLiteral("en"));
    QCOMPARE(read(configPath()), QByteArray("[Application]\nLanguage=en\nFlash_Explicit=YES\n"));
    QCOMPARE(store.readString(QStringLiteral("Language")), QStringLiteral("en"));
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
    store.writeBoolean(QStringLiteral("Flash_EEPROM"), true);
    QCOMPARE(read(configPath()), QByteArray("; written by hand\n"
                                            "[Application]\n"
                                            "; the language of the window\n"
                                            "Language=en\n"
                                            "SomethingNew=42\n"
                                            "a line without equals sign\n"
                                            "Flash_EEPROM=TRUE\n"
                                            "[Other]\n"
                                            "Key=Value with = sign\n"));
    QCOMPARE(store.readString(QStringLiteral("Language")), QStringLiteral("en"));
    QCOMPARE(store.readString(QStringLiteral("Other\\Key")), QStringLiteral("Value with = sign"));
  }

  void damagedFileReadsAsDefaultsAndIsKept_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("binary") << raw(
        "\x00\x01\x02"
        "[Application]\nLanguage=en\n"
        "\xff\xfe");
    QTest::newRow("nul in the middle") << raw("[Application]\nLanguage=en\n\0\nFlash_EEPROM=TRUE\n");
    QTest::newRow("binary without NUL bytes")
        << raw("[Application]\nLanguage=en\n\x8f\x1b\x05\xc3(\x90\xe2\x82\x7f\x13=\x9c[\xfe]\n");
    QTest::newRow("control characters only") << raw("\x01\x02\x03\x04\x1b[Application]\x10");
    QTest::newRow("not UTF-8") << raw(
        "[Application]\nLanguage=en\n; Gr\xfc\xdf"
        "e\n");
    QTest::newRow("UTF-16") << raw("\xff\xfe[\0A\0]\0\n\0");
  }
  void damagedFileReadsAsDefaultsAndIsKept() {
    QFETCH(QByteArray, content);
    write(configPath(), content);
    SettingsStore store(configPath());
    QStringList problems;
    connect(&store, &SettingsStore::saveProblemChanged, this, [&] { problems << store.saveProblem(); });
    QVERIFY(store.isDamaged());
    QCOMPARE(store.readString(QStringLiteral("Language"), QStringLiteral("x")), QStringLiteral("x"));
    store.writeString(QStringLiteral("Language"), QStringLiteral("de"));
    store.writeBoolean(QStringLiteral("Flash_EEPROM"), true);
    QCOMPARE(read(configPath()), content);
    // The choices last for this run, and the reason is told once.
    QCOMPARE(store.readString(QStringLiteral("Language")), QStringLiteral("de"));
    QCOMPARE(problems, QStringList{configPath() + QStringLiteral(" is not a text file.")});
  }

  // Anything but a regular file reads as unreadable at once and stays as it is: a
  // FIFO would block the start for ever, a device would be read without end.
  void notRegularFileIsLeftAlone_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("link to /dev/zero") << QStringLiteral("zero");
    QTest::newRow("folder") << QStringLiteral("folder");
  }
  void notRegularFileIsLeftAlone() {
    QFETCH(QString, kind);
#ifdef Q_OS_WIN
    if (kind != u"folder") QSKIP("Windows has neither FIFOs nor device files among its folders");
#endif
    QDir().mkpath(QFileInfo(configPath()).absolutePath());
    const QByteArray name = QFile::encodeName(configPath());
    if (kind == u"fifo") {
#ifndef Q_OS_WIN
      QCOMPARE(::mkfifo(name.constData(), 0600), 0);
#endif
    } else if (kind == u"zero")
      QVERIFY(QFile::link(QStringLiteral("/dev/zero"), configPath()));
    else
      QVERIFY(QDir().mkpath(configPath()));
    struct stat before {};
    QCOMPARE(::lstat(name.constData(), &before), 0);

    SettingsStore store(configPath());
    QStringList problems;
    connect(&store, &SettingsStore::saveProblemChanged, this, [&] { problems << store.saveProblem(); });
    QVERIFY(store.isDamaged());
    QCOMPARE(store.readString(QStringLiteral("Language"), QStringLiteral("d")), QStringLiteral("d"));
    store.writeString(QStringLiteral("Language"), QStringLiteral("de"));
    QCOMPARE(problems, QStringList{configPath() + QStringLiteral(" is not a regular file.")});

    struct stat after {};
    QCOMPARE(::lstat(name.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    if (kind == u"zero") QCOMPARE(QFile::symLinkTarget(configPath()), QStringLiteral("/dev/zero"));
  }

  // As root every file can be read, so the store then runs as an unprivileged user
  // (nobody) that owns the file and its folders but may not read the file.
  void unreadableFileIsKept() {
#ifdef Q_OS_WIN
    QSKIP("on Windows a file's permission bits cannot keep its owner from reading it");
#else
    const QByteArray content("[Application]\nLanguage=en\n; mine\n");
    write(configPath(), content);
    QFile::setPermissions(configPath(), QFileDevice::WriteOwner);
    const bool root = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    if (root) {
      QVERIFY(nobody);
      for (QString p = configPath(); p.startsWith(dir.path()); p = QFileInfo(p).absolutePath())
        QCOMPARE(::chown(QFile::encodeName(p).constData(), nobody->pw_uid, nobody->pw_gid), 0);
      QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    }
    QStringList problems;
    QString read1;
    {
      if (root) QCOMPARE(::seteuid(nobody->pw_uid), 0);
      auto back = qScopeGuard([root] {
        if (root) QCOMPARE(::seteuid(0), 0);
      });
      SettingsStore store(configPath());
      connect(&store, &SettingsStore::saveProblemChanged, this, [&] { problems << store.saveProblem(); });
      read1 = store.readString(QStringLiteral("Language"));
      store.writeString(QStringLiteral("Language"), QStringLiteral("de"));
    }
    QCOMPARE(::geteuid(), root ? 0u : ::getuid());
    QFile::setPermissions(configPath(), QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    QCOMPARE(read(configPath()), content);
    QCOMPARE(read1, QString());
    QCOMPARE(problems, QStringList{configPath() + QStringLiteral(" cannot be read (no permission).")});
#endif
  }

  // A save that cannot reach the disk leaves the old file byte for byte and no
  // temporary file, and says why. The file system is a small tmpfs of its own, which
  // only root can mount.
  void saveThatCannotReachTheDiskKeepsTheOldFile_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << QStringLiteral("full") << QStringLiteral("the disk is full");
    // 18 KB to write, 12 KB free: the disk fills part-way through the save.
    QTest::newRow("disk full part-way") << QStringLiteral("full part-way") << QStringLiteral("the disk is full");
    QTest::newRow("read-only file system")
        << QStringLiteral("read-only") << QStringLiteral("the file system is read-only");
  }
  void saveThatCannotReachTheDiskKeepsTheOldFile() {
    QFETCH(QString, fault);
    QFETCH(QString, reason);
#ifdef Q_OS_WIN
    QSKIP("a small file system of its own needs a tmpfs mount");
#else
    if (::geteuid() != 0) QSKIP("mounting the small tmpfs needs root");
    const QString mountPoint = dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (!runs({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
               QStringLiteral("size=64k"), QStringLiteral("tmpfs"), mountPoint}))
      QSKIP("this root may not mount a tmpfs (no CAP_SYS_ADMIN in this container)");
    auto unmount = qScopeGuard([&] { runs({QStringLiteral("umount"), mountPoint}); });
    const QString file = mountPoint + QStringLiteral("/Zuvanto Configurator/Config.ini");
    const QByteArray comments = fault == u"full part-way" ? QByteArray("; a note of mine\n").repeated(1100) : "";
    const QByteArray content("[Application]\nLanguage=en\n; mine\n\n[Form]\nLeft=10\n" + comments);
    write(file, content);
    if (fault.startsWith(u"full")) {
      // dd ends with an error when the disk is full, as it should here.
      runs({QStringLiteral("dd"), QStringLiteral("if=/dev/zero"),
            QStringLiteral("of=") + mountPoint + QStringLiteral("/fill"), QStringLiteral("bs=4k")});
      if (fault == u"full part-way")
        QVERIFY(runs({QStringLiteral("truncate"), QStringLiteral("-s"), QStringLiteral("-12K"),
                      mountPoint + QStringLiteral("/fill")}));
    } else {
      QVERIFY(runs({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,ro"), mountPoint}));
    }
    QStringList problems;
    SettingsStore store(file);
    connect(&store, &SettingsStore::saveProblemChanged, this, [&] { problems << store.saveProblem(); });
    QCOMPARE(store.readString(QStringLiteral("Language")), QStringLiteral("en"));
    store.writeString(QStringLiteral("Language"), QStringLiteral("de"));
    QCOMPARE(store.readString(QStringLiteral("Language")), QStringLiteral("de"));  // kept for this run
    QCOMPARE(read(file), content);
    QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Config.ini")});
    QCOMPARE(problems, QStringList{file + QStringLiteral(" cannot be written (%1).").arg(reason)});

    // With room again, the same value is written: the file does not hold it yet.
    if (fault.startsWith(u"full"))
      QVERIFY(QFile::remove(mountPoint + QStringLiteral("/fill")));
    else
      QVERIFY(runs({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,rw"), mountPoint}));
    store.writeString(QStringLiteral("Language"), QStringLiteral("de"));
    QCOMPARE(read(file), QByteArray("[Application]\nLanguage=de\n; mine\n\n[Form]\nLeft=10\n" + comments));
    QCOMPARE(problems.size(), 2);
    QCOMPARE(problems.last(), QString());
#endif
  }

  // A value the file already holds is not written again: the file stays the same file,
  // untouched. The start-up writes the language each time.
  void writeOfTheValueHeldLeavesTheFileAlone_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    QTest::newRow("same value") << QByteArray("[Application]\nLanguage=de\n") << "Language"
                                << "de";
    QTest::newRow("key in other case, blanks")
        << QByteArray("; mine\n[application]\r\nlanguage = de \r\n") << "Language"
        << "de";
    QTest::newRow("other section") << QByteArray("[Form]\nLeft=10\n\n[Application]\nLanguage=en\n") << "Form\\Left"
                                   << "10";
  }
  void writeOfTheValueHeldLeavesTheFileAlone() {
    QFETCH(QByteArray, content);
    QFETCH(QString, path);
    QFETCH(QString, value);
    write(configPath(), content);
    struct stat before {};
    QCOMPARE(::lstat(QFile::encodeName(configPath()).constData(), &before), 0);
    SettingsStore store(configPath());
    store.writeString(path, value);
    struct stat after {};
    QCOMPARE(::lstat(QFile::encodeName(configPath()).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);  // a save would have put a new file in its place
    QCOMPARE(read(configPath()), content);
    QCOMPARE(store.saveProblem(), QString());
  }

  void interruptedSavesRemovedAtStart() {
    const QString folder = QFileInfo(configPath()).absolutePath();
    write(configPath(), "[Application]\nLanguage=en\n");
    const QStringList leftovers = {"Config.ini.AbCdEf", "Config.ini.x1Y2z3", "Config.ini.QWERTZ"};
    QStringList kept = {"Config.ini",       "Config.ini.backup", "Config.ini.bak",   "Config.ini.AbCdEfG",
                        "Other.ini.AbCdEf", "Config.ini.Ab-dEf", "Config.ini.LinkUp"};
    for (const QString &name : leftovers + kept.mid(1, 5)) write(QDir(folder).filePath(name), "[Application]\n");
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut there, which is a regular file like any leftover.
    kept.removeOne(QStringLiteral("Config.ini.LinkUp"));
#else
    QVERIFY(QFile::link(QStringLiteral("Config.ini"), QDir(folder).filePath(QStringLiteral("Config.ini.LinkUp"))));
#endif
    QVERIFY(QDir(folder).mkdir(QStringLiteral("Config.ini.Folder")));
    removeInterruptedSaves(configPath());
    QStringList expected = kept + QStringList{QStringLiteral("Config.ini.Folder")};
    expected.sort();
    QStringList remaining =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    remaining.sort();
    QCOMPARE(remaining, expected);
    QCOMPARE(read(configPath()), QByteArray("[Application]\nLanguage=en\n"));
  }

  void folderInPlaceOfFileGivesDefaults() {
    QDir().mkpath(configPath());
    SettingsStore store(configPath());
    QCOMPARE(store.readString(QStringLiteral("Language"), QStringLiteral("d")), QStringLiteral("d"));
    store.writeString(QStringLiteral("Language"), QStringLiteral("de"));  // must not crash
    QVERIFY(QFileInfo(configPath()).isDir());
  }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
