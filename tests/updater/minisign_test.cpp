/*
 * Tests signature checking against keys and signatures made by the real minisign tool, so that the
 * library is not merely compared with itself. The suite creates two key pairs once in a temporary
 * folder, and each test signs its payloads through the fixture. The signature files are then
 * wrapped in Base64, decoded, and verified whole or in chunks. For the refusals, small editing
 * helpers take a good file apart by line, change a line or a few decoded bytes and put it together
 * again, so that each case differs from a valid one in a known place. A failed tool run is
 * remembered and stops the tests that follow.
 */
#include "updater/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. The tool is started with it and so inherits PATH
// and the rest of the environment.
extern char** environ;

namespace quorvane::updater {
namespace {

using Bytes = std::vector<std::uint8_t>;
using quorvane::testing::read_text_file;
using quorvane::testing::TempDir;

const std::string DIFFERENT_KEY = "The signature was created with a different key than the one provided";
const std::string UNEXPECTED_ALGORITHM = "Unexpected signature algorithm";
const std::string VERIFICATION_FAILED = "The signature verification failed";
const std::string INVALID_ENCODING = "Invalid encoding in minisign data";
// Used both for signing and as the expected value; the tab inside it shows that the comment comes
// back byte for byte.
const std::string TRUSTED_COMMENT = "timestamp:1700000000\tfile:quorvane-setup.exe";

// The message repeats the rejected text in full, so a test must pass exactly what it gave to
// decode_signature.
std::string not_base64_message(const std::string& signature) {
  return "The signature " + signature +
         " could not be decoded, please check if it is a valid base64 string. The signature must be the contents "
         "of the signature file written when the installer was built.";
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string base64(std::string_view bytes) {
  // The length macro counts a closing NUL that sodium writes too: 42 bytes need 56 characters, so
  // 57 are reserved here.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Decoded bytes never outnumber the characters, so a buffer of the text's size is enough.
// Malformed text gives an empty vector.
Bytes unbase64(std::string_view text) {
  Bytes out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

// A final line end adds no empty line, so "a\nb\n" and "a\nb" both give two lines. A carriage
// return would stay at the end of its line.
std::vector<std::string> split_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    const auto end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The last line gets its line end too, so splitting and joining restores a file that ends in a
// newline.
std::string join_lines(const std::vector<std::string>& lines, const std::string& line_end = "\n") {
  std::string file;
  for (const auto& line : lines) file += line + line_end;
  return file;
}

// Runs a program found on PATH without a shell, its output appended to `log`; the exit status.
int run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  // The pointers borrow from `arguments`, which outlives the call. The array must end in a null
  // pointer.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With no input to read, a tool that asks a question meets end of file and can't hang the tests.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in the order they were added, so standard error joins the log only after
  // descriptor 1 has been opened on it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly. A start that fails, or a tool ended by a
  // signal, becomes -1, which no exit status can equal.
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Key pairs and signatures made by the minisign tool, once for the whole suite. The folder with
// the secret keys is removed when the suite ends.
struct ToolMaterial {
  TempDir dir{"quorvane-minisign"};
  std::string problem;  // empty when everything was made
  std::string public_key_file;        // key A
  std::string other_public_key_file;  // key B

  // -W makes a key without a password, so that signing can later run unattended. The name becomes
  // the file stem that sign() looks up.
  bool make_key(const std::string& name) {
    const auto pub = (dir.path() / (name + ".pub")).string();
    const auto sec = (dir.path() / (name + ".key")).string();
    return check(run_tool({"minisign", "-G", "-W", "-p", pub, "-s", sec}, log()), "key generation " + name);
  }

  // The .minisig file text for `payload` signed by key `name`.
  std::string sign(const std::string& name, const Bytes& payload, bool legacy) {
    const auto file = dir.path() / "payload";
    // The stream is a temporary that closes at the end of this statement, so the payload is
    // completely on disk before the tool reads it. Each call reuses the same two file names, which
    // is why the signature is returned as text.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    const auto signature = dir.path() / "payload.minisig";
    std::vector<std::string> arguments = {"minisign", "-S", "-s", (dir.path() / (name + ".key")).string(),
                                          "-m", file.string(), "-x", signature.string(), "-t", TRUSTED_COMMENT};
    // A legacy signature covers the payload itself, whereas the default one covers its hash.
    if (legacy) arguments.push_back("-l");
    if (!check(run_tool(arguments, log()), "signing with " + name)) return {};
    return read_text_file(signature);
  }

  std::filesystem::path log() const { return dir.path() / "tool.log"; }

  // Keeps only the first failure, because later ones usually follow from it. The text stays set,
  // so a single failed run also stops every later test in SetUp.
  bool check(int status, const std::string& what) {
    if (status == 0) return true;
    if (problem.empty()) {
      problem = "the minisign tool (needed on PATH) failed: " + what + " gave status " + std::to_string(status) +
                ": " + read_text_file(log());
    }
    return false;
  }
};

class MinisignTest : public ::testing::Test {
 protected:
  // Runs once before the first test. If key "a" can't be made, "b" isn't tried, and both public
  // key texts stay empty.
  static void SetUpTestSuite() {
    tool_ = std::make_unique<ToolMaterial>();
    if (tool_->make_key("a") && tool_->make_key("b")) {
      tool_->public_key_file = read_text_file(tool_->dir.path() / "a.pub");
      tool_->other_public_key_file = read_text_file(tool_->dir.path() / "b.pub");
    }
  }
  // Destroying the material also deletes the folder that holds the secret keys.
  static void TearDownTestSuite() { tool_.reset(); }

  // A fatal failure here keeps the test body from running, so the helpers below may count on both
  // keys being present.
  void SetUp() override { ASSERT_TRUE(tool_->problem.empty()) << tool_->problem; }

  // The result is dereferenced without a check, which relies on SetUp having passed.
  static MinisignPublicKey key() { return *parse_public_key(base64(tool_->public_key_file)); }
  static MinisignPublicKey other_key() { return *parse_public_key(base64(tool_->other_public_key_file)); }

  // Returns an empty string when the tool fails, after recording the failure; it can't stop the
  // test itself because it isn't void.
  static std::string sign(const Bytes& payload, bool legacy = false, const std::string& key_name = "a") {
    auto file = tool_->sign(key_name, payload, legacy);
    EXPECT_TRUE(tool_->problem.empty()) << tool_->problem;
    return file;
  }

  static inline std::unique_ptr<ToolMaterial> tool_;
};

const Bytes TEXT_PAYLOAD = bytes_of("MZ installer payload\n");

// Long enough to need 18 chunks of 4096 bytes, the last one partial. The values follow from the
// index (0, 16, 32, ...), so every run signs the same bytes.
Bytes binary_payload() {
  Bytes payload(70000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>((i * 131) >> 3);
  return payload;
}

// The payload fed in chunks of `chunk_size` bytes.
Result<void> verify_in_chunks(const MinisignPublicKey& key, const MinisignSignature& signature, const Bytes& payload,
                              std::size_t chunk_size) {
  // Starting can already fail, and that error is passed on unchanged, so callers see the same
  // texts as from verify().
  auto verifier = MinisignVerifier::start(key, signature);
  if (!verifier) return fail(verifier.error());
  // An empty payload never enters the loop, which tests finish() without any update. A chunk size
  // of zero would never end.
  for (std::size_t at = 0; at < payload.size(); at += chunk_size) {
    verifier->update(std::span(payload).subspan(at, std::min(chunk_size, payload.size() - at)));
  }
  return verifier->finish();
}

// Turns success into a text too, so that one comparison covers both outcomes and a mismatch prints
// the actual error.
std::string error_of(const Result<void>& result) { return result ? "(verified)" : result.error(); }

TEST_F(MinisignTest, SignaturesMadeByTheToolVerifyWholeAndInChunks) {
  const std::vector<std::pair<std::string, Bytes>> payloads = {
      {"text", TEXT_PAYLOAD}, {"binary", binary_payload()}, {"empty", {}}};
  for (const bool legacy : {false, true}) {
    for (const auto& [name, payload] : payloads) {
      const std::string what = name + (legacy ? " legacy" : " prehashed");
      const auto signature = decode_signature(base64(sign(payload, legacy)));
      ASSERT_TRUE(signature) << what << ": " << signature.error();
      // The second algorithm byte tells the two kinds apart, which proves that the tool really
      // made the one asked for.
      EXPECT_EQ(signature->algorithm[1], legacy ? 'd' : 'D') << what;
      EXPECT_EQ(signature->trusted_comment, TRUSTED_COMMENT) << what;
      EXPECT_EQ(error_of(verify(key(), *signature, payload)), "(verified)") << what;
      // The added one puts the whole payload into a single chunk and also keeps the size above
      // zero for the empty payload.
      for (const std::size_t chunk_size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, payload.size() + 1}) {
        EXPECT_EQ(error_of(verify_in_chunks(key(), *signature, payload, chunk_size)), "(verified)")
            << what << " in chunks of " << chunk_size;
      }
    }
  }
}

TEST_F(MinisignTest, AVerifierFinishesOnlyOnce) {
  const auto signature = decode_signature(base64(sign(TEXT_PAYLOAD)));
  ASSERT_TRUE(signature);
  auto verifier = MinisignVerifier::start(key(), *signature);
  ASSERT_TRUE(verifier);
  verifier->update(TEXT_PAYLOAD);
  EXPECT_TRUE(verifier->finish());
  // Feeding a finished verifier is allowed, but its next finish() must fail even though these are
  // the very bytes that were signed.
  verifier->update(TEXT_PAYLOAD);
  EXPECT_EQ(error_of(verifier->finish()), VERIFICATION_FAILED);
}

TEST_F(MinisignTest, PublicKeyIsReadFromTheEncodedFileOrTheBareKeyLine) {
  const auto lines = split_lines(tool_->public_key_file);
  ASSERT_EQ(lines.size(), 2u);
  // 56 characters hold 42 bytes: two for the algorithm, eight for the key id and 32 for the key
  // itself.
  ASSERT_EQ(lines[1].size(), 56u);
  ASSERT_EQ(base64(tool_->public_key_file).size(), 152u);
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"encoded file", base64(tool_->public_key_file)},
      {"encoded file with CRLF line ends", base64(join_lines(lines, "\r\n"))},
      {"encoded file without the last line end", base64(lines[0] + "\n" + lines[1])},
      {"bare key line", lines[1]},
      {"bare key line pasted with white space", "  " + lines[1] + "\n"},
  };
  const auto signature = decode_signature(base64(sign(TEXT_PAYLOAD)));
  ASSERT_TRUE(signature);
  for (const auto& [what, setting] : forms) {
    const auto parsed = parse_public_key(setting);
    ASSERT_TRUE(parsed) << what << ": " << parsed.error();
    EXPECT_EQ(*parsed, key()) << what;
    EXPECT_TRUE(verify(*parsed, *signature, TEXT_PAYLOAD)) << what;
  }
  // Without this, an equality that held for any two keys would pass the loop above.
  EXPECT_NE(key(), other_key());
}

TEST_F(MinisignTest, BadPublicKeysAreRefused) {
  const auto lines = split_lines(tool_->public_key_file);
  ASSERT_EQ(lines.size(), 2u);
  Bytes key_bytes = unbase64(lines[1]);
  ASSERT_EQ(key_bytes.size(), 42u);
  // Changes only the second algorithm byte, so the length stays right and nothing but the label
  // can cause the refusal.
  auto with_algorithm = [&](char second) {
    Bytes changed = key_bytes;
    changed[1] = static_cast<std::uint8_t>(second);
    return base64({reinterpret_cast<const char*>(changed.data()), changed.size()});
  };
  // The first group fails on form; its short key line has 52 characters, or 39 bytes in place of
  // 42. The last two rows are well formed but carry another label. 'D' is valid in a signature,
  // yet it is refused in a key.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"empty", "", INVALID_ENCODING},
      {"not Base64", "not a key!", INVALID_ENCODING},
      {"the file itself, not encoded", tool_->public_key_file, INVALID_ENCODING},
      {"encoded file without its key line", base64(lines[0] + "\n"), INVALID_ENCODING},
      {"encoded file with a short key line", base64(lines[0] + "\n" + lines[1].substr(0, 52) + "\n"),
       INVALID_ENCODING},
      {"encoded signature file", base64(sign(TEXT_PAYLOAD)), INVALID_ENCODING},
      {"bare key line with a prehashed algorithm", with_algorithm('D'), UNEXPECTED_ALGORITHM},
      {"encoded file with an unknown algorithm", base64(lines[0] + "\n" + with_algorithm('x') + "\n"),
       UNEXPECTED_ALGORITHM},
  };
  for (const auto& [what, setting, expected] : cases) {
    const auto parsed = parse_public_key(setting);
    EXPECT_EQ(parsed ? "(parsed)" : parsed.error(), expected) << what;
  }
}

// Edits of a tool-made signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  auto lines = split_lines(file);
  // at() throws on a line that isn't there, so a wrong index can't pass unnoticed.
  lines.at(index) = line;
  return join_lines(lines);
}

std::string with_signature_bytes(const std::string& file, const std::function<void(Bytes&)>& edit) {
  Bytes bytes = unbase64(split_lines(file).at(1));
  edit(bytes);
  return with_line(file, 1, base64({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
}

std::string with_global_signature_bytes(const std::string& file, const std::function<void(Bytes&)>& edit) {
  Bytes bytes = unbase64(split_lines(file).at(3));
  edit(bytes);
  return with_line(file, 3, base64({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
}

TEST_F(MinisignTest, MismatchesAreRefusedWholeAndInChunks) {
  const std::string prehashed = sign(TEXT_PAYLOAD);
  const std::string legacy = sign(TEXT_PAYLOAD, true);
  const std::string by_other_key = sign(TEXT_PAYLOAD, false, "b");
  // This is the whole 74-byte block; only bytes 2 to 9, copied in a case below, are the key id.
  const auto key_id_of_a = unbase64(split_lines(prehashed).at(1));
  ASSERT_EQ(key_id_of_a.size(), 74u);

  Bytes tampered = TEXT_PAYLOAD;
  // Flips the lowest bit, turning the "s" of "installer" into "r".
  tampered[5] ^= 0x01;
  const Bytes truncated(TEXT_PAYLOAD.begin(), TEXT_PAYLOAD.end() - 1);
  Bytes extended = TEXT_PAYLOAD;
  extended.push_back(0);

  struct Case {
    std::string what;
    std::string signature_file;
    Bytes payload;
    std::string expected;
  };
  // A foreign key id has its own message, but once the id is copied over, only the mathematics can
  // tell, and the general failure appears. Editing the trusted comment leaves the payload
  // signature intact, so those rows depend on the global signature. The relabelled rows make the
  // verifier check the signature against the wrong message, hash or payload.
  const std::vector<Case> cases = {
      {"signed by another key", by_other_key, TEXT_PAYLOAD, DIFFERENT_KEY},
      {"another key's signature claiming our key id",
       with_signature_bytes(by_other_key, [&](Bytes& b) { std::copy_n(key_id_of_a.begin() + 2, 8, b.begin() + 2); }),
       TEXT_PAYLOAD, VERIFICATION_FAILED},
      {"one payload byte changed, prehashed", prehashed, tampered, VERIFICATION_FAILED},
      {"one payload byte changed, legacy", legacy, tampered, VERIFICATION_FAILED},
      {"payload truncated, prehashed", prehashed, truncated, VERIFICATION_FAILED},
      {"payload truncated, legacy", legacy, truncated, VERIFICATION_FAILED},
      {"payload extended, prehashed", prehashed, extended, VERIFICATION_FAILED},
      {"empty payload", prehashed, {}, VERIFICATION_FAILED},
      {"trusted comment edited, prehashed", with_line(prehashed, 2, "trusted comment: timestamp:1800000000"),
       TEXT_PAYLOAD, VERIFICATION_FAILED},
      {"trusted comment edited, legacy", with_line(legacy, 2, "trusted comment: " + TRUSTED_COMMENT + " "),
       TEXT_PAYLOAD, VERIFICATION_FAILED},
      {"unknown algorithm", with_signature_bytes(prehashed, [](Bytes& b) { b[1] = 'x'; }), TEXT_PAYLOAD,
       UNEXPECTED_ALGORITHM},
      {"prehashed signature labelled legacy", with_signature_bytes(prehashed, [](Bytes& b) { b[1] = 'd'; }),
       TEXT_PAYLOAD, VERIFICATION_FAILED},
      {"legacy signature labelled prehashed", with_signature_bytes(legacy, [](Bytes& b) { b[1] = 'D'; }),
       TEXT_PAYLOAD, VERIFICATION_FAILED},
      {"signature byte changed", with_signature_bytes(prehashed, [](Bytes& b) { b[40] ^= 0x80; }), TEXT_PAYLOAD,
       VERIFICATION_FAILED},
      {"global signature byte changed", with_global_signature_bytes(prehashed, [](Bytes& b) { b[10] ^= 0x01; }),
       TEXT_PAYLOAD, VERIFICATION_FAILED},
  };
  for (const auto& c : cases) {
    const auto signature = decode_signature(base64(c.signature_file));
    // Every edited file still decodes, even with an unknown algorithm, so the expected errors must
    // come from verification.
    ASSERT_TRUE(signature) << c.what << ": " << signature.error();
    EXPECT_EQ(error_of(verify(key(), *signature, c.payload)), c.expected) << c.what;
    // Three bytes at a time split the 21-byte text into seven chunks, and the error must not
    // depend on that.
    EXPECT_EQ(error_of(verify_in_chunks(key(), *signature, c.payload, 3)), c.expected) << c.what << " in chunks";
  }
}

TEST_F(MinisignTest, SignatureTextThatIsNotBase64IsReportedWithTheText) {
  const std::string file = sign(TEXT_PAYLOAD);
  // Each text breaks strict Base64 in one way: "YWI" would need a closing "=", and "-" and "_"
  // belong to another alphabet. Even a single line end after valid text is refused, though a bare
  // public key line may have one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"the file itself, not encoded", file},
      {"stray character", "not base64!"},
      {"padding left off", "YWI"},
      {"a line end after the text", base64(file) + "\n"},
      {"URL-safe alphabet", "ab-_"},
  };
  for (const auto& [what, text] : cases) {
    const auto decoded = decode_signature(text);
    EXPECT_EQ(decoded ? "(decoded)" : decoded.error(), not_base64_message(text)) << what;
  }
}

TEST_F(MinisignTest, DamagedSignatureFilesAreEncodingErrors) {
  const std::string file = sign(TEXT_PAYLOAD);
  const auto lines = split_lines(file);
  ASSERT_EQ(lines.size(), 4u);
  // The outer Base64 is valid in each row, so the damage is met only inside. Four characters fewer
  // leave 72 of 74 bytes in the signature line and 63 of 64 in the global one. With the first
  // comment gone, the other lines each move up by one place.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"three lines", join_lines({lines[0], lines[1], lines[2]})},
      {"untrusted comment left out", join_lines({lines[1], lines[2], lines[3]})},
      {"signature line short", with_line(file, 1, lines[1].substr(0, lines[1].size() - 4))},
      {"signature line long", with_line(file, 1, lines[1] + "AAAA")},
      {"signature line not Base64", with_line(file, 1, "*" + lines[1].substr(1))},
      {"signature line with a trailing space", with_line(file, 1, lines[1] + " ")},
      {"trusted comment without its prefix", with_line(file, 2, TRUSTED_COMMENT)},
      {"global signature line short", with_line(file, 3, lines[3].substr(0, lines[3].size() - 4))},
      {"global signature line empty", join_lines({lines[0], lines[1], lines[2], ""})},
  };
  for (const auto& [what, damaged] : cases) {
    const auto decoded = decode_signature(base64(damaged));
    EXPECT_EQ(decoded ? "(decoded)" : decoded.error(), INVALID_ENCODING) << what;
  }
}

TEST_F(MinisignTest, LineEndVariantsOfTheSignatureFileVerify) {
  const std::string file = sign(TEXT_PAYLOAD);
  const auto lines = split_lines(file);
  ASSERT_EQ(lines.size(), 4u);
  // None of these changes touches signed data. A carriage return must be dropped from the trusted
  // comment, or both the comparison and the global signature would fail; the untrusted comment and
  // anything after the fourth line aren't covered by a signature.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CRLF line ends", join_lines(lines, "\r\n")},
      {"no line end after the last line", file.substr(0, file.size() - 1)},
      {"more text after the fourth line", file + "extra line\n"},
      {"any untrusted comment", with_line(file, 0, "untrusted comment: edited")},
  };
  for (const auto& [what, variant] : cases) {
    const auto signature = decode_signature(base64(variant));
    ASSERT_TRUE(signature) << what << ": " << signature.error();
    EXPECT_EQ(signature->trusted_comment, TRUSTED_COMMENT) << what;
    EXPECT_EQ(error_of(verify(key(), *signature, TEXT_PAYLOAD)), "(verified)") << what;
  }
}

}  // namespace
}  // namespace quorvane::updater
