#include "updatewindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QShowEvent>
#include <QWindow>
#include <climits>

#include "errorreport.h"
#include "buttontexts.h"
#include "dialogplacement.h"
#include "ui_updatewindow.h"
#include "windowfit.h"

UpdateWindow::UpdateWindow(UpdateCheck *check, QWidget *parent)
    : QWidget(parent, Qt::Tool), ui(new Ui::UpdateWindow), m_check(check) {
  Q_INIT_RESOURCE(icons);  // the header picture lives in a static library
  // setupUi translates the design's texts with the language chosen at start-up; the
  // window keeps them until the next start.
  ui->setupUi(this);
  fitToScreen(this);
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  // The window may be built while a check runs, which asks its first question then.
  ui->startButton->setEnabled(!m_check->isRunning());
  connect(m_check, &UpdateCheck::runningChanged, this, [this](bool running) {
    ui->startButton->setEnabled(!running);
    if (running) repaint();  // the window shows the check's start before its first wait
  });
  connect(m_check, &UpdateCheck::captionChanged, ui->statusCaptionLabel, &QLabel::setText);
  connect(m_check, &UpdateCheck::statusChanged, this, &UpdateWindow::onStatusChanged);
  connect(m_check, &UpdateCheck::progressCleared, this, &UpdateWindow::onProgressCleared);
  connect(m_check, &UpdateCheck::progress, this, &UpdateWindow::onDownloadProgress);
  connect(ui->startButton, &QPushButton::clicked, this, guarded([this] { m_check->checkNow(); }));
  connect(ui->closeButton, &QPushButton::clicked, this, guarded([this] { onCloseClicked(); }));
}

UpdateWindow::~UpdateWindow() { delete ui; }

// --- the window ----------------------------------------------------------------

void UpdateWindow::showWithStartButton() {
  show();
  raise();
  ui->startButton->setEnabled(!m_check->isRunning());
  ui->startButton->setVisible(true);
}

void UpdateWindow::onShowing() {
  onProgressCleared();
  ui->statusLabel->clear();
  ui->statusCaptionLabel->setText(QStringLiteral("Web-Updater"));
}

void UpdateWindow::onClosing() { ui->startButton->setVisible(false); }

void UpdateWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // restored from the task bar, not shown by the program
  if (!m_positioned && parentWidget()) {
    m_positioned = true;
    // The frame is known once the native window exists, which it does by now.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QSize outer = size().grownBy(frame);
    move(centredDialogPosition(parentWidget()->frameGeometry(), outer));
  }
  runGuarded([this] { onShowing(); });
}

void UpdateWindow::closeEvent(QCloseEvent *event) {
  // Closing only hides the window; a running check goes on (only closeButton stops it).
  runGuarded([this] { onClosing(); });
  event->accept();
}

void UpdateWindow::keyPressEvent(QKeyEvent *event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      close();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // startButton is the window's default button.
      if (ui->startButton->isVisible() && ui->startButton->isEnabled()) {
        ui->startButton->click();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void UpdateWindow::onCloseClicked() {
  m_check->stop();
  close();
}

// --- what the check shows --------------------------------------------------------------

void UpdateWindow::onStatusChanged(const QString &status) {
  ui->statusLabel->setText(status);
  ui->statusLabel->repaint();  // the check may wait next, with events held back
}

void UpdateWindow::onProgressCleared() {
  ui->progressBar->setRange(0, 100);
  ui->progressBar->setValue(0);
}

void UpdateWindow::onDownloadProgress(qint64 received, qint64 total) {
  if (total <= 0) {
    ui->progressBar->setRange(0, 0);  // size not announced: a busy bar
    return;
  }
  // The bar counts in int; an installer beyond 2 GiB is shown in coarser steps.
  qint64 scale = 1;
  while (total / scale > INT_MAX) scale *= 1024;
  ui->progressBar->setRange(0, int(total / scale));
  ui->progressBar->setValue(int(qBound<qint64>(0, received, total) / scale));
}

// --- what the check asks ----------------------------------------------------------------

bool UpdateWindow::askToDownload(const QString &question) {
  return centredMessageBox(question, QMessageBox::Information, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void UpdateWindow::showWarning(const QString &text) {
  // The warnings are standard message dialogs, centred on the screen.
  QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("MainWindow", "Zuvanto Configurator"), text,
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  useOwnButtonTexts(box);
  box.exec();
}

void UpdateWindow::showDownload() {
  show();
  raise();
  activateWindow();
}

void UpdateWindow::announceClosing(const QString &text) {
  centredMessageBox(text, QMessageBox::Question, QMessageBox::Ok);
}
