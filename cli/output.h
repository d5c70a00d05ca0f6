#pragma once
// Output forms shared by the orvanta-cli commands: aligned text grids for people, tab-separated
// rows for scripts, and a small JSON writer (UTF-8, control characters as \u00XX).
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "structure/grid.h"

namespace orvanta::cli {

// Columns padded to their widest cell (in characters) and separated by two blanks; trailing
// blanks are cut, so an empty row prints as an empty line.
void WriteAlignedGrid(std::ostream& out, const structure::Grid& grid);
// One row per line, cells joined by a tab. Tabs and line breaks inside a cell become blanks so
// that every line stays one row.
void WriteTabRows(std::ostream& out, const structure::Grid& grid);

// A JSON string literal: quotes, backslash and control characters escaped; malformed UTF-8
// becomes U+FFFD so the document stays valid.
std::string JsonString(const std::string& text);

// Writes one JSON document with commas placed for the caller:
//   JsonWriter j(out); j.beginObject(); j.key("table"); j.value("C.DB"); j.endObject();
class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(const std::string& name);
    void value(const std::string& text);
    void value(const char* text) { value(std::string(text)); }
    void value(std::int64_t number);
    void value(std::uint64_t number);
    void value(int number) { value(static_cast<std::int64_t>(number)); }
    void value(bool flag);
    void null();
    // A grid as an array of rows, each an array of cell texts, header row first.
    void grid(const structure::Grid& grid);

private:
    void beforeValue();
    std::ostream& out_;
    std::vector<bool> first_;  // per open container: no element written yet
    bool afterKey_ = false;
};

// Draws "<label>: i/n" on a terminal's standard error once a run has taken long enough to be
// worth watching; pipes and log files get nothing.
class TerminalProgress {
public:
    explicit TerminalProgress(std::string label);
    ~TerminalProgress() { clear(); }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;
    // Takes the line away (before a message, which then stands on a line of its own).
    void clear();
    void started(int maximum) { total_ = maximum + 1; }
    void step();

private:
    using Clock = std::chrono::steady_clock;
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    int total_ = 0, done_ = 0;
    Clock::time_point start_ = Clock::now(), lastDraw_{};
};

}  // namespace orvanta::cli
