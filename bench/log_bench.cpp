// Records per second through the logging service (format, lock, write and flush per record),
// next to a bare loop that writes the same lines with fwrite+fflush (the floor).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "platform/logging/logging.h"

namespace {

using namespace quorvane::platform;

std::filesystem::path bench_dir() {
  auto dir = std::filesystem::temp_directory_path() / "quorvane-log-bench";
  std::filesystem::create_directories(dir);
  return dir;
}

void run_service(benchmark::State& state, std::uint64_t max_bytes) {
  LogSettings settings;
  settings.to_stdout = false;
  settings.directory = bench_dir();
  settings.file_name = "service.log";
  settings.max_file_bytes = max_bytes;
  std::filesystem::remove(settings.directory / settings.file_name);
  LogService service(settings);
  if (!service.start()) {
    state.SkipWithError("cannot start the log service");
    return;
  }
  int i = 0;
  for (auto _ : state) log(Level::Info, "[print] the print job {} was accepted by the printer", ++i);
  state.SetItemsProcessed(state.iterations());
  detail::install_log_service(nullptr);
}

void BM_LogService_40000ByteFile(benchmark::State& state) { run_service(state, 40000); }
void BM_LogService_NoSizeLimit(benchmark::State& state) { run_service(state, UINT64_MAX); }

void BM_Floor_FwriteFflush(benchmark::State& state) {
  const auto path = bench_dir() / "floor.log";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  int i = 0;
  for (auto _ : state) {
    // The same line the service writes, made the same way.
    const std::string line = format_log_line(std::chrono::system_clock::now(), OWN_LOG_TARGET, Level::Info,
                                             fmt::format("[print] the print job {} was accepted by the printer", ++i));
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LogService_40000ByteFile);
BENCHMARK(BM_LogService_NoSizeLimit);
BENCHMARK(BM_Floor_FwriteFflush);

}  // namespace

// The files the benchmarks wrote go with them.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "quorvane-log-bench", ignored);
  return 0;
}
