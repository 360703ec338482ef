// Firmware images: version from the name, the folder listing, the image offered to a
// box, the EEPROM file beside an image, and when the firmware update is offered.
#include "imageselection.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

QString image(const QString &minor) { return QStringLiteral("Zuvanto for EasyWave V1.%1.hex").arg(minor); }

QStringList images(const QStringList &minors) {
  QStringList out;
  for (const QString &m : minors) out << image(m);
  return out;
}

void touch(const QString &path) {
  QFile f(path);
  QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
  f.write(":00000001FF\n");
}

}  // namespace

class TestImageSelection : public QObject {
  Q_OBJECT
 private slots:
  void versionFromName_data();
  void versionFromName();
  void findNewUpdate_data();
  void findNewUpdate();
  void maskMatching_data();
  void maskMatching();
  void getFilenamesSortsAndMatchesIgnoringCase();
  void getFilenamesMissingOrEmptyFolder();
  void getFilenamesLeavesOutUnreadableImages_data();
  void getFilenamesLeavesOutUnreadableImages();
  void eepromFileName_data();
  void eepromFileName();
  void existingEepromFile();
  void offerRule_data();
  void offerRule();
  void offerAfterHandshake_data();
  void offerAfterHandshake();
};

void TestImageSelection::versionFromName_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("major");  // -1: no version
  QTest::addColumn<int>("minor");
  QTest::newRow("leading zero") << image("07") << 1 << 7;
  QTest::newRow("two digits") << image("10") << 1 << 10;
  QTest::newRow("highest") << image("99") << 1 << 99;
  QTest::newRow("lower case") << QStringLiteral("zuvanto for easywave v1.07.hex") << 1 << 7;
  QTest::newRow("upper case extension") << QStringLiteral("Zuvanto for EasyWave V1.42.HEX") << 1 << 42;
  QTest::newRow("with folder") << QStringLiteral("/home/u/FWUpdate/") + image("05") << 1 << 5;
  QTest::newRow("letter in minor") << image("A7") << -1 << 0;
  QTest::newRow("blank in minor") << image(" 7") << -1 << 0;
  QTest::newRow("sign in minor") << image("+7") << -1 << 0;
  QTest::newRow("one minor digit") << QStringLiteral("Zuvanto for EasyWave V1.7.hex") << -1 << 0;
  QTest::newRow("major other than 1") << QStringLiteral("Zuvanto for EasyWave V2.07.hex") << -1 << 0;
  QTest::newRow("eeprom file") << QStringLiteral("Zuvanto for EasyWave V1.07.eep") << -1 << 0;
  QTest::newRow("trailing text") << image("07") + QStringLiteral(".bak") << -1 << 0;
  QTest::newRow("empty") << QString() << -1 << 0;
}

void TestImageSelection::versionFromName() {
  QFETCH(QString, name);
  QFETCH(int, major);
  QFETCH(int, minor);
  const std::optional<ImageVersion> v = imageVersionFromName(name);
  if (major < 0) {
    QVERIFY(!v);
    return;
  }
  QVERIFY(v);
  QCOMPARE(v->major, major);
  QCOMPARE(v->minor, minor);
}

void TestImageSelection::maskMatching_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("mask");
  QTest::addColumn<bool>("matches");
  QTest::newRow("star takes any run") << QStringLiteral("abc.hex") << QStringLiteral("*.HEX") << true;
  QTest::newRow("question mark takes exactly one") << QStringLiteral("ab.hex") << QStringLiteral("a??.hex") << false;
  QTest::newRow("brackets are literal") << QStringLiteral("a[1].hex") << QStringLiteral("a[1].hex") << true;
  QTest::newRow("brackets are no class") << QStringLiteral("a1.hex") << QStringLiteral("a[1].hex") << false;
  QTest::newRow("character outside the BMP")
      << QStringLiteral("V1 \U0001F600.hex") << QStringLiteral("V1 \U0001F600.hex") << true;
  QTest::newRow("question mark takes a character outside the BMP whole")
      << QStringLiteral("V1\U0001F600.hex") << QStringLiteral("V1?.hex") << true;
  QTest::newRow("NUL before a digit") << QStringView(u"a\u00000x0", 5).toString()
                                      << QStringView(u"a\u00000x0", 5).toString() << true;
  // Many stars between repeats of one character: a search that backtracks through
  // every way to share the name among the stars gave up on these.
  const QString stars = QStringLiteral("*x").repeated(10) + QString(20, u'x') + QStringLiteral("*m");
  QTest::newRow("many stars between repeats, the mask itself as name")
      << QStringLiteral("*??????????") + stars << QStringLiteral("*??????????") + stars << true;
  QTest::newRow("many stars between repeats") << QString(60, u'x') + QStringLiteral("m") << stars << true;
  QTest::newRow("many stars between repeats, last character differs")
      << QString(60, u'x') + QStringLiteral("n") << stars << false;
  QTest::newRow("case ignored outside ASCII") << QStringLiteral("ÄRGER.hex") << QStringLiteral("ärger.HEX") << true;
  QTest::newRow("NUL is no octal escape")
      << QStringView(u"a\u0000x0", 4).toString() << QStringView(u"a\u00000x0", 5).toString() << false;
}

void TestImageSelection::maskMatching() {
  QFETCH(QString, name);
  QFETCH(QString, mask);
  QFETCH(bool, matches);
  QCOMPARE(fileNameMatchesMask(name, mask), matches);
}

void TestImageSelection::findNewUpdate_data() {
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<int>("boxMajor");
  QTest::addColumn<int>("boxMinor");
  QTest::addColumn<int>("expected");
  QTest::newRow("newest of several") << images({"03", "07", "06"}) << 1 << 5 << 1;
  // Taking the first newer entry would offer 1.6 although 1.7 lies beside it.
  QTest::newRow("newer one later in the list") << images({"06", "07"}) << 1 << 5 << 1;
  QTest::newRow("equal is not newer") << images({"07"}) << 1 << 7 << -1;
  QTest::newRow("only older") << images({"03", "04"}) << 1 << 5 << -1;
  // Minor versions alone would refuse 1.10 for a box at 0.50.
  QTest::newRow("higher major, lower minor") << images({"10"}) << 0 << 50 << 0;
  QTest::newRow("ten after nine") << images({"10", "09"}) << 1 << 5 << 0;
  QTest::newRow("box newer than every image") << images({"03", "99"}) << 2 << 0 << -1;
  QTest::newRow("unreadable name skipped") << images({"A7", "06"}) << 1 << 5 << 1;
  QTest::newRow("only unreadable names") << (images({"A7", "0x"}) << QStringLiteral("readme.txt")) << 1 << 0 << -1;
  QTest::newRow("empty list") << QStringList() << 1 << 0 << -1;
  QTest::newRow("same version twice: first")
      << (QStringList() << image("08") << QStringLiteral("zuvanto for easywave v1.08.HEX")) << 1 << 5 << 0;
  QTest::newRow("box unknown yet (0.0)") << images({"00", "01"}) << 0 << 0 << 1;
}

void TestImageSelection::findNewUpdate() {
  QFETCH(QStringList, files);
  QFETCH(int, boxMajor);
  QFETCH(int, boxMinor);
  QFETCH(int, expected);
  QCOMPARE(::findNewUpdate(files, boxMajor, boxMinor), expected);
}

void TestImageSelection::getFilenamesSortsAndMatchesIgnoringCase() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // Created out of order, so a listing in creation or inode order would differ.
  touch(dir.filePath(image("10")));
  touch(dir.filePath(QStringLiteral("zuvanto for easywave v1.02.HEX")));
  touch(dir.filePath(image("07")));
  touch(dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.07.eep")));
  touch(dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.7.hex")));
  touch(dir.filePath(QStringLiteral("other.hex")));
  QVERIFY(QDir(dir.path()).mkdir(image("99")));  // a folder is no image

  const QStringList expected{QStringLiteral("zuvanto for easywave v1.02.HEX"), image("07"), image("10")};
  const QStringList list = listFileNames(dir.path(), QString::fromLatin1(kImageNamePattern));
  QCOMPARE(list, expected);
  QCOMPARE(listFileNames(dir.path() + u'/', QString::fromLatin1(kImageNamePattern)), expected);

  QCOMPARE(::findNewUpdate(list, 1, 5), 2);
  QCOMPARE(::findNewUpdate(list, 1, 1), 2);
  QCOMPARE(::findNewUpdate(list, 1, 10), -1);
}

void TestImageSelection::getFilenamesMissingOrEmptyFolder() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QCOMPARE(listFileNames(dir.filePath(QStringLiteral("FWUpdate")), QString::fromLatin1(kImageNamePattern)),
           QStringList());
  QCOMPARE(listFileNames(dir.path(), QString::fromLatin1(kImageNamePattern)), QStringList());
  QCOMPARE(listFileNames(QString(), QStringLiteral("*")), QStringList());
}

#ifndef Q_OS_WIN
// Runs act with the effective user and group of "nobody", so that file permissions
// hold although the tests run as root. Without root, act runs as the user it is.
static bool asNobody(const std::function<void()> &act) {
  if (::geteuid() != 0) {
    act();
    return true;
  }
  const passwd *nobody = ::getpwnam("nobody");
  if (!nobody || ::setegid(nobody->pw_gid) != 0) return false;
  if (::seteuid(nobody->pw_uid) != 0) {
    if (::setegid(0) != 0) qFatal("cannot return to root's group");
    return false;
  }
  const auto back = qScopeGuard([] {
    if (::seteuid(0) != 0 || ::setegid(0) != 0) qFatal("cannot return to root");
  });
  act();
  return true;
}
#endif

void TestImageSelection::getFilenamesLeavesOutUnreadableImages_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("symbolic link leading nowhere") << QStringLiteral("broken link");
  QTest::newRow("file the user may not read") << QStringLiteral("unreadable");
  QTest::newRow("link to a file the user may not read") << QStringLiteral("link to unreadable");
}

void TestImageSelection::getFilenamesLeavesOutUnreadableImages() {
#ifdef Q_OS_WIN
  QSKIP("on Windows neither permission bits nor shortcuts make an image unreadable to its owner");
#else
  QFETCH(QString, kind);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The folder itself is open to everyone; only the one image is not.
  QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
  touch(dir.filePath(image("07")));
  QVERIFY(QFile::setPermissions(dir.filePath(image("07")), QFile::ReadOwner | QFile::ReadOther | QFile::ReadGroup));
  const QString hidden = dir.filePath(QStringLiteral("private.hex"));
  touch(hidden);
  QVERIFY(QFile::setPermissions(hidden, QFile::WriteOwner));
  if (kind == u"broken link")
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone.hex")), dir.filePath(image("08"))));
  else if (kind == u"unreadable")
    QVERIFY(QFile::rename(hidden, dir.filePath(image("08"))));
  else
    QVERIFY(QFile::link(hidden, dir.filePath(image("08"))));

  QStringList list;
  QVERIFY(asNobody([&] { list = listFileNames(dir.path(), QString::fromLatin1(kImageNamePattern)); }));
  QCOMPARE(list, QStringList{image("07")});
  bool readable = true;
  QVERIFY(asNobody([&] { readable = imageReadable(dir.filePath(image("08"))); }));
  QVERIFY(!readable);
#endif
}

void TestImageSelection::eepromFileName_data() {
  QTest::addColumn<QString>("imagePath");
  QTest::addColumn<QString>("expected");
  QTest::newRow("full path") << QStringLiteral("/home/u/FWUpdate/") + image("07")
                             << QStringLiteral("/home/u/FWUpdate/Zuvanto for EasyWave V1.07.eep");
  QTest::newRow("bare name") << image("07") << QStringLiteral("Zuvanto for EasyWave V1.07.eep");
  QTest::newRow("upper-case extension") << QStringLiteral("/f/x.HEX") << QStringLiteral("/f/x.eep");
  QTest::newRow("dot only in the folder") << QStringLiteral("/f.d/x") << QStringLiteral("/f.d/x.eep");
  QTest::newRow("nothing selected") << QString() << QString();
}

void TestImageSelection::eepromFileName() {
  QFETCH(QString, imagePath);
  QFETCH(QString, expected);
  QCOMPARE(eepromFileFor(imagePath), expected);
}

void TestImageSelection::existingEepromFile() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  touch(dir.filePath(image("07")));
  touch(dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.07.eep")));
  touch(dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.08.HEX")));
  touch(dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.08.EEP")));
  touch(dir.filePath(image("09")));
  touch(dir.filePath(QStringLiteral("zuvanto for easywave v1.09.eep")));  // another image's name

  QCOMPARE(::existingEepromFile(dir.filePath(image("07"))),
           dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.07.eep")));
#ifdef Q_OS_WIN
  // Windows' file names ignore case: the exact name opens the file in any spelling,
  // so the lower-case file that Linux keeps apart as another image's is this one's.
  QCOMPARE(::existingEepromFile(dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.08.HEX"))),
           dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.08.eep")));
  QCOMPARE(::existingEepromFile(dir.filePath(image("09"))),
           dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.09.eep")));
#else
  QCOMPARE(::existingEepromFile(dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.08.HEX"))),
           dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.08.EEP")));
  QCOMPARE(::existingEepromFile(dir.filePath(image("09"))), QString());
#endif
  QCOMPARE(::existingEepromFile(dir.filePath(image("10"))), QString());
  QCOMPARE(::existingEepromFile(QString()), QString());
}

void TestImageSelection::offerRule_data() {
  QTest::addColumn<bool>("flashExplicit");
  QTest::addColumn<bool>("portOpen");
  QTest::addColumn<int>("found");
  QTest::addColumn<int>("versionMajor");
  QTest::addColumn<bool>("offered");
  QTest::addColumn<bool>("searched");
  QTest::newRow("port closed, explicit") << true << false << 0 << -1 << false << true;
  QTest::newRow("port closed, automatic, image newer") << false << false << 0 << -1 << false << true;
  QTest::newRow("explicit, port open, no image") << true << true << -1 << 1 << true << false;
  QTest::newRow("explicit, port open, version -1") << true << true << 0 << -1 << false << false;
  QTest::newRow("automatic, image newer, port open") << false << true << 2 << 1 << true << true;
  QTest::newRow("automatic, image newer, port not open") << false << false << 0 << 0 << true << true;
  QTest::newRow("automatic, no image") << false << true << -1 << 1 << false << true;
  QTest::newRow("explicit, port not open, no image") << true << false << -1 << 1 << false << true;
}

void TestImageSelection::offerRule() {
  QFETCH(bool, flashExplicit);
  QFETCH(bool, portOpen);
  QFETCH(int, found);
  QFETCH(int, versionMajor);
  QFETCH(bool, offered);
  QFETCH(bool, searched);
  bool asked = false;
  const auto find = [&] {
    asked = true;
    return found;
  };
  QCOMPARE(firmwareUpdateOffered(flashExplicit, portOpen, find, versionMajor), offered);
  QCOMPARE(asked, searched);
}

void TestImageSelection::offerAfterHandshake_data() {
  QTest::addColumn<bool>("flashExplicit");
  QTest::addColumn<bool>("portOpen");
  QTest::addColumn<int>("found");
  QTest::addColumn<int>("versionMajor");
  QTest::addColumn<bool>("offered");
  QTest::addColumn<bool>("searched");  // whether the images were looked at
  QTest::newRow("explicit") << true << true << -1 << 1 << true << false;
  QTest::newRow("automatic, image newer") << false << true << 0 << 1 << true << true;
  QTest::newRow("automatic, no image") << false << true << -1 << 1 << false << true;
  QTest::newRow("automatic, image newer, version unknown") << false << true << 0 << -1 << false << true;
  QTest::newRow("explicit, port not open") << true << false << -1 << 1 << false << false;
  QTest::newRow("port not open") << false << false << 0 << 1 << false << true;
  QTest::newRow("version unknown") << true << true << 0 << -1 << false << false;
}

void TestImageSelection::offerAfterHandshake() {
  QFETCH(bool, flashExplicit);
  QFETCH(bool, portOpen);
  QFETCH(int, found);
  QFETCH(int, versionMajor);
  QFETCH(bool, offered);
  QFETCH(bool, searched);
  bool asked = false;
  const auto find = [&] {
    asked = true;
    return found;
  };
  QCOMPARE(firmwareUpdateOfferedAfterHandshake(flashExplicit, find, portOpen, versionMajor), offered);
  QCOMPARE(asked, searched);
}

QTEST_GUILESS_MAIN(TestImageSelection)
#include "tst_imageselection.moc"
