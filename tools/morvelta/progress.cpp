// progress.cpp - the status lines and the progress callback.
#include "progress.h"

#include "escape.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace morvelta {

namespace {

// Set by ProgressScope and null outside one. Each thread has its own copy, so it needs no lock.
thread_local FileProgress *current = nullptr;

const auto kRedrawInterval = std::chrono::milliseconds(100);

// Writes straight to descriptor 2, without stdio's buffer. write may take only part of the text,
// so the loop goes on from where it stopped.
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
    // The call fails when standard error is not a terminal. That, or a reported width below 20
    // columns (0 included), gives the default of 80.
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
    // sscanf returns 1 as soon as the number is read, so the percent sign after it is not checked.
    if (std::sscanf(text, "Finding all colors, %d%%", &n) == 1) {
        fraction = 0.45 * n / 100.0;
        phase = "counting colours";
    } else if (std::strcmp(text, "Building new palette...") == 0) {
        fraction = defaultPalette ? 0.0 : 0.45;
        phase = "building the palette";
    } else if (std::sscanf(text, "splitting box %d", &n) == 1) {
        // Maps 8 to 0.45 and 255 to 0.55, the two ends of the palette's share.
        fraction = 0.45 + 0.10 * (n - 8) / 247.0;
        phase = "building the palette";
    } else if (std::sscanf(text, "Building new Image, %d%%", &n) == 1) {
        // At 50% this gives 0.55 + 0.45 * 0.5 = 0.775, or 0.5 with the default palette.
        fraction = mapStart + (1.0 - mapStart) * n / 100.0;
        phase = "mapping pixels";
    } else {
        // fraction and phase are left untouched here, so a caller may use them only after true.
        return false;
    }
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    return true;
}

}  // namespace

Console::Console(bool statusLines, bool verbose) : statusLines_(statusLines), verbose_(verbose) {}

Console::~Console()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
}

// The caller holds mutex_. The cursor stands on the line below the last status line, so going up
// drawn_ lines and erasing to the end of the screen removes them all. Zero is left out because
// terminals take a count of 0 as 1.
void Console::ClearLocked()
{
    if (drawn_ > 0)
        WriteText("\x1b[" + std::to_string(drawn_) + "A\r\x1b[J");
    drawn_ = 0;
}

// The caller holds mutex_. All lines are gathered into one text and written together after the old
// ones are erased.
void Console::DrawLocked()
{
    ClearLocked();
    const int width = TerminalWidth();
    std::string text;
    for (const Slot &slot : slots_) {
        const int barWidth = 20;
        // The fraction must lie within 0 to 1, or one of the two bar lengths below goes negative.
        // The bar rounds while the percentage truncates: 0.996 fills all 20 places but shows 99%.
        const int filled = int(slot.fraction * barWidth + 0.5);
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", int(slot.fraction * 100));
        std::string line = slot.name + " [" + std::string(size_t(filled), '#') +
                           std::string(size_t(barWidth - filled), '-') + "] " + percent + " " + slot.phase;
        // A line that wrapped would take two rows but count as one in drawn_, and ClearLocked
        // would then not go up far enough.
        if (int(line.size()) > width - 1) {
            // Cut before the character that does not fit, not inside it.
            size_t cut = size_t(width - 1);
            // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character
            // starts at 78 and cut is 79, cut moves back to 78.
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                cut--;
            line.resize(cut);
        }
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
        // The status lines go first: text written below them would be erased by the next
        // ClearLocked, which counts rows up from the cursor.
        ClearLocked();
        WriteText(line + "\n");
        DrawLocked();
    } else {
        WriteText(line + "\n");
    }
}

int Console::AddStatus(const std::string &name)
{
    // UpdateStatus and RemoveStatus ignore the -1, so callers need not ask whether status lines
    // are on.
    if (!statusLines_)
        return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back({nextId_, Escaped(name), 0.0, "reading"});
    DrawLocked();
    // Ids are not reused and are not positions in slots_, so they stay valid when other slots are
    // erased.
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
            // A new phase shows at once; a mere change of fraction waits for the interval. The
            // value is stored either way and appears with the next draw, whichever file causes it.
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

StatusLine::StatusLine(Console &console, const std::string &name, bool defaultPalette)
{
    // Only the address is kept, so the Console must outlive this object, whose destructor still
    // calls it.
    progress_.console = &console;
    progress_.name = name;
    progress_.defaultPalette = defaultPalette;
    progress_.slot = console.AddStatus(name);
}

StatusLine::~StatusLine() { progress_.console->RemoveStatus(progress_.slot); }

void StatusLine::Update(double fraction, const std::string &phase)
{
    progress_.console->UpdateStatus(progress_.slot, fraction, phase);
}

void OnLibraryProgress(const char *text)
{
    FileProgress *progress = current;
    if (!progress || !progress->console || !text)
        return;
    // Called from inside the library: nothing may be thrown from here.
    try {
        // A text equal to the one before it is not printed again.
        if (progress->console->verbose() && progress->lastText != text) {
            progress->lastText = text;
            progress->console->Message(progress->name + ": " + text);
        }
        double fraction;
        const char *phase;
        // A slot of -1 skips the parsing, and texts that Interpret does not know leave the status
        // line as it was.
        if (progress->slot >= 0 && Interpret(text, progress->defaultPalette, fraction, phase))
            progress->console->UpdateStatus(progress->slot, fraction, phase);
    } catch (...) {
    }
}

// Keeps a pointer, so progress must live at least as long as the scope.
ProgressScope::ProgressScope(FileProgress &progress) { current = &progress; }

// Resets to null, not to an earlier value, so scopes on one thread must not be nested.
ProgressScope::~ProgressScope() { current = nullptr; }

}  // namespace morvelta
