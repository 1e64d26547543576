/*
 * Checks how an updater payload is recognised and unpacked into an installer, and how the command
 * lines that start that installer are built. Fixture builders write real zip archives through a
 * temporary folder and lay out ar archives by hand; the tests pass them to installer_from_payload
 * and compare kind, extension and bytes, or the one refusal text. The argument tests compare exact
 * strings, and a small splitter reads a built line back to prove that nothing was lost. The
 * damaged-archive test patches fixed zip header offsets, so it first checks that the fixture
 * really has its fields there.
 */
#include "updater/installer_payload.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace quorvane::updater {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The eight bytes that open a compound document, the container format of .msi packages. None of
// them is zero, so the plain literal is not cut short.
const std::string MSI_MAGIC = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

struct ZipEntry {
  std::string name;
  std::string data;
  // Zero means stored, that is, copied into the archive without compression.
  int method = Z_DEFLATED;
};

// A real archive, written by minizip's own writer.
Bytes make_zip(const std::vector<ZipEntry>& entries) {
  // The folder goes away when this function returns, so the archive has to be read into memory
  // before then.
  const testing::TempDir dir("installer-payload-zip");
  const std::string path = (dir.path() / "fixture.zip").string();
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zip, nullptr);
  // A fatal gtest assertion needs a void function, so the failure is recorded with EXPECT and the
  // function leaves by hand before minizip gets a null handle.
  if (zip == nullptr) return {};
  for (const ZipEntry& entry : entries) {
    const zip_fileinfo info{};
    const int level = entry.method == Z_DEFLATED ? Z_DEFAULT_COMPRESSION : 0;
    EXPECT_EQ(zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, entry.method, level),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())), ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  // Closing writes the central directory; read before this call, the file would not be a complete
  // archive.
  EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
  return bytes_of(testing::read_text_file(path));
}

// One ar member header: name, mtime, uid, gid, mode, size, terminator.
std::string ar_member(std::string name, const std::string& data, std::string terminator = "`\n") {
  // Pads with spaces to the fixed column width, and cuts longer text, so the later fields keep
  // their offsets.
  auto field = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  // The columns add up to 16 + 12 + 6 + 6 + 8 + 10 = 58 bytes, and the two-byte terminator makes
  // 60. Members start at even offsets, so odd data gets one newline of padding that the size field
  // doesn't count: "c" is recorded as 1 but takes 2 bytes.
  return field(std::move(name), 16) + field("0", 12) + field("0", 6) + field("0", 6) + field("100644", 8) +
         field(std::to_string(data.size()), 10) + terminator + data + (data.size() % 2 == 1 ? "\n" : "");
}

// Only the first name varies. The layout is 8 bytes of magic, a 60-byte header and 4 bytes of
// data, and the tests below cut the package at these offsets.
std::string deb_with_first_member(const std::string& name) {
  return "!<arch>\n" + ar_member(name, "2.0\n") + ar_member("control.tar.xz", "c") + ar_member("data.tar.xz", "d");
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(InstallerPayloadTest, RecognisesEachWindowsInstallerKind) {
  // The s suffix keeps the zero bytes; as a plain C string the text would end after three bytes.
  const std::string exe = "MZ\x90\0\3\0 the executable"s;
  const std::string msi = MSI_MAGIC + "compound document body";
  struct Case {
    const char* label;
    Bytes payload;
    PayloadKind kind;
    const char* extension;
    std::string bytes;
  };
  // Inside a zip the entry name decides, not the content: the extension is matched without regard
  // to case, the first match in archive order wins, and text files and folder entries are passed
  // over. The empty .exe entry shows that no "MZ" is demanded of an unpacked entry, whereas a bare
  // payload is recognised by its leading bytes.
  const std::vector<Case> cases = {
      {"bare executable", bytes_of(exe), PayloadKind::NsisExecutable, ".exe", exe},
      {"bare msi", bytes_of(msi), PayloadKind::MsiPackage, ".msi", msi},
      {"zip, deflated exe", make_zip({{"app-setup.exe", exe}}), PayloadKind::NsisExecutable, ".exe", exe},
      {"zip, stored msi, upper case", make_zip({{"App.MSI", msi, 0}}), PayloadKind::MsiPackage, ".msi", msi},
      {"zip, text then msi", make_zip({{"notes.txt", "read me"}, {"app.msi", msi}}), PayloadKind::MsiPackage, ".msi",
       msi},
      {"zip, first of msi and exe", make_zip({{"a.msi", msi}, {"b.exe", exe}}), PayloadKind::MsiPackage, ".msi", msi},
      {"zip, folder entry first", make_zip({{"bin/", ""}, {"bin/Setup.Exe", exe}}), PayloadKind::NsisExecutable,
       ".exe", exe},
      {"zip, empty exe entry", make_zip({{"empty.exe", ""}}), PayloadKind::NsisExecutable, ".exe", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto file = installer_from_payload(c.payload, InstallerPlatform::Windows);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->kind, c.kind);
    EXPECT_EQ(file->extension, c.extension);
    EXPECT_EQ(text_of(file->bytes), c.bytes);
  }
}

TEST(InstallerPayloadTest, RefusesEverythingElseWithOneText) {
  const std::string exe = "MZ the executable";
  struct Case {
    const char* label;
    Bytes payload;
    InstallerPlatform platform;
  };
  const auto windows = InstallerPlatform::Windows;
  const auto on_linux = InstallerPlatform::Linux;
  // Most rows stop just short of something acceptable: one letter of "MZ", seven of the eight .msi
  // signature bytes, an end record with no entries before it, or names where .exe is not last and
  // .msi is followed by a slash. The remaining rows give a valid installer to the other platform.
  // The sv suffix keeps the zero bytes of the empty archive.
  const std::vector<Case> cases = {
      {"empty", {}, windows},
      {"garbage", bytes_of("#!/bin/sh\nrm -rf ~\n"), windows},
      {"PK alone", bytes_of("PK"), windows},
      {"PK and a central-directory marker", bytes_of("PK\1\2 not a zip"sv), windows},
      {"zip marker, no archive", bytes_of("PK\3\4 not really a zip at all"sv), windows},
      {"empty zip", bytes_of("PK\5\6\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv), windows},
      {"zip with only text", make_zip({{"notes.txt", "read me"}}), windows},
      {"zip, extension not last", make_zip({{"setup.exe.txt", exe}, {"setup.msi/", ""}}), windows},
      {"M alone", bytes_of("M"), windows},
      {"msi signature cut short", bytes_of(MSI_MAGIC.substr(0, 7)), windows},
      {"debian package on windows", bytes_of(deb_with_first_member("debian-binary")), windows},
      {"executable on linux", bytes_of(exe), on_linux},
      {"msi on linux", bytes_of(MSI_MAGIC + "body"), on_linux},
      {"zip with exe on linux", make_zip({{"setup.exe", exe}}), on_linux},
      {"empty on linux", {}, on_linux},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto file = installer_from_payload(c.payload, c.platform);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), "invalid updater binary format");
  }
}

// A package is accepted by its ar structure, so each refused row breaks one part of it: the magic,
// the first name, the header terminator or a length.
TEST(InstallerPayloadTest, DebianPackageNeedsDebianBinaryAsItsFirstMember) {
  struct Case {
    const char* label;
    std::string payload;
    bool accepted;
  };
  const std::string good = deb_with_first_member("debian-binary");
  // The cuts count from the 8-byte magic. 8 + 59 leaves the header one byte short, and 8 + 60 + 3
  // leaves three of the four data bytes that the header promises. A name may carry one closing
  // slash, as some ar writers add, but not two.
  const std::vector<Case> cases = {
      {"space padded name", good, true},
      {"name ending in slash", deb_with_first_member("debian-binary/"), true},
      {"only member", "!<arch>\n" + ar_member("debian-binary", "2.0\n"), true},
      {"other member first", "!<arch>\n" + ar_member("control.tar.xz", "c") + ar_member("debian-binary", "2.0\n"),
       false},
      {"longer name", deb_with_first_member("debian-binaryx"), false},
      {"two slashes", deb_with_first_member("debian-binary//"), false},
      {"header without terminator", "!<arch>\n" + ar_member("debian-binary", "2.0\n", "\n\n"), false},
      {"header cut short", good.substr(0, 8 + 59), false},
      {"magic alone", "!<arch>\n", false},
      {"member longer than the payload", good.substr(0, 8 + 60 + 3), false},
      {"wrong magic", "!<ARCH>\n" + good.substr(8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto file = installer_from_payload(bytes_of(c.payload), InstallerPlatform::Linux);
    ASSERT_EQ(file.has_value(), c.accepted) << (file ? "" : file.error());
    if (!c.accepted) {
      EXPECT_EQ(file.error(), "invalid updater binary format");
      // A refused payload has no file to look at, so the checks below would read an absent value.
      continue;
    }
    EXPECT_EQ(file->kind, PayloadKind::DebianPackage);
    EXPECT_EQ(file->extension, ".deb");
    EXPECT_EQ(text_of(file->bytes), c.payload);
  }
}

// Writes the low byte first, as zip headers store numbers: 0x01020304 becomes 04 03 02 01. The
// four bytes must already exist, since the vector isn't grown.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Starts from the highest byte, at + 3, and shifts it up as the lower ones join, which undoes
// put_u32.
std::uint32_t get_u32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

// The exe entry's CRC and sizes sit in its local header (at 0) and in its central-directory
// record; a damaged entry has both changed alike, so only the data can disagree with them.
TEST(InstallerPayloadTest, RefusesAZipEntryThatDoesNotMatchItsHeader) {
  // The varied digits (0, 919, 838, ...) keep the deflated data long enough for a byte at offset
  // 40 to be damaged.
  std::string exe = "MZ";
  for (int i = 0; i < 2000; ++i) exe += std::to_string(i * 7919 % 1000);
  for (const int method : {Z_DEFLATED, 0}) {
    const Bytes zip = make_zip({{"setup.exe", exe, method}});
    ASSERT_GT(zip.size(), 30u);
    const std::string text = text_of(zip);
    // This marker opens a central-directory record. The size comparison at central + 24 confirms
    // that the match is the record and not a chance run of data bytes.
    const std::size_t central = text.find("PK\1\2");
    ASSERT_NE(central, std::string::npos);
    const std::uint32_t size = get_u32(zip, 22);
    const std::uint32_t crc = get_u32(zip, 14);
    ASSERT_EQ(size, exe.size());
    ASSERT_EQ(get_u32(zip, central + 24), size);

    // Works on a fresh copy each time, so no case inherits another's damage. The compressed sizes,
    // at 18 and central + 20, stay as they were; only the CRC and the uncompressed size change.
    const auto with_header = [&](std::uint32_t new_crc, std::uint32_t new_size) {
      Bytes damaged = zip;
      put_u32(damaged, 14, new_crc);
      put_u32(damaged, central + 16, new_crc);
      put_u32(damaged, 22, new_size);
      put_u32(damaged, central + 24, new_size);
      return damaged;
    };
    Bytes flipped_data = zip;
    // The data follows 30 fixed header bytes, the 9 letters of "setup.exe" and an extra field
    // whose length is stored at 28 and 29, low byte first.
    const std::size_t data_at = 30 + 9 + (zip[28] | (zip[29] << 8));
    flipped_data[data_at + 40] ^= 0x55;

    struct Case {
      const char* label;
      Bytes payload;
    };
    // One byte too many or too few must be noticed as well as a wrong checksum. The limit row
    // claims a single byte more than MAX_ZIP_ENTRY_BYTES while the real data stays small, so it is
    // the claimed size that is out of range.
    const std::vector<Case> cases = {
        {"size one larger", with_header(crc, size + 1)},
        {"size one smaller", with_header(crc, size - 1)},
        {"size over the limit", with_header(crc, static_cast<std::uint32_t>(MAX_ZIP_ENTRY_BYTES + 1))},
        {"wrong crc", with_header(crc ^ 1u, size)},
        {"damaged data", flipped_data},
    };
    // The untouched archive must pass first; otherwise the refusals below could come from the
    // fixture and not from the edits.
    ASSERT_TRUE(installer_from_payload(zip, InstallerPlatform::Windows).has_value());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (method == 0 ? ", stored" : ", deflated"));
      const auto file = installer_from_payload(c.payload, InstallerPlatform::Windows);
      ASSERT_FALSE(file.has_value());
      EXPECT_EQ(file.error(), "invalid updater binary format");
    }
  }
}

// Collects paths relative to root. The directory iterator promises no order, and the set makes two
// listings comparable.
std::set<std::string> tree_of(const std::filesystem::path& root) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    names.insert(entry.path().lexically_relative(root).string());
  }
  return names;
}

TEST(InstallerPayloadTest, AnEntryNameIsOnlyDataAndNothingIsWritten) {
  const Bytes zip = make_zip({{"../../evil.exe", "MZ planted"}, {"app.exe", "MZ real"}});
  const testing::TempDir root("installer-payload-cwd");
  // Two levels down, "../../evil.exe" would land directly in root, where tree_of would see it.
  const auto inner = root.path() / "a" / "b";
  std::filesystem::create_directories(inner);
  const auto before = tree_of(root.path());
  const auto previous_dir = std::filesystem::current_path();
  std::filesystem::current_path(inner);
  const auto file = installer_from_payload(zip, InstallerPlatform::Windows);
  // Restored before the assertions, because a failing ASSERT returns at once and would leave later
  // tests in a folder that is about to be removed.
  std::filesystem::current_path(previous_dir);

  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->extension, ".exe");
  EXPECT_EQ(text_of(file->bytes), "MZ planted");
  EXPECT_EQ(tree_of(root.path()), before);
}

TEST(InstallerArgumentsTest, NsisArgumentsForEveryModeWithAndWithoutRestart) {
  const std::vector<std::string> current = {"--profile", "two words"};
  using Args = std::vector<std::string>;
  struct Case {
    InstallMode mode;
    bool restart;
    Args expected;
  };
  // Everything after /ARGS belongs to the application, so it comes last, and "two words" stays one
  // element because quoting happens later. With BasicUi the restart flag changes nothing here,
  // unlike in the .msi command.
  const std::vector<Case> cases = {
      {InstallMode::Passive, false, {"/P", "/UPDATE"}},
      {InstallMode::Passive, true, {"/P", "/UPDATE", "/R", "/ARGS", "--profile", "two words"}},
      {InstallMode::Quiet, false, {"/S", "/UPDATE"}},
      {InstallMode::Quiet, true, {"/S", "/UPDATE", "/R", "/ARGS", "--profile", "two words"}},
      {InstallMode::BasicUi, false, {"/UPDATE"}},
      {InstallMode::BasicUi, true, {"/UPDATE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << ", restart " << c.restart);
    EXPECT_EQ(nsis_arguments(c.mode, c.restart, current), c.expected);
  }
  // With nothing to hand over, /ARGS still closes the list.
  EXPECT_EQ(nsis_arguments(InstallMode::Passive, true, {}), (Args{"/P", "/UPDATE", "/R", "/ARGS"}));
}

TEST(InstallerArgumentsTest, MsiCommandForEveryModeWithAndWithoutRestart) {
  const std::string system32 = R"(C:\Windows\System32)";
  const std::string package = R"(C:\Users\Ann Lee\AppData\Local\Temp\update\app.msi)";
  using Args = std::vector<std::string>;
  struct Case {
    InstallMode mode;
    bool restart;
    Args expected;
  };
  // The package path stays unquoted despite its space, since each element is still a separate
  // argument. The LAUNCHAPPARGS value is different: its quotes are part of the property syntax and
  // are already in place.
  const std::vector<Case> cases = {
      {InstallMode::Passive, false, {"/i", package, "/passive", "/promptrestart"}},
      {InstallMode::Passive,
       true,
       {"/i", package, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="--profile work")"}},
      {InstallMode::Quiet, false, {"/i", package, "/quiet", "/promptrestart"}},
      {InstallMode::Quiet,
       true,
       {"/i", package, "/quiet", "/promptrestart", "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="--profile work")"}},
      {InstallMode::BasicUi, false, {"/i", package, "/qb+", "/promptrestart"}},
      {InstallMode::BasicUi,
       true,
       {"/i", package, "/qb+", "/promptrestart", "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="--profile work")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << ", restart " << c.restart);
    const Command command = msi_command(system32, package, c.mode, c.restart, {"--profile", "work"});
    EXPECT_EQ(command.program, R"(C:\Windows\System32\msiexec.exe)");
    EXPECT_EQ(command.arguments, c.expected);
  }
  EXPECT_EQ(msi_command(system32, package, InstallMode::Passive, true, {}).arguments.back(), R"(LAUNCHAPPARGS="")");
}

// The relaunch arguments survive both parsers: msiexec reads the property value (doubled
// quotes), and the application splits that value as its command line.
TEST(InstallerArgumentsTest, MsiRelaunchArgumentsKeepSpacesQuotesAndBackslashes) {
  const Command command = msi_command(R"(C:\Windows\System32)", R"(C:\Temp dir\app.msi)", InstallMode::Passive, true,
                                      {"--open", R"(C:\my dir\)", R"(say "hi")"});
  // Two layers of quoting meet here. The path first becomes "C:\my dir\\", its last backslash
  // doubled so that it doesn't escape the closing quote; then each quote is doubled for the
  // property value, giving ""C:\my dir\\"".
  EXPECT_EQ(command.arguments.back(), R"(LAUNCHAPPARGS="--open ""C:\my dir\\"" ""say \""hi\""""")");
  // The property already carries its quotes, so it goes into the line unchanged, while the package
  // path is quoted for its space.
  EXPECT_EQ(msiexec_command_line(command.arguments),
            R"(/i "C:\Temp dir\app.msi" /passive /promptrestart AUTOLAUNCHAPP=True )"
            R"(LAUNCHAPPARGS="--open ""C:\my dir\\"" ""say \""hi\""""")");
  EXPECT_EQ(msiexec_command_line({"/i", "", R"(C:\no-space\app.msi)"}), R"(/i "" C:\no-space\app.msi)");
}

// How CommandLineToArgvW splits a parameters string (backslashes escape only before a quote).
std::vector<std::string> split_like_windows(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string argument;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      // A run of backslashes is read as a whole, because its meaning depends on what follows.
      // Before a quote each pair gives one backslash and an odd one left over makes the quote
      // literal: five and a quote give two and a quote. Elsewhere the run is kept as it is.
      if (c == '\\') {
        std::size_t backslashes = 0;
        for (; i < line.size() && line[i] == '\\'; ++i) ++backslashes;
        const bool before_quote = i < line.size() && line[i] == '"';
        argument.append(before_quote ? backslashes / 2 : backslashes, '\\');
        if (before_quote && backslashes % 2 == 1) {
          argument.push_back('"');
          ++i;
        }
        continue;
      }
      // A bare quote only switches the mode and isn't stored, so a lone "" still ends up as an
      // empty argument.
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      argument.push_back(c);
      ++i;
    }
    arguments.push_back(argument);
  }
  return arguments;
}

TEST(InstallerArgumentsTest, WindowsCommandLineQuotesAsCommandLineToArgvWReadsIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"/P", "/UPDATE"}, "/P /UPDATE"},
      {{""}, R"("")"},
      {{"two words"}, R"("two words")"},
      {{"tab\there"}, "\"tab\there\""},
      {{R"(say "hi")"}, R"("say \"hi\"")"},
      {{R"(C:\dir\)"}, R"(C:\dir\)"},
      {{R"(C:\my dir\)"}, R"("C:\my dir\\")"},
      {{R"(a\\"b)"}, R"("a\\\\\"b")"},
      {{R"(a\b c)"}, R"("a\b c")"},
      {{"/ARGS", "", "x", "y z"}, R"(/ARGS "" x "y z")"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line = windows_command_line(c.arguments);
    EXPECT_EQ(line, c.line);
    // Comparing with the split line guards against an expected string that is itself quoted
    // wrongly.
    EXPECT_EQ(split_like_windows(line), c.arguments);
  }
}

}  // namespace
}  // namespace quorvane::updater
