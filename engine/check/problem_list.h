#pragma once
// What a check found: problems naming a file, a place in it and what is wrong there. A damaged
// table of a million records can have a million bad records: each kind of problem is listed for
// its first kMaxListed places and then counted, so the report and the memory stay small.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvanta::engine::check {

// What a repair can do about a problem: rebuild it from the records (an index, a header count,
// a free list), only carry the records that can still be read (--salvage: a cut block chain, a
// value or memo that does not read), or nothing (a missing master record, a file whose meaning
// the records do not tell).
enum class Mend { Rebuild, Salvage, Never };

struct Problem {
    std::string file;   // stored file name ("ORDERS.PX")
    std::string where;  // "block 3", "record 12", "offset 0x06", "tag NAME", or empty for the file as a whole
    std::string what;
    Mend mend = Mend::Rebuild;
    bool operator==(const Problem&) const = default;
};

// The mend of a kind of problem the checkers report ("block chain", "index entries", ...);
// `inTable`: the problem lies in the table file itself rather than a companion.
Mend MendOf(const std::string& kind, bool inTable);

class ProblemList {
public:
    static constexpr std::size_t kMaxListed = 20;

    // `kind` groups problems that are listed together ("record values of ORDERS.DB"); problems
    // past the first kMaxListed of a kind are only counted.
    void add(const std::string& kind, Problem problem);
    // The listed problems, each kind followed by a line counting the ones left out.
    std::vector<Problem> take();
    bool empty() const { return problems_.empty(); }
    std::size_t count(const std::string& kind) const;

private:
    struct Kind {
        std::size_t index = 0;
        std::size_t count = 0;
        Problem last;  // names the file for the line counting the rest
    };
    std::vector<std::pair<std::size_t, Problem>> problems_;  // with the index of its kind in order_
    std::vector<std::string> order_;
    std::map<std::string, Kind> kinds_;
};

// "block 3", "record 12": a place as the report writes it.
std::string Place(const char* what, std::uint64_t number);
std::string OffsetPlace(std::uint64_t offset);  // "offset 0x1E"

}  // namespace orvanta::engine::check
