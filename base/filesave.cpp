#include "filesave.h"

#include <QFile>
#include <QSaveFile>

#include "systemerror.h"

namespace {

// Writes bytes into file and flushes them, returning why not all of them arrived.
// A disk that fills on the way cuts a write short, and Qt then has no reason to give
// ("Unknown error"): the rest is written once more, which meets the system's reason,
// or succeeds when room was made meanwhile.
QString writeAll(QSaveFile &file, const QByteArray &bytes) {
  qint64 done = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (done < bytes.size()) {
      const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
      if (written > 0) done += written;
    }
    // A small write stays in Qt's buffer and meets a full disk only when it is flushed;
    // QSaveFile::commit() would flush it and rename the file even when that fails. So
    // the flush is done and checked here, before anything is renamed.
    if (done == bytes.size() && file.flush()) return {};
  }
  if (file.error() == QFileDevice::ResourceError) return diskFullSystemText();
  return file.errorString();
}

}  // namespace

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
  if (const QString why = writeAll(file, bytes); !why.isEmpty()) {
    file.cancelWriting();
    return why;
  }
  if (!file.commit()) return file.errorString();
  return {};
}
