// The desktop app. Its screens come with the app layer; for now it opens its main window.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window("Pavonar");
  window.setWindowTitle("Pavonar");
  window.resize(375, 667);
  window.show();
  return app.exec();
}
