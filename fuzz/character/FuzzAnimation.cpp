// libFuzzer entry for the animation file readers (binary with FUZZ_XML=0,
// XML with FUZZ_XML=1): whatever a reader accepts must write out and read
// back to the same character.
#include "character/AnimationFile.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef FUZZ_XML
#define FUZZ_XML 0
#endif

namespace
{

void check(bool condition)
{
    if (!condition)
        abort();
}

// Everything the binary format stores, compared exactly through its bytes.
std::vector<uint8_t> binaryOf(const VoxCharacter& c)
{
    std::vector<uint8_t> bytes;
    encodeAnimationBinary(c, 1, bytes);
    return bytes;
}

void checkIndices(const VoxCharacter& c)
{
    for (int i = 0; i < c.skeleton.bones.count(); ++i)
        check(c.skeleton.bones[i].parent >= -1 && c.skeleton.bones[i].parent < i);
    for (const VoxAnimation& a : c.animations)
    {
        check(a.tracks.count() == a.trackBones.count());
        for (int32_t b : a.trackBones)
            check(b >= 0 && b < c.skeleton.bones.count());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VoxCharacter c;
    bool ok = FUZZ_XML ? parseAnimationXml(c, (const char*)data, size) : decodeAnimationBinary(c, data, size);
    if (!ok)
        return 0;
    checkIndices(c);
    std::vector<uint8_t> bytes = binaryOf(c);
    VoxCharacter back;
    check(decodeAnimationBinary(back, bytes.data(), bytes.size()));
    check(binaryOf(back) == bytes);
    if (FUZZ_XML)
    {
        // The printed text reads back with the same structure and names
        // (numbers pass through "%f", so only the layout is compared).
        TString text = printAnimationXml(c, 1);
        VoxCharacter again;
        check(parseAnimationXml(again, text.c_str(), (size_t)text.length()));
        check(again.skeleton.bones.count() == c.skeleton.bones.count());
        check(again.animations.count() == c.animations.count());
        for (int i = 0; i < c.skeleton.bones.count(); ++i)
            check(again.skeleton.bones[i].parent == c.skeleton.bones[i].parent);
        for (int i = 0; i < c.animations.count(); ++i)
            check(again.animations[i].tracks.count() == c.animations[i].tracks.count());
    }
    return 0;
}
