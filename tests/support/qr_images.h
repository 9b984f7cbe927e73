#pragma once
// QR codes drawn by the qrencode program, and the frames a camera might give of them: turned,
// small in a large frame, or with noise. Frames are saved as PNG files in the test's home.

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <QTransform>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>

#include "support/test_support.h"

namespace pavonar::test {

// `text` as a QR code with `module` pixels a module; a null image when qrencode fails.
inline QImage qrencode_image(const std::string& text, int module) {
  const auto file = home() / ("qr-" + std::to_string(std::hash<std::string>{}(text)) + "-" + std::to_string(module) + ".png");
  const int status = QProcess::execute("qrencode", {"-o", QString::fromStdString(file.string()), "-s",
                                                    QString::number(module), "-m", "2", "--",
                                                    QString::fromStdString(text)});
  if (status != 0) return {};
  return QImage(QString::fromStdString(file.string()));
}

enum class QrFrame { plain, rotated, small, noisy };

inline void PrintTo(QrFrame kind, std::ostream* out) {
  constexpr const char* kNames[] = {"plain", "rotated", "small", "noisy"};
  *out << kNames[static_cast<int>(kind)];
}

// A camera-sized frame with the code in it. Other `variant`s turn the code further (by 10
// degrees each) and draw other noise.
inline QImage qr_frame(const std::string& text, QrFrame kind, int variant = 0) {
  const bool small = kind == QrFrame::small;
  QImage code = qrencode_image(text, small ? 2 : 5);
  if (code.isNull()) return {};
  QImage frame(small ? QSize(1280, 720) : QSize(640, 480), QImage::Format_RGB32);
  frame.fill(Qt::white);
  QPainter painter(&frame);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QTransform place;
  place.translate(small ? 900 : frame.width() / 2.0, small ? 500 : frame.height() / 2.0);
  if (kind == QrFrame::rotated) place.rotate(30 + 10 * variant);
  place.translate(-code.width() / 2.0, -code.height() / 2.0);
  painter.setTransform(place);
  painter.drawImage(0, 0, code);
  painter.end();
  if (kind == QrFrame::noisy) {
    std::mt19937 random(7 + variant);
    std::normal_distribution<double> noise(0, 40);
    for (int y = 0; y < frame.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
      for (int x = 0; x < frame.width(); ++x) {
        const int gray = std::clamp(int(qGray(line[x]) + noise(random)), 0, 255);
        line[x] = qRgb(gray, gray, gray);
      }
    }
  }
  return frame;
}

// A camera-sized frame with two codes side by side, as a camera might see two screens.
inline QImage qr_frame_pair(const std::string& left, const std::string& right) {
  const QImage codes[] = {qrencode_image(left, 4), qrencode_image(right, 4)};
  if (codes[0].isNull() || codes[1].isNull()) return {};
  QImage frame(QSize(800, 480), QImage::Format_RGB32);
  frame.fill(Qt::white);
  QPainter painter(&frame);
  for (int i = 0; i < 2; ++i)
    painter.drawImage(QPointF(200 + 400 * i - codes[i].width() / 2.0, 240 - codes[i].height() / 2.0), codes[i]);
  painter.end();
  return frame;
}

// Saves `frame` in the test's home; the file's path.
inline std::filesystem::path save_frame(const QImage& frame, const std::string& name) {
  const auto file = home() / (name + ".png");
  frame.save(QString::fromStdString(file.string()));
  return file;
}

}  // namespace pavonar::test
