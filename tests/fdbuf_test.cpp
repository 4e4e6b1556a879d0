#include "base/fdbuf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "testutil.h"

namespace {

// A file's bytes read through the buffer on several threads are its bytes
// in order, whatever the reads ask for: a read that the end cuts short, a
// read of one character first, reads larger and smaller than a piece.
TEST(FdBuf, ALargeReadOnThreadsGivesTheFileAsItIs) {
  const std::string path = tempdir() + "/natjoin-fdbuf-test";
  std::string bytes((size_t{23} << 20) + 17, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << bytes;
  for (const size_t threads : {1, 3, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fdbuf buf(fd);
    buf.readon(threads);
    std::string read(bytes.size() + 100, '\0');
    ASSERT_EQ(buf.sgetc(), static_cast<unsigned char>(bytes[0]));
    std::streamsize got = buf.sgetn(&read[0], 1);
    got += buf.sgetn(&read[got], 9 << 20);
    EXPECT_EQ(got, (9 << 20) + 1);
    got += buf.sgetn(&read[got], 1000);
    // Past the end: short, and nothing more after it.
    got += buf.sgetn(&read[got], static_cast<std::streamsize>(read.size()) - got);
    EXPECT_EQ(static_cast<size_t>(got), bytes.size());
    EXPECT_EQ(buf.sgetn(&read[0], 10), 0);
    read.resize(static_cast<size_t>(got));
    EXPECT_TRUE(read == bytes);
    EXPECT_EQ(buf.consumed().load(), bytes.size());
    close(fd);
  }
  unlink(path.c_str());
}

}  // namespace
