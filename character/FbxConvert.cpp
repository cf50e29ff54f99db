/*
 * Maps a version index from 0 to 8 to its display name, export string and file version, and
 * rewrites an FBX file in a chosen version. The table's order is the index, so the switch from
 * file version back to index has to agree with it. Conversion loads a document, fills missing or
 * empty Video content from files near the source, then saves; embedding sits between the two
 * because it edits the loaded document. Finding the input version reads at most 256 bytes and
 * builds no document.
 */
#include "character/FbxConvert.h"

#include "character/fbx/FbxDocument.h"
#include "core/TFile.h"
#include "core/TPath.h"
#include "core/TString.h"

#include <cstdio>
#include <cstring>

namespace
{
struct VersionEntry
{
    const char* name;
    const char* exportString;
    uint32_t fileVersion;
};

// FBX 2016 and 2018 share file format 7.5, 2019 and 2020 share 7.7.
const VersionEntry kVersions[] = {
    {"None", "FBX201300", 7300},     {"FBX_2011", "FBX201100", 7100}, {"FBX_2012", "FBX201200", 7200},
    {"FBX_2013", "FBX201300", 7300}, {"FBX_2014", "FBX201400", 7400}, {"FBX_2016", "FBX201600", 7500},
    {"FBX_2018", "FBX201800", 7500}, {"FBX_2019", "FBX201900", 7700}, {"FBX_2020", "FBX202000", 7700},
};
constexpr int kVersionCount = (int)(sizeof(kVersions) / sizeof(kVersions[0]));
static_assert(kVersionCount == 9, "None plus the eight FBX versions");

// Slot 0 doubles as the fallback, so the three lookups accept any integer: -1 and 9 both give
// None, FBX201300 and 7300.
const VersionEntry& entry(int index)
{
    return index >= 1 && index < kVersionCount ? kVersions[index] : kVersions[0];
}
}  // namespace

const char* fbxVersionName(int index)
{
    return entry(index).name;
}

const char* fbxExportVersionString(int index)
{
    return entry(index).exportString;
}

uint32_t fbxFileVersionForIndex(int index)
{
    return entry(index).fileVersion;
}

int fbxVersionIndexFromFileVersion(int major, int minor)
{
    if (major != 7)
        return 0;
    // Where two table rows share a file version, the later one is reported. The round trip is
    // therefore not exact: index 5 writes 7500, which reads back as 6.
    switch (minor)
    {
    case 0:
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    case 5: return 6;
    case 7: return 8;
    default: return 0;
    }
}

int fbxVersionIndexByName(const char* name)
{
    // The search starts at 1, so the name None is unknown here and gives -1, not 0.
    for (int i = 1; i < kVersionCount; ++i)
        if (TString(name).compare(kVersions[i].name, false) == 0)
            return i;
    return -1;
}

int inputFbxVersionIndex(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return 0;
    uint8_t head[256];
    size_t n = fread(head, 1, sizeof(head), f);
    fclose(f);
    if (isFbxBinary(head, n))
    {
        // The version is a 32-bit number at byte 23 of the header. 7400 splits into 7400 / 1000 =
        // 7 and 7400 % 1000 / 100 = 4, which is index 4.
        uint32_t v;
        memcpy(&v, head + 23, 4);
        return fbxVersionIndexFromFileVersion((int)(v / 1000), (int)(v % 1000 / 100));
    }
    if (isFbxAscii(head, n))
    {
        TString text((const char*)head, n);
        const char* s = strstr(text.c_str(), "; FBX ");
        // The tests run left to right, so a text cut off after the marker stops at its terminator
        // before a later character is read.
        if (s && s[6] >= '0' && s[6] <= '9' && s[7] == '.' && s[8] >= '0' && s[8] <= '9')
            return fbxVersionIndexFromFileVersion(s[6] - '0', s[8] - '0');
    }
    return 0;
}

int embedExternalMedia(FbxDocument& doc, const char* sourcePath)
{
    FbxRecord* objects = doc.root.find("Objects");
    if (!objects)
        return 0;
    TString base = fileName(sourcePath);
    if (base.endsWith(".fbx", false))
        base = base.substr(0, base.length() - 4);
    TString mediaFolder = resolvePath(sourcePath, (base + ".fbm").c_str());
    int embedded = 0;
    for (FbxRecord& video : objects->children)
    {
        if (video.name != "Video")
            continue;
        FbxRecord* content = video.find("Content");
        // A Content record without bytes counts as not embedded and is filled in place below.
        if (content && content->value(0) && content->value(0)->isString() && content->value(0)->data.count() > 0)
            continue;  // already embedded
        const FbxRecord* relative = video.find("RelativeFilename");
        const FbxRecord* stored = video.find("Filename") ? video.find("Filename") : video.find("FileName");
        TString relativeName = relative && relative->value(0) ? relative->value(0)->asString() : TString();
        TString storedName = stored && stored->value(0) ? stored->value(0)->asString() : TString();
        // Only the source's own neighbourhood is searched: a stored path
        // elsewhere on this machine is not copied into the output.
        TString candidates[2];
        // The first candidate keeps the folders of the relative name, the second only a file part
        // inside the media folder. An unused candidate stays empty and is skipped in the loop.
        if (!relativeName.isEmpty() && !isAbsolutePath(relativeName.c_str()))
            candidates[0] = resolvePath(sourcePath, normalizePath(relativeName.c_str()).c_str());
        TString part = fileName(normalizePath((storedName.isEmpty() ? relativeName : storedName).c_str()).c_str());
        if (!part.isEmpty() && part != "." && part != "..")
            candidates[1] = mediaFolder + "/" + part;
        for (const TString& path : candidates)
        {
            TArray<uint8_t> bytes;
            if (path.isEmpty() || !readWholeFile(path.c_str(), bytes, kMaxEmbeddedBytes) || bytes.isEmpty())
                continue;
            FbxValue value;
            value.type = 'R';
            value.data = std::move(bytes);
            if (!content)
            {
                FbxRecord added;
                added.name = "Content";
                // where FBX tools write it: after the file names
                int at = video.children.count();
                for (int i = 0; i < video.children.count(); ++i)
                    if (video.children[i].name == "RelativeFilename")
                        at = i + 1;
                // Insertion can shift the children, so content is taken from its final position
                // afterwards.
                video.children.insert(at, added);
                content = &video.children[at];
            }
            content->values.clear();
            content->values.add(std::move(value));
            ++embedded;
            break;
        }
    }
    return embedded;
}

bool convertFbxVersion(const char* inputPath, const char* outputPath, int versionIndex, VoxFeedback* feedback)
{
    (void)feedback;
    FbxDocument doc;
    // Only a failed load or save fails the conversion. The embed count is ignored, so media that
    // cannot be found just stays external.
    if (!loadFbxDocument(inputPath, doc))
        return false;
    // the conversion saves with embedded media, as the Fbx tab asks for
    embedExternalMedia(doc, inputPath);
    return saveFbxDocument(doc, fbxFileVersionForIndex(versionIndex), outputPath);
}
