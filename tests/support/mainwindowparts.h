#pragma once
// Reading the main window in tests: its components by design name, and which page shows.

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QTabWidget>
#include <QtGlobal>
#include <QtTest>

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

// Chooses the port list's current entry again as the user does: in its popup list, by
// the Return key. An empty list offers nothing to choose; the key goes to the list.
inline void choosePortAgain() {
  auto *list = part<QComboBox>("portList");
  if (list->count() == 0 || list->currentIndex() < 0) {
    QTest::keyClick(list, Qt::Key_Return);
    return;
  }
  list->showPopup();
  QAbstractItemView *view = list->view();
  view->setCurrentIndex(list->model()->index(list->currentIndex(), list->modelColumn()));
  QTest::keyClick(view, Qt::Key_Return);
}

// Chooses a language in the main window's language menu.
inline void chooseLanguage(const char *actionName) { part<QAction>(actionName)->trigger(); }
