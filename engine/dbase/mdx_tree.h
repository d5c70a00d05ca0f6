#pragma once
// Keeping the tags of a production .MDX in step with record changes, node by node: a key goes
// into its leaf in tag order (key, then record number), a full node splits into a block from the
// free list or the end of the file, a split root grows the tree by one level; a removed key may
// empty a leaf, which then leaves the tree and goes to the free list.
//
// Node layout (formats/dbase.md §4.1): u32 key count, u32 link, then items of the key-item
// length (u32 pointer + key). A leaf's pointers are 1-based record numbers; an interior node's
// are child pages, with one more child pointer after its last key. Every interior key is not
// below any key in the subtree on its left and not above any key on its right.
//
// Only the blocks touched are read and kept; finish() writes them back through the PageStore.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/dbase/dbase_writer.h"
#include "engine/dbase/page_store.h"

namespace orvanta::engine::dbase {

class MdxIndex {
public:
    // Reads the index header and every tag header. Throws Unsupported (naming the index file and
    // the reason) for an index whose keys this engine cannot compute or keep: a key expression or
    // FOR clause outside the language it evaluates, a key type or length other than its own.
    MdxIndex(PageStore& store, std::string name, const std::vector<FieldLayout>& fields, const std::string& codePage);

    std::size_t tagCount() const { return tags_.size(); }
    const std::string& tagName(std::size_t tag) const { return tags_[tag].name; }
    const std::string& tagExpression(std::size_t tag) const { return tags_[tag].expression; }
    bool unique(std::size_t tag) const { return tags_[tag].unique; }
    bool fieldTag(std::size_t tag) const { return tags_[tag].maker.fieldTag(); }
    // The key of a record (raw, flag byte first; `recno` 1-based), and whether the tag holds the
    // record at all (its FOR clause).
    Bytes key(std::size_t tag, ByteSpan record, std::uint32_t recno) const { return tags_[tag].maker.key(record, recno); }
    bool admits(std::size_t tag, ByteSpan record, std::uint32_t recno) const
    {
        return tags_[tag].maker.admits(record, recno);
    }
    bool sameKey(std::size_t tag, ByteSpan a, ByteSpan b) const;

    // The record number of the first entry with `key`, if the tag has one.
    std::optional<std::uint32_t> find(std::size_t tag, const Bytes& key);
    // Whether the tag has the entry (key, recno).
    bool contains(std::size_t tag, const Bytes& key, std::uint32_t recno);
    void insert(std::size_t tag, const Bytes& key, std::uint32_t recno);
    // Removes the entry (key, recno); false when the tag has none.
    bool remove(std::size_t tag, const Bytes& key, std::uint32_t recno);

    // Every entry of a tag in order (for tests and checks; reads the whole tag).
    std::vector<std::pair<Bytes, std::uint32_t>> entries(std::size_t tag);

    // Writes the changed nodes, the touched tag headers (has-keys flag, change counter, date) and
    // the file header (page count, free list, date).
    void finish(int year, int month, int day);

private:
    struct Tag {
        std::string name;
        std::string expression;
        std::uint32_t headerPage = 0;
        bool descending = false, unique = false;
        std::uint16_t keyLength = 0, itemLength = 0, maxKeys = 0;
        TagKeyMaker maker;
        bool touched = false;
    };
    struct Entry {
        std::uint32_t ptr = 0;
        Bytes key;
    };
    struct Node {
        std::vector<Entry> items;
        std::uint32_t trailing = 0;  // interior nodes only
        bool leaf() const { return trailing == 0; }
    };
    struct Step {
        std::uint32_t page;
        std::size_t index;  // child taken (interior) or position (leaf)
    };

    Bytes& block(std::uint32_t page);
    Bytes& headerPage(std::uint32_t page);
    Node load(const Tag& t, std::uint32_t page);
    void store(const Tag& t, std::uint32_t page, const Node& n);
    int order(const Tag& t, ByteSpan a, ByteSpan b) const;
    int order(const Tag& t, ByteSpan ka, std::uint32_t ra, ByteSpan kb, std::uint32_t rb) const;
    std::optional<Entry> lastEntry(const Tag& t, std::uint32_t page, int depth);
    std::vector<Step> descend(const Tag& t, ByteSpan key, std::uint32_t recno);
    std::uint32_t root(const Tag& t);
    std::uint32_t allocate(Tag& t);
    void release(Tag& t, std::uint32_t page);
    std::uint32_t edgeLeaf(const Tag& t, bool last);
    [[noreturn]] void damaged(const std::string& what, std::uint64_t offset) const;

    PageStore& store_;
    std::string name_, path_;
    std::uint32_t pagesPerBlock_ = 2;
    std::size_t blockBytes_ = 1024;
    std::vector<Tag> tags_;
    std::map<std::uint32_t, Bytes> blocks_;   // node blocks read so far
    std::map<std::uint32_t, bool> dirty_;     // pages of blocks to write
    std::map<std::uint32_t, Bytes> headers_;  // 512-byte header pages (file header, tag headers)
    std::map<std::uint32_t, bool> dirtyHeaders_;
};

}  // namespace orvanta::engine::dbase
