/*
 * Turns printed output into one bitmap of dark and white dots and measures the bars on it in
 * millimetres. Three readers feed that bitmap: PDF pages go through pdftoppm and a PGM parser, ZPL
 * graphics through a hex decoder, and CPCL graphics straight from their raw bytes. Each reader
 * starts from an all-white image and only darkens dots, so absent or cut-off ZPL and CPCL data
 * stays white, while a short PGM throws. The dots per millimetre stored with the image are the
 * only link between dot counts and the lengths reported.
 */
#include "e2e/paper_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace quorvane::e2e {

namespace {

constexpr int PDF_DPI = 254;

// A file that can't be opened gives an empty string, which from_pgm then refuses for its missing
// P5 mark.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A binary PGM (P5) as pdftoppm writes it: dark where the grey is below the middle.
PaperImage from_pgm(const std::string& data, double dots_per_mm) {
  std::istringstream in(data);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  // Exactly one whitespace byte separates the header from the pixels; skipping more could swallow
  // pixels whose value happens to be a whitespace code.
  in.get();
  if (magic != "P5" || width <= 0 || height <= 0 || max != 255) throw std::runtime_error("not a grey PGM");
  PaperImage image(width, height, dots_per_mm);
  const std::size_t start = static_cast<std::size_t>(in.tellg());
  if (data.size() < start + static_cast<std::size_t>(width) * height) throw std::runtime_error("short PGM");
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Without the unsigned cast, greys from 128 up would be negative where char is signed, and
      // white paper would count as dark.
      if (static_cast<unsigned char>(data[start + static_cast<std::size_t>(y) * width + x]) < 128) image.set_dark(x, y);
    }
  }
  return image;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ZPL's compressed hex: G..Y repeat the next digit 1..19 times, g..z 20..400 times (adding up),
// ',' ends a row with zeros, '!' with ones, ':' repeats the row before.
std::vector<unsigned char> decode_zpl_graphic(const std::string& data, std::size_t total, std::size_t row_bytes) {
  std::vector<unsigned char> out;
  out.reserve(total);
  const std::size_t row_digits = row_bytes * 2;
  std::vector<int> row, previous(row_digits, 0);
  int repeat = 0;
  // Pads the row to full width with the fill digit, packs digit pairs into bytes and keeps the row
  // for ':'. With two bytes per row, "F," becomes F000, so F0 and 00.
  auto end_row = [&](int fill) {
    row.resize(row_digits, fill);
    for (std::size_t i = 0; i < row_digits; i += 2) out.push_back(static_cast<unsigned char>(row[i] << 4 | row[i + 1]));
    previous = row;
    row.clear();
  };
  for (char c : data) {
    if (out.size() >= total) break;
    if (c >= 'G' && c <= 'Y') {
      repeat += c - 'G' + 1;
    } else if (c >= 'g' && c <= 'z') {
      repeat += (c - 'g' + 1) * 20;
    } else if (c == ',') {
      end_row(0);
    } else if (c == '!') {
      end_row(15);
    } else if (c == ':') {
      // The copied row is already full, so the fill has no effect; before any row has ended,
      // previous is all zeros and ':' gives a white row.
      row = previous;
      end_row(0);
    } else if (int v = hex_value(c); v >= 0) {
      // Counts have added up by now: "gHF" is 20 + 2, so 22 F digits. No count means one digit.
      for (int i = 0; i < (repeat == 0 ? 1 : repeat); ++i) row.push_back(v);
      repeat = 0;
      if (row.size() >= row_digits) {
        // A run longer than the row is cut here and doesn't spill into the next row.
        row.resize(row_digits);
        end_row(0);
      }
    }
  }
  // Guarantees exactly total bytes, which the indexing in from_zpl relies on; rows that never
  // arrived are white.
  out.resize(total, 0);
  return out;
}

}  // namespace

// Both sides are widened before multiplying, so the dot count isn't computed in int.
PaperImage::PaperImage(int width, int height, double dots_per_mm)
    : width_(width), height_(height), dots_per_mm_(dots_per_mm),
      dots_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {}

std::vector<PaperImage> PaperImage::from_pdf(const std::filesystem::path& pdf) {
  char folder_template[] = "/tmp/quorvane-paper-XXXXXX";
  const char* folder = ::mkdtemp(folder_template);
  if (folder == nullptr) throw std::runtime_error("no temporary folder");
  const std::filesystem::path dir(folder);
  const std::string command = "pdftoppm -r " + std::to_string(PDF_DPI) + " -gray '" + pdf.string() + "' '" +
                              (dir / "page").string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  // Directory order is unspecified; pdftoppm pads page numbers with zeros, so sorting by name
  // gives page order.
  std::sort(files.begin(), files.end());
  std::vector<PaperImage> pages;
  // A page that fails to parse must not leave the temporary folder behind, so it is removed before
  // the exception goes on.
  try {
    for (const auto& f : files) pages.push_back(from_pgm(read_file(f), PDF_DPI / 25.4));
  } catch (...) {
    std::filesystem::remove_all(dir);
    throw;
  }
  std::filesystem::remove_all(dir);
  // A failing exit status is tolerated as long as some pages were rendered.
  if (status != 0 && pages.empty()) throw std::runtime_error("pdftoppm could not render " + pdf.string());
  return pages;
}

std::vector<PaperImage> PaperImage::from_zpl(const std::string& job, double dots_per_mm) {
  std::vector<PaperImage> labels;
  for (std::size_t at = job.find("~DG"); at != std::string::npos; at = job.find("~DG", at + 1)) {
    // ~DGname,total bytes,bytes per row,data
    const std::size_t first = job.find(',', at), second = job.find(',', first + 1), third = job.find(',', second + 1);
    if (third == std::string::npos) break;
    const std::size_t total = std::stoul(job.substr(first + 1, second - first - 1));
    const std::size_t row_bytes = std::stoul(job.substr(second + 1, third - second - 1));
    // The data runs to the next command prefix; without one, substr takes the rest of the job.
    const std::size_t end = job.find_first_of("^~", third + 1);
    const auto bytes = decode_zpl_graphic(job.substr(third + 1, end - third - 1), total, row_bytes);
    // The width is always whole bytes: 80 bytes per row are 640 dots, or 80 mm at 8 dots per mm.
    const int width = static_cast<int>(row_bytes * 8), height = static_cast<int>(total / row_bytes);
    PaperImage label(width, height, dots_per_mm);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The highest bit is the leftmost dot: x = 10 reads byte 1 with mask 0x20.
        if (bytes[static_cast<std::size_t>(y) * row_bytes + x / 8] & (0x80 >> (x % 8))) label.set_dark(x, y);
      }
    }
    labels.push_back(std::move(label));
  }
  return labels;
}

std::vector<PaperImage> PaperImage::from_cpcl(const std::string& job, double dots_per_mm) {
  std::vector<PaperImage> labels;
  // "! offset hdpi vdpi height quantity", then "PAGE-WIDTH w", "CG bytes rows x y <bytes>" lines,
  // and "PRINT" at the end of each label.
  for (std::size_t at = job.find("! 0 "); at != std::string::npos; at = job.find("! 0 ", at + 1)) {
    int offset = 0, hdpi = 0, vdpi = 0, height = 0, quantity = 0;
    if (std::sscanf(job.c_str() + at, "! %d %d %d %d %d", &offset, &hdpi, &vdpi, &height, &quantity) != 5) continue;
    const std::size_t end = job.find("PRINT", at);
    int width = 0;
    // A width found beyond this label's PRINT belongs to a later label and is ignored; 11 is the
    // length of "PAGE-WIDTH ".
    if (const auto w = job.find("PAGE-WIDTH ", at); w != std::string::npos && w < end) {
      width = std::atoi(job.c_str() + w + 11);
    }
    if (width <= 0 || height <= 0) continue;
    PaperImage label(width, height, dots_per_mm);
    for (std::size_t g = job.find("CG ", at); g != std::string::npos && g < end; g = job.find("CG ", g + 1)) {
      unsigned bytes = 0, rows = 0, x = 0, y = 0;
      int used = 0;
      // %n isn't counted in sscanf's result, so four conversions is a full match, and used then
      // tells how far the header reaches.
      if (std::sscanf(job.c_str() + g, "CG %u %u %u %u %n", &bytes, &rows, &x, &y, &used) != 4 || used == 0) continue;
      const std::size_t data = g + static_cast<std::size_t>(used);
      for (unsigned r = 0; r < rows; ++r) {
        for (unsigned b = 0; b < bytes; ++b) {
          const std::size_t i = data + static_cast<std::size_t>(r) * bytes + b;
          if (i >= job.size()) break;
          const auto byte = static_cast<unsigned char>(job[i]);
          for (int bit = 0; bit < 8; ++bit) {
            const int px = static_cast<int>(x + b * 8) + bit, py = static_cast<int>(y + r);
            // Dots outside the label are dropped, since set_dark does no bounds check.
            if ((byte & (0x80 >> bit)) && px < width && py < height) label.set_dark(px, py);
          }
        }
      }
      // Jumps over the raw bytes so that a "CG " among them isn't read as a command. The loop
      // searches from g + 1, hence the minus one: 20 bytes at 100 set g to 119 and the search
      // resumes at 120.
      g = data + static_cast<std::size_t>(rows) * bytes - 1;
    }
    labels.push_back(std::move(label));
  }
  return labels;
}

std::vector<Bar> PaperImage::bars() const {
  std::vector<Bar> found;
  auto row_has_dark = [&](int y) {
    for (int x = 0; x < width_; ++x) {
      if (dark(x, y)) return true;
    }
    return false;
  };
  for (int y = 0; y < height_;) {
    if (!row_has_dark(y)) {
      ++y;
      continue;
    }
    const int top = y;
    while (y < height_ && row_has_dark(y)) ++y;
    // y is now one past the band, so the middle stays inside it: rows 10 to 19 give (10 + 20) / 2
    // = 15, and a single row gives itself.
    const int middle = (top + y) / 2;
    int best_left = 0, best_width = 0;
    for (int x = 0; x < width_;) {
      if (!dark(x, middle)) {
        ++x;
        continue;
      }
      const int left = x;
      while (x < width_ && dark(x, middle)) ++x;
      // The strict comparison keeps the leftmost of equally wide runs.
      if (x - left > best_width) {
        best_width = x - left;
        best_left = left;
      }
    }
    // At 10 dots per mm, rows 10 to 19 become top 1 mm and height 1 mm.
    found.push_back(Bar{top / dots_per_mm_, (y - top) / dots_per_mm_, best_left / dots_per_mm_, best_width / dots_per_mm_});
  }
  return found;
}

std::string describe(const std::vector<Bar>& bars) {
  std::ostringstream out;
  // Three significant digits, not three decimals: 12.34 prints as 12.3.
  out.precision(3);
  for (const auto& b : bars) {
    out << "[top " << b.top_mm << " h " << b.height_mm << " left " << b.left_mm << " w " << b.width_mm << "] ";
  }
  return out.str();
}

}  // namespace quorvane::e2e
