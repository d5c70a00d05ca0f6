// The help viewer's RTF reader over any bytes (the help file is read from disk, so it is outside
// input): LoadRichText reads what it can and leaves the rest out; it never throws, crashes or
// hangs. The result is laid out and read back, which walks every block and format it made.
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>

#include "dialogs/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Fonts and layout need an application; the offscreen platform needs no display.
    static QGuiApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "fuzz_notes_rtf";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QTextDocument document;
    orvanta::dialogs::LoadRichText(bytes, document);
    document.setTextWidth(400);
    (void)document.size();
    (void)document.toPlainText();
    return 0;
}
