// Language at start-up and from the menu, with the real catalogues built by msgfmt.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QtTest>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "settingsstore.h"
#include "firmwarefiledialog.h"
#include "firmwareupdatedialog.h"
#include "mainwindow.h"
#include "programundertest.h"
#include "programwindows.h"
#include "remotewindow.h"
#include "updatewindow.h"
#ifndef Q_OS_WIN
#include "boxsimulator.h"
#endif
#include "portenumerator.h"
#include "usbwatcherbackend.h"
#include "mainwindowparts.h"
#include "testplatform.h"
#include "testsupport.h"

namespace {
const QString kSwitchTimeEnglish = QStringLiteral("Extra-Contact switch &time:");
const QString kSwitchTimeGerman = QStringLiteral("Schalt&zeit Extra-Kontakt:");

// One of the windows the program builds when first asked for.
QWidget *windowBuiltLate(const QString &name) {
  if (name == u"remote") return remoteWindow();
  if (name == u"firmware") return &program().firmwareUpdateDialog();
  if (name == u"update") return &program().updateWindow();
  return &program().firmwareFileDialog();
}

QStringList labelTexts(QWidget *window) {
  QStringList texts;
  for (auto *label : window->findChildren<QLabel *>()) texts << label->text();
  for (auto *button : window->findChildren<QAbstractButton *>()) texts << button->text();
  return texts << window->windowTitle();
}
}  // namespace

class TestLanguage : public QObject {
  Q_OBJECT

  std::unique_ptr<TestPlatform> env;

 private slots:
  void initTestCase() {
    QVERIFY2(QFile::exists(builtProgramDir() + QStringLiteral("/de.locale")),
             "catalogues are built beside the program");
  }
  void init() { env = std::make_unique<TestPlatform>(); }
  void cleanup() {
    destroyProgramWindows();
    env.reset();
  }

  void startLanguage_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<bool>("germanChecked");
    QTest::addColumn<QString>("switchTimeText");
    QTest::addColumn<QString>("manual");
    QTest::newRow("no settings file") << QByteArray() << QStringLiteral("de") << true << kSwitchTimeGerman
                                      << QStringLiteral("Zuvanto_for_Easywave_de.pdf");
    QTest::newRow("empty value") << QByteArray("[Application]\nLanguage=\n") << QStringLiteral("de") << true
                                 << kSwitchTimeGerman << QStringLiteral("Zuvanto_for_Easywave_de.pdf");
    QTest::newRow("EN") << QByteArray("[Application]\nLanguage=EN\n") << QStringLiteral("EN") << false
                        << kSwitchTimeEnglish << QStringLiteral("Zuvanto_for_Easywave_en.pdf");
    QTest::newRow("fr has no catalogue") << QByteArray("[Application]\nLanguage=fr\n") << QStringLiteral("fr") << false
                                         << kSwitchTimeEnglish << QStringLiteral("Zuvanto_for_Easywave_en.pdf");
  }
  void startLanguage() {
    QFETCH(QByteArray, config);
    QFETCH(QString, storedAfter);
    QFETCH(bool, germanChecked);
    QFETCH(QString, switchTimeText);
    QFETCH(QString, manual);
    if (!config.isEmpty()) env->writeConfig(config);
    createProgramWindows(env->platform);
    QCOMPARE(SettingsStore(env->platform.configFile).readString(QStringLiteral("Language")), storedAfter);
    QCOMPARE(part<QAction>("germanAction")->isChecked(), germanChecked);
    QCOMPARE(part<QAction>("englishAction")->isChecked(), !germanChecked);
    QCOMPARE(part<QLabel>("switchTimeLabel")->text(), switchTimeText);
    part<QAction>("manualAction")->trigger();
    QCOMPARE(env->opener->opened.value(0).fileName(), manual);
  }

  void menuSwitchRetranslatesMainWindowOnly() {
    createProgramWindows(env->platform);
    QCOMPARE(part<QLabel>("switchTimeLabel")->text(), kSwitchTimeGerman);
    const QStringList remoteBefore = labelTexts(remoteWindow());

    part<QAction>("englishAction")->trigger();
    QCOMPARE(SettingsStore(env->platform.configFile).readString(QStringLiteral("Language")), QStringLiteral("en"));
    QCOMPARE(part<QLabel>("switchTimeLabel")->text(), kSwitchTimeEnglish);
    QVERIFY(part<QAction>("englishAction")->isChecked());
    QVERIFY(!part<QAction>("germanAction")->isChecked());
    QCOMPARE(labelTexts(remoteWindow()), remoteBefore);  // the other windows change at the next start

    part<QAction>("germanAction")->trigger();
    QCOMPARE(SettingsStore(env->platform.configFile).readString(QStringLiteral("Language")), QStringLiteral("de"));
    QCOMPARE(part<QLabel>("switchTimeLabel")->text(), kSwitchTimeGerman);
    QVERIFY(part<QAction>("germanAction")->isChecked());
  }

  // A window first asked for after a switch is built in the language of the start, as
  // the windows built at start are; the main window goes on in the language chosen.
  void windowBuiltAfterASwitchSpeaksTheStartLanguage_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("translated");
    QTest::newRow("remote window") << "remote" << true;
    QTest::newRow("firmware window") << "firmware" << true;
    QTest::newRow("update window") << "update" << true;
    QTest::newRow("firmware file chooser (never translated)") << "files" << false;
  }
  void windowBuiltAfterASwitchSpeaksTheStartLanguage() {
    QFETCH(QString, window);
    QFETCH(bool, translated);
    // Shown once: a window sets texts of its own as it is shown (the firmware window its
    // warning), and those speak the window's language too.
    const auto shownTexts = [&] {
      QWidget *built = windowBuiltLate(window);
      if (window == u"remote" || window == u"firmware") {
        built->show();
        built->hide();
      }
      return labelTexts(built);
    };
    env->writeConfig("[Application]\nLanguage=en\n");
    createProgramWindows(env->platform);
    const QStringList english = shownTexts();
    destroyProgramWindows();
    env->writeConfig("[Application]\nLanguage=de\n");
    createProgramWindows(env->platform);
    const QStringList german = shownTexts();
    destroyProgramWindows();
    QCOMPARE(german != english, translated);

    createProgramWindows(env->platform);
    part<QAction>("englishAction")->trigger();
    QCOMPARE(shownTexts(), german);
    QCOMPARE(QCoreApplication::translate("MainWindow", "Extra-Contact switch &time:"), kSwitchTimeEnglish);
    QCOMPARE(part<QLabel>("switchTimeLabel")->text(), kSwitchTimeEnglish);
  }

  // A switch changes the language and nothing else: the caption keeps the version, the
  // configuration page the box's device text and firmware, in both directions.
  void switchWhileConnectedKeepsEveryValue() {
#ifdef Q_OS_WIN
    QSKIP("the box simulator needs a pseudo-terminal, which Windows does not have");
#else
    const QString bus = env->path(QStringLiteral("bus"));
    QDir().mkpath(bus);
    BoxSimulator box;
    QString error;
    QVERIFY2(box.plugIn(bus, QStringLiteral("SIM1"), &error), qPrintable(error));
    env->platform.ports = makeBusFolderPortEnumerator(bus);
    createProgramWindows(env->platform);
    QCOMPARE(part<QLabel>("firmwareLabel")->text(), QStringLiteral("V1.7"));
    const QString title = mainWindow()->windowTitle();
    QCOMPARE(title, QStringLiteral("Zuvanto Configurator (9.8.7)"));
    const QString device = part<QLabel>("deviceLabel")->text();
    QVERIFY(!device.isEmpty());
    auto shown = [] {
      QStringList texts{mainWindow()->windowTitle()};
      for (const char *name : {"deviceValueLabel", "firmwareValueLabel", "deviceLabel", "firmwareLabel"})
        texts << part<QLabel>(name)->text();
      return texts << part<QComboBox>("portList")->currentText();
    };
    const QStringList expected{title, device, QStringLiteral("V1.7"), device, QStringLiteral("V1.7"), box.portName()};
    QCOMPARE(shown(), expected);

    part<QAction>("englishAction")->trigger();
    QCOMPARE(shown(), expected);
    QCOMPARE(part<QLabel>("switchTimeLabel")->text(), kSwitchTimeEnglish);
    part<QAction>("germanAction")->trigger();
    QCOMPARE(shown(), expected);
    QCOMPARE(part<QLabel>("switchTimeLabel")->text(), kSwitchTimeGerman);
#endif
  }

  // Before any box the page's labels hold their design texts, which follow the language.
  void switchWithoutBoxTranslatesDesignTexts() {
    createProgramWindows(env->platform);
    QCOMPARE(part<QLabel>("deviceValueLabel")->text(), QStringLiteral("Gerät"));
    part<QAction>("englishAction")->trigger();
    QCOMPARE(part<QLabel>("deviceValueLabel")->text(), QStringLiteral("Device"));
    QCOMPARE(part<QLabel>("firmwareValueLabel")->text(), QStringLiteral("Firmware"));
    QCOMPARE(mainWindow()->windowTitle(), QStringLiteral("Zuvanto Configurator (9.8.7)"));
  }

  // A catalogue that is damaged or no regular file leaves the English texts, at once:
  // a FIFO must not block the start, a device must not be read without end.
  void unusableCatalogueLeavesEnglish_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("damaged") << QStringLiteral("damaged");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("link to /dev/zero") << QStringLiteral("zero");
  }
  void unusableCatalogueLeavesEnglish() {
    QFETCH(QString, kind);
#ifdef Q_OS_WIN
    if (kind != u"damaged") QSKIP("Windows has neither FIFOs nor device files among its folders");
#endif
    QTemporaryDir programDir;
    const QString catalogue = programDir.filePath(QStringLiteral("de.locale"));
    if (kind == u"fifo") {
#ifndef Q_OS_WIN
      QCOMPARE(::mkfifo(QFile::encodeName(catalogue).constData(), 0600), 0);
#endif
    } else if (kind == u"zero") {
      QVERIFY(QFile::link(QStringLiteral("/dev/zero"), catalogue));
    } else {
      QFile bad(catalogue);
      QVERIFY(bad.open(QIODevice::WriteOnly));
      bad.write(QByteArray("\xde\x12\x04\x95", 4) + QByteArray(40, '\xff'));
    }
    env->platform.programDir = programDir.path();
    createProgramWindows(env->platform);
    QCOMPARE(part<QLabel>("switchTimeLabel")->text(), kSwitchTimeEnglish);
    QVERIFY(part<QAction>("germanAction")->isChecked());
  }

  // The value is a language code, never a path: a value naming a catalogue elsewhere
  // (here a copy of the German one) loads nothing and falls back like any language
  // without a catalogue; the value stays in the file as it was.
  void languageValueIsNoPath_data() {
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute path") << false;
    QTest::newRow("path relative to the program") << true;
  }
  void languageValueIsNoPath() {
    QFETCH(bool, relative);
    const QString elsewhere = env->path(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    QVERIFY(QFile::copy(builtProgramDir() + QStringLiteral("/de.locale"), elsewhere + QStringLiteral("/de.locale")));
    const QString value = (relative ? QDir(builtProgramDir()).relativeFilePath(elsewhere) : elsewhere) + "/de";
    const QByteArray config = "[Application]\nLanguage=" + value.toUtf8() + "\n";
    env->writeConfig(config);
    createProgramWindows(env->platform);
    QCOMPARE(part<QLabel>("switchTimeLabel")->text(), kSwitchTimeEnglish);
    QVERIFY(part<QAction>("englishAction")->isChecked());
    QVERIFY(!part<QAction>("germanAction")->isChecked());
    QCOMPARE(env->readConfig(), config);
  }
};

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
