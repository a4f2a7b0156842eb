// The status lines as a terminal shows them: the program run on a
// pseudo-terminal of a chosen width, its screen read back and taken apart
// into the lines it drew.
#include "support.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

using namespace clitest;

namespace {

struct Screen {
    int status = -1;
    std::string text;   // everything written to the terminal
};

// Runs the program with args in dir on a terminal of columns x 24.
Screen OnTerminal(const std::string &args, const std::string &dir, int columns)
{
    Screen screen;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        return screen;
    if (pid == 0) {
        const std::string command = "cd '" + dir + "' && exec '" MORVELTA_BIN "' " + args + " </dev/null";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            screen.text.append(buffer, size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;   // EIO once the program and its terminal are gone
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    screen.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return screen;
}

// The lines drawn on the screen: the cursor movements and clearing taken
// out, carriage returns dropped, split at newlines.
std::vector<std::string> DrawnLines(const std::string &text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                j++;
            if (j < text.size() && (text[j] == 'A' || text[j] == 'J')) {
                i = j;
                continue;
            }
        }
        if (text[i] != '\r')
            plain += text[i];
    }
    std::vector<std::string> lines;
    for (const std::string &line : Lines(plain))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// What each redraw showed: the text between two clearings of the status
// lines ("\x1b[NA\r\x1b[J"), as its lines.
std::vector<std::vector<std::string>> Frames(const std::string &text)
{
    std::vector<std::vector<std::string>> frames;
    size_t from = 0;
    for (;;) {
        size_t clear = text.find("\r\x1b[J", from);
        const size_t end = clear == std::string::npos ? text.size() : text.rfind("\x1b[", clear);
        frames.push_back(DrawnLines(text.substr(from, end - from)));
        if (clear == std::string::npos)
            return frames;
        from = clear + 4;
    }
}

// Display columns of UTF-8 text whose only wide characters are CJK ideographs.
int Columns(const std::string &text)
{
    int columns = 0;
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        columns += c >= 0xE0 ? 2 : 1;   // every 3-byte character used here is an ideograph
    }
    return columns;
}

// One status line taken apart: "[i/n] NAME [###---]  40% PHASE".
struct StatusParts {
    std::string counter, name, phase;
    int percent = -1;
    bool bar = false;
};

bool Parse(const std::string &line, StatusParts &parts)
{
    const size_t percentSign = line.rfind('%');
    if (percentSign == std::string::npos || percentSign < 3)
        return false;
    size_t digits = percentSign;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1])))
        digits--;
    parts.percent = std::atoi(line.substr(digits, percentSign - digits).c_str());
    parts.phase = percentSign + 2 <= line.size() ? line.substr(percentSign + 2) : "";
    const size_t beforePercent = line.find_last_not_of(' ', digits - 1);
    if (beforePercent == std::string::npos)
        return false;
    parts.bar = line[beforePercent] == ']';
    const size_t nameEnd = parts.bar ? line.rfind(" [", beforePercent) : beforePercent + 1;
    if (nameEnd == std::string::npos)
        return false;
    size_t nameStart = 0;
    if (line[0] == '[') {
        nameStart = line.find("] ") + 2;
        parts.counter = line.substr(0, nameStart - 1);
    }
    parts.name = line.substr(nameStart, nameEnd - nameStart);
    return true;
}

class Terminal : public ::testing::Test {
protected:
    ScratchDir dir;
    // Units of the long name: an escape, a letter with an accent, an
    // ideograph; its escaped form is what the status line may show.
    std::string name, escaped;
    std::set<size_t> boundaries;   // where a unit of escaped starts
    void SetUp() override
    {
        for (int i = 0; i < 12; i++) {
            name += "\x01" "\xc3\xa9" "\xe6\x97\xa5";
            for (const char *unit : {"\\001", "\xc3\xa9", "\xe6\x97\xa5"}) {
                boundaries.insert(escaped.size());
                escaped += unit;
            }
        }
        for (const char c : std::string(".png")) {
            boundaries.insert(escaped.size());
            escaped += c;
        }
        name += ".png";
        boundaries.insert(escaped.size());
        WriteFile(dir / name, EncodePngRgb(TestPicture(900, 700, 5)));
        WriteFile(dir / "short.png", EncodePngRgb(TestPicture(900, 700, 6)));
    }
};

TEST_F(Terminal, NarrowLinesFitAndShortenNamesBetweenCharacters)
{
    for (int columns : {40, 60, 100}) {
        SCOPED_TRACE(columns);
        const Screen screen = OnTerminal("-f -j 2 short.png '" + name + "'", dir.path(), columns);
        ASSERT_EQ(screen.status, 0) << screen.text;
        std::set<std::string> counters;
        size_t shortened = 0;
        for (const std::string &line : DrawnLines(screen.text)) {
            StatusParts parts;
            ASSERT_TRUE(Parse(line, parts)) << line;
            EXPECT_LE(Columns(line), columns - 1) << line;
            EXPECT_TRUE(parts.bar) << "no bar: " << line;
            counters.insert(parts.counter);
            if (parts.name == "short.png")
                continue;
            // The other name, whole or its end behind "...", cut before a
            // character or an escape, never inside one.
            if (parts.name == escaped)
                continue;
            ASSERT_EQ(parts.name.compare(0, 3, "..."), 0) << line;
            const std::string tail = parts.name.substr(3);
            ASSERT_LE(tail.size(), escaped.size()) << line;
            const size_t at = escaped.size() - tail.size();
            EXPECT_EQ(escaped.compare(at, std::string::npos, tail), 0) << line;
            EXPECT_TRUE(boundaries.count(at)) << "cut inside a character or escape: " << line;
            shortened++;
        }
        EXPECT_EQ(counters, (std::set<std::string>{"[1/2]", "[2/2]"}));
        EXPECT_GT(shortened, 0u);
        // With two jobs at work, a line for each, one above the other (in
        // the order in which they started).
        size_t both = 0;
        for (const std::vector<std::string> &frame : Frames(screen.text)) {
            ASSERT_LE(frame.size(), 2u);
            std::set<std::string> shown;
            for (const std::string &line : frame)
                shown.insert(line.substr(0, 6));
            both += shown == std::set<std::string>{"[1/2] ", "[2/2] "};
        }
        EXPECT_GT(both, 0u) << "never a line for each job";
    }
}

TEST_F(Terminal, TheBarGivesReadingAndWritingTheirShareAndOnlyMovesOn)
{
    const Screen screen = OnTerminal("-f short.png -o out.png", dir.path(), 100);
    ASSERT_EQ(screen.status, 0) << screen.text;
    const std::vector<std::string> order = {"reading", "counting colours", "building the palette",
                                            "mapping pixels", "writing"};
    std::map<std::string, int> firstPercent;
    int last = -1;
    size_t stage = 0;
    for (const std::string &line : DrawnLines(screen.text)) {
        StatusParts parts;
        ASSERT_TRUE(Parse(line, parts)) << line;
        EXPECT_EQ(parts.counter, "") << "one file, no counter";
        EXPECT_EQ(parts.name, "short.png");
        EXPECT_GE(parts.percent, last) << line;
        last = parts.percent;
        while (stage < order.size() && order[stage] != parts.phase)
            stage++;
        ASSERT_LT(stage, order.size()) << "phase out of order: " << line;
        firstPercent.emplace(parts.phase, parts.percent);
    }
    ASSERT_EQ(firstPercent.count("reading"), 1u);
    EXPECT_EQ(firstPercent["reading"], 0);
    // Reading a PNG takes most of the time, and encoding one more than the
    // library's stages: those start past the middle of the bar, and writing
    // well before its end.
    ASSERT_EQ(firstPercent.count("counting colours"), 1u);
    ASSERT_EQ(firstPercent.count("writing"), 1u);
    EXPECT_GT(firstPercent["counting colours"], 50);
    EXPECT_LT(firstPercent["writing"], 90);
}

TEST_F(Terminal, QuietShowsNothing)
{
    const Screen screen = OnTerminal("-q -f short.png -o out.png", dir.path(), 80);
    EXPECT_EQ(screen.status, 0);
    EXPECT_EQ(screen.text, "");
}

}  // namespace
