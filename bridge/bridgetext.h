#pragma once
// The bridge speaks as zuvanto-ctl does: in the language of the user's locale, from
// the same catalogue.

#include <QCoreApplication>
#include <QString>

namespace bridgetext {

inline QString tr(const char *text) { return QCoreApplication::translate("zuvanto-ctl", text); }

}  // namespace bridgetext
