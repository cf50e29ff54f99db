/*
 * Takes paths apart and joins them as text, and wraps the std::filesystem queries and changes the
 * program needs. The text functions build on normalizePath, so '\' and '/' input meet in one form
 * before folders are split off or compared. File-system calls pass an error_code, so a failed
 * query comes back as a return value, not a filesystem exception. For a safe save, makeTempPath
 * comes first, the caller fills that file, and commitTempFile or removeFile ends it.
 */
#include "core/TPath.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// For example, "a\b//c/" becomes "a/b/c". A lone "/" loses its only character and comes back
// empty, which callers have to allow for.
TString normalizePath(const char* p)
{
    TString in(p);
    TString prefix;
    TString rest;
    if (in.startsWith("\\\\"))
    {
        prefix = "\\\\";
        rest = in.substr(2).replaceAll("\\", "/");
    }
    else
        rest = in.replaceAll("\\", "/");
    // One pass can leave new pairs behind ("////" becomes "//"), so it repeats until none is
    // found.
    while (rest.find("//") >= 0)
        rest = rest.replaceAll("//", "/");
    int len = rest.length();
    if (len > 0 && rest[len - 1] == '/')
        rest = rest.substr(0, len - 1);
    return prefix + rest;
}

bool isAbsolutePath(const char* p)
{
    TString s(p);
    return s.find(":\\") >= 0 || s.find(":/") >= 0 || s.startsWith("/");
}

static bool endsWithSeparator(const TString& s)
{
    int len = s.length();
    return len > 0 && (s[len - 1] == '/' || s[len - 1] == '\\');
}

TString parentFolder(const char* p)
{
    TString s(p);
    TString n = normalizePath(p);
    // A trailing separator means p itself names the folder: "a/b/" gives "a/b", while "a/b" gives
    // "a".
    if (endsWithSeparator(s))
        return n;
    int slash = n.findLast("/");
    if (slash < 0)
        return TString();
    // The parent of "/x" is the root, which would otherwise be cut down to an empty string.
    if (slash == 0)
        return TString("/");
    return n.substr(0, slash);
}

TString fileName(const char* p)
{
    TString s(p);
    if (endsWithSeparator(s))
        return TString();
    TString n = normalizePath(p);
    int slash = n.findLast("/");
    return slash < 0 ? n : n.substr(slash + 1);
}

TString relativePath(const char* baseFile, const char* p)
{
    if (!isAbsolutePath(p))
        return TString(p);
    TString folder = parentFolder(normalizePath(baseFile).c_str());
    TString np = normalizePath(p);
    int n = folder.length();
    // The character after the match must end a folder name, which keeps "C:/database" out of
    // "C:/data". Testing for equal length first keeps np[n] inside the string, and the last test
    // covers a folder that is the root "/", where the separator is already part of the match.
    if (n > 0 && np.length() >= n && np.substr(0, n).compare(folder, false) == 0 &&
        (np.length() == n || np[n] == '/' || folder[n - 1] == '/'))
    {
        TString rest = np.substr(n);
        if (rest.startsWith("/"))
            rest = rest.substr(1);
        return rest;
    }
    return np;
}

TString resolvePath(const char* baseFile, const char* p)
{
    TString sp(p);
    if (sp.isEmpty() || isAbsolutePath(p))
        return sp;
    TString folder = parentFolder(normalizePath(baseFile).c_str());
    // An empty folder gets no "/", since that would turn a relative result into a rooted one.
    if (!folder.isEmpty() && !folder.endsWith("/"))
        folder += "/";
    TString np = normalizePath(p);
    // A p such as "\x" does not count as absolute but normalizes to "/x", so its slash is dropped
    // before joining.
    if (np.startsWith("/"))
        np = np.substr(1);
    return folder + np;
}

bool createFolders(const char* p)
{
    // Work on the normalized form: "out/" names the folder out (creating out
    // and then "out/" again would report a failure after succeeding), and a
    // '\' written on another system is a separator here too.
    TString n = normalizePath(p);
    if (n.isEmpty())
        return false;
    TString parent = parentFolder(n.c_str());
    // A bare two-backslash prefix is its own parent; recursing on it would never end.
    if (!parent.isEmpty() && parent != n && !isFolder(parent.c_str()))
        createFolders(parent.c_str());
    std::error_code ec;
    // Only this last step decides the result; the outcome of creating the parents is ignored, as a
    // missing parent makes this call fail as well.
    return fs::create_directory(fs::path(n.c_str()), ec);
}

bool listFolder(const char* dir, TArray<TString>& names, bool includeFolders)
{
    TString nd = normalizePath(dir);
    // The root "/" normalizes to an empty string, so the path is used as given.
    if (nd.isEmpty())
        nd = dir;
    std::error_code ec;
    if (!fs::is_directory(fs::path(nd.c_str()), ec))
        return false;
    std::vector<std::string> found;
    for (fs::directory_iterator it(fs::path(nd.c_str()), ec), end; !ec && it != end; it.increment(ec))
    {
        // A separate error code, so that an entry whose type can't be read is skipped without
        // ending the loop, which stops on ec.
        std::error_code ec2;
        bool keep = includeFolders ? true : it->is_regular_file(ec2);
        if (keep)
            found.push_back(it->path().filename().string());
    }
    // Directory iteration has no fixed order. The sort compares bytes, so "B" comes before "a".
    std::sort(found.begin(), found.end());
    for (const std::string& name : found)
        names.add(TString(name.c_str()));
    return true;
}

void collectVoxFiles(const char* dir, bool recurse, TArray<TString>& paths)
{
    TArray<TString> names;
    if (!listFolder(dir, names, true))
        return;
    TString base(dir);
    for (const TString& name : names)
    {
        TString full = base + "/" + name;
        // The folder test comes first, so a folder named "x.vox" is never added as a file.
        if (isFolder(full.c_str()))
        {
            if (recurse)
                collectVoxFiles(full.c_str(), recurse, paths);
        }
        else if (name.endsWith(".vox", false) && fileExists(full.c_str()))
            paths.add(full);
    }
}

bool fileExists(const char* p)
{
    std::error_code ec;
    return p && *p && fs::is_regular_file(fs::path(p), ec);
}

bool isFolder(const char* p)
{
    std::error_code ec;
    return p && *p && fs::is_directory(fs::path(p), ec);
}

int64_t fileSize(const char* p)
{
    std::error_code ec;
    if (!fileExists(p))
        return -1;
    uintmax_t n = fs::file_size(fs::path(p), ec);
    return ec ? -1 : (int64_t)n;
}

// Appending to the target keeps the file in the same folder, so the later rename stays within one
// directory. The process id separates programs and the atomic counter separates calls and threads
// within one: target "a.vox" in process 42 starts with "a.vox.tmp42_0_".
TString makeTempPath(const char* target)
{
    static std::atomic<unsigned> counter{0};
    auto ticks = (unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count();
    return TString::format("%s.tmp%d_%u_%llx", target, (int)getpid(), counter++, ticks & 0xffffff);
}

bool commitTempFile(const char* temp, const char* target)
{
    std::error_code ec;
    fs::rename(fs::path(temp), fs::path(target), ec);
    if (ec)
    {
        removeFile(temp);
        return false;
    }
    return true;
}

// Errors are dropped, so calling this for a file that was never created does no harm.
void removeFile(const char* p)
{
    std::error_code ec;
    fs::remove(fs::path(p), ec);
}
