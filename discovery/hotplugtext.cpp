#include "hotplugtext.h"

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
