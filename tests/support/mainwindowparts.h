#pragma once
// Reading the main window in tests: its components by design name, and which page shows.

#include <QTabWidget>
#include <QtGlobal>

#include "programundertest.h"

template <class T>
T *part(const char *name) {
  T *c = mainWindow() ? mainWindow()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
  if (!c) qFatal("component %s missing", name);
  return c;
}

inline bool configurationPageShown() {
  auto *pager = part<QTabWidget>("pages");
  auto *page = part<QWidget>("configurationPage");
  return pager->isTabVisible(pager->indexOf(page)) && pager->currentWidget() == page;
}

inline bool startPageShown() {
  auto *pager = part<QTabWidget>("pages");
  // A current page that was hidden leaves the page area empty.
  return pager->currentWidget() == part<QWidget>("startPage") && pager->currentWidget()->isVisibleTo(pager) &&
         !pager->isTabVisible(pager->indexOf(part<QWidget>("configurationPage")));
}
