// The bundled sample club site: a small HTTPS server on loopback that serves the files of
// its www/ folder and records every request, so the demo and the end-to-end tests can see
// what the shell asked for.
//
//   quorvane-sample-site --port 47831 --cert cert.pem --key key.pem --root www
//                        [--request-log requests.log] [--http-port 47832] [--scenario name]
//                        [--updates dir]
//
// /export?name=NAME answers with a small CSV file as an attachment named NAME.
// With --updates, /api/desktop/updates/<target>/<arch>/<version> answers with dir/latest.json
// (204 when there is none) and /updates/<file> serves dir/<file>. The targets "stall",
// "deep" and "huge" play a hostile endpoint. /no-content answers 204, /download-file a
// download, /slow-download one whose end never comes and /endless-download one that never
// stops coming.
#include <libsoup/soup.h>

#include <string_view>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct SiteOptions {
  int port = 47831;
  std::string cert;
  std::string key;
  std::filesystem::path root;
  std::string request_log;
  int http_port = 0;     // also serve plain http here (0: no)
  std::string scenario;  // /scenario.js serves www/scenarios/<name>.js (tests); empty: nothing
  std::filesystem::path updates;  // the published update (latest.json and the package)
};

struct Site {
  SiteOptions options;
  std::FILE* request_log = nullptr;
};

const char* content_type_for(const std::filesystem::path& path) {
  const auto ext = path.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

void record_request(Site& site, const char* method, const char* path, const char* query) {
  if (site.request_log == nullptr) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::fprintf(site.request_log, "%lld %s %s%s%s\n", static_cast<long long>(ms), method, path,
               query != nullptr ? "?" : "", query != nullptr ? query : "");
  std::fflush(site.request_log);
}

void respond(SoupServerMessage* msg, int status, const char* type, const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

// The start of an attachment sent in chunks, without a length: its body follows as it is appended.
void start_chunked_attachment(SoupServerMessage* msg, const char* file_name) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  const std::string disposition = std::string("attachment; filename=\"") + file_name + "\"";
  soup_message_headers_replace(headers, "Content-Disposition", disposition.c_str());
  soup_message_headers_set_content_type(headers, "application/octet-stream", nullptr);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

void handle_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto& site = *static_cast<Site*>(data);
  GUri* uri = soup_server_message_get_uri(msg);
  record_request(site, soup_server_message_get_method(msg), path, g_uri_get_query(uri));

  std::string relative = path;
  if (relative == "/scenario.js") {
    std::string body;
    if (!site.options.scenario.empty()) {
      std::ifstream in(site.options.root / "scenarios" / (site.options.scenario + ".js"), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      body = text.str();
    }
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    respond(msg, SOUP_STATUS_OK, "text/javascript; charset=utf-8", body);
    return;
  }
  constexpr std::string_view UPDATE_ENDPOINT = "/api/desktop/updates/";
  if (!site.options.updates.empty() && relative.rfind(UPDATE_ENDPOINT, 0) == 0) {
    // Targets of a hostile endpoint, for the tests: an answer that never comes, one nested
    // far too deep, and one far too large.
    const std::size_t from = UPDATE_ENDPOINT.size();
    const std::string target = relative.substr(from, relative.find('/', from) - from);
    if (target == "stall") {
      soup_server_message_pause(msg);
      return;
    }
    if (target == "deep" || target == "huge") {
      respond(msg, SOUP_STATUS_OK, "application/json",
              target == "deep" ? std::string(600000, '[') : std::string(50u << 20, ' '));
      return;
    }
    std::ifstream in(site.options.updates / "latest.json", std::ios::binary);
    if (!in) {
      soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
      return;
    }
    std::ostringstream body;
    body << in.rdbuf();
    respond(msg, SOUP_STATUS_OK, "application/json", body.str());
    return;
  }
  if (!site.options.updates.empty() && relative.rfind("/updates/", 0) == 0) {
    const std::string name = relative.substr(9);
    std::ifstream in(site.options.updates / name, std::ios::binary);
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos || !in) {
      respond(msg, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "Not found");
      return;
    }
    std::ostringstream body;
    body << in.rdbuf();
    respond(msg, SOUP_STATUS_OK, "application/vnd.debian.binary-package", body.str());
    return;
  }
  // Navigations that end without a new document: no content, and a response that becomes a
  // download.
  if (relative == "/no-content") {
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  // A site page that the server has moved to a plain-http page of the same host.
  if (relative == "/receipt-moved-to-http" && site.options.http_port != 0) {
    const std::string target = "http://localhost:" + std::to_string(site.options.http_port) + "/receipt";
    soup_server_message_set_redirect(msg, SOUP_STATUS_FOUND, target.c_str());
    return;
  }
  if (relative == "/download-file") {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Disposition",
                                 "attachment; filename=\"club-export.bin\"");
    respond(msg, SOUP_STATUS_OK, "application/octet-stream", std::string(64, 'x'));
    return;
  }
  if (relative == "/slow-download") {
    // A large attachment of which the first part comes at once and the rest never: a download
    // that stays under way.
    start_chunked_attachment(msg, "slow.bin");
    const std::string first(64 * 1024, 's');
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, first.data(), first.size());
    return;
  }
  if (relative == "/endless-download") {
    // An attachment without end (chunked, no length): a megabyte after each one written, for as
    // long as the client takes them.
    start_chunked_attachment(msg, "endless.bin");
    static const std::string chunk(1 << 20, 'e');
    auto append = +[](SoupServerMessage* m, gpointer) {
      soup_message_body_append(soup_server_message_get_response_body(m), SOUP_MEMORY_STATIC, chunk.data(),
                               chunk.size());
      soup_server_message_unpause(m);
    };
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(append), nullptr);
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, chunk.data(),
                             chunk.size());
    return;
  }
  if (relative == "/export") {
    // A site's export: an attachment the engine saves instead of showing.
    const char* query = g_uri_get_query(uri);
    std::string name = "export.csv";
    if (query != nullptr && std::strncmp(query, "name=", 5) == 0) name = query + 5;
    if (name.find_first_of("\"\r\n;") != std::string::npos) name = "export.csv";
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Disposition",
                                 ("attachment; filename=\"" + name + "\"").c_str());
    respond(msg, SOUP_STATUS_OK, "text/csv; charset=utf-8", "member,paid\nA. Member,yes\n");
    return;
  }
  if (relative == "/" ) {
    soup_server_message_set_redirect(msg, SOUP_STATUS_FOUND, "/club");
    return;
  }
  if (relative.find("..") != std::string::npos) {
    respond(msg, SOUP_STATUS_BAD_REQUEST, "text/plain; charset=utf-8", "bad path");
    return;
  }
  std::filesystem::path file = site.options.root / relative.substr(1);
  if (!file.has_extension()) file += ".html";
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    respond(msg, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "Not found");
    return;
  }
  std::ostringstream body;
  body << in.rdbuf();
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
  respond(msg, SOUP_STATUS_OK, content_type_for(file), body.str());
}

bool parse_options(int argc, char** argv, SiteOptions& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--port") {
      options.port = std::stoi(value);
    } else if (name == "--cert") {
      options.cert = value;
    } else if (name == "--key") {
      options.key = value;
    } else if (name == "--root") {
      options.root = value;
    } else if (name == "--request-log") {
      options.request_log = value;
    } else if (name == "--http-port") {
      options.http_port = std::stoi(value);
    } else if (name == "--scenario") {
      options.scenario = value;
    } else if (name == "--updates") {
      options.updates = value;
    } else {
      return false;
    }
  }
  return !options.cert.empty() && !options.key.empty() && !options.root.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Site site;
  if (!parse_options(argc, argv, site.options)) {
    std::fprintf(stderr,
                 "usage: %s --port N --cert cert.pem --key key.pem --root www [--request-log file]\n", argv[0]);
    return 2;
  }
  GError* error = nullptr;
  GTlsCertificate* cert =
      g_tls_certificate_new_from_files(site.options.cert.c_str(), site.options.key.c_str(), &error);
  if (cert == nullptr) {
    std::fprintf(stderr, "cannot load the certificate: %s\n", error->message);
    return 1;
  }
  if (!site.options.request_log.empty()) {
    site.request_log = std::fopen(site.options.request_log.c_str(), "a");
  }
  SoupServer* server = soup_server_new("tls-certificate", cert, nullptr);
  soup_server_add_handler(server, nullptr, handle_request, &site, nullptr);
  if (!soup_server_listen_local(server, static_cast<guint>(site.options.port), SOUP_SERVER_LISTEN_HTTPS, &error)) {
    std::fprintf(stderr, "cannot listen on port %d: %s\n", site.options.port, error->message);
    return 1;
  }
  if (site.options.http_port != 0) {
    // Plain http on a second port, for checking what the shell refuses to pages that are not https.
    SoupServer* plain = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(plain, nullptr, handle_request, &site, nullptr);
    if (!soup_server_listen_local(plain, static_cast<guint>(site.options.http_port), SOUP_SERVER_LISTEN_IPV4_ONLY,
                                  &error)) {
      std::fprintf(stderr, "cannot listen on port %d: %s\n", site.options.http_port, error->message);
      return 1;
    }
  }
  std::printf("sample site listening on https://localhost:%d/club\n", site.options.port);
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
