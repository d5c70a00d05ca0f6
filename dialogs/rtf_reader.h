#pragma once
// Our own small RTF reader for the help file: turns the RTF a word processor writes into a
// QTextDocument. It knows groups, the font and colour tables, character formatting (\b \i \ul
// \fs \cf \cb), paragraphs (\par \pard, alignment \ql \qr \qc \qj, indents \li \ri \fi), 8-bit
// characters (\'hh in the \ansicpg code page) and Unicode (\uN with \ucN replacement skipping);
// destinations it does not know and ignorable ones (\*) are skipped. Bad input never fails:
// whatever cannot be read is left out.
#include <QByteArray>

class QTextDocument;

namespace orvanta::dialogs {

// True when `data` starts with "{\rtf".
bool IsRichText(const QByteArray& data);

// Replaces the document's content with `data`: read as RTF when IsRichText, else as plain text
// (UTF-8 when it decodes cleanly, else Windows-1252).
void LoadRichText(const QByteArray& data, QTextDocument& document);

}  // namespace orvanta::dialogs
