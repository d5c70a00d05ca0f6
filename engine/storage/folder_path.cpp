#include "engine/storage/folder_path.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"

namespace orvanta::engine {
namespace {

std::string Resolved(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) throw EngineError::io("Resolving the folder", errno, path);
    return real.get();
}

}  // namespace

void CheckInFolder(const std::string& path, const std::string& folder)
{
    const auto slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!FileNameProblem(name).empty() || Resolved(parent) != Resolved(folder.empty() ? "." : folder))
        throw EngineError::outsideFolder(folder, path);
}

std::string PathInFolder(const std::string& folder, const std::string& name)
{
    if (!FileNameProblem(name).empty()) throw EngineError::outsideFolder(folder, QuotedName(name));
    const std::string path = folder.empty() ? name : folder.back() == '/' ? folder + name : folder + "/" + name;
    CheckInFolder(path, folder);
    return path;
}

}  // namespace orvanta::engine
