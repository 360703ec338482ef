#pragma once
// The standard buttons of the program's message boxes in the user's language. Qt
// names them from its own catalogue (qtbase_*.qm), which is not installed beside the
// program on every system; the few buttons the program uses get texts from ours.

class QMessageBox;

void useOwnButtonTexts(QMessageBox &box);
