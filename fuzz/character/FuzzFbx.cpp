// libFuzzer entry for the FBX readers: parse, build the scene, evaluate every
// node, and check that what parsed survives a binary write and read back.
#include "character/fbx/FbxDocument.h"
#include "character/fbx/FbxScene.h"

#include <cstdlib>
#include <vector>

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
        std::vector<FbxMatrix> globals;
        scene.globalTransforms(kFbxTimeInfinite, globals);
        scene.globalTransforms(kFbxTicksPerSecond / 3, globals);
        for (int n : scene.depthFirst)
            scene.localTransform(n, kFbxTicksPerSecond / 3);
    }
    TArray<uint8_t> bytes;
    if (writeFbxBinary(doc, 7400, bytes))
    {
        // Whatever parsed must come back from its binary form. On purpose,
        // each header's FBXVersion is rewritten (a file may hold more than
        // one header), and a document without a footer of its own is given
        // the FileId/CreationTime of the one written.
        FbxDocument expected = doc;
        for (FbxRecord& header : expected.root.children)
            if (header.name == "FBXHeaderExtension")
                if (FbxRecord* version = header.find("FBXVersion"))
                    if (version->values.count() > 0)
                        version->values[0] = FbxValue::makeInt('I', 7400);
        FbxDocument back;
        if (!readFbxBinary(bytes.data(), (size_t)bytes.count(), back))
            abort();
        if (!doc.hasFooterId)
            for (FbxDocument* d : {&expected, &back})
                for (int i = d->root.children.count() - 1; i >= 0; --i)
                    if (d->root.children[i].name == "FileId" || d->root.children[i].name == "CreationTime")
                        d->root.children.remove(i);
        if (back.root != expected.root)
            abort();
    }
    return 0;
}
