#include "engine/sync/record_checks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "engine/base/case_fold.h"
#include "engine/model/schema_definition.h"
#include "engine/storage/spill_sort.h"
#include "engine/sync/plan_text.h"
#include "engine/sync/value_convert.h"

namespace orvanta::engine {
namespace {

// A 128-bit hash of `text` (MurmurHash3 x64_128, seed 0): the unique checks sort keys by it
// rather than keep them. Two keys with the same hash would be taken for duplicates and refuse the
// table, never let a duplicate through.
std::array<std::uint8_t, 16> KeyHash(const std::string& text)
{
    auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    auto mix = [](std::uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ULL;
        k ^= k >> 33;
        return k;
    };
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t len = text.size(), blocks = len / 16;
    const std::uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
    std::uint64_t h1 = 0, h2 = 0;
    auto load = [&](std::size_t at) {
        std::uint64_t v = 0;
        std::memcpy(&v, data + at, 8);
        return v;
    };
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint64_t k1 = load(i * 16), k2 = load(i * 16 + 8);
        k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1;
        h1 = rotl(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;
        k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2;
        h2 = rotl(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
    }
    const std::uint8_t* tail = data + blocks * 16;
    std::uint64_t k1 = 0, k2 = 0;
    for (std::size_t i = len & 15; i > 8; --i) k2 ^= std::uint64_t(tail[i - 1]) << ((i - 9) * 8);
    if (len & 15) {
        k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2;
        for (std::size_t i = std::min<std::size_t>(len & 15, 8); i > 0; --i) k1 ^= std::uint64_t(tail[i - 1]) << ((i - 1) * 8);
        k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1;
    }
    h1 ^= len; h2 ^= len;
    h1 += h2; h2 += h1;
    h1 = mix(h1); h2 = mix(h2);
    h1 += h2; h2 += h1;
    std::array<std::uint8_t, 16> out{};
    std::memcpy(out.data(), &h1, 8);
    std::memcpy(out.data() + 8, &h2, 8);
    return out;
}

}  // namespace

void CheckRecords(TableFile& b, const TableDefinition& target, const std::vector<std::optional<std::size_t>>& pairOf,
                  const std::vector<std::optional<Value>>& defaults, const std::vector<FieldType>& types,
                  RecordChecker& writable, TableSyncPlan& plan)
{
    const std::size_t n = target.fields.size();
    const bool paradox = IsParadoxFormat(target.format);
    const TableSchema* sb = &b.schema();
    // Records: converted field by field, then checked against A's key, unique indexes and checks.
    std::vector<std::uint64_t> cut(n, 0), notConverted(n, 0);
    std::vector<std::string> firstLoss(n);
    std::vector<std::uint64_t> droppedValues(sb->fields.size(), 0);

    // Key and unique indexes: columns of the target.
    struct UniqueRule {
        std::vector<std::size_t> cols;
        std::string rule;
        bool fold = false;
        bool blankRefused = false;
        // (hash of the key, record number) of every record with a key: sorted by hash after the
        // pass, the records after the first of each hash are the duplicates.
        std::shared_ptr<SpillSorter> keys;
    };
    std::vector<UniqueRule> uniques;
    auto column = [&](const std::string& name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < n; ++i)
            if (SameName(target.fields[i].name, name)) return i;
        return std::nullopt;
    };
    if (paradox && target.keyFields > 0) {
        UniqueRule r;
        for (int k = 0; k < target.keyFields; ++k) r.cols.push_back(static_cast<std::size_t>(k));
        r.rule = "primary key";
        r.blankRefused = true;
        uniques.push_back(std::move(r));
    }
    for (const auto& ix : target.indexes) {
        // A unique dBASE tag lists the first record of each key and the table keeps the others
        // (blank keys alike): nothing to refuse.
        if (!ix.unique || ix.fields.empty() || !paradox) continue;
        UniqueRule r;
        for (const auto& f : ix.fields)
            if (auto c = column(f)) r.cols.push_back(*c);
        if (r.cols.size() != ix.fields.size()) continue;
        r.rule = "unique index " + IndexName(ix);
        r.fold = ix.caseInsensitive;
        uniques.push_back(std::move(r));
    }
    for (auto& u : uniques)
        u.keys = std::make_shared<SpillSorter>("", 24, [](const std::uint8_t* x, const std::uint8_t* y) {
            return std::memcmp(x, y, 16) < 0;
        }, 8u << 20);
    struct Rule {
        std::size_t col;
        const CheckSpec* check;
    };
    std::vector<Rule> rules;
    for (const auto& c : target.checks)
        if (auto col = column(c.field)) rules.push_back({*col, &c});

    std::vector<std::size_t> bKey;
    for (std::size_t j = 0; j < sb->fields.size(); ++j)
        if (sb->fields[j].keyField) bKey.push_back(j);

    // A record as refusals name it: its key in B, or "record N" (N counting the records marked
    // deleted too, as dBASE numbers them).
    auto recordIdOf = [&](const Record& row, std::uint64_t recordNumber, bool deleted) {
        std::string id;
        for (std::size_t k : bKey)
            id += (id.empty() ? "" : ", ") + sb->fields[k].name + " = " + ShownValue(row[k], sb->fields[k].type);
        if (bKey.empty()) id = "record " + std::to_string(recordNumber);
        return deleted ? id + " (marked deleted)" : id;
    };
    std::vector<std::uint64_t> listedNumbers;  // the record number of each listed refusal
    std::uint64_t number = 0;
    auto refuseRecord = [&](const std::string& record, const std::string& field, const std::string& rule,
                            const std::string& value) {
        ++plan.refusalCount;
        if (plan.refusals.size() < kListedRefusals) {
            plan.refusals.push_back({plan.tableName, record, field, rule, value});
            listedNumbers.push_back(number);
        }
    };

    // Records marked deleted are still the user's (dBASE can recall them): carried with their
    // flag like the others.
    const std::uint64_t count = b.storedRecordCount();
    plan.records = count;
    plan.recordsDeleted = count - b.rowCount();
    std::int64_t nextAuto = 0;
    std::vector<int> outcomes;
    std::vector<bool> deleted;
    for (std::uint64_t first = 0; first < count; first += 1024) {
        std::vector<Record> rows = b.readStoredRecords(first, 1024, deleted);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const Record& row = rows[k];
            ++number;
            const std::string recordId = recordIdOf(row, number, deleted[k]);
            Record out = CarryRecord(b, row, target, pairOf, defaults, nextAuto, &outcomes);
            bool affected = false;
            for (std::size_t i = 0; i < n; ++i) {
                if (!pairOf[i]) {
                    affected = affected || !out[i].isNull();
                    continue;
                }
                const std::size_t j = *pairOf[i];
                if (outcomes[i] != Converted::Kept) {
                    affected = true;
                    (outcomes[i] == Converted::Cut ? cut : notConverted)[i]++;
                    if (firstLoss[i].empty())
                        firstLoss[i] = recordId + ": " + ShownValue(row[j], sb->fields[j].type) + " -> " +
                                       ShownValue(out[i], types[i]);
                }
            }
            for (std::size_t j = 0; j < droppedValues.size(); ++j) {
                bool pairedJ = false;
                for (std::size_t i = 0; i < n; ++i) pairedJ = pairedJ || (pairOf[i] && *pairOf[i] == j);
                if (!pairedJ && !row[j].isNull() && !(row[j].kind == Value::Kind::Blob && row[j].blob.size == 0)) {
                    ++droppedValues[j];
                    affected = true;
                }
            }
            if (affected) ++plan.recordsAffected;
            if (auto problem = writable.check(out))
                refuseRecord(recordId, target.fields[problem->field].name, "cannot be written: " + problem->message,
                             ShownValue(out[problem->field], types[problem->field]));
            // Rules of A.
            for (const auto& r : rules) {
                const Value& v = out[r.col];
                const FieldType type = types[r.col];
                const std::string& name = target.fields[r.col].name;
                if (v.isNull()) {
                    if (r.check->required) refuseRecord(recordId, name, "required", "(blank)");
                    continue;
                }
                if (r.check->minimum && CompareValues(v, *r.check->minimum) < 0)
                    refuseRecord(recordId, name, "minimum " + ValueText(*r.check->minimum, type),
                                 ShownValue(v, type));
                if (r.check->maximum && CompareValues(v, *r.check->maximum) > 0)
                    refuseRecord(recordId, name, "maximum " + ValueText(*r.check->maximum, type),
                                 ShownValue(v, type));
            }
            for (auto& u : uniques) {
                std::string key, shown, names;
                bool blank = false, allBlank = true;
                for (std::size_t c : u.cols) {
                    std::string t = out[c].isNull() ? std::string() : ShownValue(out[c], types[c]);
                    blank = blank || out[c].isNull();
                    allBlank = allBlank && out[c].isNull();
                    key += (u.fold ? FoldCase(t) : t) + '\x1f';
                    shown += (shown.empty() ? "" : ", ") + ShownValue(out[c], types[c]);
                    names += (names.empty() ? "" : "; ") + target.fields[c].name;
                }
                if (u.blankRefused && blank) {
                    refuseRecord(recordId, names, u.rule + ": blank key", shown);
                    continue;
                }
                if (allBlank) continue;
                std::uint8_t item[24];
                const auto hash = KeyHash(key);
                std::memcpy(item, hash.data(), 16);
                std::memcpy(item + 16, &number, 8);
                u.keys->add(item);
            }
        }
    }
    // The writers' verdict on the table as a whole (two records with one key, keys it cannot
    // order) names the cause only where no record listed here does: A's new key left blank in
    // every record is a blank key in each of them, not "Rows 1 and 2 have the same key".
    const std::string writersVerdict = writable.finish();

    // Duplicate keys: every record after the first of its key, in record order among the
    // refusals listed above (a record's duplicates after its other refusals).
    std::vector<std::pair<std::uint64_t, std::size_t>> duplicates;  // record number, rule
    for (std::size_t ui = 0; ui < uniques.size(); ++ui) {
        SpillSorter& keys = *uniques[ui].keys;
        keys.rewind();
        std::array<std::uint8_t, 16> previous{};
        bool first = true;
        while (const std::uint8_t* item = keys.next()) {
            if (!first && std::memcmp(previous.data(), item, 16) == 0) {
                std::uint64_t recordNumber = 0;
                std::memcpy(&recordNumber, item + 16, 8);
                duplicates.push_back({recordNumber, ui});
            }
            std::memcpy(previous.data(), item, 16);
            first = false;
        }
        uniques[ui].keys.reset();
    }
    if (!duplicates.empty()) {
        std::sort(duplicates.begin(), duplicates.end());
        plan.refusalCount += duplicates.size();
        std::vector<SyncRefusal> listed;
        std::size_t at = 0;
        for (std::size_t d = 0; d < duplicates.size() && listed.size() < kListedRefusals; ++d) {
            const auto [recordNumber, ui] = duplicates[d];
            while (at < plan.refusals.size() && listedNumbers[at] <= recordNumber && listed.size() < kListedRefusals) {
                listed.push_back(plan.refusals[at++]);
            }
            if (listed.size() >= kListedRefusals) break;
            // The record again, carried as in the pass (a new autoincrement field numbers it
            // by its place).
            std::vector<bool> deleted;
            Record row = b.readStoredRecords(recordNumber - 1, 1, deleted).at(0);
            std::int64_t autoBefore = 0;
            for (std::size_t i = 0; i < n; ++i)
                if (!pairOf[i] && target.fields[i].type == '+') autoBefore += std::int64_t(recordNumber - 1);
            Record out = CarryRecord(b, row, target, pairOf, defaults, autoBefore);
            const std::string recordId = recordIdOf(row, recordNumber, deleted.at(0));
            const UniqueRule& u = uniques[ui];
            std::string shown, names;
            for (std::size_t c : u.cols) {
                shown += (shown.empty() ? "" : ", ") + ShownValue(out[c], types[c]);
                names += (names.empty() ? "" : "; ") + target.fields[c].name;
            }
            listed.push_back({plan.tableName, recordId, names, u.rule + ": duplicate", shown});
        }
        while (at < plan.refusals.size() && listed.size() < kListedRefusals) listed.push_back(plan.refusals[at++]);
        plan.refusals = std::move(listed);
    }
    if (!writersVerdict.empty() && plan.refusalCount == 0) plan.refusedWhy = writersVerdict;
    // Loss lines.
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = target.fields[i].name;
        if (cut[i])
            plan.losses.push_back(name + ": " + std::to_string(cut[i]) + " value(s) cut or rounded (first " +
                                  firstLoss[i] + ")");
        if (notConverted[i])
            plan.losses.push_back(name + ": " + std::to_string(notConverted[i]) +
                                  " value(s) cannot be converted and become blank (first " + firstLoss[i] + ")");
    }
    for (std::size_t j = 0; j < droppedValues.size(); ++j) {
        bool pairedJ = false;
        for (std::size_t i = 0; i < n; ++i) pairedJ = pairedJ || (pairOf[i] && *pairOf[i] == j);
        // A field blank in every record takes nothing with it.
        if (!pairedJ && droppedValues[j] > 0)
            plan.losses.push_back(sb->fields[j].name + ": field dropped with its " + std::to_string(droppedValues[j]) +
                                  " non-blank value(s)");
    }
}

}  // namespace orvanta::engine
