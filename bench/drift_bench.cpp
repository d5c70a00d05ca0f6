// Drift of many structure snapshots against one reference directory, as one `orvanta-cli drift`
// process, against its peer measured in the same run: `orvanta-cli compare REFERENCE SNAPSHOT`
// run once per snapshot, one after another, as a script would do it today. Each line carries
// `drift_s`, `compares_s`, `x_compares` (the drift's time over the compares'; goal at most 0.4)
// and `drift_peak_mb`, the drift process's peak resident size (goal: 200 snapshots of 2,000
// tables well under 256 MB).
//
// The reference and the site database are a generated real-shaped pair (10% of the tables
// differ); every site is a copy of the site's snapshot under its own file name, so each one is
// read from its file. Kept under $TMPDIR/orvanta-bench-drift-<tables>/ between runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/generator.h"

using namespace orvanta;

namespace {

struct Run {
    double seconds = 0;
    double peakMb = 0;
    int exitCode = -1;
};

// Runs orvanta-cli with `args`, its output thrown away, under /usr/bin/time for its peak: a
// child's peak resident size counts the pages of the process it was forked from (this one, with
// its generated databases), a grandchild forked by the small time process only its own.
Run RunCli(const std::vector<std::string>& args)
{
    const std::string peakFile = (std::filesystem::temp_directory_path() / "orvanta-drift-bench-peak").string();
    std::vector<std::string> line = {"/usr/bin/time", "-f", "%M", "-o", peakFile, ORVANTA_CLI_PATH};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : line) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The last line holds the figure (a failing command's status line comes before it).
    std::ifstream peak(peakFile);
    for (std::string text; std::getline(peak, text);)
        if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) r.peakMb = std::stod(text) / 1024.0;
    return r;
}

struct Sites {
    std::string reference;
    std::vector<std::string> snapshots;
};

const Sites& MakeSites(int tables, int sites)
{
    static std::map<std::pair<int, int>, Sites> made;
    if (auto it = made.find({tables, sites}); it != made.end()) return it->second;
    const auto root = std::filesystem::temp_directory_path() / ("orvanta-bench-drift-" + std::to_string(tables));
    Sites s;
    s.reference = (root / "reference").string();
    const std::string site = (root / "site").string(), snapshot = (root / "site.json").string();
    if (!std::filesystem::exists(root / "complete")) {
        std::filesystem::remove_all(root);
        if (tables <= 1000) {
            demo::GenerateDatabasePair(s.reference, site, tables, 0.1, 7);
        } else {
            // Larger pairs are the 1,000-table pair again under prefixed names (the generator is
            // slow at that size), so the tables keep their realistic mix.
            const auto base = std::filesystem::temp_directory_path() / "orvanta-bench-drift-1000";
            MakeSites(1000, 0);
            for (int k = 0; k < tables / 1000; ++k)
                for (const char* side : {"reference", "site"})
                    for (const auto& entry : std::filesystem::directory_iterator(base / side)) {
                        std::filesystem::create_directories(root / side);
                        std::filesystem::copy_file(entry.path(),
                                                   root / side / ((k ? "C" + std::to_string(k) : "") +
                                                                  entry.path().filename().string()),
                                                   std::filesystem::copy_options::overwrite_existing);
                    }
        }
        if (RunCli({"snapshot", "-o", snapshot, site}).exitCode != 0) throw std::runtime_error("snapshot failed");
        std::ofstream(root / "complete") << tables << '\n';
    }
    std::filesystem::create_directories(root / "sites");
    for (int i = 0; i < sites; ++i) {
        const auto path = root / "sites" / ("site" + std::to_string(i) + ".json");
        if (!std::filesystem::exists(path)) std::filesystem::copy_file(snapshot, path);
        s.snapshots.push_back(path.string());
    }
    return made.emplace(std::pair{tables, sites}, std::move(s)).first->second;
}

void BM_DriftAgainstCompares(benchmark::State& state)
{
    const Sites& s = MakeSites(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<std::string> args = {"drift", s.reference};
    args.insert(args.end(), s.snapshots.begin(), s.snapshots.end());
    Run drift, compares;
    for (auto _ : state) {
        drift = RunCli(args);
        compares = {};
        for (const auto& snapshot : s.snapshots) {
            const Run one = RunCli({"compare", s.reference, snapshot});
            compares.seconds += one.seconds;
            compares.exitCode = std::max(compares.exitCode, one.exitCode);
        }
    }
    if (drift.exitCode != 1 || compares.exitCode != 1) {
        state.SkipWithError("drift or compare did not find the generated differences");
        return;
    }
    state.counters["drift_s"] = drift.seconds;
    state.counters["compares_s"] = compares.seconds;
    state.counters["x_compares"] = drift.seconds / compares.seconds;
    state.counters["drift_peak_mb"] = drift.peakMb;
}
// {tables, snapshots}
BENCHMARK(BM_DriftAgainstCompares)
    ->Args({1000, 100})
    ->Args({2000, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Memory alone at the size the goal names: 200 snapshots of 2,000 tables.
void BM_DriftPeakMemory(benchmark::State& state)
{
    const Sites& s = MakeSites(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<std::string> args = {"drift", s.reference};
    args.insert(args.end(), s.snapshots.begin(), s.snapshots.end());
    Run drift;
    for (auto _ : state) drift = RunCli(args);
    if (drift.exitCode != 1) state.SkipWithError("drift did not find the generated differences");
    state.counters["drift_s"] = drift.seconds;
    state.counters["drift_peak_mb"] = drift.peakMb;
}
BENCHMARK(BM_DriftPeakMemory)->Args({2000, 200})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
