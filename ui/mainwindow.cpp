#include "mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QToolTip>

#include "errorreport.h"
#include "languageservice.h"
#include "settingsstore.h"
#include "boxsession.h"
#include "comport.h"
#include "boxservices.h"
#include "firmwareoffer.h"
#include "buttontexts.h"
#include "dialogplacement.h"
#include "windowfit.h"
#include "picturecheckstyle.h"
#include "desktopopener.h"
#include "ui_mainwindow.h"

QString hintWithLineBreaks(const QString &hint) {
  QString text = hint;
  return text.replace(u'@', u'\n');
}

MainWindow::MainWindow(const Platform &platform, SettingsStore &settings, LanguageService &language,
                       BoxSession &session, BoxServices &boxes, FirmwareOffer &offer, QWidget *parent)
    : QWidget(parent),
      m_platform(platform),
      m_session(session),
      m_boxes(boxes),
      m_offer(offer),
      m_settings(settings),
      m_language(language),
      ui(new Ui::MainWindow) {
  Q_INIT_RESOURCE(icons);  // the icons live in a static library
  ui->setupUi(this);
  setUpAppearance();
  // Without CustomizeWindowHint Qt adds every button of a top-level window, the maximise
  // button among them, and the window manager then offers to maximise the window.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  fitToScreen(this);
  m_startupTimer = new QTimer(this);
  m_startupTimer->setInterval(2000);
  connectHandlers();
  connect(&m_offer, &FirmwareOffer::offerChanged, this, &MainWindow::showFirmwareOffer);
  connect(&m_language, &LanguageService::languageChanged, this, &MainWindow::showLanguage);
  qApp->installEventFilter(this);
  runGuarded([this] { onCreated(); });
  // Before the window exists on screen: the window system then puts it where asked,
  // at its first showing already.
  restorePlacement();
  m_startupTimer->start();
}

MainWindow::~MainWindow() {
  // The widgets inside outlive this part of the window: QWidget's destructor hides and
  // deletes them later, and hiding moves the focus, so the switch-time field reports a
  // finished edit. Nothing they signal may reach this part any more.
  for (QObject *child : findChildren<QObject *>()) QObject::disconnect(child, nullptr, this, nullptr);
  qApp->removeEventFilter(this);
  sendPendingSwitchTime();
  if (!m_placementSaved) savePlacement();
  // The store and the opener outlive this window.
  disconnect(&m_settings, nullptr, this, nullptr);
  if (m_platform.desktop) disconnect(m_platform.desktop.get(), nullptr, this, nullptr);
  delete ui;
}

void MainWindow::connectHandlers() {
  ui->updateButton->setDefaultAction(ui->firmwareUpdateAction);
  ui->manualButton->setDefaultAction(ui->manualAction);
  ui->updateWindowButton->setDefaultAction(ui->updateWindowAction);
  ui->websiteButton->setDefaultAction(ui->websiteAction);
  // The remote button's enabled state belongs to the link (on while a box is
  // identified), not to the always-enabled action: a button bound to an action would
  // copy the action's state at every change of the action, such as a language switch.
  connect(ui->remoteButton, &QToolButton::clicked, ui->remoteAction, &QAction::trigger);
  showRemoteActionOnButton();

  auto *languageMenu = new QMenu(this);
  languageMenu->setObjectName(QStringLiteral("LanguagePopupMenu"));
  languageMenu->addAction(ui->germanAction);
  languageMenu->addAction(ui->englishAction);
  ui->languageButton->setMenu(languageMenu);

  connect(ui->firmwareUpdateAction, &QAction::triggered, this, guarded([this] { showFirmwareUpdate(); }));
  connect(ui->manualAction, &QAction::triggered, this, guarded([this] { openManual(); }));
  connect(ui->updateWindowAction, &QAction::triggered, this, guarded([this] { showUpdateWindow(); }));
  connect(ui->websiteAction, &QAction::triggered, this, guarded([this] { openWebsite(); }));
  connect(ui->remoteAction, &QAction::triggered, this, guarded([this] { showRemoteWindow(); }));
  connect(ui->germanAction, &QAction::triggered, this, guarded([this] { chooseGerman(); }));
  connect(ui->englishAction, &QAction::triggered, this, guarded([this] { chooseEnglish(); }));
  // Only the user's choice connects; index changes made by the program do not.
  connect(ui->portList, &QComboBox::activated, this, guarded([this] { onPortChosen(); }));
  connect(m_startupTimer, &QTimer::timeout, this, guarded([this] { onStartupTimer(); }));
  connectPanelHandlers();
  connectSessionView();
  connectHotplugView();
}

void MainWindow::setUpAppearance() {
  QLinearGradient gradient(0, 0, 0, 1);
  gradient.setCoordinateMode(QGradient::ObjectMode);  // from the page's top to its bottom
  gradient.setColorAt(0, QColor(0xff, 0xff, 0xff));
  gradient.setColorAt(1, QColor(0xc9, 0xd6, 0xe8));
  QPalette palette = ui->startPage->palette();
  palette.setBrush(QPalette::Window, gradient);
  ui->startPage->setPalette(palette);
  ui->startPage->setAutoFillBackground(true);

  auto *pictures =
      new PictureCheckStyle(QStringLiteral(":/icons/check_on.svg"), QStringLiteral(":/icons/check_off.svg"));
  pictures->setParent(ui->qelCompatibleBox);
  ui->qelCompatibleBox->setStyle(pictures);
}

void MainWindow::showRemoteActionOnButton() {
  ui->remoteButton->setText(ui->remoteAction->text());
  ui->remoteButton->setIcon(ui->remoteAction->icon());
}

void MainWindow::onCreated() {
  connect(&m_settings, &SettingsStore::saveProblemChanged, this, guarded([this] { showSettingsNotice(); }));
  if (m_platform.desktop) {
    connect(m_platform.desktop.get(), &DesktopOpener::openFailed, this, guarded([this](const QUrl &url) {
              if (url == manualUrl() || url == websiteUrl()) tellNotOpened(url);
            }));
  }
  showLanguage();
  showFirmwareOffer(false);
  showConfigurationPage(false);
  ui->portList->clear();
  ui->portList->addItems(m_boxes.startPorts());
  ui->portList->setCurrentIndex(ui->portList->count() > 0 ? 0 : -1);
  onPortChosen();
}

void MainWindow::showTitle() {
  setWindowTitle(tr("Zuvanto Configurator") + QStringLiteral(" (") + m_platform.programVersion + u')');
}

void MainWindow::showConfigurationPage(bool show) {
  const int easywave = ui->pages->indexOf(ui->configurationPage);
  const int start = ui->pages->indexOf(ui->startPage);
  ui->pages->setTabVisible(start, false);
  ui->pages->setTabVisible(easywave, show);
  ui->pages->setCurrentIndex(show ? easywave : start);
  // Hiding a tab hides its page as well, and the page that is already current is not
  // shown again by setCurrentIndex: the start page's tab is always hidden.
  ui->pages->currentWidget()->show();
}

void MainWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (!m_placementRestored) {
    m_placementRestored = true;
    runGuarded([this] { onShowing(); });
  }
}

void MainWindow::onShowing() {
  m_offer.refreshImages();
  m_offer.update();
}

void MainWindow::closeEvent(QCloseEvent *event) {
  sendPendingSwitchTime();
  savePlacement();
  event->accept();
  QCoreApplication::quit();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
  if (moveAddressFocus(watched, event) || focusAddressOnMnemonic(watched, event)) return true;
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
  for (const QScreen *s : QGuiApplication::screens()) all |= s->geometry();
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
    if (visible.width() >= kReachableTop.width() && visible.height() >= kReachableTop.height()) return true;
  }
  return false;
}
}  // namespace

// The placement saved and restored is the window's inner area. Its frame is drawn by
// the window system, which tells the frame's size only some time after the window is
// shown: a frame position saved at the end and restored as the inner area's (or the
// other way round) moved the window by the title bar's height at every start.
void MainWindow::restorePlacement() {
  const QRect saved(m_settings.readInteger(QStringLiteral("Form\\Left"), 0),
                    m_settings.readInteger(QStringLiteral("Form\\Top"), 0),
                    m_settings.readInteger(QStringLiteral("Form\\Width"), 0),
                    m_settings.readInteger(QStringLiteral("Form\\Height"), 0));
  // A placement on a screen that is gone (an unplugged second monitor), or of a size
  // the program never makes, would put the window out of reach: start as new instead.
  if (sizeIsUsable(saved.size()) && topIsOnAScreen(saved)) {
    // The placement is saved without the strip of a settings notice.
    setGeometry(saved.adjusted(0, 0, 0, m_settingsStripHeight));
    if (m_settings.readInteger(QStringLiteral("Form\\State"), 0) == 2)
      setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  // The first start: the frame (moved as a whole before the window is shown) in the
  // screen's top left corner.
  if (const QScreen *s = screen()) move(s->availableGeometry().topLeft());
}

void MainWindow::savePlacement() {
  m_placementSaved = true;
  const QRect normal = ((isMaximized() || isMinimized()) && !normalGeometry().isEmpty() ? normalGeometry() : geometry())
                           .adjusted(0, 0, 0, -m_settingsStripHeight);
  if (!sizeIsUsable(normal.size())) return;
  m_settings.writeInteger(QStringLiteral("Form\\Left"), normal.x());
  m_settings.writeInteger(QStringLiteral("Form\\Top"), normal.y());
  m_settings.writeInteger(QStringLiteral("Form\\Width"), normal.width());
  m_settings.writeInteger(QStringLiteral("Form\\Height"), normal.height());
  m_settings.writeInteger(QStringLiteral("Form\\State"), isMaximized() ? 2 : isMinimized() ? 1 : 0);
}

void MainWindow::showSettingsNotice() {
  const QString reason = m_settings.saveProblem();
  if (reason.isEmpty()) {
    if (m_settingsNotice) m_settingsNotice->hide();
    fitSettingsNotice();
    return;
  }
  if (!m_settingsNotice) createSettingsNotice();
  m_settingsNotice->setText(
      tr("Settings cannot be saved: %1 Your choices apply only until the program ends.").arg(reason));
  m_settingsNotice->show();
  fitSettingsNotice();
}

void MainWindow::createSettingsNotice() {
  m_settingsNotice = new QLabel(this);
  m_settingsNotice->setObjectName(QStringLiteral("SettingsNotice"));
  m_settingsNotice->setWordWrap(true);
  m_settingsNotice->setTextFormat(Qt::PlainText);
  m_settingsNotice->setMargin(6);
  m_settingsNotice->setStyleSheet(QStringLiteral("background: #fff3c4; color: black; border: 1px solid #c8a400;"));
  // A strip of its own below the pages, seen on every page: the window grows by its
  // height, so that it covers nothing of the pages' notices and rows.
  layout()->setSpacing(0);
  layout()->addWidget(m_settingsNotice);
}

void MainWindow::fitSettingsNotice() {
  const bool shown = m_settingsNotice && !m_settingsNotice->isHidden();
  const int strip = shown ? m_settingsNotice->heightForWidth(width()) : 0;
  if (strip == m_settingsStripHeight) return;
  resize(width(), height() + strip - m_settingsStripHeight);
  m_settingsStripHeight = strip;
  boundToScreen(this);
}

// --- actions ---------------------------------------------------------------------

void MainWindow::showFirmwareOffer(bool offered) {
  ui->firmwareUpdateAction->setEnabled(offered);
  ui->updateButton->setVisible(offered);
  // The start page's advice for a box in its bootloader depends on the offer.
  showLinkNotice();
}

void MainWindow::showFirmwareUpdate() { emit firmwareUpdateRequested(); }

QString MainWindow::manualFileName() const {
  return m_language.isGerman() ? QStringLiteral("Zuvanto_for_Easywave_de.pdf")
                               : QStringLiteral("Zuvanto_for_Easywave_en.pdf");
}

QUrl MainWindow::manualUrl() const {
  return QUrl::fromLocalFile(QDir(m_platform.programDir).filePath(manualFileName()));
}

QUrl MainWindow::websiteUrl() const { return QUrl::fromUserInput(m_platform.websiteHost); }

void MainWindow::openManual() {
  if (m_platform.desktop && !m_platform.desktop->open(manualUrl())) tellNotOpened(manualUrl());
}

void MainWindow::openWebsite() {
  if (m_platform.desktop && !m_platform.desktop->open(websiteUrl())) tellNotOpened(websiteUrl());
}

// Without a viewer or browser the user still learns where to find what was asked for.
void MainWindow::tellNotOpened(const QUrl &url) {
  QString text;
  if (url.isLocalFile()) {
    const QString path = QDir::toNativeSeparators(url.toLocalFile());
    text = QFileInfo::exists(url.toLocalFile())
               ? tr("The manual cannot be opened: no program for PDF files was found. It is the file %1.").arg(path)
               : tr("The manual cannot be opened: the file %1 is missing.").arg(path);
  } else {
    text = tr("The web site cannot be opened: no web browser was found. Its address is %1.").arg(url.toDisplayString());
  }
  centredMessageBox(text, QMessageBox::Information, QMessageBox::Ok);
}

void MainWindow::showUpdateWindow() { emit updateWindowRequested(); }

void MainWindow::showRemoteWindow() { emit remoteWindowRequested(); }

void MainWindow::onStartupTimer() {
  m_startupTimer->stop();
  emit startupCheckDue();
}
