// Loading the language texts at start-up: the four section names into their
// managers, from 0409.DAT and from files grown to many times its size by
// further sections, against inih parsing the same text as UTF-8.
//
// Two yardsticks, both with a handler that only counts the entries:
//   (a) inih parsing the UTF-8 bytes in memory (ini_parse_string);
//   (b) inih parsing a UTF-8 copy of the file from disk (ini_parse), which
//       opens and reads the file as our full load does.
// Our full load reads the file from disk: Cold runs start every iteration
// with an empty profile cache, as the first start of the module does; Warm
// runs keep it, as every later look-up does. The 3x limit is checked against
// (b), since both sides then read the same file from disk; the ratio to (a)
// is printed beside it as the stricter figure.
//
// All files are written before the runs and the runs wait until they are
// older than the profile cache's time step (2 s): installed language files
// are old, and a file changed less than 2 s before it was read is read again
// on every load, by design.
//
// The machine may be shared and noisy: every benchmark runs many times
// (default 25 repetitions, interleaved), and the summary uses the median of
// the repetitions, with the best beside it. Flags given on the command line
// override these defaults.
#include <benchmark/benchmark.h>
#include <ini.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lang/lang_file_format.h"
#include "lang/lang_res_mgr.h"
#include "platform/clock.h"
#include "platform/fault_file_system.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace {

using kq::lang::CLangResMgr;

constexpr const wchar_t* kSectionNames[] = {L"PLUGIN_COMMON", L"KQ_UTILITY_APP",
                                            L"KQUSTGSAV_RST_DLL", L"BACKUP_LOGOSELECT_DLG"};
constexpr int kScales[] = {1, 2, 5, 10, 20};
// The profile cache trusts a file's size and times only once it is older
// than this.
constexpr int64_t kTimeStepNs = 2'000'000'000;

// 0409.DAT as shipped.
const std::string& EnglishBytes() {
  static const std::string bytes = [] {
    std::string b;
    if (!kq::platform::ReadWholeFile(std::wstring(KQ_LANG_DATA_DIR) + L"/0409.DAT", &b)) {
      std::fprintf(stderr, "lang_bench: cannot read 0409.DAT\n");
      std::exit(1);
    }
    return b;
  }();
  return bytes;
}

// The same text as UTF-8 without a mark, for inih.
const std::string& EnglishUtf8() {
  static const std::string utf8 = [] {
    const std::string& b = EnglishBytes();
    if (b.size() >= 2 && b.compare(0, 2, "\xFF\xFE") == 0) {
      std::u16string u;
      for (size_t i = 2; i + 1 < b.size(); i += 2) {
        u.push_back(static_cast<char16_t>(static_cast<uint8_t>(b[i]) |
                                          (static_cast<uint8_t>(b[i + 1]) << 8)));
      }
      return kq::platform::WideToUtf8(kq::platform::Utf16ToWide(u));
    }
    if (b.compare(0, 3, "\xEF\xBB\xBF") == 0) return b.substr(3);
    return b;
  }();
  return utf8;
}

// 0409.DAT followed by renamed copies of its sections until the file is at
// least `scale` times as large. The copies are never loaded, only read past.
std::string Grown(int scale) {
  const std::string& base = EnglishBytes();
  std::string out = base;
  for (int copy = 1; out.size() < base.size() * static_cast<size_t>(scale); ++copy) {
    std::string renamed;
    size_t pos = 0;
    while (pos < base.size()) {
      size_t end = base.find('\n', pos);
      end = end == std::string::npos ? base.size() : end + 1;
      std::string line = base.substr(pos, end - pos);
      if (!line.empty() && line[0] == '[') line.insert(1, "EXTRA" + std::to_string(copy) + "_");
      renamed += line;
      pos = end;
    }
    out += renamed;
  }
  return out;
}

// The files of the runs, in one temporary folder tree: a folder per scale
// holding its 0409.DAT, and the UTF-8 copy of 0409.DAT for inih.
struct BenchFiles {
  kq::platform::TempDir root;
  std::map<int, std::wstring> folders;
  std::wstring utf8_path;
  std::string utf8_native;  // the same path as inih takes it
};

BenchFiles& TheFiles() {
  static BenchFiles files;
  return files;
}

void Fail(const char* what) {
  std::fprintf(stderr, "lang_bench: %s\n", what);
  std::exit(1);
}

// Writes every file, then waits until all are older than the cache's time
// step, as installed files are.
void PrepareFiles() {
  BenchFiles& f = TheFiles();
  if (f.root.path().empty()) Fail("cannot create a temporary folder");
  std::vector<std::wstring> written;
  for (int scale : kScales) {
    const std::wstring folder = f.root.Join(L"scale" + std::to_wstring(scale));
    if (!kq::platform::Files().CreateDirectory(folder)) Fail("cannot create a folder");
    const std::wstring path = kq::platform::JoinPath(folder, L"0409.DAT");
    if (!kq::platform::WriteFileAtomically(path, Grown(scale))) Fail("cannot write a test file");
    f.folders[scale] = folder;
    written.push_back(path);
  }
  f.utf8_path = f.root.Join(L"0409-utf8.ini");
  if (!kq::platform::WriteFileAtomically(f.utf8_path, EnglishUtf8())) Fail("cannot write the copy");
  f.utf8_native = kq::platform::WideToUtf8(f.utf8_path);
  written.push_back(f.utf8_path);
  for (;;) {
    int64_t newest = 0;
    for (const std::wstring& path : written) {
      kq::platform::FileInfo info;
      if (!kq::platform::Files().GetInfo(path, &info)) Fail("cannot stat a test file");
      newest = std::max({newest, info.write_time_ns, info.change_time_ns});
    }
    if (kq::platform::Files().FileTimeNow() - newest > kTimeStepNs + 100'000'000) break;
    kq::platform::Sleep(100);
  }
}

void LoadAll(const std::wstring& folder) {
  CLangResMgr managers[4];
  for (int i = 0; i < 4; ++i) {
    managers[i].FindLanguageFile(folder, kq::lang::kEnglishLangId, kq::lang::kEnglishLangId);
    managers[i].LoadSection(kSectionNames[i]);
    benchmark::DoNotOptimize(managers[i].m_mapMessage.size());
  }
}

void BM_LoadFourSectionsCold(benchmark::State& state) {
  const std::wstring& folder = TheFiles().folders.at(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kq::platform::ClearProfileCache();
    LoadAll(folder);
  }
}

void BM_LoadFourSectionsWarm(benchmark::State& state) {
  const std::wstring& folder = TheFiles().folders.at(static_cast<int>(state.range(0)));
  kq::platform::ClearProfileCache();
  LoadAll(folder);
  for (auto _ : state) LoadAll(folder);
}

// The same work without the file system: 0409.DAT's bytes parsed once and
// the seven sections of each section name read into four managers, the
// counterpart of inih's parse of the bytes in memory.
void BM_LoadFourSectionsFromMemory(benchmark::State& state) {
  const std::string& bytes = EnglishBytes();
  std::wstring header;
  for (auto _ : state) {
    const kq::platform::ProfileSnapshot file(bytes);
    CLangResMgr managers[4];
    for (int i = 0; i < 4; ++i) {
      for (const kq::lang::LangSectionRow& row : kq::lang::kLangSectionRows) {
        kq::lang::LangSectionHeader(row, kSectionNames[i], &header);
        kq::lang::ReadSectionKind(file, managers[i], row.kind, header);
      }
      benchmark::DoNotOptimize(managers[i].m_mapMessage.size());
    }
  }
}

// Reading and parsing 0409.DAT once into a profile snapshot (all its
// sections), with an empty cache.
void BM_ReadProfileCold(benchmark::State& state) {
  const std::wstring path = kq::platform::JoinPath(TheFiles().folders.at(1), L"0409.DAT");
  for (auto _ : state) {
    kq::platform::ClearProfileCache();
    benchmark::DoNotOptimize(kq::platform::LoadProfile(path).get());
  }
}

// The file system calls that a cold load of the four managers makes (the
// counting in main shows that these are the ones): the first manager's
// look-up and read of the file, then the look-up and the profile cache's
// stat of each other manager.
void BM_FileCallsOfTheColdLoad(benchmark::State& state) {
  const std::wstring path = kq::platform::JoinPath(TheFiles().folders.at(1), L"0409.DAT");
  kq::platform::FileSystem& fs = kq::platform::Files();
  for (auto _ : state) {
    kq::platform::FileInfo info;
    bool known = false;
    std::string bytes;
    benchmark::DoNotOptimize(fs.Exists(path));
    kq::platform::ReadWholeFile(path, &bytes, &info, &known);
    benchmark::DoNotOptimize(bytes.data());
    for (int i = 1; i < 4; ++i) {
      benchmark::DoNotOptimize(fs.Exists(path));
      benchmark::DoNotOptimize(fs.GetInfo(path, &info));
    }
  }
}

int CountEntry(void* user, const char*, const char*, const char*) {
  ++*static_cast<size_t*>(user);
  return 1;
}

// (a) inih's parse of the bytes in memory, with a handler that only counts.
void BM_InihParseMemory(benchmark::State& state) {
  const std::string& text = EnglishUtf8();
  for (auto _ : state) {
    size_t entries = 0;
    ini_parse_string(text.c_str(), CountEntry, &entries);
    benchmark::DoNotOptimize(entries);
  }
}

// (b) inih's parse of the UTF-8 copy on disk: it opens, reads and closes the
// file, as our load does.
void BM_InihParseFile(benchmark::State& state) {
  const std::string& path = TheFiles().utf8_native;
  for (auto _ : state) {
    size_t entries = 0;
    if (ini_parse(path.c_str(), CountEntry, &entries) != 0) {
      state.SkipWithError("ini_parse failed");
      break;
    }
    benchmark::DoNotOptimize(entries);
  }
}

int StoreEntry(void* user, const char* section, const char* name, const char* value) {
  static_cast<std::vector<std::string>*>(user)->push_back(std::string(section) + "\n" + name +
                                                          "=" + value);
  return 1;
}

// inih with a handler that keeps every entry, as a program using it would.
void BM_InihParseAndKeepMemory(benchmark::State& state) {
  const std::string& text = EnglishUtf8();
  for (auto _ : state) {
    std::vector<std::string> entries;
    ini_parse_string(text.c_str(), StoreEntry, &entries);
    benchmark::DoNotOptimize(entries.data());
  }
}

void BM_InihParseAndKeepFile(benchmark::State& state) {
  const std::string& path = TheFiles().utf8_native;
  for (auto _ : state) {
    std::vector<std::string> entries;
    ini_parse(path.c_str(), StoreEntry, &entries);
    benchmark::DoNotOptimize(entries.data());
  }
}

BENCHMARK(BM_LoadFourSectionsCold)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Arg(20);
BENCHMARK(BM_LoadFourSectionsWarm)->Arg(1)->Arg(20);
BENCHMARK(BM_LoadFourSectionsFromMemory);
BENCHMARK(BM_FileCallsOfTheColdLoad);
BENCHMARK(BM_ReadProfileCold);
BENCHMARK(BM_InihParseMemory);
BENCHMARK(BM_InihParseFile);
BENCHMARK(BM_InihParseAndKeepMemory);
BENCHMARK(BM_InihParseAndKeepFile);

// Counts the calls that reach the file system, by kind.
class CountingFileSystem : public kq::platform::FaultFileSystem {
 public:
  std::unique_ptr<kq::platform::File> Open(const std::wstring& path,
                                           kq::platform::OpenMode mode) override {
    ++calls["Open"];
    return FaultFileSystem::Open(path, mode);
  }
  bool Exists(const std::wstring& path) override {
    ++calls["Exists"];
    return FaultFileSystem::Exists(path);
  }
  bool GetInfo(const std::wstring& path, kq::platform::FileInfo* info) override {
    ++calls["GetInfo"];
    return FaultFileSystem::GetInfo(path, info);
  }
  bool GetSize(const std::wstring& path, uint64_t* size) override {
    ++calls["GetSize"];
    return FaultFileSystem::GetSize(path, size);
  }
  bool IsDirectory(const std::wstring& path) override {
    ++calls["IsDirectory"];
    return FaultFileSystem::IsDirectory(path);
  }
  std::map<std::string, int> calls;
};

std::string CallsOf(bool cold) {
  CountingFileSystem counting;
  kq::platform::ScopedFileSystem use(&counting);
  kq::platform::ClearProfileCache();
  if (!cold) LoadAll(TheFiles().folders.at(1));
  counting.calls.clear();
  LoadAll(TheFiles().folders.at(1));
  std::string out;
  for (const auto& [name, n] : counting.calls) {
    out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + name;
  }
  return out;
}

// Shows the aggregates only, and keeps every repetition's time per
// iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration) {
        times_[r.run_name.str()].push_back(r.GetAdjustedRealTime());
      } else {
        shown.push_back(r);
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }
  // Median and best of the repetitions, in nanoseconds; 0 when not run.
  double Median(const std::string& name) const {
    std::vector<double> t = Times(name);
    if (t.empty()) return 0;
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    return n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }
  double Best(const std::string& name) const {
    const std::vector<double> t = Times(name);
    return t.empty() ? 0 : *std::min_element(t.begin(), t.end());
  }
  size_t Count(const std::string& name) const { return Times(name).size(); }

 private:
  std::vector<double> Times(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? std::vector<double>() : it->second;
  }
  std::map<std::string, std::vector<double>> times_;
};

bool HasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults for a noisy machine, unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=25";
  std::string min_time = "--benchmark_min_time=0.05";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!HasFlag(argc, argv, "--benchmark_min_time")) args.push_back(min_time.data());
  if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) {
    args.push_back(interleave.data());
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  PrepareFiles();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto line = [&reporter](const char* what, const std::string& name) {
    const double median = reporter.Median(name);
    if (median > 0) {
      std::printf("  %-46s %8.1f us  (best %.1f us)\n", what, median / 1000,
                  reporter.Best(name) / 1000);
    }
  };
  const std::string cold = "BM_LoadFourSectionsCold/1";
  std::printf("\n0409.DAT: %zu bytes (UTF-8 copy %zu bytes); medians of %zu repetitions:\n",
              EnglishBytes().size(), EnglishUtf8().size(), reporter.Count(cold));
  line("our full load, cold (profile cache empty)", cold);
  line("our full load, warm (profile cache filled)", "BM_LoadFourSectionsWarm/1");
  line("our load from the bytes in memory", "BM_LoadFourSectionsFromMemory");
  line("  of the cold load: its file system calls", "BM_FileCallsOfTheColdLoad");
  line("  0409.DAT read into a snapshot, cold", "BM_ReadProfileCold");
  line("(a) inih, UTF-8 bytes in memory", "BM_InihParseMemory");
  line("(b) inih, UTF-8 file on disk", "BM_InihParseFile");
  line("inih keeping every entry, in memory", "BM_InihParseAndKeepMemory");
  line("inih keeping every entry, from disk", "BM_InihParseAndKeepFile");
  std::printf("file system calls: cold load %s; warm load %s\n", CallsOf(true).c_str(),
              CallsOf(false).c_str());

  const double ours = reporter.Median(cold);
  const double a = reporter.Median("BM_InihParseMemory");
  const double b = reporter.Median("BM_InihParseFile");
  const double warm = reporter.Median("BM_LoadFourSectionsWarm/1");
  if (ours > 0 && b > 0) {
    std::printf(
        "full cold load / (b) inih from disk:   %.2fx  <- the 3x limit: both read the file from "
        "disk (%s)\n",
        ours / b, ours <= 3 * b ? "met" : "MISSED");
  }
  if (ours > 0 && a > 0) {
    std::printf("full cold load / (a) inih in memory:   %.2fx  (stricter: inih reads no file)\n",
                ours / a);
  }
  if (warm > 0 && a > 0 && b > 0) {
    std::printf("full warm load / (a) inih in memory:   %.2fx; / (b) inih from disk: %.2fx\n",
                warm / a, warm / b);
  }
  for (int scale : kScales) {
    const double t = reporter.Median("BM_LoadFourSectionsCold/" + std::to_string(scale));
    if (ours > 0 && t > 0 && scale != 1) {
      std::printf("%2dx file / 0409.DAT, cold: %.2fx (limit 25x)\n", scale, t / ours);
    }
  }
  return 0;
}
