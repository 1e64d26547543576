// libFuzzer target: reads arbitrary bytes as a manifest signature and as a public-key setting.
// A signature that decodes is verified against a fixed throw-away key and payload, whole and in
// two chunks; both must agree, and whatever verifies must be one of the two signatures that key
// really made (no other encoding or comment may pass). A key that parses is tried against a real
// signature, which must verify only for the fixed key itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "updater/minisign.h"

using quorvane::Result;
using quorvane::updater::decode_signature;
using quorvane::updater::MinisignPublicKey;
using quorvane::updater::MinisignSignature;
using quorvane::updater::MinisignVerifier;
using quorvane::updater::parse_public_key;
using quorvane::updater::verify;

namespace {

// Throw-away key pair made for this target; its secret half was deleted after signing PAYLOAD.
constexpr std::string_view PUBLIC_KEY_SETTING =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTRCNTUxRTg1QkQ1MENEOApSV1RZRE5WYjZGRzE1RWQ3YlJjSERxdzNxcUE0"
    "dllCQUpKd3pXWHo5cUNJV2ZkUktYWFRVM2gxZAo=";
constexpr std::string_view PREHASHED_SIGNATURE =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVUWUROVmI2RkcxNUpXamZnTlJyRlNhTXJidW9N"
    "dFlDaHBYMzhMNUUrTDFUQytEdnpmWlpUbjh3bUJLZUdKb2VNSi9lUjZiZHQyNXI3TGRXaFdoWDFENVpEdjRycmxjU2drPQp0cnVzdGVkIGNvbW1l"
    "bnQ6IHRpbWVzdGFtcDoxNzAwMDAwMDAwIGZpbGU6cGF5bG9hZApKUlYyQnhXVXlDUkx1WlBlOFo3S3JYaDYxa0ZzUmtNSysyYUwzaDA2T3Qvam9B"
    "SDhscVJOamdoREk4ZVY0Sm41Z2p2UStFVm5kOUE3dldmcFB4eS9CZz09Cg==";
constexpr std::string_view LEGACY_SIGNATURE =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldUWUROVmI2RkcxNUlUNzFsZGJ0OUIwUnhrYWhE"
    "enpIQTBKOFBwSjkzclBxdkl5bUtxK3VLL3RDK2ZlU2R6UHhBUkFpOGZVQU1xcjdyY205cXhOTHdQdU1QbFVHMDBVdWdnPQp0cnVzdGVkIGNvbW1l"
    "bnQ6IHRpbWVzdGFtcDoxNzAwMDAwMDAwIGZpbGU6cGF5bG9hZApiVEIyZVlzUmZ1WkIxTG84bnNCRUJUMEhlWUJaR3FuNEpVQ3RTYUluTWZ0d0w0"
    "SnU4NHA3YUdNNlFNRDBJN1R6K3lWWjkra0lKMjlGUzFOTGhRM3NCUT09Cg==";
constexpr std::string_view PAYLOAD_TEXT = "fuzz payload";

std::span<const std::uint8_t> payload() {
  return {reinterpret_cast<const std::uint8_t*>(PAYLOAD_TEXT.data()), PAYLOAD_TEXT.size()};
}

struct Fixture {
  MinisignPublicKey key;
  MinisignSignature prehashed;
  MinisignSignature legacy;
};

[[noreturn]] void stop(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::abort();
}

const Fixture& fixture() {
  static const Fixture fixed = [] {
    auto key = parse_public_key(PUBLIC_KEY_SETTING);
    auto prehashed = decode_signature(PREHASHED_SIGNATURE);
    auto legacy = decode_signature(LEGACY_SIGNATURE);
    if (!key || !prehashed || !legacy) stop("the fixed key or signatures do not decode");
    return Fixture{*key, *prehashed, *legacy};
  }();
  static const bool fixture_verifies = [] {
    if (!verify(fixed.key, fixed.prehashed, payload()) || !verify(fixed.key, fixed.legacy, payload())) {
      stop("the fixed signatures do not verify");
    }
    return true;
  }();
  (void)fixture_verifies;
  return fixed;
}

bool same_signed_content(const MinisignSignature& a, const MinisignSignature& b) {
  return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

void check_signature(const MinisignSignature& signature, std::size_t split) {
  const Fixture& fixed = fixture();
  const auto whole = verify(fixed.key, signature, payload());

  Result<void> chunked;
  if (auto verifier = MinisignVerifier::start(fixed.key, signature)) {
    verifier->update(payload().first(split));
    verifier->update(payload().subspan(split));
    chunked = verifier->finish();
  } else {
    chunked = quorvane::fail(verifier.error());
  }
  if (whole.has_value() != chunked.has_value() || (!whole && whole.error() != chunked.error())) {
    stop("whole and chunked verification disagree");
  }
  if (whole && !same_signed_content(signature, fixed.prehashed) && !same_signed_content(signature, fixed.legacy)) {
    stop("a signature the key never made verified");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = size == 0 ? 0 : data[0] % (PAYLOAD_TEXT.size() + 1);

  if (auto signature = decode_signature(text)) check_signature(*signature, split);

  if (auto key = parse_public_key(text)) {
    if (verify(*key, fixture().prehashed, payload()) && !(*key == fixture().key)) {
      stop("a different key verified the fixed signature");
    }
  }
  return 0;
}
