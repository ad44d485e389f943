// The floor of the start-up figure: a bare Qt window of the main window's size that
// reports its first paint, built with the same compiler and options.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "peakmemory.h"

class TBare : public QWidget {
protected:
  void paintEvent(QPaintEvent *) override {
    if (done_) return;
    done_ = true;
    QTimer::singleShot(0, this, [] {
      std::printf("painted %ld\n", PeakMemoryKiB());
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
  }

private:
  bool done_ = false;
};

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  TBare w;
  w.resize(900, 640);
  w.show();
  return app.exec();
}
