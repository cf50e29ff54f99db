// The decoded scene graph of a document: transform, group and shape nodes,
// and the shape instances found by the world-transform walk.
#pragma once

#include "core/TArray.h"
#include "core/TString.h"
#include "vox/VoxTypes.h"

#include <cstdint>

enum SceneNodeKind
{
    kNodeGroup = 1,
    kNodeTransform = 2,
    kNodeShape = 3,
};

struct SceneNode
{
    SceneNode(SceneNodeKind k, int32_t id) : kind(k), nodeId(id) {}
    virtual ~SceneNode() = default;
    // A new node of the same kind with the same fields.
    virtual SceneNode* clone() const = 0;
    SceneNodeKind kind;
    int32_t nodeId;
    TString name;
};

struct TransformNode : SceneNode
{
    explicit TransformNode(int32_t id) : SceneNode(kNodeTransform, id) {}
    SceneNode* clone() const override { return new TransformNode(*this); }
    int32_t childId = -1;
    int32_t layerId = 0;
    VoxTransform local;
    VoxTransform world;
};

struct GroupNode : SceneNode
{
    explicit GroupNode(int32_t id) : SceneNode(kNodeGroup, id) {}
    SceneNode* clone() const override { return new GroupNode(*this); }
    TArray<int32_t> childIds;
};

struct ShapeNode : SceneNode
{
    explicit ShapeNode(int32_t id) : SceneNode(kNodeShape, id) {}
    SceneNode* clone() const override { return new ShapeNode(*this); }
    VoxTransform world;
    int32_t modelIndex = -1;
    int32_t layerId = 0;
};

// The nodes of a document, owned: deleted with the list, copied deeply.
struct SceneNodeList : TArray<SceneNode*>
{
    SceneNodeList() = default;
    SceneNodeList(const SceneNodeList& other) : TArray<SceneNode*>()
    {
        for (const SceneNode* n : other)
            add(n->clone());
    }
    SceneNodeList& operator=(const SceneNodeList&) = delete;
    ~SceneNodeList()
    {
        for (SceneNode* n : *this)
            delete n;
    }
};

// One placement of a shape node in the world. Several transforms may refer
// to the same shape node; each visit of the walk is one instance.
struct ShapeInstance
{
    int32_t shapeNode = -1;  // position of the ShapeNode in the node list
    int32_t modelIndex = -1;
    VoxTransform world;
    TString name;  // name of the transform above
    int32_t layerId = 0;
};
