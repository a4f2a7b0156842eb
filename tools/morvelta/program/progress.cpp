// progress.cpp - the status lines and the progress callback.
#include "program/progress.h"

#include "program/escape.h"
#include "program/options.h"

#include <morvelta.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace morvelta {

namespace {

thread_local FileProgress *current = nullptr;

const auto kRedrawInterval = std::chrono::milliseconds(100);
const int kLongestPhase = sizeof "building the palette" - 1;

void WriteText(const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(2, text.data() + done, text.size() - done);
        if (n <= 0)
            return;   // nowhere else to report a broken standard error
        done += size_t(n);
    }
}

int TerminalWidth()
{
    struct winsize size;
    if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
    return 80;
}

// Where one QUANTIZEDIB call stands, from its latest text: the colour count
// takes the first 45%, the palette the next 10%, the mapping the rest (all
// of it for the default palette, which counts nothing).
bool Interpret(const char *text, bool defaultPalette, double &fraction, const char *&phase)
{
    int n = 0;
    const double mapStart = defaultPalette ? 0.0 : 0.55;
    if (std::sscanf(text, "Finding all colors, %d%%", &n) == 1) {
        fraction = 0.45 * n / 100.0;
        phase = "counting colours";
    } else if (std::strcmp(text, "Building new palette...") == 0) {
        fraction = defaultPalette ? 0.0 : 0.45;
        phase = "building the palette";
    } else if (std::sscanf(text, "splitting box %d", &n) == 1) {
        fraction = 0.45 + 0.10 * (n - 8) / 247.0;
        phase = "building the palette";
    } else if (std::sscanf(text, "Building new Image, %d%%", &n) == 1) {
        fraction = mapStart + (1.0 - mapStart) * n / 100.0;
        phase = "mapping pixels";
    } else {
        return false;
    }
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    return true;
}

// The display columns of code point c: two for the wide and full-width
// ranges of East Asian scripts and of emoji, none for combining marks and
// zero-width characters, else one.
int CodePointColumns(uint32_t c)
{
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
        (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B || c == 0x200C ||
        c == 0x200D || c == 0xFEFF || (c >= 0xFE00 && c <= 0xFE0F))
        return 0;
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
        (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
        (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
        (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

// One unit of escaped text that is never split: an escape (\\, \n, \033,
// \x9b) or one UTF-8 character; its bytes and display columns.
struct Unit {
    size_t bytes;
    int columns;
};

std::vector<Unit> Units(const std::string &text)
{
    std::vector<Unit> units;
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        size_t n = 1;
        uint32_t code = c;
        if (c == '\\' && i + 1 < text.size())
            n = text[i + 1] == 'x' || (text[i + 1] >= '0' && text[i + 1] <= '7') ? 4 : 2;
        else if (c >= 0xF0)
            n = 4, code = c & 0x07u;
        else if (c >= 0xE0)
            n = 3, code = c & 0x0Fu;
        else if (c >= 0xC0)
            n = 2, code = c & 0x1Fu;
        n = std::min(n, text.size() - i);
        if (c >= 0xC0)
            for (size_t k = 1; k < n; k++)
                code = code << 6 | (uint8_t(text[i + k]) & 0x3Fu);
        units.push_back({n, c == '\\' ? int(n) : CodePointColumns(code)});
        i += n;
    }
    return units;
}

}  // namespace

int DisplayColumns(const std::string &escapedText)
{
    int columns = 0;
    for (const Unit &u : Units(escapedText))
        columns += u.columns;
    return columns;
}

std::string ShortenedName(const std::string &escapedName, int columns)
{
    const std::vector<Unit> units = Units(escapedName);
    int total = 0;
    for (const Unit &u : units)
        total += u.columns;
    if (total <= columns)
        return escapedName;
    // Drop whole units from the front until the rest and "..." fit; a
    // combining mark goes with the character before it.
    size_t from = 0, at = 0;
    while (from < units.size() && (total + 3 > columns || units[from].columns == 0)) {
        total -= units[from].columns;
        at += units[from].bytes;
        from++;
    }
    return "..." + escapedName.substr(at);
}

StageShares MeasuredShares(const FileFormat *input, int16_t palette, int16_t dither, const FileFormat &output)
{
    StageShares shares;
    shares.read = input ? input->readSeconds : 0.01;
    // Measured as the formats' rows are (formats.cpp): the library counts,
    // builds and maps in about 0.0028 s a megapixel, 0.0029 with the
    // ordered dither and 0.0043 with the jitter; its default palette counts
    // nothing (0.0016). The refining engine takes 0.015 on the program's
    // threads, and 0.150 with its diffusion, which runs on one.
    if (palette == kPaletteRefine)
        shares.reduce = dither == kDitherDiffuse ? 0.150 : 0.015;
    else if (palette == PAL_DEFAULT)
        shares.reduce = 0.0016;
    else
        shares.reduce = dither == DITHER_JITTER ? 0.0043 : dither == DITHER_ORDERED ? 0.0029 : 0.0028;
    shares.write = output.writeSeconds;
    return shares;
}

Console::Console(bool statusLines, bool libraryTexts) : statusLines_(statusLines), libraryTexts_(libraryTexts) {}

Console::~Console()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
}

void Console::ClearLocked()
{
    if (drawn_ > 0)
        WriteText("\x1b[" + std::to_string(drawn_) + "A\r\x1b[J");
    drawn_ = 0;
}

void Console::DrawLocked()
{
    ClearLocked();
    const int width = TerminalWidth();
    std::string text;
    for (const Slot &slot : slots_) {
        char percent[8];
        std::snprintf(percent, sizeof percent, " %3d%%", int(slot.fraction * 100));
        // What the line holds, by need: the name (at least 8 columns, 16
        // where the bar can be narrower), the bar (5 to 20) and the
        // percentage, then the phase, which a narrow terminal leaves out.
        // The room of each does not change with the phase, so that the line
        // keeps still while the bar moves.
        const int room = width - 1 - int(slot.counter.size()) - 5;
        const int phaseRoom = room >= 8 + 13 + kLongestPhase + 1 ? kLongestPhase + 1 : 0;
        int barWidth = std::min(20, room - phaseRoom - 16 - 3);
        if (barWidth < 10)
            barWidth = std::min(10, room - phaseRoom - 8 - 3);
        if (barWidth < 5)
            barWidth = 0;
        const int nameRoom = room - phaseRoom - (barWidth ? barWidth + 3 : 0);
        std::string line = slot.counter + ShortenedName(slot.name, std::max(nameRoom, 3));
        if (barWidth) {
            const int filled = int(slot.fraction * barWidth + 0.5);
            line += " [" + std::string(size_t(filled), '#') + std::string(size_t(barWidth - filled), '-') + "]";
        }
        line += percent;
        if (phaseRoom)
            line += " " + slot.phase;
        text += line + "\n";
        drawn_++;
    }
    WriteText(text);
    lastDraw_ = std::chrono::steady_clock::now();
}

void Console::Message(const std::string &message)
{
    const std::string line = "morvelta: " + Escaped(message);
    std::lock_guard<std::mutex> lock(mutex_);
    if (drawn_ > 0) {
        ClearLocked();
        WriteText(line + "\n");
        DrawLocked();
    } else {
        WriteText(line + "\n");
    }
}

int Console::AddStatus(const std::string &name, size_t index, size_t count)
{
    if (!statusLines_)
        return -1;
    const std::string counter =
        count > 1 ? "[" + std::to_string(index) + "/" + std::to_string(count) + "] " : std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back({nextId_, counter, Escaped(name), 0.0, "reading"});
    DrawLocked();
    return nextId_++;
}

void Console::UpdateStatus(int slot, double fraction, const std::string &phase)
{
    if (!statusLines_ || slot < 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot &s : slots_) {
        if (s.id == slot) {
            const bool newPhase = s.phase != phase;
            s.fraction = fraction;
            s.phase = phase;
            if (newPhase || std::chrono::steady_clock::now() - lastDraw_ >= kRedrawInterval)
                DrawLocked();
            return;
        }
    }
}

void Console::RemoveStatus(int slot)
{
    if (!statusLines_ || slot < 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < slots_.size(); i++) {
        if (slots_[i].id == slot) {
            slots_.erase(slots_.begin() + long(i));
            break;
        }
    }
    if (slots_.empty())
        ClearLocked();
    else
        DrawLocked();
}

StatusLine::StatusLine(Console &console, const std::string &name, bool defaultPalette, size_t index,
                       size_t count)
{
    progress_.console = &console;
    progress_.name = name;
    progress_.defaultPalette = defaultPalette;
    progress_.libraryTexts = console.libraryTexts();
    progress_.slot = console.AddStatus(name, index, count);
}

StatusLine::~StatusLine() { progress_.console->RemoveStatus(progress_.slot); }

void StatusLine::Update(double fraction, const std::string &phase)
{
    progress_.console->UpdateStatus(progress_.slot, fraction, phase);
}

void StatusLine::Stage(int stage, const std::string &phase)
{
    const double total = shares_.read + shares_.reduce + shares_.write;
    const double shares[3] = {shares_.read, shares_.reduce, shares_.write};
    double start = 0;
    for (int i = 0; i < stage && i < 3; i++)
        start += shares[i];
    progress_.stageStart = total > 0 ? start / total : 0;
    progress_.stageWidth = total > 0 && stage >= 0 && stage < 3 ? shares[stage] / total : 0;
    StageDone(0, phase);
}

void StatusLine::StageDone(double fraction, const std::string &phase)
{
    if (progress_.slot < 0)
        return;
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    Update(progress_.stageStart + progress_.stageWidth * fraction, phase);
}

namespace {

void RowsDone(void *context, uint32_t rowsDone, uint32_t height, double part, const char *phase)
{
    auto *status = static_cast<StatusLine *>(context);
    if (!status || height == 0)
        return;
    try {
        status->StageDone(part * rowsDone / height, phase);
    } catch (...) {
    }
}

}  // namespace

void StatusLine::OnRows(void *context, uint32_t rowsDone, uint32_t height)
{
    RowsDone(context, rowsDone, height, 1.0, "reading");
}

void StatusLine::OnRowsWritten(void *context, uint32_t rowsDone, uint32_t height)
{
    RowsDone(context, rowsDone, height, 0.95, "writing");
}

void MORVELTA_CALL OnLibraryProgress(const char *text)
{
    FileProgress *progress = current;
    if (!progress || !progress->console || !text)
        return;
    // Called from inside the library: nothing may be thrown from here.
    try {
        if (progress->libraryTexts && progress->lastText != text) {
            progress->lastText = text;
            progress->console->Message(progress->name + ": " + text);
        }
        double fraction;
        const char *phase;
        if (progress->slot >= 0 && Interpret(text, progress->defaultPalette, fraction, phase))
            progress->console->UpdateStatus(progress->slot,
                                            progress->stageStart + progress->stageWidth * fraction, phase);
    } catch (...) {
    }
}

ProgressScope::ProgressScope(FileProgress &progress) { current = &progress; }

ProgressScope::~ProgressScope() { current = nullptr; }

}  // namespace morvelta
