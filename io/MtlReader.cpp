// MTL reader: newmtl, map_Kd and Kd (keywords in any case); everything else
// is skipped.
#include "io/Mesh.h"
#include "io/ObjTokens.h"

namespace
{

constexpr size_t kMaxKeyword = 1023;
constexpr size_t kMaxValue = 1023;

}  // namespace

bool loadMtl(const char* path, TArray<MeshMaterial>& materials)
{
    ObjText text;
    if (!path || !readTextFile(path, text))
        return false;
    // Statements before the first newmtl have no material to change.
    int current = -1;
    ObjLineScanner s(text.data());
    while (s.nextStatement(kMaxKeyword))
    {
        if (s.keywordIsNoCase("newmtl"))
        {
            MeshMaterial m;
            m.name = s.restOfLine(kMaxValue);
            current = materials.count();
            materials.add(m);
        }
        else if (s.keywordIsNoCase("map_Kd"))
        {
            if (current >= 0)
                materials[current].texture = s.restOfLine(kMaxValue);
        }
        else if (s.keywordIsNoCase("Kd"))
        {
            if (current >= 0)
                for (float& c : materials[current].color)
                    c = (float)s.real();
        }
        s.skipLine();
    }
    return true;
}
