#include "platform/win32/default_paper.h"

#include <winspool.h>

#include <string>

#include "platform/win32_text/win32_text.h"

namespace quorvane::platform::win32 {

namespace {
// A length no paper has: a driver's value past it is not a paper length.
constexpr double LONGEST_PAPER_MM = 1000;

std::optional<std::wstring> default_printer_wide_name() {
  DWORD length = 0;
  GetDefaultPrinterW(nullptr, &length);
  if (length == 0) return std::nullopt;
  std::wstring name(length, L'\0');
  if (!GetDefaultPrinterW(name.data(), &length)) return std::nullopt;
  name.resize(name.find(L'\0') == std::wstring::npos ? name.size() : name.find(L'\0'));
  if (name.empty()) return std::nullopt;
  return name;
}
}  // namespace

std::optional<double> paper_length_mm(const PrinterPaperFacts& facts) {
  double tenths = 0;
  if ((facts.fields & DM_PAPERLENGTH) != 0 && facts.paper_length > 0) {
    tenths = facts.paper_length;
  } else if ((facts.fields & DM_PAPERSIZE) != 0) {
    for (const auto& [paper, size] : facts.papers) {
      if (paper == static_cast<WORD>(facts.paper_size)) tenths = size.y;
    }
  }
  const double mm = tenths / 10.0;
  if (!(mm > 0) || mm > LONGEST_PAPER_MM) return std::nullopt;
  return mm;
}

cups::QueuePapers printer_papers(const PrinterPaperFacts& facts) {
  cups::QueuePapers papers;
  for (const auto& [paper, size] : facts.papers) {
    if (size.x <= 0 || size.y <= 0) continue;
    papers.named.push_back({std::to_string(paper), size.x / 10.0, size.y / 10.0});
  }
  if (facts.min_extent && facts.max_extent && facts.min_extent->x > 0 && facts.min_extent->y > 0 &&
      facts.min_extent->x <= facts.max_extent->x && facts.min_extent->y <= facts.max_extent->y) {
    papers.custom = cups::CustomRange{facts.min_extent->x / 10.0, facts.min_extent->y / 10.0,
                                      facts.max_extent->x / 10.0, facts.max_extent->y / 10.0};
  }
  return papers;
}

PrinterPage page_for_printer(const PageSetup& page, const PrinterPaperFacts& facts) {
  PrinterPage fitted{page};
  if (!page.paper) return fitted;
  const std::optional<double> height = page.paper->height_mm ? page.paper->height_mm : paper_length_mm(facts);
  const cups::QueuePapers papers = printer_papers(facts);
  // Nothing to judge by: the page goes as asked, and the printer is left to make of it what it can.
  if (!height || (papers.named.empty() && !papers.custom)) return fitted;
  if (auto choice = cups::choose_paper(papers, page.paper->width_mm, *height)) {
    fitted.page.paper = PaperSize{choice->width_mm, choice->height_mm};
    fitted.page.orientation = choice->rotated ? PrintOrientation::Landscape : PrintOrientation::Portrait;
    return fitted;
  }
  // The printer's own paper, upright, and the page on it as it fits; the margins stay the page's.
  fitted.page.paper.reset();
  fitted.page.orientation = PrintOrientation::Portrait;
  fitted.paper_refused = true;
  return fitted;
}

std::optional<std::string> default_printer_name() {
  auto name = default_printer_wide_name();
  if (!name) return std::nullopt;
  return utf8(*name);
}

std::optional<PrinterPaperFacts> default_printer_paper_facts() {
  auto default_name = default_printer_wide_name();
  if (!default_name) return std::nullopt;
  std::wstring name = *default_name;

  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return std::nullopt;
  PrinterPaperFacts facts;
  facts.printer_name = utf8(name);
  bool read = false;
  std::wstring port;
  const LONG bytes = DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
  if (bytes > 0) {
    std::vector<BYTE> buffer(static_cast<std::size_t>(bytes));
    auto* devmode = reinterpret_cast<DEVMODEW*>(buffer.data());
    if (DocumentPropertiesW(nullptr, printer, name.data(), devmode, nullptr, DM_OUT_BUFFER) == IDOK) {
      facts.fields = devmode->dmFields;
      facts.paper_size = devmode->dmPaperSize;
      facts.paper_length = devmode->dmPaperLength;
      read = true;
    }
  }
  DWORD needed = 0;
  GetPrinterW(printer, 5, nullptr, 0, &needed);
  if (needed > 0) {
    std::vector<BYTE> info(needed);
    if (GetPrinterW(printer, 5, info.data(), needed, &needed)) {
      const auto* details = reinterpret_cast<const PRINTER_INFO_5W*>(info.data());
      if (details->pPortName != nullptr) port = details->pPortName;
    }
  }
  ClosePrinter(printer);
  if (!read) return std::nullopt;

  // The papers it offers, and the sizes of their own it takes.
  {
    const LPCWSTR on = port.empty() ? nullptr : port.c_str();
    const int count = DeviceCapabilitiesW(name.c_str(), on, DC_PAPERS, nullptr, nullptr);
    if (count > 0 && DeviceCapabilitiesW(name.c_str(), on, DC_PAPERSIZE, nullptr, nullptr) == count) {
      std::vector<WORD> papers(static_cast<std::size_t>(count));
      std::vector<POINT> sizes(static_cast<std::size_t>(count));
      if (DeviceCapabilitiesW(name.c_str(), on, DC_PAPERS, reinterpret_cast<LPWSTR>(papers.data()), nullptr) == count &&
          DeviceCapabilitiesW(name.c_str(), on, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr) == count) {
        for (int i = 0; i < count; ++i) facts.papers.emplace_back(papers[i], sizes[i]);
      }
    }
    // Each a POINTS packed into the result: the width in the low word, the length in the high.
    const LONG smallest = DeviceCapabilitiesW(name.c_str(), on, DC_MINEXTENT, nullptr, nullptr);
    const LONG largest = DeviceCapabilitiesW(name.c_str(), on, DC_MAXEXTENT, nullptr, nullptr);
    if (smallest > 0 && largest > 0) {
      facts.min_extent = POINT{static_cast<short>(LOWORD(smallest)), static_cast<short>(HIWORD(smallest))};
      facts.max_extent = POINT{static_cast<short>(LOWORD(largest)), static_cast<short>(HIWORD(largest))};
    }
  }
  return facts;
}

}  // namespace quorvane::platform::win32
