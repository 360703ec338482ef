#pragma once
// Opening a file or web address with the desktop's opener: a platform service
// (Platform::desktop). Some failures are known at once (there is no opener); others
// only when the opener gives up a moment later (nothing is registered for PDF files,
// no browser), which openFailed() tells. The system's opener is
// ui/systemdesktopopener.h; tests hand in one that records what it was asked.

#include <QObject>
#include <QUrl>

class DesktopOpener : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // False when the address cannot be opened at all.
  virtual bool open(const QUrl &url) = 0;

 signals:
  // An address that open() took could not be opened after all.
  void openFailed(const QUrl &url);
};
