// Adding, changing and removing aliases in the engine configuration: only the alias's own lines
// change; comments, blank lines, other sections, their order and line endings stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/access/config.h"
#include "engine/base/engine_error.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;

namespace {

const std::string kFile = "/c.conf";

// A configuration as people keep one: comments of both kinds, blank lines, odd spacing.
const std::string kConf =
    "; Orvanta aliases\n"
    "# kept by hand\n"
    "\n"
    "  [Dev]  \n"
    "DRIVER=STANDARD\n"
    "PATH=/data/dev\n"
    "; the customer's copy, as mailed in March\n"
    "\n"
    "[Customer]\n"
    "; read in Cyrillic\n"
    "  path = /data/customer   \n"
    "CODEPAGE=CP866\n"
    "\n"
    "[Archive]\n"
    "PATH=/data/old\n"
    "PATH=/data/archive\n";

AliasDef Alias(const std::string& name, const std::string& path, const std::string& codePage = "")
{
    AliasDef a;
    a.name = name;
    a.path = path;
    a.codePage = codePage;
    return a;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

struct EditCase {
    const char* name;
    std::string text;
    std::function<std::string(const std::string&)> edit;
    std::string expected;
};

TEST(ConfigEdit, OnlyTheAliasLinesChange)
{
    const EditCase cases[] = {
        {"add at the end after a blank line", kConf,
         [](const std::string& t) { return AliasAdded(t, Alias("New", "/data/new"), kFile); },
         kConf + "\n[New]\nDRIVER=STANDARD\nPATH=/data/new\n"},
        {"add with a code page", kConf,
         [](const std::string& t) { return AliasAdded(t, Alias("Kiev", "/k", "CP1251"), kFile); },
         kConf + "\n[Kiev]\nDRIVER=STANDARD\nPATH=/k\nCODEPAGE=CP1251\n"},
        {"add to a file without a final line break", "[A]\nPATH=/a",
         [](const std::string& t) { return AliasAdded(t, Alias("B", "/b"), kFile); },
         "[A]\nPATH=/a\n\n[B]\nDRIVER=STANDARD\nPATH=/b\n"},
        {"add to a file ending in a blank line", "; aliases\n\n",
         [](const std::string& t) { return AliasAdded(t, Alias("B", "/b"), kFile); },
         "; aliases\n\n[B]\nDRIVER=STANDARD\nPATH=/b\n"},
        {"add to an empty file", "", [](const std::string& t) { return AliasAdded(t, Alias("B", "/b"), kFile); },
         "[B]\nDRIVER=STANDARD\nPATH=/b\n"},
        {"add keeps CRLF line endings", "; x\r\n[A]\r\nPATH=/a\r\n",
         [](const std::string& t) { return AliasAdded(t, Alias("B", "/b"), kFile); },
         "; x\r\n[A]\r\nPATH=/a\r\n\r\n[B]\r\nDRIVER=STANDARD\r\nPATH=/b\r\n"},
        {"add a name with blanks, '[' and '=' inside", kConf,
         [](const std::string& t) { return AliasAdded(t, Alias("Copy [A=1999", "/o"), kFile); },
         kConf + "\n[Copy [A=1999]\nDRIVER=STANDARD\nPATH=/o\n"},
        {"rename touches the [NAME] line alone, keeping its spacing", kConf,
         [](const std::string& t) { return AliasChanged(t, "dev", Alias("Development", "/data/dev"), kFile); },
         Replace(kConf, "  [Dev]  \n", "  [Development]  \n")},
        {"rename in letter case only", kConf,
         [](const std::string& t) { return AliasChanged(t, "Customer", Alias("CUSTOMER", "/data/customer", "CP866"), kFile); },
         Replace(kConf, "[Customer]\n", "[CUSTOMER]\n")},
        {"new directory: the key and its spacing stay", kConf,
         [](const std::string& t) { return AliasChanged(t, "Customer", Alias("Customer", "/mnt/c", "CP866"), kFile); },
         Replace(kConf, "  path = /data/customer   \n", "  path = /mnt/c\n")},
        {"new directory goes to the PATH line that counts (the last)", kConf,
         [](const std::string& t) { return AliasChanged(t, "Archive", Alias("Archive", "/tape"), kFile); },
         Replace(kConf, "PATH=/data/archive\n", "PATH=/tape\n")},
        {"new code page", kConf,
         [](const std::string& t) { return AliasChanged(t, "Customer", Alias("Customer", "/data/customer", "CP1251"), kFile); },
         Replace(kConf, "CODEPAGE=CP866\n", "CODEPAGE=CP1251\n")},
        {"code page cleared", kConf,
         [](const std::string& t) { return AliasChanged(t, "Customer", Alias("Customer", "/data/customer"), kFile); },
         Replace(kConf, "CODEPAGE=CP866\n", "")},
        {"code page set where there was none: after PATH", kConf,
         [](const std::string& t) { return AliasChanged(t, "Dev", Alias("Dev", "/data/dev", "CP850"), kFile); },
         Replace(kConf, "PATH=/data/dev\n", "PATH=/data/dev\nCODEPAGE=CP850\n")},
        {"code page added on an unterminated last line", "[A]\r\nPATH=/a",
         [](const std::string& t) { return AliasChanged(t, "A", Alias("A", "/a", "CP850"), kFile); },
         "[A]\r\nPATH=/a\r\nCODEPAGE=CP850\r\n"},
        {"rename, directory and code page at once", kConf,
         [](const std::string& t) { return AliasChanged(t, "Dev", Alias("Test", "/t", "CP437"), kFile); },
         Replace(kConf, "  [Dev]  \nDRIVER=STANDARD\nPATH=/data/dev\n",
                 "  [Test]  \nDRIVER=STANDARD\nPATH=/t\nCODEPAGE=CP437\n")},
        {"remove: its comments inside go, the one after its settings stays, one blank line goes", kConf,
         [](const std::string& t) { return AliasRemoved(t, "customer", kFile); },
         Replace(kConf, "[Customer]\n; read in Cyrillic\n  path = /data/customer   \nCODEPAGE=CP866\n\n", "")},
        {"remove the first: the comment after it stays where it was", kConf,
         [](const std::string& t) { return AliasRemoved(t, "Dev", kFile); },
         Replace(kConf, "  [Dev]  \nDRIVER=STANDARD\nPATH=/data/dev\n", "")},
        {"remove the last: the blank line before it goes", kConf,
         [](const std::string& t) { return AliasRemoved(t, "Archive", kFile); },
         Replace(kConf, "\n[Archive]\nPATH=/data/old\nPATH=/data/archive\n", "")},
        {"remove between sections without blank lines", "[A]\nPATH=/a\n[B]\nPATH=/b\n[C]\nPATH=/c",
         [](const std::string& t) { return AliasRemoved(t, "B", kFile); }, "[A]\nPATH=/a\n[C]\nPATH=/c"},
        {"remove the only alias", "[A]\r\nPATH=/a\r\n", [](const std::string& t) { return AliasRemoved(t, "a", kFile); },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        try {
            out = c.edit(c.text);
        } catch (const EngineError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(out, c.expected);
        EXPECT_NO_THROW(EngineConfig::Parse(out, kFile));
    }
}

TEST(ConfigEdit, WhatTheConfigurationCannotHoldIsRefused)
{
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> edit;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"a name taken, in other letter case", [](const std::string& t) { return AliasAdded(t, Alias("DEV", "/x"), kFile); },
         ErrorKind::Invalid, "Alias Dev already exists: /c.conf"},
        {"']' would end the section", [](const std::string& t) { return AliasAdded(t, Alias("a]b", "/x"), kFile); },
         ErrorKind::Invalid, "An alias name cannot hold ']': a]b"},
        {"a line break in the name", [](const std::string& t) { return AliasAdded(t, Alias("a\nPATH=/etc", "/x"), kFile); },
         ErrorKind::Invalid, "An alias name cannot hold a line break or other control character"},
        {"a tab in the name", [](const std::string& t) { return AliasAdded(t, Alias("a\tb", "/x"), kFile); },
         ErrorKind::Invalid, "An alias name cannot hold a line break or other control character"},
        {"blanks around the name", [](const std::string& t) { return AliasAdded(t, Alias(" Dev2", "/x"), kFile); },
         ErrorKind::Invalid, "An alias name cannot begin or end with a blank: ' Dev2'"},
        {"no name", [](const std::string& t) { return AliasAdded(t, Alias("", "/x"), kFile); }, ErrorKind::Invalid,
         "An alias needs a name"},
        {"a line break in the directory",
         [](const std::string& t) { return AliasAdded(t, Alias("N", "/x\n[Evil]"), kFile); }, ErrorKind::Invalid,
         "An alias's directory cannot hold a line break or other control character"},
        {"a carriage return in the directory", [](const std::string& t) { return AliasAdded(t, Alias("N", "/x\r"), kFile); },
         ErrorKind::Invalid, "An alias's directory cannot hold a line break or other control character"},
        {"a blank at the end of the directory", [](const std::string& t) { return AliasAdded(t, Alias("N", "/x "), kFile); },
         ErrorKind::Invalid, "An alias's directory cannot begin or end with a blank: '/x '"},
        {"no directory", [](const std::string& t) { return AliasAdded(t, Alias("N", ""), kFile); }, ErrorKind::Invalid,
         "An alias needs a directory"},
        {"an unknown code page", [](const std::string& t) { return AliasAdded(t, Alias("N", "/x", "CP-NONE"), kFile); },
         ErrorKind::Invalid, "Unknown code page: CP-NONE"},
        {"rename onto another alias",
         [](const std::string& t) { return AliasChanged(t, "Dev", Alias("archive", "/data/dev"), kFile); },
         ErrorKind::Invalid, "Alias Archive already exists: /c.conf"},
        {"rename to a name it cannot hold",
         [](const std::string& t) { return AliasChanged(t, "Dev", Alias("x]", "/data/dev"), kFile); },
         ErrorKind::Invalid, "An alias name cannot hold ']': x]"},
        {"change an alias that is not there",
         [](const std::string& t) { return AliasChanged(t, "Nope", Alias("Nope", "/x"), kFile); }, ErrorKind::NotFound,
         "Alias Nope does not exist: /c.conf"},
        {"remove an alias that is not there", [](const std::string& t) { return AliasRemoved(t, "Nope", kFile); },
         ErrorKind::NotFound, "Alias Nope does not exist: /c.conf"},
        {"a malformed file is not edited",
         [](const std::string& t) { return AliasRemoved(t + "garbage\n", "Dev", kFile); }, ErrorKind::Damaged,
         "Malformed engine configuration (line 17: expected KEY=VALUE): /c.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.edit(kConf);
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// Paths below a temporary folder, as text.
struct Folder : orvanta::test::TempDir {
    Folder() : TempDir("orvanta-conf") {}
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::string str() const { return path.string(); }
};

std::string ReadAll(const std::string& p) { return orvanta::test::ReadFile(p); }

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ConfigFile, CreatedWhenMissingThenEditedInPlace)
{
    Folder tmp;
    std::filesystem::create_directory(tmp / "dev");
    const std::string file = tmp / "config/orvanta/engine.conf";

    AddAlias(file, Alias("Dev", tmp / "dev"));
    EXPECT_EQ(ReadAll(file), "[Dev]\nDRIVER=STANDARD\nPATH=" + (tmp / "dev") + "\n");

    ::chmod(file.c_str(), 0600);
    ChangeAlias(file, "Dev", Alias("Work", tmp / "dev", "CP866"));
    EXPECT_EQ(ReadAll(file), "[Work]\nDRIVER=STANDARD\nPATH=" + (tmp / "dev") + "\nCODEPAGE=CP866\n");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its mode";

    RemoveAlias(file, "work");
    EXPECT_EQ(ReadAll(file), "");
    EXPECT_EQ(Names(tmp / "config/orvanta"), std::vector<std::string>{"engine.conf"}) << "no temporary file left";
}

TEST(ConfigFile, DirectoriesAreStoredAbsoluteAndMustExist)
{
    Folder tmp;
    std::filesystem::create_directories(tmp / "data/dev");
    std::filesystem::create_directories(tmp / "data/b");
    const std::string file = tmp / "engine.conf";
    const std::string before = "; mine\n[B]\nPATH=" + (tmp / "data/b") + "\n";
    std::ofstream(file) << before;

    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp / "data");
    EXPECT_NO_THROW(AddAlias(file, Alias("Dev", "./dev/")));
    try {
        AddAlias(file, Alias("Gone", "missing"));
        ADD_FAILURE() << "a missing directory was accepted";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.what(), "Directory does not exist: " + (tmp / "data/missing"));
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ReadAll(file), before + "\n[Dev]\nDRIVER=STANDARD\nPATH=" + (tmp / "data/dev") + "\n");

    // A share that is not mounted: its alias can still be renamed, not pointed elsewhere missing.
    std::filesystem::remove(tmp / "data/b");
    EXPECT_NO_THROW(ChangeAlias(file, "B", Alias("Branch", tmp / "data/b")));
    EXPECT_THROW(ChangeAlias(file, "Branch", Alias("Branch", tmp / "data/c")), EngineError);
    EXPECT_EQ(EngineConfig::LoadFile(file).aliases.at(0).name, "Branch");
}

TEST(ConfigFile, ThroughASymbolicLinkTheTargetIsReplaced)
{
    Folder tmp;
    std::filesystem::create_directory(tmp / "dots");
    std::ofstream(tmp / "dots/engine.conf") << "# managed in dots\n";
    std::filesystem::create_symlink(tmp / "dots/engine.conf", tmp / "engine.conf");
    AddAlias(tmp / "engine.conf", Alias("Here", tmp.str()));
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "engine.conf"));
    EXPECT_EQ(ReadAll(tmp / "dots/engine.conf"), "# managed in dots\n\n[Here]\nDRIVER=STANDARD\nPATH=" + tmp.str() + "\n");
}

}  // namespace
