// libFuzzer entry for the FBX readers: parse, build the scene, evaluate every
// node, and check that what parsed survives a binary write and read back.
#include "character/fbx/FbxDocument.h"
#include "character/fbx/FbxScene.h"

#include <cstdlib>

#ifndef FUZZ_ASCII
#define FUZZ_ASCII 0
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FbxDocument doc;
    bool ok = FUZZ_ASCII ? readFbxAscii(data, size, doc) : readFbxBinary(data, size, doc);
    if (!ok)
        return 0;
    FbxScene scene;
    if (scene.build(doc))
    {
        scene.setConversion(true, kFbxAxesYUp);
        for (int n : scene.depthFirst)
        {
            scene.globalTransform(n);
            scene.globalTransform(n, kFbxTicksPerSecond / 3);
        }
    }
    TArray<uint8_t> bytes;
    if (writeFbxBinary(doc, 7400, bytes))
    {
        // Whatever parsed must come back from its binary form; only the
        // header's FBXVersion is rewritten on purpose.
        FbxDocument expected = doc;
        if (FbxRecord* header = expected.root.find("FBXHeaderExtension"))
            if (FbxRecord* version = header->find("FBXVersion"))
                if (version->values.count() > 0)
                    version->values[0] = FbxValue::makeInt('I', 7400);
        FbxDocument back;
        if (!readFbxBinary(bytes.data(), (size_t)bytes.count(), back) || back.root != expected.root)
            abort();
    }
    return 0;
}
