#include "cli/output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace orvanta::cli {

namespace {

std::size_t DisplayLength(const std::string& text)
{
    // Characters, not bytes: continuation bytes of UTF-8 sequences do not count.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void RightTrim(std::string& line)
{
    while (!line.empty() && line.back() == ' ') line.pop_back();
}

// Length of the valid UTF-8 sequence at text[i], 0 when malformed.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i)
{
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = b(i);
    std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return 0;
    unsigned long cp = b0 & (0x7F >> (len == 1 ? 0 : len));
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static const unsigned long minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

void WriteAlignedGrid(std::ostream& out, const structure::Grid& grid)
{
    std::vector<std::size_t> widths(grid.columnCount(), 0);
    for (const auto& row : grid.rows)
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], DisplayLength(row[c]));
    for (const auto& row : grid.rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) line += "  ";
            line += row[c];
            if (c + 1 < row.size()) line.append(widths[c] - DisplayLength(row[c]), ' ');
        }
        RightTrim(line);
        out << line << '\n';
    }
}

void WriteTabRows(std::ostream& out, const structure::Grid& grid)
{
    for (const auto& row : grid.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) out << '\t';
            std::string cell = row[c];
            std::replace_if(cell.begin(), cell.end(), [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; },
                            ' ');
            out << cell;
        }
        out << '\n';
    }
}

std::string JsonString(const std::string& text)
{
    std::string s = "\"";
    for (std::size_t i = 0; i < text.size();) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch < 0x80) {
            switch (ch) {
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            default:
                if (ch < 0x20 || ch == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", ch);
                    s += buf;
                } else {
                    s += static_cast<char>(ch);
                }
            }
            ++i;
            continue;
        }
        std::size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            s += "\xEF\xBF\xBD";
            ++i;
        } else {
            s.append(text, i, len);
            i += len;
        }
    }
    s += '"';
    return s;
}

void JsonWriter::beforeValue()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ << ',';
        first_.back() = false;
    }
}

void JsonWriter::beginObject()
{
    beforeValue();
    out_ << '{';
    first_.push_back(true);
}

void JsonWriter::endObject()
{
    first_.pop_back();
    out_ << '}';
    if (first_.empty()) out_ << '\n';
}

void JsonWriter::beginArray()
{
    beforeValue();
    out_ << '[';
    first_.push_back(true);
}

void JsonWriter::endArray()
{
    first_.pop_back();
    out_ << ']';
    if (first_.empty()) out_ << '\n';
}

void JsonWriter::key(const std::string& name)
{
    beforeValue();
    out_ << JsonString(name) << ':';
    afterKey_ = true;
}

void JsonWriter::value(const std::string& text)
{
    beforeValue();
    out_ << JsonString(text);
}

void JsonWriter::value(std::int64_t number)
{
    beforeValue();
    out_ << number;
}

void JsonWriter::value(std::uint64_t number)
{
    beforeValue();
    out_ << number;
}

void JsonWriter::value(bool flag)
{
    beforeValue();
    out_ << (flag ? "true" : "false");
}

void JsonWriter::null()
{
    beforeValue();
    out_ << "null";
}

void JsonWriter::grid(const structure::Grid& grid)
{
    beginArray();
    for (const auto& row : grid.rows) {
        beginArray();
        for (const auto& cell : row) value(cell);
        endArray();
    }
    endArray();
}

TerminalProgress::TerminalProgress(std::string label)
    : label_(std::move(label)), enabled_(::isatty(STDERR_FILENO) == 1)
{
}

void TerminalProgress::clear()
{
    if (drawn_) std::cerr << "\r\033[K" << std::flush;
    drawn_ = false;
}

void TerminalProgress::step()
{
    ++done_;
    if (!enabled_) return;
    const auto now = Clock::now();
    // Half a second of silence before the first line keeps quick runs quiet; redrawing at most
    // ten times a second keeps the terminal cheap.
    if (now - start_ < std::chrono::milliseconds(500) || now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    drawn_ = true;
    std::cerr << "\r" << label_ << ": " << done_ << '/' << total_ << std::flush;
}

}  // namespace orvanta::cli
