// All engine error messages are made here. Kinds and their wording:
//   NotFound     "Table does not exist: P", "<What> does not exist: P", "Unknown alias: NAME"
//   Damaged      "Damaged <part> (<detail>[ at offset 0xNN]): P"; the same followed by " (the table kept
//                changing while it was read)" (made by the opener, table_opener.cpp)
//   Unsupported  "Unsupported <what>: P"
//   Locked       "Table is in use (<why>): P"; "T is in use by a program of the Paradox engine (lock file
//                L in D). Close the programs that use this database and try again; if none is running,
//                the lock files were left by a crash and can be deleted." (made with the check, in_use.cpp)
//   ReadOnly     "Table is read-only (<why>): P"
//   Invalid      free text, e.g. "Field 'AMOUNT' must be at least 0"; "Not a table name (<problem>): "N"";
//                "Refused to write outside <folder>: P"
//   Io           "<action> failed (<reason>): P"
//   Conflict     "The record was changed by another user. The table has been refreshed."
#include "engine/base/engine_error.h"

#include <cstring>
#include <cstdio>

namespace orvanta::engine {

EngineError::EngineError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

std::string HexOffset(std::uint64_t offset)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(offset));
    return buf;
}

EngineError EngineError::tableNotFound(const std::string& path)
{
    return EngineError(ErrorKind::NotFound, "Table does not exist: " + path);
}

EngineError EngineError::notFound(const std::string& what, const std::string& path)
{
    return EngineError(ErrorKind::NotFound, what + " does not exist: " + path);
}

EngineError EngineError::damaged(const std::string& part, const std::string& detail, const std::string& path)
{
    return EngineError(ErrorKind::Damaged, "Damaged " + part + " (" + detail + "): " + path);
}

EngineError EngineError::damagedAt(const std::string& part, const std::string& detail, std::uint64_t offset,
                                   const std::string& path)
{
    return EngineError(ErrorKind::Damaged,
                       "Damaged " + part + " (" + detail + " at offset " + HexOffset(offset) + "): " + path);
}

EngineError EngineError::unsupported(const std::string& what, const std::string& path)
{
    return EngineError(ErrorKind::Unsupported, "Unsupported " + what + ": " + path);
}

EngineError EngineError::locked(const std::string& why, const std::string& path)
{
    return EngineError(ErrorKind::Locked, "Table is in use (" + why + "): " + path);
}

EngineError EngineError::readOnly(const std::string& why, const std::string& path)
{
    return EngineError(ErrorKind::ReadOnly, "Table is read-only (" + why + "): " + path);
}

EngineError EngineError::notTableName(const std::string& quotedName, const std::string& problem)
{
    return EngineError(ErrorKind::Invalid, "Not a table name (" + problem + "): " + quotedName);
}

EngineError EngineError::outsideFolder(const std::string& folder, const std::string& path)
{
    return EngineError(ErrorKind::Invalid, "Refused to write outside " + folder + ": " + path);
}

EngineError EngineError::invalid(const std::string& message)
{
    return EngineError(ErrorKind::Invalid, message);
}

EngineError EngineError::recordChanged()
{
    return EngineError(ErrorKind::Conflict, "The record was changed by another user. The table has been refreshed.");
}

EngineError EngineError::io(const std::string& action, int err, const std::string& path)
{
    return EngineError(ErrorKind::Io, action + " failed (" + std::strerror(err) + "): " + path);
}

// A switch, so that a kind added to the enum without a name here is a compiler warning.
const char* ErrorKindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::Damaged: return "Damaged";
    case ErrorKind::Unsupported: return "Unsupported";
    case ErrorKind::Locked: return "Locked";
    case ErrorKind::ReadOnly: return "ReadOnly";
    case ErrorKind::Invalid: return "Invalid";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Conflict: return "Conflict";
    }
    return "Damaged";
}

std::optional<ErrorKind> ErrorKindNamed(std::string_view name)
{
    for (int k = 0; k <= static_cast<int>(ErrorKind::Conflict); ++k)
        if (name == ErrorKindName(static_cast<ErrorKind>(k))) return static_cast<ErrorKind>(k);
    return std::nullopt;
}

}  // namespace orvanta::engine
