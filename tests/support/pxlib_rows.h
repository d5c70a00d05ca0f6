#pragma once
// Reading a Paradox table back through pxlib, an independent reader of the format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {  // paradox.h has no C++ guard
#include <paradox.h>
// pxlib's own stream and .MB functions, to attach a .MB by hand (below).
pxstream_t* px_stream_new_file(pxdoc_t* pxdoc, int mode, int close, FILE* fp);
mbhead_t* get_mb_head(pxblob_t* pxblob, pxstream_t* pxs);
size_t px_mb_read(pxblob_t* p, pxstream_t* stream, size_t len, void* buffer);
int px_mb_seek(pxblob_t* p, pxstream_t* stream, long offset, int whence);
long px_mb_tell(pxblob_t* p, pxstream_t* stream);
void px_decrypt_db_block(unsigned char* src, unsigned char* dest, unsigned long encryption, unsigned long blocksize,
                         unsigned long blockno);
}

namespace orvanta::test {

// One data block of a .DB, .PX or X/Y file decrypted in place by pxlib (the checksum from the
// file's header, the block's 1-based number): pxcheck's gDecryptBlock in tests that link pxlib.
inline void PxlibDecryptBlock(std::uint8_t* block, std::uint32_t checksum, std::size_t size, std::uint16_t number)
{
    px_decrypt_db_block(block, block, checksum, size, number);
}

// Calls `row(doc, record)` for every record pxlib reads from the table at `path`, in its order;
// a failure of the test when pxlib cannot open it.
template <typename Row>
void ForEachPxlibRecord(const std::string& path, Row&& row)
{
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, path.c_str()) != 0) {
        PX_delete(doc);
        ADD_FAILURE() << "pxlib cannot open " << path;
        return;
    }
    std::vector<char> buf(static_cast<std::size_t>(PX_get_recordsize(doc)));
    for (int r = 0; r < PX_get_num_records(doc); ++r)
        if (PX_get_record(doc, r, buf.data())) row(doc, buf.data());
    PX_close(doc);
    PX_delete(doc);
}

// ForEachPxlibRecord with the table's .MB at `mbPath` attached, so that PX_get_data_blob reads
// BLObs. Debian's pxlib aborts in PX_set_blob_file on every .MB (its block-list scan overflows a
// buffer), so the .MB is attached as that call would, without the scan, which only writers need.
template <typename Row>
void ForEachPxlibRecordWithBlobs(const std::string& path, const std::string& mbPath, Row&& row)
{
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, path.c_str()) != 0) {
        PX_delete(doc);
        ADD_FAILURE() << "pxlib cannot open " << path;
        return;
    }
    FILE* mb = std::fopen(mbPath.c_str(), "rb");
    if (!mb) {
        ADD_FAILURE() << "cannot open " << mbPath;
    } else {
        pxblob_t* blob = PX_new_blob(doc);
        blob->mb_stream = px_stream_new_file(doc, pxfFileRead, 0, mb);
        blob->read = px_mb_read;
        blob->seek = px_mb_seek;
        blob->tell = px_mb_tell;
        blob->mb_name = static_cast<char*>(doc->malloc(doc, mbPath.size() + 1, "memo file name"));
        std::memcpy(blob->mb_name, mbPath.c_str(), mbPath.size() + 1);
        blob->mb_head = get_mb_head(blob, blob->mb_stream);
    }
    std::vector<char> buf(static_cast<std::size_t>(PX_get_recordsize(doc)));
    for (int r = 0; r < PX_get_num_records(doc); ++r)
        if (PX_get_record(doc, r, buf.data())) row(doc, buf.data());
        else ADD_FAILURE() << "pxlib cannot read record " << r << " of " << path;
    PX_close(doc);
    PX_delete(doc);
    if (mb) std::fclose(mb);
}

// A BLOb field of `length` bytes (its leader and the 10-byte pointer) at `data` as pxlib reads it ("" for an empty one).
inline std::string PxlibBlob(pxdoc_t* doc, char* data, int length)
{
    std::string out;
    char* value = nullptr;
    int mod = 0, size = 0;
    if (PX_get_data_blob(doc, data, length, &mod, &size, &value) > 0 && value) out.assign(value, std::size_t(size));
    if (value) doc->free(doc, value);
    return out;
}

// An alpha field of `length` bytes at `data` as pxlib reads it ("" for a blank one).
inline std::string PxlibAlpha(pxdoc_t* doc, char* data, int length)
{
    std::string text;
    char* value = nullptr;
    if (PX_get_data_alpha(doc, data, length, &value) > 0 && value) {
        text = value;
        doc->free(doc, value);
    }
    return text;
}

}  // namespace orvanta::test
