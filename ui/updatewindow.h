#pragma once
// The web update window: shows what the update check (webupdate/updatecheck.h) is
// doing, asks its questions in message boxes and lets the user start or stop it.
//
// A check waits for its downloads in nested event loops, so the window (closeButton)
// stays served while it runs; startButton stays disabled meanwhile.

#include <QPointer>
#include <QString>
#include <QWidget>

#include "updatecheck.h"

namespace Ui {
class UpdateWindow;
}

class UpdateWindow : public QWidget, public UpdateQuestions {
  Q_OBJECT

 public:
  UpdateWindow(UpdateCheck *check, QWidget *parent = nullptr);
  ~UpdateWindow() override;

  // Shows the window with startButton visible (the main window's updateWindowAction);
  // the button stays disabled while a check runs.
  void showWithStartButton();

  // --- UpdateQuestions ---------------------------------------------------------
  bool askToDownload(const QString &question) override;
  void showWarning(const QString &text) override;
  void showDownload() override;
  void announceClosing(const QString &text) override;

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

 private:
  void onCloseClicked();
  void onShowing();
  void onClosing();
  void onStatusChanged(const QString &status);
  void onProgressCleared();
  void onDownloadProgress(qint64 received, qint64 total);

  Ui::UpdateWindow *ui;
  QPointer<UpdateCheck> m_check;
  bool m_positioned = false;  // centred over the parent window once, then left alone
};
