// Draws the broadcast bundle's two pictures and writes them as JPEG:
//   dummy_please_wait_1280x720.jpg  what the receiver shows until the first frame exists
//   1x1.jpg                         what it gets once the broadcast has finished
// Usage: make-bundle-pictures <output folder>

#include <turbojpeg.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// 5 × 7 capitals, one string of five bits per row.
const std::map<char, std::array<const char*, 7>> kFont = {
    {'A', {"01110", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'C', {"01110", "10001", "10000", "10000", "10000", "10001", "01110"}},
    {'E', {"11111", "10000", "10000", "11110", "10000", "10000", "11111"}},
    {'G', {"01110", "10001", "10000", "10111", "10001", "10001", "01111"}},
    {'I', {"01110", "00100", "00100", "00100", "00100", "00100", "01110"}},
    {'L', {"10000", "10000", "10000", "10000", "10000", "10000", "11111"}},
    {'M', {"10001", "11011", "10101", "10101", "10001", "10001", "10001"}},
    {'N', {"10001", "11001", "10101", "10011", "10001", "10001", "10001"}},
    {'O', {"01110", "10001", "10001", "10001", "10001", "10001", "01110"}},
    {'P', {"11110", "10001", "10001", "11110", "10000", "10000", "10000"}},
    {'R', {"11110", "10001", "10001", "11110", "10100", "10010", "10001"}},
    {'S', {"01111", "10000", "10000", "01110", "00001", "00001", "11110"}},
    {'T', {"11111", "00100", "00100", "00100", "00100", "00100", "00100"}},
    {'W', {"10001", "10001", "10001", "10101", "10101", "10101", "01010"}},
    {'.', {"00000", "00000", "00000", "00000", "00000", "01100", "01100"}},
    {' ', {"00000", "00000", "00000", "00000", "00000", "00000", "00000"}},
};

// Pixels lie row by row from the top, three bytes each with no padding between rows, which is the
// layout write_jpeg expects. The buffer starts zeroed.
struct Canvas {
  std::vector<unsigned char> rgb = std::vector<unsigned char>(kWidth * kHeight * 3);
  // Points outside the picture are dropped, so callers may draw across an edge without checking.
  void set(int x, int y, unsigned char r, unsigned char g, unsigned char b) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    // For x = 2, y = 1 the pixel starts at byte (1280 + 2) * 3 = 3846.
    auto* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
    p[0] = r, p[1] = g, p[2] = b;
  }
};

// Draws one line of text centred across the picture, each font bit becoming a square of scale ×
// scale pixels. Only the characters in kFont may be used: at() throws std::out_of_range for
// others, lower case included.
void draw_text(Canvas& c, const std::string& text, int centre_y, int scale, unsigned char grey) {
  // Five columns for the glyph and one for the gap after it.
  const int advance = 6 * scale;
  // The last letter's gap is taken off so that it does not push the text to the left. "PLEASE
  // WAIT" at scale 16 has 11 * 96 - 16 = 1040 visible pixels, so x starts at 120 and 120 remain on
  // the right.
  int x = (kWidth - static_cast<int>(text.size()) * advance + scale) / 2;
  const int top = centre_y - 7 * scale / 2;
  for (char ch : text) {
    const auto& glyph = kFont.at(ch);
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (glyph[row][col] == '1')
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx) c.set(x + col * scale + dx, top + row * scale + dy, grey, grey, grey);
    x += advance;
  }
}

// Returns false if compressing, opening or writing fails. The rows must be packed: the pitch of 0
// tells the library that a row is width * 3 bytes.
bool write_jpeg(const std::string& path, const unsigned char* rgb, int width, int height, int quality) {
  tjhandle tj = tjInitCompress();
  // With a null buffer the library allocates the output itself, which is why it is released with
  // tjFree and not free.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  bool ok = tjCompress2(tj, rgb, width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, 0) == 0;
  if (ok) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ok = f && std::fwrite(jpeg, 1, size, f) == size;
    if (f) std::fclose(f);
  }
  tjFree(jpeg);
  tjDestroy(tj);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 64;
  }
  const std::string out = argv[1];

  // Later calls to set overwrite earlier ones, so the background has to be painted before the text
  // and the dots. Down the picture green rises from 24 to 53 and blue from 48 to 119.
  Canvas c;
  // A dark blue vertical gradient keeps the text readable on any TV.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      c.set(x, y, 16, static_cast<unsigned char>(24 + y / 24), static_cast<unsigned char>(48 + y / 10));
  // At scale 16 the letters are 112 pixels high and cover rows 244 to 355, clear of the second
  // line, which starts at row 453.
  draw_text(c, "PLEASE WAIT", 300, 16, 255);
  draw_text(c, "STARTING SCREEN MIRRORING", 470, 5, 200);
  // A row of dots under the text.
  for (int i = 0; i < 3; ++i)
    for (int dy = -8; dy <= 8; ++dy)
      for (int dx = -8; dx <= 8; ++dx)
        if (dx * dx + dy * dy <= 64) c.set(kWidth / 2 + (i - 1) * 40 + dx, 560 + dy, 200, 200, 200);

  const unsigned char black[3] = {0, 0, 0};
  // The second picture is not attempted when the first one fails.
  bool ok = write_jpeg(out + "/dummy_please_wait_1280x720.jpg", c.rgb.data(), kWidth, kHeight, 85) &&
            write_jpeg(out + "/1x1.jpg", black, 1, 1, 90);
  if (!ok) std::fprintf(stderr, "make-bundle-pictures: cannot write to %s\n", out.c_str());
  return ok ? 0 : 1;
}
