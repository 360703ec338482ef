#pragma once
// A platform for window tests: every folder lives in one temporary directory, the
// desktop opener records what it was asked to open, and nothing touches the user's files.

#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

#include "desktopopener.h"
#include "platform.h"

// The tests' desktop opener: it records what it was asked to open, and opens nothing.
class RecordingOpener : public DesktopOpener {
 public:
  QList<QUrl> opened;
  bool refuses = false;  // as when there is no opener at all
  bool open(const QUrl &url) override {
    opened.append(url);
    return !refuses;
  }
};

struct TestPlatform {
  TestPlatform();
  QTemporaryDir root;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  Platform platform;

  QString path(const QString &relative) const { return root.filePath(relative); }
  QString firmwareDir() const { return platform.documentsDir + QStringLiteral("/Zuvanto Configurator/FWUpdate"); }
  // Writes the settings file as a user would by hand.
  void writeConfig(const QByteArray &content) const;
  QByteArray readConfig() const;
};
