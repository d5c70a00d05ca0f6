#include "engine/check/problem_list.h"

#include "engine/base/engine_error.h"

namespace orvanta::engine::check {

void ProblemList::add(const std::string& kind, Problem problem)
{
    auto [it, fresh] = kinds_.try_emplace(kind);
    Kind& k = it->second;
    if (fresh) {
        k.index = order_.size();
        order_.push_back(kind);
    }
    ++k.count;
    if (k.count <= kMaxListed) problems_.emplace_back(k.index, problem);
    k.last = std::move(problem);
}

std::size_t ProblemList::count(const std::string& kind) const
{
    auto it = kinds_.find(kind);
    return it == kinds_.end() ? 0 : it->second.count;
}

std::vector<Problem> ProblemList::take()
{
    std::vector<Problem> out;
    std::vector<std::size_t> listed(order_.size(), 0);
    for (auto& [index, problem] : problems_) {
        out.push_back(std::move(problem));
        const Kind& k = kinds_[order_[index]];
        if (++listed[index] == kMaxListed && k.count > kMaxListed)
            out.push_back(Problem{k.last.file, "",
                                  std::to_string(k.count - kMaxListed) + " more: " + order_[index] + " (" +
                                      std::to_string(k.count) + " in all)",
                                  k.last.mend});
    }
    problems_.clear();
    order_.clear();
    kinds_.clear();
    return out;
}

Mend MendOf(const std::string& kind, bool inTable)
{
    // Records the rebuild would not find: blocks cut off or missing, values and memos that do not
    // read, two records on one memo, a key twice (the writer takes it once). Records out of their
    // key's order are only put back in it.
    for (const char* k : {"block chain", "records", "record values", "memo pointers", "memo blocks used twice",
                          "repeated keys"})
        if (kind == k) return Mend::Salvage;
    (void)inTable;
    // What the records do not determine: an index file whose definition cannot be read, a
    // production index whose tags are unknown, validity checks, links, a refusal of the reader.
    for (const char* k : {"index files", "production index", "validity checks", "links", "reading"})
        if (kind == k) return Mend::Never;
    return Mend::Rebuild;
}

std::string Place(const char* what, std::uint64_t number) { return std::string(what) + " " + std::to_string(number); }
std::string OffsetPlace(std::uint64_t offset) { return "offset " + HexOffset(offset); }

}  // namespace orvanta::engine::check
