/*
 * Finds bones by name and derives global poses from parent-relative ones in a single forward pass.
 */
#include "character/VoxCharacter.h"

int VoxSkeleton::findBone(const char* name) const
{
    for (int i = 0; i < bones.count(); ++i)
        if (bones[i].name == name)
            return i;
    return -1;
}

void VoxSkeleton::updateGlobals()
{
    for (int i = 0; i < bones.count(); ++i)
    {
        VoxBone& b = bones[i];
        // A bone listed before its parent is treated as a root, since the parent's global pose is
        // not ready.
        if (b.parent < 0 || b.parent >= i)
        {
            b.globalPosition = b.localPosition;
            b.globalRotation = b.localRotation;
            continue;
        }
        const VoxBone& p = bones[b.parent];
        b.globalRotation = p.globalRotation * b.localRotation;
        b.globalPosition = p.globalPosition + p.globalRotation.rotate(b.localPosition);
    }
}
