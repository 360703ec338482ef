#pragma once
// Small helpers shared by the test programs.
#include <QString>
#include <QTemporaryDir>

// The folder of the built program (catalogues, manuals, helper programs).
QString builtProgramDir();
// The source tree (fixtures, scripts).
QString sourceDir();

#include <QMessageBox>
#include <functional>

// Waits (polling the event loop) for the next modal message box and hands it to act,
// which must close it. Used to answer boxes that the code under test shows with exec().
void answerNextMessageBox(std::function<void(QMessageBox *)> act);

#include <QByteArray>

// Whole-file helpers for fixtures; writeFile creates the folder first.
QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &data);

class QProcess;
// Starts the built program (offscreen, its settings under home) with the given options;
// its output is merged. The caller waits for it and ends it.
void startProgram(QProcess &run, const QStringList &arguments, const QString &home);
QString programPath();  // the built zuvanto-configurator
