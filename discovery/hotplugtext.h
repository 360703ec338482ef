#pragma once
// A text helper of the hot-plug rules: finding the ports that were not listed before.

#include <QString>
#include <QStringList>

// The entries of newList that are not in oldList, in newList's order. Entries are
// compared without regard to case; each entry of oldList cancels one equal entry
// (the first one), so a name listed twice in newList and once in oldList remains once.
QStringList listDifference(const QStringList &newList, const QStringList &oldList);
