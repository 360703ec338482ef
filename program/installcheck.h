#pragma once
// The files the program needs beside itself (catalogues, manuals, the helper programs
// of --demo), checked the way the program uses them. A package or install that lost
// one shows its fault here at once instead of as an untranslated window or a manual
// that does not open.

#include <QString>
#include <QStringList>

// One line per file, "<path>: ok" or "<path>: <what is wrong>", in a fixed order;
// allFound tells whether every line is ok.
QStringList checkProgramFiles(const QString &programDir, bool *allFound);
