// The firmware offer without any window: real image files in a firmware folder, a real
// settings file, and a real box session, open on the simulated box where the port
// must be open. The rules' table sets the box's version as the session would hold it.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "settingsstore.h"
#include "boxsession.h"
#include "boxsessiontestaccess.h"
#include "firmwareoffer.h"
#ifndef Q_OS_WIN
#include "boxsimulator.h"
#endif

namespace {

enum class Rule { AnyChange, AfterHandshake };

QString imageName(const QString &minor) { return QStringLiteral("Zuvanto for EasyWave V1.%1.hex").arg(minor); }

}  // namespace

Q_DECLARE_METATYPE(Rule)

class TestFirmwareOffer : public QObject {
  Q_OBJECT

 private slots:
  void offerFollowsItsInputs_data() {
    QTest::addColumn<QStringList>("imageMinors");  // images in the firmware folder
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<Rule>("rule");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("newer");  // the image that would be written; empty: none

    const QByteArray automatic = "[Application]\nFlash_Explicit=FALSE\n";
    const QByteArray explicitMode = "[Application]\nFlash_Explicit=TRUE\n";
    const QStringList two{QStringLiteral("08"), QStringLiteral("09")};
    const QString v09 = imageName(QStringLiteral("09"));
    for (const Rule rule : {Rule::AnyChange, Rule::AfterHandshake}) {
      const char *r = rule == Rule::AnyChange ? "any change" : "after handshake";
      QTest::addRow("%s: newer image, port open", r) << two << automatic << true << 1 << 7 << rule << true << v09;
      QTest::addRow("%s: nothing newer", r) << two << automatic << true << 1 << 9 << rule << false << QString();
      QTest::addRow("%s: no images", r) << QStringList() << automatic << true << 1 << 7 << rule << false << QString();
      QTest::addRow("%s: version unknown", r) << two << automatic << true << -1 << 0 << rule << false << v09;
      QTest::addRow("%s: explicit, port open", r)
          << QStringList() << explicitMode << true << 1 << 9 << rule << true << QString();
      QTest::addRow("%s: explicit, version unknown", r)
          << QStringList() << explicitMode << true << -1 << 0 << rule << false << QString();
      QTest::addRow("%s: explicit, port closed", r)
          << QStringList() << explicitMode << false << 1 << 9 << rule << false << QString();
    }
    // Only the rule at any change offers a newer image with the port closed (the
    // version stays known until the port's closing is reported).
    QTest::newRow("any change: newer image, port closed")
        << two << automatic << false << 1 << 7 << Rule::AnyChange << true << v09;
    QTest::newRow("after handshake: newer image, port closed")
        << two << automatic << false << 1 << 7 << Rule::AfterHandshake << false << v09;
    // Major first, then minor; images without the pattern are not listed.
    QTest::newRow("older major box") << QStringList{QStringLiteral("01")} << automatic << true << 0 << 99
                                     << Rule::AnyChange << true << imageName(QStringLiteral("01"));
  }

  void offerFollowsItsInputs() {
    QFETCH(QStringList, imageMinors);
    QFETCH(QByteArray, settings);
    QFETCH(bool, portOpen);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(Rule, rule);
    QFETCH(bool, offered);
    QFETCH(QString, newer);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("FWUpdate"));
    QVERIFY(QDir().mkpath(folder));
    for (const QString &m : imageMinors) writeFile(QDir(folder).filePath(imageName(m)), ":00000001FF\n");
    writeFile(QDir(folder).filePath(QStringLiteral("notes.txt")), "not an image\n");
    const QString config = dir.filePath(QStringLiteral("settings.ini"));
    writeFile(config, settings);
    SettingsStore store(config);

    BoxSession session(nullptr);
#ifdef Q_OS_WIN
    if (portOpen) QSKIP("the box simulator needs a pseudo-terminal, which Windows does not have");
#else
    BoxSimulator box;
    if (portOpen) {
      QVERIFY(box.start());
      session.choosePort(box.portName());
      QVERIFY(session.connected());
    }
#endif
    BoxSessionTestAccess::assumeVersion(session, major, minor);
    FirmwareOffer offer(session, store, folder);
    QSignalSpy spy(&offer, &FirmwareOffer::offerChanged);
    offer.refreshImages();
    QVERIFY(spy.isEmpty());  // the images alone do not decide: the rules apply at their moments
    if (rule == Rule::AnyChange)
      offer.update();
    else
      offer.updateAfterHandshake();

    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), offered);
    QCOMPARE(offer.offered(), offered);
    QStringList expectedImages;
    for (const QString &m : imageMinors) expectedImages.append(imageName(m));
    QCOMPARE(offer.images(), expectedImages);
    QCOMPARE(offer.newerImage() >= 0 ? offer.images().at(offer.newerImage()) : QString(), newer);
    QCOMPARE(offer.explicitMode(), settings.contains("TRUE"));
  }

  // The offer observes the session: a finished handshake runs the rule after the
  // handshake, a closed port the rule at any change, without anyone asking.
  void offerFollowsTheSession() {
#ifdef Q_OS_WIN
    QSKIP("the box simulator needs a pseudo-terminal, which Windows does not have");
#else
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("FWUpdate"));
    QVERIFY(QDir().mkpath(folder));
    writeFile(QDir(folder).filePath(imageName(QStringLiteral("08"))), ":00000001FF\n");
    SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
    BoxSession session(nullptr);
    FirmwareOffer offer(session, store, folder);
    offer.refreshImages();
    QSignalSpy spy(&offer, &FirmwareOffer::offerChanged);

    BoxSimulator box;  // V1.7
    QVERIFY(box.start());
    session.choosePort(box.portName());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(offer.choice(QString()).image, imageName(QStringLiteral("08")));

    session.closePort();  // the version is unknown from now on
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), false);

    // A box already at the image's version is offered nothing.
    BoxSimOptions newer;
    newer.versionDigits = "0108";
    box.setOptions(newer);
    session.choosePort(box.portName());
    QCOMPARE(spy.size(), 3);
    QCOMPARE(spy.at(2).at(0).toBool(), false);
    QCOMPARE(offer.choice(QString()).image, QString());
#endif
  }

  // The offer observes the settings file: an edit by hand (or by the firmware chooser)
  // is seen while the program runs, and the choice of what to write follows it.
  void offerFollowsTheSettingsFile() {
#ifdef Q_OS_WIN
    QSKIP("the box simulator needs a pseudo-terminal, which Windows does not have");
#else
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("settings.ini"));
    writeFile(config, "[Application]\nFlash_Explicit=FALSE\n");
    SettingsStore store(config);
    BoxSession session(nullptr);
    FirmwareOffer offer(session, store, dir.filePath(QStringLiteral("FWUpdate")));
    BoxSimulator box;
    QVERIFY(box.start());
    session.choosePort(box.portName());
    QVERIFY(!offer.offered());  // no image
    const QString chosen = dir.filePath(QStringLiteral("mine.hex"));
    QCOMPARE(offer.choice(chosen).image, QString());

    QSignalSpy spy(&offer, &FirmwareOffer::offerChanged);
    writeFile(config, "[Application]\nFlash_Explicit=TRUE\nFlash_EEPROM=TRUE\n");
    QTRY_VERIFY_WITH_TIMEOUT(offer.offered(), 10000);
    QVERIFY(!spy.isEmpty());
    QVERIFY(offer.explicitMode());
    QVERIFY(offer.eepromWanted());
    const FirmwareOffer::Choice choice = offer.choice(chosen);
    QCOMPARE(choice.image, chosen);
    QVERIFY(choice.writeEeprom);
    QVERIFY(!choice.inBootloader);
    // Nothing chosen in explicit mode: nothing to write.
    QCOMPARE(offer.choice(QString()).image, QString());

    writeFile(config, "[Application]\nFlash_Explicit=TRUE\nFlash_EEPROM=FALSE\n");
    QTRY_VERIFY_WITH_TIMEOUT(!offer.eepromWanted(), 10000);
    QVERIFY(!offer.choice(chosen).writeEeprom);
    // A missing folder gives an empty list, not an error.
    offer.refreshImages();
    QCOMPARE(offer.images(), QStringList());
#endif
  }

  // A box waiting in its bootloader is written where it waits, with the newest image.
  void bootloaderWaitingGetsTheNewestImage() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("FWUpdate"));
    QVERIFY(QDir().mkpath(folder));
    for (const char *m : {"05", "08"}) writeFile(QDir(folder).filePath(imageName(QLatin1String(m))), ":00000001FF\n");
    SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
    BoxSession session(nullptr);
    BoxSessionTestAccess::assumeVersion(session, 2, 0);  // newer than every image
    FirmwareOffer offer(session, store, folder);
    offer.refreshImages();
    offer.update();
    QVERIFY(!offer.offered());
    QSignalSpy spy(&offer, &FirmwareOffer::offerChanged);
    offer.setBootloaderWaiting(true);
    QCOMPARE(spy.size(), 1);
    QVERIFY(offer.offered());
    const FirmwareOffer::Choice choice = offer.choice(QString());
    QCOMPARE(choice.image, imageName(QStringLiteral("08")));
    QVERIFY(choice.inBootloader);
    QVERIFY(!choice.writeEeprom);
  }

 private:
  static void writeFile(const QString &path, const QByteArray &content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), content.size());
  }
};

QTEST_GUILESS_MAIN(TestFirmwareOffer)
#include "tst_firmwareoffer.moc"
