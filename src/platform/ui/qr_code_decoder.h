#pragma once
// QR codes in a picture, through ZXing-cpp: QR codes only, any rotation, the slower passes
// that also find small or noisy codes. Safe to call from any thread.

#include <QImage>

#include <string>
#include <vector>

namespace pavonar::ui {

// The texts of the QR codes found (as UTF-8), in ZXing's order; none for a null image.
std::vector<std::string> decode_qr_codes(const QImage& image);

}  // namespace pavonar::ui
