// The firmware windows around the procedure: when the main window offers the update,
// what the firmware window shows when it opens, and the file chooser. Real windows
// (offscreen), real files in a temporary firmware folder, the simulated box on a
// pseudo-terminal where a connection matters.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <cerrno>
#include <cstring>

#include "boxsession.h"
#include "boxsessiontestaccess.h"
#include "settingsstore.h"
#include "comport.h"
#include "flashrig.h"

namespace {
// A double click as the system delivers it: press and release, then the double click.
void doubleClick(QListWidget *list, int row) {
  const QPoint at = list->visualItemRect(list->item(row)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}
}  // namespace

class TestFlashWindows : public QObject {
  Q_OBJECT

  std::unique_ptr<FlashRig> rig;

  void writeImages(const QStringList &minors) {
    for (const QString &m : minors) rig->writeFirmwareFile(imageName(m.toLatin1().constData()), kImageHex);
  }

 private slots:
  void init() { rig = std::make_unique<FlashRig>(); }
  void cleanup() {
    QVERIFY2(!rig || rig->reports.isEmpty() || QTest::currentTestFailed(), qPrintable(rig->reports.join(u'|')));
    rig.reset();
  }

  // --- the offer -------------------------------------------------------------------------

  // Whether the main window offers the update (action enabled, firmware button shown)
  // from its inputs: mode, port, box version and the images in the firmware folder.
  void offerRule_data() {
    QTest::addColumn<bool>("explicitMode");
    QTest::addColumn<bool>("connected");     // false: the box was connected, then its port closed
    QTest::addColumn<QByteArray>("digits");  // the version the box reports
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<bool>("offered");
    QTest::newRow("automatic, newer image") << false << true << QByteArray("0107") << QStringList{"06", "08"} << true;
    QTest::newRow("automatic, equal image") << false << true << QByteArray("0107") << QStringList{"07"} << false;
    QTest::newRow("automatic, 1.10 for a box at 0.50")
        << false << true << QByteArray("0032") << QStringList{"10"} << true;
    QTest::newRow("automatic, box at 2.0") << false << true << QByteArray("0200") << QStringList{"99"} << false;
    QTest::newRow("automatic, no folder") << false << true << QByteArray("0107") << QStringList{} << false;
    QTest::newRow("explicit, port open, no image") << true << true << QByteArray("0107") << QStringList{} << true;
    QTest::newRow("explicit, port open, box at 2.0") << true << true << QByteArray("0200") << QStringList{"08"} << true;
    QTest::newRow("port closed, automatic, newer image")
        << false << false << QByteArray("0107") << QStringList{"08"} << false;
    QTest::newRow("port closed, explicit") << true << false << QByteArray("0107") << QStringList{"08"} << false;
  }
  void offerRule() {
    QFETCH(bool, explicitMode);
    QFETCH(bool, connected);
    QFETCH(QByteArray, digits);
    QFETCH(QStringList, images);
    QFETCH(bool, offered);

    writeImages(images);
    if (explicitMode) rig->env->writeConfig("[Application]\nLanguage=en\nFlash_Explicit=TRUE\n");
    BoxSimOptions options;
    options.versionDigits = digits;
    QVERIFY(rig->plugInBox(options));
    rig->startProgram();
    QVERIFY(session().port().connected());
    if (!connected) {
      session().port().close();
      QCOMPARE(session().state().versionMajor, qint16(-1));
    }
    QCOMPARE(firmwareOffered(), offered);
    QCOMPARE(firmwareButtonShown(), offered);
  }

  // Automatic mode does not ask for an open port: a known version and a newer image
  // are enough (the box's version stays known only until its port closes).
  void automaticOfferWithoutPortNeedsOnlyTheVersion() {
    writeImages({"08"});
    rig->startProgram();
    QVERIFY(!session().port().connected());
    BoxSessionTestAccess::assumeVersion(session(), 1, 7);
    firmwareOffer()->update();
    QVERIFY(firmwareOffered());
    QVERIFY(firmwareButtonShown());
    BoxSessionTestAccess::assumeVersion(session(), 1, 8);
    firmwareOffer()->update();
    QVERIFY(!firmwareOffered());
    QVERIFY(!firmwareButtonShown());
  }

  // A hand edit of the settings file switches explicit mode on while the program runs.
  void offerFollowsAnEditOfTheSettingsFile() {
    QVERIFY(rig->plugInBox());
    rig->startProgram();
    QVERIFY(session().port().connected());
    QVERIFY(!firmwareOffered());
    rig->env->writeConfig("[Application]\nLanguage=en\nFlash_Explicit=TRUE\n");
    QTRY_VERIFY_WITH_TIMEOUT(firmwareOffered(), kBound);
    QVERIFY(firmwareButtonShown());
  }

  // Opening the firmware window reads the folder again: an image placed there after
  // start-up is offered and named.
  void firmwareWindowReadsTheFolderAgain() {
    QVERIFY(rig->plugInBox());
    rig->startProgram();
    QVERIFY(!firmwareOffered());
    writeImages({"09", "08"});
    firmwareUpdateDialog()->show();
    QVERIFY(QTest::qWaitForWindowExposed(firmwareUpdateDialog()));
    QCOMPARE(firmwareOffer()->images(), (QStringList{imageName("08"), imageName("09")}));
    QCOMPARE(updatePart<QLabel>("imageLabel")->text(), imageName("09"));
    QVERIFY(updatePart<QToolButton>("proceedButton")->isEnabled());
    QVERIFY(firmwareOffered());
  }

  // --- the firmware window when it opens ----------------------------------------------------

  void firmwareWindowShowsItsStartState() {
    writeImages({"07"});  // not newer than the box
    QVERIFY(rig->plugInBox());
    rig->startProgram();
    firmwareUpdateDialog()->show();
    QVERIFY(QTest::qWaitForWindowExposed(firmwareUpdateDialog()));
    QCOMPARE(firmwareUpdateDialog()->windowTitle(), QStringLiteral("Update Firmware"));
    QCOMPARE(updatePart<QLabel>("imageLabel")->text(), QStringLiteral("      "));
    QVERIFY(!updatePart<QToolButton>("proceedButton")->isEnabled());
    QVERIFY(updatePart<QPushButton>("closeButton")->isEnabled());
    QVERIFY(updatePart<QLabel>("okImage")->isHidden());
    QVERIFY(updatePart<QLabel>("failImage")->isHidden());
    QCOMPARE(updatePart<QLabel>("warningLabel")->text(),
             QStringLiteral("Attention!\nPlease wait until the process is completed. Do not disconnect the device."));
    auto *memo = updatePart<QPlainTextEdit>("logView");
    QVERIFY(memo->isVisible());
    QVERIFY(memo->isReadOnly());
    QVERIFY(memo->toPlainText().isEmpty());
    QCOMPARE(memo->font().family(), QStringLiteral("Courier New"));
    QVERIFY(memo->font().fixedPitch());
    // A fixed-size dialog.
    QCOMPARE(firmwareUpdateDialog()->minimumSize(), firmwareUpdateDialog()->maximumSize());

    QTest::mouseClick(updatePart<QPushButton>("closeButton"), Qt::LeftButton);
    QVERIFY(!firmwareUpdateDialog()->isVisible());
  }

  // Automatic mode with no newer image any more when the button is pressed: nothing
  // happens, and nothing goes to the box.
  void automaticModeWithNothingNewerAtTheClick() {
    writeImages({"08"});
    QVERIFY(rig->plugInBox());
    rig->startProgram();
    firmwareUpdateDialog()->show();
    QVERIFY(QTest::qWaitForWindowExposed(firmwareUpdateDialog()));
    auto *proceed = updatePart<QToolButton>("proceedButton");
    QVERIFY(proceed->isEnabled());
    BoxSessionTestAccess::assumeVersion(session(), session().state().versionMajor,
                                        8);  // as if the box had been updated meanwhile
    firmwareOffer()->update();
    QTest::mouseClick(proceed, Qt::LeftButton);
    QVERIFY(proceed->isEnabled());
    QVERIFY(updatePart<QPushButton>("closeButton")->isEnabled());
    QVERIFY(updatePart<QPlainTextEdit>("logView")->toPlainText().isEmpty());
    QVERIFY(updatePart<QLabel>("okImage")->isHidden() && updatePart<QLabel>("failImage")->isHidden());
    QVERIFY(!rig->receivedUpToMarker().contains("*U"));
  }

  // In explicit mode the chooser comes first; the window then names the chosen image
  // and lets it be flashed even when it is not newer than the box.
  void explicitModeShowsTheChooserFirst() {
    writeImages({"05", "06"});
    QVERIFY(rig->plugInBox());
    rig->env->writeConfig("[Application]\nLanguage=en\nFlash_Explicit=TRUE\n");
    rig->startProgram();
    bool updateWindowVisibleMeanwhile = true;
    whenReady([] { return firmwareFileDialog()->isVisible(); },
              [&] {
                updateWindowVisibleMeanwhile = firmwareUpdateDialog()->isVisible();
                QCOMPARE(QApplication::activeModalWidget(), firmwareFileDialog());
                chooserPart<QListWidget>("fileList")->setCurrentRow(1);
                firmwareFileDialog()->close();  // the close box counts like Select
              });
    firmwareUpdateDialog()->show();
    QVERIFY(!updateWindowVisibleMeanwhile);
    QVERIFY(QTest::qWaitForWindowExposed(firmwareUpdateDialog()));
    QCOMPARE(updatePart<QLabel>("imageLabel")->text(), imageName("06"));
    QCOMPARE(firmwareFileDialog()->selectedFile(), QDir(rig->firmwareDir()).filePath(imageName("06")));
    QVERIFY(updatePart<QToolButton>("proceedButton")->isEnabled());
  }

  // --- the file chooser ----------------------------------------------------------------------

  // The list holds the folder's image files (any case), sorted; Select is enabled only
  // for an entry that exists as a file; a double click closes only on such an entry.
  void chooserListsImagesAndSelectsOnlyExistingFiles() {
    writeImages({"09", "05"});
    rig->writeFirmwareFile(QStringLiteral("zuvanto for easywave v1.07.HEX"), kImageHex);
    rig->writeFirmwareFile(QStringLiteral("Zuvanto for EasyWave V1.05.eep"), kImageHex);
    rig->writeFirmwareFile(QStringLiteral("notes.txt"), "x");
    QDir().mkpath(QDir(rig->firmwareDir()).filePath(imageName("11")));  // a folder, not a file
    rig->startProgram();
    firmwareFileDialog()->show();
    QVERIFY(QTest::qWaitForWindowExposed(firmwareFileDialog()));

    auto *list = chooserPart<QListWidget>("fileList");
    auto *select = chooserPart<QPushButton>("selectButton");
    QStringList listed;
    for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
    QCOMPARE(listed, (QStringList{imageName("05"), QStringLiteral("zuvanto for easywave v1.07.HEX"), imageName("09")}));
    QCOMPARE(firmwareFileDialog()->directory(), rig->firmwareDir() + u'/');
    QVERIFY(!select->isEnabled());  // nothing chosen yet
    QCOMPARE(firmwareFileDialog()->selectedFile(), QString());

    list->setCurrentRow(0);
    QVERIFY(select->isEnabled());
    // An entry whose file went away meanwhile cannot be chosen.
    QVERIFY(QFile::remove(QDir(rig->firmwareDir()).filePath(imageName("09"))));
    list->setCurrentRow(2);
    QVERIFY(!select->isEnabled());
    doubleClick(list, 2);
    QVERIFY(firmwareFileDialog()->isVisible());

    doubleClick(list, 0);
    QVERIFY(!firmwareFileDialog()->isVisible());
    QCOMPARE(firmwareFileDialog()->selectedFile(), QDir(rig->firmwareDir()).filePath(imageName("05")));
  }

  // The check box shows Flash_EEPROM and stores each click at once, before the chooser
  // closes; showing the stored value writes nothing.
  void chooserStoresTheEepromSettingAtOnce() {
    writeImages({"08"});
    rig->env->writeConfig("[Application]\nLanguage=en\nFlash_EEPROM=TRUE\n");
    rig->startProgram();
    const QByteArray before = rig->env->readConfig();
    firmwareFileDialog()->show();
    QVERIFY(QTest::qWaitForWindowExposed(firmwareFileDialog()));
    auto *box = chooserPart<QCheckBox>("eepromBox");
    QVERIFY(box->isChecked());
    QCOMPARE(rig->env->readConfig(), before);

    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(firmwareFileDialog()->isVisible());
    QVERIFY(!box->isChecked());
    QVERIFY(!firmwareOffer()->eepromWanted());
    QVERIFY(!SettingsStore(rig->env->platform.configFile).readBoolean(QStringLiteral("Flash_EEPROM"), true));

    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(SettingsStore(rig->env->platform.configFile).readBoolean(QStringLiteral("Flash_EEPROM"), false));
    firmwareFileDialog()->close();
    // Shown again after a hand edit: the box follows the file.
    rig->env->writeConfig("[Application]\nLanguage=en\nFlash_EEPROM=FALSE\n");
    firmwareFileDialog()->show();
    QVERIFY(!box->isChecked());
  }

  // Without a firmware folder the list is empty and the reason is reported, in the
  // program's language.
  void chooserWithoutFirmwareFolder() {
    rig->startProgram();
    QVERIFY(!QFileInfo::exists(rig->firmwareDir()));
    firmwareFileDialog()->show();
    QVERIFY(QTest::qWaitForWindowExposed(firmwareFileDialog()));
    QCOMPARE(chooserPart<QListWidget>("fileList")->count(), 0);
    QVERIFY(!chooserPart<QPushButton>("selectButton")->isEnabled());
    QCOMPARE(rig->reports.size(), 1);
    QCOMPARE(
        rig->reports.first(),
        QStringLiteral("The firmware folder %1 cannot be opened: no such file or folder.").arg(rig->firmwareDir()));
    rig->reports.clear();
  }

  // The firmware window is translated once, when it is created; texts it puts in while
  // it runs are translated at that moment. A later switch of the language leaves its
  // design texts until the next start. The chooser keeps its texts even though the
  // catalogue holds translations of them.
  void firmwareWindowLanguageAndUntranslatedChooser() {
    const QString msgfmt = QStandardPaths::findExecutable(QStringLiteral("msgfmt"));
    if (msgfmt.isEmpty()) QSKIP("msgfmt is not installed");
    const QString programDir = rig->env->path(QStringLiteral("program"));
    QDir().mkpath(programDir);
    QFile po(QDir(programDir).filePath(QStringLiteral("de.po")));
    QVERIFY(po.open(QIODevice::WriteOnly));
    po.write(
        "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
        "msgid \"Update Firmware\"\nmsgstr \"Firmware aktualisieren\"\n\n"
        "msgid \"&Close\"\nmsgstr \"&Schlie\xc3\x9f"
        "en\"\n\n"
        "msgid \"Attention!\"\nmsgstr \"Achtung!\"\n\n"
        "msgid \"Please wait until the process is completed. Do not disconnect the device.\"\n"
        "msgstr \"Bitte warten.\"\n\n"
        "msgid \"Select firmware\"\nmsgstr \"Firmware w\xc3\xa4hlen\"\n\n"
        "msgid \"Overwrite EEPROM \"\nmsgstr \"EEPROM \xc3\xbc"
        "berschreiben \"\n\n"
        "msgid \"&Select\"\nmsgstr \"&W\xc3\xa4hlen\"\n");
    po.close();
    QCOMPARE(QProcess::execute(
                 msgfmt, {QStringLiteral("-o"), QDir(programDir).filePath(QStringLiteral("de.locale")), po.fileName()}),
             0);
    rig->env->platform.programDir = programDir;
    rig->env->writeConfig("[Application]\nLanguage=de\n");
    writeImages({"08"});
    QVERIFY(rig->plugInBox());
    rig->startProgram();
    firmwareUpdateDialog()->show();
    QVERIFY(QTest::qWaitForWindowExposed(firmwareUpdateDialog()));
    QCOMPARE(firmwareUpdateDialog()->windowTitle(), QStringLiteral("Firmware aktualisieren"));
    QCOMPARE(updatePart<QToolButton>("proceedButton")->text(), QStringLiteral("Firmware aktualisieren"));
    QCOMPARE(updatePart<QPushButton>("closeButton")->text(), QStringLiteral("&Schlie\u00dfen"));
    QCOMPARE(updatePart<QLabel>("warningLabel")->text(), QStringLiteral("Achtung!\nBitte warten."));
    QCOMPARE(updatePart<QLabel>("imageLabel")->text(), imageName("08"));
    auto chooserUntranslated = [] {
      QCOMPARE(firmwareFileDialog()->windowTitle(), QStringLiteral("Select firmware"));
      QCOMPARE(chooserPart<QCheckBox>("eepromBox")->text(), QStringLiteral("Overwrite EEPROM "));
      QCOMPARE(chooserPart<QPushButton>("selectButton")->text(), QStringLiteral("&Select"));
    };
    chooserUntranslated();

    firmwareUpdateDialog()->close();
    mainPart<QAction>("englishAction")->trigger();
    firmwareUpdateDialog()->show();
    QCOMPARE(firmwareUpdateDialog()->windowTitle(), QStringLiteral("Firmware aktualisieren"));
    // One language in the window: the texts it sets while shown speak the start language too.
    QCOMPARE(updatePart<QLabel>("warningLabel")->text(), QStringLiteral("Achtung!\nBitte warten."));
    chooserUntranslated();
  }
};

QTEST_MAIN(TestFlashWindows)
#include "tst_flashwindows.moc"
