// The main window shell: start-up state, actions, placement, hints, the error report
// and the centred message dialog, on the real windows (offscreen).

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "app/errorreport.h"
#include "app/settingsstore.h"
#include "app/umain.h"
#include "app/uprogram.h"
#include "firmware/uFirmwareFiles.h"
#include "firmware/uFormFirmwareUpdate.h"
#include "remote/uRemote.h"
#include "tests/support/mainformparts.h"
#include "tests/support/testplatform.h"
#include "tests/support/testsupport.h"
#include "webupdate/Uwebupdate.h"

class TestMainform : public QObject {
  Q_OBJECT

  std::unique_ptr<TestPlatform> env;

 private slots:
  void init() { env = std::make_unique<TestPlatform>(); }
  void cleanup() {
    DestroyProgramWindows();
    env.reset();
  }

  void startsWithoutBoxOnStartPage() {
    CreateProgramWindows(env->platform);
    QVERIFY(Mainform && FormFirmwareUpdate && FormRemote && FormFirmwareFiles && Formwebupdate);
    Mainform->show();
    QVERIFY(QTest::qWaitForWindowExposed(Mainform));
    auto *pager = part<QTabWidget>("Pager");
    QCOMPARE(pager->currentWidget()->objectName(), QStringLiteral("Startpage"));
    QVERIFY(!pager->isTabVisible(pager->indexOf(part<QWidget>("Page_Easywave"))));
    QVERIFY(!part<QAction>("Action_FirmwareUpdate")->isEnabled());
    QVERIFY(!part<QToolButton>("Updatebutton")->isVisible());
    QCOMPARE(part<QComboBox>("ComComboBox1")->count(), 0);
    QVERIFY(Mainform->windowTitle().endsWith(QStringLiteral(" (9.8.7)")));
    QCOMPARE(Mainform->PersonalDatapath(), env->platform.documentsDir + QStringLiteral("/Zuvanto Configurator/"));
  }

  void firstStartWritesLanguage() {
    CreateProgramWindows(env->platform);
    const QByteArray config = env->readConfig();
    QVERIFY2(config.contains("[Application]") && config.contains("Language") && config.contains("de"),
             config.constData());
  }

  void manualAndWebsiteOpenThroughDesktop_data() {
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("manual");
    QTest::newRow("no setting") << QByteArray() << QStringLiteral("Zuvanto_for_Easywave_de.pdf");
    QTest::newRow("de") << QByteArray("de") << QStringLiteral("Zuvanto_for_Easywave_de.pdf");
    QTest::newRow("EN") << QByteArray("EN") << QStringLiteral("Zuvanto_for_Easywave_en.pdf");
    QTest::newRow("fr") << QByteArray("fr") << QStringLiteral("Zuvanto_for_Easywave_en.pdf");
  }
  void manualAndWebsiteOpenThroughDesktop() {
    QFETCH(QByteArray, language);
    QFETCH(QString, manual);
    if (!language.isEmpty())
      env->writeConfig("[Application]\nLanguage=" + language + "\n");
    CreateProgramWindows(env->platform);
    part<QAction>("Action_PDFHelp")->trigger();
    QCOMPARE(env->opened.size(), 1);
    QCOMPARE(env->opened[0], QUrl::fromLocalFile(QDir(env->platform.programDir).filePath(manual)));
    part<QAction>("Action_ShowWebsite")->trigger();
    QCOMPARE(env->opened.size(), 2);
    QCOMPARE(env->opened[1].scheme(), QStringLiteral("http"));
    QCOMPARE(env->opened[1].host(), env->platform.websiteHost);
  }

  void placementRestoredAfterRestart() {
    CreateProgramWindows(env->platform);
    Mainform->show();
    QVERIFY(QTest::qWaitForWindowExposed(Mainform));
    Mainform->move(123, 77);
    Mainform->resize(640, 580);
    QTRY_COMPARE(Mainform->pos(), QPoint(123, 77));
    Mainform->close();
    DestroyProgramWindows();

    CreateProgramWindows(env->platform);
    Mainform->show();
    QVERIFY(QTest::qWaitForWindowExposed(Mainform));
    QCOMPARE(Mainform->pos(), QPoint(123, 77));
    QCOMPARE(Mainform->size(), QSize(640, 580));
  }

  void placementSavedWhenProgramEndsWithoutClose() {
    CreateProgramWindows(env->platform);
    Mainform->show();
    QVERIFY(QTest::qWaitForWindowExposed(Mainform));
    Mainform->move(31, 41);
    QTRY_COMPARE(Mainform->pos(), QPoint(31, 41));
    DestroyProgramWindows();
    SettingsStore settings(env->platform.configFile);
    QCOMPARE(settings.ReadInteger(QStringLiteral("Form\\Left"), -1), 31);
    QCOMPARE(settings.ReadInteger(QStringLiteral("Form\\Top"), -1), 41);
  }

  void topLeftWithoutSavedPlacement() {
    CreateProgramWindows(env->platform);
    Mainform->show();
    QVERIFY(QTest::qWaitForWindowExposed(Mainform));
    QCOMPARE(Mainform->pos(), Mainform->screen()->availableGeometry().topLeft());
    QCOMPARE(Mainform->size(), QSize(606, 556));
  }

  void hints_data() {
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("shown");
    QTest::newRow("two words") << QStringLiteral("one@two") << QStringLiteral("one\ntwo");
    QTest::newRow("none") << QStringLiteral("plain") << QStringLiteral("plain");
    QTest::newRow("several") << QStringLiteral("@a@@b@") << QStringLiteral("\na\n\nb\n");
  }
  void hints() {
    QFETCH(QString, hint);
    QFETCH(QString, shown);
    QCOMPARE(hintWithLineBreaks(hint), shown);
  }

  void errorReportFullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("Port failed") << QStringLiteral("Port failed.");
    QTest::newRow("full stop") << QStringLiteral("Port failed.") << QStringLiteral("Port failed.");
    QTest::newRow("exclamation (below .)") << QStringLiteral("Stop!") << QStringLiteral("Stop!");
    QTest::newRow("space (below .)") << QStringLiteral("trailing ") << QStringLiteral("trailing ");
    QTest::newRow("hyphen (below .)") << QStringLiteral("a-") << QStringLiteral("a-");
    QTest::newRow("slash (above .)") << QStringLiteral("a/") << QStringLiteral("a/.");
    QTest::newRow("question mark") << QStringLiteral("why?") << QStringLiteral("why?.");
  }
  void errorReportFullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(errorReportText(message), shown);
  }

  void throwingHandlerShowsReportAndProgramGoesOn() {
    CreateProgramWindows(env->platform);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    answerNextMessageBox([&](QMessageBox *box) {
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      box->accept();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, guarded([] { throw ZvError(QStringLiteral("Write error on port")); }));
    timer.start(0);
    QTRY_COMPARE(text, QStringLiteral("Write error on port."));
    QCOMPARE(title, QStringLiteral("Zuvanto Configurator"));
    QCOMPARE(icon, QMessageBox::Critical);
    // The program carries on: the window still answers.
    part<QAction>("Action_PDFHelp")->trigger();
    QCOMPARE(env->opened.size(), 1);
  }

  void centringRule_data() {
    QTest::addColumn<QRect>("active");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("even") << QRect(100, 50, 600, 400) << QSize(200, 100) << QPoint(300, 200);
    QTest::newRow("odd halves round toward zero") << QRect(0, 0, 101, 51) << QSize(31, 11) << QPoint(35, 20);
    QTest::newRow("dialog larger than window") << QRect(10, 10, 100, 100) << QSize(301, 201) << QPoint(-90, -40);
  }
  void centringRule() {
    QFETCH(QRect, active);
    QFETCH(QSize, dialog);
    QFETCH(QPoint, expected);
    QCOMPARE(centredDialogPosition(active, dialog), expected);
  }

  void messageDialogCentredOverActiveWindow() {
    CreateProgramWindows(env->platform);
    Mainform->show();
    QVERIFY(QTest::qWaitForWindowExposed(Mainform));
    Mainform->move(200, 100);
    QApplication::setActiveWindow(Mainform);
    QTRY_VERIFY(QApplication::activeWindow() == Mainform);
    QPoint dialogCentre, windowCentre;
    answerNextMessageBox([&](QMessageBox *box) {
      dialogCentre = box->frameGeometry().center();
      windowCentre = Mainform->frameGeometry().center();
      box->button(QMessageBox::No)->click();
    });
    const int result = CenteredMessageDlg(QStringLiteral("Update?"), QMessageBox::Question,
                                          QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(result, int(QMessageBox::No));
    QVERIFY(qAbs(dialogCentre.x() - windowCentre.x()) <= 1);
    QVERIFY(qAbs(dialogCentre.y() - windowCentre.y()) <= 1);
  }

  void startupTimerFiresOnce() {
    CreateProgramWindows(env->platform);
    QVERIFY(Mainform->StartupTimer->isActive());
    QCOMPARE(Mainform->StartupTimer->interval(), 2000);
    Mainform->StartupTimerTimer();
    QVERIFY(!Mainform->StartupTimer->isActive());
  }
};

QTEST_MAIN(TestMainform)
#include "tst_mainform.moc"
