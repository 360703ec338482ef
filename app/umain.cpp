#include "app/umain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QToolTip>

#include "app/errorreport.h"
#include "app/settingsstore.h"
#include "firmware/imageselection.h"
#include "firmware/uFormFirmwareUpdate.h"
#include "remote/uRemote.h"
#include "ui_umain.h"
#include "webupdate/Uwebupdate.h"

TMainform *Mainform = nullptr;

namespace {
const char kFirmwareMask[] = "Zuvanto for EasyWave V1.??.hex";
}

QString hintWithLineBreaks(const QString &hint) {
  QString text = hint;
  return text.replace(u'@', u'\n');
}

QPoint centredDialogPosition(const QRect &activeFrame, const QSize &dialogSize) {
  // Integer division rounds toward zero, as the placement rule asks.
  const int left = activeFrame.left() + (activeFrame.width()) / 2 - dialogSize.width() / 2;
  const int top = activeFrame.top() + (activeFrame.height()) / 2 - dialogSize.height() / 2;
  return {left, top};
}

int CenteredMessageDlg(const QString &text, QMessageBox::Icon kind, QMessageBox::StandardButtons buttons) {
  QWidget *active = QApplication::activeWindow();
  QMessageBox box(kind, QCoreApplication::translate("TMainform", "Zuvanto Configurator"), text, buttons, active);
  box.setTextFormat(Qt::PlainText);
  if (!active)
    return box.exec();
  box.setWindowModality(Qt::ApplicationModal);
  box.show();  // lays the box out, so that its size is known
  box.move(centredDialogPosition(active->frameGeometry(), box.frameGeometry().size()));
  return box.exec();
}

TMainform::TMainform(const Platform &platform, QWidget *parent)
    : QWidget(parent), ui(new Ui::TMainform), Platform_(platform) {
  Mainform = this;
  Q_INIT_RESOURCE(icons);  // the icons live in a static library
  ui->setupUi(this);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  StartupTimer = new QTimer(this);
  StartupTimer->setObjectName(QStringLiteral("StartupTimer"));
  StartupTimer->setInterval(2000);
  Changetimer = new QTimer(this);
  Changetimer->setObjectName(QStringLiteral("Changetimer"));
  Changetimer->setInterval(2000);
  connectHandlers();
  qApp->installEventFilter(this);
  runGuarded([this] { FormCreate(); });
  StartupTimer->start();
}

TMainform::~TMainform() {
  qApp->removeEventFilter(this);
  if (!PlacementSaved)
    savePlacement();
  if (Mainform == this)
    Mainform = nullptr;
  ComPort.reset();
  delete ui;
}

void TMainform::connectHandlers() {
  ui->Updatebutton->setDefaultAction(ui->Action_FirmwareUpdate);
  ui->PDFhelpbtn->setDefaultAction(ui->Action_PDFHelp);
  ui->AdvToolBarMenuButton4->setDefaultAction(ui->Action_Webupdate);
  ui->AdvToolBarMenuButton3->setDefaultAction(ui->Action_ShowWebsite);
  // The remote button's enabled state belongs to the link (on while a box is
  // identified), not to the always-enabled action: a button bound to an action would
  // copy the action's state at every change of the action, such as a language switch.
  connect(ui->Easywave_RemoteButton, &QToolButton::clicked, ui->ActionRemote, &QAction::trigger);
  showRemoteActionOnButton();

  auto *languageMenu = new QMenu(this);
  languageMenu->setObjectName(QStringLiteral("LanguagePopupMenu"));
  languageMenu->addAction(ui->German1);
  languageMenu->addAction(ui->English1);
  ui->AdvToolBarMenuButton5->setMenu(languageMenu);

  connect(ui->Action_FirmwareUpdate, &QAction::triggered, this, guarded([this] { Action_FirmwareUpdateExecute(); }));
  connect(ui->Action_PDFHelp, &QAction::triggered, this, guarded([this] { Action_PDFHelpExecute(); }));
  connect(ui->Action_Webupdate, &QAction::triggered, this, guarded([this] { Action_WebupdateExecute(); }));
  connect(ui->Action_ShowWebsite, &QAction::triggered, this, guarded([this] { Action_ShowWebsiteExecute(); }));
  connect(ui->ActionRemote, &QAction::triggered, this, guarded([this] { ActionRemoteExecute(); }));
  connect(ui->German1, &QAction::triggered, this, guarded([this] { German1Click(); }));
  connect(ui->English1, &QAction::triggered, this, guarded([this] { English1Click(); }));
  // Only the user's choice connects; index changes made by the program do not.
  connect(ui->ComComboBox1, &QComboBox::activated, this, guarded([this] { ComComboBox1Change(); }));
  connect(StartupTimer, &QTimer::timeout, this, guarded([this] { StartupTimerTimer(); }));
  connectPanelHandlers();
}

void TMainform::showRemoteActionOnButton() {
  ui->Easywave_RemoteButton->setText(ui->ActionRemote->text());
  ui->Easywave_RemoteButton->setIcon(ui->ActionRemote->icon());
}

void TMainform::FormCreate() {
  removeInterruptedSaves(Platform_.configFile);
  Settings = std::make_unique<SettingsStore>(Platform_.configFile);
  Settings->setSaveProblemHandler([this] { showSettingsNotice(); });
  watchSettingsFile();
  createUsbWatcher();
  setupTranslation();
  setWindowTitle(tr("Zuvanto Configurator") + QStringLiteral(" (") + Platform_.programVersion + u')');
  showFirmwareOffer(false);
  showConfigurationPage(false);
  createComPort();
  ui->ComComboBox1->clear();
  if (IsWindows10OrLater())
    ui->ComComboBox1->addItems(listBoxPorts());
  ui->ComComboBox1->setCurrentIndex(ui->ComComboBox1->count() > 0 ? 0 : -1);
  ComComboBox1Change();
}

void TMainform::showConfigurationPage(bool show) {
  const int easywave = ui->Pager->indexOf(ui->Page_Easywave);
  const int start = ui->Pager->indexOf(ui->Startpage);
  ui->Pager->setTabVisible(start, false);
  ui->Pager->setTabVisible(easywave, show);
  ui->Pager->setCurrentIndex(show ? easywave : start);
  // Hiding a tab hides its page as well, and the page that is already current is not
  // shown again by setCurrentIndex: the start page's tab is always hidden.
  ui->Pager->currentWidget()->show();
}

void TMainform::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (!PlacementRestored) {
    PlacementRestored = true;
    restorePlacement();
    runGuarded([this] { FormShow(); });
  }
}

void TMainform::FormShow() {
  if (FormFirmwareUpdate)
    FormFirmwareUpdate->GetFilenames(PersonalDatapath() + QStringLiteral("FWUpdate"),
                                     QString::fromLatin1(kFirmwareMask), FormFirmwareUpdate->FirmwareFiles);
  UpdateFirmwareOffer();
}

void TMainform::closeEvent(QCloseEvent *event) {
  savePlacement();
  event->accept();
  QCoreApplication::quit();
}

bool TMainform::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::ToolTip && watched->isWidgetType()) {
    auto *widget = static_cast<QWidget *>(watched);
    const QString hint = widget->toolTip();
    if (hint.contains(u'@')) {
      QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), hintWithLineBreaks(hint), widget);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// --- placement -------------------------------------------------------------------

namespace {
// Smaller than this the window's controls cannot be used; a saved size outside
// these bounds was not made by the program and is not restored or saved.
constexpr QSize kSmallestUsableSize(200, 150);
// The part of the window's top (where its title bar is) that must lie on a screen
// for the user to reach and move it.
constexpr QSize kReachableTop(100, 30);

QRect desktopGeometry() {
  QRect all;
  for (const QScreen *s : QGuiApplication::screens())
    all |= s->geometry();
  return all;
}

bool sizeIsUsable(const QSize &size) {
  const QSize largest = desktopGeometry().size().expandedTo(kSmallestUsableSize);
  return size.width() >= kSmallestUsableSize.width() && size.height() >= kSmallestUsableSize.height() &&
         size.width() <= largest.width() && size.height() <= largest.height();
}

bool topIsOnAScreen(const QRect &window) {
  const QRect top(window.topLeft(), QSize(window.width(), kReachableTop.height()));
  for (const QScreen *s : QGuiApplication::screens()) {
    const QRect visible = top & s->availableGeometry();
    if (visible.width() >= kReachableTop.width() && visible.height() >= kReachableTop.height())
      return true;
  }
  return false;
}
}  // namespace

void TMainform::restorePlacement() {
  const QRect saved(Settings->ReadInteger(QStringLiteral("Form\\Left"), 0),
                    Settings->ReadInteger(QStringLiteral("Form\\Top"), 0),
                    Settings->ReadInteger(QStringLiteral("Form\\Width"), 0),
                    Settings->ReadInteger(QStringLiteral("Form\\Height"), 0));
  // A placement on a screen that is gone (an unplugged second monitor), or of a size
  // the program never makes, would put the window out of reach: start as new instead.
  if (sizeIsUsable(saved.size()) && topIsOnAScreen(saved)) {
    resize(saved.size());
    move(saved.topLeft());
    if (Settings->ReadInteger(QStringLiteral("Form\\State"), 0) == 2)
      setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  if (const QScreen *s = screen())
    move(s->availableGeometry().topLeft());
}

void TMainform::savePlacement() {
  if (!Settings)
    return;
  PlacementSaved = true;
  const QRect normal = (isMaximized() || isMinimized()) && !normalGeometry().isEmpty() ? normalGeometry() : geometry();
  const QPoint framePos = (isMaximized() || isMinimized()) ? normal.topLeft() : pos();
  if (!sizeIsUsable(normal.size()))
    return;
  Settings->WriteInteger(QStringLiteral("Form\\Left"), framePos.x());
  Settings->WriteInteger(QStringLiteral("Form\\Top"), framePos.y());
  Settings->WriteInteger(QStringLiteral("Form\\Width"), normal.width());
  Settings->WriteInteger(QStringLiteral("Form\\Height"), normal.height());
  Settings->WriteInteger(QStringLiteral("Form\\State"), isMaximized() ? 2 : isMinimized() ? 1 : 0);
}

void TMainform::showSettingsNotice() {
  const QString reason = Settings ? Settings->saveProblem() : QString();
  if (reason.isEmpty()) {
    if (SettingsNotice)
      SettingsNotice->hide();
    return;
  }
  if (!SettingsNotice) {
    SettingsNotice = new QLabel(this);
    SettingsNotice->setObjectName(QStringLiteral("SettingsNotice"));
    SettingsNotice->setWordWrap(true);
    SettingsNotice->setTextFormat(Qt::PlainText);
    SettingsNotice->setMargin(6);
    SettingsNotice->setStyleSheet(QStringLiteral("background: #fff3c4; color: black; border: 1px solid #c8a400;"));
  }
  SettingsNotice->setText(tr("Settings cannot be saved: %1 Your choices apply only until the program ends.").arg(reason));
  // Across the top of the page area, where it is seen on every page.
  const QRect pages = ui->Pager->geometry();
  SettingsNotice->setGeometry(pages.left(), pages.top(), pages.width(), SettingsNotice->heightForWidth(pages.width()));
  SettingsNotice->raise();
  SettingsNotice->show();
}

// --- actions ---------------------------------------------------------------------

std::function<int()> TMainform::imageSearch() const {
  // Before the firmware window exists there is no image list: nothing is found.
  if (!FormFirmwareUpdate)
    return {};
  return [] { return FormFirmwareUpdate->FindNewUpdate(); };
}

bool TMainform::flashExplicit() const { return FormFirmwareUpdate && FormFirmwareUpdate->Flash_Explicit(); }

void TMainform::UpdateFirmwareOffer() {
  showFirmwareOffer(firmwareUpdateOffered(flashExplicit(), PortConnected(), imageSearch(), Version_Major));
}

void TMainform::showFirmwareOffer(bool offered) {
  ui->Action_FirmwareUpdate->setEnabled(offered);
  ui->Updatebutton->setVisible(offered);
}

void TMainform::watchSettingsFile() {
  // An atomic save replaces the file, so the folder is watched, not the file.
  SettingsWatcher = new QFileSystemWatcher(this);
  const QString folder = QFileInfo(Platform_.configFile).absolutePath();
  auto rewatch = [this, folder] {
    if (SettingsWatcher->directories().isEmpty() && QFileInfo::exists(folder))
      SettingsWatcher->addPath(folder);
    if (SettingsWatcher->files().isEmpty() && QFileInfo::exists(Platform_.configFile))
      SettingsWatcher->addPath(Platform_.configFile);
  };
  rewatch();
  connect(SettingsWatcher, &QFileSystemWatcher::directoryChanged, this, guarded([this, rewatch](const QString &) {
            rewatch();
            UpdateFirmwareOffer();
          }));
  connect(SettingsWatcher, &QFileSystemWatcher::fileChanged, this, guarded([this, rewatch](const QString &) {
            rewatch();
            UpdateFirmwareOffer();
          }));
}

void TMainform::Action_FirmwareUpdateExecute() {
  if (FormFirmwareUpdate)
    FormFirmwareUpdate->exec();
}

QString TMainform::manualFileName() const {
  return Language == u"de" ? QStringLiteral("Zuvanto_for_Easywave_de.pdf")
                           : QStringLiteral("Zuvanto_for_Easywave_en.pdf");
}

void TMainform::Action_PDFHelpExecute() {
  // The opener's failure (no file, no viewer) is ignored on purpose.
  if (Platform_.openUrl)
    Platform_.openUrl(QUrl::fromLocalFile(QDir(Platform_.programDir).filePath(manualFileName())));
}

void TMainform::Action_ShowWebsiteExecute() {
  if (Platform_.openUrl)
    Platform_.openUrl(QUrl::fromUserInput(Platform_.websiteHost));
}

void TMainform::Action_WebupdateExecute() {
  if (!Formwebupdate)
    return;
  Formwebupdate->show();
  Formwebupdate->raise();
  Formwebupdate->showStartbutton();
}

void TMainform::ActionRemoteExecute() {
  if (!FormRemote)
    return;
  FormRemote->showCentredOver(this);
}

void TMainform::StartupTimerTimer() {
  StartupTimer->stop();
  if (Formwebupdate)
    Formwebupdate->CheckAutoUpdate();
}

bool TMainform::IsWindows10OrLater() const { return Platform_.hardwareIdListing; }

QString TMainform::PersonalDatapath() const {
  return Platform_.documentsDir + QStringLiteral("/Zuvanto Configurator/");
}

int TMainform::InfraredAddressNumber() const {
  if (ui->IR_AdressButton2->isChecked())
    return 2;
  if (ui->IR_AdressButton3->isChecked())
    return 3;
  if (ui->IR_AdressButton4->isChecked())
    return 4;
  return 1;
}

int TMainform::ExtraContactSwitchTimeValue() const { return ui->ExtraContactSwitchTime->value(); }
