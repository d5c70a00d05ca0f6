#pragma once
// What a table name may be. Names reach the engine from outside: structure snapshots mailed in by
// customers, the other table of a link as a .VAL or a dBASE level-7 header stores it, command
// lines, directory listings. Each is a plain file name in the database's directory, never a path:
// a name that could lead elsewhere ("../x.DB", "/srv/x.DB", "C:x.DB", "a\b.DB") is refused where
// it is read, so that no path the engine builds from it can leave the directory.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::engine {

// The longest file name the file systems holding these tables keep (NAME_MAX of ext4, NFS and
// SMB shares; NTFS counts 255 UTF-16 units), in bytes of UTF-8: no table file has a longer name.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Why `name` is not one plain entry of a directory; empty when it is one. A plain file name is not
// empty, holds no directory separator of either platform ('/', '\'), is not "." or "..", holds no
// drive letter or other colon, no NUL or other control character, and has at most
// kMaxFileNameBytes bytes. Every file the engine creates, renames or removes has one.
std::string FileNameProblem(std::string_view name);

// Why `name` is not a table name; empty when it is one. The one rule for every table name: a
// plain file name (FileNameProblem) that ends in a table extension (.db or .dbf, letter case
// ignored) after a base name, is not hidden (a leading dot: listings leave such files out) and is
// not a device of Windows (CON, NUL, COM1, ... whatever their extension).
std::string TableNameProblem(std::string_view name);
inline bool IsTableName(std::string_view name) { return TableNameProblem(name).empty(); }

// The file of the table a dBASE level-7 link names: the name as stored, with ".dbf" when it has
// no extension (the header may store the table without one).
std::string DbaseLinkedTableFile(std::string_view name);

// `name` in double quotes for a message, each control character as \xNN and anything past 80
// bytes left out ("..."), so that a hostile name cannot garble or flood a terminal.
std::string QuotedName(std::string_view name);

// Throws EngineError (Invalid) naming `name` and the problem unless it is a table name.
void RequireTableName(std::string_view name);

}  // namespace orvanta::engine
