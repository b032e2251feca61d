/*
 * Fixes the exact, case-sensitive JSON keys, enumerated strings and numeric codes of glTF 2.0 as
 * compile-time constants, one definition per program, so that code producing a document and code
 * parsing it cannot drift apart in spelling.
 */
#pragma once
// glTF key names and values shared by the writer and the reader.

namespace velkora::gltf {

inline constexpr const char* kLinear = "LINEAR";

// Vertex data under this attribute holds slots in the skin's joint list, not node indices: with
// joints {4, 7, 9}, a stored 2 means node 9.
inline constexpr const char* kJoints0 = "JOINTS_0";
inline constexpr const char* kPosition = "POSITION";
inline constexpr const char* kNormal = "NORMAL";
inline constexpr const char* kTexcoord0 = "TEXCOORD_0";
inline constexpr const char* kWeights0 = "WEIGHTS_0";

inline constexpr const char* kAccessors = "accessors";
inline constexpr const char* kAnimations = "animations";
inline constexpr const char* kAttributes = "attributes";
inline constexpr const char* kBuffer = "buffer";
inline constexpr const char* kBuffers = "buffers";
inline constexpr const char* kBufferView = "bufferView";
inline constexpr const char* kBufferViews = "bufferViews";
inline constexpr const char* kByteLength = "byteLength";
// Occurs in both accessors and buffer views, and the two add up: a view at 100 with an accessor at
// 24 starts its elements at buffer byte 124.
inline constexpr const char* kByteOffset = "byteOffset";
// Absence of this key means tightly packed elements, so a VEC3 of floats then advances 12 bytes.
inline constexpr const char* kByteStride = "byteStride";
inline constexpr const char* kChannels = "channels";
inline constexpr const char* kChildren = "children";
inline constexpr const char* kComponentType = "componentType";
inline constexpr const char* kCount = "count";
inline constexpr const char* kIndices = "indices";
inline constexpr const char* kInput = "input";
inline constexpr const char* kInterpolation = "interpolation";
inline constexpr const char* kInverseBindMatrices = "inverseBindMatrices";
inline constexpr const char* kJoints = "joints";
inline constexpr const char* kMatrix = "matrix";
inline constexpr const char* kMesh = "mesh";
inline constexpr const char* kMeshes = "meshes";
inline constexpr const char* kName = "name";
inline constexpr const char* kNode = "node";
inline constexpr const char* kNodes = "nodes";
inline constexpr const char* kOutput = "output";
inline constexpr const char* kPath = "path";
inline constexpr const char* kPrimitives = "primitives";
inline constexpr const char* kRotation = "rotation";
inline constexpr const char* kSampler = "sampler";
inline constexpr const char* kSamplers = "samplers";
inline constexpr const char* kScale = "scale";
inline constexpr const char* kSkeleton = "skeleton";
inline constexpr const char* kSkin = "skin";
inline constexpr const char* kSkins = "skins";
// Serves two unrelated places: an object naming node and path in an animation channel, and an
// integer binding hint in a buffer view.
inline constexpr const char* kTarget = "target";
inline constexpr const char* kTranslation = "translation";
inline constexpr const char* kType = "type";
inline constexpr const char* kUri = "uri";
inline constexpr const char* kImages = "images";
inline constexpr const char* kTextures = "textures";
inline constexpr const char* kMimeType = "mimeType";
inline constexpr const char* kExtras = "extras";
inline constexpr const char* kTargetNames = "targetNames";

inline constexpr const char* kScalar = "SCALAR";
inline constexpr const char* kVec2 = "VEC2";
inline constexpr const char* kVec3 = "VEC3";
inline constexpr const char* kVec4 = "VEC4";
inline constexpr const char* kMat2 = "MAT2";
inline constexpr const char* kMat3 = "MAT3";
inline constexpr const char* kMat4 = "MAT4";

// Animation channel paths.
inline constexpr const char* kPathTranslation = "translation";
// Rotation keys are quaternions in x, y, z, w order, hence VEC4 output.
inline constexpr const char* kPathRotation = "rotation";
inline constexpr const char* kPathScale = "scale";
// Drives morph targets and is distinct from WEIGHTS_0, which holds per-vertex skin influences. Its
// output is SCALAR with one value per target per key: 3 linear keys and 2 targets need 6 values.
inline constexpr const char* kPathWeights = "weights";

inline constexpr int kByte = 5120;
inline constexpr int kUnsignedByte = 5121;
inline constexpr int kShort = 5122;
inline constexpr int kUnsignedShort = 5123;
// The codes skip 5124, since glTF has no signed 32-bit component type.
inline constexpr int kUnsignedInt = 5125;
inline constexpr int kFloat = 5126;

// Marks a view of vertex attributes; the next code marks one of triangle indices.
inline constexpr int kArrayBuffer = 34962;
inline constexpr int kElementArrayBuffer = 34963;

}  // namespace velkora::gltf
