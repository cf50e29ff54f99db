// Skeletons, sampled animations and characters as the character tools use
// them. Positions are in metres, Y up, once they come from the FBX importer.
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"
#include "core/TString.h"
#include "io/Mesh.h"

#include <cstdint>

struct VoxBone
{
    // Derived from the locals by updateGlobals().
    TVec3 globalPosition;
    TQuat globalRotation;
    // Relative to the parent bone.
    TVec3 localPosition;
    TQuat localRotation;
    TString name;
    int32_t parent = -1;
    // Kept for the asset stage; zero here.
    float extra[3] = {0, 0, 0};
};

// Every parent comes before its children.
struct VoxSkeleton
{
    TArray<VoxBone> bones;

    int findBone(const char* name) const;
    // Root: global = local; others: parent global composed with the local.
    void updateGlobals();
};

struct VoxKeyframe
{
    float position[3] = {0, 0, 0};
    float rotation[4] = {0, 0, 0, 1};  // x, y, z, w
    float time = 0;                     // seconds from the start of the sequence
};

struct VoxAnimEvent
{
    TString name;
    float time = 0;
};

struct VoxAnimation
{
    TString source;
    TString name;
    TArray<TArray<VoxKeyframe>> tracks;  // one per animated bone
    TArray<int32_t> trackBones;          // skeleton index of each track
    int32_t startBone = 0;
    float rate = 30;
    bool rootMotion = false;
    TArray<VoxAnimEvent> events;
};

struct VoxCharacter
{
    TString name;
    TString type;
    VoxSkeleton skeleton;
    Mesh mesh;
    TArray<VoxAnimation> animations;
};
