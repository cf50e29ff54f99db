// Helpers shared by every test program: where the corpus and fixtures are,
// temporary folders, and whole-file reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Folder of the shared corpus, or "" when it is not there. When the corpus
// is missing and QUARROW_REQUIRE_CORPUS is set in the environment (CI), this
// fails the calling test instead of letting it skip.
std::string corpusDir();
std::string corpusPath(const std::string& relative);
// Every file under corpusDir()/sub whose name ends with ext (any case), sorted.
std::vector<std::string> corpusFiles(const std::string& sub, const std::string& ext);
std::string testDataPath(const std::string& relative);

// A fresh empty folder under the system temp folder, removed on destruction.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> readFileBytes(const std::string& path);
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Skips the test with a visible message when the corpus is absent.
#define QX_REQUIRE_CORPUS()                                                   \
    do                                                                        \
    {                                                                         \
        if (corpusDir().empty())                                              \
            GTEST_SKIP() << "shared corpus folder not found; corpus test skipped"; \
    } while (0)

// Runs a shell command and returns what it printed on standard output.
std::string runCommand(const std::string& command);
// The text in single quotes for the shell.
std::string shellQuote(const std::string& text);
// True when the program is on the PATH.
bool programInstalled(const std::string& program);
// FBX2glTF of the npm package "fbx2gltf" (built on the vendor FBX SDK): on
// the PATH or in the global npm tree. "" when it is not installed.
std::string vendorSdkProgram();
