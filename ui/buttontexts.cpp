#include "buttontexts.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

void useOwnButtonTexts(QMessageBox &box) {
  const struct {
    QMessageBox::StandardButton button;
    const char *text;
  } texts[] = {
      {QMessageBox::Ok, QT_TRANSLATE_NOOP("ButtonTexts", "OK")},
      {QMessageBox::Yes, QT_TRANSLATE_NOOP("ButtonTexts", "Yes")},
      {QMessageBox::No, QT_TRANSLATE_NOOP("ButtonTexts", "No")},
      {QMessageBox::Cancel, QT_TRANSLATE_NOOP("ButtonTexts", "Cancel")},
      {QMessageBox::Close, QT_TRANSLATE_NOOP("ButtonTexts", "Close")},
  };
  for (const auto &t : texts)
    if (QAbstractButton *button = box.button(t.button))
      button->setText(QCoreApplication::translate("ButtonTexts", t.text));
}
