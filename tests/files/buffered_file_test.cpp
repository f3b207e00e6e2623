// BufferedFile, the file handles' stand-in for a stream: a file written a little at a time, and
// what its length, seeks and reads see while room is held ahead of the bytes written.
#include <string>
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/BufferedFile.h"
#include "files/files_support.h"

using namespace files_test;

namespace {

class BufferedFileTest : public FilesTest {};

// Many one-byte writes must not copy the whole file each time (a save of a few hundred kilobytes
// written byte by byte took seconds): the block moves a few dozen times, not once a write.
TEST_F(BufferedFileTest, SmallWritesDoNotCopyTheFileEachTime) {
    const std::string path = areas.save + "/bytes.bin";
    BufferedFile* f = BufferedFile_Open(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    constexpr int kBytes = 100000;
    std::string expected;
    int moves = 0;
    const uint8_t* last = nullptr;
    for (int i = 0; i < kBytes; ++i) {
        const uint8_t byte = (uint8_t)(i * 7);
        expected += (char)byte;
        ASSERT_EQ(BufferedFile_Write(f, &byte, 1, 1), 1u);
        if (f->data->m_data != last) ++moves, last = f->data->m_data;
    }
    EXPECT_LT(moves, 40);
    // The room held ahead is not part of the file.
    EXPECT_EQ(BufferedFile_Length(f), kBytes);
    EXPECT_TRUE(BufferedFile_Eof(f));
    EXPECT_TRUE(BufferedFile_Eoln(f));
    EXPECT_EQ(BufferedFile_ReadByte(f), 0xFF);
    EXPECT_EQ(BufferedFile_Seek(f, 0, 2), kBytes);
    EXPECT_EQ(BufferedFile_Seek(f, -10, 2), kBytes - 10);
    EXPECT_EQ(BufferedFile_Seek(f, 5, 2), kBytes) << "never past the end from the end";
    BufferedFile_Seek(f, kBytes - 4, 0);
    char tail[16] = {};
    EXPECT_EQ(BufferedFile_Read(f, tail, 1, sizeof tail), 4u);
    EXPECT_EQ(std::string(tail, 4), expected.substr(kBytes - 4));
    EXPECT_EQ(BufferedFile_Tell(f), kBytes);
    EXPECT_TRUE(BufferedFile_Close(f));
    EXPECT_EQ(ReadBytes(path), expected);
}

// A file opened for reading and writing, grown by writes, reads what it holds and ends where the
// bytes end; a write past the end fills the gap with zeros.
TEST_F(BufferedFileTest, ReadsAfterWritesStopAtTheEnd) {
    const std::string path = areas.save + "/rw.bin";
    WriteBytes(path, "abc");
    BufferedFile* f = BufferedFile_Open(path.c_str(), "rw");
    ASSERT_NE(f, nullptr);
    BufferedFile_Seek(f, 5, 0);
    ASSERT_EQ(BufferedFile_Write(f, "Z", 1, 1), 1u);
    EXPECT_EQ(BufferedFile_Length(f), 6);
    BufferedFile_Seek(f, 0, 0);
    char all[64] = {};
    EXPECT_EQ(BufferedFile_Read(f, all, 1, sizeof all), 6u);
    EXPECT_EQ(std::string(all, 6), std::string("abc\0\0Z", 6));
    double value = 1;
    EXPECT_FALSE(BufferedFile_ReadReal(f, &value));
    EXPECT_EQ(BufferedFile_Tell(f), 6);
    EXPECT_TRUE(BufferedFile_Close(f));
    EXPECT_EQ(ReadBytes(path), std::string("abc\0\0Z", 6));
}

} // namespace
