/*
 * Finds the corpus and fixtures, reads and writes whole files, makes temporary folders and runs
 * shell commands for the tests. Corpus lookups all start from corpusDir, which asks the
 * environment and the disk anew on every call. The program checks build on runCommand and judge by
 * the printed text, since it drops the exit status.
 */
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

std::string corpusDir()
{
    std::string dir = QUARROW_CORPUS_DIR;
    // The environment takes precedence over the folder set at build time.
    if (const char* env = getenv("QUARROW_CORPUS"))
        dir = env;
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return dir;
    // The failure is recorded but doesn't stop the test, so the caller still receives the empty
    // string.
    if (getenv("QUARROW_REQUIRE_CORPUS"))
        ADD_FAILURE() << "corpus folder required but not found: " << dir;
    return std::string();
}

std::string corpusPath(const std::string& relative)
{
    // Needs a corpus to be present: with none, the result is a path from the file system root.
    return corpusDir() + "/" + relative;
}

static bool endsWithNoCase(const std::string& s, const std::string& ext)
{
    // Keeps the unsigned subtraction below from wrapping when the name is shorter than the ending.
    if (s.size() < ext.size())
        return false;
    for (size_t i = 0; i < ext.size(); ++i)
        if (tolower((unsigned char)s[s.size() - ext.size() + i]) != tolower((unsigned char)ext[i]))
            return false;
    return true;
}

std::vector<std::string> corpusFiles(const std::string& sub, const std::string& ext)
{
    std::vector<std::string> files;
    std::string root = corpusDir();
    if (root.empty())
        return files;
    std::error_code ec;
    // With the error code, a missing folder gives the end iterator and so an empty list, not an
    // exception.
    for (auto it = fs::recursive_directory_iterator(root + "/" + sub, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && endsWithNoCase(it->path().string(), ext))
            files.push_back(it->path().string());
    // Directory order is unspecified; sorting keeps test runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string testDataPath(const std::string& relative)
{
    return std::string(QUARROW_TEST_DATA_DIR) + "/" + relative;
}

TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    fs::path base = fs::temp_directory_path();
    for (;;)
    {
        // The process id separates test programs running at once, and the counter separates
        // folders within one.
        fs::path p = base / ("quarrow-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::error_code ec;
        // False when the folder already exists, so a leftover is never reused and the next number
        // is tried.
        if (fs::create_directory(p, ec))
        {
            path_ = p.string();
            break;
        }
    }
}

TempDir::~TempDir()
{
    // Taking the error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty vector, just like an empty file.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

std::string runCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string shellQuote(const std::string& text)
{
    std::string out = "'";
    // A quote can't appear inside single quotes, so it closes them, adds an escaped quote and
    // reopens: it's becomes 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool programInstalled(const std::string& program)
{
    return !runCommand("command -v " + shellQuote(program) + " 2>/dev/null").empty();
}

std::string vendorSdkProgram()
{
    for (const char* name : {"FBX2glTF", "fbx2gltf"})
        if (programInstalled(name))
            return name;
    std::string root = runCommand("npm root -g 2>/dev/null");
    // npm ends its output with a newline, which would otherwise land inside the path.
    while (!root.empty() && (root.back() == '\n' || root.back() == '\r'))
        root.pop_back();
    std::string program = root + "/fbx2gltf/bin/Linux/FBX2glTF";
    if (!root.empty() && access(program.c_str(), X_OK) == 0)
        return program;
    return std::string();
}
