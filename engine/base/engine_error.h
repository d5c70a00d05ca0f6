#pragma once
// The engine's one failure type. Every message is "<problem>: <path>" and is built in
// engine_error.cpp, so the wording stays in one place.
#include <cstdint>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::engine {

enum class ErrorKind {
    NotFound,     // a table, companion file, directory or alias that does not exist
    Damaged,      // a file whose bytes contradict its format
    Unsupported,  // a valid file of a kind or version the engine does not handle
    Locked,       // another program holds the table
    ReadOnly,     // the table or its medium cannot be written
    Invalid,      // a request the engine cannot carry out (bad argument, violated rule)
    Io,           // the operating system refused a read or write
    Conflict,     // the record changed on disk since the caller read it
};

class EngineError : public std::runtime_error {
public:
    EngineError(ErrorKind kind, const std::string& message);
    ErrorKind kind() const noexcept { return kind_; }

    // "Table does not exist: /data/dev/ORDERS.DB"
    static EngineError tableNotFound(const std::string& path);
    // "<what> does not exist: <path>" (what = "Directory", "Memo file", ...)
    static EngineError notFound(const std::string& what, const std::string& path);
    // "Damaged <part> (<detail>): <path>", e.g. "Damaged table header (record size 0): /d/x.db"
    static EngineError damaged(const std::string& part, const std::string& detail, const std::string& path);
    // "Damaged <part> (<detail> at offset 0x21): <path>"
    static EngineError damagedAt(const std::string& part, const std::string& detail, std::uint64_t offset,
                                 const std::string& path);
    // "Unsupported <what>: <path>"
    static EngineError unsupported(const std::string& what, const std::string& path);
    static EngineError locked(const std::string& why, const std::string& path);
    static EngineError readOnly(const std::string& why, const std::string& path);
    // "Not a table name (<problem>): <quoted name>" (table_name.h)
    static EngineError notTableName(const std::string& quotedName, const std::string& problem);
    // "Refused to write outside <folder>: <path>": a path the engine was about to create, rename
    // or remove does not lie in the folder it was meant for.
    static EngineError outsideFolder(const std::string& folder, const std::string& path);
    // A request error whose whole text the caller gives (no path involved).
    static EngineError invalid(const std::string& message);
    // "The record was changed by another user. The table has been refreshed."
    static EngineError recordChanged();
    // "<action> failed (<strerror>): <path>"
    static EngineError io(const std::string& action, int err, const std::string& path);

private:
    ErrorKind kind_;
};

std::string HexOffset(std::uint64_t offset);  // "0x21"

// The kind's stable name ("NotFound", "Damaged", ...), as structure snapshots store a table's
// failure, and the kind a name stands for (nullopt for a name of no kind).
const char* ErrorKindName(ErrorKind kind);
std::optional<ErrorKind> ErrorKindNamed(std::string_view name);

}  // namespace orvanta::engine
