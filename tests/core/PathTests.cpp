/*
 * Checks the path helpers in two groups. The first works on text alone and runs tables of inputs
 * through normalizing, splitting, and relative and absolute conversion. The second works on real
 * files inside a TempDir, where each test builds its own small tree before it lists, creates,
 * queries or replaces anything. The tables mix '/' and '\\' because both count as separators.
 */
#include "core/TPath.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct PathCase
{
    const char* input;
    const char* expected;
};

// base names a file, not a folder: its last part is dropped before path is compared with it or
// appended to it.
struct PairCase
{
    const char* base;
    const char* path;
    const char* expected;
};

// Copies into standard strings so that a whole list can be compared with one EXPECT_EQ and printed
// when it differs.
std::vector<std::string> toStrings(const TArray<TString>& a)
{
    std::vector<std::string> v;
    for (const TString& s : a)
        v.push_back(s.c_str());
    return v;
}

void touch(const std::string& path)
{
    // A failing ASSERT returns from touch() only; the test is marked as failed but its caller
    // carries on. FileQueries relies on the length of 3 bytes.
    ASSERT_TRUE(writeFileBytes(path, {1, 2, 3}));
}
}  // namespace

TEST(NormalizePath, Table)
{
    // The two leading backslashes of a network path are kept as they are, while every later run of
    // separators becomes one '/'.
    const PathCase cases[] = {
        {"a\\b\\\\c\\", "a/b/c"},
        {"\\\\server\\share\\x.vox", "\\\\server/share/x.vox"},
        {"\\\\server\\\\share\\", "\\\\server/share"},
        {"a//b///c", "a/b/c"},
        {"a/b//", "a/b"},  // collapsed first, then one trailing '/' removed
        {"C:\\dir\\f.vox", "C:/dir/f.vox"},
        {"/abs//x", "/abs/x"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const PathCase& c : cases)
        EXPECT_STREQ(normalizePath(c.input).c_str(), c.expected) << c.input;
}

TEST(IsAbsolutePath, Table)
{
    struct Case
    {
        const char* path;
        bool absolute;
    };
    // A drive letter counts only when a separator follows the colon, so "C:x" and "a:b/c" are
    // relative. A leading '/' is enough by itself.
    const Case cases[] = {
        {"C:\\x", true}, {"c:/x", true}, {"/home/x", true}, {"x/y", false},
        {"C:x", false},  {"", false},    {"a:b/c", false},  {"..\\x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAbsolutePath(c.path), c.absolute) << c.path;
}

TEST(FileNameAndParentFolder, Table)
{
    // A trailing separator means there is no file name; the last folder's name is not returned in
    // its place.
    const PathCase names[] = {
        {"dir/sub/", ""},       {"dir\\sub\\", ""},        {"dir/sub/f.vox", "f.vox"},
        {"f.vox", "f.vox"},     {"a\\b\\c.png", "c.png"},  {"C:\\f.vox", "f.vox"},
        {"", ""},
    };
    for (const PathCase& c : names)
        EXPECT_STREQ(fileName(c.input).c_str(), c.expected) << c.input;

    // The result uses '/' even when the input does not. A trailing separator marks the whole path
    // as the folder, so "dir/sub/" gives "dir/sub" and not "dir".
    const PathCase parents[] = {
        {"file.vox", ""},        {"dir/sub/f.vox", "dir/sub"}, {"dir\\sub\\", "dir/sub"},
        {"dir/sub/", "dir/sub"}, {"C:\\f.vox", "C:"},          {"\\\\srv\\f.vox", "\\\\srv"},
        {"/f.vox", "/"},  // the root stays a folder
        {"", ""},
    };
    for (const PathCase& c : parents)
        EXPECT_STREQ(parentFolder(c.input).c_str(), c.expected) << c.input;
}

TEST(RelativePath, Table)
{
    // An absolute path outside the base folder comes back whole but normalized, as
    // "C:\\other\\\\a.png" shows. A relative one is not even normalized and keeps its backslash.
    const PairCase cases[] = {
        {"C:/proj/settings.xml", "C:/proj/tex/a.png", "tex/a.png"},
        {"C:\\Proj\\settings.xml", "c:\\proj\\tex\\a.png", "tex/a.png"},  // ASCII case ignored
        {"C:/proj/settings.xml", "D:/other/a.png", "D:/other/a.png"},
        {"C:/proj/settings.xml", "C:\\other\\\\a.png", "C:/other/a.png"},
        // a folder whose name merely starts with the base folder's is not inside it
        {"C:/proj/settings.xml", "C:/project/a.png", "C:/project/a.png"},
        {"C:/proj/settings.xml", "tex\\a.png", "tex\\a.png"},  // relative: unchanged
        {"/home/u/s.xml", "/home/u/maps/h.png", "maps/h.png"},
        // a base without a folder must not strip the root of an absolute path
        {"s.xml", "/abs/h.png", "/abs/h.png"},
    };
    for (const PairCase& c : cases)
        EXPECT_STREQ(relativePath(c.base, c.path).c_str(), c.expected) << c.base << " | " << c.path;
}

TEST(ResolvePath, TableAndRoundTrip)
{
    // A single leading backslash does not make a path absolute: it is dropped and the rest is
    // joined to the base folder. Joined results are normalized, while absolute paths are returned
    // with their own separators.
    const PairCase cases[] = {
        {"C:/proj/settings.xml", "tex/a.png", "C:/proj/tex/a.png"},
        {"C:\\proj\\settings.xml", "tex\\\\a.png", "C:/proj/tex/a.png"},
        {"C:/proj/settings.xml", "\\tex\\a.png", "C:/proj/tex/a.png"},
        {"C:/proj/settings.xml", "", ""},
        {"C:/proj/settings.xml", "D:\\x.png", "D:\\x.png"},  // absolute: unchanged
        {"/home/u/s.xml", "/abs/x.png", "/abs/x.png"},
        {"/s.xml", "x.png", "/x.png"},
        // no folder in the base: stays relative instead of becoming "/x.png"
        {"s.xml", "x.png", "x.png"},
    };
    for (const PairCase& c : cases)
        EXPECT_STREQ(resolvePath(c.base, c.path).c_str(), c.expected) << c.base << " | " << c.path;

    const char* base = "/data/Terrain/settings.xml";
    const char* inside[] = {"/data/Terrain/height.png", "/data/terrain/tex/grass.png", "/elsewhere/x.png"};
    for (const char* p : inside)
    {
        TString rel = relativePath(base, p);
        TString back = resolvePath(base, rel.c_str());
        // The second path says "terrain" where the base says "Terrain", so it comes back with the
        // base's spelling and the comparison has to ignore case. The third lies outside the base
        // folder and passes through both calls as an absolute path.
        EXPECT_EQ(back.compare(normalizePath(p), false), 0) << p << " -> " << rel.c_str();
    }
}

TEST(ListFolderAndCollectVoxFiles, TakesVoxFilesOnlyInSortedOrder)
{
    TempDir dir;
    // The files written below need these folders, so they are created first.
    ASSERT_TRUE(createFolders(dir.file("sub/deeper").c_str()));
    ASSERT_TRUE(createFolders(dir.file("f.vox").c_str()));  // a folder with a .vox name
    for (const char* name : {"A.VOX", "b.vox", "c.vox.bak", "vox", "sub/d.vox", "sub/deeper/e.Vox", "f.vox/g.vox"})
        touch(dir.file(name));

    TArray<TString> names;
    ASSERT_TRUE(listFolder(dir.path().c_str(), names, false));
    EXPECT_EQ(toStrings(names), (std::vector<std::string>{"A.VOX", "b.vox", "c.vox.bak", "vox"}));
    names.clear();
    // With true the folders "f.vox" and "sub" are listed among the files. A trailing '/' on the
    // folder is accepted.
    ASSERT_TRUE(listFolder((dir.path() + "/").c_str(), names, true));
    EXPECT_EQ(toStrings(names), (std::vector<std::string>{"A.VOX", "b.vox", "c.vox.bak", "f.vox", "sub", "vox"}));
    // Both a missing path and a path that names a file are refused, so false does not tell the two
    // apart.
    EXPECT_FALSE(listFolder(dir.file("missing").c_str(), names, true));
    EXPECT_FALSE(listFolder(dir.file("b.vox").c_str(), names, true));

    const std::string d = dir.path();
    struct Case
    {
        bool recurse;
        std::vector<std::string> expected;
    };
    // The extension matches in any case ("A.VOX", "e.Vox") but must end the name, which rules out
    // "c.vox.bak" and "vox". The folder "f.vox" is never a result itself; only the file inside it
    // is, and only when recursing.
    const Case cases[] = {
        {false, {d + "/A.VOX", d + "/b.vox"}},
        {true,
         {d + "/A.VOX", d + "/b.vox", d + "/f.vox/g.vox", d + "/sub/d.vox", d + "/sub/deeper/e.Vox"}},
    };
    for (const Case& c : cases)
    {
        TArray<TString> paths;
        paths.add(TString("kept"));  // results are appended
        collectVoxFiles(d.c_str(), c.recurse, paths);
        std::vector<std::string> expected = c.expected;
        expected.insert(expected.begin(), "kept");
        EXPECT_EQ(toStrings(paths), expected) << "recurse " << c.recurse;
    }

    TArray<TString> none;
    // A missing folder adds nothing to the list.
    collectVoxFiles(dir.file("missing").c_str(), true, none);
    EXPECT_EQ(none.count(), 0);
}

TEST(CreateFolders, CreatesMissingParentsAndReportsTheLastStep)
{
    TempDir dir;
    std::string deep = dir.file("x/y/z");
    EXPECT_TRUE(createFolders(deep.c_str()));
    EXPECT_TRUE(isFolder(dir.file("x/y").c_str()));
    EXPECT_TRUE(isFolder(deep.c_str()));
    // False also means that the folder existed before, so a caller who only needs it to be there
    // must ask isFolder() as well.
    EXPECT_FALSE(createFolders(deep.c_str()));  // already there

    EXPECT_TRUE(createFolders(dir.file("x/y/trailing/").c_str()));
    EXPECT_TRUE(isFolder(dir.file("x/y/trailing").c_str()));
    EXPECT_TRUE(createFolders((dir.path() + "\\back\\slashes").c_str()));
    EXPECT_TRUE(isFolder(dir.file("back/slashes").c_str()));

    touch(dir.file("file"));
    // A plain file stands where a parent folder is needed, so the last step cannot succeed.
    EXPECT_FALSE(createFolders(dir.file("file/sub").c_str()));
    EXPECT_FALSE(createFolders(""));
    EXPECT_FALSE(createFolders(nullptr));
}

TEST(FileQueries, FilesFoldersAndMissingPaths)
{
    TempDir dir;
    touch(dir.file("f.bin"));
    struct Case
    {
        std::string path;
        bool file;
        bool folder;
        int64_t size;
    };
    // A size of -1 marks whatever is not a regular file, folders and devices included, and so
    // cannot be mistaken for a real length. The "/dev/null" row assumes a Unix-like system.
    const Case cases[] = {
        {dir.file("f.bin"), true, false, 3},
        {dir.path(), false, true, -1},
        {dir.file("missing"), false, false, -1},
        {"/dev/null", false, false, -1},  // a device is not a file
        {"", false, false, -1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(fileExists(c.path.c_str()), c.file) << c.path;
        EXPECT_EQ(isFolder(c.path.c_str()), c.folder) << c.path;
        EXPECT_EQ(fileSize(c.path.c_str()), c.size) << c.path;
    }
}

TEST(TempFiles, CommitReplacesTheTargetOnlyWhenAsked)
{
    TempDir dir;
    std::string target = dir.file("out.vox");
    ASSERT_TRUE(writeFileBytes(target, {1}));
    TString temp = makeTempPath(target.c_str());
    // The temporary file lies beside its target, so replacing the target does not have to move
    // data between file systems.
    EXPECT_STREQ(parentFolder(temp.c_str()).c_str(), dir.path().c_str());
    // Each call gives a fresh name, even for the same target, so keep the returned path for the
    // commit instead of asking for it again.
    EXPECT_NE(makeTempPath(target.c_str()), temp);
    ASSERT_TRUE(writeFileBytes(temp.c_str(), {2, 2}));
    // Writing the temporary file leaves the target as it was; the new bytes appear there only
    // after the commit, which also removes the temporary file.
    EXPECT_EQ(readFileBytes(target), std::vector<uint8_t>{1});
    EXPECT_TRUE(commitTempFile(temp.c_str(), target.c_str()));
    EXPECT_EQ(readFileBytes(target), (std::vector<uint8_t>{2, 2}));
    EXPECT_FALSE(fileExists(temp.c_str()));

    // A commit without a source file must fail before it harms the target, which still holds the
    // two bytes from the commit above.
    EXPECT_FALSE(commitTempFile(dir.file("never-written").c_str(), target.c_str()));
    EXPECT_EQ(readFileBytes(target), (std::vector<uint8_t>{2, 2}));
}
