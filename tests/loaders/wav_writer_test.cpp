// The buffered WAV writer taking back its last bytes, whether they still wait in its buffer or
// were written out already.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "sound/loaders/wav_format.h"
#include "sound/loaders/wav_writer.h"
#include "tests/loaders/fixtures.h"

namespace {

// Checks that a drop shrinks the data count and the file, including bytes the writer has already
// written to the file.
TEST(WavWriter, DropLastTakesBackBufferedAndWrittenBytes) {
    // ok says whether klaWavWriterDropLast should succeed; a failed drop must leave every appended
    // byte in place.
    struct Case {
        const char* name;
        int64_t appended, dropped;
        bool ok;
    } cases[] = {
        {"from the buffer", 1000, 400, true},
        {"everything", 1000, 1000, true},
        {"across a flush", KLA_WRITER_BUFFER_BYTES + 600, 2000, true},
        {"more than was written", 1000, 1002, false},
    };
    std::string dir = makeScratchDir();
    ASSERT_FALSE(dir.empty());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Every case reuses one path, and O_TRUNC clears what the previous case wrote.
        std::string path = dir + "/out.wav";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(k.appended));
        // The i / 251 term shifts the pattern so it does not repeat every 256 bytes, so a drop
        // that takes the wrong bytes fails the comparison below.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
        KlaWavWriter writer;
        ASSERT_EQ(klaWavWriterBegin(&writer, fd), 1);
        // In pieces, so that the buffer fills and is written out on the way.
        for (size_t at = 0; at < bytes.size(); at += 3000) {
            int32_t n = static_cast<int32_t>(std::min<size_t>(3000, bytes.size() - at));
            ASSERT_EQ(klaWavWriterAppend(&writer, bytes.data() + at, n), 1);
        }
        EXPECT_EQ(klaWavWriterDropLast(&writer, k.dropped), k.ok ? 1 : 0);
        // For example, 1000 appended with 400 dropped keeps 600, while a refused drop of 1002
        // keeps all 1000.
        int64_t kept = k.ok ? k.appended - k.dropped : k.appended;
        EXPECT_EQ(writer.dataBytes, kept);
        uint8_t header[KLA_WAV_HEADER_BYTES];
        klaBuildWavHeader(header, 2, 44100, 16, static_cast<uint32_t>(kept));
        ASSERT_EQ(klaWavWriterFinish(&writer, header), 1);
        klaWavWriterRelease(&writer);
        close(fd);
        std::vector<uint8_t> file = readBytes(path);
        // The file holds the header and exactly the kept bytes, so bytes already written were cut
        // from the file as well.
        ASSERT_EQ(static_cast<int64_t>(file.size()), KLA_WAV_HEADER_BYTES + kept);
        EXPECT_TRUE(std::equal(file.begin() + KLA_WAV_HEADER_BYTES, file.end(), bytes.begin()));
    }
    removeTree(dir);
}

} // namespace
