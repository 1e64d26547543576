#include "platform/print/cups/default_printer.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "platform/print/cups/device_paper_cache.h"

namespace quorvane::platform::cups {

namespace {

// printer-state-reasons (IPP registry) that stop output whatever their suffix: the printer is
// unreachable, paused or shutting down, or paper cannot pass.
constexpr std::array<std::string_view, 10> STOPPING_REASONS = {
    "offline",   "paused",     "moving-to-paused", "shutdown",       "timed-out",
    "media-jam", "cover-open", "door-open",        "interlock-open", "spool-area-full",
};
// Reasons that stop output unless the printer only warns of them (a "-warning": another tray
// still has paper, say).
constexpr std::array<std::string_view, 5> STOPPING_UNLESS_WARNING = {
    "media-empty", "media-needed", "input-tray-missing", "output-tray-missing", "output-area-full",
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value > 0)) return std::nullopt;
  return value;
}

// "...<w>x<h>mm" or "...<w>x<h>in" at the end of a self-describing name.
std::optional<MediaSize> media_from_dimensions(std::string_view name) {
  double scale = 0;
  std::string_view dims = name;
  if (dims.ends_with("mm")) {
    scale = 1;
  } else if (dims.ends_with("in")) {
    scale = 25.4;
  } else {
    return std::nullopt;
  }
  dims.remove_suffix(2);
  if (const auto start = dims.rfind('_'); start != std::string_view::npos) {
    dims.remove_prefix(start + 1);
  } else if (dims.starts_with("Custom.")) {
    dims.remove_prefix(7);
  }
  const auto x = dims.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto width = number(dims.substr(0, x));
  auto height = number(dims.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return MediaSize{std::string(name), *width * scale, *height * scale};
}

std::optional<MediaSize> media_from_collection(ipp_attribute_t* media_col) {
  if (media_col == nullptr) return std::nullopt;
  ipp_t* col = ippGetCollection(media_col, 0);
  ipp_attribute_t* size = col != nullptr ? ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
  ipp_t* dims = size != nullptr ? ippGetCollection(size, 0) : nullptr;
  if (dims == nullptr) return std::nullopt;
  const int x = ippGetInteger(ippFindAttribute(dims, "x-dimension", IPP_TAG_INTEGER), 0);
  const int y = ippGetInteger(ippFindAttribute(dims, "y-dimension", IPP_TAG_INTEGER), 0);
  if (x <= 0 || y <= 0) return std::nullopt;
  MediaSize media{"", x / 100.0, y / 100.0};
  // Margins in hundredths of a millimetre, when the printer gives all four.
  ipp_attribute_t* top = ippFindAttribute(col, "media-top-margin", IPP_TAG_INTEGER);
  ipp_attribute_t* bottom = ippFindAttribute(col, "media-bottom-margin", IPP_TAG_INTEGER);
  ipp_attribute_t* left = ippFindAttribute(col, "media-left-margin", IPP_TAG_INTEGER);
  ipp_attribute_t* right = ippFindAttribute(col, "media-right-margin", IPP_TAG_INTEGER);
  if (top != nullptr && bottom != nullptr && left != nullptr && right != nullptr) {
    media.margins = PaperMargins{ippGetInteger(top, 0) / 100.0, ippGetInteger(bottom, 0) / 100.0,
                                 ippGetInteger(left, 0) / 100.0, ippGetInteger(right, 0) / 100.0};
  }
  return media;
}

bool is_ipp_printer(const std::string& device_uri) {
  return device_uri.starts_with("ipp://") || device_uri.starts_with("ipps://");
}

// The printer behind a queue that CUPS could not describe (no PPD: a raw queue), asked itself
// for its default paper: only an IPP printer can be, and briefly.
std::optional<MediaSize> media_from_device(const std::string& device_uri) {
  if (!is_ipp_printer(device_uri)) return std::nullopt;
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, device_uri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
                      sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    return std::nullopt;
  }
  constexpr int CONNECT_TIMEOUT_MS = 3000;
  http_t* http = httpConnect2(host, port, nullptr, AF_UNSPEC,
                              device_uri.starts_with("ipps:") ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED,
                              1, CONNECT_TIMEOUT_MS, nullptr);
  if (http == nullptr) return std::nullopt;
  httpSetTimeout(http, CONNECT_TIMEOUT_MS / 1000.0, nullptr, nullptr);
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, device_uri.c_str());
  static const char* const wanted[] = {"media-col-default", "media-default"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
  ipp_t* response = cupsDoRequest(http, request, resource);
  std::optional<MediaSize> media;
  if (response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
    media = media_from_printer_attributes(response);
  }
  ippDelete(response);
  httpClose(http);
  return media;
}

// The id CUPS gave the queue when it was added (kept across restarts of the server; a queue
// removed and added again gets a new one), when the server says.
std::optional<int> printer_id(const char* queue) {
  char uri[1024];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                       queue) < HTTP_URI_STATUS_OK) {
    return std::nullopt;
  }
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-id");
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  std::optional<int> id;
  if (response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
    if (ipp_attribute_t* found = ippFindAttribute(response, "printer-id", IPP_TAG_INTEGER)) id = ippGetInteger(found, 0);
  }
  ippDelete(response);
  return id;
}

// A raw queue's printer's default paper: asked once for the queue as long as it stays the same
// queue on the same printer; asked every time when CUPS does not tell which queue it is.
std::optional<MediaSize> raw_queue_paper(const DefaultQueue& queue) {
  // Only an IPP printer is asked: nothing to keep of another.
  if (!is_ipp_printer(queue.device_uri)) return std::nullopt;
  // Never destroyed: a print thread may still ask while the process ends.
  static DevicePaperCache* const papers = new DevicePaperCache;
  const auto ask = [&] { return media_from_device(queue.device_uri); };
  const auto id = printer_id(queue.name.c_str());
  if (!id) return ask();
  return papers->paper(QueueIdentity{cupsServer(), queue.name, *id, queue.device_uri}, ask);
}

struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct InfoFree {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};

constexpr double MM_PER_POINT = 25.4 / 72;

// The queue's description as its server hands it out; the local copy is removed afterwards.
// (PPDs are what CUPS 2 keeps for every queue, driverless ones included; the destination
// API does not name a queue's page sizes the way its jobs must name them.)
std::optional<QueuePapers> queue_papers(const char* queue) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const char* fetched = cupsGetPPD2(CUPS_HTTP_DEFAULT, queue);
#pragma GCC diagnostic pop
  if (fetched == nullptr) return std::nullopt;
  const std::string path = fetched;
  auto papers = papers_from_ppd(path.c_str());
  ::unlink(path.c_str());
  return papers;
}

}  // namespace

std::optional<QueuePapers> papers_from_ppd(const char* ppd_path) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ppd_file_t* ppd = ppdOpenFile(ppd_path);
  if (ppd == nullptr) return std::nullopt;
  QueuePapers papers;
  for (int i = 0; i < ppd->num_sizes; ++i) {
    const ppd_size_t& size = ppd->sizes[i];
    if (std::string_view(size.name) == "Custom" || !(size.width > 0) || !(size.length > 0)) continue;
    // The imageable area is given as its corners, in points from the bottom left (whole points
    // in many PPDs: an area of "0 0 595 842" on A4's 595.28 x 841.89 reaches past the top).
    auto edge = [](double points) { return std::max(0.0, points * MM_PER_POINT); };
    const PaperMargins margins{edge(size.length - size.top), edge(size.bottom), edge(size.left),
                               edge(size.width - size.right)};
    papers.named.push_back(NamedPaper{size.name, size.width * MM_PER_POINT, size.length * MM_PER_POINT, margins});
  }
  if (ppd->variable_sizes && ppd->custom_max[0] > 0 && ppd->custom_max[1] > 0) {
    // HWMargins: left, bottom, right, top.
    const PaperMargins margins{ppd->custom_margins[3] * MM_PER_POINT, ppd->custom_margins[1] * MM_PER_POINT,
                               ppd->custom_margins[0] * MM_PER_POINT, ppd->custom_margins[2] * MM_PER_POINT};
    papers.custom = CustomRange{ppd->custom_min[0] * MM_PER_POINT, ppd->custom_min[1] * MM_PER_POINT,
                                ppd->custom_max[0] * MM_PER_POINT, ppd->custom_max[1] * MM_PER_POINT, margins};
  }
  // The default may name a size whose choices carry a variant ("80x297mm" for
  // "80x297mm.Borderless", as CUPS writes driverless queues' PPDs).
  if (ppd_option_t* option = ppdFindOption(ppd, "PageSize"); option != nullptr) {
    const std::string wanted = option->defchoice;
    for (const auto& paper : papers.named) {
      if (paper.name == wanted) {
        papers.default_paper = paper;
        break;
      }
      if (!papers.default_paper && paper.name.starts_with(wanted + ".")) papers.default_paper = paper;
    }
  }
  ppdClose(ppd);
#pragma GCC diagnostic pop
  return papers;
}

bool reason_stops_printing(std::string_view keyword) {
  keyword = trim(keyword);
  // An "-error" means the printer has stopped (IPP's own rule for the suffix).
  if (keyword.ends_with("-error")) return true;
  bool warning = false;
  if (keyword.ends_with("-report")) {
    keyword.remove_suffix(7);
  } else if (keyword.ends_with("-warning")) {
    keyword.remove_suffix(8);
    warning = true;
  }
  for (auto reason : STOPPING_REASONS) {
    if (keyword == reason) return true;
  }
  if (warning) return false;
  for (auto reason : STOPPING_UNLESS_WARNING) {
    if (keyword == reason) return true;
  }
  return false;
}

std::optional<std::string> why_queue_cannot_print(bool accepting_jobs, int printer_state,
                                                  std::string_view state_reasons) {
  std::string stopping;
  for (std::string_view rest = state_reasons; !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string_view keyword = trim(rest.substr(0, comma));
    if (reason_stops_printing(keyword)) stopping += (stopping.empty() ? "" : ", ") + std::string(keyword);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  std::string why;
  if (!accepting_jobs) why = "not accepting jobs";
  if (printer_state == IPP_PSTATE_STOPPED) why += std::string(why.empty() ? "" : ", ") + "stopped";
  if (!stopping.empty()) why += (why.empty() ? "" : ", ") + stopping;
  if (why.empty()) return std::nullopt;
  return why;
}

std::optional<MediaSize> media_from_name(std::string_view name) {
  name = trim(name);
  if (name.empty()) return std::nullopt;
  // Self-describing names say their size; the tables know the rest.
  if (auto described = media_from_dimensions(name)) return described;
  const std::string text(name);
  pwg_media_t* media = pwgMediaForPWG(text.c_str());
  if (media == nullptr) media = pwgMediaForLegacy(text.c_str());
  if (media == nullptr) media = pwgMediaForPPD(text.c_str());
  if (media != nullptr && media->width > 0 && media->length > 0) {
    return MediaSize{text, media->width / 100.0, media->length / 100.0};
  }
  return std::nullopt;
}

std::optional<MediaSize> media_from_option(std::string_view value, const QueuePapers* papers) {
  for (std::string_view rest = value; !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string_view token = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (token.empty()) continue;
    if (papers != nullptr) {
      // The queue's own name, or its name without the variant ("w144h216" for "w144h216.Fullbleed").
      const NamedPaper* found = nullptr;
      for (const auto& paper : papers->named) {
        if (paper.name == token) {
          found = &paper;
          break;
        }
        if (found == nullptr && paper.name.size() > token.size() && paper.name.starts_with(token) &&
            paper.name[token.size()] == '.') {
          found = &paper;
        }
      }
      if (found != nullptr) return MediaSize{found->name, found->width_mm, found->height_mm, found->margins};
    }
    if (auto media = media_from_name(token)) return media;
  }
  return std::nullopt;
}

std::optional<MediaSize> media_from_printer_attributes(ipp_t* attributes) {
  if (attributes == nullptr) return std::nullopt;
  if (auto media = media_from_collection(ippFindAttribute(attributes, "media-col-default", IPP_TAG_BEGIN_COLLECTION))) {
    return media;
  }
  ipp_attribute_t* name = ippFindAttribute(attributes, "media-default", IPP_TAG_ZERO);
  const char* text = name != nullptr ? ippGetString(name, 0, nullptr) : nullptr;
  return text != nullptr ? media_from_name(text) : std::nullopt;
}

DefaultQueue query_default_queue(bool with_media) {
  DefaultQueue queue;
  std::unique_ptr<cups_dest_t, DestFree> dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
  if (!dest) {
    const char* why = cupsLastErrorString();
    queue.cannot_print = std::string("no default printer (") + (why != nullptr ? why : "unknown") + ")";
    return queue;
  }
  queue.name = dest->name;
  auto option = [&](const char* name) -> std::string_view {
    const char* value = cupsGetOption(name, dest->num_options, dest->options);
    return value != nullptr ? value : "";
  };
  queue.device_uri = option("device-uri");
  const std::string_view accepting = option("printer-is-accepting-jobs");
  const std::string_view state = option("printer-state");
  const int state_number = state.empty() ? IPP_PSTATE_IDLE : std::atoi(std::string(state).c_str());
  // A "-report" reason is the printer's word relayed by the last job, and CUPS keeps it until a
  // job refreshes it (a jam cleared since still reads media-jam-report): such a queue gets the
  // job, and following the job tells whether the printer takes it.
  std::string current_reasons;
  for (std::string_view rest = option("printer-state-reasons"); !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string_view keyword = trim(rest.substr(0, comma));
    if (!keyword.ends_with("-report")) current_reasons += (current_reasons.empty() ? "" : ",") + std::string(keyword);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  queue.cannot_print = why_queue_cannot_print(accepting != "false", state_number, current_reasons);

  if (!with_media) return queue;
  queue.papers = queue_papers(dest->name);
  // The default paper, as `lp` would feed it: the user's or the queue's default option (the
  // destination carries the lpoptions files' values over the queue's), by the queue's own size
  // names first; else the one its description names; else the printer's defaults (a driverless
  // queue's media-default may read unknown; a raw queue's printer is asked itself).
  const QueuePapers* papers = queue.papers ? &*queue.papers : nullptr;
  // (An explicit PageSize, which only an lpoptions file sets, is marked after media by CUPS.)
  queue.media = media_from_option(option("PageSize"), papers);
  if (!queue.media) queue.media = media_from_option(option("media"), papers);
  if (queue.papers) {
    if (queue.media) {
      // The option is a size; the queue's own name for it is what a job must carry.
      // (One it does not take leaves the description's own default to feed.)
      const MediaSize& media = *queue.media;
      if (media.margins) {
        queue.papers->default_paper = NamedPaper{media.name, media.width_mm, media.height_mm, *media.margins};
      } else if (auto choice = choose_paper(*queue.papers, media.width_mm, media.height_mm); choice && !choice->rotated) {
        queue.papers->default_paper = NamedPaper{choice->page_size, choice->width_mm, choice->height_mm, choice->margins};
        queue.media->margins = choice->margins;
      }
    } else if (queue.papers->default_paper) {
      const auto& paper = *queue.papers->default_paper;
      queue.media = MediaSize{paper.name, paper.width_mm, paper.height_mm, paper.margins};
    }
  }
  if (!queue.media) {
    std::unique_ptr<cups_dinfo_t, InfoFree> info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
    if (info) {
      ipp_attribute_t* media = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest.get(), info.get(), "media");
      const char* name = media != nullptr ? ippGetString(media, 0, nullptr) : nullptr;
      if (name != nullptr) queue.media = media_from_name(name);
      if (!queue.media) queue.media = media_from_collection(
          cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest.get(), info.get(), "media-col"));
    }
  }
  if (!queue.media && !queue.papers) queue.media = raw_queue_paper(queue);
  return queue;
}

}  // namespace quorvane::platform::cups
