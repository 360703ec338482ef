#include "portenumerator.h"

#include <algorithm>

void sortPortNames(QStringList &names) {
  std::stable_sort(names.begin(), names.end(),
                   [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}
