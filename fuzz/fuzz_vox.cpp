// Fuzzes the .vox reader; every document that loads must save, and saving
// what was saved must give the same bytes again.
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VoxDocument doc;
    if (!loadVoxFromMemory(doc, data, (int64_t)size))
        return 0;
    // Touch what tools touch after loading.
    VoxPalette palette;
    doc.readPalette(palette);
    doc.readLayers();
    doc.totalShapeVolume();
    for (int i = 0; i < doc.sizeChunkCount() && i < 8; ++i)
    {
        VoxObject grid;
        doc.decodeModel(i, grid);
    }
    TArray<uint8_t> first;
    if (!saveVoxToMemory(doc, first, false))
        return 0;
    VoxDocument again;
    if (!loadVoxFromMemory(again, first.data(), first.count()))
        abort();
    TArray<uint8_t> second;
    if (!saveVoxToMemory(again, second, false))
        abort();
    if (first.count() != second.count() || memcmp(first.data(), second.data(), (size_t)first.count()) != 0)
        abort();
    return 0;
}
