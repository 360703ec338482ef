// The yardstick of bench/startup: an empty Qt main window, built with the same compiler,
// options and Qt as the program, started and shown as the program starts and shows its
// main window.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.show();
  return app.exec();
}
