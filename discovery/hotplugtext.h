#pragma once
// Text helpers of the hot-plug handlers: reading vendor and product numbers out of
// a device path, and finding the ports that were not listed before.

#include <QString>
#include <QStringList>

// The number written in hexadecimal in the (at most) four characters that follow
// the first occurrence of key in text. The key is searched case-sensitively
// ("VID_" does not find "vid_"); the digits may be upper or lower case. Near the
// end of the text fewer than four characters are read. Returns 0 when the key is
// empty or missing, when nothing follows it, or when any of those characters is
// not a hexadecimal digit ("2C4&").
int hexValueAfter(const QString &key, const QString &text);

// The entries of newList that are not in oldList, in newList's order. Entries are
// compared without regard to case; each entry of oldList cancels one equal entry
// (the first one), so a name listed twice in newList and once in oldList remains once.
QStringList listDifference(const QStringList &newList, const QStringList &oldList);
