#pragma once
// Small helpers shared by the test programs.
#include <QString>
#include <QTemporaryDir>

// The folder of the built program (catalogues, manuals, helper programs).
QString builtProgramDir();
// The source tree (fixtures, scripts).
QString sourceDir();
