// The floors of the start-up figure: a bare Qt window of the main window's size that
// reports its first paint, built with the same compiler and options.  Plain, it paints
// its background only; with --text it also draws a line of text, as every window of
// an application does (so its first paint includes setting up the fonts).
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

#include "peakmemory.h"

class TBare : public QWidget {
public:
  explicit TBare(bool text) : text_(text) {}

protected:
  void paintEvent(QPaintEvent *) override {
    if (text_) {
      QPainter p(this);
      p.drawText(rect(), Qt::AlignCenter, QStringLiteral("KAPL Integrated Development Environment"));
    }
    if (done_) return;
    done_ = true;
    QTimer::singleShot(0, this, [] {
      std::printf("painted %ld\n", PeakMemoryKiB());
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
  }

private:
  bool text_;
  bool done_ = false;
};

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  TBare w(argc > 1 && std::strcmp(argv[1], "--text") == 0);
  w.resize(900, 640);
  w.show();
  return app.exec();
}
