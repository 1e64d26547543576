#include "printers.h"

#include <windows.h>
#include <winspool.h>

#include <cmath>

#include "platform/win32_text/win32_text.h"

namespace quorvane::stand_in {

namespace {

constexpr double DRIVER_UNIT_MM = 0.1;

std::optional<std::wstring> default_printer() {
  DWORD length = 0;
  GetDefaultPrinterW(nullptr, &length);
  if (length == 0) return std::nullopt;
  std::wstring name(length, L'\0');
  if (!GetDefaultPrinterW(name.data(), &length)) return std::nullopt;
  name.resize(wcsnlen(name.c_str(), name.size()));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<PrinterTakes> printer_takes(const std::string& wanted) {
  std::optional<std::wstring> name = wanted.empty() ? default_printer() : std::optional(platform::win32::wide(wanted));
  if (!name) return std::nullopt;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name->data(), &printer, nullptr)) return std::nullopt;
  PrinterTakes takes;
  takes.name = platform::win32::utf8(*name);
  std::wstring port;
  DWORD needed = 0;
  GetPrinterW(printer, 5, nullptr, 0, &needed);
  if (needed > 0) {
    std::vector<BYTE> info(needed);
    if (GetPrinterW(printer, 5, info.data(), needed, &needed)) {
      const auto* details = reinterpret_cast<const PRINTER_INFO_5W*>(info.data());
      if (details->pPortName != nullptr) port = details->pPortName;
    }
  }
  short own_paper = 0;
  const LONG bytes = DocumentPropertiesW(nullptr, printer, name->data(), nullptr, nullptr, 0);
  if (bytes > 0) {
    std::vector<BYTE> buffer(static_cast<std::size_t>(bytes));
    auto* devmode = reinterpret_cast<DEVMODEW*>(buffer.data());
    if (DocumentPropertiesW(nullptr, printer, name->data(), devmode, nullptr, DM_OUT_BUFFER) == IDOK &&
        (devmode->dmFields & DM_PAPERSIZE) != 0) {
      own_paper = devmode->dmPaperSize;
    }
  }
  ClosePrinter(printer);

  const LPCWSTR on = port.empty() ? nullptr : port.c_str();
  const int count = DeviceCapabilitiesW(name->c_str(), on, DC_PAPERS, nullptr, nullptr);
  if (count <= 0 || DeviceCapabilitiesW(name->c_str(), on, DC_PAPERSIZE, nullptr, nullptr) != count) return std::nullopt;
  std::vector<WORD> ids(static_cast<std::size_t>(count));
  std::vector<POINT> sizes(static_cast<std::size_t>(count));
  DeviceCapabilitiesW(name->c_str(), on, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), nullptr);
  DeviceCapabilitiesW(name->c_str(), on, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr);
  for (int i = 0; i < count; ++i) {
    PrinterPaper paper{ids[i], sizes[i].x * DRIVER_UNIT_MM, sizes[i].y * DRIVER_UNIT_MM};
    takes.papers.push_back(paper);
    if (paper.id == own_paper) takes.own_paper = paper;
  }
  if (!takes.own_paper && !takes.papers.empty()) takes.own_paper = takes.papers.front();
  {
    const LONG smallest = DeviceCapabilitiesW(name->c_str(), on, DC_MINEXTENT, nullptr, nullptr);
    const LONG largest = DeviceCapabilitiesW(name->c_str(), on, DC_MAXEXTENT, nullptr, nullptr);
    if (smallest > 0 && largest > 0) {
      takes.smallest = PrinterPaper{DMPAPER_USER, LOWORD(smallest) * DRIVER_UNIT_MM, HIWORD(smallest) * DRIVER_UNIT_MM};
      takes.largest = PrinterPaper{DMPAPER_USER, LOWORD(largest) * DRIVER_UNIT_MM, HIWORD(largest) * DRIVER_UNIT_MM};
    }
  }
  return takes;
}

std::optional<PrinterPaper> paper_taken(const PrinterTakes& printer, double width_mm, double height_mm) {
  // Stricter than any driver: a named paper only to the driver's own unit, and upright only.
  const auto same = [](double a, double b) { return std::abs(a - b) <= DRIVER_UNIT_MM / 2 + 1e-9; };
  for (const auto& paper : printer.papers) {
    if (same(paper.width_mm, width_mm) && same(paper.height_mm, height_mm)) return paper;
  }
  if (printer.smallest && printer.largest && width_mm >= printer.smallest->width_mm - 1e-9 &&
      width_mm <= printer.largest->width_mm + 1e-9 && height_mm >= printer.smallest->height_mm - 1e-9 &&
      height_mm <= printer.largest->height_mm + 1e-9) {
    return PrinterPaper{DMPAPER_USER, width_mm, height_mm};
  }
  return std::nullopt;
}

}  // namespace quorvane::stand_in
