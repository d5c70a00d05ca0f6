// Orvanta installed as a Linux program. `cmake --install` into a staging folder (DESTDIR) under a
// prefix puts every file in its place; the desktop entry and the manual pages pass their own
// checkers; the prefix, moved elsewhere as a whole, still runs and finds its manual and its
// help; the bash completion completes commands, options, alias names and tables; the Debian
// package holds the same files under /usr, its dependencies found from the binaries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/cli/process.h"
#include "tests/support/temp_dir.h"
#if ORVANTA_GUI_BUILT
#include "dialogs/notes.h"
#endif

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = ORVANTA_BUILD_DIR;
const std::string kVersion = ORVANTA_VERSION;
const std::vector<int> kIconSizes = {ORVANTA_ICON_SIZES};

// Each tool the checks need; missing, a check fails saying so instead of passing unseen.
std::string Tool(const char* name)
{
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    ADD_FAILURE() << name << " is not installed (scripts/install-deps.sh installs it)";
    return "/bin/false";
}

// The files the install puts under its prefix.
std::vector<std::string> ExpectedFiles(const std::string& manSuffix)
{
    std::vector<std::string> files = {
        "bin/orvanta-cli",
        "bin/orvanta-demo",
        "share/bash-completion/completions/orvanta-cli",
        "share/doc/orvanta/copyright",
        "share/doc/orvanta/licenses/GPL-3.txt",
        "share/doc/orvanta/licenses/LGPL-3.txt",
        "share/doc/orvanta/third-party-notices.txt",
        "share/man/man1/orvanta-cli.1" + manSuffix,
        "share/orvanta/notes.rtf",
    };
#if ORVANTA_GUI_BUILT
    files.push_back("bin/orvanta");
    files.push_back("share/applications/orvanta.desktop");
    files.push_back("share/man/man1/orvanta.1" + manSuffix);
    files.push_back("share/icons/hicolor/scalable/apps/orvanta.svg");
    for (int size : kIconSizes)
        files.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/orvanta.png");
#endif
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> FilesUnder(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// One installation for the whole suite: staged under DESTDIR with the prefix /opt/orvanta, then
// the prefix moved to <root>/moved, as a user would relocate an unpacked tree.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new orvanta::test::TempDir("orvanta-install");
        install_ = RunProcess(CMAKE_COMMAND_PATH, {"--install", kBuild, "--prefix", "/opt/orvanta"},
                              {{"DESTDIR", Root() + "/stage"}});
        staged_ = FilesUnder(Root() + "/stage/opt/orvanta");
        fs::rename(Root() + "/stage/opt/orvanta", Prefix());
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::string Prefix() { return Root() + "/moved"; }
    static std::string Root() { return dir_->path.string(); }

    static orvanta::test::TempDir* dir_;
    static ProcessResult install_;
    static std::vector<std::string> staged_;
};

orvanta::test::TempDir* Installed::dir_ = nullptr;
ProcessResult Installed::install_;
std::vector<std::string> Installed::staged_;

TEST_F(Installed, EveryFileInItsPlaceAndNothingElse)
{
    ASSERT_EQ(install_.exitCode, 0) << install_.err;
    EXPECT_EQ(install_.err, "");
    EXPECT_EQ(staged_, ExpectedFiles(""));
    // DESTDIR holds the prefix and nothing beside it.
    EXPECT_EQ(FilesUnder(Root() + "/stage"), std::vector<std::string>{}) << "files outside the prefix";
    for (const auto& f : staged_) {
        SCOPED_TRACE(f);
        struct stat st{};
        ASSERT_EQ(::stat((Prefix() + "/" + f).c_str(), &st), 0);
        EXPECT_EQ((st.st_mode & 0111) != 0, f.rfind("bin/", 0) == 0) << "only programs are executable";
    }
}

TEST_F(Installed, DesktopEntryAndManualPagesPassTheirCheckers)
{
#if ORVANTA_GUI_BUILT
    const std::string desktop = Prefix() + "/share/applications/orvanta.desktop";
    ProcessResult v = RunProcess(Tool("desktop-file-validate"), {desktop});
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out + v.err, "");
    // The entry starts the installed program with the installed icon.
    std::ifstream in(desktop);
    std::set<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.insert(l);
    EXPECT_TRUE(lines.count("Exec=orvanta") && fs::exists(Prefix() + "/bin/orvanta"));
    EXPECT_TRUE(lines.count("Icon=orvanta") && fs::exists(Prefix() + "/share/icons/hicolor/48x48/apps/orvanta.png"));
#endif
    // groff's warnings are errors here: any of them fails the page.
    const std::map<std::string, std::string> env = {
        {"LC_ALL", "C.UTF-8"}, {"MANROFFSEQ", ""}, {"MANWIDTH", "80"}, {"MAN_DISABLE_SECCOMP", "1"}};
    for (const auto& f : staged_) {
        if (f.rfind("share/man/", 0) != 0) continue;
        SCOPED_TRACE(f);
        ProcessResult r =
            RunProcess(Tool("man"), {"--warnings=w", "-E", "UTF-8", "-l", "-Tutf8", "-Z", Prefix() + "/" + f}, env);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        ProcessResult text = RunProcess(Tool("man"), {"-l", Prefix() + "/" + f}, env);
        EXPECT_NE(text.out.find("SYNOPSIS"), std::string::npos);
    }
}

TEST_F(Installed, MovedPrefixRunsAndFindsItsManualAndHelp)
{
    const std::string cli = Prefix() + "/bin/orvanta-cli";
    const std::string conf = Root() + "/engine.conf";
    const std::map<std::string, std::string> env = {{"ORVANTA_ENGINE_CONFIG", conf}, {"LC_ALL", "C.UTF-8"}};
    EXPECT_EQ(RunProcess(cli, {"--version"}, env).out, "orvanta-cli " + kVersion + "\n");

    // The installed programs work together: the demo's databases, an alias added, a comparison.
    ProcessResult demo = RunProcess(Prefix() + "/bin/orvanta-demo", {Root() + "/demo"});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    EXPECT_EQ(RunProcess(cli, {"alias", "add", "Dev", Root() + "/demo/dev"}, env).exitCode, 0);
    EXPECT_EQ(RunProcess(cli, {"alias", "add", "Customer", Root() + "/demo/customer"}, env).exitCode, 0);
    EXPECT_EQ(RunProcess(cli, {"aliases"}, env).out, "Dev\nCustomer\n");
    EXPECT_EQ(RunProcess(cli, {"compare", "Dev", "Customer"}, env).exitCode, 1) << "the demo databases differ";

    // man finds the manual beside a program on PATH, without MANPATH.
    ProcessResult where = RunProcess(
        Tool("man"), {"-w", "orvanta-cli"},
        {{"PATH", Prefix() + "/bin:/usr/bin:/bin"}, {"MANPATH", ""}, {"MAN_DISABLE_SECCOMP", "1"}, {"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(where.out, Prefix() + "/share/man/man1/orvanta-cli.1\n") << where.err;
#if ORVANTA_GUI_BUILT
    // Started from a menu (in a folder without notes.rtf), the program shows the help installed
    // in its own prefix.
    fs::create_directory(Root() + "/home");
    EXPECT_EQ(orvanta::dialogs::TfmNotes::NotesPath(QString::fromStdString(Root() + "/home"),
                                                   QString::fromStdString(Prefix() + "/bin"))
                  .toStdString(),
              Prefix() + "/share/orvanta/notes.rtf");
#endif
}

TEST_F(Installed, BashCompletionOffersCommandsOptionsAliasesAndTables)
{
    const std::string cli = Prefix() + "/bin/orvanta-cli";
    const std::string work = Root() + "/completion";
    fs::create_directories(work + "/dev");
    fs::create_directories(work + "/Data dir");
    for (const char* f : {"dev/ORDERS.DB", "dev/items.dbf", "snap.json", "notes.txt"}) std::ofstream(work + "/" + f);
    const std::string conf = work + "/engine.conf";
    std::ofstream(conf) << "; completion\n[Dev]\nPATH=" << work << "/dev\n\n[Customer]\nPATH=" << work
                        << "\n[Old copy]\nPATH=" << work << "\n";
    const std::string bash = Tool("bash");

    // What completing the last word of `line` offers, sorted.
    auto complete = [&](const std::string& line) {
        const std::string script =
            "cd " + Quoted(work) + " || exit 9\n"
            "source /usr/share/bash-completion/bash_completion || exit 9\n"
            "source " + Quoted(Prefix() + "/share/bash-completion/completions/orvanta-cli") + " || exit 9\n"
            "COMP_LINE=" + Quoted(cli + " " + line) + "\n"
            "COMP_POINT=${#COMP_LINE}\n"
            "COMP_WORDS=(" + Quoted(cli) + " " + line + (line.empty() || line.back() == ' ' ? "''" : "") + ")\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "_orvanta_cli\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
        ProcessResult r = RunProcess(bash, {"-c", script}, {{"ORVANTA_ENGINE_CONFIG", conf}, {"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> words = Lines(r.out);
        words.erase(std::remove(words.begin(), words.end(), ""), words.end());
        return words;
    };

    struct Case {
        const char* line;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"--help", "--version", "alias", "aliases", "check", "compare", "compare-data", "compare-table", "drift",
              "repair", "show", "snapshot", "sync", "tables"}},
        {"repair --", {"--backup", "--codepage", "--dry-run", "--help", "--json", "--salvage"}},
        {"compare-", {"compare-data", "compare-table"}},
        {"show --", {"--codepage", "--help", "--json", "--tab"}},
        {"alias ", {"add", "remove", "rename"}},
        {"alias remove ", {"Customer", "Dev", "Old\\ copy"}},
        {"alias rename --codepage CP866 O", {"Old\\ copy"}},
        {"alias add New ", {"Data dir", "dev"}},
        {"tables ", {"Customer", "Data dir", "Dev", "Old\\ copy", "dev", "snap.json"}},
        {"tables Dev ", {}},
        {"show Dev ", {"ORDERS.DB", "items.dbf"}},
        {"compare-table --json Dev Customer ", {"ORDERS.DB", "items.dbf"}},
        {"sync Dev Customer ORDERS.DB i", {"items.dbf"}},
        {"drift Dev Customer snap.json ", {"Customer", "Data dir", "Dev", "Old\\ copy", "dev", "snap.json"}},
        {"compare Dev Customer --codepage CP86", {"CP860", "CP861", "CP862", "CP863", "CP864", "CP865", "CP866",
                                                    "CP866NAV", "CP868", "CP869"}},
        {"snapshot --output s", {"snap.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(complete(c.line), c.expected);
    }

    // The completion knows every command and option the program has (its --help lists them).
    const std::string help = RunProcess(cli, {"--help"}).out;
    std::vector<std::string> commands;
    const auto from = help.find("Commands:\n"), to = help.find("\nOptions:");
    ASSERT_NE(from, std::string::npos);
    std::istringstream in(help.substr(from, to - from));
    for (std::string l; std::getline(in, l);)
        if (l.size() > 2 && l[0] == ' ' && l[1] == ' ' && l[2] != ' ') commands.push_back(l.substr(2, l.find(' ', 2) - 2));
    ASSERT_FALSE(commands.empty());
    const auto offeredCommands = complete("");
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        EXPECT_NE(std::find(offeredCommands.begin(), offeredCommands.end(), command), offeredCommands.end());
        const std::string own = RunProcess(cli, {command, "--help"}).out;
        std::set<std::string> options = {"--help"};
        const std::regex option(R"(--[a-z][-a-z]*)");
        const auto listed = own.find("\nOptions:\n");
        if (listed != std::string::npos)
            for (const auto& line : Lines(own.substr(listed))) {
                std::smatch m;
                if (line.rfind("  ", 0) == 0 && line.size() > 6 && line[6] != ' ' && std::regex_search(line, m, option))
                    options.insert(m.str());
            }
        const auto offered = complete(command + " --");
        EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), options);
    }
}

TEST(DebianPackage, HoldsTheInstalledFilesUnderUsrWithDependenciesFromTheBinaries)
{
    const orvanta::test::TempDir tmp("orvanta-deb");
    const std::string dir = tmp.path.string();
    ProcessResult made = RunProcess(CPACK_COMMAND_PATH, {"-G", "DEB", "--config", kBuild + "/CPackConfig.cmake", "-B", dir});
    const std::string deb = dir + "/orvanta_" + kVersion + "_amd64.deb";
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    ASSERT_TRUE(fs::exists(deb)) << made.out;

    const std::string dpkgDeb = Tool("dpkg-deb");
    std::vector<std::string> files;
    for (const auto& line : Lines(RunProcess(dpkgDeb, {"-c", deb}).out))
        if (line[0] == '-') files.push_back(line.substr(line.find("./usr/") + 6));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, ExpectedFiles(".gz")) << "Debian's manual pages are compressed";

    auto field = [&](const char* name) { return RunProcess(dpkgDeb, {"-f", deb, name}).out; };
    EXPECT_EQ(field("Package"), "orvanta\n");
    EXPECT_EQ(field("Version"), kVersion + "\n");
    EXPECT_EQ(field("Architecture"), "amd64\n");
    const std::string depends = field("Depends");
    std::vector<std::string> needed = {"libc6 ", "libstdc++6 ", "libicu"};
#if ORVANTA_GUI_BUILT
    needed.insert(needed.end(), {"libqt6core6 ", "libqt6gui6 ", "libqt6widgets6 "});
#endif
    for (const auto& lib : needed) EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in " << depends;
}

}  // namespace
}  // namespace orvanta::testing
