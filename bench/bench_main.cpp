// Runs every registered benchmark group over the scenes, then prints kestrel's times beside their
// limits (zlib alone, libjpeg-turbo alone, a plain write, a bare MIT-SHM capture) and the ratios.
//
// Own options (the rest go to Google Benchmark):
//   --scenes=DIR  scene folder (default: the scenes kestrel_make_scenes drew into the build folder)
//   --out=DIR     where output files go (default: a fresh folder in /dev/shm, else the temp folder)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/harness.h"

#ifndef KESTREL_DEFAULT_SCENES
#define KESTREL_DEFAULT_SCENES "scenes"
#endif

namespace kestrel::bench {
namespace {

// A function-local static is built at its first use, so the GroupRegistration objects that fill it
// during static initialization find it ready, in whatever order their source files are
// initialized.
std::vector<Registrar>& Registrars() {
  static std::vector<Registrar> list;
  return list;
}

struct Entry {
  std::string kind, subject;
  std::function<void(benchmark::State&)> body;
  bool wallTime;
};

std::vector<Entry>& Entries() {
  static std::vector<Entry> list;
  return list;
}

// Each limit, then the kestrel figures measured against it.
int KindOrder(const std::string& kind) {
  static const char* const order[] = {
      "capture_shm",   "capture_kestrel",   "screencopy_bare", "screencopy_kestrel", "zlib_alone_l1", "png_l1",           "zlib_alone_l6",
      "png_l6",        "zlib_alone_l7",     "png_l7",        "png_stream_l7",    "zlib_alone_l9",
      "png_l9",        "libjpeg_alone_q75", "jpeg_q75",      "plain_write_bmp_size", "bmp"};
  for (int i = 0; i < static_cast<int>(std::size(order)); ++i)
    if (kind == order[i]) return i;
  // A kind missing from the list gets 17, one past the last index, and so sorts after the known
  // ones.
  return static_cast<int>(std::size(order));
}

// Lets each group add its entries, sorts them and hands them to Google Benchmark. Call it once:
// the bodies are moved out of the entries. Groups may keep pointers into ctx.scenes, so ctx must
// stay alive and unchanged until the run ends.
void RegisterAll(const Context& ctx) {
  for (Registrar r : Registrars()) r(ctx);
  auto& entries = Entries();
  // Captures first, then the scenes in their order.
  auto subjectOrder = [&ctx](const std::string& subject) {
    for (std::size_t i = 0; i < ctx.scenes.size(); ++i)
      if (ctx.scenes[i].name == subject) return static_cast<int>(i) + 1;
    // A subject that is no scene's name, such as screen_1920x1080, ranks 0, ahead of the first
    // scene's 1.
    return 0;
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const int sa = subjectOrder(a.subject), sb = subjectOrder(b.subject);
    if (sa != sb) return sa < sb;
    return KindOrder(a.kind) < KindOrder(b.kind);
  });
  for (Entry& e : entries) {
    auto* b = benchmark::RegisterBenchmark((e.kind + "/" + e.subject).c_str(), std::move(e.body));
    b->Unit(benchmark::kMillisecond);
    // UseRealTime also fills run_name.time_type, by which ReportRuns tells wall-time benchmarks
    // from CPU-time ones.
    if (e.wallTime) b->UseRealTime();
  }
}

// Keeps the console output and remembers each benchmark's time per iteration (the median when
// repetitions ran) for the summary: wall time where the benchmark asked for it, else CPU time.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double t = run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      // The adjusted time is in the run's own unit. Dividing by that unit's count per second gives
      // seconds, and 1e3 makes them milliseconds: 2500 us / 1e6 * 1e3 = 2.5 ms.
      const double ms = t / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
      // The bare kind/subject, without suffixes such as /real_time that the full name carries, so
      // that it matches the names PrintSummary asks for.
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = ms;
      } else {
        auto& s = sums_[name];
        s.first += ms;
        s.second += 1;
      }
    }
  }

  // The median if one was reported, else the mean of the repetitions: runs of 2, 3 and 7 ms give 3
  // with a median and 4 without. Empty when no time was recorded, as for a benchmark that was
  // filtered out.
  std::optional<double> Ms(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = sums_.find(name); it != sums_.end()) return it->second.first / it->second.second;
    return std::nullopt;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::pair<double, int>> sums_;
};

struct Row {
  std::string what;
  std::optional<double> ours, limit;
  double target;  // 0: none
};

// Builds a table per scene, pairing times by the names RegisterAll gave them. Captures are keyed
// by screen size, not by scene: a 1920x1080 scene looks up capture_shm/screen_1920x1080, and if
// the screen measured had another size, its capture cells stay empty.
void PrintSummary(const CollectingReporter& r, const Context& ctx) {
  std::vector<std::pair<std::string, std::vector<Row>>> tables;
  for (const Scene& s : ctx.scenes) {
    const std::string screen = ScreenSubject(s.width, s.height);
    // A sum needs both parts; with one missing the cell stays empty rather than showing a total
    // that is too small.
    auto sum = [](std::optional<double> a, std::optional<double> b) -> std::optional<double> {
      if (!a || !b) return std::nullopt;
      return *a + *b;
    };
    std::vector<Row> rows;
    for (int level : {1, 6, 7, 9}) {
      const std::string l = std::to_string(level);
      rows.push_back({"PNG level " + l + " / zlib alone", r.Ms("png_l" + l + "/" + s.name),
                      r.Ms("zlib_alone_l" + l + "/" + s.name), level == 7 ? 1.10 : 0.0});
    }
    rows.push_back({"PNG level 7, no file / zlib alone", r.Ms("png_stream_l7/" + s.name), r.Ms("zlib_alone_l7/" + s.name), 0.0});
    const auto capOurs = r.Ms("capture_kestrel/" + screen), capShm = r.Ms("capture_shm/" + screen);
    rows.push_back({"JPEG 75 / libjpeg-turbo alone", r.Ms("jpeg_q75/" + s.name), r.Ms("libjpeg_alone_q75/" + s.name), 0.0});
    rows.push_back({"capture + JPEG 75 / capture + libjpeg alone", sum(capOurs, r.Ms("jpeg_q75/" + s.name)),
                    sum(capShm, r.Ms("libjpeg_alone_q75/" + s.name)), 1.3});
    rows.push_back({"BMP / plain write", r.Ms("bmp/" + s.name), r.Ms("plain_write_bmp_size/" + s.name), 0.0});
    rows.push_back({"capture + BMP / capture + plain write", sum(capOurs, r.Ms("bmp/" + s.name)),
                    sum(capShm, r.Ms("plain_write_bmp_size/" + s.name)), 2.0});
    rows.push_back({"capture: kestrel / bare MIT-SHM", capOurs, capShm, 0.0});
    rows.push_back({"capture: kestrel / bare screencopy", r.Ms("screencopy_kestrel/" + screen),
                    r.Ms("screencopy_bare/" + screen), 0.0});
    bool any = false;
    // The last two rows compare captures alone and depend only on the screen size, so they do not
    // bring up a table for a scene without figures of its own. They must stay last for this bound
    // to hold.
    for (std::size_t i = 0; i + 2 < rows.size(); ++i) any = any || rows[i].ours || rows[i].limit;  // not the captures
    if (any) tables.emplace_back(s.name, rows);
  }

  if (tables.empty()) return;
  std::printf("\nSummary (ms per operation: CPU time, wall time for captures; ratio = kestrel / limit)\n");
  for (const auto& [scene, rows] : tables) {
    std::printf("\n%s\n", scene.c_str());
    std::printf("  %-44s %10s %10s %7s %8s\n", "", "kestrel", "limit", "ratio", "target");
    for (const Row& row : rows) {
      auto cell = [](std::optional<double> v) {
        char b[32];
        if (v) std::snprintf(b, sizeof b, "%.2f", *v); else std::snprintf(b, sizeof b, "-");
        return std::string(b);
      };
      std::string ratio = "-", verdict;
      if (row.ours && row.limit && *row.limit > 0) {
        const double q = *row.ours / *row.limit;
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", q);
        ratio = b;
        // Judged on the unrounded ratio: against a target of 1.10, 1.104 prints as 1.10 and is
        // still MISSED.
        if (row.target > 0) verdict = q <= row.target ? "met" : "MISSED";
      }
      char target[32] = "";
      if (row.target > 0) std::snprintf(target, sizeof target, "<= %.2f", row.target);
      std::printf("  %-44s %10s %10s %7s %8s %s\n", row.what.c_str(), cell(row.ours).c_str(), cell(row.limit).c_str(),
                  ratio.c_str(), target, verdict.c_str());
    }
  }
}

// Takes every --name=value out of argv, moving the other arguments down and shrinking argc: with
// --out=a --x, argc goes from 3 to 2 and --x becomes argv[1]. The last of several wins; an empty
// result means absent or given without a value.
std::string TakeOption(int& argc, char** argv, const char* name) {
  const std::string prefix = std::string("--") + name + "=";
  std::string value;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) value = argv[i] + prefix.size();
    else argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  return value;
}

// A folder asked for is created if needed and kept. Otherwise a fresh one is made, which main
// removes after the run; /dev/shm is held in memory, so disk speed stays out of the write times
// there.
std::string MakeOutDir(const std::string& requested) {
  if (!requested.empty()) {
    std::filesystem::create_directories(requested);
    return requested;
  }
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path().string();
  std::string templ = base + "/kestrel-bench-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a folder in " + base);
  return templ;
}

}  // namespace

GroupRegistration::GroupRegistration(Registrar registrar) { Registrars().push_back(registrar); }

void Add(const std::string& kind, const std::string& subject, std::function<void(benchmark::State&)> body,
         bool wallTime) {
  Entries().push_back({kind, subject, std::move(body), wallTime});
}

std::string ScreenSubject(int width, int height) {
  return "screen_" + std::to_string(width) + "x" + std::to_string(height);
}

void WritePlainFile(const std::string& path, const void* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // write may take fewer bytes than asked, so p and size move on by what it took. A return of 0
    // counts as failure, or the loop could spin without progress.
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) throw std::runtime_error("cannot close " + path);
}

}  // namespace kestrel::bench

int main(int argc, char** argv) {
  using namespace kestrel::bench;
  // These two come out before Google Benchmark reads argv: ReportUnrecognizedArguments would
  // reject them.
  std::string scenes = TakeOption(argc, argv, "scenes");
  const std::string out = TakeOption(argc, argv, "out");
  if (scenes.empty()) scenes = KESTREL_DEFAULT_SCENES;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  Context ctx;
  try {
    ctx.scenes = LoadScenes(scenes);
    ctx.outDir = MakeOutDir(out);
  } catch (const std::exception& e) {
    std::cerr << "kestrel_bench: " << e.what() << "\n";
    return 1;
  }
  RegisterAll(ctx);

  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter, ctx);
  benchmark::Shutdown();
  // Only the folder MakeOutDir named itself is deleted; one given with --out keeps its files.
  if (out.empty()) std::filesystem::remove_all(ctx.outDir);
  return 0;
}
