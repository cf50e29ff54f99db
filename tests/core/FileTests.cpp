#include "core/TFile.h"

#include "core/TPath.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{
std::vector<uint8_t> asVector(const TArray<uint8_t>& a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}

// Files left in dir besides the ones named: a leftover temporary file shows
// here.
std::vector<std::string> filesIn(const TempDir& dir)
{
    TArray<TString> names;
    listFolder(dir.path().c_str(), names, true);
    std::vector<std::string> v;
    for (const TString& n : names)
        v.push_back(n.c_str());
    return v;
}

// Lowers the file size limit of the process for one scope, so that writes
// past it come back short (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }
    bool active() const { return active_; }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
    bool active_ = false;
};
}  // namespace

TEST(ReadWholeFile, ReadsEveryByteAndRefusesWhatItCannotHold)
{
    TempDir dir;
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)(i * 31 + 7);
    ASSERT_TRUE(writeFileBytes(dir.file("a.bin"), data));
    ASSERT_TRUE(writeFileBytes(dir.file("empty.bin"), {}));

    TArray<uint8_t> bytes;
    ASSERT_TRUE(readWholeFile(dir.file("a.bin").c_str(), bytes));
    EXPECT_EQ(asVector(bytes), data);
    ASSERT_TRUE(readWholeFile(dir.file("empty.bin").c_str(), bytes));
    EXPECT_EQ(bytes.count(), 0);

    const std::string refused[] = {dir.file("missing"), dir.path(), "/dev/zero", ""};
    for (const std::string& p : refused)
    {
        bytes.add(1);
        EXPECT_FALSE(readWholeFile(p.c_str(), bytes)) << p;
        EXPECT_EQ(bytes.count(), 0) << p;
    }
    // Over the caller's bound: refused before anything is allocated.
    bool asked = false;
    EXPECT_FALSE(readWholeFile(dir.file("a.bin").c_str(), data.size() - 1, [&](size_t) {
        asked = true;
        return (void*)nullptr;
    }));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(readWholeFile(dir.file("a.bin").c_str(), bytes, data.size()));
}

TEST(SaveFileSafely, ReplacesTheTargetOnlyAfterACompleteWrite)
{
    TempDir dir;
    std::string target = dir.file("out.vox");
    const std::vector<uint8_t> before{9, 8, 7};
    ASSERT_TRUE(writeFileBytes(target, before));

    // A writer that reports failure, and one that throws (out of memory in
    // the middle of a save): the old file stays, no temporary file is left.
    EXPECT_FALSE(saveStreamSafely(target.c_str(), [](TOutputStream& out) {
        out.write("partial", 7);
        return false;
    }));
    EXPECT_THROW(saveStreamSafely(target.c_str(),
                                  [](TOutputStream& out) -> bool {
                                      out.write("partial", 7);
                                      throw std::bad_alloc();
                                  }),
                 std::bad_alloc);
    EXPECT_EQ(readFileBytes(target), before);
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"out.vox"});

    // A folder that does not exist: nothing to open.
    EXPECT_FALSE(saveBytesSafely(dir.file("no/such/folder.bin").c_str(), "x", 1));

    const uint8_t after[] = {1, 2, 3, 4};
    ASSERT_TRUE(saveBytesSafely(target.c_str(), after, sizeof(after)));
    EXPECT_EQ(readFileBytes(target), std::vector<uint8_t>(after, after + 4));
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"out.vox"});
}

TEST(SaveFileSafely, AShortWriteFailsTheSave)
{
    TempDir dir;
    std::string target = dir.file("big.bin");
    const std::vector<uint8_t> before{5};
    ASSERT_TRUE(writeFileBytes(target, before));
    std::vector<uint8_t> big(1 << 20, 0xab);
    bool saved;
    {
        FileSizeLimit limit(64 * 1024);
        if (!limit.active())
            GTEST_SKIP() << "cannot lower the file size limit here";
        saved = saveBytesSafely(target.c_str(), big.data(), big.size());
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(readFileBytes(target), before);
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"big.bin"});
}
