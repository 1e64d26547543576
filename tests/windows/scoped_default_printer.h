// A printer of the Wine prefix's own for a test, and the description its driver reads.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane::windows {

// A PostScript printer description offering only `papers` (name, width and length in points),
// the first its default: Wine's PostScript driver answers DeviceCapabilities from it.
inline std::string printer_description(const std::vector<std::tuple<std::string, double, double>>& papers) {
  std::string ppd = "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
                    "*LanguageEncoding: ISOLatin1\n*PCFileName: \"QTEST.PPD\"\n*Manufacturer: \"Quorvane Tests\"\n"
                    "*Product: \"(Test)\"\n*ModelName: \"Test\"\n*ShortNickName: \"Test\"\n*NickName: \"Test\"\n"
                    "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
                    "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
                    "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n";
  const std::string first = std::get<0>(papers.front());
  auto each = [&](const std::string& keyword, const std::function<std::string(double, double)>& value) {
    for (const auto& [name, width, length] : papers) ppd += "*" + keyword + " " + name + ": \"" + value(width, length) + "\"\n";
  };
  auto size = [](double width, double length) {
    return "<</PageSize[" + std::to_string(width) + " " + std::to_string(length) + "]/ImagingBBox null>>setpagedevice";
  };
  ppd += "*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: " + first + "\n";
  each("PageSize", size);
  ppd += "*CloseUI: *PageSize\n*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n";
  ppd += "*DefaultPageRegion: " + first + "\n";
  each("PageRegion", size);
  ppd += "*CloseUI: *PageRegion\n*DefaultImageableArea: " + first + "\n";
  each("ImageableArea", [](double width, double length) {
    return "0 0 " + std::to_string(width) + " " + std::to_string(length);
  });
  ppd += "*DefaultPaperDimension: " + first + "\n";
  each("PaperDimension", [](double width, double length) { return std::to_string(width) + " " + std::to_string(length); });
  return ppd;
}

// A printer of the prefix's own, on Wine's PostScript driver with a description of its own, the
// system's default printer while this lives; removed afterwards, and the earlier default put
// back. The tests of this program run one at a time: no other one prints meanwhile.
class ScopedDefaultPrinter {
 public:
  ScopedDefaultPrinter(const std::wstring& name, const std::string& description) : name_(name), driver_(name + L" Driver") {
    wchar_t old[512] = {};
    DWORD length = 512;
    if (GetDefaultPrinterW(old, &length)) old_default_ = old;
    // The driver's files are taken from the driver folder.
    wchar_t folder[MAX_PATH] = {};
    DWORD needed = 0;
    GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(folder), sizeof folder, &needed);
    data_file_ = std::filesystem::path(folder) / (name + L".ppd");
    std::ofstream(data_file_, std::ios::binary) << description;
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = driver_.data();
    std::wstring library = L"wineps.drv";
    std::wstring data = data_file_.wstring();
    driver.pDriverPath = library.data();
    driver.pDataFile = data.data();
    driver.pConfigFile = library.data();
    EXPECT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&driver), APD_COPY_NEW_FILES));
    std::wstring port = L"FILE:", processor = L"WinPrint", type = L"RAW";
    PRINTER_INFO_2W printer{};
    printer.pPrinterName = name_.data();
    printer.pPortName = port.data();
    printer.pDriverName = driver_.data();
    printer.pPrintProcessor = processor.data();
    printer.pDatatype = type.data();
    printer.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&printer));
    EXPECT_NE(added, nullptr) << GetLastError();
    if (added != nullptr) ClosePrinter(added);
    EXPECT_TRUE(SetDefaultPrinterW(name_.c_str()));
  }
  ~ScopedDefaultPrinter() {
    SetDefaultPrinterW(old_default_ ? old_default_->c_str() : nullptr);
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (OpenPrinterW(name_.data(), &printer, &access)) {
      DeletePrinter(printer);
      ClosePrinter(printer);
    }
    DeletePrinterDriverExW(nullptr, nullptr, driver_.data(), DPD_DELETE_ALL_FILES, 0);
    std::error_code ignored;
    std::filesystem::remove(data_file_, ignored);
  }
  ScopedDefaultPrinter(const ScopedDefaultPrinter&) = delete;
  ScopedDefaultPrinter& operator=(const ScopedDefaultPrinter&) = delete;

 private:
  std::wstring name_;
  std::wstring driver_;
  std::filesystem::path data_file_;
  std::optional<std::wstring> old_default_;
};

}  // namespace quorvane::windows
