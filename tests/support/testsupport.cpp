#include "tests/support/testsupport.h"

#include <QCoreApplication>

QString builtProgramDir() { return qEnvironmentVariable("ZV_TEST_PROGRAM_DIR"); }
QString sourceDir() { return qEnvironmentVariable("ZV_SOURCE_DIR"); }
