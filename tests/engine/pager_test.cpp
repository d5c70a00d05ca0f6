// The page layer: a change is written in place under a rollback journal; a process that dies at
// any step of the commit leaves a journal that the next open plays back (or none, or a torn one
// that is dropped), and locks keep two changes of one table apart.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/base/engine_error.h"
#include "engine/storage/pager.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

using orvanta::test::TempDir;
using orvanta::test::ReadFile;

void Put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string Pattern(std::size_t n, char seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(seed + i % 23);
    return s;
}

ByteSpan Span(const std::string& s) { return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// The change every crash test makes: one page of each file rewritten, a write across two pages of
// A, and B grown by two pages and a bit.
void MakeChange(Pager& p)
{
    p.attach("A.DB", 512, true);
    p.attach("B.PX", 1024);
    p.write("A.DB", 100, Span(std::string(50, 'x')));
    p.write("A.DB", 1000, Span(std::string(100, 'y')));  // pages 1 and 2
    p.write("B.PX", 4096, Span(std::string(2 * 1024 + 10, 'z')));
    p.write("B.PX", 0, Span(std::string(4, 'w')));
}

class PagerCrash : public ::testing::TestWithParam<int> {};

int g_stopAt = 0;
void StopAt(int step)
{
    if (step == g_stopAt) ::_exit(0);
}

// Runs MakeChange in a child that dies at `step` of its commit (0: it never commits).
void CrashAt(const fs::path& dir, int step)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        g_stopAt = step;
        SetPagerStepHookForTests(&StopAt);
        Pager p(dir.string());
        MakeChange(p);
        if (step != 0) p.commit();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

TEST(Pager, ACommitChangesOnlyTheWrittenBytesInPlaceAndKeepsTheFile)
{
    TempDir d;
    const std::string a0 = Pattern(3000, 'a'), b0 = Pattern(4096, 'B');
    Put(d.path / "A.DB", a0);
    Put(d.path / "B.PX", b0);
    ::chmod((d.path / "A.DB").c_str(), 0664);
    struct stat before{};
    ::stat((d.path / "A.DB").c_str(), &before);

    Pager p(d.path.string());
    MakeChange(p);
    // The change sees its own writes, and the rest as the files hold it.
    Bytes seen = p.read("A.DB", 990, 120);
    EXPECT_EQ(std::string(seen.begin(), seen.begin() + 10), a0.substr(990, 10));
    EXPECT_EQ(std::string(seen.begin() + 10, seen.end()), std::string(100, 'y') + a0.substr(1100, 10));
    EXPECT_EQ(p.size("B.PX"), 4096u + 2 * 1024 + 10);
    EXPECT_EQ(p.read("B.PX", 6140, 100).size(), 14u);  // reads stop at the end of the file
    EXPECT_EQ(ReadFile(d.path / "A.DB"), a0) << "nothing is written before commit";
    p.commit();

    std::string a1 = a0;
    a1.replace(100, 50, std::string(50, 'x'));
    a1.replace(1000, 100, std::string(100, 'y'));
    std::string b1 = "wwww" + b0.substr(4) + std::string(2 * 1024 + 10, 'z');
    EXPECT_EQ(ReadFile(d.path / "A.DB"), a1);
    EXPECT_EQ(ReadFile(d.path / "B.PX"), b1);
    struct stat after{};
    ::stat((d.path / "A.DB").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_FALSE(fs::exists(d.path / "A.ojr"));
    EXPECT_TRUE(RecoverJournals(d.path.string()).empty());
}

// Whatever step the writer died at, the next open finds the files as they were before the change
// (journal played back or never written) or after it, never between.
TEST_P(PagerCrash, TheNextOpenFindsTheFilesBeforeTheChange)
{
    TempDir d;
    const std::string a0 = Pattern(3000, 'a'), b0 = Pattern(4096, 'B');
    Put(d.path / "A.DB", a0);
    Put(d.path / "B.PX", b0);
    CrashAt(d.path, GetParam());
    const bool journalLeft = fs::exists(d.path / "A.ojr");
    EXPECT_EQ(journalLeft, GetParam() != 0);
    auto played = RecoverJournals(d.path.string());
    EXPECT_EQ(played.size(), journalLeft ? 1u : 0u);
    EXPECT_EQ(ReadFile(d.path / "A.DB"), a0);
    EXPECT_EQ(ReadFile(d.path / "B.PX"), b0) << "the grown file is cut back to its old size";
    EXPECT_FALSE(fs::exists(d.path / "A.ojr"));
}
INSTANTIATE_TEST_SUITE_P(Steps, PagerCrash, ::testing::Values(0, 1, 2, 3));

// An operation refused half-way returns the change to its savepoint: pages written before the
// mark keep those writes, pages first written after it read from the file again, a grown file
// and a file attached after the mark shrink back; writes after release() stay.
TEST(Pager, ARollBackForgetsEveryWriteSinceTheSavepoint)
{
    TempDir dir;
    const std::string a = Pattern(2048, 'a'), b = Pattern(1024, 'k');
    Put(dir.path / "A.DB", a);
    Put(dir.path / "B.PX", b);
    Pager p(dir.path.string());
    p.attach("A.DB", 512, true);
    p.write("A.DB", 10, Span("before"));
    p.savepoint();
    p.write("A.DB", 12, Span("AFTER"));                      // a page written before the mark
    p.write("A.DB", 1500, Span(std::string(700, 'n')));    // a clean page, and growth
    p.attach("B.PX", 512);
    p.write("B.PX", 0, Span("late"));
    p.rollBack();
    std::string want = a;
    want.replace(10, 6, "before");
    const Bytes got = p.read("A.DB", 0, 4096);
    EXPECT_EQ(std::string(got.begin(), got.end()), want);
    EXPECT_EQ(p.size("A.DB"), 2048u);
    const Bytes late = p.read("B.PX", 0, 4);
    EXPECT_EQ(std::string(late.begin(), late.end()), b.substr(0, 4));
    p.savepoint();
    p.write("A.DB", 0, Span("kept"));
    p.release();
    p.rollBack();  // nothing marked: nothing to forget
    p.commit();
    want.replace(0, 4, "kept");
    EXPECT_EQ(ReadFile(dir.path / "A.DB"), want);
    EXPECT_EQ(ReadFile(dir.path / "B.PX"), b);
}

TEST(Pager, ATornOrDamagedJournalIsDroppedWithoutTouchingTheFiles)
{
    for (int cut : {1, 7, 40, 200, -1}) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        TempDir d;
        Put(d.path / "A.DB", Pattern(3000, 'a'));
        Put(d.path / "B.PX", Pattern(4096, 'B'));
        CrashAt(d.path, 3);  // the files hold the change; the journal is complete
        std::string journal = ReadFile(d.path / "A.ojr");
        if (cut > 0) journal.resize(journal.size() - std::size_t(cut));
        else journal[journal.size() / 2] ^= 0x40;  // a flipped bit: the checksum no longer matches
        Put(d.path / "A.ojr", journal);
        const std::string a = ReadFile(d.path / "A.DB"), b = ReadFile(d.path / "B.PX");
        EXPECT_TRUE(RecoverJournals(d.path.string()).empty());
        EXPECT_EQ(ReadFile(d.path / "A.DB"), a);
        EXPECT_EQ(ReadFile(d.path / "B.PX"), b);
        EXPECT_FALSE(fs::exists(d.path / "A.ojr"));
    }
}

TEST(Pager, LocksKeepTwoChangesApartAndAJournalInUseIsNotPlayedBack)
{
    TempDir d;
    Put(d.path / "A.DB", Pattern(3000, 'a'));
    Put(d.path / "B.PX", Pattern(4096, 'B'));
    {
        Pager first(d.path.string());
        first.attach("A.DB", 512, true);
        Pager second(d.path.string());
        try {
            second.attach("A.DB", 512, true);
            FAIL() << "second lock taken";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Locked);
            EXPECT_NE(std::string(e.what()).find("A.DB"), std::string::npos);
        }
        second.attach("B.PX", 1024);  // files attached without a lock stay open to others

        // Another process sees the lock too.
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open((d.path / "A.DB").c_str(), O_RDWR);
            struct flock fl{};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            ::_exit(::fcntl(fd, F_SETLK, &fl) == 0 ? 1 : 0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "another process could lock the table during a change";
    }
    Pager third(d.path.string());
    EXPECT_NO_THROW(third.attach("A.DB", 512, true)) << "the lock ends with its change";

    // While a change is between journal and pages, recovery leaves its journal alone.
    static std::string dir;
    dir = d.path.string();
    static std::size_t playedDuring = 99;
    static bool journalStayed = false;
    SetPagerStepHookForTests(+[](int step) {
        if (step != 2) return;
        playedDuring = RecoverJournals(dir).size();
        journalStayed = fs::exists(fs::path(dir) / "A.ojr");
    });
    third.write("A.DB", 0, Span("changed"));
    third.commit();
    SetPagerStepHookForTests(nullptr);
    EXPECT_EQ(playedDuring, 0u);
    EXPECT_TRUE(journalStayed);
    EXPECT_EQ(ReadFile(d.path / "A.DB").substr(0, 7), "changed");
}

// The lock every writer of a table takes (the pager's, and the one a rebuild takes): a second
// descriptor of this very process is refused it and the probe sees it, and closing another
// descriptor of the same file (as the readers do all the time) does not drop it.
TEST(Pager, ATableLockIsRefusedToASecondDescriptorOfTheSameProcessAndOutlivesOthersClosing)
{
    TempDir d;
    const std::string path = (d.path / "T.DBF").string();
    Put(path, Pattern(600, 't'));
    int first = ::open(path.c_str(), O_RDWR);
    ASSERT_TRUE(TryLockFile(first));
    EXPECT_TRUE(FileLockedByOther(path));
    int second = ::open(path.c_str(), O_RDWR);
    EXPECT_FALSE(TryLockFile(second)) << "two locks on one table in one process";
    ::close(second);
    int reader = ::open(path.c_str(), O_RDONLY);
    ::close(reader);
    EXPECT_TRUE(FileLockedByOther(path)) << "closing another descriptor dropped the lock";
    Pager change(d.path.string());
    EXPECT_THROW(change.attach("T.DBF", 512, true), EngineError);
    ::close(first);
    EXPECT_FALSE(FileLockedByOther(path));
    EXPECT_NO_THROW(change.attach("T.DBF", 512, true));
}

TEST(Pager, FilesThatCannotBeChangedAreNamed)
{
    TempDir d;
    Pager p(d.path.string());
    try {
        p.attach("MISSING.DB", 512);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::NotFound);
        EXPECT_NE(std::string(e.what()).find("MISSING.DB"), std::string::npos);
    }
    // Without write permission a file is not written, whoever runs the change (root too).
    Put(d.path / "RO.DB", "x");
    ::chmod((d.path / "RO.DB").c_str(), 0444);
    try {
        p.attach("RO.DB", 512);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::ReadOnly);
        EXPECT_EQ(std::string(e.what()),
                  "Table is read-only (RO.DB has no write permission): " + (d.path / "RO.DB").string());
    }
    EXPECT_THROW(p.attach("../x", 512), EngineError);
    EXPECT_THROW(p.write("NOT.ATTACHED", 0, Span("x")), EngineError);
}
