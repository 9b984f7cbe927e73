// Draws the app bundle's pictures as PNG, from shapes only (no fonts, so every machine draws
// the same files). They are drawn large and scaled down where they are shown.
//   Logo.png             the app's logo: a screen holding a peacock-feather eye
//   cast.png             a device row's icon: a screen with broadcast waves
//   746-plus-circle.png  the "Connect via QR Code" row's icon: a plus in a circle
//   settings.png         the settings button: a gear
//   support.png          the support button: a question mark in a circle
//   guide1.png … guide5.png  the steps of the broadcast guide
// Usage: make-app-pictures <output folder>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>

namespace {

const QColor kNavy(16, 42, 92);
const QColor kTeal(0, 150, 150);
const QColor kGold(240, 184, 40);
const QColor kInk(0, 0, 0);

bool draw(const std::string& folder, const char* name, int width, int height,
          const std::function<void(QPainter&, double w, double h)>& paint) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, width, height);
  }
  std::string path = folder + "/" + name + ".png";
  if (!image.save(QString::fromStdString(path), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

QPen stroke(const QColor& color, double width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// The eye of a peacock feather: nested ovals, gold outside, teal, then navy.
void feather_eye(QPainter& p, QPointF centre, double size) {
  p.setPen(Qt::NoPen);
  const struct { double scale; QColor color; } rings[] = {
      {1.0, kGold}, {0.74, kTeal}, {0.46, kNavy}};
  for (const auto& ring : rings) {
    p.setBrush(ring.color);
    double w = size * ring.scale * 0.8, h = size * ring.scale;
    p.drawEllipse(QRectF(centre.x() - w / 2, centre.y() - h / 2 + size * (1 - ring.scale) * 0.12, w, h));
  }
}

void logo(QPainter& p, double w, double h) {
  QLinearGradient background(0, 0, w, h);
  background.setColorAt(0, QColor(22, 70, 150));
  background.setColorAt(1, QColor(0, 128, 128));
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(QRectF(0, 0, w, h), w * 0.22, h * 0.22);
  // The screen and its stand.
  QRectF screen(w * 0.14, h * 0.2, w * 0.72, h * 0.5);
  p.setBrush(QColor(255, 255, 255, 40));
  p.setPen(stroke(Qt::white, w * 0.035));
  p.drawRoundedRect(screen, w * 0.05, w * 0.05);
  p.drawLine(QPointF(w * 0.38, h * 0.8), QPointF(w * 0.62, h * 0.8));
  p.drawLine(QPointF(w * 0.5, h * 0.7), QPointF(w * 0.5, h * 0.8));
  feather_eye(p, screen.center(), h * 0.34);
}

void cast(QPainter& p, double w, double h) {
  double line = w * 0.08;
  p.setPen(stroke(kInk, line));
  p.setBrush(Qt::NoBrush);
  // The screen's outline, open at the lower left where the waves are.
  QPainterPath outline;
  outline.moveTo(w * 0.12, h * 0.42);
  outline.lineTo(w * 0.12, h * 0.22);
  outline.lineTo(w * 0.88, h * 0.22);
  outline.lineTo(w * 0.88, h * 0.8);
  outline.lineTo(w * 0.56, h * 0.8);
  p.drawPath(outline);
  QPointF corner(w * 0.12, h * 0.8);
  for (double r : {0.14, 0.28, 0.42}) {
    double side = 2 * r * w;
    p.drawArc(QRectF(corner.x() - side / 2, corner.y() - side / 2, side, side), 0, 90 * 16);
  }
  p.setBrush(kInk);
  p.setPen(Qt::NoPen);
  p.drawEllipse(corner, line * 0.6, line * 0.6);
}

void plus_circle(QPainter& p, double w, double h) {
  p.setPen(stroke(kInk, w * 0.08));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(w * 0.1, h * 0.1, w * 0.8, h * 0.8));
  p.drawLine(QPointF(w * 0.5, h * 0.3), QPointF(w * 0.5, h * 0.7));
  p.drawLine(QPointF(w * 0.3, h * 0.5), QPointF(w * 0.7, h * 0.5));
}

void gear(QPainter& p, double w, double h) {
  QPointF c(w / 2, h / 2);
  const int teeth = 8;
  double outer = w * 0.46, inner = w * 0.36;
  QPainterPath path;
  for (int i = 0; i < teeth * 4; ++i) {
    double angle = 2 * std::numbers::pi * i / (teeth * 4);
    double r = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
    QPointF point(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
    if (i == 0) path.moveTo(point);
    else path.lineTo(point);
  }
  path.closeSubpath();
  path.addEllipse(c, w * 0.14, h * 0.14);
  path.setFillRule(Qt::OddEvenFill);
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  p.drawPath(path);
}

void question(QPainter& p, double w, double h) {
  p.setPen(stroke(kInk, w * 0.08));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(w * 0.1, h * 0.1, w * 0.8, h * 0.8));
  QPainterPath hook;
  hook.arcMoveTo(QRectF(w * 0.36, h * 0.26, w * 0.28, h * 0.24), 160);
  hook.arcTo(QRectF(w * 0.36, h * 0.26, w * 0.28, h * 0.24), 160, -250);
  hook.lineTo(w * 0.5, h * 0.58);
  p.drawPath(hook);
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  p.drawEllipse(QPointF(w * 0.5, h * 0.7), w * 0.05, w * 0.05);
}

// Step n of the guide: the screen with n marks lit.
void guide(QPainter& p, double w, double h, int step) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(245, 247, 250));
  p.drawRoundedRect(QRectF(0, 0, w, h), h * 0.06, h * 0.06);
  QRectF screen(w * 0.2, h * 0.14, w * 0.6, h * 0.58);
  p.setPen(stroke(kNavy, h * 0.03));
  p.setBrush(Qt::white);
  p.drawRoundedRect(screen, h * 0.03, h * 0.03);
  feather_eye(p, screen.center(), screen.height() * 0.6);
  double gap = w * 0.1;
  double left = w / 2 - gap * 2;
  for (int i = 0; i < 5; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(i < step ? kTeal : QColor(200, 205, 215));
    p.drawEllipse(QPointF(left + gap * i, h * 0.86), h * 0.04, h * 0.04);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-app-pictures <output folder>\n");
    return 64;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  std::string folder = argv[1];
  bool ok = draw(folder, "Logo", 512, 512, logo) && draw(folder, "cast", 96, 96, cast) &&
            draw(folder, "746-plus-circle", 96, 96, plus_circle) && draw(folder, "settings", 96, 96, gear) &&
            draw(folder, "support", 96, 96, question);
  for (int step = 1; ok && step <= 5; ++step) {
    std::string name = "guide" + std::to_string(step);
    ok = draw(folder, name.c_str(), 640, 360, [step](QPainter& p, double w, double h) { guide(p, w, h, step); });
  }
  return ok ? 0 : 1;
}
