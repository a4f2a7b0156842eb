// progress.h - status lines on the terminal and --verbose texts.
#ifndef MORVELTA_TOOL_PROGRESS_H
#define MORVELTA_TOOL_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <morvelta.h>

#include "reading/formats.h"

namespace morvelta {

// Everything the program says on standard error goes through one Console,
// so that messages and the status lines of the files in work do not mix.
class Console {
public:
    // statusLines: draw them (standard error is a terminal, no -q);
    // libraryTexts: every distinct progress text of the library gets a
    // line of its own (-vv).
    Console(bool statusLines, bool libraryTexts);
    ~Console();

    bool libraryTexts() const { return libraryTexts_; }
    bool statusLines() const { return statusLines_; }

    // One line of text (an error, a note); printed above the status lines,
    // escaped (see Escaped), so that it stays one line whatever it holds.
    void Message(const std::string &message);

    // A status line for name; with count > 1, "file index of count" in
    // front of it (index from 1).
    int AddStatus(const std::string &name, size_t index = 0, size_t count = 0);
    void UpdateStatus(int slot, double fraction, const std::string &phase);
    void RemoveStatus(int slot);

private:
    void ClearLocked();
    void DrawLocked();

    struct Slot {
        int id;
        std::string counter;   // "[2/5] " or ""
        std::string name;      // escaped
        double fraction;
        std::string phase;
    };
    std::mutex mutex_;
    bool statusLines_;
    bool libraryTexts_;
    std::vector<Slot> slots_;
    int nextId_ = 0;
    int drawn_ = 0;
    std::chrono::steady_clock::time_point lastDraw_;
};

// The progress of the file reduced on the current thread.
struct FileProgress {
    Console *console = nullptr;
    std::string name;
    int slot = -1;
    bool defaultPalette = false;
    bool libraryTexts = false;   // -vv: every distinct library text on its own line
    std::string lastText;
    // The part of the bar that the current stage fills: from start, width
    // long (the library's texts fill it from its start to its end).
    double stageStart = 0, stageWidth = 1;
};

// How long each stage of a file takes, as shares of the whole: the bar
// gives each stage the room of its share, so that it moves evenly.
struct StageShares {
    double read = 0, reduce = 1, write = 0;
};
// The shares measured for a file of format input (null: not known) reduced
// with the palette and dither methods and written as output, from the
// formats' rows (formats.h).
StageShares MeasuredShares(const FileFormat *input, int16_t palette, int16_t dither, const FileFormat &output);

// One name as the status line shows it: the escaped text of name, and when
// that takes more than columns display columns, its end, cut from the left
// after whole characters and whole escapes, behind "...".
std::string ShortenedName(const std::string &escapedName, int columns);
// The display columns of escaped text: a wide character takes two, a
// combining mark none.
int DisplayColumns(const std::string &escapedText);

// The status line of one file in work, for the program's inputs and the
// demo's pictures alike: shown from construction (phase "reading") until
// destruction, and the progress that OnLibraryProgress reports into it.
class StatusLine {
public:
    // index and count: "file index of count" (see Console::AddStatus).
    StatusLine(Console &console, const std::string &name, bool defaultPalette, size_t index = 0,
               size_t count = 0);
    ~StatusLine();
    StatusLine(const StatusLine &) = delete;
    StatusLine &operator=(const StatusLine &) = delete;

    // Where the file stands, fraction (0 to 1) of the whole.
    void Update(double fraction, const std::string &phase);
    // The stages of the file, their shares of the bar in order: reading,
    // reducing, writing.
    void SetShares(const StageShares &shares) { shares_ = shares; }
    // Enters a stage (0 reading, 1 reducing, 2 writing) and shows it as
    // begun; the library's texts fill the reducing stage.
    void Stage(int stage, const std::string &phase);
    // Within the current stage, fraction (0 to 1) done.
    void StageDone(double fraction, const std::string &phase);
    // For ReadOptions::onRows: context is a StatusLine. Never throws.
    static void OnRows(void *context, uint32_t rowsDone, uint32_t height);
    // The same for IndexedImage::onRows: the rows encoded fill the first
    // 95% of the writing stage, the file itself the rest.
    static void OnRowsWritten(void *context, uint32_t rowsDone, uint32_t height);
    FileProgress &progress() { return progress_; }

private:
    FileProgress progress_;
    StageShares shares_;
};

// The callback handed to QUANTIZEDIB. It has no user-data argument, so it
// finds the current file through a thread_local pointer; every file is
// reduced on its own thread, one call at a time.
void MORVELTA_CALL OnLibraryProgress(const char *text);

// Sets the current thread's file for OnLibraryProgress while in scope.
class ProgressScope {
public:
    explicit ProgressScope(FileProgress &progress);
    ~ProgressScope();
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;
};

}  // namespace morvelta

#endif
