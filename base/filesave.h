#pragma once
// Replacing a file whole. The new bytes are written beside the file, flushed and
// checked, and only then renamed over it: a full disk, a read-only folder or a
// failing device leave the old file byte for byte as it was, and no temporary file
// stays behind.

#include <QByteArray>
#include <QString>

// Returns why path could not be replaced, in the system's words (kept as they are so
// that a message made from them later follows the language then chosen:
// localizedSystemText() of systemerror.h says them in it); empty when every byte
// is in the file.
QString saveFileWhole(const QString &path, const QByteArray &bytes);
