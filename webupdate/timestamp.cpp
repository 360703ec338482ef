#include "timestamp.h"

#include <QDate>

bool isAllDigits(const QString &text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c.unicode() < '0' || c.unicode() > '9') return false;
  return true;
}

std::optional<FileStampTime> decodeFileStamp(const QString &stamp) {
  const QString head = stamp.left(12);
  if (head.size() < 12 || !isAllDigits(head)) return std::nullopt;
  FileStampTime t;
  t.year = head.mid(0, 4).toInt();
  t.month = head.mid(4, 2).toInt();
  t.day = head.mid(6, 2).toInt();
  t.hour = head.mid(8, 2).toInt();
  t.minute = head.mid(10, 2).toInt();
  if (t.year < 1 || !QDate::isValid(t.year, t.month, t.day)) return std::nullopt;
  if (t.hour > 23 || t.minute > 59) return std::nullopt;
  return t;
}

UpdateDecision decideUpdate(const QString &serverStamp, const std::optional<QString> &localStamp) {
  if (!isAllDigits(serverStamp)) return UpdateDecision::NoInformation;
  const auto server = decodeFileStamp(serverStamp);
  if (!server) return UpdateDecision::ServerError;
  auto local = decodeFileStamp(localStamp.value_or(QString::fromLatin1(kMissingLocalFileStamp)));
  if (!local) local = decodeFileStamp(QString::fromLatin1(kUndecodableLocalFileStamp));
  return *server > *local ? UpdateDecision::Offer : UpdateDecision::NotNeeded;
}

UpdateCheckResult evaluateUpdate(const QByteArray &serverFile, const QByteArray &publicKey,
                                 const QString &localVersionFile) {
  UpdateCheckResult r;
  const ServerVersionFile file = readServerVersionFile(serverFile, publicKey);
  r.fileStatus = file.status;
  if (file.status != VersionFileStatus::Usable) return r;
  r.server = file.info;
  r.decision = decideUpdate(file.info.fileStamp, readLocalFileStamp(localVersionFile));
  return r;
}
