#include "filesave.h"

#include <QFile>
#include <QSaveFile>

QString saveFileWhole(const QString &path, const QByteArray &bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    // An existing file it may not write QSaveFile refuses with a sentence of its own;
    // the system's reason (a read-only file system, no permission) comes from opening
    // the file to append, which changes nothing in it.
    QFile existing(path);
    if (existing.exists() && !existing.open(QIODevice::Append)) return existing.errorString();
    return file.errorString();
  }
  // A small write stays in Qt's buffer and meets a full disk only when it is flushed;
  // QSaveFile::commit() would flush it and rename the file even when that fails. So
  // the flush is done and checked here, before anything is renamed.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    const QString why = file.errorString();
    file.cancelWriting();
    return why;
  }
  if (!file.commit()) return file.errorString();
  return {};
}
