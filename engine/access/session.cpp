#include "engine/access/session.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/base/engine_error.h"
#include "engine/snapshot/snapshot.h"
#include "engine/base/text_codec.h"

namespace orvanta::engine {

namespace {
// The database's code page for its tables that store none, set on a source just made (and so not
// yet shared).
std::shared_ptr<const FileSource> WithCodePage(std::shared_ptr<const FileSource> source, const std::string& codePage)
{
    if (!codePage.empty()) const_cast<FileSource&>(*source).setFallbackCodePage(codePage);
    return source;
}
}  // namespace

Session::~Session() = default;

Session& Session::defaultSession()
{
    static Session s;
    return s;
}

const EngineConfig& Session::config()
{
    std::lock_guard lock(mutex_);
    if (!configLoaded_) {
        config_ = EngineConfig::Load();
        configLoaded_ = true;
    }
    return config_;
}

void Session::reloadConfig() { configLoaded_ = false; }

void Session::getAliasNames(std::vector<std::string>& out)
{
    out.clear();
    for (const auto& a : config().aliases) out.push_back(a.name);
}

Database* Session::findDatabase(const std::string& databaseName) const
{
    for (Database* d : databases_)
        if (EqualsIgnoreAsciiCase(d->databaseName(), databaseName)) return d;
    return nullptr;
}

void Session::registerDatabase(Database* db) { databases_.push_back(db); }

void Session::unregisterDatabase(Database* db)
{
    databases_.erase(std::remove(databases_.begin(), databases_.end(), db), databases_.end());
}

std::shared_ptr<const FileSource> Session::sourceFor(const std::string& databaseName)
{
    std::lock_guard lock(mutex_);
    if (Database* d = findDatabase(databaseName)) return d->source();
    if (const AliasDef* a = config().find(databaseName)) return WithCodePage(SourceAt(a->path), a->codePage);
    struct stat st{};
    if (!databaseName.empty() && ::stat(databaseName.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsSnapshotPath(databaseName)))
        return SourceAt(databaseName);
    throw EngineError(ErrorKind::NotFound, "Unknown database: " + databaseName);
}

// ---- Database

Database::Database(std::string databaseName, Session& session) : name_(std::move(databaseName)), session_(session)
{
    session_.registerDatabase(this);
}

Database::~Database()
{
    close();
    session_.unregisterDatabase(this);
}

void Database::setAliasName(const std::string& alias)
{
    alias_ = alias;
    driver_.clear();
    params_.clear();
}

void Database::setDriverName(const std::string& driver)
{
    driver_ = driver;
    alias_.clear();
}

void Database::setParams(const std::vector<std::string>& params) { params_ = params; }

void Database::open()
{
    if (connected()) return;
    std::string dir, codePage;
    if (!alias_.empty()) {
        const AliasDef* a = session_.config().find(alias_);
        if (!a) throw EngineError(ErrorKind::NotFound, "Unknown alias: " + alias_);
        dir = a->path;
        codePage = a->codePage;
    } else {
        bool found = false;
        auto parameter = [](const std::string& p, const char* name) {
            const std::size_t n = std::char_traits<char>::length(name);
            return p.size() >= n && EqualsIgnoreAsciiCase(p.substr(0, n), name);
        };
        for (const auto& p : params_) {
            if (parameter(p, "PATH=")) {
                dir = p.substr(5);
                found = true;
            } else if (parameter(p, "CODEPAGE=")) {
                codePage = p.substr(9);
                if (!CodePageKnown(codePage)) throw EngineError::invalid("Unknown code page: " + codePage);
            }
        }
        if (!found) throw EngineError::invalid("Database " + name_ + " has neither an alias nor a PATH parameter");
        if (dir.empty()) throw EngineError::notFound("Directory", "(empty path)");
    }
    source_ = WithCodePage(SourceAt(dir), codePage);
}

void Database::openOn(std::shared_ptr<const FileSource> source)
{
    close();
    source_ = std::move(source);
}

void Database::close() { source_.reset(); }

std::string Database::directory() const { return source_ ? source_->directory() : std::string(); }

std::shared_ptr<const FileSource> Database::source()
{
    if (!connected()) open();
    return source_;
}

}  // namespace orvanta::engine
