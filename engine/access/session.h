#pragma once
// Sessions and database connections. A Database is a named connection to a directory, set up
// either by alias (alias name, no driver, no parameters) or by driver "STANDARD" with the
// parameter "PATH=<directory>" and, optionally, "CODEPAGE=<iconv name>" for the tables that
// store no code page (an alias takes its CODEPAGE= from the configuration). Tables reach a database by its name through the session.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/access/config.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine {

class Database;

class Session {
public:
    Session() = default;  // a private session (reads the configuration when asked)
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    static Session& defaultSession();

    // The configuration, read on first use (and again after reloadConfig()).
    const EngineConfig& config();
    void reloadConfig();
    // Clears `out`, then appends the alias names in configuration order.
    void getAliasNames(std::vector<std::string>& out);

    // The source behind a database name: a registered Database of that name (connected first
    // if it is not), else an alias of the configuration, else an existing directory path.
    // Throws NotFound "Unknown database: NAME" otherwise. Safe to call from several threads at
    // once while no database is being set up or connected elsewhere.
    std::shared_ptr<const FileSource> sourceFor(const std::string& databaseName);

    Database* findDatabase(const std::string& databaseName) const;
    void registerDatabase(Database* db);
    void unregisterDatabase(Database* db);

private:
    friend class Database;
    std::recursive_mutex mutex_;  // sourceFor() may connect a database, which reads the configuration
    bool configLoaded_ = false;
    EngineConfig config_;
    std::vector<Database*> databases_;
};

class Database {
public:
    explicit Database(std::string databaseName, Session& session = Session::defaultSession());
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();  // closes

    const std::string& databaseName() const { return name_; }
    // Setting the alias empties the driver name and the parameters, and the other way round.
    void setAliasName(const std::string& alias);
    void setDriverName(const std::string& driver);
    void setParams(const std::vector<std::string>& params);
    const std::string& aliasName() const { return alias_; }
    const std::string& driverName() const { return driver_; }
    const std::vector<std::string>& params() const { return params_; }

    // Connects; throws NotFound for an unknown alias ("Unknown alias: X") or a missing
    // directory ("Directory does not exist: /x"), Invalid for a driver without "PATH=".
    void open();
    // Connects to `source` itself, in place of a directory (a source that wraps another).
    void openOn(std::shared_ptr<const FileSource> source);
    void close();
    bool connected() const { return source_ != nullptr; }
    // The connected directory; empty when not connected.
    std::string directory() const;
    std::shared_ptr<const FileSource> source();  // connects first when needed

private:
    std::string name_;
    Session& session_;
    std::string alias_;
    std::string driver_;
    std::vector<std::string> params_;
    std::shared_ptr<const FileSource> source_;
};

}  // namespace orvanta::engine
