// The program in a hostile environment: endless or growing inputs, outputs
// that are devices, links, FIFOs or other inputs, closed standard
// descriptors, names full of escape sequences, signals in the middle of a
// write, replaced private files, and a memory budget. Every device node and
// FIFO is made inside the test's own scratch directory.
#include "support.h"

#include <morvelta.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace clitest;

namespace {

class Safety : public ::testing::Test {
protected:
    ScratchDir dir;
    Picture picture = TestPicture(61, 47);
    std::string input = dir / "in.png";
    void SetUp() override { WriteFile(input, EncodePngRgb(picture)); }

    // The output file holds the library's reduction of picture.
    void ExpectReduction(const Bytes &file, const std::string &what)
    {
        Indexed got;
        std::string why;
        ASSERT_TRUE(DecodeIndexedPng(file, got, why)) << what << ": " << why;
        const Indexed want = LibraryReduction(picture, PAL_MEDIANCUT, DITHER_NONE);
        EXPECT_TRUE(got.palette == want.palette && got.indices == want.indices) << what;
    }
    std::string Sh(const std::string &line) const { return "cd '" + dir.path() + "' && " + line; }
};

bool IsOneLine(const std::string &text) { return !text.empty() && text.find('\n') == text.size() - 1; }

struct stat Lstat(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Files that the program would leave behind by mistake: its temporaries,
// hidden files beside the outputs (RunProgram's own are .runN.out/err).
std::vector<std::string> Temporaries(const std::string &path)
{
    std::vector<std::string> found;
    for (const std::string &name : ListDir(path))
        if (name[0] == '.' && name.rfind(".run", 0) != 0)
            found.push_back(name);
    return found;
}

TEST_F(Safety, EndlessAndOversizedInputsAreRefusedEarly)
{
    // Memory and time are bounded in the shell, so that a program that
    // reads without end fails here instead of taking the machine. (A
    // sanitizer build reserves more address space than any such bound: time
    // alone bounds it.)
    const std::string bound =
        Shell("ulimit -v 3000000; '" MORVELTA_BIN "' --version >/dev/null 2>&1") == 0 ? "ulimit -v 3000000; " : "";
    const std::string run = bound + "timeout 60 '" MORVELTA_BIN "' ";
    struct Case {
        const char *what;
        std::string line;
        const char *message;   // in the one line of standard error
    } cases[] = {
        {"/dev/zero", run + "-o out.png /dev/zero", "/dev/zero: unknown image format"},
        {"/dev/urandom", run + "-o out.png /dev/urandom", "/dev/urandom: "},
        {"a BMP stream without end",
         bound + "(printf BM; cat /dev/zero) | timeout 60 '" MORVELTA_BIN "' --max-pixels 1 -o out.png -",
         "(standard input): input larger than 67108872 bytes"},
        {"a file larger than the limit",
         "printf BM > big.bmp && truncate -s 70M big.bmp && " + run + "--max-pixels 1 -o out.png big.bmp",
         "big.bmp: input of 73400320 bytes, more than the 67108872 read"},
        // A file that grows while it is read: 5000 x 2000 pixels and more.
        {"a growing file",
         "head -c 30000017 /dev/zero > grow.ppm && printf 'P6 5000 2000 255\\n' | dd of=grow.ppm conv=notrunc "
         "2>/dev/null && { (while :; do printf xxxxxxxx; done >> grow.ppm) & writer=$!; sleep 0.2; " +
             run + "-o out.png grow.ppm; status=$?; kill $writer; exit $status; }",
         "grow.ppm: the file changed size while it was read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int status = Shell(Sh(c.line + " 2>err.txt"));
        const Bytes err = ReadFile(dir / "err.txt");
        const std::string text(err.begin(), err.end());
        EXPECT_EQ(status, 1) << text;
        EXPECT_TRUE(IsOneLine(text)) << text;
        EXPECT_EQ(text.find(std::string("morvelta: ") + c.message), 0u) << text;
        EXPECT_FALSE(Exists(dir / "out.png"));
    }
}

TEST_F(Safety, OutputsThatAreNotRegularFiles)
{
    // The machine's own devices, named and through links: no privilege is
    // needed to show that only the null device is written into.
    ASSERT_EQ(mkdir((dir / "dir.png").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/proc/self/fd/1", (dir / "my-stdout").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", (dir / "to-full.png").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir / "to-zero.png").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir / "to-null.png").c_str()), 0);
    struct Case {
        const char *args;
        int status;
        const char *path;    // stays what it was (in the scratch folder unless absolute)
        mode_t type;
    } cases[] = {
        {"--format png -o /dev/null in.png", 0, "/dev/null", S_IFCHR},   // written into, no --force needed
        {"--format png -f -o /dev/null in.png", 0, "/dev/null", S_IFCHR},
        {"--format png -o to-null.png in.png", 0, "to-null.png", S_IFLNK},
        {"--format png -f -o /dev/full in.png", 1, "/dev/full", S_IFCHR},   // any other device is refused
        {"--format png -o /dev/full in.png", 1, "/dev/full", S_IFCHR},
        {"-f -o dir.png in.png", 1, "dir.png", S_IFDIR},
        // A link to a device stays, even with --force (as root, /dev/stderr
        // is such a link).
        {"--format png -f -o to-full.png in.png", 1, "to-full.png", S_IFLNK},
        {"--format png -f -o to-zero.png in.png", 1, "to-zero.png", S_IFLNK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunProgram(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string path = c.path[0] == '/' ? std::string(c.path) : dir / c.path;
        EXPECT_EQ(Lstat(path).st_mode & S_IFMT, c.type);
        if (c.status != 0) {
            EXPECT_TRUE(IsOneLine(r.err) && r.err.find("not replaced") != std::string::npos) << r.err;
        }
        EXPECT_TRUE(Temporaries(dir.path()).empty());
        EXPECT_TRUE(Temporaries("/dev").empty());
    }
    // A link to standard output (as /dev/stdout is) is written through.
    RunResult r = RunProgram("--format png -f -o my-stdout in.png", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(Lstat(dir / "my-stdout").st_mode));
    ExpectReduction(Bytes(r.out.begin(), r.out.end()), "through my-stdout");

    // A FIFO is written into, for whoever reads it.
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0644), 0);
    // The reader reads to the end, the writer's status is waited for.
    EXPECT_EQ(Shell(Sh("{ timeout 20 '" MORVELTA_BIN "' -o fifo.png in.png & w=$!; timeout 20 cat fifo.png > got.png; wait $w; }")), 0);
    EXPECT_TRUE(S_ISFIFO(Lstat(dir / "fifo.png").st_mode));
    ExpectReduction(ReadFile(dir / "got.png"), "through the FIFO");

    // A symbolic link: kept without --force, replaced itself with it.
    const Bytes kept = {'k', 'e', 'p', 't'};
    WriteFile(dir / "target.png", kept);
    ASSERT_EQ(symlink("target.png", (dir / "link.png").c_str()), 0);
    r = RunProgram("-o link.png in.png", dir.path());
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(S_ISLNK(Lstat(dir / "link.png").st_mode));
    r = RunProgram("-f -o link.png in.png", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISREG(Lstat(dir / "link.png").st_mode));
    ExpectReduction(ReadFile(dir / "link.png"), "link.png");
    EXPECT_EQ(ReadFile(dir / "target.png"), kept);
}

TEST_F(Safety, InputsAreNeverOutputsOfOtherInputs)
{
    const Bytes original = ReadFile(input);
    // in-256.png is the output of in.png and, through a link of another
    // name, an input itself.
    WriteFile(dir / "in-256.png", original);
    ASSERT_EQ(symlink("in-256.png", (dir / "link.png").c_str()), 0);
    RunResult r = RunProgram("-f in.png link.png", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "morvelta: in-256.png: the output of in.png is also an input, not replaced\n");
    EXPECT_EQ(ReadFile(dir / "in-256.png"), original);
    ExpectReduction(ReadFile(dir / "link-256.png"), "link-256.png");
    unlink((dir / "link.png").c_str());
    unlink((dir / "link-256.png").c_str());

    // Two names of one output: nothing is written at all.
    WriteFile(dir / "in.ppm", EncodePpm(picture));
    unlink((dir / "in-256.png").c_str());
    r = RunProgram("-f in.png ./in.ppm", dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("morvelta: in.png and ./in.ppm would both be written to ./in-256.png"), 0u) << r.err;
    EXPECT_FALSE(Exists(dir / "in-256.png"));

    // In place, but another job reads the same file through a link: the
    // file is not replaced under that job.
    ASSERT_EQ(symlink("in.png", (dir / "other.png").c_str()), 0);
    r = RunProgram("-f -s '' in.png other.png", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "morvelta: in.png: the output of in.png is also an input, not replaced\n");
    EXPECT_EQ(ReadFile(input), original);
    unlink((dir / "other.png").c_str());

    // In place: the input is read whole, then replaced by its reduction.
    r = RunProgram("-f -s '' in.png", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectReduction(ReadFile(input), "in.png in place");
}

TEST_F(Safety, ClosedStandardDescriptorsNeverReceiveOutputsOrMessages)
{
    // Many jobs at once, some failing and all talkative, with standard
    // error closed: no message may end up in an output.
    std::string names;
    for (int i = 0; i < 12; i++) {
        WriteFile(dir / ("p" + std::to_string(i) + ".png"), EncodePngRgb(picture));
        WriteFile(dir / ("bad" + std::to_string(i) + ".bmp"), Bytes{'B', 'M', 1, 2, 3});
        names += " p" + std::to_string(i) + ".png bad" + std::to_string(i) + ".bmp";
    }
    for (int run = 0; run < 4; run++) {
        SCOPED_TRACE(run);
        EXPECT_EQ(Shell(Sh("'" MORVELTA_BIN "' -f -v -j 6" + names + " 2>&-")), 1);
        for (int i = 0; i < 12; i++)
            ExpectReduction(ReadFile(dir / ("p" + std::to_string(i) + "-256.png")), "p" + std::to_string(i));
    }
    // Standard output closed: no image can go there.
    EXPECT_EQ(Shell(Sh("'" MORVELTA_BIN "' -o - in.png >&- 2>err.txt")), 1);
    const Bytes err = ReadFile(dir / "err.txt");
    EXPECT_EQ(std::string(err.begin(), err.end()), "morvelta: (standard output): standard output is closed\n");
    // Nor by its name.
    EXPECT_EQ(Shell(Sh("'" MORVELTA_BIN "' --format png -o /dev/stdout in.png >&- 2>err.txt")), 1);
    const Bytes named = ReadFile(dir / "err.txt");
    EXPECT_EQ(std::string(named.begin(), named.end()), "morvelta: /dev/stdout: standard output is closed\n");
    // Standard input closed: '-' reads nothing, and says so.
    EXPECT_EQ(Shell(Sh("'" MORVELTA_BIN "' -o out.png - <&- 2>err.txt")), 1);
    const Bytes empty = ReadFile(dir / "err.txt");
    EXPECT_EQ(std::string(empty.begin(), empty.end()), "morvelta: (standard input): empty file\n");
    EXPECT_FALSE(Exists(dir / "out.png"));
}

TEST_F(Safety, NamesAreEscapedAndEveryMessageIsOneLine)
{
    // ESC ] 0 ; title BEL (the window title), a newline, a C1 CSI as a
    // raw byte and in UTF-8, invalid UTF-8, a backslash; valid UTF-8 stays.
    const std::string name = "a\033]0;title\007\nb\x9b\xc2\x9b\xff\\\xc3\xa9.png";
    const std::string escaped = "a\\033]0;title\\007\\nb\\x9b\\xc2\\x9b\\xff\\\\\xc3\xa9.png";
    WriteFile(dir / name, Bytes{'n', 'o', 'p', 'e'});
    RunResult r = RunProgram("-o out.png '" + name + "'", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "morvelta: " + escaped + ": unknown image format (formats read: BMP, PNG, JPEG, WebP, PPM/PGM, GIF, TIFF)\n");

    // An accepted file: -v and --stats name it escaped too.
    WriteFile(dir / name, ReadFile(input));
    r = RunProgram("-v --stats -o out.png '" + name + "'", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string &text : {r.out, r.err})
        for (char c : text)
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    EXPECT_EQ(r.out.find(escaped + ": 61 x 47, "), 0u) << r.out;
    EXPECT_NE(r.err.find("morvelta: " + escaped + ": PNG, 61 x 47, RGB, 8 bits, "), std::string::npos) << r.err;
}

// Starts the program in dir and sends it sig once a temporary file of its
// shows up (or after a few seconds); returns the wait status, and in
// *caught whether the signal came while a temporary was there.
int KillWhenWriting(const std::string &dir, const std::string &args, int sig, bool *caught)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("cd '" + dir + "' && exec '" MORVELTA_BIN "' " + args + " 2>/dev/null").c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // The answer is the look that saw the temporary: a second look could
    // find it already renamed into place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool seen = false;
    while (!(seen = !Temporaries(dir).empty()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    *caught = seen;
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(Safety, SignalsLeaveNoTemporaries)
{
    const Picture big = TestPicture(700, 500, 4);
    std::string names;
    for (int i = 0; i < 16; i++) {
        WriteFile(dir / ("p" + std::to_string(i) + ".ppm"), EncodePpm(big));
        names += " p" + std::to_string(i) + ".ppm";
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU}) {
        for (const char *jobs : {"-j 1", "-j 4"}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " " + jobs);
            // On a loaded machine the watcher may miss every temporary; such
            // a try proves nothing, so it is made again (a few times).
            bool caught = false;
            int status = 0;
            for (int attempt = 0; attempt < 5 && !caught; attempt++) {
                Shell(Sh("rm -f ./*-256.bmp"));
                status = KillWhenWriting(dir.path(), std::string("-f --format bmp ") + jobs + names, sig, &caught);
            }
            EXPECT_TRUE(caught) << "no temporary seen before the signal";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
            // Whatever was published is whole.
            for (const std::string &name : ListDir(dir.path()))
                if (name.find("-256.bmp") != std::string::npos) {
                    EXPECT_EQ(ReadFile(dir / name).size(), 14u + 40 + 1024 + 700 * 500) << name;
                }
            for (const std::string &name : Temporaries(dir.path()))
                unlink((dir / name).c_str());
            Shell(Sh("rm -f ./*-256.bmp"));
        }
    }
}

TEST_F(Safety, AReplacedFileKeepsItsModeAndOwner)
{
    WriteFile(dir / "out.png", Bytes{'o', 'l', 'd'});
    ASSERT_EQ(chmod((dir / "out.png").c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir / "out.png").c_str(), 4321, 4322), 0);
    }
    const RunResult r = RunProgram("-f -o out.png in.png", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const struct stat st = Lstat(dir / "out.png");
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    ExpectReduction(ReadFile(dir / "out.png"), "out.png");

    // Set-user-ID, set-group-ID and sticky bits are never carried over: the
    // permission bits are.
    for (const mode_t special : {mode_t(04755), mode_t(02750), mode_t(01644), mode_t(07700)}) {
        ASSERT_EQ(chmod((dir / "out.png").c_str(), special), 0);
        const RunResult again = RunProgram("-f -o out.png in.png", dir.path());
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(Lstat(dir / "out.png").st_mode & 07777, special & 0777) << std::oct << special;
    }

    // Someone else's file, replaced by a user who may not give files away:
    // the mode stays, and a note says whose the file was.
    if (!root || Shell("command -v setpriv >/dev/null") != 0)
        return;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chown((dir / "out.png").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod((dir / "out.png").c_str(), 0604), 0);
    ASSERT_EQ(chmod(input.c_str(), 0644), 0);
    // The other user runs a copy of the program from the scratch folder: the
    // build tree may lie in a folder only its owner can enter.
    ASSERT_EQ(Shell(Sh("mkdir -m 755 prog && cp '" MORVELTA_BIN "' prog/morvelta && cp \"$(dirname '" MORVELTA_BIN
                       "')\"/libmorvelta.so.* prog/")),
              0);
    EXPECT_EQ(Shell(Sh("LD_LIBRARY_PATH=prog setpriv --reuid=65534 --regid=65534 --clear-groups prog/morvelta"
                       " -f -o out.png in.png 2>err.txt")),
              0);
    const Bytes err = ReadFile(dir / "err.txt");
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "morvelta: out.png: the replaced file belonged to user 0 and group 0; the new one is this user's\n");
    const struct stat theirs = Lstat(dir / "out.png");
    EXPECT_EQ(theirs.st_mode & 07777, 0604u);
    EXPECT_EQ(theirs.st_uid, 65534u);
    ExpectReduction(ReadFile(dir / "out.png"), "out.png replaced by another user");
}

// Files named like the shared libraries the program loads, in the folder it
// is run from, are never loaded: they are not libraries at all, and one
// loaded would end the program before it starts.
TEST_F(Safety, LibrariesAreNeverLoadedFromTheCurrentFolder)
{
    for (const char *name : {"libmorvelta.so.1", "libpng16.so.16", "libz.so.1", "libjpeg.so.62", "libwebp.so.7",
                             "libtiff.so.6", "libgif.so.7", "liblcms2.so.2", "libstdc++.so.6", "libm.so.6",
                             "libgcc_s.so.1", "libc.so.6"})
        WriteFile(dir / name, Bytes{'n', 'o', 't', ' ', 'E', 'L', 'F'});
    const RunResult run = RunProgram("-q in.png -o out.png", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectReduction(ReadFile(dir / "out.png"), "out.png");
}

TEST_F(Safety, TheMemoryBudgetIsSharedAndNeverExceeded)
{
    // 61 x 47 needs about 4 MiB: refused under 1 MiB, before any output.
    RunResult r = RunProgram("--max-memory 1M -o out.png in.png", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "morvelta: in.png: needs about 5 MiB of memory, more than --max-memory allows (1 MiB)\n");
    EXPECT_FALSE(Exists(dir / "out.png"));
    EXPECT_EQ(RunProgram("--max-memory 12x in.png", dir.path()).status, 2);

    // Four jobs that fit one at a time: they wait for each other, and all
    // are done.
    std::string names;
    for (int i = 0; i < 4; i++) {
        WriteFile(dir / ("p" + std::to_string(i) + ".png"), EncodePngRgb(picture));
        names += " p" + std::to_string(i) + ".png";
    }
    r = RunProgram("--max-memory 6M -j 4" + names, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 4; i++)
        ExpectReduction(ReadFile(dir / ("p" + std::to_string(i) + "-256.png")), "p" + std::to_string(i));
}

}  // namespace
