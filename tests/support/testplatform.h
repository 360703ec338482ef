#pragma once
// A platform for window tests: every folder lives in one temporary directory, the
// desktop opener records what it was asked to open, and nothing touches the user's files.

#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include "platform.h"

struct TestPlatform {
  TestPlatform();
  QTemporaryDir root;
  Platform platform;
  QList<QUrl> opened;  // what the desktop opener was asked to open

  QString path(const QString &relative) const { return root.filePath(relative); }
  QString firmwareDir() const { return platform.documentsDir + QStringLiteral("/Zuvanto Configurator/FWUpdate"); }
  // Writes the settings file as a user would by hand.
  void writeConfig(const QByteArray &content) const;
  QByteArray readConfig() const;
};
