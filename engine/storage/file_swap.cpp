#include "engine/storage/file_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "engine/base/case_fold.h"
#include "engine/base/crc32.h"
#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"
#include "engine/storage/file_io.h"
#include "engine/storage/file_lock.h"
#include "engine/storage/folder_path.h"
#include "engine/storage/in_use.h"
#include "engine/storage/pager.h"

namespace orvanta::engine {
namespace {

namespace fs = std::filesystem;

void (*g_replaceHook)() = nullptr;

const char* kJournalMagic = "ORVANTA-JOURNAL 1";

std::string JournalName(const std::string& tableName) { return tableName + ".ojn"; }
std::string StagingName(const std::string& tableName) { return ".orvanta-stage-" + tableName; }

// The marker journal of a table whose files a change named after `primary` replaces.
std::string MarkerText(const std::string& primary) { return std::string(kJournalMagic) + "\nPART OF " + primary + "\nEND\n"; }

// Removes `table`'s marker when it points at `primary`'s change.
void RemoveMarkerOf(const std::string& dir, const std::string& table, const std::string& primary)
{
    if (!IsTableName(table)) return;
    const std::string marker = PathInFolder(dir, JournalName(table));
    if (ReadSmallFile(marker) == MarkerText(primary)) {
        ::unlink(marker.c_str());
        FlushPath(dir, true);
    }
}

// Whole-file locks on the files a change replaces or removes, and on the files it moves in (a
// lock stays with its file through the rename), held until the change is over: programs that
// lock records or tables through the same file server wait for the change instead of writing
// into files about to go. The tables' own files are locked by the caller.
class ChangeLocks {
public:
    ChangeLocks() = default;
    ChangeLocks(const ChangeLocks&) = delete;
    ChangeLocks& operator=(const ChangeLocks&) = delete;
    ~ChangeLocks()
    {
        for (int fd : fds_) ::close(fd);
    }
    // Throws Locked naming the file when another holds a lock in it. A file this process may not
    // open for writing cannot be locked; it is replaced all the same (its directory allows it).
    void take(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        if (!TryLockFile(fd)) {
            const bool foreign = LockedByAnotherProgram(fd);
            ::close(fd);
            throw EngineError::locked(foreign ? "another program is using it" : "another change holds a lock on it", path);
        }
        fds_.push_back(fd);
    }

private:
    std::vector<int> fds_;
};

void WriteJournal(const std::string& dir, const std::string& tableName, const std::vector<std::string>& moves,
                  const std::vector<std::string>& deletes, const std::vector<std::string>& with = {},
                  const std::string& text = {})
{
    std::ostringstream j;
    j << kJournalMagic << "\n";
    for (const auto& m : moves) j << "MOVE " << m << "\n";
    for (const auto& d : deletes) j << "DELETE " << d << "\n";
    for (const auto& w : with) j << "WITH " << w << "\n";
    j << "END\n";
    ReplaceSmallFile(dir, JournalName(tableName), text.empty() ? j.str() : text);
}

// Carries out a complete journal: moves the staged files still waiting, deletes the rest.
// Returns the other tables of the change (its WITH lines).
std::vector<std::string> RollForward(const std::string& dir, const std::string& tableName, const std::string& journalText)
{
    const std::string staging = PathInFolder(dir, StagingName(tableName));
    std::istringstream in(journalText);
    std::string line;
    std::vector<std::string> with;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.rfind("MOVE ", 0) == 0) {
            std::string name = line.substr(5);
            if (!FileNameProblem(name).empty()) continue;  // a journal never names other folders
            const std::string from = staging + "/" + name;
            struct stat st{};
            if (::stat(from.c_str(), &st) != 0) continue;  // moved already
            CheckInFolder(from, staging);
            const std::string to = PathInFolder(dir, name);
            if (::rename(from.c_str(), to.c_str()) != 0) throw EngineError::io("Replacing", errno, to);
        } else if (line.rfind("DELETE ", 0) == 0) {
            std::string name = line.substr(7);
            if (!FileNameProblem(name).empty()) continue;
            const std::string path = PathInFolder(dir, name);
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw EngineError::io("Removing", errno, path);
        } else if (line.rfind("WITH ", 0) == 0) {
            if (IsTableName(line.substr(5))) with.push_back(line.substr(5));
        }
    }
    FlushPath(dir, true);
    const std::string journal = PathInFolder(dir, JournalName(tableName));
    ::unlink(journal.c_str());
    std::error_code ec;
    fs::remove_all(staging, ec);
    FlushPath(dir, true);
    // The other tables' markers point at a change that is now complete.
    for (const auto& other : with) RemoveMarkerOf(dir, other, tableName);
    return with;
}

// ---- In-place updates under an undo journal ----
//
// The journal `<table>.oju` holds a magic line, the file name, "offset length", the old and the
// new bytes, and a CRC-32 of everything before it:
//   ORVANTA-UNDO 1\n<file>\n<offset> <length>\n<old bytes><new bytes><crc as 8 hex digits>\n
// Recovery writes the old bytes back. Rolling forward would be as safe, but the old bytes are
// what the file held when the writer took its lock, so undoing never depends on how far the
// write got, and the process that died never reported the change as made.

const char* kUndoMagic = "ORVANTA-UNDO 1\n";

std::string UndoName(const std::string& tableName) { return tableName + ".oju"; }

struct UndoRecord {
    std::string fileName;
    std::uint64_t offset = 0;
    Bytes oldBytes, newBytes;
};

std::string UndoText(const UndoRecord& u)
{
    std::string text = kUndoMagic;
    text += u.fileName + "\n" + std::to_string(u.offset) + " " + std::to_string(u.oldBytes.size()) + "\n";
    text.append(u.oldBytes.begin(), u.oldBytes.end());
    text.append(u.newBytes.begin(), u.newBytes.end());
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x\n", Crc32(text));
    return text + crc;
}

// The journal's content, or nullopt when it is not one whole journal (torn, foreign, damaged).
std::optional<UndoRecord> ParseUndo(const std::string& text)
{
    const std::size_t magic = std::strlen(kUndoMagic);
    if (text.size() < magic + 9 || text.compare(0, magic, kUndoMagic) != 0) return std::nullopt;
    const std::size_t body = text.size() - 9;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x\n", Crc32(text.substr(0, body)));
    if (text.compare(body, 9, crc) != 0) return std::nullopt;
    std::size_t nameEnd = text.find('\n', magic);
    if (nameEnd == std::string::npos || nameEnd == magic || nameEnd > body) return std::nullopt;
    UndoRecord u;
    u.fileName = text.substr(magic, nameEnd - magic);
    if (u.fileName.find_first_of(std::string("/\0", 2)) != std::string::npos) return std::nullopt;
    std::size_t numEnd = text.find('\n', nameEnd + 1);
    if (numEnd == std::string::npos || numEnd > body) return std::nullopt;
    unsigned long long offset = 0, length = 0;
    int used = 0;
    std::string numbers = text.substr(nameEnd + 1, numEnd - nameEnd - 1);
    if (std::sscanf(numbers.c_str(), "%llu %llu%n", &offset, &length, &used) != 2 ||
        used != static_cast<int>(numbers.size()))
        return std::nullopt;
    if (length == 0 || length > kMaxUndoLength || body - (numEnd + 1) != 2 * length) return std::nullopt;
    u.offset = offset;
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data()) + numEnd + 1;
    u.oldBytes.assign(data, data + length);
    u.newBytes.assign(data + length, data + 2 * length);
    return u;
}

void WriteUndoJournal(const std::string& dir, const std::string& tableName, const UndoRecord& u)
{
    // The checksum still guards against a file system that reorders the data behind the name.
    ReplaceSmallFile(dir, UndoName(tableName), UndoText(u));
}

// Puts back the old bytes of a whole journal; a journal that is not whole, or that does not fit
// the table file, was written before the table was touched and is dropped.
// Whether old bytes were written back.
bool RollBackUndo(const std::string& dir, const std::string& tableName)
{
    const std::string journal = PathInFolder(dir, UndoName(tableName));
    std::string text;
    {
        std::ifstream in(journal, std::ios::binary);
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        // Anything larger than the biggest journal is not one of ours.
        if (size > 0 && size <= static_cast<std::streamoff>(2 * kMaxUndoLength + 4096)) {
            in.seekg(0);
            text.resize(static_cast<std::size_t>(size));
            in.read(text.data(), size);
            if (in.gcount() != size) text.clear();
        }
    }
    std::optional<UndoRecord> u = ParseUndo(text);
    const std::string target = dir + "/" + tableName;
    bool restored = false;
    if (u && EqualsIgnoreAsciiCase(u->fileName, tableName)) {
        int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) throw EngineError::io("Opening", errno, target);
        struct stat st{};
        bool fits = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= u->offset + u->oldBytes.size();
        try {
            if (fits) {
                WriteAt(fd, u->oldBytes.data(), u->oldBytes.size(), u->offset, target);
                if (::fsync(fd) != 0) throw EngineError::io("Flushing", errno, target);
                restored = true;
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    ::unlink(journal.c_str());
    FlushPath(dir, true);
    return restored;
}

}  // namespace

bool HasInterruptedChange(const FileSource& source, const std::string& tableName)
{
    for (const std::string& name : {JournalName(tableName), JournalName(tableName) + ".tmp", UndoName(tableName),
                                    UndoName(tableName) + ".tmp", StagingName(tableName)})
        if (source.find(name)) return true;
    return false;
}

namespace {
void Recover(const std::string& directory, const std::string& tableName, bool followMarker);
}

void RecoverInterruptedChange(const std::string& directory, const std::string& tableName)
{
    Recover(directory, tableName, true);
}

namespace {

// `followMarker`: false while completing the change another table's marker points at; a marker
// found there is not followed further (markers of a damaged directory can point at each other).
void Recover(const std::string& directory, const std::string& tableName, bool followMarker)
{
    // A name that is not a table name was never changed here: its leftovers' names could lead
    // anywhere.
    if (directory.empty() || !IsTableName(tableName)) return;
    const std::string journal = directory + "/" + JournalName(tableName);
    const std::string staging = directory + "/" + StagingName(tableName);
    struct stat st{};
    bool haveJournal = ::stat(journal.c_str(), &st) == 0;
    bool haveStaging = ::stat(staging.c_str(), &st) == 0;
    bool haveJournalTmp = ::stat((journal + ".tmp").c_str(), &st) == 0;
    const std::string undo = directory + "/" + UndoName(tableName);
    bool haveUndo = ::stat(undo.c_str(), &st) == 0;
    bool haveUndoTmp = ::stat((undo + ".tmp").c_str(), &st) == 0;
    if (!haveJournal && !haveJournalTmp && !haveStaging && !haveUndo && !haveUndoTmp) return;
    if (::access(directory.c_str(), W_OK) != 0) return;  // nothing can be mended on a read-only medium
    // A process still holding the table's lock is in the middle of an in-place change.
    if ((haveUndo || haveUndoTmp) && !FileLockedByOther(directory + "/" + tableName)) {
        if (haveUndoTmp) ::unlink(PathInFolder(directory, UndoName(tableName) + ".tmp").c_str());
        if (haveUndo && RollBackUndo(directory, tableName))
            NoteRecovery(directory, tableName, RecoveryKind::RolledBack);
    }
    if (!haveJournal && !haveJournalTmp && !haveStaging) return;
    // A process holding the table's lock is still writing its staging folder or journal: what
    // looks torn or half staged is its work in progress.
    if (FileLockedByOther(directory + "/" + tableName)) return;
    if (haveJournalTmp) ::unlink(PathInFolder(directory, JournalName(tableName) + ".tmp").c_str());
    if (!haveJournal && !haveStaging) return;
    if (haveJournal) {
        std::string text = ReadSmallFile(journal);
        // The marker of a change to several tables: that change is completed or discarded
        // through the table it is named after, whose journal covers this table's files too.
        const std::string part = std::string(kJournalMagic) + "\nPART OF ";
        if (text.rfind(part, 0) == 0) {
            const std::string primary = text.substr(part.size(), text.find('\n', part.size()) - part.size());
            if (!followMarker) return;
            const bool valid = text == MarkerText(primary) && IsTableName(primary) && primary != tableName;
            // A process holding either table's lock is in the middle of that change.
            if (valid && (FileLockedByOther(directory + "/" + primary) || FileLockedByOther(directory + "/" + tableName)))
                return;
            if (valid) Recover(directory, primary, false);
            ::unlink(PathInFolder(directory, JournalName(tableName)).c_str());
            FlushPath(directory, true);
            return;
        }
        bool complete = text.rfind(kJournalMagic, 0) == 0 && text.size() >= 4 &&
                        text.compare(text.size() - 4, 4, "END\n") == 0;
        if (complete) {
            for (const auto& other : RollForward(directory, tableName, text))
                NoteRecovery(directory, other, RecoveryKind::Completed);
            NoteRecovery(directory, tableName, RecoveryKind::Completed);
            return;
        }
        ::unlink(PathInFolder(directory, JournalName(tableName)).c_str());
    }
    if (haveStaging) {
        CheckInFolder(staging, directory);
        std::error_code ec;
        fs::remove_all(staging, ec);
    }
}

}  // namespace

void ReplaceFiles(const std::string& dir, const std::string& primary, const std::vector<std::string>& others,
                  const std::function<void(const std::string& staging)>& build,
                  const std::function<bool(const std::string& existing)>& replaced)
{
    const std::string staging = PathInFolder(dir, StagingName(primary));
    const std::string journal = PathInFolder(dir, JournalName(primary));
    for (const auto& other : others) (void)PathInFolder(dir, JournalName(other));
    // Every table whose files are replaced, and again once the new files are built (a program of
    // the Paradox engine may have started meanwhile).
    auto refuseInUse = [&] {
        RefuseWriteWhileInUse(PathInFolder(dir, primary));
        for (const auto& other : others) RefuseWriteWhileInUse(PathInFolder(dir, other));
    };
    refuseInUse();
    ChangeLocks locks;
    auto isTable = [&](const std::string& name) {
        if (EqualsIgnoreAsciiCase(name, primary)) return true;
        return std::any_of(others.begin(), others.end(), [&](const std::string& o) { return EqualsIgnoreAsciiCase(name, o); });
    };
    {
        std::error_code listed;
        for (const auto& e : fs::directory_iterator(dir, listed)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && !isTable(name) && replaced(name)) locks.take(PathInFolder(dir, name));
        }
    }
    std::error_code ec;
    fs::remove_all(staging, ec);
    // Until the journal is in place nothing of the tables has changed: a failure takes back all
    // this change made (the staging folder, the other tables' markers, temporary journals), so a
    // table that fails leaves nothing behind.
    std::vector<std::string> markers;
    try {
        if (::mkdir(staging.c_str(), 0755) != 0) throw EngineError::io("Creating the folder", errno, staging);
        build(staging);
        refuseInUse();

        std::vector<std::string> staged;
        for (const auto& e : fs::directory_iterator(staging)) staged.push_back(e.path().filename().string());
        // Staged names take the stored spelling of the files they replace.
        std::vector<std::string> existing;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) existing.push_back(e.path().filename().string());
        std::vector<std::string> moves, deletes, with;
        for (auto& name : staged) {
            std::string finalName = name;
            for (const auto& ex : existing)
                if (EqualsIgnoreAsciiCase(ex, name)) finalName = ex;
            if (finalName != name) fs::rename(PathInFolder(staging, name), PathInFolder(staging, finalName));
            name = finalName;
        }
        for (const auto& name : staged) {
            FlushPath(PathInFolder(staging, name), false);
            locks.take(PathInFolder(staging, name));
            moves.push_back(name);
        }
        for (const auto& ex : existing) {
            const bool companion = replaced(ex);
            if (companion && std::none_of(staged.begin(), staged.end(), [&](const std::string& s2) { return s2 == ex; }))
                deletes.push_back(ex);
        }
        FlushPath(staging, true);
        // The other tables' markers first: once the real journal exists, opening any of them finds it.
        for (const auto& other : others) {
            with.push_back(other);
            WriteJournal(dir, other, {}, {}, {}, MarkerText(primary));
            markers.push_back(PathInFolder(dir, JournalName(other)));
        }
        WriteJournal(dir, primary, moves, deletes, with);
    } catch (...) {
        // The journal in place is the change made (only flushing its folder failed): it stays
        // for the next open to complete. The tables were recovered and locked before this
        // change, so any journal of theirs is this one.
        struct stat st{};
        if (::stat(journal.c_str(), &st) == 0) throw;
        fs::remove_all(staging, ec);
        for (const auto& marker : markers) ::unlink(marker.c_str());
        for (const auto& name : others) ::unlink((dir + "/" + JournalName(name) + ".tmp").c_str());
        ::unlink((journal + ".tmp").c_str());
        try {
            FlushPath(dir, true);
        } catch (const EngineError&) {
        }
        throw;
    }
    if (g_replaceHook) g_replaceHook();
    RollForward(dir, primary, ReadSmallFile(journal));
}

void SetReplaceHookForTests(void (*hook)()) { g_replaceHook = hook; }

void WriteUnderUndoJournal(const std::string& dir, const std::string& tableName, int fd, const std::string& path,
                           std::uint64_t offset, const Bytes& oldBytes, const Bytes& newBytes)
{
    WriteUndoJournal(dir, tableName, UndoRecord{tableName, offset, oldBytes, newBytes});
    try {
        WriteAt(fd, newBytes.data(), newBytes.size(), offset, path);
        if (::fsync(fd) != 0) throw EngineError::io("Flushing", errno, path);
    } catch (...) {
        // Put the old bytes back now if the file lets us; the journal stays for the next open
        // if it does not.
        try {
            WriteAt(fd, oldBytes.data(), oldBytes.size(), offset, path);
            if (::fsync(fd) == 0) {
                ::unlink(PathInFolder(dir, UndoName(tableName)).c_str());
                FlushPath(dir, true);
            }
        } catch (...) {
        }
        throw;
    }
    ::unlink(PathInFolder(dir, UndoName(tableName)).c_str());
    FlushPath(dir, true);
}

bool ReadForUndo(int fd, Bytes& bytes, std::uint64_t offset)
{
    try {
        return ReadAt(fd, bytes.data(), bytes.size(), offset, {}) == bytes.size();
    } catch (const EngineError&) {
        return false;
    }
}

}  // namespace orvanta::engine
