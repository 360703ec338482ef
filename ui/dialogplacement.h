#pragma once
// Where the program's dialogs and secondary windows come up: centred over the window
// they belong to, frame over frame.

#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a dialog of the given size goes so that its centre lies on the centre of
// the active window's frame (div rounds toward zero).
QPoint centredDialogPosition(const QRect &activeFrame, const QSize &dialogSize);

// Moves a dialog to the centredDialogPosition() over owner's frame (none: it stays).
void placeDialogOver(QWidget *dialog, const QWidget *owner);

// Places dialog over the nearest of its ancestors that is on screen (none: it stays).
void placeDialogOverVisibleAncestor(QWidget *dialog);

// Moves a window that has not been shown yet, whose own frame is therefore not known,
// so that its centre lies on the centre of owner's frame.
void centreOver(QWidget *window, const QWidget *owner);

// A standard message dialog centred over the active window; returns the button chosen.
int centredMessageBox(const QString &text, QMessageBox::Icon kind, QMessageBox::StandardButtons buttons);
