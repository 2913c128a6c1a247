// The pipe primitives the console worker and the installer driver use, on
// real pipes. This program does not ignore SIGPIPE (a window program does),
// so a write into a pipe without reader would end it here.
#include "core/common.h"
#include "platform/pipe_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Owns both ends of a pipe, fds[0] for reading and fds[1] for writing. A test may close either end
// early; the destructor closes what is left.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    void CloseRead()
    {
        if (fds[0] >= 0)
            close(fds[0]);
        // The -1 marks the end as closed. Without it the destructor would close the same number
        // again, which might by then belong to another open file.
        fds[0] = -1;
    }
    void CloseWrite()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

} // namespace

TEST(PipeIO, WritesWhatFitsAndWaitsForRoom)
{
    Pipe p;
    ASSERT_TRUE(velPipeIO::MakeNonBlocking(p.fds[1]));
    EXPECT_TRUE(velPipeIO::Wait(p.fds[1], -1, -1, 0)) << "an empty pipe takes bytes";
    const std::string block(1 << 20, 'x');
    long written = 0, n;
    // The loop stops on 0 as well as on -1, so the check after it tells a full pipe from a failed
    // write.
    while ((n = velPipeIO::WriteSome(p.fds[1], block.data(), block.size())) > 0)
        written += n;
    EXPECT_EQ(n, 0) << "a full pipe takes nothing, without blocking";
    EXPECT_GT(written, 0);
    EXPECT_FALSE(velPipeIO::Wait(p.fds[1], -1, -1, 20)) << "no room while nobody reads";

    std::string read;
    // Linux frees pipe space by whole pages, so a much smaller read might not make the pipe
    // writable again.
    EXPECT_TRUE(velPipeIO::ReadAvailable(p.fds[0], read, 4096));
    EXPECT_EQ(read.size(), 4096u) << "the limit holds";
    EXPECT_TRUE(velPipeIO::Wait(p.fds[1], -1, -1, 1000)) << "room again once read";
}

TEST(PipeIO, ReadsToTheEndWithoutWaiting)
{
    Pipe p;
    std::string read;
    EXPECT_FALSE(velPipeIO::Wait(-1, p.fds[0], -1, 0));
    EXPECT_TRUE(velPipeIO::ReadAvailable(p.fds[0], read)) << "nothing yet, but the pipe is open";
    EXPECT_EQ(read, "");
    ASSERT_EQ(write(p.fds[1], "last words", 10), 10);
    // A reader sees the end only once the write end is closed; until then an empty pipe just means
    // nothing yet.
    p.CloseWrite();
    EXPECT_TRUE(velPipeIO::Wait(-1, -1, p.fds[0], 0));
    // One call can both append the last bytes and return false, so a caller must use the text
    // before acting on the result.
    EXPECT_FALSE(velPipeIO::ReadAvailable(p.fds[0], read)) << "the writer has gone";
    EXPECT_EQ(read, "last words") << "what came before the end is kept";
}

TEST(PipeIO, WritingToAGoneReaderFailsInsteadOfEndingTheProgram)
{
    Pipe p;
    ASSERT_TRUE(velPipeIO::MakeNonBlocking(p.fds[1]));
    p.CloseRead();
    EXPECT_EQ(velPipeIO::WriteSome(p.fds[1], "data", 4), -1);
    EXPECT_EQ(velPipeIO::WriteSome(p.fds[1], "data", 4), -1) << "and again, with no signal left over";
}
