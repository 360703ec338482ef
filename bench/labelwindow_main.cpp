// A second yardstick of bench/startup: the empty main window with one word in a label,
// the least a window with text needs (the font set-up, the first text measured and
// drawn), started and shown as the empty window is.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setCentralWidget(new QLabel(QStringLiteral("Zuvanto")));
  window.show();
  return app.exec();
}
