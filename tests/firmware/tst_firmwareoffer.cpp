// The firmware offer without any window: real image files in a firmware folder, a real
// settings file, and the offer's inputs set as the link would set them.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "settingsstore.h"
#include "firmwareoffer.h"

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

    FirmwareOffer offer(folder);
    QSignalSpy spy(&offer, &FirmwareOffer::offerChanged);
    offer.setSettingsStore(&store);
    offer.setPortOpen(portOpen);
    offer.setBoxVersion(major, minor);
    offer.refreshImages();
    QVERIFY(spy.isEmpty());  // inputs alone do not decide: the rules apply at their moments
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

  // Before the settings are handed over (the firmware windows do not exist yet) explicit
  // mode counts as off, whatever the file says; the EEPROM choice likewise.
  void withoutSettingsExplicitModeIsOff() {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("settings.ini"));
    writeFile(config, "[Application]\nFlash_Explicit=TRUE\nFlash_EEPROM=TRUE\n");
    FirmwareOffer offer(dir.filePath(QStringLiteral("FWUpdate")));
    offer.setPortOpen(true);
    offer.setBoxVersion(1, 7);
    offer.updateAfterHandshake();
    QVERIFY(!offer.offered());
    QVERIFY(!offer.explicitMode());
    QVERIFY(!offer.eepromWanted());
    SettingsStore store(config);
    offer.setSettingsStore(&store);
    offer.updateAfterHandshake();
    QVERIFY(offer.offered());
    QVERIFY(offer.eepromWanted());
    // A missing folder gives an empty list, not an error.
    offer.refreshImages();
    QCOMPARE(offer.images(), QStringList());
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
