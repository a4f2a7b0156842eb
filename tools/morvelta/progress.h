// progress.h - status lines on the terminal and --verbose texts.
#ifndef MORVELTA_TOOL_PROGRESS_H
#define MORVELTA_TOOL_PROGRESS_H

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <morvelta.h>

namespace morvelta {

// Everything the program says on standard error goes through one Console,
// so that messages and the status lines of the files in work do not mix.
class Console {
public:
    Console(bool statusLines, bool verbose);
    ~Console();

    bool verbose() const { return verbose_; }
    bool statusLines() const { return statusLines_; }

    // One line of text (an error, a note); printed above the status lines,
    // escaped (see Escaped), so that it stays one line whatever it holds.
    void Message(const std::string &message);

    int AddStatus(const std::string &name);
    void UpdateStatus(int slot, double fraction, const std::string &phase);
    void RemoveStatus(int slot);

private:
    void ClearLocked();
    void DrawLocked();

    struct Slot {
        int id;
        std::string name;
        double fraction;
        std::string phase;
    };
    std::mutex mutex_;
    bool statusLines_;
    bool verbose_;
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
    std::string lastText;
};

// The status line of one file in work, for the program's inputs and the
// demo's pictures alike: shown from construction (phase "reading") until
// destruction, and the progress that OnLibraryProgress reports into it.
class StatusLine {
public:
    StatusLine(Console &console, const std::string &name, bool defaultPalette);
    ~StatusLine();
    StatusLine(const StatusLine &) = delete;
    StatusLine &operator=(const StatusLine &) = delete;

    void Update(double fraction, const std::string &phase);
    FileProgress &progress() { return progress_; }

private:
    FileProgress progress_;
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
