#include "hotplugtext.h"

int hexValueAfter(const QString &key, const QString &text) {
  if (key.isEmpty()) return 0;
  const qsizetype at = text.indexOf(key, 0, Qt::CaseSensitive);
  if (at < 0) return 0;
  const QStringView digits = QStringView(text).mid(at + key.size(), 4);
  if (digits.isEmpty()) return 0;
  int value = 0;
  for (const QChar c : digits) {
    const char16_t u = c.unicode();
    int d;
    if (u >= u'0' && u <= u'9')
      d = u - u'0';
    else if (u >= u'A' && u <= u'F')
      d = u - u'A' + 10;
    else if (u >= u'a' && u <= u'f')
      d = u - u'a' + 10;
    else
      return 0;
    value = value * 16 + d;
  }
  return value;
}

QStringList listDifference(const QStringList &newList, const QStringList &oldList) {
  QStringList remaining = newList;
  for (const QString &gone : oldList) {
    for (qsizetype i = 0; i < remaining.size(); ++i) {
      if (remaining.at(i).compare(gone, Qt::CaseInsensitive) == 0) {
        remaining.removeAt(i);
        break;
      }
    }
  }
  return remaining;
}
